#include "record_file_index.h"

#include "locked_file.h"
#include "mention_rule.h"
#include "record_line.h"

#include <algorithm>
#include <cstring>

namespace {

// A 64-bit hash of the damaged lines' bytes, read 32 bytes a step in four
// lanes: some ten times faster than a SHA-1 (a gigabyte of damage is
// hashed on each read), and as good at telling an edited line from the
// same one; nobody gains by forging damage that hashes alike.
class DamageHash
{
public:
    // Bytes in steps of 32 (all but the last call).
    void add(const char *bytes, qint64 size)
    {
        qint64 at = 0;
        for (; at + 32 <= size; at += 32) {
            for (int lane = 0; lane < 4; ++lane)
                m_lanes[lane] = round(m_lanes[lane], word(bytes + at + 8 * lane));
        }
        m_size += at;
        m_tail = bytes + at;
        m_tailSize = int(size - at);
    }

    QByteArray result() const
    {
        quint64 hash = rotate(m_lanes[0], 1) + rotate(m_lanes[1], 7) + rotate(m_lanes[2], 12) + rotate(m_lanes[3], 18);
        for (quint64 lane : m_lanes)
            hash = (hash ^ round(0, lane)) * prime1 + prime4;
        hash += quint64(m_size + m_tailSize);
        int at = 0;
        for (; at + 8 <= m_tailSize; at += 8)
            hash = rotate(hash ^ round(0, word(m_tail + at)), 27) * prime1 + prime4;
        for (; at < m_tailSize; ++at)
            hash = rotate(hash ^ (quint64(uchar(m_tail[at])) * prime5), 11) * prime1;
        hash ^= hash >> 33;
        hash *= prime2;
        hash ^= hash >> 29;
        hash *= prime3;
        hash ^= hash >> 32;
        QByteArray digest(8, Qt::Uninitialized);
        std::memcpy(digest.data(), &hash, 8);
        return digest;
    }

private:
    static constexpr quint64 prime1 = 0x9E3779B185EBCA87ULL;
    static constexpr quint64 prime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr quint64 prime3 = 0x165667B19E3779F9ULL;
    static constexpr quint64 prime4 = 0x85EBCA77C2B2AE63ULL;
    static constexpr quint64 prime5 = 0x27D4EB2F165667C5ULL;

    static quint64 rotate(quint64 value, int bits) { return (value << bits) | (value >> (64 - bits)); }
    static quint64 round(quint64 lane, quint64 input) { return rotate(lane + input * prime2, 31) * prime1; }
    static quint64 word(const char *bytes)
    {
        quint64 value;
        std::memcpy(&value, bytes, 8);
        return value;
    }

    quint64 m_lanes[4] = {prime1 + prime2, prime2, 0, 0 - prime1};
    qint64 m_size = 0;
    const char *m_tail = nullptr;
    int m_tailSize = 0;
};

} // namespace

std::shared_ptr<const RecordFileIndex> RecordFileIndex::build(const QString &path, RecoveryFile::Lines lines,
                                                              const std::atomic_bool *stop)
{
    auto index = std::make_shared<RecordFileIndex>();
    // The damaged lines' bytes move to the front of the file's own bytes as
    // they are met, each after an LF: a line is read before anything is
    // written over it, and no second copy of the file is made.
    char *bytes = lines.data.data();
    int kept = 0;
    for (RecoveryFile::LineCursor cursor(lines.data); cursor.next();) {
        if ((cursor.index() & 4095) == 0 && stop && stop->load())
            return nullptr;
        // A line without a comma is no record, whatever else it holds; once
        // the listed lines have their problem named, such a line costs a
        // scan and a move of its bytes (junk comes by the million).
        const char *text = bytes + cursor.offset();
        const int length = cursor.length();
        if (length > 0 && index->m_damagedCount >= listedDamagedLines
            && std::find(text, text + length, ',') == text + length) {
            ++index->m_damagedCount;
            if (kept > 0)
                bytes[kept++] = '\n';
            if (bytes + kept != text)
                std::memmove(bytes + kept, text, size_t(length));
            kept += length;
            continue;
        }
        const QByteArray line = cursor.line();
        const RecordLine::Parsed parsed = RecordLine::parse(line, cursor.terminated());
        if (parsed.kind == RecordLine::Kind::Record) {
            index->m_records.add(parsed.keyName, parsed.keyValue);
        } else if (parsed.kind == RecordLine::Kind::Damaged) {
            if (index->m_damagedCount++ < listedDamagedLines)
                index->m_damaged.append({path, cursor.index() + 1, RecordLine::problemText(parsed)});
            if (kept > 0)
                bytes[kept++] = '\n';
            if (bytes + kept != line.constData())
                std::memmove(bytes + kept, line.constData(), size_t(line.size()));
            kept += line.size();
        }
    }
    if (!index->m_records.finish(stop))
        return nullptr;
    if (index->m_damagedCount > 0) {
        lines.data.resize(kept);
        lines.data.squeeze();
        index->m_damagedText = std::move(lines.data);
        // In chunks, so that a close need not wait for a gigabyte's digest.
        DamageHash digest;
        const QByteArray &damaged = index->m_damagedText;
        for (int from = 0; from < damaged.size(); from += RecoveryFile::readChunkBytes) {
            if (stop && stop->load())
                return nullptr;
            digest.add(damaged.constData() + from, qMin(RecoveryFile::readChunkBytes, damaged.size() - from));
        }
        index->m_damageDigest = digest.result();
    }
    return index;
}

bool RecordFileIndex::holdsRecord(const QByteArray &keyName, const QByteArray &value) const
{
    return m_records.contains(keyName, value);
}

bool RecordFileIndex::mentions(const QByteArray &value) const
{
    if (m_damagedText.isEmpty() || !MentionRule::searchable(value))
        return false;
    if (m_damagedText.contains(value))
        return true;
    // Inside quotes a quote stands doubled; a field holding "," keeps its
    // bytes between the quotes.
    const QByteArray quoted = MentionRule::quotedForm(value);
    return !quoted.isEmpty() && m_damagedText.contains(quoted);
}

bool RecordFileIndex::findMentions(const ValueMentions &values, std::vector<bool> *found,
                                   const std::atomic_bool *stop) const
{
    return values.findIn(m_damagedText, found, stop);
}
