#include "used_value_lookup.h"

#include "record_line.h"
#include "recovery_file.h"
#include "sqlite_handle.h"

#include <QDir>
#include <QSqlError>
#include <QVariant>

#include <sqlite3.h>

namespace {

QByteArray recordKey(const QByteArray &keyName, const QByteArray &value)
{
    QByteArray key;
    key.reserve(keyName.size() + 1 + value.size());
    key.append(keyName).append('\0').append(value);
    return key;
}

} // namespace

UsedValueLookup::UsedValueLookup(const QSqlDatabase &database, const QString &folder)
    : m_database(database)
{
    const QDir dir(folder);
    for (const char *name : {RecoveryFile::writeAheadFileName, RecoveryFile::fileName}) {
        if (!readFile(dir.filePath(QString::fromLatin1(name))))
            break;
    }
}

QList<DamagedRecordLine> UsedValueLookup::damagedLinesIn(const QString &folder)
{
    return UsedValueLookup(QSqlDatabase(), folder).damagedLines();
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

bool UsedValueLookup::readFile(const QString &path)
{
    RecoveryFile::Lines lines;
    QString error;
    if (!RecoveryFile::read(path, &lines, &error))
        return fail(QStringLiteral("Can not read %1: %2").arg(path, error));
    for (int i = 0; i < lines.count(); ++i) {
        const RecordLine::Parsed parsed = RecordLine::parse(lines.line(i), lines.terminated(i));
        if (parsed.kind == RecordLine::Kind::Record) {
            m_fileRecords.insert(recordKey(parsed.keyName, parsed.keyValue));
        } else if (parsed.kind == RecordLine::Kind::Damaged) {
            m_damaged.append({path, i + 1, parsed.problem});
            for (const QByteArray &value : parsed.possibleValues)
                m_damagedValues.insert(value);
        }
    }
    return true;
}

bool UsedValueLookup::prepare()
{
    m_prepared = true;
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
    if (!m_error.isEmpty())
        return false; // a file or the first question failed
    if (!m_prepared && !prepare())
        return false;
    const QByteArray name = keyName.toUtf8();
    const QByteArray text = value.toUtf8();
    if (m_fileRecords.contains(recordKey(name, text)) || m_damagedValues.contains(text)) {
        *used = true;
        return true;
    }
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
