// Moving the records that wait in the recovery file into the database: the
// program's move (read the file, parse every line, insert each record
// unless stored, commit, remove the moved lines) against the bare inserts of
// the same records from C, one prepared statement in one transaction. Both
// run on a copy of one database with 100,000 records already stored.
//
// Then what another program's writer feels meanwhile: while 1,000,000
// waiting records move in, a second connection takes the write lock again
// and again (BEGIN IMMEDIATE with SQLite's busy time-out, a short write,
// COMMIT); its longest wait is measured against its longest wait during the
// same inserts from C in one transaction, which never let it in.
#include "bench_common.h"
#include "record_mover.h"
#include "recovery_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

constexpr int lines = 100000;
constexpr int storedRecords = 100000;
constexpr int runs = 3;
constexpr int writerLines = 1000000;

// Builds the i-th waiting record from i alone, so the move and the anchor store identical rows.
// For i = 5, chip_id is C0000005 left-padded with zeros to 32 hex digits, key_value is
// WAIT00000005, and burn_time is 1700000000 + 5 seconds since the epoch.
burn_record waitingRecord(int i)
{
    burn_record record;
    record.chip_id = QStringLiteral("%1").arg(0xC0000000u + unsigned(i), 32, 16, QLatin1Char('0')).toUpper();
    record.key_name = QStringLiteral("sn");
    record.key_value = QStringLiteral("WAIT%1").arg(i, 8, 10, QLatin1Char('0'));
    record.burn_time = QDateTime::fromSecsSinceEpoch(1700000000 + i);
    return record;
}

// Counts the rows through a read-only connection and returns -1 when opening, preparing or
// stepping fails, so a failed count never equals an expected total.
qlonglong recordCount(const QString &file)
{
    sqlite3 *db = nullptr;
    qlonglong count = -1;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT count(*) FROM T_BURN_RECORD", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    // SQLite treats finalize and close on a null handle as no-ops, so the same cleanup runs
    // whichever step failed.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

// The anchor: the same records inserted from C.
bool insertFromC(const QString &file, const QList<burn_record> &records)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    // The chain stops at the first failed step. BEGIN IMMEDIATE takes the write lock at once and
    // holds it until COMMIT, through every insert.
    bool ok = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) VALUES (?, ?, ?, ?)",
                              -1, &insert, nullptr)
            == SQLITE_OK;
    // One prepared statement is reused: each record binds four values, steps once and is reset.
    // The loop ends at the first step that does not report SQLITE_DONE.
    for (int i = 0; ok && i < records.size(); ++i) {
        const burn_record &record = records.at(i);
        const QByteArray chip = record.chip_id.toUtf8();
        const QByteArray name = record.key_name.toUtf8();
        const QByteArray value = record.key_value.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text, because chip, name and value are destroyed
        // at the end of each iteration.
        sqlite3_bind_text(insert, 1, chip.constData(), chip.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.constData(), name.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, value.constData(), value.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, record.burn_time.toSecsSinceEpoch());
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // COMMIT runs only if every insert succeeded; closing a connection with its transaction still
    // open rolls the transaction back.
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Another connection that writes now and then while `work` runs: its
// longest wait for the write lock, in seconds; negative when a write failed.
double longestWriterWait(const QString &file, const std::function<bool()> &work, bool *workDone)
{
    // stop, longest and failed are shared with the writer thread. Only stop is atomic; longest and
    // failed are read only after join, which orders the thread's writes before that read.
    std::atomic_bool stop{false};
    double longest = 0;
    bool failed = false;
    std::thread writer([&] {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            failed = true;
            sqlite3_close(db);
            return;
        }
        // With a 60 s busy time-out, BEGIN IMMEDIATE waits for a lock the work holds instead of
        // failing at once. The time until it returns is the wait being measured, and a wait past
        // 60 s counts as a failure.
        sqlite3_busy_timeout(db, 60000);
        while (!stop) {
            QElapsedTimer waited;
            waited.start();
            if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
                failed = true;
                break;
            }
            // Only the time until the lock is held counts, not the update or the commit. For
            // example, a begin that returns after 0.42 s raises longest to 0.42 unless a longer
            // wait was already seen.
            longest = std::max(longest, waited.nsecsElapsed() / 1e9);
            // The column is set to its own value: a real write under the lock that leaves the data
            // unchanged.
            const bool written = sqlite3_exec(db, "UPDATE T_KEY_SETTING SET is_used = is_used WHERE id = 1", nullptr,
                                              nullptr, nullptr) == SQLITE_OK
                && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
            if (!written) {
                failed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        sqlite3_close(db);
    });
    // The writer is running before the work begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    *workDone = work();
    stop = true;
    writer.join();
    // A negative result makes main report a failed figure instead of a time.
    return failed ? -1 : longest;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Silences every debug category so that logging stays out of the timings.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    fusetta_test::TempWorkDir dir;
    if (!bench::databaseReady(dir))
        return 1;
    const QString stored = dir.filePath(QStringLiteral("stored.db"));
    // The stored database is built once, and every run works on a fresh copy of it, so each run
    // starts from the same 100,000 records.
    if (!bench::makeStandardDatabase(stored, storedRecords))
        return 1;
    QList<burn_record> records;
    for (int i = 0; i < lines; ++i)
        records << waitingRecord(i);
    const QString recoveryFile = QDir(dir.path()).filePath(QString::fromLatin1(RecoveryFile::fileName));

    std::vector<double> ours, anchor;
    for (int run = 0; run < runs; ++run) {
        QString error;
        // Each run refills the recovery file with all lines, because a successful move removes the
        // file, as the check below requires.
        if (!bench::useDatabaseCopy(dir, stored) || !RecoveryFile::append(recoveryFile, records, nullptr, &error)) {
            std::fprintf(stderr, "FAILED: the fixture could not be made: %s\n", qPrintable(error));
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        // The timing covers the whole move: reading, parsing, inserting, committing and removing
        // the moved lines.
        const RecordMoveResult result = RecordMover::moveNow(dir.databaseFile());
        ours.push_back(timer.nsecsElapsed() / 1e9);
        // A run counts only if every line moved, the recovery file is gone and the table holds
        // 200,000 rows; otherwise the program stops with 1.
        if (!result.ok() || result.moved != lines || QFile::exists(recoveryFile)
            || recordCount(dir.databaseFile()) != storedRecords + lines) {
            std::fprintf(stderr, "FAILED: the move did not move every line: %s (moved %d)\n", qPrintable(result.error),
                         result.moved);
            return 1;
        }

        // The anchor gets its own fresh copy, so it inserts on top of the same 100,000 stored
        // records and not on top of the move's.
        if (!bench::useDatabaseCopy(dir, stored)) {
            std::fprintf(stderr, "FAILED: the anchor's database could not be made\n");
            return 1;
        }
        timer.restart();
        const bool inserted = insertFromC(dir.databaseFile(), records);
        anchor.push_back(timer.nsecsElapsed() / 1e9);
        if (!inserted || recordCount(dir.databaseFile()) != storedRecords + lines) {
            std::fprintf(stderr, "FAILED: the anchor's inserts did not run\n");
            return 1;
        }
    }
    // Each figure pairs the median of ours with the median of the anchor. For example, runs of
    // 1.2, 0.9 and 1.0 s give 1.0 s.
    bench::Figures figures;
    figures.add(QStringLiteral("move of 100,000 waiting records into the database"), bench::median(ours),
                QStringLiteral("s"), bench::median(anchor),
                QStringLiteral("the same inserts from C, one prepared statement, one transaction"));

    // A writer of another program during the move of 1,000,000 records.
    QList<burn_record> many;
    for (int i = 0; i < writerLines; ++i)
        many << waitingRecord(i);
    QString error;
    // From here a failure becomes a named failed figure ended by finish(), instead of an immediate
    // return 1.
    if (!bench::useDatabaseCopy(dir, stored) || !RecoveryFile::append(recoveryFile, many, nullptr, &error)) {
        figures.fail(QStringLiteral("writer during a move"), QStringLiteral("the fixture could not be made: ") + error);
        return figures.finish();
    }
    RecordMoveResult moved;
    bool moveDone = false;
    const double moveWait = longestWriterWait(
        dir.databaseFile(),
        [&] {
            // moved lives outside the lambda so that its error and count can be reported if the
            // check fails.
            moved = RecordMover::moveNow(dir.databaseFile());
            return moved.ok() && moved.moved == writerLines && !QFile::exists(recoveryFile);
        },
        &moveDone);
    // The count runs after the writer has stopped and closed its connection; the expected total
    // here is 1,100,000.
    moveDone = moveDone && recordCount(dir.databaseFile()) == storedRecords + writerLines;
    bool insertDone = false;
    // If the copy fails, -1 marks the anchor as failed without starting a writer.
    const double insertWait = bench::useDatabaseCopy(dir, stored)
        ? longestWriterWait(dir.databaseFile(), [&] { return insertFromC(dir.databaseFile(), many); }, &insertDone)
        : -1;
    insertDone = insertDone && recordCount(dir.databaseFile()) == storedRecords + writerLines;
    // The move's failure is checked first, so when both fail only the move is named.
    if (moveWait < 0 || !moveDone)
        figures.fail(QStringLiteral("writer during a move"),
                     QStringLiteral("the move or the writer failed: %1 (moved %2)").arg(moved.error).arg(moved.moved));
    else if (insertWait < 0 || !insertDone)
        figures.fail(QStringLiteral("writer during a move"), QStringLiteral("the anchor's inserts or writer failed"));
    else
        figures.add(QStringLiteral("longest wait of another program's write during the move of 1,000,000 waiting "
                                   "records (goal 0.5 s)"),
                    moveWait, QStringLiteral("s"), insertWait,
                    QStringLiteral("its longest wait during the same inserts from C in one transaction"));
    // finish's result becomes the exit status.
    return figures.finish();
}
