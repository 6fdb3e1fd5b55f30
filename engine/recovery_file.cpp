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
        if (holdsLineBreakOrNul(line)) {
            Failure(error, problem).fail(FileProblem::None,
                                         QStringLiteral("the record of ID \"%1\" holds a line break or NUL")
                                             .arg(ShownText::cut(record.key_name, ShownText::logItemChars)));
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
    // The lines seen stand as they were, each whole, only when the file is
    // the one read and its old bytes are still its first ones, ended: a
    // last line without its end may have been extended since, and an LF
    // added after a lone CR turned it into a CR LF.
    const bool sameFile = seen.key.exists && now.key.device == seen.key.device && now.key.inode == seen.key.inode;
    const bool onlyAppended = sameFile && now.data.size() >= seenSize
        && (seenSize == 0 || isLineEnd(seen.data.at(seenSize - 1)))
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
    // Rewritten, made again or extended within a line meanwhile: remove by
    // content.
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
    const HoldsNoLine recordFileHoldsNoLine = [](const LockedFile &file, bool *noLine, Failure *failure) {
        return file.holdsOnlyLineEnds(noLine) || failure->failSystem(FileProblem::Io, "read", errno);
    };
    for (const char *name : {fileName, writeAheadFileName})
        tidyFile(dir.filePath(QString::fromLatin1(name)), recordFileHoldsNoLine, lockWaitMs, &errors);
    const HoldsNoLine listHoldsNoLine = [](const LockedFile &file, bool *noLine, Failure *failure) {
        QByteArray bytes;
        if (!file.readAll(&bytes, failure))
            return false;
        *noLine = SetAsideList::holdsNoLine(bytes);
        return true;
    };
    tidyFile(SetAsideList::pathIn(folder), listHoldsNoLine, lockWaitMs, &errors);
    *error = errors.join(QStringLiteral("; "));
    return errors.isEmpty();
}

} // namespace RecoveryFile
