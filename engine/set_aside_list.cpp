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
#include <cstring>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SetAsideList {

using RecoveryFile::Failure;
using RecoveryFile::FileProblem;
using RecoveryFile::LockedFile;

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

// Bytes of a line kept from its first one that is no white space: enough
// to tell a chip ID and to show the line.
constexpr int headBytes = 512;
// What the keys of a read may take beyond the list's size.
constexpr qint64 keyAllowanceBytes = qint64(40) << 20;

constexpr quint64 fnvOffset = 14695981039346656037ULL;
constexpr quint64 fnvPrime = 1099511628211ULL;

quint64 fnv(const char *bytes, qint64 count, quint64 hash = fnvOffset)
{
    for (qint64 i = 0; i < count; ++i)
        hash = (hash ^ uchar(bytes[i])) * fnvPrime;
    return hash;
}

// Splits UTF-8 text that comes in chunks into lines as LineCursor does (a
// line ends at CR LF, LF or a lone CR; a UTF-8 byte-order mark before line
// 1 is none of its text) and tells each line's kind and key at its end,
// holding no more of a line than its first headBytes bytes.
class LineScanner
{
public:
    struct Line {
        qint64 index = 0; // 0-based
        LineKind kind = LineKind::Blank;
        LineKey key = 0;
        // The line from its first byte that is no white space, at most
        // headBytes; the scanner's bytes.
        const char *head = nullptr;
        int headSize = 0;
        qint64 trimmedSize = 0; // of the line without the white space around it
    };
    using LineEnd = std::function<void(const Line &line)>;
    // The bytes of line `index` (without its end), in one or more parts.
    using Content = std::function<void(qint64 index, const char *bytes, int count)>;

    // `afterCr`: the text before these bytes ended with a CR (an LF first
    // is the end of that line).
    LineScanner(bool skipMark, LineEnd lineEnd, Content content = nullptr, bool afterCr = false)
        : m_skipMark(skipMark), m_lineEnd(std::move(lineEnd)), m_content(std::move(content)), m_afterCr(afterCr)
    {
        startLine();
    }

    void add(const char *bytes, int count)
    {
        if (m_skipMark) {
            m_skipMark = false;
            if (count >= RecoveryFile::utf8MarkBytes && RecoveryFile::startsWithUtf8Mark(QByteArray::fromRawData(bytes, count))) {
                bytes += RecoveryFile::utf8MarkBytes;
                count -= RecoveryFile::utf8MarkBytes;
            }
        }
        int i = 0;
        while (i < count) {
            if (m_afterCr && bytes[i] == '\n') { // the second half of a CR LF
                m_afterCr = false;
                ++i;
                continue;
            }
            m_afterCr = false;
            // The line's bytes up to its end or the chunk's; locals, as the
            // bytes could alias the members.
            const char *segment = bytes + i;
            const char *end = bytes + count;
            const char *p = segment;
            quint64 raw = m_raw;
            while (p < end && *p != '\n' && *p != '\r') {
                raw = (raw ^ uchar(*p)) * fnvPrime;
                ++p;
            }
            m_raw = raw;
            const int length = int(p - segment);
            if (length > 0) {
                note(segment, length);
                if (m_content)
                    m_content(m_index, segment, length);
            }
            if (p == end)
                break;
            m_afterCr = *p == '\r';
            endLine();
            i = int(p - bytes) + 1;
        }
    }

    // A last line without its end.
    void finish()
    {
        if (m_inLine)
            endLine();
    }

    qint64 lines() const { return m_index; }

private:
    // Bytes of the line without a line end.
    void note(const char *bytes, int count)
    {
        m_inLine = true;
        const char *from = bytes;
        const char *end = bytes + count;
        if (!m_started) {
            while (from < end && isWhiteSpace(*from))
                ++from;
            if (from == end)
                return;
            m_started = true;
        }
        if (m_blank)
            m_blank = std::all_of(from, end, isBlankByte);
        const int copied = int(qMin<qint64>(headBytes - m_headSize, end - from));
        std::memcpy(m_head + m_headSize, from, size_t(copied));
        m_headSize += copied;
        const char *last = end;
        while (last > from && isWhiteSpace(last[-1]))
            --last;
        if (last > from)
            m_trimmed = m_span + (last - from);
        m_span += end - from;
    }

    static bool isPrintableAscii(const char *bytes, int count)
    {
        return std::all_of(bytes, bytes + count, [](char c) { return c >= 0x20 && c < 0x7F; });
    }

    void startLine()
    {
        m_inLine = false;
        m_blank = true;
        m_started = false;
        m_headSize = 0;
        m_span = 0;
        m_trimmed = 0;
        m_raw = fnvOffset;
    }

    // Bytes at the head that no chip ID begins with: white space, and the
    // U+FEFF that an editor may put before a line (UTF-8 decoders drop it,
    // so a chip is named and matched without it everywhere).
    int leadingMarks() const
    {
        int from = 0;
        for (;;) {
            if (from < m_headSize && isWhiteSpace(m_head[from]))
                ++from;
            else if (m_headSize - from >= RecoveryFile::utf8MarkBytes
                     && std::memcmp(m_head + from, "\xEF\xBB\xBF", RecoveryFile::utf8MarkBytes) == 0)
                from += RecoveryFile::utf8MarkBytes;
            else
                return from;
        }
    }

    void endLine()
    {
        Line line;
        line.index = m_index;
        const int from = m_blank ? 0 : leadingMarks();
        line.head = m_head + from;
        line.headSize = m_headSize - from;
        line.trimmedSize = qMax<qint64>(0, m_trimmed - from);
        if (!m_blank && line.trimmedSize > 0) {
            const int trimmed = int(qMin<qint64>(line.trimmedSize, line.headSize));
            if (line.trimmedSize <= maxChipBytes
                && (isPrintableAscii(line.head, trimmed)
                    || Utf8Text::isPrintable(QByteArray::fromRawData(line.head, trimmed)))) {
                line.kind = LineKind::Chip;
                line.key = fnv(line.head, trimmed) | 1;
            } else {
                line.kind = LineKind::Unrecognised;
                line.key = m_raw & ~LineKey(1);
                line.head = m_head; // shown as it stands
                line.headSize = m_headSize;
                line.trimmedSize = m_trimmed;
            }
        }
        m_lineEnd(line);
        ++m_index;
        startLine();
    }

    bool m_skipMark;
    LineEnd m_lineEnd;
    Content m_content;
    bool m_afterCr = false;
    qint64 m_index = 0;
    bool m_inLine = false;
    bool m_blank = true;
    bool m_started = false;
    char m_head[headBytes];
    int m_headSize = 0;
    qint64 m_span = 0;    // bytes since the first one that is no white space
    qint64 m_trimmed = 0; // of them, up to the last one that is no white space
    quint64 m_raw = fnvOffset;
};

// Hands the list's bytes (`raw`, when given) and its text in UTF-8 (`text`)
// on in chunks from its start; a list in UTF-16 is converted as it is read.
// A callback that returns false stops the walk (it sets the failure, or
// "stopped" follows); so does *stop between chunks.
using Chunk = std::function<bool(const char *bytes, int count)>;

// `from`: the offset to start at; in a list in UTF-16, the start of the
// unit it falls in (a unit cut in half at `from` is read whole).
bool walkList(const LockedFile &file, const std::atomic_bool *stop, Failure *failure, const Chunk &raw,
              const Chunk &text, qint64 from = 0)
{
    const auto stopped = [failure] {
        return failure->failed() || failure->fail(FileProblem::None, QStringLiteral("stopped"));
    };
    if (file.size() > RecoveryFile::maxFileBytes)
        return failure->fail(FileProblem::TooLarge,
                             QStringLiteral("the file is larger than %1 bytes").arg(RecoveryFile::maxFileBytes));
    bool utf16 = false;
    bool bigEndian = false;
    if (!readUtf16Mark(file, &utf16, &bigEndian))
        return failure->failSystem(FileProblem::Io, "read", errno);
    Utf16Decoder decoder(bigEndian);
    QByteArray chunk;
    QByteArray decoded;
    if (utf16 && from % 2 != 0)
        --from;
    for (qint64 offset = from; offset < file.size(); offset += chunk.size()) {
        chunk.resize(int(qMin<qint64>(RecoveryFile::readChunkBytes, file.size() - offset)));
        if (!file.readAt(offset, chunk.data(), chunk.size()))
            return failure->failSystem(FileProblem::Io, "read", errno);
        if (raw && !raw(chunk.constData(), chunk.size()))
            return stopped();
        if (text) {
            const QByteArray *bytes = &chunk;
            if (utf16) {
                decoded.resize(0);
                decoder.add(chunk.constData(), chunk.size(), &decoded);
                bytes = &decoded;
            }
            if (!text(bytes->constData(), bytes->size()))
                return stopped();
        }
        // Between chunks: a list of one chunk is always done.
        if (offset + chunk.size() < file.size() && stop && stop->load())
            return stopped();
    }
    if (utf16 && text) {
        decoded.resize(0);
        decoder.finish(&decoded);
        if (!text(decoded.constData(), decoded.size()))
            return stopped();
    }
    return true;
}

// Whether the list still begins with the bytes an alert covered.
bool beginsAsRead(const LockedFile &file, const Coverage &coverage, const std::atomic_bool *stop, bool *same,
                  Failure *failure)
{
    *same = false;
    if (coverage.prefixBytes <= 0 || file.size() < coverage.prefixBytes)
        return true;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray chunk;
    for (qint64 offset = 0; offset < coverage.prefixBytes; offset += chunk.size()) {
        chunk.resize(int(qMin<qint64>(RecoveryFile::readChunkBytes, coverage.prefixBytes - offset)));
        if (!file.readAt(offset, chunk.data(), chunk.size()))
            return failure->failSystem(FileProblem::Io, "read", errno);
        hash.addData(chunk);
        if (offset + chunk.size() < coverage.prefixBytes && stop && stop->load())
            return failure->fail(FileProblem::None, QStringLiteral("stopped"));
    }
    *same = hash.result() == coverage.prefixHash;
    return true;
}

// Sorted keys, each taken at most as often as it stands there.
class KeyMultiset
{
public:
    explicit KeyMultiset(const std::vector<LineKey> *keys)
        : m_keys(keys), m_taken(keys ? keys->size() : 0, false)
    {
    }

    bool take(LineKey key)
    {
        if (!m_keys)
            return false;
        const auto begin = m_keys->begin();
        const auto range = std::equal_range(begin, m_keys->end(), key);
        // The taken ones of a key come first: the first one left, by bisection.
        size_t low = size_t(range.first - begin);
        size_t high = size_t(range.second - begin);
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (m_taken[middle])
                low = middle + 1;
            else
                high = middle;
        }
        if (low == size_t(range.second - begin))
            return false;
        m_taken[low] = true;
        return true;
    }

private:
    const std::vector<LineKey> *m_keys;
    std::vector<bool> m_taken;
};

// Where a walk of the list starts, and how the text before it ended.
struct WalkStart {
    qint64 from = 0;
    bool skipMark = true; // a byte-order mark before line 1 is none of its text
    bool afterCr = false; // the text before `from` ended with a CR
};
using LineGoes = std::function<bool(const LineScanner::Line &line)>;

// Writes the list anew from `start` on without the lines that `goes` takes
// and blank lines: one walk marks them, a second writes the rest. Nothing
// is written when no line goes and `rewriteAnyway` is false.
bool rewriteWithout(const LockedFile &file, const QString &path, const WalkStart &start, const LineGoes &goes,
                    bool rewriteAnyway, const std::atomic_bool *stop, Failure *failure)
{
    std::vector<bool> gone;
    bool removing = rewriteAnyway;
    LineScanner marking(
        start.skipMark,
        [&](const LineScanner::Line &line) {
            const bool goesNow = line.kind == LineKind::Blank || goes(line);
            gone.push_back(goesNow);
            removing = removing || goesNow;
        },
        nullptr, start.afterCr);
    const auto marked = [&marking](const char *bytes, int count) {
        marking.add(bytes, count);
        return true;
    };
    if (!walkList(file, stop, failure, nullptr, marked, start.from))
        return false;
    marking.finish();
    if (!removing)
        return true;
    RecoveryFile::Replacement replacement(path);
    if (!replacement.start(failure))
        return false;
    const auto kept = [&gone](qint64 index) { return size_t(index) < gone.size() && !gone[size_t(index)]; };
    LineScanner writing(
        start.skipMark,
        [&](const LineScanner::Line &line) {
            if (kept(line.index))
                replacement.write("\r\n", 2);
        },
        [&](qint64 index, const char *bytes, int count) {
            if (kept(index))
                replacement.write(bytes, count);
        },
        start.afterCr);
    const auto written = [&writing](const char *bytes, int count) {
        writing.add(bytes, count);
        return true;
    };
    if (!walkList(file, stop, failure, nullptr, written, start.from))
        return false;
    writing.finish();
    return replacement.commit(failure);
}

// The list still begins with the bytes an alert covered: they go, and with
// them the rest of a covered last line that had no end (what was added to
// it, a UTF-16 unit cut in half included); no line that begins after them.
bool removePrefix(const LockedFile &file, const QString &path, const Coverage &covered, const std::atomic_bool *stop,
                  Failure *failure)
{
    WalkStart start;
    start.from = covered.prefixBytes;
    start.skipMark = false;
    start.afterCr = covered.prefixEndsInCr;
    const bool lastLineOpen = !covered.prefixEnded;
    return rewriteWithout(
        file, path, start, [lastLineOpen](const LineScanner::Line &line) { return lastLineOpen && line.index == 0; },
        true, stop, failure);
}

// The list was rewritten since it was read: the covered lines go by their
// keys, each as often as it was covered.
bool removeByKeys(const LockedFile &file, const QString &path, const Coverage &covered, const std::atomic_bool *stop,
                  Failure *failure)
{
    KeyMultiset keys(covered.keys.get());
    return rewriteWithout(
        file, path, WalkStart(), [&keys](const LineScanner::Line &line) { return keys.take(line.key); }, false, stop,
        failure);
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

bool add(const QString &folder, const QStringList &chips, QString *error, FileProblem *problem,
         const std::atomic_bool *stop)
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
    if (!file.open(path, LockedFile::ExclusiveCreate, RecoveryFile::defaultLockWaitMs, &failure, stop))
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

LineKey keyOf(const QByteArray &line)
{
    LineKey key = 0;
    LineScanner scanner(false, [&key](const LineScanner::Line &scanned) { key = scanned.key; });
    scanner.add(line.constData(), line.size());
    scanner.finish();
    return key;
}

Coverage coverageOf(const QStringList &chips)
{
    auto keys = std::make_shared<std::vector<LineKey>>();
    for (const QString &chip : chips) {
        if (const LineKey key = keyOf(chip.toUtf8()))
            keys->push_back(key);
    }
    std::sort(keys->begin(), keys->end());
    Coverage coverage;
    coverage.keys = std::move(keys);
    return coverage;
}

bool covers(const Coverage &coverage, const QString &chip)
{
    return covers(coverage, keyOf(chip.toUtf8()));
}

bool covers(const Coverage &coverage, LineKey key)
{
    return coverage.keys && std::binary_search(coverage.keys->begin(), coverage.keys->end(), key);
}

bool read(const QString &folder, Contents *contents, QString *error, FileProblem *problem,
          const std::atomic_bool *stop)
{
    *contents = Contents();
    Failure failure(error, problem);
    LockedFile file;
    if (!file.open(pathIn(folder), LockedFile::Shared, RecoveryFile::defaultLockWaitMs, &failure, stop))
        return !failure.failed();
    // A key a line that is not blank, up to the list's size and an allowance
    // (a line takes at least 2 bytes, a key 8).
    const size_t maxKeys = size_t((file.size() + keyAllowanceBytes) / qint64(sizeof(LineKey)));
    auto keys = std::make_shared<std::vector<LineKey>>();
    keys->reserve(qMin<size_t>(qMin<size_t>(maxKeys, size_t(file.size() / 2 + 1)), size_t(RecoveryFile::maxLines) + 1));
    bool complete = true;
    qint64 chipLines = 0;
    QSet<QString> logged;
    LineScanner scanner(true, [&](const LineScanner::Line &line) {
        if (line.kind == LineKind::Blank)
            return;
        if (keys->size() < maxKeys)
            keys->push_back(line.key);
        else
            complete = false;
        if (line.kind == LineKind::Chip) {
            ++chipLines;
            if (logged.size() >= Contents::loggedChipCount)
                return;
            // Printable and at most maxChipBytes: shown as it stands.
            const QString chip = QString::fromUtf8(line.head, int(line.trimmedSize));
            if (logged.contains(chip))
                return;
            logged.insert(chip);
            contents->loggedChips << chip;
            if (contents->chips.size() < Contents::namedChips)
                contents->chips << chip;
        } else if (contents->unrecognisedCount++ < Contents::listedUnrecognisedLines) {
            const QByteArray shown = QByteArray::fromRawData(line.head, int(qMin<qint64>(line.headSize, line.trimmedSize)));
            contents->unrecognised.append({line.index + 1, ShownText::fromBytes(shown, ShownText::alertItemChars)});
        }
    });
    QCryptographicHash prefix(QCryptographicHash::Sha1);
    const auto hashed = [&prefix](const char *bytes, int count) {
        prefix.addData(bytes, count);
        return true;
    };
    char lastByte = '\n';
    const auto scanned = [&](const char *bytes, int count) {
        scanner.add(bytes, count);
        if (count > 0)
            lastByte = bytes[count - 1];
        return scanner.lines() <= RecoveryFile::maxLines
            || failure.fail(FileProblem::TooLarge,
                            QStringLiteral("the file has more than %1 lines").arg(RecoveryFile::maxLines));
    };
    if (!walkList(file, stop, &failure, hashed, scanned)) {
        *contents = Contents();
        return false;
    }
    scanner.finish();
    std::sort(keys->begin(), keys->end());
    if (complete) {
        contents->chipCount = 0;
        for (size_t i = 0; i < keys->size(); ++i) {
            if (((*keys)[i] & 1) != 0 && (i == 0 || (*keys)[i] != (*keys)[i - 1]))
                ++contents->chipCount;
        }
    } else {
        contents->chipCount = chipLines; // a chip named twice counts twice
    }
    contents->coverage.prefixBytes = file.size();
    contents->coverage.prefixHash = prefix.result();
    contents->coverage.prefixLines = scanner.lines();
    contents->coverage.prefixEnded = RecoveryFile::isLineEnd(lastByte);
    contents->coverage.prefixEndsInCr = lastByte == '\r';
    contents->coverage.keys = std::move(keys);
    contents->coverage.complete = complete;
    return true;
}

bool remove(const QString &folder, const Coverage &acknowledged, QString *error, FileProblem *problem,
            const std::atomic_bool *stop)
{
    Failure failure(error, problem);
    if (acknowledged.isEmpty())
        return true;
    const QString path = pathIn(folder);
    LockedFile file;
    if (!file.open(path, LockedFile::Exclusive, RecoveryFile::defaultLockWaitMs, &failure, stop))
        return !failure.failed();
    bool byPrefix = false;
    if (!beginsAsRead(file, acknowledged, stop, &byPrefix, &failure))
        return false;
    return byPrefix ? removePrefix(file, path, acknowledged, stop, &failure)
                    : removeByKeys(file, path, acknowledged, stop, &failure);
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
