// Times KeyDatabase::findBurnRecord with and without the delivered index, and
// KeyDatabase::queryBurnRecords to the full list, on 1,000,000 burn records.
// Usage: bench_database [record count]
#include "bench_common.h"
#include "key_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>

namespace {

using bench::idsPerChip;
using bench::keyNames;
using bench::keyValue;
using bench::medianMicroseconds;

// Times look-ups of random existing key values. chips is records / idsPerChip rounded down, so
// every chip drawn has all its IDs in the table. allFound turns false if any look-up comes back
// without a positive id.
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
    // The record count comes from the first argument, or 1,000,000 without one.
    const int records = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
    const int chips = records / idsPerChip;

    const fusetta_test::TempWorkDir dir;
    if (!bench::databaseReady(dir))
        return 1;
    QElapsedTimer timer;
    timer.start();
    if (!bench::fillBurnRecords(records, bench::standardRecord))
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
        // listed keeps the count of the last of the 3 runs.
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

    // A QSqlQuery made without a database runs on Qt's default connection; once the index is
    // dropped, the later look-ups scan the table.
    QSqlQuery drop;
    if (!drop.exec(QStringLiteral("DROP INDEX IDX_BURN_RECORD_KEY_VALUE"))) {
        std::printf("cannot drop the index: %s\n", qPrintable(drop.lastError().text()));
        return 1;
    }
    // Only 15 look-ups here, since each one scans the whole table.
    const double scanned = timeLookUps(15, chips, allFound);
    std::printf("findBurnRecord without the index: median %10.1f us per look-up (15 look-ups%s)\n", scanned,
                allFound ? "" : ", SOME NOT FOUND");
    // The ratio of the two medians: 50,000 us without the index against 20 us with it prints 2500.
    std::printf("index speed-up: %.0f times (target: at least 1000)\n", scanned / indexed);
    return 0;
}
