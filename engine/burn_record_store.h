#pragma once

#include "burn_record.h"
#include "database_error.h"
#include "database_wait.h"
#include "key_setting.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class UsedValueLookup;

// Where the records of a burn go, so that a value that reached a chip is
// never lost and never offered again.
//
// The store has a database connection of its own (not Qt's default one,
// which the pages share), opened on the existing file only. A burn begins by
// taking the database's write lock (a lock held by another program is
// waited for at most 2 s) and reading the used ID settings inside that
// transaction: only then may the chip be touched. The burn's records are
// then committed together, or not at all; records the database does not
// take go to the recovery file beside it (RecoveryFile) and are moved in at
// the next commit and whenever a store is made. GUI thread only.
class BurnRecordStore
{
public:
    enum class Outcome {
        Committed,    // in the database
        KeptInFile,   // not in the database, appended to the recovery file
        Lost          // neither: the caller must show the values to the operator
    };

    // Opens the database file (default "key_tool.db" in the working
    // directory), checks that it is a database with both tables, and moves
    // waiting recovery records in.
    explicit BurnRecordStore(const QString &databaseFile = QStringLiteral("key_tool.db"));
    ~BurnRecordStore();
    BurnRecordStore(const BurnRecordStore &) = delete;
    BurnRecordStore &operator=(const BurnRecordStore &) = delete;

    // False when the database cannot take burns at all (it is missing, is
    // not a database, lacks a table, or was held by another program at
    // start); the reason in English for the log, its class for the operator.
    bool isUsable() const { return m_usable; }
    QString unusableReason() const { return m_unusableReason; }
    DatabaseError unusableError() const { return m_unusableError; }
    QString recoveryFilePath() const { return m_recoveryFilePath; }

    // Takes the write lock and reads the used ID settings (ascending id)
    // inside the transaction. False, with the reason, when the database
    // cannot take the burn's records; nothing is held then.
    bool beginBurn(QList<key_setting> *usedSettings, QString *error);
    bool isBurnOpen() const { return m_burnOpen; }

    // The used ID settings, ascending id; false, with the reason, when they
    // cannot be read (where "no used ID" would be a wrong answer).
    bool readUsedSettings(QList<key_setting> *usedSettings, QString *error);

    // Inside an open burn: whether a value of that ID was burned already
    // (recorded or waiting in the recovery file). False when it cannot tell.
    bool isValueUsed(const QString &keyName, const QString &value, bool *used, QString *error);

    // Stores the records (with any waiting recovery records) and ends the
    // burn's transaction. On failure the records go to the recovery file;
    // the reason of the failure in *error.
    Outcome finishBurn(const QList<burn_record> &records, QString *error);

    // Ends an open burn without records (the chip kept nothing).
    void abandonBurn();

    // Moves waiting recovery records into the database; the number moved,
    // -1 when the database did not take them (they stay in the file).
    int moveRecoveredRecords(QString *error);

private:
    bool run(const QString &sql, QString *error);
    bool checkUsable();
    bool sameFileAsOpened(QString *error) const;
    bool insertRecords(const QList<burn_record> &records, QString *error);

    struct RecoveredLines {
        int settled = 0;  // readable lines whose records are stored now
        int inserted = 0; // of them, those inserted now
        QStringList kept; // lines that stay in the file
    };
    // Inserts the records of the recovery file that are not stored yet.
    bool insertRecovered(RecoveredLines *recovered, QString *error);
    void settleRecoveryFile(const RecoveredLines &recovered);
    bool commit(QString *error);
    void rollback();

    QString m_connectionName;
    QSqlDatabase m_database;
    QString m_databasePath;
    QString m_recoveryFilePath;
    bool m_usable = false;
    QString m_unusableReason;
    DatabaseError m_unusableError;
    dev_t m_fileDevice = 0;
    ino_t m_fileInode = 0;
    bool m_burnOpen = false;
    DatabaseWaitBudget m_burnBudget; // from beginBurn to the commit
    UsedValueLookup *m_lookup = nullptr;
};
