// Times the burn records page on a large burn-record table: a search until
// the table is filled (every record, and one ID name with a text), and the
// export of every shown record. Each record count runs in a process of its
// own so that its peak memory (ru_maxrss) is its own.
// Usage: bench_records            (100,000 and 1,000,000 records)
//        bench_records <count>
#include "bench_common.h"
#include "record_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSqlQuery>
#include <QTableWidget>

#include <cstdio>

namespace {

using bench::idsPerChip;

double peakMegabytes()
{
    return bench::peakKiB() / 1024.0;
}

double currentMegabytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (statm) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * 4096.0 / (1024.0 * 1024.0);
}

int runAllCounts(const QString& program)
{
    int failures = 0;
    for (const char* count : {"100000", "1000000"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(program, {QString::fromLatin1(count)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            ++failures;
        std::printf("\n");
    }
    return failures == 0 ? 0 : 1;
}

// Sets the search controls of the page's tool bar.
void setSearch(RecordTab& page, int filterIndex, const QString& text)
{
    page.findChild<QComboBox*>()->setCurrentIndex(filterIndex);
    page.findChild<QLineEdit*>()->setText(text);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2)
        return runAllCounts(QCoreApplication::applicationFilePath());
    const int records = QString::fromLocal8Bit(argv[1]).toInt();

    const fusetta_test::TempWorkDir dir;
    if (!bench::databaseReady(dir))
        return 1;
    // Key names for the filter; the page reads them when it is built.
    if (!bench::withConnection(QStringLiteral("bench_keys"), [](QSqlDatabase& db) {
            return QSqlQuery(db).exec(
                QStringLiteral("INSERT INTO T_KEY_SETTING (key_name) VALUES ('mac'), ('hdcp'), ('wifi')"));
        })) {
        std::printf("cannot add the key names\n");
        return 1;
    }

    RecordTab page; // searches the still empty table once
    page.resize(1000, 700);
    page.show();
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    if (!bench::fillBurnRecords(records, bench::standardRecord))
        return 1;
    std::printf("%d burn records (%d chips x %d IDs), filled in %.1f s\n", records, records / idsPerChip,
                idsPerChip, timer.elapsed() / 1000.0);
    const double before = currentMegabytes();

    // The search runs until the table is filled and laid out.
    const auto timeSearch = [&](const char* what, int expectedRows) {
        timer.start();
        page.searchRecords();
        QCoreApplication::processEvents();
        const double seconds = timer.nsecsElapsed() / 1e9;
        const int rows = page.findChild<QTableWidget*>()->rowCount();
        std::printf("  search %-34s %8d rows  %7.3f s   peak RSS %7.1f MB%s\n", what, rows, seconds, peakMegabytes(),
                    rows == expectedRows ? "" : "  (UNEXPECTED ROW COUNT)");
    };
    std::printf("RSS before the searches: %.1f MB (targets at 100,000: search < 1 s, export < 3 s)\n", before);
    setSearch(page, 2, QStringLiteral("V1-00000"));
    timeSearch("\"mac\" + \"V1-00000\"", qMin(records / idsPerChip, 100000));
    setSearch(page, 0, QString());
    timeSearch("\"全部\", no text (every record)", records);
    timeSearch("again (table already full)", records);

    const QString target = dir.filePath(QStringLiteral("burn_record.xlsx"));
    timer.start();
    const bool exported = page.exportToExcel(target);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("  export of every record: %s in %.3f s, %.1f MB file   peak RSS %7.1f MB\n",
                exported ? "saved" : "FAILED", seconds, QFileInfo(target).size() / (1024.0 * 1024.0),
                peakMegabytes());
    return exported ? 0 : 1;
}
