#include "recovery_file.h"

#include "record_line.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RecoveryFile {

namespace {

// The reason of a failed call, in English and by class.
class Failure
{
public:
    Failure(QString *error, FileProblem *problem) : m_error(error), m_problem(problem)
    {
        m_error->clear();
        set(FileProblem::None);
    }

    bool fail(FileProblem problem, const QString &text)
    {
        *m_error = text;
        set(problem);
        return false;
    }
    bool failSystem(FileProblem problem, const char *what, int code)
    {
        return fail(problem, QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(code))));
    }
    bool failed() const { return !m_error->isEmpty(); }

private:
    void set(FileProblem problem)
    {
        if (m_problem)
            *m_problem = problem;
    }

    QString *m_error;
    FileProblem *m_problem;
};

FileProblem openProblem(int code, bool creating)
{
    switch (code) {
    case EISDIR:
    case ENXIO: // a FIFO without reader, a socket, a device without driver
    case ENODEV:
        return FileProblem::NotRegularFile;
    case EACCES:
    case EPERM:
        return creating ? FileProblem::Io : FileProblem::Unreadable;
    case ELOOP:
        return FileProblem::Unreadable;
    default:
        return FileProblem::Io;
    }
}

qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// A file descriptor holding a lock on the regular file that stands at the
// path now: a file replaced or removed while the lock was awaited is opened
// again. Neither the open nor the wait for the lock blocks beyond the
// deadline.
class LockedFile
{
public:
    enum Mode { Shared, Exclusive, ExclusiveCreate };

    ~LockedFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // False without a failure when the file does not exist (and Mode is
    // not ExclusiveCreate).
    bool open(const QString &path, Mode mode, int lockWaitMs, Failure *failure)
    {
        const QByteArray name = QFile::encodeName(path);
        const bool creating = mode == ExclusiveCreate;
        // O_NONBLOCK: opening a FIFO must not wait for its other end.
        const int flags = (creating ? O_RDWR | O_CREAT : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
        const QDeadlineTimer deadline(qMax(0, lockWaitMs));
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_fd = ::open(name.constData(), flags, 0644);
            if (m_fd < 0) {
                if (errno == ENOENT && !creating)
                    return false;
                return failure->failSystem(openProblem(errno, creating), "open", errno);
            }
            if (::fstat(m_fd, &m_status) != 0)
                return failure->failSystem(FileProblem::Io, "stat", errno);
            if (!S_ISREG(m_status.st_mode))
                return failure->fail(FileProblem::NotRegularFile, QStringLiteral("not a regular file"));
            if (!lock(mode == Shared ? LOCK_SH : LOCK_EX, deadline, lockWaitMs, failure))
                return false;
            if (::fstat(m_fd, &m_status) != 0)
                return failure->failSystem(FileProblem::Io, "stat", errno);
            struct stat standing {};
            if (::stat(name.constData(), &standing) == 0 && standing.st_dev == m_status.st_dev
                && standing.st_ino == m_status.st_ino)
                return true;
            ::close(m_fd); // replaced or removed meanwhile
            m_fd = -1;
        }
        return failure->fail(FileProblem::Io, QStringLiteral("the file keeps being replaced"));
    }

    int fd() const { return m_fd; }
    qint64 size() const { return qint64(m_status.st_size); }

    FileKey key() const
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

    bool readAt(qint64 offset, char *buffer, qint64 count) const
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

    // The whole file, as large as it was when it was locked.
    bool readAll(QByteArray *data, Failure *failure) const
    {
        if (size() > maxFileBytes)
            return failure->fail(FileProblem::TooLarge,
                                 QStringLiteral("the file is larger than %1 bytes").arg(maxFileBytes));
        data->resize(int(size()));
        if (!readAt(0, data->data(), size())) {
            data->clear();
            return failure->failSystem(FileProblem::Io, "read", errno);
        }
        return true;
    }

    // Whether the file holds nothing but line ends.
    bool isBlank(bool *blank) const
    {
        *blank = true;
        char chunk[64 * 1024];
        for (qint64 offset = 0; offset < size() && *blank; offset += qint64(sizeof chunk)) {
            const qint64 count = qMin<qint64>(qint64(sizeof chunk), size() - offset);
            if (!readAt(offset, chunk, count))
                return false;
            *blank = std::all_of(chunk, chunk + count, [](char c) { return c == '\r' || c == '\n'; });
        }
        return true;
    }

private:
    // Polls the lock with short sleeps until the deadline: flock itself
    // would wait without a bound for a program that stopped holding it.
    bool lock(int operation, const QDeadlineTimer &deadline, int lockWaitMs, Failure *failure) const
    {
        unsigned long sleepMs = 1;
        for (;;) {
            if (::flock(m_fd, operation | LOCK_NB) == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return failure->failSystem(FileProblem::Io, "lock", errno);
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                return failure->fail(FileProblem::Locked,
                                     QStringLiteral("locked by another program (waited %1 ms)").arg(lockWaitMs));
            QThread::msleep(qMin<unsigned long>(sleepMs, (unsigned long)left));
            sleepMs = qMin<unsigned long>(sleepMs * 2, 16);
        }
    }

    int m_fd = -1;
    struct stat m_status {};
};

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

// A new or renamed file survives a power cut only once its folder is synced.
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

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool splitLines(Lines *lines, Failure *failure)
{
    lines->spans.clear();
    const char *data = lines->data.constData();
    const int size = lines->data.size();
    // Sized once, from the line ends there are: a file of line ends alone
    // must not grow the list past what memory holds.
    const qint64 ends = std::count_if(data, data + size, isLineEnd);
    if (ends > maxLines)
        return failure->fail(FileProblem::TooLarge, QStringLiteral("the file has more than %1 lines").arg(maxLines));
    lines->spans.reserve(int(ends) + 1);
    int start = 0;
    for (int i = 0; i < size; ++i) {
        if (!isLineEnd(data[i]))
            continue;
        const int endLength = data[i] == '\r' && i + 1 < size && data[i + 1] == '\n' ? 2 : 1;
        lines->spans.append({start, i - start, endLength});
        i += endLength - 1;
        start = i + 1;
    }
    if (start < size)
        lines->spans.append({start, size - start, 0});
    return true;
}

bool readLocked(const LockedFile &file, Lines *lines, Failure *failure)
{
    return file.readAll(&lines->data, failure) && splitLines(lines, failure);
}

// The lines of the file under its exclusive lock, for a rewrite. False
// without a failure when there is no file.
bool readForRewrite(LockedFile *file, const QString &path, int lockWaitMs, Lines *lines, Failure *failure)
{
    return file->open(path, LockedFile::Exclusive, lockWaitMs, failure) && readLocked(*file, lines, failure);
}

// Writes the content as the new file at the path (the old one stays whole
// until the new one is complete); removes the file when no line is left.
bool replaceFile(const QString &path, const QByteArray &content, Failure *failure)
{
    if (std::all_of(content.begin(), content.end(), isLineEnd)) {
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            return failure->failSystem(FileProblem::Io, "remove", errno);
        syncFolder(path);
        return true;
    }
    const QString temporary = path + QStringLiteral(".%1.new").arg(::getpid());
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // A leftover of this process id is ours to replace; O_EXCL makes sure
    // that nothing but a new regular file is written (no FIFO, no link).
    ::unlink(temporaryName.constData());
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return failure->failSystem(openProblem(errno, true), "create", errno);
    const bool written = writeAll(fd, 0, content) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    if (written && ::rename(temporaryName.constData(), QFile::encodeName(path).constData()) == 0) {
        syncFolder(path);
        return true;
    }
    if (written)
        failure->failSystem(FileProblem::Io, "rename", errno);
    else
        failure->failSystem(FileProblem::Io, "write", writeError);
    ::unlink(temporaryName.constData());
    return false;
}

// Adds bytes that follow a removed line. A lone CR ending the text so far
// and an LF starting the bytes would read as one CR LF, one line less: the
// CR is given its LF.
void appendKept(QByteArray *content, const char *bytes, int count)
{
    if (count > 0 && bytes[0] == '\n' && content->endsWith('\r'))
        content->append('\n');
    content->append(bytes, count);
}

void appendLine(QByteArray *content, const Lines &lines, int index)
{
    const Lines::Span &span = lines.spans.at(index);
    appendKept(content, lines.data.constData() + span.offset, span.length + span.endLength);
}

// Rewrites the locked file read as `now` without one line of each text in
// `toRemove` (a text given twice removes two lines).
bool rewriteWithout(const QString &path, const Lines &now, QHash<QByteArray, int> toRemove, Failure *failure)
{
    QByteArray content;
    content.reserve(now.data.size());
    int removed = 0;
    for (int i = 0; i < now.count(); ++i) {
        auto found = toRemove.find(now.line(i));
        if (found != toRemove.end() && found.value() > 0) {
            --found.value();
            ++removed;
            continue;
        }
        appendLine(&content, now, i);
    }
    if (removed == 0)
        return true; // none of them was there
    return replaceFile(path, content, failure);
}

} // namespace

QString problemText(FileProblem problem)
{
    switch (problem) {
    case FileProblem::None:
        return QString();
    case FileProblem::Locked:
        return QStringLiteral("被其他程序锁定");
    case FileProblem::NotRegularFile:
        return QStringLiteral("不是普通文件");
    case FileProblem::Unreadable:
        return QStringLiteral("无法读取");
    case FileProblem::TooLarge:
        return QStringLiteral("超过 1 GiB 或 1 亿行");
    case FileProblem::Io:
        return QStringLiteral("读写出错");
    }
    return QString();
}

bool FileKey::operator==(const FileKey &other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size
        && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

QByteArray Lines::line(int index) const
{
    const Span &span = spans.at(index);
    return QByteArray::fromRawData(data.constData() + span.offset, span.length);
}

bool readUnlessKnown(const QString &path, const std::function<bool(const FileKey &)> &isKnown, Lines *lines,
                     bool *wasRead, QString *error, FileProblem *problem, int lockWaitMs)
{
    *lines = Lines();
    *wasRead = false;
    Failure failure(error, problem);
    LockedFile file;
    if (!file.open(path, LockedFile::Shared, lockWaitMs, &failure))
        return !failure.failed();
    lines->key = file.key();
    if (isKnown && isKnown(lines->key))
        return true;
    if (!readLocked(file, lines, &failure)) {
        const FileKey key = lines->key;
        *lines = Lines();
        lines->key = key;
        return false;
    }
    *wasRead = true;
    return true;
}

bool read(const QString &path, Lines *lines, QString *error, FileProblem *problem, int lockWaitMs)
{
    bool wasRead = false;
    return readUnlessKnown(path, nullptr, lines, &wasRead, error, problem, lockWaitMs);
}

bool appendLines(const QString &path, const QList<QByteArray> &lines, QString *error, int lockWaitMs,
                 FileProblem *problem)
{
    Failure failure(error, problem);
    QByteArray bytes;
    for (const QByteArray &line : lines) {
        if (std::any_of(line.begin(), line.end(), [](char c) { return isLineEnd(c) || c == '\0'; }))
            return failure.fail(FileProblem::None, QStringLiteral("a line to append holds a line break or NUL"));
        bytes += line + "\r\n";
    }
    if (bytes.isEmpty())
        return true;
    LockedFile file;
    if (!file.open(path, LockedFile::ExclusiveCreate, lockWaitMs, &failure))
        return false;
    const qint64 start = file.size();
    if (start > 0) {
        char last = 0;
        if (!file.readAt(start - 1, &last, 1))
            return failure.failSystem(FileProblem::Io, "read", errno);
        // The operator ends, mends or deletes such a line; an append that
        // ended it would make a record of what may be a cut-off one.
        if (!isLineEnd(last))
            return failure.fail(FileProblem::None, QStringLiteral("its last line has no line end"));
    }
    if (writeAll(file.fd(), start, bytes) && ::fsync(file.fd()) == 0 && syncFolder(path))
        return true;
    failure.failSystem(FileProblem::Io, "write", errno);
    // Nothing half-written stays behind.
    if (::ftruncate(file.fd(), off_t(start)) == 0)
        ::fsync(file.fd());
    return false;
}

bool append(const QString &path, const QList<burn_record> &records, QList<QByteArray> *written, QString *error,
            int lockWaitMs, FileProblem *problem)
{
    if (written)
        written->clear();
    QList<QByteArray> lines;
    for (const burn_record &record : records) {
        const QByteArray line = RecordLine::format(record);
        if (std::any_of(line.begin(), line.end(), [](char c) { return isLineEnd(c) || c == '\0'; })) {
            Failure(error, problem).fail(FileProblem::None,
                                         QStringLiteral("the record of ID \"%1\" holds a line break or NUL")
                                             .arg(record.key_name));
            return false;
        }
        lines << line;
    }
    if (!appendLines(path, lines, error, lockWaitMs, problem))
        return false;
    if (written)
        *written = lines;
    return true;
}

bool removeLines(const QString &path, const QList<QByteArray> &lines, QString *error, int lockWaitMs,
                 FileProblem *problem)
{
    Failure failure(error, problem);
    if (lines.isEmpty())
        return true;
    LockedFile file;
    Lines now;
    if (!readForRewrite(&file, path, lockWaitMs, &now, &failure))
        return !failure.failed();
    QHash<QByteArray, int> toRemove;
    for (const QByteArray &line : lines)
        ++toRemove[line];
    return rewriteWithout(path, now, toRemove, &failure);
}

bool removeLines(const QString &path, const Lines &seen, const QVector<bool> &remove, QString *error,
                 int lockWaitMs, FileProblem *problem)
{
    Failure failure(error, problem);
    if (!std::any_of(remove.begin(), remove.end(), [](bool marked) { return marked; }))
        return true;
    LockedFile file;
    Lines now;
    if (!readForRewrite(&file, path, lockWaitMs, &now, &failure))
        return !failure.failed();
    const int seenSize = seen.data.size();
    // Lines appended since leave the lines seen as they were, unless an LF
    // added after a lone CR turned it into a CR LF.
    const bool onlyAppended = now.data.size() >= seenSize
        && std::memcmp(now.data.constData(), seen.data.constData(), size_t(seenSize)) == 0
        && !(seen.data.endsWith('\r') && now.data.size() > seenSize && now.data.at(seenSize) == '\n');
    if (onlyAppended) {
        QByteArray content;
        content.reserve(now.data.size());
        for (int i = 0; i < seen.count(); ++i) {
            if (!remove.value(i))
                appendLine(&content, seen, i);
        }
        appendKept(&content, now.data.constData() + seenSize, now.data.size() - seenSize);
        return replaceFile(path, content, &failure);
    }
    // Someone rewrote it meanwhile: remove by content.
    QHash<QByteArray, int> toRemove;
    for (int i = 0; i < seen.count(); ++i) {
        if (remove.value(i))
            ++toRemove[QByteArray(seen.line(i).constData(), seen.spans.at(i).length)];
    }
    return rewriteWithout(path, now, toRemove, &failure);
}

bool tidyFolder(const QString &folder, QString *error, int lockWaitMs)
{
    error->clear();
    QStringList errors;
    const QDir dir(folder);
    for (const char *name : {fileName, writeAheadFileName}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        const QRegularExpression leftoverName(
            QStringLiteral("^%1\\.[0-9]+\\.new$").arg(QRegularExpression::escape(QString::fromLatin1(name))));
        QStringList leftovers;
        const QStringList entries =
            dir.entryList({QString::fromLatin1(name) + QStringLiteral(".*.new")},
                          QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            if (leftoverName.match(entry).hasMatch())
                leftovers << dir.filePath(entry);
        }
        // A rewrite makes its new file while it holds the record file's
        // lock: holding it, no rewrite is under way. With no record file
        // there is no lock to take but the one of a file made for it, which
        // then goes as blank.
        QString fileError;
        Failure failure(&fileError, nullptr);
        LockedFile file;
        const bool locked = file.open(path, leftovers.isEmpty() ? LockedFile::Exclusive : LockedFile::ExclusiveCreate,
                                      lockWaitMs, &failure);
        if (!locked) {
            if (failure.failed())
                errors << QStringLiteral("%1: %2").arg(path, fileError);
            continue;
        }
        const auto removeFile = [&errors](const QString &target) {
            if (::unlink(QFile::encodeName(target).constData()) == 0 || errno == ENOENT)
                return true;
            errors << QStringLiteral("%1: remove: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        };
        bool removed = false;
        for (const QString &leftover : qAsConst(leftovers))
            removed |= removeFile(leftover);
        bool blank = false;
        if (!file.isBlank(&blank))
            errors << QStringLiteral("%1: read: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        else if (blank)
            removed |= removeFile(path);
        if (removed)
            syncFolder(path);
    }
    *error = errors.join(QStringLiteral("; "));
    return errors.isEmpty();
}

} // namespace RecoveryFile
