#include "burn_record_store.h"

#include "database_wait.h"
#include "key_database.h"
#include "key_database_time.h"
#include "key_tool_connection.h"
#include "recovery_file.h"
#include "used_value_lookup.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sys/stat.h>

namespace {

QString errorText(const QSqlError &error)
{
    return error.text().trimmed();
}

bool runPrepared(QSqlQuery &query, const QVariantList &values, QString *error)
{
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (query.exec())
        return true;
    *error = errorText(query.lastError());
    return false;
}

} // namespace

BurnRecordStore::BurnRecordStore(const QString &databaseFile)
    : m_connectionName(QStringLiteral("burn_records_%1").arg(quintptr(this), 0, 16))
{
    const QFileInfo info(databaseFile);
    m_databasePath = info.absoluteFilePath();
    m_recoveryFilePath = info.absoluteDir().filePath(QString::fromLatin1(RecoveryFile::fileName));

    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_usable = checkUsable();
    if (!m_usable)
        return;
    m_lookup = new UsedValueLookup(m_database, m_recoveryFilePath);

    QString error;
    if (moveRecoveredRecords(&error) < 0)
        qWarning().noquote() << "Records in" << m_recoveryFilePath << "stay there:" << error;
}

BurnRecordStore::~BurnRecordStore()
{
    if (m_burnOpen)
        rollback();
    delete m_lookup;
    m_database.close();
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool BurnRecordStore::run(const QString &sql, QString *error)
{
    QSqlQuery query(m_database);
    if (query.exec(sql))
        return true;
    *error = errorText(query.lastError());
    return false;
}

bool BurnRecordStore::checkUsable()
{
    m_unusableError = openKeyToolDatabase(m_database, m_databasePath);
    if (m_unusableError.isError()) {
        m_unusableReason = QStringLiteral("%1: %2").arg(m_databasePath, m_unusableError.logText());
        return false;
    }
    struct stat status {};
    if (::stat(QFile::encodeName(m_databasePath).constData(), &status) == 0) {
        m_fileDevice = status.st_dev;
        m_fileInode = status.st_ino;
    }
    return true;
}

// The connection keeps the file that it opened; when that file was removed
// or replaced, what is written through it would be lost.
bool BurnRecordStore::sameFileAsOpened(QString *error) const
{
    struct stat status {};
    if (::stat(QFile::encodeName(m_databasePath).constData(), &status) != 0) {
        *error = QStringLiteral("%1 was removed").arg(m_databasePath);
        return false;
    }
    if (status.st_dev != m_fileDevice || status.st_ino != m_fileInode) {
        *error = QStringLiteral("%1 was replaced by another file").arg(m_databasePath);
        return false;
    }
    return true;
}

bool BurnRecordStore::beginBurn(QList<key_setting> *usedSettings, QString *error)
{
    usedSettings->clear();
    if (!m_usable) {
        *error = m_unusableReason;
        return false;
    }
    if (m_burnOpen)
        rollback();
    if (!sameFileAsOpened(error))
        return false;

    // The burn's 2 s for a lock another program holds: the wait for the
    // write lock now, and what is left of it at the commit.
    m_burnBudget.reset();
    DatabaseWaitScope wait(m_burnBudget);
    if (!run(QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    m_burnOpen = true;

    // The lock alone does not show that a record can be written (a
    // read-only file takes the lock): a record is written and taken back.
    const bool writable = run(QStringLiteral("SAVEPOINT probe"), error)
        && run(QStringLiteral("INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) VALUES ('', '', '', 0)"),
               error)
        && run(QStringLiteral("ROLLBACK TO probe"), error) && run(QStringLiteral("RELEASE probe"), error);
    if (!writable || !readUsedSettings(usedSettings, error)) {
        rollback();
        return false;
    }
    return true;
}

bool BurnRecordStore::readUsedSettings(QList<key_setting> *usedSettings, QString *error)
{
    usedSettings->clear();
    if (!m_usable) {
        *error = m_unusableReason;
        return false;
    }
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT * FROM T_KEY_SETTING WHERE is_used = 1 ORDER BY id ASC"))) {
        *error = errorText(query.lastError());
        return false;
    }
    while (query.next()) {
        key_setting setting;
        KeyDatabase::readKeySetting(query, setting);
        usedSettings->append(setting);
    }
    if (query.lastError().isValid()) {
        *error = errorText(query.lastError());
        usedSettings->clear();
        return false;
    }
    return true;
}

bool BurnRecordStore::isValueUsed(const QString &keyName, const QString &value, bool *used, QString *error)
{
    *used = false;
    if (!m_lookup) {
        *error = m_unusableReason;
        return false;
    }
    if (m_lookup->isUsed(keyName, value, used))
        return true;
    *error = m_lookup->errorString();
    // A failed lookup stays failed; the next burn asks a fresh one.
    delete m_lookup;
    m_lookup = new UsedValueLookup(m_database, m_recoveryFilePath);
    return false;
}

bool BurnRecordStore::insertRecords(const QList<burn_record> &records, QString *error)
{
    QSqlQuery insert(m_database);
    if (!insert.prepare(QStringLiteral("INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) "
                                       "VALUES (?, ?, ?, ?)"))) {
        *error = errorText(insert.lastError());
        return false;
    }
    for (const burn_record &record : records) {
        quint32 seconds = 0;
        if (!burn_time_count::fromDateTime(record.burn_time, seconds)) {
            *error = QStringLiteral("Burn time out of range: %1").arg(record.burn_time.toString(Qt::ISODate));
            return false;
        }
        if (!runPrepared(insert, {record.chip_id, record.key_name, record.key_value, seconds}, error))
            return false;
    }
    return true;
}

bool BurnRecordStore::insertRecovered(RecoveredLines *recovered, QString *error)
{
    *recovered = RecoveredLines();
    QList<RecoveryFile::Entry> entries;
    if (!RecoveryFile::read(m_recoveryFilePath, &entries, error))
        return false;
    if (entries.isEmpty())
        return true;

    QSqlQuery exists(m_database);
    exists.setForwardOnly(true);
    if (!exists.prepare(QStringLiteral("SELECT 1 FROM T_BURN_RECORD WHERE key_name = ? AND key_value = ? "
                                       "AND chip_id = ? AND burn_time = ? LIMIT 1"))) {
        *error = errorText(exists.lastError());
        return false;
    }
    QList<burn_record> missing;
    for (const RecoveryFile::Entry &entry : qAsConst(entries)) {
        if (!entry.readable) {
            qWarning().noquote() << "Unreadable line kept in" << m_recoveryFilePath << ":" << entry.line;
            recovered->kept.append(entry.line);
            continue;
        }
        quint32 seconds = 0;
        burn_time_count::fromDateTime(entry.record.burn_time, seconds);
        // A record stored before, when the file could not be rewritten
        // after its commit, is not stored twice.
        if (!runPrepared(exists, {entry.record.key_name, entry.record.key_value, entry.record.chip_id, seconds}, error))
            return false;
        const bool stored = exists.next();
        exists.finish();
        if (!stored)
            missing.append(entry.record);
        ++recovered->settled;
    }
    if (!insertRecords(missing, error))
        return false;
    recovered->inserted = missing.size();
    return true;
}

bool BurnRecordStore::commit(QString *error)
{
    // What is left of the 2 s after waiting for the lock at the start.
    DatabaseWaitScope wait(m_burnBudget);
    return run(QStringLiteral("COMMIT"), error);
}

void BurnRecordStore::rollback()
{
    QString error;
    if (!run(QStringLiteral("ROLLBACK"), &error) && m_database.isOpen())
        qWarning().noquote() << "Rollback of burn records failed:" << error;
    m_burnOpen = false;
}

BurnRecordStore::Outcome BurnRecordStore::finishBurn(const QList<burn_record> &records, QString *error)
{
    if (!m_burnOpen)
        *error = QStringLiteral("No burn transaction is open");
    const bool stored = m_burnOpen && sameFileAsOpened(error) && insertRecords(records, error);
    RecoveredLines recovered;
    if (stored) {
        // Waiting records ride along; when they fail, the burn's own still
        // go in and they wait for the next commit.
        QString ignored;
        run(QStringLiteral("SAVEPOINT recovered"), &ignored);
        if (!insertRecovered(&recovered, error)) {
            qWarning().noquote() << "Records in" << m_recoveryFilePath << "stay there:" << *error;
            recovered = RecoveredLines();
            run(QStringLiteral("ROLLBACK TO recovered"), &ignored);
        }
        run(QStringLiteral("RELEASE recovered"), &ignored);
    }
    if (stored && commit(error)) {
        m_burnOpen = false;
        settleRecoveryFile(recovered);
        return Outcome::Committed;
    }
    if (m_burnOpen)
        rollback();
    QString fileError;
    if (RecoveryFile::append(m_recoveryFilePath, records, &fileError))
        return Outcome::KeptInFile;
    *error += QStringLiteral("; %1 cannot be written: %2").arg(m_recoveryFilePath, fileError);
    return Outcome::Lost;
}

// After the commit: the lines whose records are in the database leave the
// file. When the file cannot be written now, they stay and are found stored
// next time.
void BurnRecordStore::settleRecoveryFile(const RecoveredLines &recovered)
{
    if (recovered.settled == 0)
        return;
    QString error;
    if (!RecoveryFile::rewrite(m_recoveryFilePath, recovered.kept, &error))
        qWarning().noquote() << "Can not rewrite" << m_recoveryFilePath << ":" << error;
    if (recovered.inserted > 0)
        qDebug() << "Moved" << recovered.inserted << "records from" << m_recoveryFilePath << "into the database";
}

void BurnRecordStore::abandonBurn()
{
    if (m_burnOpen)
        rollback();
}

int BurnRecordStore::moveRecoveredRecords(QString *error)
{
    if (!m_usable || m_burnOpen || !QFileInfo::exists(m_recoveryFilePath))
        return 0;
    m_burnBudget.reset();
    DatabaseWaitScope wait(m_burnBudget);
    if (!sameFileAsOpened(error) || !run(QStringLiteral("BEGIN IMMEDIATE"), error))
        return -1;
    RecoveredLines recovered;
    if (!insertRecovered(&recovered, error) || !commit(error)) {
        QString ignored;
        run(QStringLiteral("ROLLBACK"), &ignored);
        return -1;
    }
    settleRecoveryFile(recovered);
    return recovered.inserted;
}
