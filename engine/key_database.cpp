#include "key_database.h"

#include "database_wait.h"
#include "key_database_time.h"
#include "key_tool_connection.h"
#include "sqlite_handle.h"

#include <QByteArray>
#include <QDebug>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

#include <sqlite3.h>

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
    // Qt puts its own busy time-out back whenever the connection is opened
    // again; the program's wait for a held lock stands before each statement.
    installDatabaseWait(database);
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

// Ids in (after, upTo].
struct IdRange
{
    int after;
    int upTo;
};

struct StatementFinalizer
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

BurnRecordText columnText(sqlite3_stmt *statement, int column)
{
    // The text first, then its size: the size of the UTF-8 form asked for.
    const char *data = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return {data, data ? sqlite3_column_bytes(statement, column) : 0};
}

// Runs the burn-record listing: the filter's conditions, the id range when
// one is given, newest first with the id ordering equal times (so that a
// listing and rows merged into it later agree), each row given to `take`.
bool listBurnRecords(const QSqlDatabase &database, const BurnRecordFilter &filter, const IdRange *range,
                     const std::function<void(const BurnRecordRow &)> &take, DatabaseError &lastError)
{
    lastError = DatabaseError();
    QStringList conditions;
    QVariantList values;
    if (range) {
        conditions << QStringLiteral("id > ? AND id <= ?");
        values << range->after << range->upTo;
    }
    if (!filter.keyName.isEmpty()) {
        // Past the first ids the range holds few rows: "+" keeps SQLite from
        // walking every record of the name through its index instead.
        const bool fewIds = range && range->after > 0;
        conditions << (fewIds ? QStringLiteral("+key_name = ?") : QStringLiteral("key_name = ?"));
        values << filter.keyName;
    }
    if (!filter.searchText.isEmpty()) {
        // "%" and "_" in the text stay wildcards: the operator may use them.
        const QString pattern = QLatin1Char('%') + filter.searchText + QLatin1Char('%');
        conditions << QStringLiteral("(chip_id LIKE ? OR key_value LIKE ?)");
        values << pattern << pattern;
    }
    QString sql = QStringLiteral("SELECT * FROM T_BURN_RECORD");
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY burn_time DESC, id ASC");

    sqlite3 *connection = sqliteConnection(database);
    if (!connection) {
        lastError = DatabaseError::fromSqlError(database.lastError());
        return false;
    }
    installDatabaseWait(database);
    const auto failed = [&](int code) {
        lastError = DatabaseError::fromSqliteCode(code, QString::fromUtf8(sqlite3_errmsg(connection)));
        return false;
    };
    sqlite3_stmt *prepared = nullptr;
    const int preparedCode = sqlite3_prepare_v2(connection, sql.toUtf8().constData(), -1, &prepared, nullptr);
    if (preparedCode != SQLITE_OK)
        return failed(preparedCode);
    const std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(prepared);
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        const int bound = value.type() == QVariant::Int
            ? sqlite3_bind_int(prepared, i + 1, value.toInt())
            : sqlite3_bind_text(prepared, i + 1, value.toString().toUtf8().constData(), -1, SQLITE_TRANSIENT);
        if (bound != SQLITE_OK)
            return failed(bound);
    }
    BurnRecordRow row;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(prepared)) == SQLITE_ROW) {
        row.id = sqlite3_column_int(prepared, 0);
        row.chipId = columnText(prepared, 1);
        row.keyName = columnText(prepared, 2);
        row.keyValue = columnText(prepared, 3);
        row.burnTime = quint32(sqlite3_column_int64(prepared, 4)); // the count is unsigned 32-bit
        take(row);
    }
    return stepped == SQLITE_DONE || failed(stepped); // else a row that failed to come
}

// The outcome of a write, logged as "<action>: <subject>" when it ran and as
// "<action> failed: <error>" when not: `result` (the new row id or the number
// of changed rows) when it ran, -1 when not. `lastError` takes its class.
template <typename Subject>
int writeOutcome(bool ran, const char *action, const Subject &subject, const QSqlError &error, int result,
                 DatabaseError &lastError)
{
    const QByteArray label(action);
    lastError = ran ? DatabaseError() : DatabaseError::fromSqlError(error);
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
             void (*read)(const QSqlQuery &, Row &), DatabaseError &lastError)
{
    Row row;
    QSqlQuery query(database);
    QSqlError error;
    if (runStatement(query, database, sql, values, error) && query.next())
        read(query, row);
    lastError = DatabaseError::fromSqlError(error.isValid() ? error : query.lastError());
    return row;
}

} // namespace

namespace {

KeyDatabase *madeInstance = nullptr;

} // namespace

KeyDatabase &KeyDatabase::getInstance()
{
    static KeyDatabase instance; // thread-safe one-time construction
    madeInstance = &instance;
    return instance;
}

KeyDatabase *KeyDatabase::existingInstance()
{
    return madeInstance;
}

KeyDatabase::KeyDatabase()
    : m_database(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE")))
{
    open(QFileInfo(QString::fromLatin1(databaseFile)).absoluteFilePath());
}

DatabaseError KeyDatabase::open(const QString &path)
{
    // Modes first, as the open gives them: what this user may write then.
    followDatabaseFileMode(path);
    m_openedWritable = databaseFilesWritable(path);
    const DatabaseError error = openKeyToolDatabase(m_database, path);
    m_lastError = error;
    if (!m_database.isOpen())
        qCritical() << "Failed to open SQLite";
    if (error.isError()) // its statements fail while it lasts
        qCritical().noquote() << "Database" << path << "failed its check:" << error.logText();
    return error;
}

QString KeyDatabase::databasePath() const
{
    return keyToolDatabasePath(m_database);
}

bool KeyDatabase::needsReopen() const
{
    sqlite3 *connection = sqliteConnection(m_database);
    return !connection || !m_openedWritable || sqlite3_db_readonly(connection, "main") == 1
        || m_lastError.errorClass() == DatabaseError::ReadOnly;
}

bool KeyDatabase::isInUse() const
{
    sqlite3 *connection = sqliteConnection(m_database);
    return connection && (sqlite3_next_stmt(connection, nullptr) || !sqlite3_get_autocommit(connection));
}

bool KeyDatabase::close()
{
    if (isInUse())
        return false;
    m_database.close();
    return true;
}

DatabaseError KeyDatabase::reopen()
{
    const QString path = databasePath();
    if (path.isEmpty())
        return DatabaseError::missingFile();
    if (!close()) {
        qWarning().noquote() << "Database" << path << "stays open: a statement or transaction lives on it";
        return DatabaseError::fromSqliteCode(SQLITE_BUSY, QStringLiteral("a statement is still running"));
    }
    const DatabaseError error = open(path);
    if (!error.isError())
        qInfo().noquote() << "Database" << path << "opened again";
    return error;
}

KeyDatabase::~KeyDatabase()
{
    if (m_database.isOpen())
        m_database.close();
}

void KeyDatabase::readBurnRecord(const QSqlQuery &query, burn_record &record)
{
    record.id = query.value(0).toInt();
    record.chip_id = query.value(1).toString();
    record.key_name = query.value(2).toString();
    record.key_value = query.value(3).toString();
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
    return writeOutcome(ran, "Insert burn record", id, error, id, m_lastError);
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
    return writeOutcome(ran, "Update burn record", record.id, error, query.numRowsAffected(), m_lastError);
}

int KeyDatabase::deleteBurnRecord(int id)
{
    QSqlQuery query(m_database);
    QSqlError error;
    const bool ran =
        runStatement(query, m_database, QStringLiteral("DELETE FROM T_BURN_RECORD WHERE id = ?"), {id}, error);
    return writeOutcome(ran, "Delete burn record", id, error, query.numRowsAffected(), m_lastError);
}

burn_record KeyDatabase::findBurnRecord(const QString &keyName, const QString &keyValue)
{
    return firstRow(m_database, QStringLiteral("SELECT * FROM T_BURN_RECORD WHERE key_name = ? AND key_value = ?"),
                    {keyName, keyValue}, &KeyDatabase::readBurnRecord, m_lastError);
}

burn_record KeyDatabase::findBurnRecordByChip(const QString &chipId, const QString &keyName)
{
    return firstRow(m_database, QStringLiteral("SELECT * FROM T_BURN_RECORD WHERE chip_id = ? AND key_name = ?"),
                    {chipId, keyName}, &KeyDatabase::readBurnRecord, m_lastError);
}

QList<burn_record> KeyDatabase::queryBurnRecords(const QString &keyName, const QString &searchText)
{
    QList<burn_record> records;
    // The rows come sorted by time, and the IDs of one chip share theirs: an
    // equal count takes the previous row's local time instead of converting
    // again, which is the costliest part of reading a row.
    quint32 previousCount = 0;
    const bool ran = listBurnRecords(m_database, {keyName, searchText}, nullptr, [&](const BurnRecordRow &row) {
        burn_record record;
        record.id = row.id;
        record.chip_id = row.chipId.toString();
        record.key_name = row.keyName.toString();
        record.key_value = row.keyValue.toString();
        record.burn_time = !records.isEmpty() && row.burnTime == previousCount
            ? records.last().burn_time
            : burn_time_count::toDateTime(row.burnTime);
        previousCount = row.burnTime;
        records.append(record);
    }, m_lastError);
    if (!ran) // no half list
        records.clear();
    return records;
}

int KeyDatabase::lastBurnRecordId()
{
    QSqlQuery query(m_database);
    QSqlError error;
    const bool ran = runStatement(query, m_database, QStringLiteral("SELECT MAX(id) FROM T_BURN_RECORD"), {}, error)
        && query.next();
    m_lastError = DatabaseError::fromSqlError(error.isValid() ? error : query.lastError());
    if (!ran)
        return -1;
    return query.value(0).toInt(); // NULL for an empty table reads as 0
}

bool KeyDatabase::readBurnRecords(const BurnRecordFilter &filter, int afterId, int upToId,
                                  const std::function<void(const BurnRecordRow &)> &take)
{
    const IdRange range{afterId, upToId};
    return listBurnRecords(m_database, filter, &range, take, m_lastError);
}

int KeyDatabase::insertKeySetting(const key_setting &setting)
{
    QSqlQuery query(m_database);
    QSqlError error;
    const bool ran = runStatement(
        query, m_database, QStringLiteral("INSERT INTO T_KEY_SETTING (key_name, key_type, is_unique) VALUES (?, ?, ?)"),
        {setting.key_name, setting.key_type, setting.is_unique}, error);
    const int id = query.lastInsertId().toInt();
    return writeOutcome(ran, "Insert key setting", id, error, id, m_lastError);
}

int KeyDatabase::updateKeySetting(const key_setting &setting)
{
    QSqlQuery query(m_database);
    QSqlError error;
    const bool ran = runStatement(
        query, m_database, QStringLiteral("UPDATE T_KEY_SETTING SET key_name = ?, key_type = ?, is_unique = ? WHERE id = ?"),
        {setting.key_name, setting.key_type, setting.is_unique, setting.id}, error);
    return writeOutcome(ran, "Update key setting", setting.id, error, query.numRowsAffected(), m_lastError);
}

int KeyDatabase::deleteKeySettings(const QList<int> &ids)
{
    m_lastError = DatabaseError();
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
    return writeOutcome(ran, "Delete key setting", idTexts.join(QStringLiteral(", ")), error, query.numRowsAffected(), m_lastError);
}

key_setting KeyDatabase::getKeySetting(int id)
{
    return firstRow(m_database, QStringLiteral("SELECT * FROM T_KEY_SETTING WHERE id = ?"), {id},
                    &KeyDatabase::readKeySetting, m_lastError);
}

key_setting KeyDatabase::findKeySetting(const QString &keyName)
{
    return firstRow(m_database, QStringLiteral("SELECT * FROM T_KEY_SETTING WHERE key_name = ?"), {keyName},
                    &KeyDatabase::readKeySetting, m_lastError);
}

bool KeyDatabase::setKeySettingsUsed(const QList<int> &ids, bool used)
{
    m_lastError = DatabaseError();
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
    m_lastError = DatabaseError::fromSqlError(error);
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
    m_lastError = DatabaseError::fromSqlError(error);
    if (!ran)
        return settings;
    while (query.next()) {
        key_setting setting;
        readKeySetting(query, setting);
        settings.append(setting);
    }
    m_lastError = DatabaseError::fromSqlError(query.lastError());
    if (m_lastError.isError())
        settings.clear();
    return settings;
}
