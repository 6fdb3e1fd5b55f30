#pragma once

#include "record_file_index.h"
#include "recovery_file.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <memory>

struct sqlite3_stmt;

// Answers "was this value of this ID burned already?" from the burn records
// and from the files beside the database (records written ahead of a burn
// and records the database did not take), which are burned values as much as
// the stored ones. A non-empty value whose bytes, or quoted form, stand
// anywhere in a damaged line (an unterminated last line included) counts as
// a burned value of every ID until the line is mended.
//
// The files are looked at when the lookup is made: make one per import and
// one per burn (after the burn took the database's write lock), so that
// lines written since, by this program or another one, are seen. A file
// that has not changed since an earlier lookup is not read again
// (RecordFileCache). One statement, prepared once on the connection's own
// SQLite handle, serves every question of an import. Destroy the lookup
// before its connection closes.
class UsedValueLookup
{
public:
    // While a scope stands on a thread, the lookups made there read no
    // file: they take each file's key (open, lock, fstat) and use the index
    // kept for exactly that key. Without one the lookup fails and
    // indexMissing() says so; the window thread then has the files read on
    // a thread of their own (RecordFileWorker) and asks again.
    class CachedOnlyScope
    {
    public:
        CachedOnlyScope();
        ~CachedOnlyScope();
        CachedOnlyScope(const CachedOnlyScope &) = delete;
        CachedOnlyScope &operator=(const CachedOnlyScope &) = delete;
        // A lookup in this scope found an index missing.
        bool missed() const { return m_missed; }

    private:
        friend class UsedValueLookup;
        CachedOnlyScope *m_outer;
        bool m_missed = false;
    };

    UsedValueLookup(const QSqlDatabase &database, const QString &folder,
                    int lockWaitMs = RecoveryFile::defaultLockWaitMs);
    ~UsedValueLookup();
    UsedValueLookup(const UsedValueLookup &) = delete;
    UsedValueLookup &operator=(const UsedValueLookup &) = delete;

    // Whether isUsed() searches the damaged lines' bytes for the value. A
    // caller that asks for many values skips it and searches for them all
    // at once, off the window's thread (MentionedRows over files()).
    enum class DamagedLines { Searched, Skipped };

    // False, with the reason, when a question cannot be answered: the
    // database or a file cannot be read.
    bool isUsed(const QString &keyName, const QString &value, bool *used,
                DamagedLines damagedLines = DamagedLines::Searched);
    QString errorString() const { return m_error; }
    // Made in a CachedOnlyScope, and a file's index for its key was not kept.
    bool indexMissing() const { return m_indexMissing; }

    // When a record file could not be read: why, and which file.
    RecoveryFile::FileProblem fileProblem() const { return m_fileProblem; }
    QString problemPath() const { return m_problemPath; }

    // The first damaged lines of each file (RecordFileIndex lists so many),
    // in file and line order, and how many there are in all.
    QList<DamagedRecordLine> damagedLines() const;
    int damagedLineCount() const;
    // The indexes of the record files that the look-ups read (both files
    // once the lookup was made without a failure).
    QVector<std::shared_ptr<const RecordFileIndex>> files() const { return m_files; }

private:
    bool prepare();
    bool fail(const QString &error);

    QSqlDatabase m_database;
    sqlite3_stmt *m_statement = nullptr;
    bool m_prepared = false;
    QString m_error;
    RecoveryFile::FileProblem m_fileProblem = RecoveryFile::FileProblem::None;
    QString m_problemPath;
    bool m_indexMissing = false;
    QVector<std::shared_ptr<const RecordFileIndex>> m_files;
};
