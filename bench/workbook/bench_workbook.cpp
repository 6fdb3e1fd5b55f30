// The workbook layer's figures, each against its anchor in the same run:
//   export: WorkbookWriter writing rows x 4 text columns (default 1,000,000)
//           against libxlsxwriter (constant_memory) writing the same rows
//           from C;
//   import: WorkbookReader reading a 100,000-row .xlsx of 2 ID columns
//           against python3-openpyxl (read_only) reading the same file.
// Usage: bench_workbook [export rows]
#include "bench_common.h"
#include "workbook/workbook_reader.h"
#include "workbook/workbook_writer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Each exported row has exactly this many texts: exportRow builds four cells, and
// writeWithLibxlsxwriter writes columns 0 to 3 from them.
constexpr int kExportColumns = 4;
// Row r takes prepared row r % 1000 in both writers, so the default 1,000,000 rows repeat each
// prepared row 1000 times, in the same order for both.
constexpr int kDistinctRows = 1000; // the export cycles through these
// Both readers must report exactly this many rows, since the file has no header row; any other
// count fails the figure.
constexpr int kImportRows = 100000;

// A records-page row: chip ID, ID name, value, burn time.
QStringList exportRow(int i)
{
    // For i = 255: chip ID "000…0ff" (32 lowercase hex digits), value "SN00000255", and minute 255
    // % 60 = 15, giving "2024-05-01 08:15:00".
    return {QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')), QStringLiteral("sn"),
            QStringLiteral("SN%1").arg(i, 8, 10, QLatin1Char('0')), QStringLiteral("2024-05-01 08:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'))};
}

double seconds(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e9;
}

// The anchor of the export: the same rows straight through libxlsxwriter.
double writeWithLibxlsxwriter(const QString& path, int rows, const std::vector<std::vector<QByteArray>>& texts)
{
    // The timer covers creating, filling and closing the workbook, matching exportFigure, which
    // times WorkbookWriter from construction through save.
    QElapsedTimer timer;
    timer.start();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* workbook = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    lxw_worksheet* sheet = workbook ? workbook_add_worksheet(workbook, nullptr) : nullptr;
    // With no sheet, the loop does nothing; a null workbook is then reported as a failure below.
    for (int r = 0; sheet && r < rows; ++r) {
        // The UTF-8 bytes were made in exportFigure before either timer started, so encoding is
        // not counted against the anchor.
        const std::vector<QByteArray>& row = texts[size_t(r % kDistinctRows)];
        for (int c = 0; c < kExportColumns; ++c)
            worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), row[size_t(c)].constData(), nullptr);
    }
    // -1 makes exportFigure record the anchor as failed instead of adding a ratio.
    if (!workbook || workbook_close(workbook) != LXW_NO_ERROR) {
        std::printf("libxlsxwriter could not write %s\n", qPrintable(path));
        return -1;
    }
    return seconds(timer);
}

void exportFigure(const QTemporaryDir& dir, int rows, bench::Figures& figures)
{
    std::vector<QStringList> cells;
    std::vector<std::vector<QByteArray>> texts;
    // The QString cells for WorkbookWriter and their UTF-8 copies for the C anchor come from the
    // same exportRow calls, so both writers get identical text.
    for (int i = 0; i < kDistinctRows; ++i) {
        cells.push_back(exportRow(i));
        std::vector<QByteArray> utf8;
        for (const QString& cell : cells.back())
            utf8.push_back(cell.toUtf8());
        texts.push_back(utf8);
    }

    QElapsedTimer timer;
    timer.start();
    WorkbookWriter writer(dir.filePath(QStringLiteral("export.xlsx")));
    for (int r = 0; r < rows; ++r) {
        if (!writer.appendRow(cells[size_t(r % kDistinctRows)]))
            break;
    }
    const QString name = QStringLiteral("xlsx_write_1m");
    if (!writer.save()) {
        figures.fail(name, writer.errorString());
        return;
    }
    const double ours = seconds(timer);
    // The peak is read after our write and before the anchor runs in this same process; integer
    // division turns KiB into whole MB.
    std::printf("export %d x %d: %.3f s, peak %ld MB\n", rows, kExportColumns, ours, bench::peakKiB() / 1024);
    const double anchor = writeWithLibxlsxwriter(dir.filePath(QStringLiteral("anchor.xlsx")), rows, texts);
    if (anchor < 0)
        figures.fail(name, QStringLiteral("the anchor failed"));
    else
        figures.add(name, ours, QStringLiteral("s"), anchor,
                    QStringLiteral("libxlsxwriter constant_memory writing the same rows from C"));
}

// The import's workbook: serial and MAC per row, as the import benchmark's.
bool writeImportFile(const QString& path)
{
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* workbook = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!workbook)
        return false;
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    char text[32];
    // For r = 300: "SN00000300" and "00:11:0000012c" (300 is 0x12c).
    for (int r = 0; r < kImportRows; ++r) {
        std::snprintf(text, sizeof text, "SN%08d", r);
        worksheet_write_string(sheet, lxw_row_t(r), 0, text, nullptr);
        std::snprintf(text, sizeof text, "00:11:%08x", unsigned(r));
        worksheet_write_string(sheet, lxw_row_t(r), 1, text, nullptr);
    }
    return workbook_close(workbook) == LXW_NO_ERROR;
}

// Median seconds of reading every row, or -1 on an error.
double readWithWorkbookReader(const QString& path, int runs)
{
    bool failed = false;
    // Each run opens a fresh reader, so opening the file is counted in every run.
    const double micros = bench::medianMicroseconds(runs, [&](int) {
        WorkbookReader reader;
        int read = 0;
        if (reader.open(path) && reader.openFirstWorksheet()) {
            WorksheetRow row;
            while (reader.readRow(&row))
                ++read;
            // The used range is fetched after the last row and its value discarded, so its cost is
            // part of each timed run.
            reader.usedRange();
        }
        // One bad run marks the whole figure failed, even if the other runs succeed.
        if (reader.hasError() || read != kImportRows) {
            std::printf("read failed after %d rows: %s\n", read, qPrintable(reader.errorString()));
            failed = true;
        }
    });
    return failed ? -1 : micros / 1e6;
}

// Median seconds of openpyxl reading every row of the file, timed inside
// python (its start and import not counted); -1 when it cannot run.
double readWithOpenpyxl(const QString& path, int runs)
{
    // The script's arguments are the path, the run count and the expected row count; a failed
    // assert exits nonzero, which returns -1 below. With 3 runs, sorted index 1 is the median.
    const QString script = QStringLiteral(
        "import sys, time, openpyxl\n"
        "times = []\n"
        "for _ in range(int(sys.argv[2])):\n"
        "    start = time.perf_counter()\n"
        "    wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
        "    n = sum(1 for _ in wb.worksheets[0].iter_rows(values_only=True))\n"
        "    wb.close()\n"
        "    times.append(time.perf_counter() - start)\n"
        "assert n == int(sys.argv[3]), n\n"
        "print(sorted(times)[len(times) // 2])\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), script, path, QString::number(runs), QString::number(kImportRows)});
    // waitForFinished(-1) waits with no timeout, and returns false if python3 could not start.
    if (!python.waitForFinished(-1) || python.exitCode() != 0) {
        std::printf("openpyxl did not run: %s\n", python.readAllStandardError().constData());
        return -1;
    }
    return python.readAllStandardOutput().trimmed().toDouble();
}

void importFigure(const QTemporaryDir& dir, bench::Figures& figures)
{
    const QString name = QStringLiteral("xlsx_read_100k");
    const QString path = dir.filePath(QStringLiteral("import.xlsx"));
    if (!writeImportFile(path)) {
        figures.fail(name, QStringLiteral("cannot write %1").arg(path));
        return;
    }
    const int runs = 3;
    const double ours = readWithWorkbookReader(path, runs);
    const double anchor = readWithOpenpyxl(path, runs);
    // Ours is checked first, so when both reads fail the message names our read.
    if (ours < 0 || anchor < 0)
        figures.fail(name, ours < 0 ? QStringLiteral("the read failed") : QStringLiteral("the anchor failed"));
    else
        figures.add(name, ours, QStringLiteral("s"), anchor,
                    QStringLiteral("python3-openpyxl read_only reading the same file"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi turns a non-numeric argument into 0 export rows.
    const int exportRows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    bench::Figures figures;
    // Export runs before import. Both write into the same temporary folder, which is removed when
    // dir goes out of scope.
    exportFigure(dir, exportRows, figures);
    importFigure(dir, figures);
    return figures.finish();
}
