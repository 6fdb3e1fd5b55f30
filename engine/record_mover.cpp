#include "record_mover.h"

#include "record_line.h"
#include "recovery_file.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

namespace {

constexpr int lockBudgetMs = 2000;
constexpr qint64 sliceMs = 200;

class Connection
{
public:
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
        return false;
    }

    // 1 inserted, 0 stored already, -1 failed.
    int insert(const RecordLine::Parsed &line, QString *error)
    {
        sqlite3_bind_text(m_insert, 1, line.chipId.constData(), line.chipId.size(), SQLITE_STATIC);
        sqlite3_bind_text(m_insert, 2, line.keyName.constData(), line.keyName.size(), SQLITE_STATIC);
        sqlite3_bind_text(m_insert, 3, line.keyValue.constData(), line.keyValue.size(), SQLITE_STATIC);
        sqlite3_bind_int64(m_insert, 4, sqlite3_int64(line.seconds));
        const int step = sqlite3_step(m_insert);
        sqlite3_reset(m_insert);
        if (step != SQLITE_DONE) {
            *error = lastError();
            return -1;
        }
        return sqlite3_changes(m_db) > 0 ? 1 : 0;
    }

    bool isOpen() const { return m_db != nullptr; }
    DatabaseError error() const
    {
        return m_db ? DatabaseError::fromSqliteCode(sqlite3_extended_errcode(m_db), lastError())
                    : DatabaseError::missingFile();
    }
    QString lastError() const
    {
        return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
    }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_insert = nullptr;
};

struct RecordFile {
    QString path;
    bool writtenAhead = false;
    RecoveryFile::Lines lines;
    QVector<bool> committed; // lines whose records are in the database
    int inserted = 0;
};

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
        m_thread->wait();
        delete m_thread;
    }
}

void RecordMover::start()
{
    if (m_thread)
        return;
    m_thread = QThread::create([this] {
        const RecordMoveResult result = moveNow(m_databasePath);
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

RecordMoveResult RecordMover::moveNow(const QString &databasePath)
{
    RecordMoveResult result;
    const QDir folder = QFileInfo(databasePath).absoluteDir();
    QList<RecordFile> files;
    for (const char *name : {RecoveryFile::fileName, RecoveryFile::writeAheadFileName}) {
        RecordFile file;
        file.path = folder.filePath(QString::fromLatin1(name));
        file.writtenAhead = name == RecoveryFile::writeAheadFileName;
        if (QFileInfo::exists(file.path))
            files << file;
    }
    if (files.isEmpty())
        return result;
    const auto fail = [&result](const QString &error) {
        result.ok = false;
        result.error = error;
        return result;
    };

    Connection db(databasePath);
    QString error;
    const auto failInDatabase = [&](const QString &text) {
        result.databaseError = db.error();
        return fail(text);
    };
    if (!db.isOpen() || !db.prepareInsert(&error))
        return failInDatabase(error.isEmpty() ? db.lastError() : error);
    if (!db.run("BEGIN IMMEDIATE", &error))
        return failInDatabase(error);
    // Read under the lock: no burn is between writing ahead and settling.
    for (RecordFile &file : files) {
        if (!RecoveryFile::read(file.path, &file.lines, &error))
            return fail(QStringLiteral("Can not read %1: %2").arg(file.path, error));
        file.committed.fill(false, file.lines.count());
    }

    QElapsedTimer slice;
    slice.start();
    QStringList sliceChips; // interrupted chips of the open transaction
    for (RecordFile &file : files) {
        QVector<int> sliceLines;
        for (int i = 0; i < file.lines.count(); ++i) {
            const RecordLine::Parsed line = RecordLine::parse(file.lines.line(i), file.lines.terminated(i));
            if (line.kind == RecordLine::Kind::Damaged)
                result.damaged.append({file.path, i + 1, line.problem});
            if (line.kind != RecordLine::Kind::Record)
                continue;
            const int inserted = db.insert(line, &error);
            if (inserted < 0)
                return failInDatabase(error);
            sliceLines << i;
            file.inserted += inserted;
            result.moved += inserted;
            const QString chip = QString::fromUtf8(line.chipId);
            if (inserted && file.writtenAhead && !sliceChips.contains(chip) && !result.interruptedChips.contains(chip))
                sliceChips << chip;
            if (slice.elapsed() < sliceMs)
                continue;
            if (!db.run("COMMIT", &error) || !db.run("BEGIN IMMEDIATE", &error))
                return failInDatabase(error);
            for (int committed : qAsConst(sliceLines))
                file.committed[committed] = true;
            sliceLines.clear();
            result.interruptedChips << sliceChips;
            sliceChips.clear();
            slice.restart();
        }
        for (int committed : qAsConst(sliceLines))
            file.committed[committed] = true; // once the commit below holds
    }
    if (!db.run("COMMIT", &error)) {
        // The lines of the last slice stay in their files.
        return failInDatabase(error);
    }
    result.interruptedChips << sliceChips;

    for (const RecordFile &file : qAsConst(files)) {
        if (file.inserted > 0)
            qDebug().noquote() << "Moved" << file.inserted << "burn records from" << file.path << "into the database";
        if (!RecoveryFile::removeLines(file.path, file.lines, file.committed, &error))
            qWarning().noquote() << "Can not remove the moved lines from" << file.path << ":" << error;
    }
    return result;
}
