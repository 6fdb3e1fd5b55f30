// Times KeyDatabase::findBurnRecord with and without the delivered index, and
// KeyDatabase::queryBurnRecords to the full list, on 1,000,000 burn records.
// Usage: bench_database [record count]
#include "key_database.h"
#include "key_tool_database.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const char *const keyNames[] = {"sn", "mac", "hdcp", "wifi"};
const int idsPerChip = 4;

QString chipId(int chip)
{
    return QStringLiteral("%1").arg(quint64(chip) * 2654435761ULL, 32, 16, QLatin1Char('0')).toUpper();
}

QString keyValue(int chip, int id)
{
    return QStringLiteral("V%1-%2").arg(id).arg(chip, 10, 10, QLatin1Char('0'));
}

// Bulk fill on a connection of its own, in one transaction.
bool fill(int records)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_fill"));
    db.setDatabaseName(QStringLiteral("key_tool.db"));
    if (!db.open())
        return false;
    bool ok = db.transaction();
    {
        QSqlQuery insert(db);
        ok = ok && insert.prepare(QStringLiteral("INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) "
                                                 "VALUES (?, ?, ?, ?)"));
        const quint32 start = 1700000000;
        for (int i = 0; ok && i < records; ++i) {
            const int chip = i / idsPerChip;
            const int id = i % idsPerChip;
            insert.bindValue(0, chipId(chip));
            insert.bindValue(1, QString::fromLatin1(keyNames[id]));
            insert.bindValue(2, keyValue(chip, id));
            insert.bindValue(3, start + quint32(i / idsPerChip) * 20);
            ok = insert.exec();
        }
        if (!ok)
            std::printf("fill failed: %s\n", qPrintable(insert.lastError().text()));
    }
    ok = ok && db.commit();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench_fill"));
    return ok;
}

double medianMicroseconds(int runs, const std::function<void(int)> &run)
{
    std::vector<double> times;
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        run(i);
        times.push_back(timer.nsecsElapsed() / 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double timeLookUps(int runs, int chips, bool &allFound)
{
    allFound = true;
    return medianMicroseconds(runs, [&](int) {
        const int chip = QRandomGenerator::global()->bounded(chips);
        const int id = QRandomGenerator::global()->bounded(idsPerChip);
        const burn_record found = KeyDatabase::getInstance().findBurnRecord(
            QString::fromLatin1(keyNames[id]), keyValue(chip, id));
        allFound = allFound && found.id > 0;
    });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
    const int chips = records / idsPerChip;

    QTemporaryDir dir;
    QString error;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())
        || !fusetta_test::createKeyToolDatabase(QStringLiteral("key_tool.db"), &error)) {
        std::printf("cannot make the database: %s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    if (!fill(records))
        return 1;
    std::printf("filled %d burn records (%d chips x %d IDs) in %.1f s\n", records, chips, idsPerChip,
                timer.elapsed() / 1000.0);

    KeyDatabase &db = KeyDatabase::getInstance();

    std::printf("\nqueryBurnRecords, time to the full list (median of 3):\n");
    struct Search { const char *keyName; const char *text; };
    const Search searches[] = {
        {"", "A1B"},     // text in chip IDs and values
        {"sn", "12345"}, // one ID name and a text
        {"", "%"},       // every record
        {"sn", ""},      // every record of one ID
    };
    for (const Search &search : searches) {
        int listed = 0;
        const double us = medianMicroseconds(3, [&](int) {
            listed = db.queryBurnRecords(QString::fromLatin1(search.keyName), QString::fromLatin1(search.text)).size();
        });
        std::printf("  filter \"%s\" text \"%s\": %8d records in %8.1f ms\n", search.keyName, search.text, listed,
                    us / 1000.0);
    }

    bool allFound = false;
    const double indexed = timeLookUps(2000, chips, allFound);
    std::printf("\nfindBurnRecord with the index:    median %10.1f us per look-up (2000 look-ups%s)\n", indexed,
                allFound ? "" : ", SOME NOT FOUND");

    QSqlQuery drop;
    if (!drop.exec(QStringLiteral("DROP INDEX IDX_BURN_RECORD_KEY_VALUE"))) {
        std::printf("cannot drop the index: %s\n", qPrintable(drop.lastError().text()));
        return 1;
    }
    const double scanned = timeLookUps(15, chips, allFound);
    std::printf("findBurnRecord without the index: median %10.1f us per look-up (15 look-ups%s)\n", scanned,
                allFound ? "" : ", SOME NOT FOUND");
    std::printf("index speed-up: %.0f times (target: at least 1000)\n", scanned / indexed);
    return 0;
}
