#include "record_mover.h"

#include "key_tool_connection.h"
#include "record_file_cache.h"
#include "record_file_index.h"
#include "record_line.h"
#include "set_aside_list.h"
#include "set_aside_reminders.h"
#include "shown_text.h"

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

#include <algorithm>
#include <vector>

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
std::function<void()> insertObserver;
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

// What a move found in one file and what it did with its lines, per line a
// bit or two: a file may hold a hundred million lines.
struct RecordFile {
    QString path;
    bool writtenAhead = false;
    RecoveryFile::Lines lines;
    std::vector<bool> committed; // lines whose records are in the database (or moved on): they leave the file
    std::vector<bool> refused;   // lines whose records the database refused
    // The first listed damaged lines and refused records, numbered as read,
    // and the counts of all.
    QList<DamagedRecordLine> damaged;
    int damagedCount = 0;
    QList<RefusedRecord> refusedRecords;
    int refusedCount = 0;
    QStringList refusedErrors; // of the first refused, for the log
    int inserted = 0; // committed
    qint64 readAtNs = 0;
};

// A recovery file whose every record was found in the database while its
// lines could not be removed (a folder that cannot be written): it is not
// checked again while it stays as it was.
struct SettledFile {
    RecoveryFile::FileKey key;
    qint64 checkedAtNs = 0; // when the file was found so
    QList<DamagedRecordLine> damaged;
    int damagedCount = 0;
    QList<RefusedRecord> refused;
    int refusedCount = 0;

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
    return ShownText::fromBytes(chip, ShownText::alertItemChars);
}

// Moves each number (a line's, 1-based, as the file was read) to where the
// line stands once the lines marked in `removed` left the file.
void shiftNumbers(const std::vector<bool> &removed, QVector<int *> numbers)
{
    std::sort(numbers.begin(), numbers.end(), [](const int *a, const int *b) { return *a < *b; });
    size_t line = 0;
    int removedBefore = 0;
    for (int *number : qAsConst(numbers)) {
        for (const size_t index = size_t(*number - 1); line < index && line < removed.size(); ++line)
            removedBefore += removed[line] ? 1 : 0;
        *number -= removedBefore;
    }
}

class Move
{
public:
    Move(const QString &databasePath, const std::atomic_bool *stop, SetAsideReminders *reminders)
        : m_databasePath(databasePath)
        , m_folder(QFileInfo(databasePath).absolutePath())
        , m_stop(stop)
        , m_reminders(reminders)
    {
    }

    RecordMoveResult run();

private:
    bool moveFile(RecordFile &file);
    bool knownWithoutRecords(RecordFile &file);
    bool insertLines(RecordFile &file);
    void noteRefused(RecordFile &file, int index, const QByteArray &text, const RecordLine::Parsed &line,
                     const QString &error, const QString &words);
    bool begin();
    bool commitSlice(RecordFile &file, QVector<int> *sliceLines, QStringList *sliceChips, int sliceInserted);
    bool listChips(const QStringList &chips);
    bool mustList(const QString &chip);
    void keepRefusedWrittenAhead(RecordFile &file);
    void settle(RecordFile &file);
    void reportKeptLines(RecordFile &file, RecoveryFile::Removal removal);
    void findKeptLinesAgain(RecordFile &file);
    bool stopRequested() const { return m_stop && m_stop->load(); }
    bool inTransaction() const { return m_db && m_db->inTransaction(); }
    bool failInDatabase(const QString &error);
    bool failInFile(const QString &path, const QString &error, RecoveryFile::FileProblem problem);

    const QString m_databasePath;
    const QString m_folder;
    const std::atomic_bool *m_stop;
    SetAsideReminders *const m_reminders;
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

// A file that the reader has indexed as it stands and that holds no record
// (damaged lines only): nothing to move, and its damaged lines are known
// without reading it a second time.
bool Move::knownWithoutRecords(RecordFile &file)
{
    RecoveryFile::FileKey key;
    QString error;
    if (!RecordFileCache::currentKey(file.path, &key, &error))
        return false;
    const std::shared_ptr<const RecordFileIndex> index = RecordFileCache::cached(file.path, key);
    if (!index || index->recordCount() > 0)
        return false;
    file.damaged = index->damagedLines();
    file.damagedCount = index->damagedLineCount();
    return true;
}

bool Move::moveFile(RecordFile &file)
{
    QString error;
    RecoveryFile::FileProblem problem = RecoveryFile::FileProblem::None;
    file.readAtNs = nowNs();
    if (file.writtenAhead) {
        // Under the write lock: no burn is between writing ahead and settling.
        if (!begin())
            return false;
        if (knownWithoutRecords(file))
            return true;
        RecordFileCache::forget(file.path); // read whole here: not held twice
        if (!RecoveryFile::read(file.path, &file.lines, &error, &problem, RecoveryFile::defaultLockWaitMs, m_stop))
            return stopRequested() || failInFile(file.path, error, problem);
    } else {
        // Settled records only: read without the lock, and not at all while
        // it stands as a move found it, every record in the database.
        if (knownWithoutRecords(file))
            return true;
        SettledFile settled;
        {
            QMutexLocker locker(&settledMutex);
            settled = settledFiles.value(file.path);
        }
        bool wasRead = true;
        const auto known = [&file, &settled](const RecoveryFile::FileKey &key) {
            if (settled.stillHolds(key))
                return true;
            RecordFileCache::forget(file.path); // read whole here: not held twice
            return false;
        };
        if (!RecoveryFile::readUnlessKnown(file.path, known, &file.lines, &wasRead, &error, &problem,
                                           RecoveryFile::defaultLockWaitMs, m_stop))
            return stopRequested() || failInFile(file.path, error, problem);
        if (!wasRead) {
            m_result.damaged << settled.damaged;
            m_result.damagedCount += settled.damagedCount;
            m_result.refused << settled.refused;
            m_result.refusedCount += settled.refusedCount;
            return true;
        }
    }
    return insertLines(file);
}

// Walks the lines in slices of about sliceMs, each its own transaction,
// taken once a record is met; the stop flag is looked at every line, the
// clock every record and every few other lines.
bool Move::insertLines(RecordFile &file)
{
    constexpr int linesBetweenClockChecks = 1024;
    file.committed.assign(size_t(file.lines.count), false);
    file.refused.assign(size_t(file.lines.count), false);
    QElapsedTimer slice;
    slice.start();
    QVector<int> sliceLines;
    QStringList sliceChips; // cut-off chips of the open transaction
    int sliceInserted = 0;
    QString error;
    QString words;
    for (RecoveryFile::LineCursor cursor(file.lines.data); cursor.next();) {
        if (stopRequested())
            return true; // the open slice is rolled back
        const int i = cursor.index();
        const bool checkClock = (i + 1) % linesBetweenClockChecks == 0;
        const RecordLine::Parsed line = RecordLine::parse(cursor.line(), cursor.terminated());
        if (line.kind == RecordLine::Kind::Damaged) {
            if (file.damagedCount++ < RecordFileIndex::listedDamagedLines)
                file.damaged.append({file.path, i + 1, RecordLine::problemText(line)});
        } else if (line.kind == RecordLine::Kind::Record) {
            if (!inTransaction()) {
                if (!begin())
                    return false;
                slice.restart();
            }
            switch (m_db->insert(line, &error, &words)) {
            case Connection::Insert::Failed:
                return failInDatabase(error);
            case Connection::Insert::Refused:
                noteRefused(file, i, cursor.line(), line, error, words);
                break;
            case Connection::Insert::Inserted: {
                ++sliceInserted;
                const QString chip = QString::fromUtf8(line.chipId);
                if (file.writtenAhead && mustList(chip))
                    sliceChips << chip;
                sliceLines << i;
                break;
            }
            case Connection::Insert::Stored:
                sliceLines << i;
                break;
            }
        }
        if ((line.kind != RecordLine::Kind::Record && !checkClock) || !inTransaction() || slice.elapsed() < sliceMs)
            continue;
        if (!commitSlice(file, &sliceLines, &sliceChips, sliceInserted))
            return false;
        sliceInserted = 0;
        if (stopRequested())
            return true;
        // The gap in which a waiting writer takes the lock.
        QThread::msleep(yieldMs);
    }
    return !inTransaction() || commitSlice(file, &sliceLines, &sliceChips, sliceInserted);
}

// A record the database refused stays in its file; the first ones are
// named in the log (once the file is done) and the result, all are counted.
void Move::noteRefused(RecordFile &file, int index, const QByteArray &text, const RecordLine::Parsed &line,
                       const QString &error, const QString &words)
{
    file.refused[size_t(index)] = true;
    if (file.refusedCount++ >= RecordFileIndex::listedDamagedLines)
        return;
    file.refusedErrors << QStringLiteral("line %1: %2").arg(index + 1).arg(error);
    file.refusedRecords.append(
        {file.path, index + 1, shownChip(line.chipId), words, QCryptographicHash::hash(text, QCryptographicHash::Sha1)});
}

// A chip whose records were written ahead goes on the set-aside list once,
// unless an alert of this run names it or named it, or a line of it waits
// to be named.
bool Move::mustList(const QString &chip)
{
    if (m_listedChips.contains(chip) || (m_reminders && !m_reminders->mayList(chip)))
        return false;
    m_listedChips.insert(chip);
    return true;
}

bool Move::listChips(const QStringList &chips)
{
    QString error;
    RecoveryFile::FileProblem problem = RecoveryFile::FileProblem::None;
    if (chips.isEmpty())
        return true;
    if (SetAsideList::add(m_folder, chips, &error, &problem, m_stop)) {
        if (m_reminders)
            m_reminders->addWritten(chips);
        return true;
    }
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
    if (insertObserver)
        insertObserver();
    // A chip acknowledged since its insert is not listed; one acknowledged
    // between this look and the add is taken off by the page (listedChips).
    if (m_reminders) {
        for (int i = sliceChips->size() - 1; i >= 0; --i) {
            if (!m_reminders->mayList(sliceChips->at(i))) {
                m_listedChips.remove(sliceChips->at(i));
                sliceChips->removeAt(i);
            }
        }
    }
    // The chips of cut-off burns are on the list before their records are
    // committed: the alert naming them survives the program.
    if (!listChips(*sliceChips)) {
        m_db->run("ROLLBACK", &error);
        return false;
    }
    if (!m_db->run("COMMIT", &error)) {
        // Their lines stand: the page names them, and the retry lists them
        // no more.
        m_result.listedChips << *sliceChips;
        return failInDatabase(error);
    }
    if (commitObserver)
        commitObserver();
    for (int committed : qAsConst(*sliceLines))
        file.committed[committed] = true;
    file.inserted += sliceInserted;
    m_result.moved += sliceInserted;
    m_result.listedChips << *sliceChips;
    sliceLines->clear();
    sliceChips->clear();
    return true;
}

// A written-ahead record that the database refused moves to the recovery
// file, where no settling burn rewrites it again; its chip goes on the
// set-aside list first, as every chip of a cut-off burn does.
void Move::keepRefusedWrittenAhead(RecordFile &file)
{
    if (!file.writtenAhead || file.refusedCount == 0)
        return;
    QStringList chips;
    QList<QByteArray> lines;
    for (RecoveryFile::LineCursor cursor(file.lines.data); cursor.next();) {
        if (!file.refused[size_t(cursor.index())])
            continue;
        const QByteArray text = cursor.line();
        const QString chip = QString::fromUtf8(RecordLine::parse(text, cursor.terminated()).chipId);
        if (mustList(chip))
            chips << chip;
        lines << QByteArray(text.constData(), text.size());
    }
    if (!listChips(chips))
        return;
    m_result.listedChips << chips;
    const QString recoveryPath = QDir(m_folder).filePath(QString::fromLatin1(RecoveryFile::fileName));
    QString error;
    if (!RecoveryFile::appendLines(recoveryPath, lines, &error)) {
        qWarning().noquote() << "Refused records stay in" << file.path << ":" << recoveryPath << "cannot take them:"
                             << error;
        return;
    }
    for (size_t i = 0; i < file.refused.size(); ++i) {
        if (file.refused[i])
            file.committed[i] = true;
    }
    // Named where they stand now, by the move of the recovery file.
    file.refusedRecords.clear();
    file.refusedCount = 0;
}

// The committed lines leave their file, also when the move stopped part-way.
void Move::settle(RecordFile &file)
{
    if (inTransaction()) {
        QString ignored;
        m_db->run("ROLLBACK", &ignored);
    }
    if (file.refusedCount > 0)
        qWarning().noquote() << "The database refused" << file.refusedCount << "records of" << file.path
                             << "; the first, numbered as read:" << file.refusedErrors.join(QStringLiteral(", "));
    if (m_result.ok() && !stopRequested())
        keepRefusedWrittenAhead(file);
    if (file.inserted > 0)
        qDebug().noquote() << "Moved" << file.inserted << "burn records from" << file.path << "into the database";
    QString error;
    RecoveryFile::Removal removal = RecoveryFile::Removal::Nothing;
    if (!RecoveryFile::removeLines(file.path, file.lines, file.committed, &error, RecoveryFile::defaultLockWaitMs,
                                   nullptr, &removal)) {
        qWarning().noquote() << "Can not remove the moved lines from" << file.path << ":" << error;
        removal = RecoveryFile::Removal::Nothing; // the lines stand as read
    }
    reportKeptLines(file, removal);
    if (file.writtenAhead || !m_result.ok() || stopRequested() || file.lines.count == 0
        || removal != RecoveryFile::Removal::Nothing)
        return;
    // Every record of the file is in the database or refused: while the
    // file stays as it is, the next move need not check it again. Only a
    // file that stayed as it was read: lines added since are unchecked.
    RecoveryFile::FileKey now;
    if (!RecoveryFile::currentKey(file.path, &now, &error) || now != file.lines.key)
        return;
    QMutexLocker locker(&settledMutex);
    settledFiles.insert(file.path, {now, file.readAtNs, file.damaged, file.damagedCount, file.refusedRecords,
                                    file.refusedCount});
}

// The damaged lines and refused records kept in the file, numbered as it
// stands after the removal: worked out from the lines removed, or, when the
// file had changed and lines went by their text, found in it again.
void Move::reportKeptLines(RecordFile &file, RecoveryFile::Removal removal)
{
    if (removal == RecoveryFile::Removal::ByIndex) {
        QVector<int *> numbers;
        for (DamagedRecordLine &line : file.damaged)
            numbers << &line.number;
        for (RefusedRecord &record : file.refusedRecords)
            numbers << &record.number;
        shiftNumbers(file.committed, numbers);
    } else if (removal == RecoveryFile::Removal::ByText && (file.damagedCount > 0 || file.refusedCount > 0)) {
        findKeptLinesAgain(file);
    }
    m_result.damaged << file.damaged;
    m_result.damagedCount += file.damagedCount;
    m_result.refused << file.refusedRecords;
    m_result.refusedCount += file.refusedCount;
    if (file.damagedCount == 0)
        return;
    constexpr int loggedLines = 10; // the page logs more of them
    QStringList listed;
    for (int i = 0; i < file.damaged.size() && i < loggedLines; ++i)
        listed << QStringLiteral("line %1 (%2)").arg(file.damaged.at(i).number).arg(file.damaged.at(i).problem);
    qWarning().noquote() << file.damagedCount << "damaged lines stay in" << file.path
                         << "; the first, numbered as it stands now:" << listed.join(QStringLiteral(", "));
}

// The file as it stands now, read again: its damaged lines, and the refused
// records named before, by their bytes. When it cannot be read, they stay
// numbered as read.
void Move::findKeptLinesAgain(RecordFile &file)
{
    file.lines = RecoveryFile::Lines(); // no two copies of the file
    RecoveryFile::Lines now;
    QString error;
    if (!RecoveryFile::read(file.path, &now, &error, nullptr, RecoveryFile::defaultLockWaitMs, m_stop)) {
        qWarning().noquote() << "Can not read" << file.path << "again:" << error;
        return;
    }
    QHash<QByteArray, RefusedRecord> refused;
    for (const RefusedRecord &record : qAsConst(file.refusedRecords))
        refused.insert(record.identity, record);
    file.damaged.clear();
    file.damagedCount = 0;
    file.refusedRecords.clear();
    for (RecoveryFile::LineCursor cursor(now.data); cursor.next();) {
        const RecordLine::Parsed line = RecordLine::parse(cursor.line(), cursor.terminated());
        if (line.kind == RecordLine::Kind::Damaged) {
            if (file.damagedCount++ < RecordFileIndex::listedDamagedLines)
                file.damaged.append({file.path, cursor.index() + 1, RecordLine::problemText(line)});
        } else if (line.kind == RecordLine::Kind::Record && !refused.isEmpty()) {
            const auto found = refused.constFind(QCryptographicHash::hash(cursor.line(), QCryptographicHash::Sha1));
            if (found != refused.constEnd()) {
                RefusedRecord record = *found;
                record.number = cursor.index() + 1;
                file.refusedRecords << record;
            }
        }
    }
    file.refusedCount = qMax(file.refusedCount, file.refusedRecords.size());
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

void RecordMover::setInsertObserver(std::function<void()> observer)
{
    insertObserver = std::move(observer);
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
    m_thread = QThread::create([this, reminders = m_reminders] {
        const RecordMoveResult result = moveNow(m_databasePath, &m_stop, reminders.get());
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

void RecordMover::setReminders(std::shared_ptr<SetAsideReminders> reminders)
{
    m_reminders = std::move(reminders);
}

RecordMoveResult RecordMover::moveNow(const QString &databasePath, const std::atomic_bool *stop,
                                      SetAsideReminders *reminders)
{
    return Move(databasePath, stop, reminders).run();
}
