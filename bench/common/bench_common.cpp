#include "bench_common.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace bench {

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    return median(std::move(times));
}

bool databaseReady(const fusetta_test::TempWorkDir &dir)
{
    if (!dir.isValid())
        std::printf("cannot make the database: %s\n", qPrintable(dir.errorString()));
    return dir.isValid();
}

bool withConnection(const QString &name, const std::function<bool(QSqlDatabase &)> &work)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QStringLiteral("key_tool.db"));
        ok = db.open() && work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

bool fillBurnRecords(int records, const std::function<BurnRow(int)> &row)
{
    return withConnection(QStringLiteral("bench_fill"), [&](QSqlDatabase &db) {
        bool ok = db.transaction();
        QSqlQuery insert(db);
        ok = ok && insert.prepare(QStringLiteral("INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) "
                                                 "VALUES (?, ?, ?, ?)"));
        for (int i = 0; ok && i < records; ++i) {
            const BurnRow made = row(i);
            insert.bindValue(0, made.chipId);
            insert.bindValue(1, made.keyName);
            insert.bindValue(2, made.keyValue);
            insert.bindValue(3, made.burnTime);
            ok = insert.exec();
        }
        if (!ok)
            std::printf("fill failed: %s\n", qPrintable(insert.lastError().text()));
        return ok && db.commit();
    });
}

namespace {

// Spread-out 32-digit chip IDs.
QString chipId(int chip)
{
    return QStringLiteral("%1").arg(quint64(chip) * 2654435761ULL, 32, 16, QLatin1Char('0')).toUpper();
}

} // namespace

const char *const keyNames[idsPerChip] = {"sn", "mac", "hdcp", "wifi"};

QString keyValue(int chip, int id)
{
    return QStringLiteral("V%1-%2").arg(id).arg(chip, 10, 10, QLatin1Char('0'));
}

BurnRow standardRecord(int i)
{
    const int chip = i / idsPerChip;
    const int id = i % idsPerChip;
    return {chipId(chip), QString::fromLatin1(keyNames[id]), keyValue(chip, id), 1700000000 + quint32(chip) * 20};
}

} // namespace bench
