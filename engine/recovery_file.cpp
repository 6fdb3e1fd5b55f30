#include "recovery_file.h"

#include "record_line.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RecoveryFile {

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// A file descriptor holding a lock on the file that stands at the path now:
// a file replaced or removed while the lock was awaited is opened again.
class LockedFile
{
public:
    enum Mode { Shared, Exclusive, ExclusiveCreate };

    ~LockedFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // False with an empty *error when the file does not exist (and Mode is
    // not ExclusiveCreate).
    bool open(const QString &path, Mode mode, QString *error)
    {
        const QByteArray name = QFile::encodeName(path);
        const int flags = (mode == Shared ? O_RDONLY : O_RDWR) | (mode == ExclusiveCreate ? O_CREAT : 0) | O_CLOEXEC;
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_fd = ::open(name.constData(), flags, 0644);
            if (m_fd < 0) {
                if (errno == ENOENT && mode != ExclusiveCreate) {
                    error->clear();
                    return false;
                }
                *error = systemError("open");
                return false;
            }
            int locked;
            do
                locked = ::flock(m_fd, mode == Shared ? LOCK_SH : LOCK_EX);
            while (locked != 0 && errno == EINTR);
            struct stat opened {}, standing {};
            if (locked != 0 || ::fstat(m_fd, &opened) != 0) {
                *error = systemError("lock");
                return false;
            }
            if (::stat(name.constData(), &standing) == 0 && standing.st_dev == opened.st_dev
                && standing.st_ino == opened.st_ino)
                return true;
            ::close(m_fd); // replaced or removed meanwhile
            m_fd = -1;
        }
        *error = QStringLiteral("the file keeps being replaced");
        return false;
    }

    int fd() const { return m_fd; }

    qint64 size() const
    {
        struct stat status {};
        return ::fstat(m_fd, &status) == 0 ? qint64(status.st_size) : -1;
    }

    bool readAt(qint64 offset, char *buffer, qint64 count) const
    {
        while (count > 0) {
            const ssize_t got = ::pread(m_fd, buffer, size_t(count), off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            buffer += got;
            offset += got;
            count -= got;
        }
        return true;
    }

    bool readAll(QByteArray *data, QString *error) const
    {
        const qint64 bytes = size();
        if (bytes < 0) {
            *error = systemError("stat");
            return false;
        }
        if (bytes > maxFileBytes) {
            *error = QStringLiteral("the file is larger than %1 bytes").arg(maxFileBytes);
            return false;
        }
        data->resize(int(bytes));
        if (!readAt(0, data->data(), bytes)) {
            *error = systemError("read");
            return false;
        }
        return true;
    }

    // open() and readAll(): false with an empty *error when there is no file.
    bool openAndRead(const QString &path, Mode mode, QByteArray *data, QString *error)
    {
        return open(path, mode, error) && readAll(data, error);
    }

private:
    int m_fd = -1;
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

void splitLines(Lines *lines)
{
    lines->spans.clear();
    const char *data = lines->data.constData();
    const int size = lines->data.size();
    int start = 0;
    for (int i = 0; i < size; ++i) {
        if (data[i] != '\n' && data[i] != '\r')
            continue;
        const int endLength = data[i] == '\r' && i + 1 < size && data[i + 1] == '\n' ? 2 : 1;
        lines->spans.append({start, i - start, endLength});
        i += endLength - 1;
        start = i + 1;
    }
    if (start < size)
        lines->spans.append({start, size - start, 0});
}

// Where the last line of the open file starts and whether it must be cut
// off (an unfinished append) or given its end (a whole record without one).
struct Tail {
    qint64 start = 0;
    bool torn = false;
    bool needsEnd = false;
    QString problem;
};

bool readTail(const LockedFile &file, qint64 size, Tail *tail)
{
    *tail = Tail();
    tail->start = size;
    if (size == 0)
        return true;
    char last = 0;
    if (!file.readAt(size - 1, &last, 1))
        return false;
    if (last == '\n' || last == '\r')
        return true;
    // A record line is short; a longer tail is left for the reader to report.
    constexpr qint64 longestLine = 64 * 1024;
    const qint64 from = qMax<qint64>(0, size - longestLine);
    QByteArray bytes(int(size - from), Qt::Uninitialized);
    if (!file.readAt(from, bytes.data(), bytes.size()))
        return false;
    const int end = qMax(bytes.lastIndexOf('\n'), bytes.lastIndexOf('\r'));
    if (end < 0 && from > 0) {
        tail->needsEnd = true;
        return true;
    }
    const QByteArray line = bytes.mid(end + 1);
    const RecordLine::Parsed parsed = RecordLine::parse(line, false);
    tail->start = from + end + 1;
    tail->torn = parsed.kind == RecordLine::Kind::Torn;
    tail->needsEnd = !tail->torn;
    tail->problem = parsed.problem;
    return true;
}

// Writes the content as the new file at the path (the old one stays whole
// until the new one is complete); removes the file when no line is left.
bool replaceFile(const QString &path, const QByteArray &content, QString *error)
{
    const bool empty = std::all_of(content.begin(), content.end(), [](char c) { return c == '\r' || c == '\n'; });
    if (empty) {
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
            *error = systemError("remove");
            return false;
        }
        syncFolder(path);
        return true;
    }
    const QString temporary = path + QStringLiteral(".%1.new").arg(::getpid());
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = systemError("create");
        return false;
    }
    const bool written = writeAll(fd, 0, content) && ::fsync(fd) == 0;
    if (!written)
        *error = systemError("write");
    ::close(fd);
    if (written && ::rename(temporaryName.constData(), QFile::encodeName(path).constData()) == 0) {
        syncFolder(path);
        return true;
    }
    if (written)
        *error = systemError("rename");
    ::unlink(temporaryName.constData());
    return false;
}

void appendLine(QByteArray *content, const Lines &lines, int index)
{
    const Lines::Span &span = lines.spans.at(index);
    content->append(lines.data.constData() + span.offset, span.length + span.endLength);
}

} // namespace

QByteArray Lines::line(int index) const
{
    const Span &span = spans.at(index);
    return QByteArray::fromRawData(data.constData() + span.offset, span.length);
}

bool read(const QString &path, Lines *lines, QString *error)
{
    *lines = Lines();
    LockedFile file;
    if (!file.openAndRead(path, LockedFile::Shared, &lines->data, error))
        return error->isEmpty();
    splitLines(lines);
    return true;
}

bool append(const QString &path, const QList<burn_record> &records, QList<QByteArray> *written, QString *error)
{
    if (written)
        written->clear();
    QByteArray bytes;
    QList<QByteArray> lines;
    for (const burn_record &record : records) {
        const QByteArray line = RecordLine::format(record);
        if (line.contains('\n') || line.contains('\r') || line.contains('\0')) {
            *error = QStringLiteral("the record of ID \"%1\" holds a line break or NUL").arg(record.key_name);
            return false;
        }
        lines << line;
        bytes += line + "\r\n";
    }
    LockedFile file;
    if (!file.open(path, LockedFile::ExclusiveCreate, error))
        return false;
    const qint64 size = file.size();
    Tail tail;
    if (size < 0 || !readTail(file, size, &tail)) {
        *error = systemError("read");
        return false;
    }
    if (tail.torn) {
        qWarning().noquote() << "Unfinished last line cut off" << path << "-" << tail.problem;
        if (::ftruncate(file.fd(), off_t(tail.start)) != 0) {
            *error = systemError("truncate");
            return false;
        }
    }
    const qint64 start = tail.torn ? tail.start : size;
    if (tail.needsEnd)
        bytes.prepend("\r\n");
    if (writeAll(file.fd(), start, bytes) && ::fsync(file.fd()) == 0 && syncFolder(path)) {
        if (written)
            *written = lines;
        return true;
    }
    *error = systemError("write");
    // Nothing half-written stays behind.
    if (::ftruncate(file.fd(), off_t(start)) == 0)
        ::fsync(file.fd());
    return false;
}

bool removeLines(const QString &path, const QList<QByteArray> &lines, QString *error)
{
    if (lines.isEmpty())
        return true;
    LockedFile file;
    Lines now;
    if (!file.openAndRead(path, LockedFile::Exclusive, &now.data, error))
        return error->isEmpty();
    splitLines(&now);
    QHash<QByteArray, int> toRemove;
    for (const QByteArray &line : lines)
        ++toRemove[line];
    QByteArray content;
    content.reserve(now.data.size());
    for (int i = 0; i < now.count(); ++i) {
        auto found = toRemove.find(now.line(i));
        if (found != toRemove.end() && found.value() > 0) {
            --found.value();
            continue;
        }
        appendLine(&content, now, i);
    }
    if (content.size() == now.data.size())
        return true; // none of them was there
    return replaceFile(path, content, error);
}

bool removeLines(const QString &path, const Lines &seen, const QVector<bool> &remove, QString *error)
{
    if (!std::any_of(remove.begin(), remove.end(), [](bool marked) { return marked; }))
        return true;
    QList<QByteArray> byContent;
    {
        LockedFile file;
        Lines now;
        if (!file.openAndRead(path, LockedFile::Exclusive, &now.data, error))
            return error->isEmpty();
        const bool onlyAppended = now.data.size() >= seen.data.size()
            && std::memcmp(now.data.constData(), seen.data.constData(), size_t(seen.data.size())) == 0;
        if (onlyAppended) {
            QByteArray content;
            content.reserve(now.data.size());
            for (int i = 0; i < seen.count(); ++i) {
                if (!remove.value(i))
                    appendLine(&content, seen, i);
            }
            content.append(now.data.constData() + seen.data.size(), now.data.size() - seen.data.size());
            return replaceFile(path, content, error);
        }
        // Someone rewrote it meanwhile: remove by content.
        for (int i = 0; i < seen.count(); ++i) {
            if (remove.value(i))
                byContent << QByteArray(seen.line(i).constData(), seen.spans.at(i).length);
        }
    }
    return removeLines(path, byContent, error);
}

} // namespace RecoveryFile
