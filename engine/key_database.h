#pragma once

#include "burn_record.h"
#include "database_error.h"
#include "key_setting.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <functional>

class QSqlQuery;

// The conditions of a burn-record listing: an empty key name or search text
// leaves its condition out; the text matches chip ID or value through
// LIKE '%text%'.
struct BurnRecordFilter
{
    QString keyName;
    QString searchText;
};

// A text of a listed row as the database holds it, UTF-8; it lives only
// during the call that gives the row.
struct BurnRecordText
{
    const char *data = nullptr;
    int size = 0;

    QString toString() const { return QString::fromUtf8(data, size); }
};

// One T_BURN_RECORD row as a listing reads it: the texts as stored, the time
// as its stored count (burn_time_count turns it into a local time).
struct BurnRecordRow
{
    int id = -1;
    BurnRecordText chipId;
    BurnRecordText keyName;
    BurnRecordText keyValue;
    quint32 burnTime = 0;
};

// The one access to "key_tool.db" in the working directory: the ID settings
// (T_KEY_SETTING) and the burn records (T_BURN_RECORD). One process-wide
// instance on Qt's default connection, made on first use; GUI thread only.
// Every value goes into its statement as a bound parameter. The file is
// opened as openKeyToolDatabase opens every connection: never made when
// missing, switched to write-ahead logging only once checked (so that a long
// listing and another connection's commit never wait for each other).
//
// Results: an insert gives the new row id, an update or delete the number of
// changed rows (0 when none matched), -1 on failure; a look-up gives the
// not-found record (id -1) and a listing an empty list when nothing matches
// or the statement fails. Only failing writes issue a (critical) message.
class KeyDatabase
{
public:
    static KeyDatabase &getInstance();
    // The instance once made, else null (nothing is opened for asking).
    static KeyDatabase *existingInstance();

    int insertBurnRecord(const burn_record &record);
    int updateBurnRecord(const burn_record &record);
    int deleteBurnRecord(int id);
    burn_record findBurnRecord(const QString &keyName, const QString &keyValue);
    burn_record findBurnRecordByChip(const QString &chipId, const QString &keyName);
    // Newest first (equal times by ascending id). An empty filter or text
    // leaves that condition out; the text matches chip ID or value through
    // LIKE '%text%'.
    QList<burn_record> queryBurnRecords(const QString &keyName, const QString &searchText);

    // The highest burn record id: 0 for an empty table, -1 when the statement
    // fails. Ids grow with each commit, so every record up to it is visible.
    int lastBurnRecordId();
    // The records matching `filter` whose id lies in (afterId, upToId], in
    // the order of queryBurnRecords, one call of `take` per row, without a
    // list of them all. False when the statement fails, also after some rows
    // were given (the caller drops them then). It reads through SQLite's own
    // interface on the default connection: a million rows through Qt's
    // cost as much again as the statement itself.
    bool readBurnRecords(const BurnRecordFilter &filter, int afterId, int upToId,
                         const std::function<void(const BurnRecordRow &)> &take);

    int insertKeySetting(const key_setting &setting);
    int updateKeySetting(const key_setting &setting);
    // Default settings (is_default 1) are never deleted nor counted.
    int deleteKeySettings(const QList<int> &ids);
    key_setting getKeySetting(int id);
    key_setting findKeySetting(const QString &keyName);
    bool setKeySettingsUsed(const QList<int> &ids, bool used);
    // Ascending id order.
    QList<key_setting> queryKeySettings(bool onlyUsed);

    // The class of the last operation's failure; None after one that ran
    // (also when it found nothing) or ran no statement.
    DatabaseError lastError() const { return m_lastError; }

    // The file the connection is on.
    QString databasePath() const;
    // Whether the connection may be unable to write: it is not open, SQLite
    // opened the file read-only, it was opened while the file, its "-wal"
    // or "-shm" or the folder could not be written, or its last operation
    // failed as read-only.
    bool needsReopen() const;
    // Whether a statement or a transaction lives on the connection (an
    // import's look-up, a listing under way): close() refuses then.
    bool isInUse() const;
    // Closes the connection; false, and it stays open, while a statement or
    // a transaction lives on it (an import's look-up, a listing under way):
    // Qt's close would end them under their owner, and SQLite would keep
    // the file open for a statement that Qt did not make.
    bool close();
    // Opens the connection again on its file, as at the start (closing it
    // first, unless close() refuses: that error then). None when usable.
    DatabaseError reopen();

    static void readBurnRecord(const QSqlQuery &query, burn_record &record);
    static void readKeySetting(const QSqlQuery &query, key_setting &setting);

private:
    KeyDatabase();
    ~KeyDatabase();
    KeyDatabase(const KeyDatabase &) = delete;
    KeyDatabase &operator=(const KeyDatabase &) = delete;

    DatabaseError open(const QString &path);

    QSqlDatabase m_database;
    DatabaseError m_lastError;
    bool m_openedWritable = false;
};
