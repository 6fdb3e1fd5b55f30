#pragma once

#include "burn_record.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <vector>

// The files beside the database that hold burn records outside it, one
// record per line (RecordLine):
//
// - "burns_in_progress.csv": the records of a burn, written by the burn
//   thread before the chip's first save command and removed once the burn
//   is settled. A line found there by a later start belongs to a burn that
//   was cut off: its chip may hold the values.
// - "unsaved_records.csv": records whose values reached a chip but which
//   the database did not take; they move into it later.
//
// Every append and rewrite holds an exclusive lock on the file, every read
// a shared one, so that program instances sharing the folder never lose
// each other's lines. A lock held by another program is waited for a
// bounded time (a stopped program must not freeze the window or a burn);
// then the call fails with FileProblem::Locked. A rewrite replaces the file
// whole (a new file renamed over it) and keeps the count and the text of
// every line it was not asked to remove. Appends and rewrites are synced
// with their folder before they return.
//
// Opening a file never blocks, whatever stands at the path (a FIFO
// included), a symbolic link at the path is refused and never followed (nor
// removed), and only a regular file of at most maxFileBytes is read. A UTF-8
// byte-order mark before line 1 is not part of its text.
namespace RecoveryFile {

constexpr const char *fileName = "unsaved_records.csv";
constexpr const char *writeAheadFileName = "burns_in_progress.csv";

// Files larger than this, or of more lines, are refused rather than read
// into memory.
constexpr qint64 maxFileBytes = qint64(1) << 30;
constexpr int maxLines = 100000000;

constexpr int defaultLockWaitMs = 2000;

// Why a record file (or the set-aside list) could not be used.
enum class FileProblem {
    None,
    Locked,         // another program held its lock for the whole wait
    NotRegularFile, // a folder, a FIFO, a device... stands at its path
    SymbolicLink,   // a symbolic link stands at its path
    Unreadable,     // no permission to read it
    ReadOnly,       // it or its folder cannot be written
    TooLarge,       // over maxFileBytes or maxLines
    Io              // any other failure of the system (disk full, I/O error)
};

// For the operator, in Chinese, to follow "文件 <path>": "不是普通文件",
// "没有读取权限", ...; none says what could not be done with the file.
QString problemText(FileProblem problem);

// What tells one state of a file from another without reading it: taken
// with fstat on the file as opened and locked.
struct FileKey {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // since 1970
    qint64 changedNs = 0;

    bool operator==(const FileKey &other) const;
    bool operator!=(const FileKey &other) const { return !(*this == other); }
};

// The bytes of a file as read, and how many lines they hold. No list of
// the lines is kept (a file of short lines would take many times its size):
// LineCursor walks them.
struct Lines {
    QByteArray data;
    FileKey key; // exists is false when there was no file
    int count = 0;
};

// Walks the lines of a file's bytes in order. A line ends at CR LF, LF or a
// lone CR; the last line may have no end; a UTF-8 byte-order mark is not
// part of line 1. The bytes must outlive the cursor.
class LineCursor
{
public:
    explicit LineCursor(const QByteArray &data);

    // Moves to the next line; false when there is none left.
    bool next();

    int index() const { return m_index; } // 0-based
    int offset() const { return m_offset; }
    int length() const { return m_length; } // without the line end
    int endLength() const { return m_endLength; }
    bool terminated() const { return m_endLength > 0; }
    // The line without its end; it refers to the bytes walked.
    QByteArray line() const { return QByteArray::fromRawData(m_data + m_offset, m_length); }

private:
    const char *m_data;
    int m_size;
    int m_next;
    int m_index = -1;
    int m_offset = 0;
    int m_length = 0;
    int m_endLength = 0;
};

// Every line of the file; no lines when there is no file. False, with the
// reason (English) and its class, when the file exists but cannot be read.
// The file is read in chunks: once *stop is set, the read gives up soon
// (false, FileProblem::None, "stopped").
bool read(const QString &path, Lines *lines, QString *error, FileProblem *problem = nullptr,
          int lockWaitMs = defaultLockWaitMs, const std::atomic_bool *stop = nullptr);

// As read(), but the file is read only when `isKnown`, called with the key
// while the file is locked, returns false; otherwise `lines` holds only the
// key and *wasRead is false.
bool readUnlessKnown(const QString &path, const std::function<bool(const FileKey &)> &isKnown, Lines *lines,
                     bool *wasRead, QString *error, FileProblem *problem = nullptr,
                     int lockWaitMs = defaultLockWaitMs, const std::atomic_bool *stop = nullptr);

// The key of the file as it stands now: opened and locked shared as for a
// read (the same problems), nothing read; a file over the caps gives its key
// too. key->exists is false when there is no file.
bool currentKey(const QString &path, FileKey *key, QString *error, FileProblem *problem = nullptr,
                int lockWaitMs = defaultLockWaitMs);

// Adds the lines (texts without line breaks or NUL) at the end of the file,
// each ended by CR LF; the file is made when missing. A last line without
// its end is never ended or cut by an append: the call fails then, and
// nothing is written. On failure, what this call wrote is cut back and the
// reason is in *error; *problem stays FileProblem::None where the reason is
// not the file's but its content's (that last line, a line break in a line).
bool appendLines(const QString &path, const QList<QByteArray> &lines, QString *error,
                 int lockWaitMs = defaultLockWaitMs, FileProblem *problem = nullptr);

// appendLines() of one line per record. `written`, when given, receives the
// lines added (without line ends). A record whose line would be longer than
// RecordLine::maxLineBytes is refused (FileProblem::None): it would read
// back as a damaged line.
bool append(const QString &path, const QList<burn_record> &records, QList<QByteArray> *written, QString *error,
            int lockWaitMs = defaultLockWaitMs, FileProblem *problem = nullptr);

// Removes one line with each of the given texts (lines not found are left
// alone: someone settled them already). The file goes when nothing but
// blank lines is left.
bool removeLines(const QString &path, const QList<QByteArray> &lines, QString *error,
                 int lockWaitMs = defaultLockWaitMs, FileProblem *problem = nullptr);

// How removeLines() by line index went about it.
enum class Removal {
    Nothing, // no line was marked, or no file was left to rewrite
    ByIndex, // the marked lines went where they stood: a kept line moved up
             // by the count of marked lines before it, lines added since follow
    ByText   // the file had changed since it was read: lines went by their text
};

// Removes the lines marked in `remove` (by index, as a LineCursor counts
// them) from the file that was read as `seen`; lines added since stay whole.
// By line index only while the file is the one read and was only appended
// to after a line end; otherwise by the texts of the marked lines. By index,
// the new file is written as it is made from the bytes seen and those added
// since: no second copy of the file is held.
bool removeLines(const QString &path, const Lines &seen, const std::vector<bool> &remove, QString *error,
                 int lockWaitMs = defaultLockWaitMs, FileProblem *problem = nullptr, Removal *removal = nullptr);

// What a start clears from the folder, each under its file's exclusive
// lock: the new files of rewrites that never finished ("<file>.<pid>.new")
// of the record files and the set-aside list, record files that hold no
// line (0 bytes or blank lines only) and a set-aside list without a line
// (SetAsideList::holdsNoLine). False, with every reason, when something
// could not be cleared; the rest is cleared nevertheless. Once *stop is set
// it ends soon, each file tidied whole or left for the next start (true).
bool tidyFolder(const QString &folder, QString *error, int lockWaitMs = defaultLockWaitMs,
                const std::atomic_bool *stop = nullptr);

} // namespace RecoveryFile
