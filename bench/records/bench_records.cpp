// The burn records page on a large burn-record table, each measurement in a
// child process of its own (so that its peak memory is its own):
//  - search "全部" (no ID name, no text) until the table is shown, at the
//    large and at a tenth of the record count, against the sqlite3 program
//    running the same statement with its output sent to /dev/null;
//  - the refresh after a burn (4 new records), the page shown and hidden,
//    against the new-rows query alone;
//  - the export of every record, against libxlsxwriter writing the same
//    rows from C (bench_xlsx_anchor); it also shows what the workbook
//    layer's read-back check after writing costs.
// Prints its figure lines last.
// Usage: bench_records [record count, default 1000000]
#include "bench_common.h"
#include "key_database.h"
#include "record_tab.h"
#include "workbook/workbook_reader.h"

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
    if (shownRows(page) != rowsBefore + burns * bench::idsPerChip)
        std::printf("UNEXPECTED ROW COUNT after the refreshes: %d\n", shownRows(page));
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
    if (!page.exportToExcel(target))
        return 1;
    bench::reportValue("seconds", timer.nsecsElapsed() / 1e9);
    bench::reportValue("peak_mb", bench::peakMegabytes());
    bench::reportValue("rows", shownRows(page));
    // What the workbook layer's check after writing costs: it reads the
    // whole written workbook back, as this does.
    timer.start();
    WorkbookReader reader;
    if (reader.open(target) && reader.openFirstWorksheet())
        reader.usedRange();
    bench::reportValue("check_s", timer.nsecsElapsed() / 1e9);
    return 0;
}

struct Runs
{
    std::vector<double> ours;
    std::vector<double> anchor;
    std::vector<double> oursLessCheck; // the export less the workbook layer's read-back check
    double peakMb = 0;
};

// `runs` rounds of one child of ours and one run of the anchor, taking turns
// so that both see the same load of the machine. The child reports its time
// as `timeName`; the anchor gives its time in seconds, negative on failure.
Runs runInTurns(int runs, const QStringList& arguments, const char* timeName, const std::function<double()>& anchor)
{
    Runs result;
    for (int run = 0; run < runs; ++run) {
        const QMap<QString, double> values = bench::runChild(arguments);
        if (!values.isEmpty()) {
            result.ours.push_back(values.value(QString::fromLatin1(timeName)));
            result.peakMb = qMax(result.peakMb, values.value(QStringLiteral("peak_mb")));
            std::printf("  ours %.3f s (%d rows, peak %.1f MB", result.ours.back(),
                        int(values.value(QStringLiteral("rows"))), values.value(QStringLiteral("peak_mb")));
            if (values.contains(QStringLiteral("check_s"))) {
                const double check = values.value(QStringLiteral("check_s"));
                result.oursLessCheck.push_back(result.ours.back() - check);
                std::printf(", of which the workbook layer's read-back check about %.3f s", check);
            }
            std::printf(")");
        }
        const double anchorSeconds = anchor();
        if (anchorSeconds >= 0)
            result.anchor.push_back(anchorSeconds);
        std::printf("   anchor %.3f s\n", anchorSeconds);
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
    QTemporaryDir data;
    const QString largeDb = data.filePath(QStringLiteral("large.db"));
    const QString smallDb = data.filePath(QStringLiteral("small.db"));
    QElapsedTimer timer;
    timer.start();
    if (!bench::makeStandardDatabase(largeDb, large) || !bench::makeStandardDatabase(smallDb, small))
        return 1;
    std::printf("databases of %d and %d records made in %.1f s\n", large, small, timer.elapsed() / 1000.0);

    QStringList figures;
    const auto figure = [&figures](const QString& name, double ours, const QString& unit, double anchor,
                                   const QString& what) { figures << bench::figureLine(name, ours, unit, anchor, what); };

    std::printf("\nsearch \"全部\" (anchor: the sqlite3 program, the same statement):\n");
    for (const auto& [records, file] : {std::make_pair(large, largeDb), std::make_pair(small, smallDb)}) {
        const QString database = file;
        const int lastId = records;
        const Runs search = runInTurns(searchRuns, {QStringLiteral("search"), database}, "seconds", [&]() {
            return bench::commandSeconds(bench::sqlite3Program(), {database, allRecordsStatement(lastId)});
        });
        figure(QStringLiteral("search \"全部\" at %1 records").arg(countText(records)), bench::median(search.ours),
               QStringLiteral("s"), bench::median(search.anchor),
               QStringLiteral("sqlite3 program running the same statement, output to /dev/null"));
        if (records == large)
            figure(QStringLiteral("peak memory of search \"全部\" at %1 records").arg(countText(records)),
                   search.peakMb, QStringLiteral("MB"), 300, QStringLiteral("the goal's limit"));
    }

    std::printf("\nrefresh after a burn (median of %d burns):\n", burns);
    for (const bool shown : {true, false}) {
        const QMap<QString, double> values =
            bench::runChild({QStringLiteral("refresh"), largeDb, shown ? QStringLiteral("shown") : QStringLiteral("hidden")});
        const double ours = values.value(QStringLiteral("refresh_ms"));
        const double anchor = values.value(QStringLiteral("query_ms"));
        std::printf("  page %s: %.3f ms, new-rows query %.3f ms\n", shown ? "shown" : "hidden", ours, anchor);
        figure(QStringLiteral("refresh after a burn at %1 records, page %2")
                   .arg(countText(large), shown ? QStringLiteral("shown") : QStringLiteral("hidden")),
               ours, QStringLiteral("ms"), anchor, QStringLiteral("the new-rows query alone; goal: ours <= 50 ms"));
    }

    std::printf("\nexport of every record (anchor: libxlsxwriter from C):\n");
    const Runs exported = runInTurns(exportRuns, {QStringLiteral("export"), largeDb}, "seconds",
                                     [large]() { return anchorExportSeconds(large); });
    figure(QStringLiteral("export of %1 records").arg(countText(large)), bench::median(exported.ours),
           QStringLiteral("s"), bench::median(exported.anchor),
           QStringLiteral("libxlsxwriter writing the same rows from C, constant memory"));
    std::printf("  less the read-back check: %.3f s, ratio %.2f to the anchor\n", bench::median(exported.oursLessCheck),
                bench::median(exported.oursLessCheck) / bench::median(exported.anchor));
    figure(QStringLiteral("peak memory of the export of %1 records").arg(countText(large)), exported.peakMb,
           QStringLiteral("MB"), 300, QStringLiteral("the goal's limit"));

    std::printf("\n");
    for (const QString& line : figures)
        std::printf("%s\n", qPrintable(line));
    return 0;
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
