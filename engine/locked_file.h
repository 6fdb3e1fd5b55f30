#pragma once

#include "recovery_file.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

#include <sys/stat.h>

// What the record files and the set-aside list share beneath their formats:
// opening the file that stands at a path without following a link and
// without blocking, a lock taken within a bounded wait, reading it whole,
// appending to it, replacing it whole and the start's tidy-up, each synced
// with its folder. For recovery_file.cpp and set_aside_list.cpp.
//
// A lock waited for in a thread with an open DatabaseWaitScope (an operator
// action of the window) is waited for at most what the action has left of
// its wait, and the time waited is charged to it: the action waits for files
// and the database together within one bound.
namespace RecoveryFile {

// The reason of a failed call, in English and by class; both are cleared
// when it is made.
class Failure
{
public:
    Failure(QString *error, FileProblem *problem);

    bool fail(FileProblem problem, const QString &text);
    // The text of errno `code` after `what`.
    bool failSystem(FileProblem problem, const char *what, int code);
    bool failed() const { return !m_error->isEmpty(); }

private:
    QString *m_error;
    FileProblem *m_problem;
};

// The class of a failed open, create, rename or remove: `writing` when it
// was to change the file or its folder.
FileProblem problemOf(int code, bool writing);

// A file descriptor holding a lock on the regular file that stands at the
// path now: a file replaced or removed while the lock was awaited is opened
// again. Neither the open nor the wait for the lock blocks beyond the
// deadline; a symbolic link at the path is refused, never followed.
class LockedFile
{
public:
    enum Mode { Shared, Exclusive, ExclusiveCreate };

    LockedFile() = default;
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;
    ~LockedFile();

    // False without a failure when the file does not exist (and Mode is
    // not ExclusiveCreate). Once *stop is set the wait for the lock gives
    // up (FileProblem::None, "stopped").
    bool open(const QString &path, Mode mode, int lockWaitMs, Failure *failure,
              const std::atomic_bool *stop = nullptr);

    int fd() const { return m_fd; }
    qint64 size() const { return qint64(m_status.st_size); }
    FileKey key() const;

    // Fails with errno set; a file that shrank under its lock gives EIO.
    bool readAt(qint64 offset, char *buffer, qint64 count) const;
    // The whole file, as large as it was when it was locked, read in
    // chunks; `chunkRead`, when given, is called after each chunk with its
    // bytes and says whether to go on (false: stopped, FileProblem::None).
    bool readAll(QByteArray *data, Failure *failure,
                 const std::function<bool(const char *chunk, int count)> &chunkRead = nullptr) const;
    // Whether the file holds nothing but line ends after a UTF-8 byte-order
    // mark; read in chunks, whatever its size. Once *stop is set the answer
    // is false (the file holds a line as far as a stopped caller knows).
    bool holdsOnlyLineEnds(bool *only, const std::atomic_bool *stop = nullptr) const;

private:
    bool lock(int operation, const QDeadlineTimer &deadline, Failure *failure, const std::atomic_bool *stop) const;

    int m_fd = -1;
    struct stat m_status {};
};

bool isLineEnd(char c);
// What no line can hold.
bool holdsLineBreakOrNul(const QByteArray &text);

// The UTF-8 byte-order mark, which an editor may put before line 1.
bool startsWithUtf8Mark(const QByteArray &data);
constexpr int utf8MarkBytes = 3;

// Files are read in chunks of this size; a stop flag is looked at between
// them.
constexpr int readChunkBytes = 8 << 20;

// The file's lines (Lines::count counted as the chunks come in); fails over
// maxLines, and with "stopped" soon after *stop is set.
bool readLines(const LockedFile &file, Lines *lines, Failure *failure, const std::atomic_bool *stop = nullptr);

// Counts the lines of bytes that come in chunks, as LineCursor walks them.
class LineCounter
{
public:
    void add(const char *bytes, int count);
    // The count once every chunk came in: a last line without its end
    // counts too.
    qint64 lines() const { return m_ends + (m_inLine ? 1 : 0); }

private:
    qint64 m_ends = 0;
    bool m_afterCr = false;
    bool m_inLine = false;
};

// A new or renamed file survives a power cut only once its folder is synced.
bool syncFolder(const QString &path);

// The new file of a rewrite, written as it is made through a small buffer;
// a UTF-8 byte-order mark goes first when its first bytes would otherwise
// read as one (EF BB BF, or FF FE / FE FF), so that its lines read as given;
// it takes the place of the file at the path on commit(), and the file goes
// instead when no line was written (nothing but line ends). The old file
// stays whole until the new one is complete. Used while the file's
// exclusive lock is held; an uncommitted new file is removed.
class Replacement
{
public:
    explicit Replacement(const QString &path);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    bool start(Failure *failure);
    // Adds bytes; a failure shows at commit().
    void write(const char *bytes, qint64 count);
    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }
    // Bytes that follow a removed line: a lone CR ending what was written and
    // an LF starting them would read as one CR LF, one line less, so the CR
    // is given its LF.
    void writeKept(const char *bytes, qint64 count);
    bool commit(Failure *failure);

private:
    bool flush();

    QString m_path;
    QByteArray m_temporaryName;
    int m_fd = -1;
    QByteArray m_buffer;
    qint64 m_written = 0;
    int m_writeError = 0;
    bool m_holdsLine = false; // a byte other than a line end was written
    char m_last = 0;
};

// Writes the content as the new file at the path through a Replacement.
bool replaceFile(const QString &path, const QByteArray &content, Failure *failure);

// Adds the bytes at the end of the file locked exclusively, synced with its
// folder; on failure what was written is cut back. A last line without its
// end is ended with CR LF first when `endLastLine`, and refused otherwise
// (FileProblem::None: the content's problem, not the file's).
bool appendLocked(const LockedFile &file, const QString &path, const QByteArray &bytes, bool endLastLine,
                  Failure *failure);
// The bytes as they are at the end of the file locked exclusively, synced
// with its folder; on failure what was written is cut back.
bool appendBytes(const LockedFile &file, const QString &path, const QByteArray &bytes, Failure *failure);

// What a start clears of one file under its exclusive lock: the new files
// of its rewrites that never finished ("<file>.<pid>.new") and the file
// itself when `holdsNoLine` says so. Reasons go to `errors`. Once *stop is
// set nothing more is begun (a wait for the lock gives up); what stays is
// what the next start tidies.
using HoldsNoLine = std::function<bool(const LockedFile &file, bool *noLine, Failure *failure)>;
void tidyFile(const QString &path, const HoldsNoLine &holdsNoLine, int lockWaitMs, QStringList *errors,
              const std::atomic_bool *stop = nullptr);

} // namespace RecoveryFile
