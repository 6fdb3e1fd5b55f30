#include "used_value_lookup.h"

#include "recovery_file.h"

#include <QSqlError>
#include <QVariant>

UsedValueLookup::UsedValueLookup(const QSqlDatabase &database, const QString &recoveryFilePath)
    : m_database(database)
    , m_recoveryFilePath(recoveryFilePath)
    , m_query(database)
{
}

bool UsedValueLookup::prepare()
{
    m_prepared = true;
    QList<RecoveryFile::Entry> entries;
    QString error;
    if (!RecoveryFile::read(m_recoveryFilePath, &entries, &error)) {
        m_error = QStringLiteral("Can not read %1: %2").arg(m_recoveryFilePath, error);
        return false;
    }
    for (const RecoveryFile::Entry &entry : qAsConst(entries)) {
        if (entry.readable)
            m_recovered.insert({entry.record.key_name, entry.record.key_value});
    }
    if (!m_database.isOpen()) {
        m_error = m_database.lastError().text();
        return false;
    }
    m_query.setForwardOnly(true);
    if (!m_query.prepare(QStringLiteral("SELECT 1 FROM T_BURN_RECORD WHERE key_name = ? AND key_value = ? LIMIT 1"))) {
        m_error = m_query.lastError().text();
        return false;
    }
    return true;
}

bool UsedValueLookup::isUsed(const QString &keyName, const QString &value, bool *used)
{
    *used = false;
    if (!m_prepared)
        m_failed = !prepare();
    if (m_failed)
        return false;
    if (m_recovered.contains({keyName, value})) {
        *used = true;
        return true;
    }
    m_query.bindValue(0, keyName);
    m_query.bindValue(1, value);
    if (!m_query.exec()) {
        m_failed = true;
        m_error = m_query.lastError().text();
        return false;
    }
    *used = m_query.next();
    if (m_query.lastError().isValid()) {
        m_failed = true;
        m_error = m_query.lastError().text();
        return false;
    }
    m_query.finish();
    return true;
}
