#pragma once

#include "database_error.h"
#include "recovery_file.h"
#include "set_aside_list.h"
#include "used_value_lookup.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QThread;
class SetAsideReminders;
struct sqlite3;

// A well-formed record (a line within RecordLine::maxLineBytes) that the
// database would not take (too big, a constraint): it stays in the recovery
// file and counts as burned.
struct RefusedRecord {
    QString path;
    int number = 0;      // 1-based, as the file stands after the move
    QString chipId;      // cut for showing
    QString reason;      // in the operator's words
    QByteArray identity; // tells the same record in a later move
};

// What one move of the record files into the database did.
struct RecordMoveResult {
    enum class Failure {
        None,
        Database,    // the database did not take the records (databaseError says why)
        RecordFile,  // a record file could not be read (fileProblem says why)
        SetAsideList // the chips of cut-off burns could not be put on the set-aside list
    };

    bool ok() const { return failure == Failure::None; }

    Failure failure = Failure::None;
    QString error;                   // English, for the log, when !ok()
    DatabaseError databaseError;     // Failure::Database
    QString problemPath;             // Failure::RecordFile and SetAsideList: the file
    // Failure::RecordFile and SetAsideList: why the file could not be used
    // (None: the list refused the chips for another reason).
    RecoveryFile::FileProblem fileProblem = RecoveryFile::FileProblem::None;
    int moved = 0;                   // records inserted and committed
    // Chips of cut-off burns that the move put on the set-aside list, as
    // its adds wrote them there (also when the commit that followed failed:
    // the lines stand). Chips the reminders name already are not listed.
    QStringList listedChips;
    // Whether both files were looked at: only then do `damaged` and
    // `refused` say what the files hold (a move that could not take the
    // database's lock reads nothing).
    bool filesSeen = false;
    // Damaged lines kept as they stand, numbered as the files stand after
    // the move's removals: the first RecordFileIndex::listedDamagedLines of
    // each file, and the count of all.
    QList<DamagedRecordLine> damaged;
    int damagedCount = 0;
    // Likewise the refused records.
    QList<RefusedRecord> refused;
    int refusedCount = 0;
};
Q_DECLARE_METATYPE(RecordMoveResult)

// Moves the records of the files beside the database (written ahead of
// burns that never settled, and kept after failed commits) into it, on a
// thread and a connection of its own, so that the window never waits for
// it. A line leaves its file only once its record is committed; a record
// that is stored already is not inserted twice.
//
// Records are inserted in slices of about 0.2 s, each a transaction of its
// own, with a pause between slices longer than the longest sleep of SQLite's
// busy handler: a burn or a settings change of any program on the folder
// that waits for the write lock gets it at the next gap. A move that stops
// part-way (a failure, the window closing) removes the lines of the slices
// it committed.
//
// Write-ahead lines are read while the move holds the database's write lock:
// a burn holds it from before its lines are written until they are settled,
// so every line seen then belongs to a burn that is over, in this program or
// another one sharing the folder. Before such a line's record is committed,
// its chip goes on the set-aside list (SetAsideList). The recovery file
// holds settled records only and is read without the lock.
class RecordMover : public QObject
{
    Q_OBJECT

public:
    explicit RecordMover(const QString &databasePath, QObject *parent = nullptr);
    ~RecordMover() override; // stops a running move at its next slice and waits for it

    // Starts a move unless one runs; finished follows in this object's thread.
    void start();
    // What this run knows of the set-aside list: a chip goes on it only when
    // the reminders allow (asked for each chip before it is listed, and
    // again just before the commit), and each add is reported to them.
    void setReminders(std::shared_ptr<SetAsideReminders> reminders);
    bool isRunning() const { return m_thread != nullptr; }

    // One move in the calling thread; it stops at the next slice once
    // `stop` is set (a wait for a file's lock gives up then).
    static RecordMoveResult moveNow(const QString &databasePath, const std::atomic_bool *stop = nullptr,
                                    SetAsideReminders *reminders = nullptr);

    // For tests: called in the moving thread just after each slice's commit,
    // and with the SQLite handle of each move's connection once it is open
    // (a test may limit the database's size there, as a full disk would).
    static void setCommitObserver(std::function<void()> observer);
    static void setConnectionObserver(std::function<void(sqlite3 *)> observer);
    // For tests: called in the moving thread once a slice's records are
    // inserted, before its chips are listed and it is committed.
    static void setInsertObserver(std::function<void()> observer);

signals:
    void finished(const RecordMoveResult &result);

private:
    void onThreadFinished();

    QString m_databasePath;
    QThread *m_thread = nullptr;
    std::atomic_bool m_stop{false};
    QMutex m_mutex;
    RecordMoveResult m_result;   // under m_mutex
    std::shared_ptr<SetAsideReminders> m_reminders; // set before a move starts
};
