/*
 * Holds the helpers that the benchmarks share. They take timing medians and read peak memory from
 * getrusage. They open scoped SQLite connections and fill the standard burn table in bulk. They
 * run child processes and collect the "value <name> <number>" lines that reportValue prints, and
 * they collect figure lines in Figures for printing at the end. runProgram parses exactly the line
 * format that reportValue writes, so the two must change together.
 */
#include "bench_common.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "key_tool_database.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace bench {

void defaultToOffscreen()
{
    // Only an unset or empty variable is replaced, so a platform given by the caller wins; this
    // has to happen before the application object reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is returned unscaled; peakMegabytes divides it by 1024.
    return usage.ru_maxrss;
}

double peakMegabytes()
{
    return peakKiB() / 1024.0;
}

// Takes the vector by value so that sorting leaves the caller's copy alone; {3, 1, 2, 4} sorts to
// index 2, giving 3, the upper middle.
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
        // The timer restarts for each run, so every time covers only run(i); nanoseconds / 1000
        // keeps fractions of a microsecond.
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
    return withConnection(name, QStringLiteral("key_tool.db"), work);
}

bool withConnection(const QString &name, const QString &file, const std::function<bool(QSqlDatabase &)> &work)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        // work runs only on an open connection; close happens either way.
        ok = db.open() && work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

bool fillBurnRecords(int records, const std::function<BurnRow(int)> &row)
{
    return fillBurnRecords(QStringLiteral("key_tool.db"), records, row);
}

bool fillBurnRecords(const QString &file, int records, const std::function<BurnRow(int)> &row)
{
    return withConnection(QStringLiteral("bench_fill"), file, [&](QSqlDatabase &db) {
        // All rows go in one transaction so the fill commits once; ok turns false at the first
        // failing step, and the loop stops there.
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
        // Commits only when every insert succeeded.
        return ok && db.commit();
    });
}

bool makeStandardDatabase(const QString &file, int records)
{
    QString error;
    if (!fusetta_test::createKeyToolDatabase(file, &error)) {
        std::printf("cannot make %s: %s\n", qPrintable(file), qPrintable(error));
        return false;
    }
    return fillBurnRecords(file, records, standardRecord);
}

bool useDatabaseCopy(const fusetta_test::TempWorkDir &dir, const QString &file)
{
    const QString target = dir.databaseFile();
    // QFile::copy does not overwrite, hence the removal first; a missing target makes remove fail,
    // and no copy is tried.
    const bool copied = QFile::remove(target) && QFile::copy(file, target);
    if (!copied)
        std::printf("cannot copy %s to %s\n", qPrintable(file), qPrintable(target));
    return copied;
}

ChildRun runChild(const QStringList &arguments, int timeoutMs)
{
    // The child is this same executable, run with other arguments.
    return runProgram(QCoreApplication::applicationFilePath(), arguments, timeoutMs);
}

ChildRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess child;
    // The child's standard error goes straight to ours; standard output is kept for parsing below.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    ChildRun run;
    const QString name = arguments.join(QLatin1Char(' '));
    // -1 waits without limit; the default timeoutMs of -1 does the same for the finish.
    if (!child.waitForStarted(-1)) {
        run.end = QStringLiteral("did not start");
        run.failure = QStringLiteral("child \"%1\" did not run: %2").arg(name, child.errorString());
    } else if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        // Waits after the kill so the process has ended before its output is read.
        child.waitForFinished(-1);
        run.end = QStringLiteral("killed after %1 s").arg(timeoutMs / 1000.0);
        run.failure = QStringLiteral("child \"%1\" was still running after %2 s").arg(name).arg(timeoutMs / 1000.0);
    } else if (child.exitStatus() != QProcess::NormalExit) {
        run.end = QStringLiteral("signal %1").arg(child.exitCode());
        run.failure = QStringLiteral("child \"%1\" was ended by signal %2").arg(name).arg(child.exitCode());
    } else {
        run.end = QStringLiteral("exit %1").arg(child.exitCode());
        if (child.exitCode() != 0)
            run.failure = QStringLiteral("child \"%1\" exited with code %2").arg(name).arg(child.exitCode());
    }
    // Output is parsed only after the child ended, including a killed or failed one.
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> words = line.simplified().split(' ');
        // "value peak_mb 12.5" simplifies to three words and lands in values as peak_mb = 12.5;
        // any other non-blank line is echoed, indented.
        if (words.size() == 3 && words.at(0) == "value")
            run.values.insert(QString::fromLatin1(words.at(1)), words.at(2).toDouble());
        else if (!line.trimmed().isEmpty())
            std::printf("  %s\n", line.constData()); // the child's own notes
    }
    if (!run.ok()) {
        std::printf("  FAILED: %s\n", qPrintable(run.failure));
        run.values.clear(); // nothing of a failed run counts
    }
    return run;
}

void reportValue(const char *name, double value)
{
    // Nine significant digits carry the measurement; the flush makes the line reach the parent
    // even if the child dies afterwards.
    std::printf("value %s %.9g\n", name, value);
    std::fflush(stdout);
}

QString sqlite3Program()
{
    // The path is the string of the FUSETTA_SQLITE3 macro.
    return QStringLiteral(FUSETTA_SQLITE3);
}

double commandSeconds(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // Any failure to run, a crash or a non-zero exit gives -1 instead of a time.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

QString figureLine(const QString &name, double ours, const QString &unit, double anchor, const QString &anchorWhat)
{
    // The ratio is 0 when the anchor is not positive, which avoids dividing by zero; ours 3 with
    // anchor 2 prints "ratio 1.50".
    return QStringLiteral("figure %1: ours %2 %3, anchor %4 %3 (%5), ratio %6")
        .arg(name)
        .arg(ours, 0, 'f', 3)
        .arg(unit)
        .arg(anchor, 0, 'f', 3)
        .arg(anchorWhat)
        .arg(anchor > 0 ? ours / anchor : 0.0, 0, 'f', 2);
}

void Figures::add(const QString &name, double ours, const QString &unit, double anchor, const QString &anchorWhat)
{
    m_lines << figureLine(name, ours, unit, anchor, anchorWhat);
}

void Figures::fail(const QString &what, const QString &why)
{
    m_failures << QStringLiteral("%1: %2").arg(what, why);
}

int Figures::finish() const
{
    for (const QString &line : m_lines)
        std::printf("%s\n", qPrintable(line));
    for (const QString &failure : m_failures)
        std::printf("FAILED %s\n", qPrintable(failure));
    std::fflush(stdout);
    return failed() ? 1 : 0;
}

namespace {

// Spread-out 32-digit chip IDs.
QString chipId(int chip)
{
    // Multiplying spreads consecutive chip numbers apart, and the result is printed as 32
    // upper-case hex digits, zero-padded; chip 0 gives 32 zeros.
    return QStringLiteral("%1").arg(quint64(chip) * 2654435761ULL, 32, 16, QLatin1Char('0')).toUpper();
}

} // namespace

const char *const keyNames[idsPerChip] = {"sn", "mac", "hdcp", "wifi"};

QString keyValue(int chip, int id)
{
    // keyValue(5, 1) gives "V1-0000000005".
    return QStringLiteral("V%1-%2").arg(id).arg(chip, 10, 10, QLatin1Char('0'));
}

BurnRow standardRecord(int i)
{
    // Record 9 is chip 2, ID 1 ("mac"), value "V1-0000000002", and burn time 1700000040, 20 s per
    // chip.
    const int chip = i / idsPerChip;
    const int id = i % idsPerChip;
    return {chipId(chip), QString::fromLatin1(keyNames[id]), keyValue(chip, id), 1700000000 + quint32(chip) * 20};
}

} // namespace bench
