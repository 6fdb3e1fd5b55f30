/*
 * Answers whether a value was burned by checking first the record-file indexes gathered at
 * construction, then one prepared SQLite statement run on the raw connection. The constructor
 * indexes the write-ahead file and then the recovery file. It reads them through RecordFileCache
 * or, inside a CachedOnlyScope on this thread, accepts only an index already cached for each
 * file's current key. Any failure stays in m_error and makes every later isUsed fail. The
 * statement is prepared on the first question and finalized on a failure or on destruction.
 */
#include "used_value_lookup.h"

#include "record_file_cache.h"
#include "sqlite_handle.h"

#include <QDir>
#include <QSqlError>

#include <sqlite3.h>

namespace {

// Innermost scope on this thread; scopes nest as a stack that constructors push and destructors
// pop.
thread_local UsedValueLookup::CachedOnlyScope *cachedOnlyScope = nullptr;

} // namespace

UsedValueLookup::CachedOnlyScope::CachedOnlyScope()
    : m_outer(cachedOnlyScope)
{
    cachedOnlyScope = this;
}

UsedValueLookup::CachedOnlyScope::~CachedOnlyScope()
{
    cachedOnlyScope = m_outer;
    // A miss is passed on to the enclosing scope, so an outer caller also learns that an index was
    // missing.
    if (m_outer && m_missed)
        m_outer->m_missed = true;
}

UsedValueLookup::UsedValueLookup(const QSqlDatabase &database, const QString &folder, int lockWaitMs)
    : m_database(database)
{
    const QDir dir(folder);
    // On the first failure the loop breaks, so m_files holds only the files indexed before it.
    for (const char *name : {RecoveryFile::writeAheadFileName, RecoveryFile::fileName}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        std::shared_ptr<const RecordFileIndex> index;
        QString error;
        bool indexed = false;
        // Inside a scope only the file's current key is taken. No index cached for that key means
        // the file changed since it was last read, so the lookup fails and marks both itself and
        // the scope.
        if (cachedOnlyScope) {
            RecoveryFile::FileKey key;
            indexed = RecordFileCache::currentKey(path, &key, &error, &m_fileProblem, lockWaitMs);
            if (indexed) {
                index = RecordFileCache::cached(path, key);
                if (!index) {
                    m_indexMissing = true;
                    cachedOnlyScope->m_missed = true;
                    fail(QStringLiteral("%1 has not been read since it changed").arg(path));
                    break;
                }
            }
        } else {
            indexed = RecordFileCache::index(path, &index, &error, &m_fileProblem, lockWaitMs);
        }
        if (!indexed) {
            m_problemPath = path;
            fail(QStringLiteral("Can not read %1: %2").arg(path, error));
            break;
        }
        m_files.append(std::move(index));
    }
}

UsedValueLookup::~UsedValueLookup()
{
    // sqlite3_finalize on a null statement does nothing, which covers a lookup that never prepared
    // or that already finalized after a failure.
    sqlite3_finalize(m_statement);
}

QList<DamagedRecordLine> UsedValueLookup::damagedLines() const
{
    QList<DamagedRecordLine> damaged;
    for (const auto &file : m_files)
        damaged += file->damagedLines();
    return damaged;
}

int UsedValueLookup::damagedLineCount() const
{
    int count = 0;
    for (const auto &file : m_files)
        count += file->damagedLineCount();
    return count;
}

bool UsedValueLookup::fail(const QString &error)
{
    m_error = error;
    return false;
}

bool UsedValueLookup::prepare()
{
    // Set before the checks, so a failed prepare is not retried; its reason stays in m_error.
    m_prepared = true;
    if (!m_database.isOpen())
        return fail(m_database.lastError().text().trimmed());
    sqlite3 *db = sqliteConnection(m_database);
    if (!db)
        return fail(QStringLiteral("The database connection is not an SQLite connection"));
    // Only existence matters, so one row is enough.
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM T_BURN_RECORD WHERE key_name = ? AND key_value = ? LIMIT 1", -1,
                           &m_statement, nullptr)
        != SQLITE_OK)
        return fail(QString::fromUtf8(sqlite3_errmsg(db)));
    return true;
}

bool UsedValueLookup::isUsed(const QString &keyName, const QString &value, bool *used, DamagedLines damagedLines)
{
    *used = false;
    if (!m_error.isEmpty())
        return false; // a file or the first question failed
    if (!m_prepared && !prepare())
        return false;
    const QByteArray name = keyName.toUtf8();
    const QByteArray text = value.toUtf8();
    for (const auto &file : qAsConst(m_files)) {
        // The files are checked first and need no database. A mention inside a damaged line counts
        // only when the caller asks for that search.
        if (file->holdsRecord(name, text) || (damagedLines == DamagedLines::Searched && file->mentions(text))) {
            *used = true;
            return true;
        }
    }
    // SQLITE_STATIC is used because `name` and `text` outlive the step. Reset and clear_bindings
    // run right after it, so the statement keeps no pointer into them.
    int step = sqlite3_bind_text(m_statement, 1, name.constData(), name.size(), SQLITE_STATIC);
    if (step == SQLITE_OK)
        step = sqlite3_bind_text(m_statement, 2, text.constData(), text.size(), SQLITE_STATIC);
    if (step == SQLITE_OK)
        step = sqlite3_step(m_statement);
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        fail(QString::fromUtf8(sqlite3_errstr(step)));
        sqlite3_finalize(m_statement);
        // Nulled after finalizing so that the destructor does not finalize the statement again;
        // m_error now blocks further questions.
        m_statement = nullptr;
        return false;
    }
    *used = step == SQLITE_ROW;
    return true;
}
