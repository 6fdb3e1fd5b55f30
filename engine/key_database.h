#pragma once

#include "burn_record.h"
#include "key_setting.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

class QSqlQuery;

// The one access to "key_tool.db" in the working directory: the ID settings
// (T_KEY_SETTING) and the burn records (T_BURN_RECORD). One process-wide
// instance on Qt's default connection, made on first use; GUI thread only.
// Every value goes into its statement as a bound parameter.
//
// Results: an insert gives the new row id, an update or delete the number of
// changed rows (0 when none matched), -1 on failure; a look-up gives the
// not-found record (id -1) and a listing an empty list when nothing matches
// or the statement fails. Only failing writes issue a (critical) message.
class KeyDatabase
{
public:
    static KeyDatabase &getInstance();

    int insertBurnRecord(const burn_record &record);
    int updateBurnRecord(const burn_record &record);
    int deleteBurnRecord(int id);
    burn_record findBurnRecord(const QString &keyName, const QString &keyValue);
    burn_record findBurnRecordByChip(const QString &chipId, const QString &keyName);
    // Newest first. An empty filter or text leaves that condition out; the
    // text matches chip ID or value through LIKE '%text%'.
    QList<burn_record> queryBurnRecords(const QString &keyName, const QString &searchText);

    int insertKeySetting(const key_setting &setting);
    int updateKeySetting(const key_setting &setting);
    // Default settings (is_default 1) are never deleted nor counted.
    int deleteKeySettings(const QList<int> &ids);
    key_setting getKeySetting(int id);
    key_setting findKeySetting(const QString &keyName);
    bool setKeySettingsUsed(const QList<int> &ids, bool used);
    // Ascending id order.
    QList<key_setting> queryKeySettings(bool onlyUsed);

    static void readBurnRecord(const QSqlQuery &query, burn_record &record);
    static void readKeySetting(const QSqlQuery &query, key_setting &setting);

private:
    KeyDatabase();
    ~KeyDatabase();
    KeyDatabase(const KeyDatabase &) = delete;
    KeyDatabase &operator=(const KeyDatabase &) = delete;

    QSqlDatabase m_database;
};
