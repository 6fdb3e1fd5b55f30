// Times the burn records page on a large burn-record table: a search until
// the table is filled (every record, and one ID name with a text), and the
// export of every shown record. Each record count runs in a process of its
// own so that its peak memory (ru_maxrss) is its own.
// Usage: bench_records            (100,000 and 1,000,000 records)
//        bench_records <count>
#include "key_tool_database.h"
#include "record_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVariant>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char* const keyNames[] = {"sn", "mac", "hdcp", "wifi"};
const int idsPerChip = 4;

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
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

QString chipId(int chip)
{
    return QStringLiteral("%1").arg(quint64(chip) * 2654435761ULL, 32, 16, QLatin1Char('0')).toUpper();
}

// Bulk fill on a connection of its own, in one transaction.
bool fill(int records)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_fill"));
        db.setDatabaseName(QStringLiteral("key_tool.db"));
        ok = db.open() && db.transaction();
        QSqlQuery insert(db);
        ok = ok && insert.prepare(QStringLiteral("INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) "
                                                 "VALUES (?, ?, ?, ?)"));
        const quint32 start = 1700000000;
        for (int i = 0; ok && i < records; ++i) {
            const int chip = i / idsPerChip;
            const int id = i % idsPerChip;
            insert.bindValue(0, chipId(chip));
            insert.bindValue(1, QString::fromLatin1(keyNames[id]));
            insert.bindValue(2, QStringLiteral("V%1-%2").arg(id).arg(chip, 10, 10, QLatin1Char('0')));
            insert.bindValue(3, start + quint32(chip) * 20);
            ok = insert.exec();
        }
        if (!ok)
            std::printf("fill failed: %s\n", qPrintable(insert.lastError().text()));
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_fill"));
    return ok;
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

    QTemporaryDir dir;
    QString error;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())
        || !fusetta_test::createKeyToolDatabase(QStringLiteral("key_tool.db"), &error)) {
        std::printf("cannot make the database: %s\n", qPrintable(error));
        return 1;
    }
    // Key names for the filter; the page reads them when it is built.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_keys"));
        db.setDatabaseName(QStringLiteral("key_tool.db"));
        db.open();
        QSqlQuery(QStringLiteral("INSERT INTO T_KEY_SETTING (key_name) VALUES ('mac'), ('hdcp'), ('wifi')"), db);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_keys"));

    RecordTab page; // searches the still empty table once
    page.resize(1000, 700);
    page.show();
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    if (!fill(records))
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
