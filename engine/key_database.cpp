#include "key_database.h"

#include "key_database_time.h"

#include <QByteArray>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

const char *const databaseFile = "key_tool.db";

// Runs one statement with its values bound in order. A closed connection is
// refused before Qt is asked, so the error carries the reason of the failed
// open rather than a bare "not open".
bool runStatement(QSqlQuery &query, const QSqlDatabase &database, const QString &sql,
                  const QVariantList &values, QSqlError &error)
{
    if (!database.isOpen()) {
        error = database.lastError();
        return false;
    }
    query.setForwardOnly(true);
    const bool ran = query.prepare(sql) && [&] {
        for (const QVariant &value : values)
            query.addBindValue(value);
        return query.exec();
    }();
    if (!ran)
        error = query.lastError();
    return ran;
}

// "?, ?, ?": one placeholder per id of an IN list.
QString placeholders(int count)
{
    QStringList marks;
    marks.reserve(count);
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

QVariantList idValues(const QList<int> &ids)
{
    QVariantList values;
    values.reserve(ids.size());
    for (int id : ids)
        values << id;
    return values;
}

// The burn time as the stored count. A time that the count cannot hold fails
// the write (false, the reason in `error`) instead of silently becoming
// another time.
bool storedCount(const burn_record &record, quint32 &seconds, QSqlError &error)
{
    if (burn_time_count::fromDateTime(record.burn_time, seconds))
        return true;
    error = QSqlError(QString(), QStringLiteral("Burn time out of range: %1")
                                     .arg(record.burn_time.toString(Qt::ISODate)),
                      QSqlError::StatementError);
    return false;
}

quint32 storedBurnTime(const QSqlQuery &query)
{
    return quint32(query.value(4).toLongLong()); // the count is unsigned 32-bit
}

// Every column of a burn record row but the time.
void readBurnRecordTexts(const QSqlQuery &query, burn_record &record)
{
    record.id = query.value(0).toInt();
    record.chip_id = query.value(1).toString();
    record.key_name = query.value(2).toString();
    record.key_value = query.value(3).toString();
}

// The outcome of a write, logged as "<action>: <subject>" when it ran and as
// "<action> failed: <error>" when not: `result` (the new row id or the number
// of changed rows) when it ran, -1 when not.
template <typename Subject>
int writeOutcome(bool ran, const char *action, const Subject &subject, const QSqlError &error, int result)
{
    const QByteArray label(action);
    if (!ran) {
        qCritical() << (label + " failed:").constData() << error;
        return -1;
    }
    qDebug() << (label + ':').constData() << subject;
    return result;
}

// The first row of a look-up, read by `read`; the not-found (default) row when
// there is none or the statement fails.
template <typename Row>
Row firstRow(const QSqlDatabase &database, const QString &sql, const QVariantList &values,
             void (*read)(const QSqlQuery &, Row &))
{
    Row row;
    QSqlQuery query(database);
    QSqlError error;
    if (runStatement(query, database, sql, values, error) && query.next())
        read(query, row);
    return row;
}

} // namespace

KeyDatabase &KeyDatabase::getInstance()
{
    static KeyDatabase instance; // thread-safe one-time construction
    return instance;
}

KeyDatabase::KeyDatabase()
    : m_database(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE")))
{
    m_database.setDatabaseName(QString::fromLatin1(databaseFile));
    if (!m_database.open())
        qCritical() << "Failed to open SQLite";
}

KeyDatabase::~KeyDatabase()
{
    if (m_database.isOpen())
        m_database.close();
}

void KeyDatabase::readBurnRecord(const QSqlQuery &query, burn_record &record)
{
    readBurnRecordTexts(query, record);
    record.burn_time = burn_time_count::toDateTime(storedBurnTime(query));
}

void KeyDatabase::readKeySetting(const QSqlQuery &query, key_setting &setting)
{
    setting.id = query.value(0).toInt();
    setting.key_name = query.value(1).toString();
    setting.key_type = query.value(2).toInt();
    setting.is_unique = query.value(3).toInt();
    setting.is_used = query.value(4).toInt();
    setting.is_default = query.value(5).toInt();
}

int KeyDatabase::insertBurnRecord(const burn_record &record)
{
    QSqlQuery query(m_database);
    QSqlError error;
    quint32 seconds = 0;
    const bool ran = storedCount(record, seconds, error)
        && runStatement(query, m_database,
                        QStringLiteral("INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) "
                                       "VALUES (?, ?, ?, ?)"),
                        {record.chip_id, record.key_name, record.key_value, seconds}, error);
    const int id = query.lastInsertId().toInt();
    return writeOutcome(ran, "Insert burn record", id, error, id);
}

int KeyDatabase::updateBurnRecord(const burn_record &record)
{
    QSqlQuery query(m_database);
    QSqlError error;
    quint32 seconds = 0;
    const bool ran = storedCount(record, seconds, error)
        && runStatement(query, m_database,
                        QStringLiteral("UPDATE T_BURN_RECORD SET key_value = ?, burn_time = ? "
                                       "WHERE chip_id = ? AND key_name = ?"),
                        {record.key_value, seconds, record.chip_id, record.key_name}, error);
    return writeOutcome(ran, "Update burn record", record.id, error, query.numRowsAffected());
}

int KeyDatabase::deleteBurnRecord(int id)
{
    QSqlQuery query(m_database);
    QSqlError error;
    const bool ran =
        runStatement(query, m_database, QStringLiteral("DELETE FROM T_BURN_RECORD WHERE id = ?"), {id}, error);
    return writeOutcome(ran, "Delete burn record", id, error, query.numRowsAffected());
}

burn_record KeyDatabase::findBurnRecord(const QString &keyName, const QString &keyValue)
{
    return firstRow(m_database, QStringLiteral("SELECT * FROM T_BURN_RECORD WHERE key_name = ? AND key_value = ?"),
                    {keyName, keyValue}, &KeyDatabase::readBurnRecord);
}

burn_record KeyDatabase::findBurnRecordByChip(const QString &chipId, const QString &keyName)
{
    return firstRow(m_database, QStringLiteral("SELECT * FROM T_BURN_RECORD WHERE chip_id = ? AND key_name = ?"),
                    {chipId, keyName}, &KeyDatabase::readBurnRecord);
}

QList<burn_record> KeyDatabase::queryBurnRecords(const QString &keyName, const QString &searchText)
{
    QStringList conditions;
    QVariantList values;
    if (!keyName.isEmpty()) {
        conditions << QStringLiteral("key_name = ?");
        values << keyName;
    }
    if (!searchText.isEmpty()) {
        // "%" and "_" in the text stay wildcards: the operator may use them.
        const QString pattern = QLatin1Char('%') + searchText + QLatin1Char('%');
        conditions << QStringLiteral("(chip_id LIKE ? OR key_value LIKE ?)");
        values << pattern << pattern;
    }
    QString sql = QStringLiteral("SELECT * FROM T_BURN_RECORD");
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY burn_time DESC");

    QList<burn_record> records;
    QSqlQuery query(m_database);
    QSqlError error;
    if (!runStatement(query, m_database, sql, values, error))
        return records;
    // The rows come sorted by time, and the IDs of one chip share theirs: an
    // equal count takes the previous row's local time instead of converting
    // again, which is the costliest part of reading a row.
    quint32 previousCount = 0;
    while (query.next()) {
        burn_record record;
        readBurnRecordTexts(query, record);
        const quint32 count = storedBurnTime(query);
        record.burn_time = !records.isEmpty() && count == previousCount
            ? records.last().burn_time
            : burn_time_count::toDateTime(count);
        previousCount = count;
        records.append(record);
    }
    if (query.lastError().isValid()) // a row that failed to come: no half list
        records.clear();
    return records;
}

int KeyDatabase::insertKeySetting(const key_setting &setting)
{
    QSqlQuery query(m_database);
    QSqlError error;
    const bool ran = runStatement(
        query, m_database, QStringLiteral("INSERT INTO T_KEY_SETTING (key_name, key_type, is_unique) VALUES (?, ?, ?)"),
        {setting.key_name, setting.key_type, setting.is_unique}, error);
    const int id = query.lastInsertId().toInt();
    return writeOutcome(ran, "Insert key setting", id, error, id);
}

int KeyDatabase::updateKeySetting(const key_setting &setting)
{
    QSqlQuery query(m_database);
    QSqlError error;
    const bool ran = runStatement(
        query, m_database, QStringLiteral("UPDATE T_KEY_SETTING SET key_name = ?, key_type = ?, is_unique = ? WHERE id = ?"),
        {setting.key_name, setting.key_type, setting.is_unique, setting.id}, error);
    return writeOutcome(ran, "Update key setting", setting.id, error, query.numRowsAffected());
}

int KeyDatabase::deleteKeySettings(const QList<int> &ids)
{
    if (ids.isEmpty())
        return 0;
    QSqlQuery query(m_database);
    QSqlError error;
    const bool ran = runStatement(query, m_database,
                                  QStringLiteral("DELETE FROM T_KEY_SETTING WHERE is_default = 0 AND id IN (%1)")
                                      .arg(placeholders(ids.size())),
                                  idValues(ids), error);
    QStringList idTexts;
    for (int id : ids)
        idTexts << QString::number(id);
    return writeOutcome(ran, "Delete key setting", idTexts.join(QStringLiteral(", ")), error, query.numRowsAffected());
}

key_setting KeyDatabase::getKeySetting(int id)
{
    return firstRow(m_database, QStringLiteral("SELECT * FROM T_KEY_SETTING WHERE id = ?"), {id},
                    &KeyDatabase::readKeySetting);
}

key_setting KeyDatabase::findKeySetting(const QString &keyName)
{
    return firstRow(m_database, QStringLiteral("SELECT * FROM T_KEY_SETTING WHERE key_name = ?"), {keyName},
                    &KeyDatabase::readKeySetting);
}

bool KeyDatabase::setKeySettingsUsed(const QList<int> &ids, bool used)
{
    if (ids.isEmpty())
        return false;
    QVariantList values{used ? 1 : 0};
    values << idValues(ids);
    QSqlQuery query(m_database);
    QSqlError error;
    if (runStatement(query, m_database,
                     QStringLiteral("UPDATE T_KEY_SETTING SET is_used = ? WHERE id IN (%1)")
                         .arg(placeholders(ids.size())),
                     values, error))
        return true;
    qCritical().noquote() << "Set key setting used failed:" << error;
    return false;
}

QList<key_setting> KeyDatabase::queryKeySettings(bool onlyUsed)
{
    QList<key_setting> settings;
    QSqlQuery query(m_database);
    QSqlError error;
    const bool ran = onlyUsed
        ? runStatement(query, m_database,
                       QStringLiteral("SELECT * FROM T_KEY_SETTING WHERE is_used = ? ORDER BY id ASC"),
                       {1}, error)
        : runStatement(query, m_database, QStringLiteral("SELECT * FROM T_KEY_SETTING ORDER BY id ASC"),
                       {}, error);
    if (!ran)
        return settings;
    while (query.next()) {
        key_setting setting;
        readKeySetting(query, setting);
        settings.append(setting);
    }
    if (query.lastError().isValid())
        settings.clear();
    return settings;
}
