// Prints how long writing and reading a workbook of many rows takes, and the
// peak memory of the process, e.g. bench_workbook 100000 2.
#include "bench_common.h"
#include "workbook/workbook_reader.h"
#include "workbook/workbook_writer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

long peakMegabytes()
{
    return bench::peakKiB() / 1024;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? atoi(argv[1]) : 100000;
    const int columns = argc > 2 ? atoi(argv[2]) : 2;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.xlsx"));

    QElapsedTimer timer;
    timer.start();
    WorkbookWriter writer(path);
    QStringList cells;
    for (int r = 0; r < rows; ++r) {
        cells.clear();
        for (int c = 0; c < columns; ++c)
            cells << QStringLiteral("SN%1-%2").arg(r, 8, 10, QLatin1Char('0')).arg(c);
        if (!writer.appendRow(cells))
            break;
    }
    if (!writer.save()) {
        std::printf("write failed: %s\n", qPrintable(writer.errorString()));
        return 1;
    }
    std::printf("write %d x %d: %lld ms (file %lld bytes, peak %ld MB)\n", rows, columns,
                static_cast<long long>(timer.elapsed()), static_cast<long long>(QFile(path).size()), peakMegabytes());

    timer.restart();
    WorkbookReader reader;
    if (!reader.open(path) || !reader.openFirstWorksheet()) {
        std::printf("read failed: %s\n", qPrintable(reader.errorString()));
        return 1;
    }
    const qint64 rangeMs = timer.elapsed();
    WorksheetRow row;
    int read = 0;
    while (reader.readRow(&row))
        ++read;
    std::printf("read %d rows (range %d x %d): %lld ms, of which opening %lld ms (peak %ld MB)%s\n", read,
                reader.usedRange().rowCount, reader.usedRange().columnCount, static_cast<long long>(timer.elapsed()),
                static_cast<long long>(rangeMs), peakMegabytes(), reader.hasError() ? " ERROR" : "");
    return 0;
}
