#include "record_mover.h"

#include "key_tool_connection.h"
#include "record_file_cache.h"
#include "record_line.h"
#include "set_aside_list.h"

#include <QCryptographicHash>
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
        // A -wal or -shm left read-only by an earlier read-only session
        // would keep this connection from writing.
        followDatabaseFileMode(path);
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
    // *words: why it was refused, in the operator's words.
    Insert insert(const RecordLine::Parsed &line, QString *error, QString *words)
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
            *words = QStringLiteral("记录过大，数据库无法存入");
            return Insert::Refused;
        case SQLITE_CONSTRAINT:
            *words = QStringLiteral("不符合数据库的约束");
            return Insert::Refused;
        case SQLITE_MISMATCH:
        case SQLITE_RANGE:
            *words = QStringLiteral("数据类型不符");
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
    QVector<bool> committed;         // lines whose records are in the database (or moved on)
    QHash<QByteArray, QString> refused; // lines the database refused, and why
    QVector<int> refusedLines;       // their indexes, in line order
    bool damaged = false;            // a damaged line stands
    int inserted = 0;                // committed
    qint64 readAtNs = 0;
};

// A recovery file whose every record was found in the database while its
// lines could not be removed (a folder that cannot be written): it is not
// checked again while it stays as it was.
struct SettledFile {
    RecoveryFile::FileKey key;
    qint64 checkedAtNs = 0; // when the file was found so
    QList<DamagedRecordLine> damaged;
    QList<RefusedRecord> refused;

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

// A chip ID as an alert or the log shows it: a line may hold anything.
QString shownChip(const QByteArray &chip)
{
    constexpr int shownChars = 64;
    const QString text = QString::fromUtf8(chip.left(4 * shownChars));
    return text.size() > shownChars ? text.left(shownChars) + QStringLiteral("…") : text;
}

class Move
{
public:
    Move(const QString &databasePath, const std::atomic_bool *stop, std::function<QSet<QString>()> toldChips)
        : m_databasePath(databasePath)
        , m_folder(QFileInfo(databasePath).absolutePath())
        , m_stop(stop)
        , m_toldChips(std::move(toldChips))
    {
    }

    RecordMoveResult run();

private:
    bool moveFile(RecordFile &file);
    bool insertLines(RecordFile &file);
    bool begin();
    bool commitSlice(RecordFile &file, QVector<int> *sliceLines, QStringList *sliceChips, int sliceInserted);
    bool listChips(const QStringList &chips);
    bool mustList(const QString &chip);
    void keepRefusedWrittenAhead(RecordFile &file);
    void settle(RecordFile &file);
    void reportKeptLines(const RecordFile &file);
    bool stopRequested() const { return m_stop && m_stop->load(); }
    bool failInDatabase(const QString &error);
    bool failInFile(const QString &path, const QString &error, RecoveryFile::FileProblem problem);

    const QString m_databasePath;
    const QString m_folder;
    const std::atomic_bool *m_stop;
    const std::function<QSet<QString>()> m_toldChips;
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
            return m_result;
    }
    m_result.filesSeen = true;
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
            m_result.refused << settled.refused;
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
    int sliceInserted = 0;
    QString error;
    QString words;
    for (int i = 0; i < file.lines.count(); ++i) {
        const RecordLine::Parsed line = RecordLine::parse(file.lines.line(i), file.lines.terminated(i));
        if (line.kind == RecordLine::Kind::Damaged)
            file.damaged = true;
        if (line.kind != RecordLine::Kind::Record)
            continue;
        switch (m_db->insert(line, &error, &words)) {
        case Connection::Insert::Failed:
            return failInDatabase(error);
        case Connection::Insert::Refused:
            if (!file.refused.contains(QByteArray(file.lines.line(i).constData(), file.lines.line(i).size()))) {
                qWarning().noquote() << "The database refused the record of line" << i + 1 << "of" << file.path
                                     << ":" << error;
            }
            file.refused.insert(QByteArray(file.lines.line(i).constData(), file.lines.line(i).size()), words);
            file.refusedLines << i;
            continue;
        case Connection::Insert::Inserted: {
            ++sliceInserted;
            const QString chip = QString::fromUtf8(line.chipId);
            if (file.writtenAhead && mustList(chip))
                sliceChips << chip;
            break;
        }
        case Connection::Insert::Stored:
            break;
        }
        sliceLines << i;
        if (slice.elapsed() < sliceMs || i + 1 == file.lines.count())
            continue;
        if (!commitSlice(file, &sliceLines, &sliceChips, sliceInserted))
            return false;
        sliceInserted = 0;
        if (stopRequested())
            return true;
        // The gap in which a waiting writer takes the lock.
        QThread::msleep(yieldMs);
        if (!begin())
            return false;
        slice.restart();
    }
    return commitSlice(file, &sliceLines, &sliceChips, sliceInserted);
}

// A chip whose records were written ahead goes on the set-aside list once,
// unless the operator was told about it in this run already.
bool Move::mustList(const QString &chip)
{
    if (m_listedChips.contains(chip) || (m_toldChips && m_toldChips().contains(chip)))
        return false;
    m_listedChips.insert(chip);
    return true;
}

bool Move::listChips(const QStringList &chips)
{
    QString error;
    RecoveryFile::FileProblem problem = RecoveryFile::FileProblem::None;
    if (chips.isEmpty() || SetAsideList::add(m_folder, chips, &error, &problem))
        return true;
    for (const QString &chip : chips)
        m_listedChips.remove(chip);
    m_result.failure = RecordMoveResult::Failure::SetAsideList;
    m_result.problemPath = SetAsideList::pathIn(m_folder);
    m_result.fileProblem = problem;
    m_result.error = QStringLiteral("Can not add the chips of cut-off burns to %1: %2").arg(m_result.problemPath, error);
    return false;
}

bool Move::commitSlice(RecordFile &file, QVector<int> *sliceLines, QStringList *sliceChips, int sliceInserted)
{
    QString error;
    // The chips of cut-off burns are on the list before their records are
    // committed: the alert naming them survives the program.
    if (!listChips(*sliceChips)) {
        m_db->run("ROLLBACK", &error);
        return false;
    }
    if (!m_db->run("COMMIT", &error))
        return failInDatabase(error);
    if (commitObserver)
        commitObserver();
    for (int committed : qAsConst(*sliceLines))
        file.committed[committed] = true;
    file.inserted += sliceInserted;
    m_result.moved += sliceInserted;
    for (const QString &chip : qAsConst(*sliceChips))
        m_result.interruptedChips << shownChip(chip.toUtf8());
    sliceLines->clear();
    sliceChips->clear();
    return true;
}

// A written-ahead record that the database refused moves to the recovery
// file, where no settling burn rewrites it again; its chip goes on the
// set-aside list first, as every chip of a cut-off burn does.
void Move::keepRefusedWrittenAhead(RecordFile &file)
{
    if (!file.writtenAhead || file.refusedLines.isEmpty())
        return;
    QStringList chips;
    QList<QByteArray> lines;
    for (int i : qAsConst(file.refusedLines)) {
        const RecordLine::Parsed line = RecordLine::parse(file.lines.line(i), file.lines.terminated(i));
        const QString chip = QString::fromUtf8(line.chipId);
        if (mustList(chip))
            chips << chip;
        lines << QByteArray(file.lines.line(i).constData(), file.lines.line(i).size());
    }
    if (!listChips(chips))
        return;
    for (const QString &chip : qAsConst(chips))
        m_result.interruptedChips << shownChip(chip.toUtf8());
    const QString recoveryPath = QDir(m_folder).filePath(QString::fromLatin1(RecoveryFile::fileName));
    QString error;
    if (!RecoveryFile::appendLines(recoveryPath, lines, &error)) {
        qWarning().noquote() << "Refused records stay in" << file.path << ":" << recoveryPath << "cannot take them:"
                             << error;
        return;
    }
    for (int i : qAsConst(file.refusedLines))
        file.committed[i] = true;
}

// The committed lines leave their file, also when the move stopped part-way.
void Move::settle(RecordFile &file)
{
    if (m_db && m_db->inTransaction()) {
        QString ignored;
        m_db->run("ROLLBACK", &ignored);
    }
    if (m_result.ok() && !stopRequested())
        keepRefusedWrittenAhead(file);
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
    QList<RefusedRecord> refused;
    for (const RefusedRecord &record : qAsConst(m_result.refused)) {
        if (record.path == file.path)
            refused << record;
    }
    QMutexLocker locker(&settledMutex);
    settledFiles.insert(file.path, {now.key, file.readAtNs, damaged, refused});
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
            const QByteArray bytes(text.constData(), text.size());
            const auto refused = file.refused.constFind(bytes);
            if (refused != file.refused.constEnd())
                m_result.refused.append({file.path, i + 1, shownChip(line.chipId), *refused,
                                         QCryptographicHash::hash(bytes, QCryptographicHash::Sha1)});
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
        const auto toldChips = [this] {
            QMutexLocker locker(&m_mutex);
            return m_toldChips;
        };
        const RecordMoveResult result = moveNow(m_databasePath, &m_stop, toldChips);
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

void RecordMover::setToldChips(const QSet<QString> &chips)
{
    QMutexLocker locker(&m_mutex);
    m_toldChips = chips;
}

RecordMoveResult RecordMover::moveNow(const QString &databasePath, const std::atomic_bool *stop,
                                      const std::function<QSet<QString>()> &toldChips)
{
    return Move(databasePath, stop, toldChips).run();
}
