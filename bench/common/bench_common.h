#pragma once

// Helpers shared by the benchmarks.

#include "temp_work_dir.h"

#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <vector>

namespace bench {

// Peak resident memory of this process so far (ru_maxrss: KiB on Linux).
long peakKiB();

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

// Runs `run` `runs` times (with the run's index) and gives the median time
// of one run in microseconds.
double medianMicroseconds(int runs, const std::function<void(int)> &run);

// Whether the working directory and its key_tool.db were made; prints the
// reason when not.
bool databaseReady(const fusetta_test::TempWorkDir &dir);

// Runs `work` on a connection of its own to key_tool.db in the working
// directory, named `name`, and removes the connection after. True when it
// opened and `work` succeeded.
bool withConnection(const QString &name, const std::function<bool(QSqlDatabase &)> &work);

// One burn record row as the fill writes it.
struct BurnRow
{
    QString chipId;
    QString keyName;
    QString keyValue;
    quint32 burnTime;
};

// Inserts `records` rows into T_BURN_RECORD, row i made by row(i), in one
// transaction on a connection of its own. A failed insert is printed.
bool fillBurnRecords(int records, const std::function<BurnRow(int)> &row);

// The standard table, for fillBurnRecords(records, standardRecord): chips of
// idsPerChip records, one for each of keyNames, a chip every 20 s; record i
// is ID i % idsPerChip of chip i / idsPerChip, with the value keyValue(chip, id).
constexpr int idsPerChip = 4;
extern const char *const keyNames[idsPerChip]; // sn, mac, hdcp, wifi
QString keyValue(int chip, int id);
BurnRow standardRecord(int i);

} // namespace bench
