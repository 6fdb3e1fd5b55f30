#pragma once

// Helpers shared by the benchmarks.

#include "temp_work_dir.h"

#include <QMap>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace bench {

// Widgets show on Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise; call before the application object is made.
void defaultToOffscreen();

// Peak resident memory of this process so far (ru_maxrss: KiB on Linux).
long peakKiB();
double peakMegabytes();

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

// Runs `run` `runs` times (with the run's index) and gives the median time
// of one run in microseconds.
double medianMicroseconds(int runs, const std::function<void(int)> &run);

// Whether the working directory and its key_tool.db were made; prints the
// reason when not.
bool databaseReady(const fusetta_test::TempWorkDir &dir);

// Runs `work` on a connection of its own to key_tool.db in the working
// directory (or to `file`), named `name`, and removes the connection after.
// True when it opened and `work` succeeded.
bool withConnection(const QString &name, const std::function<bool(QSqlDatabase &)> &work);
bool withConnection(const QString &name, const QString &file, const std::function<bool(QSqlDatabase &)> &work);

// One burn record row as the fill writes it.
struct BurnRow
{
    QString chipId;
    QString keyName;
    QString keyValue;
    quint32 burnTime;
};

// Inserts `records` rows into T_BURN_RECORD (of key_tool.db in the working
// directory, or of `file`), row i made by row(i), in one transaction on a
// connection of its own. A failed insert is printed.
bool fillBurnRecords(int records, const std::function<BurnRow(int)> &row);
bool fillBurnRecords(const QString &file, int records, const std::function<BurnRow(int)> &row);

// Makes a database at `file` from the delivered schema holding the standard
// table of `records` records; prints the reason when it fails.
bool makeStandardDatabase(const QString &file, int records);

// Replaces the working directory's key_tool.db by a copy of `file`.
bool useDatabaseCopy(const fusetta_test::TempWorkDir &dir, const QString &file);

// Measurements in child processes, so that each has its own peak memory:
// the parent runs this program again with `arguments` (standard error passed
// through); the child reports each value with reportValue, and the parent
// gets them by name. A child that exits non-zero or by a signal, or that is
// still running after `timeoutMs` (then it is killed), has failed, whatever
// values it reported.
struct ChildRun
{
    QMap<QString, double> values;
    QString failure; // what failed; empty when the child succeeded
    QString end;     // how it ended: "exit 0", "signal 11", "killed after 180 s", "did not start"

    bool ok() const { return failure.isEmpty(); }
};
ChildRun runChild(const QStringList &arguments, int timeoutMs = -1);
// The same with another program as the child, such as another benchmark's
// child mode.
ChildRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs = -1);
void reportValue(const char *name, double value);

// The sqlite3 command-line program that makes the fixtures.
QString sqlite3Program();

// Wall time of an external program run to its end, its output sent to
// /dev/null; a negative time when it could not run or failed.
double commandSeconds(const QString &program, const QStringList &arguments);

// The closing line of one figure, to print last:
// "figure <name>: ours <v> <unit>, anchor <v> <unit> (<what>), ratio <r>".
QString figureLine(const QString &name, double ours, const QString &unit, double anchor, const QString &anchorWhat);

// The figures of one benchmark run and the measurements that failed: a
// failed measurement gives no figure line, and the run fails.
class Figures
{
public:
    void add(const QString &name, double ours, const QString &unit, double anchor, const QString &anchorWhat);
    // Records that the measurement `what` failed, and why.
    void fail(const QString &what, const QString &why);
    bool failed() const { return !m_failures.isEmpty(); }
    // Prints the figure lines, then each failure; the exit status of the
    // benchmark: 0, or 1 when anything failed.
    int finish() const;

private:
    QStringList m_lines;
    QStringList m_failures;
};

// The standard table, for fillBurnRecords(records, standardRecord): chips of
// idsPerChip records, one for each of keyNames, a chip every 20 s; record i
// is ID i % idsPerChip of chip i / idsPerChip, with the value keyValue(chip, id).
constexpr int idsPerChip = 4;
extern const char *const keyNames[idsPerChip]; // sn, mac, hdcp, wifi
QString keyValue(int chip, int id);
BurnRow standardRecord(int i);

} // namespace bench
