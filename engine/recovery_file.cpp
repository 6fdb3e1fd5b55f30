#include "recovery_file.h"

#include "locked_file.h"
#include "record_line.h"
#include "set_aside_list.h"
#include "shown_text.h"

#include <QDir>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace RecoveryFile {

namespace {

// The lines of the file under its exclusive lock, for a rewrite. False
// without a failure when there is no file.
bool readForRewrite(LockedFile *file, const QString &path, int lockWaitMs, Lines *lines, Failure *failure)
{
    return file->open(path, LockedFile::Exclusive, lockWaitMs, failure) && readLines(*file, lines, failure);
}

// The line texts to remove, each with the count of lines of that text to
// remove. The keys may refer to bytes the caller holds.
using TextCounts = QHash<QByteArray, int>;

// Rewrites the locked file read as `now` without one line of each text in
// `toRemove` (a text given twice removes two lines).
bool rewriteWithout(const QString &path, const Lines &now, TextCounts toRemove, Failure *failure)
{
    bool removing = false;
    for (LineCursor cursor(now.data); cursor.next() && !removing;)
        removing = toRemove.value(cursor.line()) > 0;
    if (!removing)
        return true; // none of them was there
    Replacement replacement(path);
    if (!replacement.start(failure))
        return false;
    for (LineCursor cursor(now.data); cursor.next();) {
        auto found = toRemove.find(cursor.line());
        if (found != toRemove.end() && found.value() > 0) {
            --found.value();
            continue;
        }
        replacement.writeKept(now.data.constData() + cursor.offset(), cursor.length() + cursor.endLength());
    }
    return replacement.commit(failure);
}

// Whether the file's first bytes are `seen`, compared in chunks.
bool startsWith(const LockedFile &file, const QByteArray &seen, bool *same, Failure *failure)
{
    *same = file.size() >= seen.size();
    QByteArray chunk(int(qMin<qint64>(readChunkBytes, seen.size())), Qt::Uninitialized);
    for (qint64 offset = 0; *same && offset < seen.size(); offset += chunk.size()) {
        const int count = int(qMin<qint64>(chunk.size(), seen.size() - offset));
        if (!file.readAt(offset, chunk.data(), count))
            return failure->failSystem(FileProblem::Io, "read", errno);
        *same = std::memcmp(chunk.constData(), seen.constData() + offset, size_t(count)) == 0;
    }
    return true;
}

} // namespace

QString problemText(FileProblem problem)
{
    // Each follows "文件 <path>" and reads on with "，无法读取" or the like.
    switch (problem) {
    case FileProblem::None:
        return QString();
    case FileProblem::Locked:
        return QStringLiteral("被其他程序锁定");
    case FileProblem::NotRegularFile:
        return QStringLiteral("不是普通文件");
    case FileProblem::SymbolicLink:
        return QStringLiteral("是符号链接");
    case FileProblem::Unreadable:
        return QStringLiteral("没有读取权限");
    case FileProblem::ReadOnly:
        return QStringLiteral("只读（文件或所在文件夹不可写）");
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

LineCursor::LineCursor(const QByteArray &data)
    : m_data(data.constData())
    , m_size(data.size())
    , m_next(startsWithUtf8Mark(data) ? utf8MarkBytes : 0)
{
}

bool LineCursor::next()
{
    if (m_next >= m_size)
        return false;
    ++m_index;
    m_offset = m_next;
    // A short line is found byte by byte (junk comes by the million, and a
    // call costs more than its bytes); a long one by memchr in blocks: a
    // line may be as long as the file, and a file may hold no LF at all.
    constexpr int shortLine = 64;
    const char *end = nullptr;
    const int scanned = qMin(shortLine, m_size - m_offset);
    for (const char *p = m_data + m_offset; p < m_data + m_offset + scanned; ++p) {
        if (*p == '\n' || *p == '\r') {
            end = p;
            break;
        }
    }
    constexpr int block = 4096;
    for (int from = m_offset + scanned; from < m_size && !end; from += block) {
        const size_t count = size_t(qMin(block, m_size - from));
        const auto *lf = static_cast<const char *>(std::memchr(m_data + from, '\n', count));
        const auto *cr = static_cast<const char *>(std::memchr(m_data + from, '\r', lf ? size_t(lf - (m_data + from)) : count));
        end = cr ? cr : lf;
    }
    if (!end) {
        m_length = m_size - m_offset;
        m_endLength = 0;
    } else {
        m_length = int(end - (m_data + m_offset));
        const int at = m_offset + m_length;
        m_endLength = m_data[at] == '\r' && at + 1 < m_size && m_data[at + 1] == '\n' ? 2 : 1;
    }
    m_next = m_offset + m_length + m_endLength;
    return true;
}

bool readUnlessKnown(const QString &path, const std::function<bool(const FileKey &)> &isKnown, Lines *lines,
                     bool *wasRead, QString *error, FileProblem *problem, int lockWaitMs,
                     const std::atomic_bool *stop)
{
    *lines = Lines();
    *wasRead = false;
    Failure failure(error, problem);
    LockedFile file;
    if (!file.open(path, LockedFile::Shared, lockWaitMs, &failure, stop))
        return !failure.failed();
    lines->key = file.key();
    if (isKnown && isKnown(lines->key))
        return true;
    if (!readLines(file, lines, &failure, stop)) {
        const FileKey key = lines->key;
        *lines = Lines();
        lines->key = key;
        return false;
    }
    *wasRead = true;
    return true;
}

bool read(const QString &path, Lines *lines, QString *error, FileProblem *problem, int lockWaitMs,
          const std::atomic_bool *stop)
{
    bool wasRead = false;
    return readUnlessKnown(path, nullptr, lines, &wasRead, error, problem, lockWaitMs, stop);
}

bool currentKey(const QString &path, FileKey *key, QString *error, FileProblem *problem, int lockWaitMs)
{
    Lines lines;
    bool wasRead = false;
    const bool known = readUnlessKnown(
        path, [](const FileKey &) { return true; }, &lines, &wasRead, error, problem, lockWaitMs);
    *key = lines.key;
    return known;
}

bool appendLines(const QString &path, const QList<QByteArray> &lines, QString *error, int lockWaitMs,
                 FileProblem *problem)
{
    Failure failure(error, problem);
    QByteArray bytes;
    for (const QByteArray &line : lines) {
        if (holdsLineBreakOrNul(line))
            return failure.fail(FileProblem::None, QStringLiteral("a line to append holds a line break or NUL"));
        bytes += line + "\r\n";
    }
    if (bytes.isEmpty())
        return true;
    LockedFile file;
    // The operator ends, mends or deletes a last line without its end; an
    // append that ended it would make a record of what may be a cut-off one.
    return file.open(path, LockedFile::ExclusiveCreate, lockWaitMs, &failure)
        && appendLocked(file, path, bytes, false, &failure);
}

bool append(const QString &path, const QList<burn_record> &records, QList<QByteArray> *written, QString *error,
            int lockWaitMs, FileProblem *problem)
{
    if (written)
        written->clear();
    QList<QByteArray> lines;
    for (const burn_record &record : records) {
        const QByteArray line = RecordLine::format(record);
        const QString id = ShownText::cut(record.key_name, ShownText::logItemChars);
        if (holdsLineBreakOrNul(line))
            return Failure(error, problem)
                .fail(FileProblem::None, QStringLiteral("the record of ID \"%1\" holds a line break or NUL").arg(id));
        if (line.size() > RecordLine::maxLineBytes)
            return Failure(error, problem)
                .fail(FileProblem::None,
                      QStringLiteral("the record of ID \"%1\" is longer than %2 bytes").arg(id).arg(RecordLine::maxLineBytes));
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
    TextCounts toRemove;
    for (const QByteArray &line : lines)
        ++toRemove[line];
    return rewriteWithout(path, now, toRemove, &failure);
}

bool removeLines(const QString &path, const Lines &seen, const std::vector<bool> &remove, QString *error,
                 int lockWaitMs, FileProblem *problem, Removal *removal)
{
    Failure failure(error, problem);
    Removal done = Removal::Nothing;
    if (removal)
        *removal = done;
    if (std::find(remove.begin(), remove.end(), true) == remove.end())
        return true;
    LockedFile file;
    if (!file.open(path, LockedFile::Exclusive, lockWaitMs, &failure))
        return !failure.failed();
    const int seenSize = seen.data.size();
    const auto marked = [&remove](int index) { return size_t(index) < remove.size() && remove[size_t(index)]; };
    // The lines seen stand as they were, each whole, only when the file is
    // the one read and its old bytes are still its first ones, ended: a
    // last line without its end may have been extended since, and an LF
    // added after a lone CR turned it into a CR LF.
    const FileKey now = file.key();
    bool onlyAppended = seen.key.exists && now.device == seen.key.device && now.inode == seen.key.inode
        && now.size >= seenSize && (seenSize == 0 || isLineEnd(seen.data.at(seenSize - 1)));
    if (onlyAppended && !startsWith(file, seen.data, &onlyAppended, &failure))
        return false;
    char next = 0;
    if (onlyAppended && seen.data.endsWith('\r') && now.size > seenSize) {
        if (!file.readAt(seenSize, &next, 1))
            return failure.failSystem(FileProblem::Io, "read", errno);
        onlyAppended = next != '\n';
    }
    if (onlyAppended) {
        Replacement replacement(path);
        if (!replacement.start(&failure))
            return false;
        for (LineCursor cursor(seen.data); cursor.next();) {
            if (!marked(cursor.index()))
                replacement.writeKept(seen.data.constData() + cursor.offset(), cursor.length() + cursor.endLength());
        }
        // The lines added since, as they stand.
        QByteArray chunk;
        for (qint64 offset = seenSize; offset < now.size; offset += chunk.size()) {
            chunk.resize(int(qMin<qint64>(readChunkBytes, now.size - offset)));
            if (!file.readAt(offset, chunk.data(), chunk.size()))
                return failure.failSystem(FileProblem::Io, "read", errno);
            if (offset == seenSize)
                replacement.writeKept(chunk.constData(), chunk.size());
            else
                replacement.write(chunk.constData(), chunk.size());
        }
        if (!replacement.commit(&failure))
            return false;
        done = Removal::ByIndex;
    } else {
        // Rewritten, made again or extended within a line meanwhile: remove
        // by content. The texts refer to the bytes seen.
        Lines current;
        if (!readLines(file, &current, &failure))
            return false;
        TextCounts toRemove;
        for (LineCursor cursor(seen.data); cursor.next();) {
            if (marked(cursor.index()))
                ++toRemove[cursor.line()];
        }
        if (!rewriteWithout(path, current, toRemove, &failure))
            return false;
        done = Removal::ByText;
    }
    if (removal)
        *removal = done;
    return true;
}

bool tidyFolder(const QString &folder, QString *error, int lockWaitMs, const std::atomic_bool *stop)
{
    error->clear();
    QStringList errors;
    const QDir dir(folder);
    const HoldsNoLine recordFileHoldsNoLine = [stop](const LockedFile &file, bool *noLine, Failure *failure) {
        return file.holdsOnlyLineEnds(noLine, stop) || failure->failSystem(FileProblem::Io, "read", errno);
    };
    for (const char *name : {fileName, writeAheadFileName})
        tidyFile(dir.filePath(QString::fromLatin1(name)), recordFileHoldsNoLine, lockWaitMs, &errors, stop);
    const HoldsNoLine listHoldsNoLine = [](const LockedFile &file, bool *noLine, Failure *failure) {
        return SetAsideList::holdsNoLine(file, noLine) || failure->failSystem(FileProblem::Io, "read", errno);
    };
    tidyFile(SetAsideList::pathIn(folder), listHoldsNoLine, lockWaitMs, &errors, stop);
    *error = errors.join(QStringLiteral("; "));
    return errors.isEmpty();
}

} // namespace RecoveryFile
