#include "record_mover.h"

#include "record_file_cache.h"
#include "record_line.h"
#include "set_aside_list.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>

#include <sqlite3.h>

namespace {

constexpr int lockBudgetMs = 2000;
constexpr qint64 sliceMs = 200;
// SQLite's busy handlers (its own time-out and the program's) sleep at most
// 100 ms between tries: a gap longer than that lets a waiting writer in.
constexpr unsigned long yieldMs = 120;

// Test seams, set from the GUI thread while no move runs. Namespace-scope
// objects: a function-local static first touched in the moving thread would
// be constructed there.
std::function<void()> commitObserver;
std::function<void(sqlite3 *)> connectionObserver;

class Connection
{
public:
    enum class Insert { Inserted, Stored, Refused, Failed };

    explicit Connection(const QString &path)
    {
        // Never a new, empty database: the file must exist.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            sqlite3_busy_timeout(m_db, lockBudgetMs);
    }
    ~Connection()
    {
        sqlite3_finalize(m_insert);
        if (m_db && !sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }

    bool run(const char *sql, QString *error)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        *error = lastError();
        m_failure = sqlite3_extended_errcode(m_db);
        return false;
    }

    bool prepareInsert(QString *error)
    {
        // One statement: insert unless the same record is stored already (a
        // line whose record committed just before the program stopped).
        static const char sql[] =
            "INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) SELECT ?1, ?2, ?3, ?4 "
            "WHERE NOT EXISTS (SELECT 1 FROM T_BURN_RECORD WHERE key_name = ?2 AND key_value = ?3 "
            "AND chip_id = ?1 AND burn_time = ?4)";
        if (sqlite3_prepare_v2(m_db, sql, -1, &m_insert, nullptr) == SQLITE_OK)
            return true;
        *error = lastError();
        m_failure = sqlite3_extended_errcode(m_db);
        return false;
    }

    // Refused: the database does not take this record (too big, a
    // constraint), and goes on with the others; Failed: the database fails
    // as a whole (locked, full, read-only, I/O), and the transaction is over.
    Insert insert(const RecordLine::Parsed &line, QString *error)
    {
        int result = bindText(1, line.chipId);
        if (result == SQLITE_OK)
            result = bindText(2, line.keyName);
        if (result == SQLITE_OK)
            result = bindText(3, line.keyValue);
        if (result == SQLITE_OK)
            result = sqlite3_bind_int64(m_insert, 4, sqlite3_int64(line.seconds));
        if (result == SQLITE_OK)
            result = sqlite3_step(m_insert);
        sqlite3_reset(m_insert);
        sqlite3_clear_bindings(m_insert);
        if (result == SQLITE_DONE)
            return sqlite3_changes(m_db) > 0 ? Insert::Inserted : Insert::Stored;
        *error = QStringLiteral("%1 (SQLite %2)").arg(QString::fromUtf8(sqlite3_errstr(result))).arg(result);
        switch (result & 0xff) {
        case SQLITE_TOOBIG:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_RANGE:
            return Insert::Refused;
        default:
            m_failure = result;
            return Insert::Failed;
        }
    }

    bool isOpen() const { return m_db != nullptr; }
    sqlite3 *handle() const { return m_db; }
    DatabaseError error() const
    {
        return m_db ? DatabaseError::fromSqliteCode(m_failure ? m_failure : sqlite3_extended_errcode(m_db), lastError())
                    : DatabaseError::missingFile();
    }
    QString lastError() const
    {
        return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
    }
    bool inTransaction() const { return m_db && !sqlite3_get_autocommit(m_db); }

private:
    int bindText(int index, const QByteArray &text)
    {
        return sqlite3_bind_text(m_insert, index, text.constData(), text.size(), SQLITE_STATIC);
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    int m_failure = 0;
};

struct RecordFile {
    QString path;
    bool writtenAhead = false;
    RecoveryFile::Lines lines;
    QVector<bool> committed;         // lines whose records are in the database
    QHash<QByteArray, QString> refused; // lines the database refused, and why
    bool damaged = false;            // a damaged line stands
    int inserted = 0;
    qint64 readAtNs = 0;
};

// A recovery file whose every record was found in the database while its
// lines could not be removed (a folder that cannot be written): it is not
// checked again while it stays as it was.
struct SettledFile {
    RecoveryFile::FileKey key;
    qint64 checkedAtNs = 0; // when the file was found so
    QList<DamagedRecordLine> damaged;

    // A change within the file system's time granularity of the check
    // could leave the key as it was: such a file is checked again.
    bool stillHolds(const RecoveryFile::FileKey &now) const
    {
        constexpr qint64 granularityNs = 2000000000;
        return now == key && key.modifiedNs < checkedAtNs - granularityNs;
    }
};

qint64 nowNs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000000;
}

QMutex settledMutex;
QHash<QString, SettledFile> settledFiles; // by path, under settledMutex

class Move
{
public:
    Move(const QString &databasePath, const std::atomic_bool *stop)
        : m_databasePath(databasePath)
        , m_folder(QFileInfo(databasePath).absolutePath())
        , m_stop(stop)
    {
    }

    RecordMoveResult run();

private:
    bool moveFile(RecordFile &file);
    bool insertLines(RecordFile &file);
    bool begin();
    bool commitSlice(RecordFile &file, QVector<int> *sliceLines, QStringList *sliceChips);
    void settle(RecordFile &file);
    void reportKeptLines(const RecordFile &file);
    bool stopRequested() const { return m_stop && m_stop->load(); }
    bool failInDatabase(const QString &error);
    bool failInFile(const QString &path, const QString &error, RecoveryFile::FileProblem problem);

    const QString m_databasePath;
    const QString m_folder;
    const std::atomic_bool *m_stop;
    std::unique_ptr<Connection> m_db;
    RecordMoveResult m_result;
    QSet<QString> m_listedChips; // put on the set-aside list by this move
};

bool Move::failInDatabase(const QString &error)
{
    m_result.failure = RecordMoveResult::Failure::Database;
    m_result.error = error;
    m_result.databaseError = m_db ? m_db->error() : DatabaseError::missingFile();
    return false;
}

bool Move::failInFile(const QString &path, const QString &error, RecoveryFile::FileProblem problem)
{
    m_result.failure = RecordMoveResult::Failure::RecordFile;
    m_result.problemPath = path;
    m_result.fileProblem = problem;
    m_result.error = QStringLiteral("Can not read %1: %2").arg(path, error);
    return false;
}

bool Move::begin()
{
    if (!m_db) {
        m_db = std::make_unique<Connection>(m_databasePath);
        if (m_db->isOpen() && connectionObserver)
            connectionObserver(m_db->handle());
        QString error;
        if (!m_db->isOpen() || !m_db->prepareInsert(&error))
            return failInDatabase(error.isEmpty() ? m_db->lastError() : error);
    }
    QString error;
    return m_db->run("BEGIN IMMEDIATE", &error) || failInDatabase(error);
}

RecordMoveResult Move::run()
{
    const QDir folder(m_folder);
    RecordFile writtenAhead;
    writtenAhead.path = folder.filePath(QString::fromLatin1(RecoveryFile::writeAheadFileName));
    writtenAhead.writtenAhead = true;
    RecordFile unsaved;
    unsaved.path = folder.filePath(QString::fromLatin1(RecoveryFile::fileName));
    // Cut-off burns first: their chips are named soonest.
    for (RecordFile *file : {&writtenAhead, &unsaved}) {
        if (!QFileInfo::exists(file->path) && !QFileInfo(file->path).isSymLink())
            continue;
        const bool moved = moveFile(*file);
        settle(*file);
        if (!moved || stopRequested())
            break;
    }
    return m_result;
}

bool Move::moveFile(RecordFile &file)
{
    QString error;
    RecoveryFile::FileProblem problem = RecoveryFile::FileProblem::None;
    if (file.writtenAhead) {
        // Under the write lock: no burn is between writing ahead and settling.
        if (!begin())
            return false;
        if (!RecoveryFile::read(file.path, &file.lines, &error, &problem))
            return failInFile(file.path, error, problem);
    } else {
        // Settled records only: read without the lock, and not at all while
        // it stands as a move found it, every record in the database.
        SettledFile settled;
        {
            QMutexLocker locker(&settledMutex);
            settled = settledFiles.value(file.path);
        }
        // A data-source load during the move finds the file's index ready
        // rather than building it on the GUI thread.
        std::shared_ptr<const RecordFileIndex> index;
        QString ignored;
        RecordFileCache::index(file.path, &index, &ignored);
        bool wasRead = true;
        file.readAtNs = nowNs();
        const auto known = [&settled](const RecoveryFile::FileKey &key) { return settled.stillHolds(key); };
        if (!RecoveryFile::readUnlessKnown(file.path, known, &file.lines, &wasRead, &error, &problem))
            return failInFile(file.path, error, problem);
        if (!wasRead) {
            m_result.damaged << settled.damaged;
            return true;
        }
        if (!begin())
            return false;
    }
    file.committed.fill(false, file.lines.count());
    return insertLines(file);
}

bool Move::insertLines(RecordFile &file)
{
    QElapsedTimer slice;
    slice.start();
    QVector<int> sliceLines;
    QStringList sliceChips; // cut-off chips of the open transaction
    QString error;
    for (int i = 0; i < file.lines.count(); ++i) {
        const RecordLine::Parsed line = RecordLine::parse(file.lines.line(i), file.lines.terminated(i));
        if (line.kind == RecordLine::Kind::Damaged)
            file.damaged = true;
        if (line.kind != RecordLine::Kind::Record)
            continue;
        switch (m_db->insert(line, &error)) {
        case Connection::Insert::Failed:
            return failInDatabase(error);
        case Connection::Insert::Refused:
            file.refused.insert(QByteArray(file.lines.line(i).constData(), file.lines.line(i).size()), error);
            continue;
        case Connection::Insert::Inserted: {
            ++file.inserted;
            ++m_result.moved;
            const QString chip = QString::fromUtf8(line.chipId);
            if (file.writtenAhead && !m_listedChips.contains(chip)) {
                m_listedChips.insert(chip);
                sliceChips << chip;
            }
            break;
        }
        case Connection::Insert::Stored:
            break;
        }
        sliceLines << i;
        if (slice.elapsed() < sliceMs || i + 1 == file.lines.count())
            continue;
        if (!commitSlice(file, &sliceLines, &sliceChips))
            return false;
        if (stopRequested())
            return true;
        // The gap in which a waiting writer takes the lock.
        QThread::msleep(yieldMs);
        if (!begin())
            return false;
        slice.restart();
    }
    return commitSlice(file, &sliceLines, &sliceChips);
}

bool Move::commitSlice(RecordFile &file, QVector<int> *sliceLines, QStringList *sliceChips)
{
    QString error;
    // The chips of cut-off burns are on the list before their records are
    // committed: the alert naming them survives the program.
    if (!sliceChips->isEmpty() && !SetAsideList::add(m_folder, *sliceChips, &error)) {
        m_db->run("ROLLBACK", &error);
        m_result.failure = RecordMoveResult::Failure::SetAsideList;
        m_result.problemPath = SetAsideList::pathIn(m_folder);
        m_result.error = QStringLiteral("Can not add the chips of cut-off burns to %1: %2")
                             .arg(m_result.problemPath, error);
        return false;
    }
    if (!m_db->run("COMMIT", &error))
        return failInDatabase(error);
    if (commitObserver)
        commitObserver();
    for (int committed : qAsConst(*sliceLines))
        file.committed[committed] = true;
    m_result.interruptedChips << *sliceChips;
    sliceLines->clear();
    sliceChips->clear();
    return true;
}

// The committed lines leave their file, also when the move stopped part-way.
void Move::settle(RecordFile &file)
{
    if (m_db && m_db->inTransaction()) {
        QString ignored;
        m_db->run("ROLLBACK", &ignored);
    }
    if (file.inserted > 0)
        qDebug().noquote() << "Moved" << file.inserted << "burn records from" << file.path << "into the database";
    QString error;
    if (!RecoveryFile::removeLines(file.path, file.lines, file.committed, &error))
        qWarning().noquote() << "Can not remove the moved lines from" << file.path << ":" << error;
    if (file.damaged || !file.refused.isEmpty())
        reportKeptLines(file);
    if (file.writtenAhead || !m_result.ok() || stopRequested() || file.lines.count() == 0)
        return;
    // Every record of the file is in the database or refused: while the
    // file stays as it is, the next move need not check it again. Only a
    // file that stayed as it was read: lines added since are unchecked.
    RecoveryFile::Lines now;
    bool wasRead = false;
    const auto keyOnly = [](const RecoveryFile::FileKey &) { return true; };
    if (!RecoveryFile::readUnlessKnown(file.path, keyOnly, &now, &wasRead, &error) || now.key != file.lines.key)
        return;
    QList<DamagedRecordLine> damaged;
    for (const DamagedRecordLine &line : qAsConst(m_result.damaged)) {
        if (line.path == file.path)
            damaged << line;
    }
    QMutexLocker locker(&settledMutex);
    settledFiles.insert(file.path, {now.key, file.readAtNs, damaged});
}

// The damaged lines and refused records of a file, numbered as it stands now.
void Move::reportKeptLines(const RecordFile &file)
{
    RecoveryFile::Lines now;
    QString error;
    if (!RecoveryFile::read(file.path, &now, &error)) {
        qWarning().noquote() << "Can not read" << file.path << "again:" << error;
        now = file.lines; // numbered as read before the removals
    }
    for (int i = 0; i < now.count(); ++i) {
        const QByteArray text = now.line(i);
        const RecordLine::Parsed line = RecordLine::parse(text, now.terminated(i));
        if (line.kind == RecordLine::Kind::Damaged) {
            m_result.damaged.append({file.path, i + 1, line.problem});
        } else if (line.kind == RecordLine::Kind::Record) {
            const auto refused = file.refused.constFind(QByteArray(text.constData(), text.size()));
            if (refused != file.refused.constEnd())
                m_result.damaged.append({file.path, i + 1,
                                         QStringLiteral("the database refused the record: %1").arg(*refused)});
        }
    }
}

} // namespace

RecordMover::RecordMover(const QString &databasePath, QObject *parent)
    : QObject(parent)
    , m_databasePath(databasePath)
{
    qRegisterMetaType<RecordMoveResult>();
}

RecordMover::~RecordMover()
{
    if (m_thread) {
        m_stop = true;
        m_thread->wait();
        delete m_thread;
    }
}

void RecordMover::setCommitObserver(std::function<void()> observer)
{
    commitObserver = std::move(observer);
}

void RecordMover::setConnectionObserver(std::function<void(sqlite3 *)> observer)
{
    connectionObserver = std::move(observer);
}

void RecordMover::start()
{
    if (m_thread)
        return;
    m_stop = false;
    m_thread = QThread::create([this] {
        const RecordMoveResult result = moveNow(m_databasePath, &m_stop);
        QMutexLocker locker(&m_mutex);
        m_result = result;
    });
    connect(m_thread, &QThread::finished, this, &RecordMover::onThreadFinished);
    m_thread->start();
}

void RecordMover::onThreadFinished()
{
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    RecordMoveResult result;
    {
        QMutexLocker locker(&m_mutex);
        result = m_result;
    }
    emit finished(result);
}

RecordMoveResult RecordMover::moveNow(const QString &databasePath, const std::atomic_bool *stop)
{
    return Move(databasePath, stop).run();
}
