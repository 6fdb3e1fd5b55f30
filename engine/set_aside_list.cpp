#include "set_aside_list.h"

#include "locked_file.h"
#include "shown_text.h"
#include "utf8_text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <limits>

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

// Whether the list is in UTF-16, by its byte-order mark, and in which byte
// order. False when its first bytes cannot be read (errno tells why).
bool readUtf16Mark(const LockedFile &file, bool *utf16, bool *bigEndian)
{
    char mark[2] = {};
    if (file.size() >= 2 && !file.readAt(0, mark, 2))
        return false;
    *bigEndian = mark[0] == '\xFE' && mark[1] == '\xFF';
    *utf16 = *bigEndian || (mark[0] == '\xFF' && mark[1] == '\xFE');
    return true;
}

char16_t utf16Unit(const uchar *bytes, bool bigEndian)
{
    return bigEndian ? qFromBigEndian<quint16>(bytes) : qFromLittleEndian<quint16>(bytes);
}

// New lines for a list in UTF-16, in its byte order; the end of a last line
// without one first, so that no chip joins it. Reads the list's last unit
// only, whatever its size.
bool utf16LinesToAdd(const LockedFile &file, const QString &lines, bool bigEndian, QByteArray *bytes)
{
    bytes->clear();
    bool lastLineEnded = true;
    const qint64 size = file.size();
    if (size % 2 != 0) {
        // A unit cut in half: a NUL byte completes it, the line ends there.
        bytes->append('\0');
        lastLineEnded = false;
    } else if (size > 2) {
        uchar last[2] = {};
        if (!file.readAt(size - 2, reinterpret_cast<char *>(last), 2))
            return false;
        const char16_t unit = utf16Unit(last, bigEndian);
        lastLineEnded = unit == u'\n' || unit == u'\r';
    }
    const QString added = lastLineEnded ? lines : QStringLiteral("\r\n") + lines;
    for (const QChar c : added) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes->append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return true;
}

void appendCodePoint(char *&out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        *out++ = char(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = char(0xC0 | (codePoint >> 6));
        *out++ = char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = char(0xE0 | (codePoint >> 12));
        *out++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = char(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = char(0xF0 | (codePoint >> 18));
        *out++ = char(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = char(0x80 | (codePoint & 0x3F));
    }
}

// UTF-16 to UTF-8 as the bytes come in, in chunks; a lone surrogate, and a
// byte left over after the last pair, show as U+FFFD.
class Utf16Decoder
{
public:
    explicit Utf16Decoder(bool bigEndian) : m_bigEndian(bigEndian) {}

    // Appends the UTF-8 of the chunk's pairs (an odd byte must end the
    // last chunk).
    void add(const char *bytes, int count, QByteArray *text)
    {
        // 3 bytes a unit at most, and a surrogate left over before it.
        QByteArray out(count / 2 * 3 + 12, Qt::Uninitialized);
        char *p = out.data();
        const auto *data = reinterpret_cast<const uchar *>(bytes);
        for (int i = 0; i + 1 < count; i += 2) {
            const char16_t unit = m_bigEndian ? qFromBigEndian<quint16>(data + i) : qFromLittleEndian<quint16>(data + i);
            if (m_high != 0 && QChar::isLowSurrogate(unit)) {
                appendCodePoint(p, QChar::surrogateToUcs4(m_high, unit));
                m_high = 0;
                continue;
            }
            flushHigh(p);
            if (QChar::isHighSurrogate(unit))
                m_high = unit;
            else
                appendCodePoint(p, QChar::isLowSurrogate(unit) ? char32_t(QChar::ReplacementCharacter) : unit);
        }
        if (count % 2 != 0) {
            flushHigh(p);
            appendCodePoint(p, QChar::ReplacementCharacter);
        }
        text->append(out.constData(), int(p - out.constData()));
    }
    void finish(QByteArray *text)
    {
        char out[4];
        char *p = out;
        flushHigh(p);
        text->append(out, int(p - out));
    }

private:
    // A high surrogate not followed by its low one.
    void flushHigh(char *&p)
    {
        if (m_high != 0)
            appendCodePoint(p, QChar::ReplacementCharacter);
        m_high = 0;
    }

    bool m_bigEndian;
    char16_t m_high = 0; // a high surrogate waiting for its low one
};

// The text of the list in UTF-8: a list in UTF-16 (its byte-order mark
// included) is converted as it is read, so that no more than the UTF-8
// text and a chunk is held. Fails over maxLines.
bool readText(const LockedFile &file, QByteArray *text, Failure *failure)
{
    text->clear();
    bool utf16 = false;
    bool bigEndian = false;
    if (!readUtf16Mark(file, &utf16, &bigEndian))
        return failure->failSystem(FileProblem::Io, "read", errno);
    if (!utf16) {
        Lines lines;
        if (!RecoveryFile::readLines(file, &lines, failure))
            return false;
        *text = std::move(lines.data);
        return true;
    }
    if (file.size() > RecoveryFile::maxFileBytes)
        return failure->fail(FileProblem::TooLarge,
                             QStringLiteral("the file is larger than %1 bytes").arg(RecoveryFile::maxFileBytes));
    // At most 3 bytes of UTF-8 for 2 of UTF-16; only what is written takes memory.
    text->reserve(int(qMin<qint64>(file.size() / 2 * 3 + 8, std::numeric_limits<int>::max() - 64)));
    Utf16Decoder decoder(bigEndian);
    RecoveryFile::LineCounter counter;
    QByteArray chunk;
    for (qint64 offset = 0; offset < file.size(); offset += chunk.size()) {
        chunk.resize(int(qMin<qint64>(RecoveryFile::readChunkBytes, file.size() - offset)));
        if (!file.readAt(offset, chunk.data(), chunk.size()))
            return failure->failSystem(FileProblem::Io, "read", errno);
        const int before = text->size();
        decoder.add(chunk.constData(), chunk.size(), text);
        counter.add(text->constData() + before, text->size() - before);
        if (counter.lines() > RecoveryFile::maxLines)
            return failure->fail(FileProblem::TooLarge,
                                 QStringLiteral("the file has more than %1 lines").arg(RecoveryFile::maxLines));
    }
    decoder.finish(text);
    text->squeeze();
    return true;
}

// The list under its lock, as UTF-8 text. False without a failure when
// there is no list.
bool readLocked(LockedFile *file, const QString &path, LockedFile::Mode mode, QByteArray *text, Failure *failure)
{
    return file->open(path, mode, RecoveryFile::defaultLockWaitMs, failure) && readText(*file, text, failure);
}

// Tells an unrecognised line's bytes from others': a short line by its
// bytes, a longer one by their hash (no copy of a line as long as the list).
QByteArray identityOf(const QByteArray &line)
{
    constexpr int keptBytes = 64;
    if (line.size() <= keptBytes)
        return '=' + line;
    return '#' + QCryptographicHash::hash(line, QCryptographicHash::Sha1);
}

// Writes the lines of the text that `keep` accepts, each ended by CR LF.
template<typename Keep>
void writeLines(RecoveryFile::Replacement *replacement, const QByteArray &text, Keep keep)
{
    for (RecoveryFile::LineCursor cursor(text); cursor.next();) {
        if (keep(cursor)) {
            replacement->write(cursor.line());
            replacement->write("\r\n", 2);
        }
    }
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
    bool utf16 = false;
    bool bigEndian = false;
    if (!readUtf16Mark(file, &utf16, &bigEndian))
        return failure.failSystem(FileProblem::Io, "read", errno);
    // Its lines are whole chip IDs: one left without its end is ended.
    if (!utf16)
        return RecoveryFile::appendLocked(file, path, bytes, true, &failure);
    // A list in UTF-16 takes its new lines in UTF-16 (a removal writes it
    // again in UTF-8): an add never reads the list whole.
    QByteArray added;
    if (!utf16LinesToAdd(file, QString::fromUtf8(bytes), bigEndian, &added))
        return failure.failSystem(FileProblem::Io, "read", errno);
    return RecoveryFile::appendBytes(file, path, added, &failure);
}

bool read(const QString &folder, Contents *contents, QString *error, FileProblem *problem)
{
    *contents = Contents();
    Failure failure(error, problem);
    LockedFile file;
    QByteArray text;
    if (!readLocked(&file, pathIn(folder), LockedFile::Shared, &text, &failure))
        return !failure.failed();
    QSet<QString> seen;
    for (RecoveryFile::LineCursor cursor(text); cursor.next();) {
        const QByteArray line = cursor.line();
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
            if (contents->unrecognisedCount++ < Contents::listedUnrecognisedLines)
                contents->unrecognised.append({cursor.index() + 1, identityOf(line),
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
    QByteArray text;
    if (!readLocked(&file, path, LockedFile::Exclusive, &text, &failure))
        return !failure.failed();
    const QSet<QString> chips(acknowledged.chips.begin(), acknowledged.chips.end());
    QSet<QByteArray> unrecognised;
    for (const UnrecognisedLine &line : acknowledged.unrecognised)
        unrecognised.insert(line.identity);
    const auto goes = [&](const RecoveryFile::LineCursor &cursor) {
        const QByteArray line = cursor.line();
        QByteArray trimmed;
        switch (kindOf(line, &trimmed)) {
        case LineKind::Blank:
            return true;
        case LineKind::Chip:
            return chips.contains(QString::fromUtf8(trimmed));
        case LineKind::Unrecognised:
            return !unrecognised.isEmpty() && unrecognised.contains(identityOf(line));
        }
        return false;
    };
    bool removing = false;
    for (RecoveryFile::LineCursor cursor(text); cursor.next() && !removing;)
        removing = goes(cursor);
    if (!removing)
        return true;
    RecoveryFile::Replacement replacement(path);
    if (!replacement.start(&failure))
        return false;
    writeLines(&replacement, text, [&](const RecoveryFile::LineCursor &cursor) { return !goes(cursor); });
    return replacement.commit(&failure);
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
        // A list removed meanwhile (a rewrite that left no line) counts as
        // missing.
        if (!mayAccess(name, R_OK) && errno != ENOENT)
            return failure.failSystem(RecoveryFile::problemOf(errno, false), "read access", errno);
        if (!mayAccess(name, W_OK) && errno != ENOENT)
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

bool holdsNoLine(const LockedFile &file, bool *noLine)
{
    *noLine = true;
    bool utf16 = false;
    bool bigEndian = false;
    if (!readUtf16Mark(file, &utf16, &bigEndian))
        return false;
    if (utf16 && file.size() % 2 != 0) {
        *noLine = false; // the byte left over reads as U+FFFD
        return true;
    }
    QByteArray chunk;
    for (qint64 offset = 0; offset < file.size() && *noLine; offset += chunk.size()) {
        chunk.resize(int(qMin<qint64>(RecoveryFile::readChunkBytes, file.size() - offset)));
        if (!file.readAt(offset, chunk.data(), chunk.size()))
            return false;
        int from = 0;
        if (offset == 0)
            from = utf16 ? 2 : (RecoveryFile::startsWithUtf8Mark(chunk) ? RecoveryFile::utf8MarkBytes : 0);
        const auto *data = reinterpret_cast<const uchar *>(chunk.constData());
        for (int i = from; i < chunk.size() && *noLine; i += utf16 ? 2 : 1) {
            const char16_t unit = utf16 ? utf16Unit(data + i, bigEndian) : data[i];
            *noLine = unit < 0x80 && isBlankByte(char(unit));
        }
    }
    return true;
}

} // namespace SetAsideList
