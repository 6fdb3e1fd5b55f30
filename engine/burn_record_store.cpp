#include "burn_record_store.h"

#include "burn_write_ahead.h"
#include "sqlite_handle.h"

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

#include <sqlite3.h>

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

BurnRecordStore::CommitObserver &commitObserver()
{
    static BurnRecordStore::CommitObserver observer;
    return observer;
}

bool observe(BurnRecordStore::CommitStep step)
{
    return !commitObserver() || commitObserver()(step);
}

} // namespace

BurnRecordStore::BurnRecordStore(const QString &databaseFile)
    : m_connectionName(QStringLiteral("burn_records_%1").arg(quintptr(this), 0, 16))
{
    const QFileInfo info(databaseFile);
    m_databasePath = info.absoluteFilePath();
    m_recoveryFilePath = info.absoluteDir().filePath(QString::fromLatin1(RecoveryFile::fileName));
    m_writeAheadFilePath = info.absoluteDir().filePath(QString::fromLatin1(RecoveryFile::writeAheadFileName));

    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_usable = checkUsable();
}

BurnRecordStore::~BurnRecordStore()
{
    if (m_burnOpen)
        rollback();
    m_lookup.reset();
    m_database.close();
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void BurnRecordStore::setCommitObserver(CommitObserver observer)
{
    commitObserver() = std::move(observer);
}

QString BurnRecordStore::folder() const
{
    return QFileInfo(m_databasePath).absolutePath();
}

bool BurnRecordStore::run(const QString &sql, QString *error)
{
    QSqlQuery query(m_database);
    if (query.exec(sql))
        return true;
    *error = errorText(query.lastError());
    m_lastError = DatabaseError::fromSqlError(query.lastError());
    return false;
}

bool BurnRecordStore::checkUsable()
{
    followDatabaseFileMode(m_databasePath);
    m_openedWritable = databaseFilesWritable(m_databasePath);
    const DatabaseError error = openKeyToolDatabase(m_database, m_databasePath);
    if (error.errorClass() == DatabaseError::ReadOnly) {
        // The file or its folder may be made writable while the program
        // runs: the next burn opens the connection again (and checks it).
        qWarning().noquote() << "Database" << m_databasePath << "opened read-only:" << error.logText();
        m_lastError = error;
    } else if (error.isError()) {
        m_unusableError = error;
        m_unusableReason = QStringLiteral("%1: %2").arg(m_databasePath, error.logText());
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

// SQLite opens a file that it may not write read-only, and the connection
// stays so for its life; so does one whose "-wal" or "-shm" it may only
// read. A connection that could not write is opened again, as at the start.
bool BurnRecordStore::connectionNeedsReopen() const
{
    sqlite3 *db = sqliteConnection(m_database);
    return !db || sqlite3_db_readonly(db, "main") == 1 || m_lastError.errorClass() == DatabaseError::ReadOnly;
}

bool BurnRecordStore::reopen(QString *error)
{
    m_lookup.reset(); // its statement lives on the connection
    m_database.close();
    followDatabaseFileMode(m_databasePath);
    m_openedWritable = databaseFilesWritable(m_databasePath);
    const DatabaseError opened = openKeyToolDatabase(m_database, m_databasePath);
    // The file may have been replaced while it was closed.
    if (!sameFileAsOpened(error)) {
        m_database.close();
        m_lastError = DatabaseError::missingFile();
        return false;
    }
    if (!opened.isError())
        return true;
    *error = QStringLiteral("%1: %2").arg(m_databasePath, opened.logText());
    m_lastError = opened;
    return false;
}

KeyDatabase *BurnRecordStore::pagesConnection() const
{
    KeyDatabase *pages = KeyDatabase::existingInstance();
    if (!pages)
        return nullptr;
    const QString file = QFileInfo(pages->databasePath()).canonicalFilePath();
    return !file.isEmpty() && file == QFileInfo(m_databasePath).canonicalFilePath() ? pages : nullptr;
}

bool BurnRecordStore::connectionsNeedReopen()
{
    if (!m_usable || m_burnOpen)
        return false;
    const KeyDatabase *pages = pagesConnection();
    if (m_openedWritable && !connectionNeedsReopen() && !(pages && pages->needsReopen()))
        return false;
    // The program's own "-wal" and "-shm" that SQLite made read-only take
    // the file's mode: only what the operator must change counts.
    followDatabaseFileMode(m_databasePath);
    return databaseFilesWritable(m_databasePath);
}

bool BurnRecordStore::reopenConnections(QString *error)
{
    if (!m_usable || m_burnOpen) {
        *error = m_usable ? QStringLiteral("a burn is open") : m_unusableReason;
        return false;
    }
    if (!sameFileAsOpened(error))
        return false;
    KeyDatabase *pages = pagesConnection();
    if (pages && !pages->close()) {
        *error = QStringLiteral("%1: a statement is still running on the pages' connection").arg(m_databasePath);
        return false;
    }
    m_lookup.reset(); // its statement lives on the connection
    m_database.close();
    // All closed: the first to open maps the "-shm" file anew.
    const DatabaseError pagesError = pages ? pages->reopen() : DatabaseError();
    if (!reopen(error))
        return false;
    m_lastError = DatabaseError();
    if (pagesError.isError()) {
        *error = QStringLiteral("%1: %2").arg(m_databasePath, pagesError.logText());
        return false;
    }
    qInfo().noquote() << "Database" << m_databasePath << "opened again on every connection";
    return true;
}

bool BurnRecordStore::beginBurn(QList<key_setting> *usedSettings, QString *error)
{
    usedSettings->clear();
    const bool reopenConnection = connectionNeedsReopen();
    m_lastError = DatabaseError();
    m_lastFileProblem = RecoveryFile::FileProblem::None;
    m_lastProblemPath.clear();
    if (!m_usable) {
        *error = m_unusableReason;
        m_lastError = m_unusableError;
        return false;
    }
    if (m_burnOpen)
        rollback();
    if (!sameFileAsOpened(error)) {
        m_lastError = DatabaseError::missingFile();
        return false;
    }

    // The burn's 2 s for a lock another program holds: the wait for the
    // write lock now, and what is left of it at the commit.
    m_burnBudget.reset();
    DatabaseWaitScope wait(m_burnBudget);
    if (reopenConnection && !reopen(error))
        return false;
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
    // The record files as they are now that no other burn can run.
    m_lookup = std::make_unique<UsedValueLookup>(m_database, folder());
    if (!m_lookup->errorString().isEmpty()) {
        *error = m_lookup->errorString();
        m_lastFileProblem = m_lookup->fileProblem();
        m_lastProblemPath = m_lookup->problemPath();
        rollback();
        return false;
    }
    m_writeAhead = std::make_unique<BurnWriteAhead>(m_writeAheadFilePath);
    return true;
}

QList<DamagedRecordLine> BurnRecordStore::damagedLines() const
{
    return m_lookup ? m_lookup->damagedLines() : QList<DamagedRecordLine>();
}

QVector<std::shared_ptr<const RecordFileIndex>> BurnRecordStore::recordFiles() const
{
    return m_lookup ? m_lookup->files() : QVector<std::shared_ptr<const RecordFileIndex>>();
}

int BurnRecordStore::damagedLineCount() const
{
    return m_lookup ? m_lookup->damagedLineCount() : 0;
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
        m_lastError = DatabaseError::fromSqlError(query.lastError());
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
    if (!m_burnOpen || !m_lookup) {
        *error = QStringLiteral("No burn transaction is open");
        return false;
    }
    if (m_lookup->isUsed(keyName, value, used))
        return true;
    *error = m_lookup->errorString();
    return false;
}

bool BurnRecordStore::insertRecords(const QList<burn_record> &records, QList<qint64> *ids, QString *error)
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
        ids->append(insert.lastInsertId().toLongLong());
    }
    return true;
}

bool BurnRecordStore::commit(QString *error)
{
    if (!observe(CommitStep::BeforeCommit)) {
        *error = QStringLiteral("the commit was refused");
        return false;
    }
    // What is left of the 2 s after waiting for the lock at the start.
    DatabaseWaitScope wait(m_burnBudget);
    return run(QStringLiteral("COMMIT"), error);
}

// SQLite ends a transaction by itself on some failures (a full disk, an
// I/O error): then there is nothing to roll back.
bool BurnRecordStore::inTransaction() const
{
    sqlite3 *db = sqliteConnection(m_database);
    return db && !sqlite3_get_autocommit(db);
}

void BurnRecordStore::rollback()
{
    QString error;
    if (inTransaction() && !run(QStringLiteral("ROLLBACK"), &error))
        qWarning().noquote() << "Rollback of burn records failed:" << error;
    m_burnOpen = false;
}

void BurnRecordStore::endBurn()
{
    rollback();
    m_lookup.reset();
    m_writeAhead.reset();
}

BurnRecordStore::Outcome BurnRecordStore::finishBurn(QString *error)
{
    m_finishedRecords.clear();
    m_keptFilePath.clear();
    if (!m_burnOpen || !m_writeAhead) {
        *error = QStringLiteral("No burn transaction is open");
        return Outcome::KeptInFile;
    }
    const QList<burn_record> records = m_writeAhead->records();
    m_finishedRecords = records;
    QList<qint64> ids;
    if (sameFileAsOpened(error) && insertRecords(records, &ids, error) && commit(error)) {
        m_burnOpen = false;
        for (qint64 id : qAsConst(ids))
            qDebug() << "Insert burn record:" << id;
        observe(CommitStep::AfterCommit);
        // Left behind, the lines are found stored and removed by the next move.
        removeWrittenAhead(m_writeAhead->lines(), "settled");
        endBurn();
        return Outcome::Committed;
    }
    keepRecords(records);
    endBurn();
    return Outcome::KeptInFile;
}

// The records of a burn whose commit failed move from the write-ahead file
// to the recovery file, still under the burn's lock; when the recovery file
// cannot take them, they wait where they are.
void BurnRecordStore::keepRecords(const QList<burn_record> &records)
{
    m_keptFilePath = m_writeAheadFilePath;
    if (records.isEmpty())
        return;
    m_stranded.append({records, m_writeAhead->lines()});
    if (retryKeep())
        m_keptFilePath = m_recoveryFilePath;
}

// A settled burn's records must not look like those of a cut-off one at the
// next start: they leave the write-ahead file for the recovery file. A
// crash between the two steps leaves them in both, which the move settles.
bool BurnRecordStore::retryKeep()
{
    while (!m_stranded.isEmpty()) {
        const Stranded &burn = m_stranded.first();
        QString fileError;
        if (!RecoveryFile::append(m_recoveryFilePath, burn.records, nullptr, &fileError)) {
            qWarning().noquote() << "Records stay in" << m_writeAheadFilePath << ":" << m_recoveryFilePath
                                 << "cannot take them:" << fileError;
            return false;
        }
        removeWrittenAhead(burn.lines, "kept in the recovery file");
        m_stranded.removeFirst();
    }
    return true;
}

void BurnRecordStore::abandonBurn()
{
    if (!m_burnOpen)
        return;
    if (m_writeAhead)
        removeWrittenAhead(m_writeAhead->lines(), "of a burn that saved nothing");
    endBurn();
}

// The burn's own lines, in a file whose lines were whole records when the
// burn began: settling them costs little, on the window's thread too.
void BurnRecordStore::removeWrittenAhead(const QList<QByteArray> &lines, const char *what)
{
    QString fileError;
    if (!lines.isEmpty() && !RecoveryFile::removeLines(m_writeAheadFilePath, lines, &fileError))
        qWarning().noquote() << "Can not remove the lines" << what << "from" << m_writeAheadFilePath << ":" << fileError;
}
