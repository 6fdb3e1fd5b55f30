#pragma once

#include "burn_record.h"
#include "database_error.h"
#include "database_wait.h"
#include "key_setting.h"
#include "recovery_file.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

#include <sys/types.h>

class BurnWriteAhead;
class KeyDatabase;
class RecordFileIndex;
class UsedValueLookup;
struct DamagedRecordLine;

// Where the records of a burn go, so that a value that reached a chip is
// never lost and never offered again.
//
// The store has a database connection of its own (not Qt's default one,
// which the pages share), opened on the existing file only. A burn begins by
// taking the database's write lock (a lock held by another program is
// waited for at most 2 s) and reading the used ID settings and the record
// files beside the database inside that transaction: only then may the chip
// be touched. The burn thread writes the burn's records ahead into the
// write-ahead file (BurnWriteAhead) before the chip saves anything; after
// the burn they are committed together and leave that file. Records the
// database does not take move to the recovery file ("unsaved_records.csv");
// RecordMover moves both files' records in later. GUI thread only.
//
// Holding the write lock from the start of a burn until its lines are
// settled also tells other instances on the same folder which write-ahead
// lines are theirs: lines seen while holding the lock belong to no running
// burn.
class BurnRecordStore
{
public:
    enum class Outcome {
        Committed, // in the database
        KeptInFile // not in the database; they wait in keptFilePath()
    };

    // A point of finishBurn, for tests that stop the program there.
    enum class CommitStep { BeforeCommit, AfterCommit };
    // Called at each step; returning false at BeforeCommit makes the commit
    // fail as a database would. Null (the default) in the program.
    using CommitObserver = std::function<bool(CommitStep)>;
    static void setCommitObserver(CommitObserver observer);

    // Opens the database file (default "key_tool.db" in the working
    // directory) and checks that it is a database with both tables.
    explicit BurnRecordStore(const QString &databaseFile = QStringLiteral("key_tool.db"));
    ~BurnRecordStore();
    BurnRecordStore(const BurnRecordStore &) = delete;
    BurnRecordStore &operator=(const BurnRecordStore &) = delete;

    // False when the database cannot take burns at all (it is missing, is
    // not a database, lacks a table, or was held by another program at
    // start); the reason in English for the log, its class for the operator.
    // A read-only file or folder is not such a case: it may be made
    // writable while the program runs.
    bool isUsable() const { return m_usable; }
    QString unusableReason() const { return m_unusableReason; }
    QString databasePath() const { return m_databasePath; }
    QString folder() const;
    DatabaseError unusableError() const { return m_unusableError; }
    QString recoveryFilePath() const { return m_recoveryFilePath; }
    QString writeAheadFilePath() const { return m_writeAheadFilePath; }

    // Takes the write lock, reads the used ID settings (ascending id) and
    // the record files inside the transaction. False, with the reason, when
    // the database cannot take the burn's records; nothing is held then.
    // A connection that could not write (opened while the file was
    // read-only, or after a read-only failure) is first opened again on the
    // same file, with the checks of the start: a file removed or replaced
    // since is refused.
    bool beginBurn(QList<key_setting> *usedSettings, QString *error);
    // The class of the last failure of beginBurn (None when the files
    // beside the database failed, not the database); before the first
    // burn, ReadOnly when the database opened read-only.
    DatabaseError lastError() const { return m_lastError; }
    // When beginBurn failed because a record file could not be read: which,
    // and why (None otherwise).
    RecoveryFile::FileProblem lastFileProblem() const { return m_lastFileProblem; }
    QString lastProblemPath() const { return m_lastProblemPath; }
    bool isBurnOpen() const { return m_burnOpen; }

    // Whether the connections on the database should be opened again now:
    // one of them (this store's, or the pages' default one on the same
    // file) may be unable to write, and the file, its "-wal" and "-shm" and
    // the folder can be written now (the "-wal" and "-shm" are first given
    // the file's mode, followDatabaseFileMode). False while a burn is open.
    bool connectionsNeedReopen();
    // Closes this store's connection and the pages' default one, then opens
    // both again, with the checks of the start. SQLite keeps one map of the
    // "-shm" file per process, made by the first connection that opens the
    // file and shared until the last one closes: a read-only map stays while
    // any connection does, so none opens before all are closed. Call it
    // while no record move runs (its connection shares the map) and no
    // burn is open. False, with the reason, when a statement lives on the
    // default connection (nothing is closed then), the file was removed or
    // replaced (beginBurn refuses it), or an open failed.
    bool reopenConnections(QString *error);

    // Inside an open burn: the damaged lines of the record files, and where
    // the burn thread writes the burn's records ahead.
    QList<DamagedRecordLine> damagedLines() const;
    int damagedLineCount() const;
    // Inside an open burn: the record files' indexes as UsedValueLookup::files().
    QVector<std::shared_ptr<const RecordFileIndex>> recordFiles() const;
    BurnWriteAhead *writeAhead() const { return m_writeAhead.get(); }

    // The used ID settings, ascending id; false, with the reason, when they
    // cannot be read (where "no used ID" would be a wrong answer).
    bool readUsedSettings(QList<key_setting> *usedSettings, QString *error);

    // Inside an open burn: whether a value of that ID was burned already
    // (recorded, or in a record file). False when it cannot tell.
    bool isValueUsed(const QString &keyName, const QString &value, bool *used, QString *error);

    // Commits the records written ahead (their fields as written) and ends
    // the burn's transaction; the lines then leave the write-ahead file. On
    // failure the records move to the recovery file (or, when it cannot take
    // them, stay where they were written ahead); *error says why.
    Outcome finishBurn(QString *error);
    // The records of the last finished burn, and where they wait when they
    // were kept in a file.
    QList<burn_record> finishedRecords() const { return m_finishedRecords; }
    QString keptFilePath() const { return m_keptFilePath; }

    // Ends an open burn whose chip saved nothing: its written-ahead lines
    // are removed and the transaction ends.
    void abandonBurn();

    // Records of settled burns that the recovery file could not take stay
    // in the write-ahead file; this moves them there now. True when none
    // waits any more.
    bool retryKeep();
    bool hasStrandedRecords() const { return !m_stranded.isEmpty(); }

private:
    bool run(const QString &sql, QString *error);
    bool checkUsable();
    bool connectionNeedsReopen() const;
    // Qt's default connection, which the pages share, when it is on this
    // store's file; else null.
    KeyDatabase *pagesConnection() const;
    // Opens the connection again on the file it opened at the start, with
    // the same checks; false, with the reason, when it is gone, replaced or
    // fails them.
    bool reopen(QString *error);
    bool sameFileAsOpened(QString *error) const;
    bool insertRecords(const QList<burn_record> &records, QList<qint64> *ids, QString *error);
    bool commit(QString *error);
    bool inTransaction() const;
    void rollback();
    void endBurn();
    void keepRecords(const QList<burn_record> &records);

    QString m_connectionName;
    QSqlDatabase m_database;
    QString m_databasePath;
    QString m_recoveryFilePath;
    QString m_writeAheadFilePath;
    bool m_usable = false;
    QString m_unusableReason;
    DatabaseError m_unusableError;
    DatabaseError m_lastError;
    RecoveryFile::FileProblem m_lastFileProblem = RecoveryFile::FileProblem::None;
    QString m_lastProblemPath;
    dev_t m_fileDevice = 0;
    ino_t m_fileInode = 0;
    bool m_openedWritable = false; // whether the connection opened with every file writable
    bool m_burnOpen = false;
    DatabaseWaitBudget m_burnBudget; // from beginBurn to the commit
    std::unique_ptr<UsedValueLookup> m_lookup;
    std::unique_ptr<BurnWriteAhead> m_writeAhead;
    QList<burn_record> m_finishedRecords;
    QString m_keptFilePath;
    struct Stranded {
        QList<burn_record> records;
        QList<QByteArray> lines; // as written ahead
    };
    QList<Stranded> m_stranded;
    void removeWrittenAhead(const QList<QByteArray> &lines, const char *what);
};
