/*
 * Gives POSIX file access under flock locks for line-based files. LockedFile opens the regular
 * file at a path without following a link or blocking, polls its lock against a deadline shared
 * with any open DatabaseWaitScope, and opens again if the path was switched meanwhile. Reads use
 * the size recorded once the lock was held. Changes go two ways: Replacement builds
 * "<path>.<pid>.new" through a 1 MiB buffer and renames it over the file, while appendLocked and
 * appendBytes write at the end and cut back on failure; both sync the folder. Every call reports
 * through a Failure, whose non-empty text marks a failure.
 */
#include "locked_file.h"

#include "database_wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace RecoveryFile {

namespace {

// The buffer of a Replacement: large enough for few writes, small beside
// what a rewrite may hold.
constexpr int bufferBytes = 1 << 20;

// Folds a stat time into one count of nanoseconds, e.g. 2 s and 5 ns give 2000000005.
qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Writes with pwrite at explicit offsets, so the descriptor's own position is neither used nor
// moved; a short write goes on from where it stopped, EINTR retries, and a write of zero bytes is
// reported as ENOSPC so errno always names a reason.
bool writeAll(int fd, qint64 offset, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t put = ::pwrite(fd, data, size_t(left), off_t(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        data += put;
        offset += put;
        left -= put;
    }
    return true;
}

// A path already gone counts as removed, so a second tidy-up or another remover is no failure;
// other errors are classed as writing, since a removal changes the folder.
bool removeEntry(const QString &path, Failure *failure)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    return failure->failSystem(problemOf(errno, true), "remove", errno);
}

} // namespace

// Clears both outputs at once, so failed() afterwards reports only what this call set; the class
// pointer may be null when only the text is wanted.
Failure::Failure(QString *error, FileProblem *problem) : m_error(error), m_problem(problem)
{
    m_error->clear();
    if (m_problem)
        *m_problem = FileProblem::None;
}

// Returns false so a caller can return its result in one statement.
bool Failure::fail(FileProblem problem, const QString &text)
{
    *m_error = text;
    if (m_problem)
        *m_problem = problem;
    return false;
}

bool Failure::failSystem(FileProblem problem, const char *what, int code)
{
    return fail(problem, QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(code))));
}

FileProblem problemOf(int code, bool writing)
{
    switch (code) {
    case EISDIR:
    case ENXIO: // a FIFO without reader, a socket, a device without driver
    case ENODEV:
        return FileProblem::NotRegularFile;
    case ELOOP: // O_NOFOLLOW met a link
        return FileProblem::SymbolicLink;
    case EACCES:
    case EPERM:
        // e.g. EACCES on an open with O_CREAT gives ReadOnly, on a read-only open Unreadable.
        return writing ? FileProblem::ReadOnly : FileProblem::Unreadable;
    case EROFS:
        return FileProblem::ReadOnly;
    default:
        return FileProblem::Io;
    }
}

LockedFile::~LockedFile()
{
    // Closing the descriptor also drops its flock lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LockedFile::open(const QString &path, Mode mode, int lockWaitMs, Failure *failure, const std::atomic_bool *stop)
{
    const QByteArray name = QFile::encodeName(path);
    // Only ExclusiveCreate may create the file and opens it read-write; the other modes open
    // read-only.
    const bool creating = mode == ExclusiveCreate;
    // O_NONBLOCK: opening a FIFO must not wait for its other end.
    // O_NOFOLLOW: a link in the file's place would have this program read,
    // write or empty whatever it points to.
    const int flags = (creating ? O_RDWR | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    // An operator action waits for its files and the database within one bound.
    qint64 waitMs = qMax(0, lockWaitMs);
    // The action's remaining budget caps the wait, e.g. lockWaitMs 5000 with 1200 ms left waits at
    // most 1200 ms.
    if (DatabaseWaitScope::current())
        waitMs = qMin(waitMs, DatabaseWaitScope::remainingMs());
    // Set once before the loop, so a reopen after a replaced file shares the same deadline instead
    // of starting a new one.
    const QDeadlineTimer deadline(waitMs);
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_fd = ::open(name.constData(), flags, 0644);
        if (m_fd < 0) {
            // A missing file leaves the Failure empty, so failed() tells the caller it simply does
            // not exist.
            if (errno == ENOENT && !creating)
                return false;
            return failure->failSystem(problemOf(errno, creating), "open", errno);
        }
        if (::fstat(m_fd, &m_status) != 0)
            return failure->failSystem(FileProblem::Io, "stat", errno);
        // Checked before locking, so a directory, FIFO or device is refused without any wait.
        if (!S_ISREG(m_status.st_mode))
            return failure->fail(FileProblem::NotRegularFile, QStringLiteral("not a regular file"));
        if (!lock(mode == Shared ? LOCK_SH : LOCK_EX, deadline, failure, stop))
            return false;
        // Taken again under the lock: the size and times are now those the lock protects, which
        // size() and readAll rely on.
        if (::fstat(m_fd, &m_status) != 0)
            return failure->failSystem(FileProblem::Io, "stat", errno);
        struct stat standing {};
        // The path must still name the locked inode; lstat makes a link placed there meanwhile a
        // mismatch too, and a renamed-over or removed file sends the loop to open again.
        if (::lstat(name.constData(), &standing) == 0 && standing.st_dev == m_status.st_dev
            && standing.st_ino == m_status.st_ino)
            return true;
        ::close(m_fd); // replaced or removed meanwhile
        m_fd = -1;
    }
    return failure->fail(FileProblem::Io, QStringLiteral("the file keeps being replaced"));
}

// Built from the status taken once the lock was held: device and inode name the file, size and
// both times its state.
FileKey LockedFile::key() const
{
    FileKey key;
    key.exists = true;
    key.device = quint64(m_status.st_dev);
    key.inode = quint64(m_status.st_ino);
    key.size = qint64(m_status.st_size);
    key.modifiedNs = nanoseconds(m_status.st_mtim);
    key.changedNs = nanoseconds(m_status.st_ctim);
    return key;
}

// pread at fixed offsets shares no file position between calls; short reads continue, and an end
// of file before count bytes gives EIO.
bool LockedFile::readAt(qint64 offset, char *buffer, qint64 count) const
{
    while (count > 0) {
        const ssize_t got = ::pread(m_fd, buffer, size_t(count), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO; // the file shrank under its lock
            return false;
        }
        buffer += got;
        offset += got;
        count -= got;
    }
    return true;
}

bool LockedFile::readAll(QByteArray *data, Failure *failure,
                         const std::function<bool(const char *chunk, int count)> &chunkRead) const
{
    data->clear();
    // Refused before allocating; the int conversions of size() below rely on this bound.
    if (size() > maxFileBytes)
        return failure->fail(FileProblem::TooLarge, QStringLiteral("the file is larger than %1 bytes").arg(maxFileBytes));
    data->resize(int(size()));
    char *bytes = data->data();
    // Only the size recorded at lock time is read; bytes added later are not.
    for (qint64 offset = 0; offset < size(); offset += readChunkBytes) {
        const int count = int(qMin<qint64>(readChunkBytes, size() - offset));
        if (!readAt(offset, bytes + offset, count)) {
            data->clear();
            return failure->failSystem(FileProblem::Io, "read", errno);
        }
        if (chunkRead && !chunkRead(bytes + offset, count)) {
            data->clear();
            // The callback may already have set its own reason (readLines' line limit); only
            // otherwise is it marked "stopped".
            if (!failure->failed())
                failure->fail(FileProblem::None, QStringLiteral("stopped"));
            return false;
        }
    }
    return true;
}

// Scans through a 64 KiB stack buffer and stops at the first chunk with another byte; the mark is
// skipped in the first chunk only, e.g. EF BB BF 0D 0A holds only line ends.
bool LockedFile::holdsOnlyLineEnds(bool *only, const std::atomic_bool *stop) const
{
    *only = true;
    char chunk[64 * 1024];
    for (qint64 offset = 0; offset < size() && *only; offset += qint64(sizeof chunk)) {
        if (stop && stop->load()) {
            *only = false;
            return true;
        }
        const qint64 count = qMin<qint64>(qint64(sizeof chunk), size() - offset);
        if (!readAt(offset, chunk, count))
            return false;
        const qint64 from = offset == 0 && startsWithUtf8Mark(QByteArray::fromRawData(chunk, int(count)))
            ? utf8MarkBytes
            : 0;
        *only = std::all_of(chunk + from, chunk + count, isLineEnd);
    }
    return true;
}

// Polls the lock with short sleeps until the deadline: flock itself would
// wait without a bound for a program that stopped holding it. The time
// waited is charged to the thread's open DatabaseWaitScope, if any.
bool LockedFile::lock(int operation, const QDeadlineTimer &deadline, Failure *failure,
                      const std::atomic_bool *stop) const
{
    QElapsedTimer waited;
    waited.start();
    // Every exit charges the whole time spent here, success or failure, so the action's remaining
    // budget shrinks by it.
    const auto charge = [&waited] { DatabaseWaitScope::chargeAll(waited.elapsed()); };
    // Sleeps grow 1, 2, 4, 8, 16, 16 ms, each cut to what the deadline leaves, so a freed lock is
    // taken soon without spinning.
    unsigned long sleepMs = 1;
    for (;;) {
        if (::flock(m_fd, operation | LOCK_NB) == 0) {
            charge();
            return true;
        }
        // Interrupted by a signal: tries again at once, without sleeping.
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            charge();
            return failure->failSystem(FileProblem::Io, "lock", errno);
        }
        if (stop && stop->load()) {
            charge();
            return failure->fail(FileProblem::None, QStringLiteral("stopped"));
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0) {
            charge();
            return failure->fail(FileProblem::Locked,
                                 QStringLiteral("locked by another program (waited %1 ms)").arg(waited.elapsed()));
        }
        QThread::msleep(qMin<unsigned long>(sleepMs, (unsigned long)left));
        sleepMs = qMin<unsigned long>(sleepMs * 2, 16);
    }
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool holdsLineBreakOrNul(const QByteArray &text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return isLineEnd(c) || c == '\0'; });
}

bool startsWithUtf8Mark(const QByteArray &data)
{
    return data.startsWith("\xEF\xBB\xBF");
}

// A CR always ends a line; an LF only when not right after a CR, so CR LF is one end and LF CR
// two; m_afterCr carries across chunks, e.g. "a\r" then "\nb" give one end plus the open line b,
// so lines() is 2.
void LineCounter::add(const char *bytes, int count)
{
    qint64 ends = 0;
    bool afterCr = m_afterCr;
    for (int i = 0; i < count; ++i) {
        const char c = bytes[i];
        ends += (c == '\r') | ((c == '\n') & !afterCr);
        afterCr = c == '\r';
    }
    m_ends += ends;
    m_afterCr = afterCr;
    // An empty chunk leaves m_inLine as it was.
    if (count > 0)
        m_inLine = !isLineEnd(bytes[count - 1]);
}

bool readLines(const LockedFile &file, Lines *lines, Failure *failure, const std::atomic_bool *stop)
{
    LineCounter counter;
    bool first = true;
    const auto counted = [&](const char *chunk, int count) {
        // As LineCursor does, a byte-order mark is not part of line 1.
        if (first && startsWithUtf8Mark(QByteArray::fromRawData(chunk, count))) {
            // Only the counting skips the mark; lines->data keeps it, since readAll fills the
            // buffer itself.
            chunk += utf8MarkBytes;
            count -= utf8MarkBytes;
        }
        first = false;
        counter.add(chunk, count);
        // Checked per chunk, so an oversized file fails early; fail() returns false, which ends
        // the read with this reason rather than "stopped".
        if (counter.lines() > maxLines)
            return failure->fail(FileProblem::TooLarge, QStringLiteral("the file has more than %1 lines").arg(maxLines));
        return !(stop && stop->load());
    };
    // Stays 0 on any failure.
    lines->count = 0;
    if (!file.readAll(&lines->data, failure, counted))
        return false;
    lines->count = int(counter.lines());
    return true;
}

// Opens and fsyncs the folder holding path, making a create, rename or remove there durable; false
// when the folder cannot be opened or synced.
bool syncFolder(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The name carries the process id, e.g. "list.txt.4711.new", so two processes never share one and
// tidyFile can find leftovers by that pattern.
Replacement::Replacement(const QString &path)
    : m_path(path)
    , m_temporaryName(QFile::encodeName(path + QStringLiteral(".%1.new").arg(::getpid())))
{
}

Replacement::~Replacement()
{
    // Still open means commit() never ran: the half-made file is closed and removed, and the file
    // at the path stays as it was.
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temporaryName.constData());
    }
}

bool Replacement::start(Failure *failure)
{
    // A leftover of this process id is ours to replace; O_EXCL makes sure
    // that nothing but a new regular file is written (no FIFO, no link).
    ::unlink(m_temporaryName.constData());
    m_fd = ::open(m_temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return failure->failSystem(problemOf(errno, true), "create", errno);
    // Reserved once, so the appends below do not reallocate.
    m_buffer.reserve(bufferBytes);
    return true;
}

void Replacement::write(const char *bytes, qint64 count)
{
    if (count <= 0)
        return;
    // Counted also after a failed write: a rewrite that failed must not
    // take the file for one without lines and remove it.
    m_holdsLine = m_holdsLine || !std::all_of(bytes, bytes + count, isLineEnd);
    if (m_writeError != 0)
        return;
    // The last byte given, which writeKept looks at.
    m_last = bytes[count - 1];
    while (count > 0) {
        // Fills the buffer to exactly bufferBytes before each flush, e.g. 1.5 MiB into an empty
        // buffer flushes 1 MiB and keeps 0.5 MiB.
        const int room = bufferBytes - m_buffer.size();
        const int taken = int(qMin<qint64>(room, count));
        m_buffer.append(bytes, taken);
        bytes += taken;
        count -= taken;
        if (m_buffer.size() == bufferBytes && !flush())
            return;
    }
}

void Replacement::writeKept(const char *bytes, qint64 count)
{
    if (count > 0 && bytes[0] == '\n' && m_last == '\r')
        write("\n", 1);
    write(bytes, count);
}

// Bytes at the start of a file that a read takes for a byte-order mark (the
// set-aside list reads FF FE and FE FF as UTF-16).
static bool startsLikeMark(const QByteArray &bytes)
{
    return startsWithUtf8Mark(bytes) || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
}

bool Replacement::flush()
{
    // A first line that begins with such bytes reads the same only after a
    // UTF-8 mark, which every read skips.
    if (m_written == 0 && startsLikeMark(m_buffer))
        m_buffer.prepend("\xEF\xBB\xBF");
    // The first errno is kept for commit(); later flushes skip writing but still empty the buffer.
    if (m_writeError == 0 && !writeAll(m_fd, m_written, m_buffer))
        m_writeError = errno;
    // The offset of the next flush; it is 0 only before the first one, so the mark check runs on
    // the file's first bytes alone.
    m_written += m_buffer.size();
    m_buffer.resize(0);
    return m_writeError == 0;
}

bool Replacement::commit(Failure *failure)
{
    // Short-circuits: with no line nothing is flushed or synced; syncing before the rename keeps
    // the new name from ever pointing at unwritten data.
    const bool written = m_holdsLine && flush() && ::fsync(m_fd) == 0;
    // Read before close and unlink can change errno; when fsync failed m_writeError is 0, so errno
    // names that failure.
    const int writeError = m_writeError != 0 ? m_writeError : errno;
    ::close(m_fd);
    m_fd = -1;
    // A rewrite of nothing but line ends removes the file at the path instead of installing an
    // empty one.
    if (!m_holdsLine) {
        ::unlink(m_temporaryName.constData());
        if (!removeEntry(m_path, failure))
            return false;
        syncFolder(m_path);
        return true;
    }
    // rename swaps the file in one step, so a reader sees the old file or the new one, never a
    // mix.
    if (written && ::rename(m_temporaryName.constData(), QFile::encodeName(m_path).constData()) == 0) {
        syncFolder(m_path);
        return true;
    }
    // A failed rename after a good write is classed as a change to the folder; otherwise the write
    // or fsync error is reported as Io.
    if (written)
        failure->failSystem(problemOf(errno, true), "rename", errno);
    else
        failure->failSystem(FileProblem::Io, "write", writeError);
    ::unlink(m_temporaryName.constData());
    return false;
}

// A content of only line ends removes the file, as commit() does.
bool replaceFile(const QString &path, const QByteArray &content, Failure *failure)
{
    Replacement replacement(path);
    if (!replacement.start(failure))
        return false;
    replacement.write(content);
    return replacement.commit(failure);
}

bool appendLocked(const LockedFile &file, const QString &path, const QByteArray &bytes, bool endLastLine,
                  Failure *failure)
{
    const qint64 start = file.size();
    QByteArray added = bytes;
    // A file of a byte-order mark alone has no last line.
    char tail[utf8MarkBytes] = {};
    // Up to the last three bytes: a 2-byte file reads both, an empty file none and gets no CR LF.
    const int tailBytes = int(qMin<qint64>(start, utf8MarkBytes));
    if (tailBytes > 0 && !file.readAt(start - tailBytes, tail, tailBytes))
        return failure->failSystem(FileProblem::Io, "read", errno);
    // Exactly EF BB BF counts as empty; a longer file ending in BF does not.
    const bool onlyMark = start == utf8MarkBytes && startsWithUtf8Mark(QByteArray::fromRawData(tail, tailBytes));
    if (tailBytes > 0 && !onlyMark && !isLineEnd(tail[tailBytes - 1])) {
        if (!endLastLine)
            return failure->fail(FileProblem::None, QStringLiteral("its last line has no line end"));
        // e.g. a file ending in "a" with bytes "b\r\n" gets "\r\nb\r\n".
        added.prepend("\r\n");
    }
    return appendBytes(file, path, added, failure);
}

bool appendBytes(const LockedFile &file, const QString &path, const QByteArray &bytes, Failure *failure)
{
    const qint64 start = file.size();
    // Writes from the size recorded when the lock was taken, then syncs file and folder; a failed
    // folder sync also counts as failure and cuts the append back.
    if (writeAll(file.fd(), start, bytes) && ::fsync(file.fd()) == 0 && syncFolder(path))
        return true;
    failure->failSystem(FileProblem::Io, "write", errno);
    // Nothing half-written stays behind.
    if (::ftruncate(file.fd(), off_t(start)) == 0)
        ::fsync(file.fd());
    return false;
}

void tidyFile(const QString &path, const HoldsNoLine &holdsNoLine, int lockWaitMs, QStringList *errors,
              const std::atomic_bool *stop)
{
    if (stop && stop->load())
        return;
    const QFileInfo info(path);
    const QDir dir = info.absoluteDir();
    const QString name = info.fileName();
    // Only "<name>.<digits>.new", as a Replacement names its file; the glob below also lets names
    // such as "<name>.tmp.new" through, which this refuses.
    const QRegularExpression leftoverName(QStringLiteral("^%1\\.[0-9]+\\.new$").arg(QRegularExpression::escape(name)));
    QStringList leftovers;
    const QStringList entries = dir.entryList({name + QStringLiteral(".*.new")},
                                              QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        struct stat status {};
        // Rewrites make regular files; anything else of the name is not theirs.
        if (leftoverName.match(entry).hasMatch()
            && ::lstat(QFile::encodeName(dir.filePath(entry)).constData(), &status) == 0 && S_ISREG(status.st_mode))
            leftovers << dir.filePath(entry);
    }
    // A rewrite makes its new file while it holds the file's lock: holding
    // it, no rewrite is under way. With no file there is no lock to take
    // but the one of a file made for it, which then goes as holding no line.
    QString error;
    Failure failure(&error, nullptr);
    LockedFile file;
    // With leftovers, ExclusiveCreate makes a missing file so their removal still happens under a
    // lock; without them, a missing file ends the tidy-up quietly.
    if (!file.open(path, leftovers.isEmpty() ? LockedFile::Exclusive : LockedFile::ExclusiveCreate, lockWaitMs,
                   &failure, stop)) {
        // A missing file or a stop adds no error.
        if (failure.failed() && !(stop && stop->load()))
            errors->append(QStringLiteral("%1: %2").arg(path, error));
        return;
    }
    bool removed = false;
    // One error string serves each step; every Failure clears it first, so each appended entry
    // holds only that step's reason.
    const auto removeFile = [&](const QString &target) {
        Failure removal(&error, nullptr);
        if (removeEntry(target, &removal))
            removed = true;
        else
            errors->append(QStringLiteral("%1: %2").arg(target, error));
    };
    for (const QString &leftover : qAsConst(leftovers))
        removeFile(leftover);
    bool noLine = false;
    Failure reading(&error, nullptr);
    // A stop after the check keeps the file for the next start.
    if (!holdsNoLine(file, &noLine, &reading))
        errors->append(QStringLiteral("%1: %2").arg(path, error));
    else if (noLine && !(stop && stop->load()))
        removeFile(path);
    // One folder sync covers every removal.
    if (removed)
        syncFolder(path);
}

} // namespace RecoveryFile
