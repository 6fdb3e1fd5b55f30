#include "used_value_lookup.h"

#include "recovery_file.h"
#include "sqlite_handle.h"

#include <QSqlError>
#include <QVariant>

#include <sqlite3.h>

UsedValueLookup::UsedValueLookup(const QSqlDatabase &database, const QString &recoveryFilePath)
    : m_database(database)
    , m_recoveryFilePath(recoveryFilePath)
{
}

UsedValueLookup::~UsedValueLookup()
{
    sqlite3_finalize(m_statement);
}

bool UsedValueLookup::fail(const QString &error)
{
    m_error = error;
    return false;
}

bool UsedValueLookup::prepare()
{
    m_prepared = true;
    QList<RecoveryFile::Entry> entries;
    QString error;
    if (!RecoveryFile::read(m_recoveryFilePath, &entries, &error))
        return fail(QStringLiteral("Can not read %1: %2").arg(m_recoveryFilePath, error));
    for (const RecoveryFile::Entry &entry : qAsConst(entries)) {
        if (entry.readable)
            m_recovered.insert({entry.record.key_name, entry.record.key_value});
    }
    if (!m_database.isOpen())
        return fail(m_database.lastError().text().trimmed());
    sqlite3 *db = sqliteConnection(m_database);
    if (!db)
        return fail(QStringLiteral("The database connection is not an SQLite connection"));
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM T_BURN_RECORD WHERE key_name = ? AND key_value = ? LIMIT 1", -1,
                           &m_statement, nullptr)
        != SQLITE_OK)
        return fail(QString::fromUtf8(sqlite3_errmsg(db)));
    return true;
}

bool UsedValueLookup::isUsed(const QString &keyName, const QString &value, bool *used)
{
    *used = false;
    if (!m_prepared && !prepare())
        return false;
    if (!m_statement)
        return false; // the first question failed; m_error tells why
    if (m_recovered.contains({keyName, value})) {
        *used = true;
        return true;
    }
    const QByteArray name = keyName.toUtf8();
    const QByteArray text = value.toUtf8();
    sqlite3_bind_text(m_statement, 1, name.constData(), name.size(), SQLITE_STATIC);
    sqlite3_bind_text(m_statement, 2, text.constData(), text.size(), SQLITE_STATIC);
    const int step = sqlite3_step(m_statement);
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        fail(QString::fromUtf8(sqlite3_errstr(step)));
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        return false;
    }
    *used = step == SQLITE_ROW;
    return true;
}
