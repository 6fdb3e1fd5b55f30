#pragma once

#include "recovery_file.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/stat.h>

// What the record files and the set-aside list share beneath their formats:
// opening the file that stands at a path without following a link and
// without blocking, a lock taken within a bounded wait, reading it whole,
// appending to it, replacing it whole and the start's tidy-up, each synced
// with its folder. For recovery_file.cpp and set_aside_list.cpp.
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
    // not ExclusiveCreate).
    bool open(const QString &path, Mode mode, int lockWaitMs, Failure *failure);

    int fd() const { return m_fd; }
    qint64 size() const { return qint64(m_status.st_size); }
    FileKey key() const;

    // Fails with errno set; a file that shrank under its lock gives EIO.
    bool readAt(qint64 offset, char *buffer, qint64 count) const;
    // The whole file, as large as it was when it was locked.
    bool readAll(QByteArray *data, Failure *failure) const;
    // Whether the file holds nothing but line ends after a UTF-8 byte-order
    // mark; read in chunks, whatever its size.
    bool holdsOnlyLineEnds(bool *only) const;

private:
    bool lock(int operation, const QDeadlineTimer &deadline, int lockWaitMs, Failure *failure) const;

    int m_fd = -1;
    struct stat m_status {};
};

bool isLineEnd(char c);
// What no line can hold.
bool holdsLineBreakOrNul(const QByteArray &text);

// The UTF-8 byte-order mark, which an editor may put before line 1.
bool startsWithUtf8Mark(const QByteArray &data);
constexpr int utf8MarkBytes = 3;

// Fills lines->spans from lines->data; a UTF-8 byte-order mark is not part
// of line 1. Fails over maxLines.
bool splitLines(Lines *lines, Failure *failure);

// A new or renamed file survives a power cut only once its folder is synced.
bool syncFolder(const QString &path);

// Writes the content as the new file at the path (the old one stays whole
// until the new one is complete); removes the file when no line is left
// (the content is all line ends). Called while the file's exclusive lock is
// held.
bool replaceFile(const QString &path, const QByteArray &content, Failure *failure);

// Adds the bytes at the end of the file locked exclusively, synced with its
// folder; on failure what was written is cut back. A last line without its
// end is ended with CR LF first when `endLastLine`, and refused otherwise
// (FileProblem::None: the content's problem, not the file's).
bool appendLocked(const LockedFile &file, const QString &path, const QByteArray &bytes, bool endLastLine,
                  Failure *failure);

// What a start clears of one file under its exclusive lock: the new files
// of its rewrites that never finished ("<file>.<pid>.new") and the file
// itself when `holdsNoLine` says so. Reasons go to `errors`.
using HoldsNoLine = std::function<bool(const LockedFile &file, bool *noLine, Failure *failure)>;
void tidyFile(const QString &path, const HoldsNoLine &holdsNoLine, int lockWaitMs, QStringList *errors);

} // namespace RecoveryFile
