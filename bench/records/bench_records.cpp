// The burn records page on a large burn-record table, each measurement in a
// child process of its own (so that its peak memory is its own):
//  - search "全部" (no ID name, no text) until the table is shown, at the
//    large and at a tenth of the record count, against the sqlite3 program
//    running the same statement with its output sent to /dev/null;
//  - the refresh after a burn (4 new records), the page shown and hidden,
//    against the new-rows query alone;
//  - the export of every record (at most as many as a worksheet holds below
//    its header: a larger table is exported from a database of that many),
//    against libxlsxwriter writing the same rows from C (bench_xlsx_anchor);
//    it also shows what the workbook layer's read-back check after writing
//    costs.
// Prints its figure lines last. A measurement whose child fails or whose
// result is wrong gives no figure: it is named, and the benchmark exits
// non-zero.
// Usage: bench_records [record count, default 1000000]
#include "bench_common.h"
#include "key_database.h"
#include "record_tab.h"
#include "workbook/workbook_reader.h"
#include "workbook/workbook_writer.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <limits>

namespace {

constexpr int searchRuns = 5;
constexpr int exportRuns = 3;
constexpr int burns = 10;

// Lets the page lay itself out and paint.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

int shownRows(RecordTab& page)
{
    return page.findChild<QTableView*>()->model()->rowCount();
}

// The statement of a "全部" search as the page runs it, its values written in.
QString allRecordsStatement(int lastId)
{
    return QStringLiteral("SELECT * FROM T_BURN_RECORD WHERE id > %1 AND id <= %2 ORDER BY burn_time DESC, id ASC")
        .arg(std::numeric_limits<int>::min())
        .arg(lastId);
}

// A page of the usual size, shown and laid out (which runs its first search).
void showPage(RecordTab& page)
{
    page.resize(1000, 700);
    page.show();
    settle();
}

// In a child: a working directory holding a copy of the database.
struct ChildSetup
{
    fusetta_test::TempWorkDir dir;
    bool ready = false;

    explicit ChildSetup(const QString& database)
    {
        ready = bench::databaseReady(dir) && bench::useDatabaseCopy(dir, database);
    }
};

// Search "全部" on a shown page whose first search found nothing.
int childSearch(const QString& database)
{
    ChildSetup setup(database);
    if (!setup.ready)
        return 1;
    RecordTab page;
    page.findChild<QLineEdit*>()->setText(QStringLiteral("no such text"));
    showPage(page);
    page.findChild<QLineEdit*>()->clear();

    QElapsedTimer timer;
    timer.start();
    page.searchRecords();
    settle();
    bench::reportValue("seconds", timer.nsecsElapsed() / 1e9);
    bench::reportValue("peak_mb", bench::peakMegabytes());
    bench::reportValue("rows", shownRows(page));
    return 0;
}

// One burn: the four IDs of a new chip, stored now.
void storeBurn(int chip)
{
    for (int id = 0; id < bench::idsPerChip; ++id) {
        burn_record record;
        record.chip_id = QStringLiteral("%1").arg(chip, 32, 16, QLatin1Char('F')).toUpper();
        record.key_name = QString::fromLatin1(bench::keyNames[id]);
        record.key_value = bench::keyValue(chip, id);
        record.burn_time = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        KeyDatabase::getInstance().insertBurnRecord(record);
    }
}

// The refresh after each of several burns, the page shown or hidden; then
// the new-rows query alone after as many burns.
int childRefresh(const QString& database, bool shown)
{
    ChildSetup setup(database);
    if (!setup.ready)
        return 1;
    qInstallMessageHandler(quietMessages); // one line per stored record
    RecordTab page;
    showPage(page);
    if (!shown) {
        page.hide();
        settle();
    }
    const int rowsBefore = shownRows(page);

    KeyDatabase& db = KeyDatabase::getInstance();
    int chip = std::numeric_limits<int>::max() / 2;
    std::vector<double> refreshes;
    std::vector<double> queries;
    QElapsedTimer timer;
    for (int burn = 0; burn < burns; ++burn) {
        storeBurn(++chip);
        timer.start();
        page.showNewRecords();
        settle();
        refreshes.push_back(timer.nsecsElapsed() / 1e6);
    }
    for (int burn = 0; burn < burns; ++burn) {
        storeBurn(++chip);
        const int lastId = db.lastBurnRecordId();
        int rows = 0;
        timer.start();
        db.readBurnRecords({}, lastId - bench::idsPerChip, lastId, [&rows](const BurnRecordRow&) { ++rows; });
        queries.push_back(timer.nsecsElapsed() / 1e6);
    }
    if (shownRows(page) != rowsBefore + burns * bench::idsPerChip) {
        std::printf("the page shows %d rows after the refreshes, expected %d\n", shownRows(page),
                    rowsBefore + burns * bench::idsPerChip);
        return 1;
    }
    bench::reportValue("refresh_ms", bench::median(refreshes));
    bench::reportValue("query_ms", bench::median(queries));
    return 0;
}

// The export of every record of the shown page.
int childExport(const QString& database)
{
    ChildSetup setup(database);
    if (!setup.ready)
        return 1;
    RecordTab page;
    showPage(page);
    const QString target = setup.dir.filePath(QStringLiteral("burn_record.xlsx"));
    QElapsedTimer timer;
    timer.start();
    QString reason;
    if (!page.exportToExcel(target, &reason)) {
        std::printf("the export failed: %s\n", qPrintable(reason));
        return 1;
    }
    bench::reportValue("seconds", timer.nsecsElapsed() / 1e9);
    bench::reportValue("peak_mb", bench::peakMegabytes());
    bench::reportValue("rows", shownRows(page));
    // What the workbook layer's check after writing costs: it reads the
    // whole written workbook back, as this does.
    timer.start();
    WorkbookReader reader;
    const WorksheetRange range =
        reader.open(target) && reader.openFirstWorksheet() ? reader.usedRange() : WorksheetRange();
    bench::reportValue("check_s", timer.nsecsElapsed() / 1e9);
    if (reader.hasError() || range.rowCount != shownRows(page) + 1) {
        std::printf("the written workbook holds %d rows, expected %d: %s\n", range.rowCount, shownRows(page) + 1,
                    qPrintable(reader.errorString()));
        return 1;
    }
    return 0;
}

struct Runs
{
    std::vector<double> ours;
    std::vector<double> anchor;
    std::vector<double> oursLessCheck; // the export less the workbook layer's read-back check
    double peakMb = 0;
    QString failure; // the first run that failed, and why; no figure then
};

// `runs` rounds of one child of ours and one run of the anchor, taking turns
// so that both see the same load of the machine. The child reports its time
// as `timeName` and the rows it showed, which must be `rows`; the anchor
// gives its time in seconds, negative on failure. Stops at the first
// failure.
Runs runInTurns(int runs, const QStringList& arguments, const char* timeName, int rows,
                const std::function<double()>& anchor)
{
    Runs result;
    for (int run = 0; run < runs && result.failure.isEmpty(); ++run) {
        const bench::ChildRun child = bench::runChild(arguments);
        const QMap<QString, double>& values = child.values;
        if (!child.ok()) {
            result.failure = child.failure;
            break;
        }
        const int shown = int(values.value(QStringLiteral("rows")));
        if (shown != rows) {
            result.failure = QStringLiteral("the page showed %1 rows, expected %2").arg(shown).arg(rows);
            break;
        }
        result.ours.push_back(values.value(QString::fromLatin1(timeName)));
        result.peakMb = qMax(result.peakMb, values.value(QStringLiteral("peak_mb")));
        std::printf("  ours %.3f s (%d rows, peak %.1f MB", result.ours.back(), shown,
                    values.value(QStringLiteral("peak_mb")));
        if (values.contains(QStringLiteral("check_s"))) {
            const double check = values.value(QStringLiteral("check_s"));
            result.oursLessCheck.push_back(result.ours.back() - check);
            std::printf(", of which the workbook layer's read-back check about %.3f s", check);
        }
        std::printf(")");
        const double anchorSeconds = anchor();
        std::printf("   anchor %.3f s\n", anchorSeconds);
        if (anchorSeconds < 0)
            result.failure = QStringLiteral("the anchor failed");
        else
            result.anchor.push_back(anchorSeconds);
    }
    return result;
}

// libxlsxwriter from C writing the same rows; seconds, negative on failure.
double anchorExportSeconds(int records)
{
    QTemporaryDir out;
    QProcess anchor;
    anchor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    anchor.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_xlsx_anchor"),
                 {QString::number(records), out.filePath(QStringLiteral("anchor.xlsx"))});
    if (!anchor.waitForFinished(-1) || anchor.exitStatus() != QProcess::NormalExit || anchor.exitCode() != 0)
        return -1;
    const QList<QByteArray> words = anchor.readAllStandardOutput().simplified().split(' ');
    return words.size() == 3 && words.at(0) == "value" ? words.at(2).toDouble() : -1;
}

QString countText(int records)
{
    return QLocale(QLocale::English).toString(records);
}

int runAll(int large)
{
    const int small = large / 10;
    // The export takes at most what a worksheet holds below its header.
    const int exported = qMin(large, WorkbookWriter::kMaxRows - 1);
    QTemporaryDir data;
    const QString largeDb = data.filePath(QStringLiteral("large.db"));
    const QString smallDb = data.filePath(QStringLiteral("small.db"));
    const QString exportDb = exported == large ? largeDb : data.filePath(QStringLiteral("export.db"));
    QElapsedTimer timer;
    timer.start();
    if (!bench::makeStandardDatabase(largeDb, large) || !bench::makeStandardDatabase(smallDb, small)
        || (exportDb != largeDb && !bench::makeStandardDatabase(exportDb, exported)))
        return 1;
    std::printf("databases of %d and %d records made in %.1f s\n", large, small, timer.elapsed() / 1000.0);

    bench::Figures figures;
    std::printf("\nsearch \"全部\" (anchor: the sqlite3 program, the same statement):\n");
    for (const auto& [records, file] : {std::make_pair(large, largeDb), std::make_pair(small, smallDb)}) {
        const QString database = file;
        const int lastId = records;
        const QString name = QStringLiteral("search \"全部\" at %1 records").arg(countText(records));
        const Runs search = runInTurns(searchRuns, {QStringLiteral("search"), database}, "seconds", records, [&]() {
            return bench::commandSeconds(bench::sqlite3Program(), {database, allRecordsStatement(lastId)});
        });
        if (!search.failure.isEmpty()) {
            figures.fail(name, search.failure);
            continue;
        }
        figures.add(name, bench::median(search.ours), QStringLiteral("s"), bench::median(search.anchor),
                    QStringLiteral("sqlite3 program running the same statement, output to /dev/null"));
        if (records == large)
            figures.add(QStringLiteral("peak memory of search \"全部\" at %1 records").arg(countText(records)),
                        search.peakMb, QStringLiteral("MB"), 300, QStringLiteral("the goal's limit"));
    }

    std::printf("\nrefresh after a burn (median of %d burns):\n", burns);
    for (const bool shown : {true, false}) {
        const QString name = QStringLiteral("refresh after a burn at %1 records, page %2")
                                 .arg(countText(large), shown ? QStringLiteral("shown") : QStringLiteral("hidden"));
        const bench::ChildRun run =
            bench::runChild({QStringLiteral("refresh"), largeDb, shown ? QStringLiteral("shown") : QStringLiteral("hidden")});
        if (!run.ok()) {
            figures.fail(name, run.failure);
            continue;
        }
        const double ours = run.values.value(QStringLiteral("refresh_ms"));
        const double anchor = run.values.value(QStringLiteral("query_ms"));
        std::printf("  page %s: %.3f ms, new-rows query %.3f ms\n", shown ? "shown" : "hidden", ours, anchor);
        figures.add(name, ours, QStringLiteral("ms"), anchor, QStringLiteral("the new-rows query alone; goal: ours <= 50 ms"));
    }

    std::printf("\nexport of %s records (anchor: libxlsxwriter from C):\n", qPrintable(countText(exported)));
    const QString name = QStringLiteral("export of %1 records").arg(countText(exported));
    const Runs exports = runInTurns(exportRuns, {QStringLiteral("export"), exportDb}, "seconds", exported,
                                    [exported]() { return anchorExportSeconds(exported); });
    if (!exports.failure.isEmpty()) {
        figures.fail(name, exports.failure);
    } else {
        figures.add(name, bench::median(exports.ours), QStringLiteral("s"), bench::median(exports.anchor),
                    QStringLiteral("libxlsxwriter writing the same rows from C, constant memory"));
        std::printf("  less the read-back check: %.3f s, ratio %.2f to the anchor\n",
                    bench::median(exports.oursLessCheck),
                    bench::median(exports.oursLessCheck) / bench::median(exports.anchor));
        figures.add(QStringLiteral("peak memory of the export of %1 records").arg(countText(exported)), exports.peakMb,
                    QStringLiteral("MB"), 300, QStringLiteral("the goal's limit"));
    }

    std::printf("\n");
    return figures.finish();
}

} // namespace

int main(int argc, char** argv)
{
    bench::defaultToOffscreen();
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString kind = args.value(0);
    if (kind == QLatin1String("search") && args.size() == 2)
        return childSearch(args.at(1));
    if (kind == QLatin1String("refresh") && args.size() == 3)
        return childRefresh(args.at(1), args.at(2) == QLatin1String("shown"));
    if (kind == QLatin1String("export") && args.size() == 2)
        return childExport(args.at(1));
    const int records = args.isEmpty() ? 1000000 : args.at(0).toInt();
    if (records < bench::idsPerChip * 10) {
        std::printf("usage: bench_records [record count, at least %d]\n", bench::idsPerChip * 10);
        return 2;
    }
    return runAll(records);
}
