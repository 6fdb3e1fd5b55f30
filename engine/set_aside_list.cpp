#include "set_aside_list.h"

#include "locked_file.h"
#include "shown_text.h"
#include "utf8_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SetAsideList {

using RecoveryFile::Failure;
using RecoveryFile::FileProblem;
using RecoveryFile::LockedFile;
using RecoveryFile::Lines;

namespace {

enum class LineKind { Blank, Chip, Unrecognised };

bool isWhiteSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isBlankByte(char c)
{
    return c == '\0' || isWhiteSpace(c);
}

// The line without the white space around it; it refers to `line`'s bytes
// (a line may be as long as the file).
QByteArray trimmedPart(const QByteArray &line)
{
    const char *begin = line.constData();
    const char *end = begin + line.size();
    while (begin < end && isWhiteSpace(*begin))
        ++begin;
    while (end > begin && isWhiteSpace(end[-1]))
        --end;
    return QByteArray::fromRawData(begin, int(end - begin));
}

// `trimmed` receives the line without the white space around it.
LineKind kindOf(const QByteArray &line, QByteArray *trimmed)
{
    if (std::all_of(line.begin(), line.end(), isBlankByte))
        return LineKind::Blank;
    *trimmed = trimmedPart(line);
    return trimmed->size() <= maxChipBytes && Utf8Text::isPrintable(*trimmed) ? LineKind::Chip
                                                                                : LineKind::Unrecognised;
}

bool startsWithUtf16Mark(const QByteArray &bytes, bool *bigEndian)
{
    *bigEndian = bytes.startsWith("\xFE\xFF");
    return *bigEndian || bytes.startsWith("\xFF\xFE");
}

// The text of a list in UTF-16, its byte-order mark included, in UTF-8. A
// byte left over after the last pair shows as U+FFFD.
QByteArray utf8FromUtf16(const QByteArray &bytes, bool bigEndian)
{
    const int units = bytes.size() / 2;
    QString text(units + bytes.size() % 2, Qt::Uninitialized);
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    QChar *out = text.data();
    for (int i = 0; i < units; ++i)
        out[i] = QChar(bigEndian ? qFromBigEndian<quint16>(data + 2 * i) : qFromLittleEndian<quint16>(data + 2 * i));
    if (bytes.size() % 2 != 0)
        out[units] = QChar(QChar::ReplacementCharacter);
    return text.toUtf8();
}

// The lines of the list's bytes, in UTF-8.
bool parse(const QByteArray &bytes, Lines *lines, Failure *failure)
{
    bool bigEndian = false;
    lines->data = startsWithUtf16Mark(bytes, &bigEndian) ? utf8FromUtf16(bytes, bigEndian) : bytes;
    return RecoveryFile::splitLines(lines, failure);
}

// The list under its lock, in lines. False without a failure when there is
// no list.
bool readLocked(LockedFile *file, const QString &path, LockedFile::Mode mode, Lines *lines, Failure *failure)
{
    if (!file->open(path, mode, RecoveryFile::defaultLockWaitMs, failure))
        return false;
    QByteArray bytes;
    return file->readAll(&bytes, failure) && parse(bytes, lines, failure);
}

// The lines that `keep` accepts, each ended by CR LF.
template<typename Keep>
QByteArray endedLines(const Lines &lines, Keep keep)
{
    QByteArray content;
    content.reserve(lines.data.size() + lines.count());
    for (int i = 0; i < lines.count(); ++i) {
        if (keep(i))
            content.append(lines.line(i)).append("\r\n");
    }
    return content;
}

// With the rights that the opens of add, read and remove have: this
// program's effective ones.
bool mayAccess(const QByteArray &name, int mode)
{
    return ::faccessat(AT_FDCWD, name.constData(), mode, AT_EACCESS) == 0;
}

} // namespace

QString pathIn(const QString &folder)
{
    return QDir(folder).filePath(QString::fromLatin1(fileName));
}

bool add(const QString &folder, const QStringList &chips, QString *error, FileProblem *problem)
{
    Failure failure(error, problem);
    QByteArray bytes;
    for (const QString &chip : chips) {
        const QByteArray line = chip.toUtf8();
        if (RecoveryFile::holdsLineBreakOrNul(line))
            return failure.fail(FileProblem::None, QStringLiteral("a chip ID holds a line break or NUL"));
        bytes += line + "\r\n";
    }
    if (bytes.isEmpty())
        return true;
    const QString path = pathIn(folder);
    LockedFile file;
    if (!file.open(path, LockedFile::ExclusiveCreate, RecoveryFile::defaultLockWaitMs, &failure))
        return false;
    char mark[2] = {};
    if (file.size() >= 2 && !file.readAt(0, mark, 2))
        return failure.failSystem(FileProblem::Io, "read", errno);
    bool bigEndian = false;
    // Its lines are whole chip IDs: one left without its end is ended.
    if (!startsWithUtf16Mark(QByteArray::fromRawData(mark, 2), &bigEndian))
        return RecoveryFile::appendLocked(file, path, bytes, true, &failure);
    // UTF-8 lines cannot follow UTF-16 ones: the list is written again.
    QByteArray listed;
    Lines lines;
    return file.readAll(&listed, &failure) && parse(listed, &lines, &failure)
        && RecoveryFile::replaceFile(path, endedLines(lines, [](int) { return true; }) + bytes, &failure);
}

bool read(const QString &folder, Contents *contents, QString *error, FileProblem *problem)
{
    *contents = Contents();
    Failure failure(error, problem);
    LockedFile file;
    Lines lines;
    if (!readLocked(&file, pathIn(folder), LockedFile::Shared, &lines, &failure))
        return !failure.failed();
    QSet<QString> seen;
    for (int i = 0; i < lines.count(); ++i) {
        const QByteArray line = lines.line(i);
        QByteArray trimmed;
        switch (kindOf(line, &trimmed)) {
        case LineKind::Blank:
            break;
        case LineKind::Chip: {
            const QString chip = QString::fromUtf8(trimmed);
            if (!seen.contains(chip)) {
                seen.insert(chip);
                contents->chips.append(chip);
            }
            break;
        }
        case LineKind::Unrecognised:
            contents->unrecognised.append({i + 1, QByteArray(line.constData(), line.size()),
                                           ShownText::fromBytes(trimmed, ShownText::alertItemChars)});
            break;
        }
    }
    return true;
}

bool remove(const QString &folder, const Contents &acknowledged, QString *error, FileProblem *problem)
{
    Failure failure(error, problem);
    if (acknowledged.isEmpty())
        return true;
    const QString path = pathIn(folder);
    LockedFile file;
    Lines lines;
    if (!readLocked(&file, path, LockedFile::Exclusive, &lines, &failure))
        return !failure.failed();
    const QSet<QString> chips(acknowledged.chips.begin(), acknowledged.chips.end());
    QSet<QByteArray> unrecognised;
    for (const UnrecognisedLine &line : acknowledged.unrecognised)
        unrecognised.insert(line.bytes);
    bool removing = false;
    const QByteArray content = endedLines(lines, [&](int index) {
        const QByteArray line = lines.line(index);
        QByteArray trimmed;
        const LineKind kind = kindOf(line, &trimmed);
        const bool goes = kind == LineKind::Blank
            || (kind == LineKind::Chip && chips.contains(QString::fromUtf8(trimmed)))
            || (kind == LineKind::Unrecognised && unrecognised.contains(line));
        removing |= goes;
        return !goes;
    });
    return !removing || RecoveryFile::replaceFile(path, content, &failure);
}

bool check(const QString &folder, QString *error, FileProblem *problem)
{
    Failure failure(error, problem);
    const QString path = pathIn(folder);
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(name.constData(), &status) == 0) {
        if (S_ISLNK(status.st_mode))
            return failure.fail(FileProblem::SymbolicLink, QStringLiteral("a symbolic link"));
        if (!S_ISREG(status.st_mode))
            return failure.fail(FileProblem::NotRegularFile, QStringLiteral("not a regular file"));
        if (!mayAccess(name, R_OK))
            return failure.failSystem(RecoveryFile::problemOf(errno, false), "read access", errno);
        if (!mayAccess(name, W_OK))
            return failure.failSystem(RecoveryFile::problemOf(errno, true), "write access", errno);
        if (qint64(status.st_size) > RecoveryFile::maxFileBytes)
            return failure.fail(FileProblem::TooLarge,
                                QStringLiteral("the file is larger than %1 bytes").arg(RecoveryFile::maxFileBytes));
    } else if (errno != ENOENT) {
        return failure.failSystem(RecoveryFile::problemOf(errno, false), "stat", errno);
    }
    // Chips are added to a list made there, and a rewrite renames a new
    // list over the old one.
    if (!mayAccess(QFile::encodeName(QFileInfo(path).absolutePath()), W_OK | X_OK))
        return failure.failSystem(RecoveryFile::problemOf(errno, true), "folder write access", errno);
    return true;
}

bool holdsNoLine(const QByteArray &bytes)
{
    Lines lines;
    QString error;
    Failure failure(&error, nullptr);
    if (!parse(bytes, &lines, &failure))
        return false;
    for (int i = 0; i < lines.count(); ++i) {
        QByteArray trimmed;
        if (kindOf(lines.line(i), &trimmed) != LineKind::Blank)
            return false;
    }
    return true;
}

} // namespace SetAsideList
