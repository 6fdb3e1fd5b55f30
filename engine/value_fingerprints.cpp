#include "value_fingerprints.h"

#include "mention_rule.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace {

constexpr quint64 prime = (quint64(1) << 61) - 1;
// Odd constants that spread a key over the top bits, which pick its slot
// in the table and its bit in the filter.
constexpr quint64 tableMix = 0x9E3779B97F4A7C15ULL;
constexpr quint64 filterMix = 0xC2B2AE3D27D4EB4FULL;
constexpr int filterBitsPerForm = 16;
constexpr int minFilterBitsLog2 = 12;
constexpr int maxFilterBitsLog2 = 26; // 8 MB
constexpr int checkEveryValues = 1 << 16;

// a < 2^62, b < 2^61: a x b modulo the prime, below 2^62 (not fully reduced).
inline quint64 mulPartial(quint64 a, quint64 b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return (quint64(product) & prime) + quint64(product >> 61);
}

// x modulo the prime.
inline quint64 reduce(quint64 x)
{
    x = (x & prime) + (x >> 61);
    return x >= prime ? x - prime : x;
}

int log2Ceil(quint64 n)
{
    int bits = 0;
    while ((quint64(1) << bits) < n)
        ++bits;
    return bits;
}

// The two bits a key sets in its word of the filter, from its low bits (a
// key is uniform below the prime). With 16 bits a form, about one window in
// 60 that matches no form finds both set: one cache line a window, and a
// probe of the table seldom.
inline quint64 filterBits(quint64 key)
{
    return (quint64(1) << (key & 63)) | (quint64(1) << ((key >> 6) & 63));
}

bool stopped(const std::atomic_bool *stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

bool isLineEnd(uchar c)
{
    return c <= '\r' && (c == '\n' || c == '\r');
}

// Whether one of the 8 bytes of `word` is an LF or a CR.
bool holdsLineEnd(quint64 word)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    const quint64 lf = word ^ (ones * '\n');
    const quint64 cr = word ^ (ones * '\r');
    return (((lf - ones) & ~lf) | ((cr - ones) & ~cr)) & highs;
}

} // namespace

ValueFingerprints::ValueFingerprints()
{
    QRandomGenerator *random = QRandomGenerator::system();
    draw(random->generate64(), random->generate64());
}

ValueFingerprints::ValueFingerprints(quint32 seed)
{
    QRandomGenerator random(seed);
    draw(random.generate64(), random.generate64());
}

void ValueFingerprints::draw(quint64 base, quint64 salt)
{
    m_base = 256 + base % (prime - 512);
    m_lengthSalt = 1 + salt % (prime - 1);
    quint64 power = 1;
    for (int shift = 1; shift < 4; ++shift) {
        power = reduce(mulPartial(power, m_base));
        for (int byte = 0; byte < 256; ++byte)
            m_shifted[shift - 1][byte] = reduce(mulPartial(quint64(byte), power));
    }
    m_base4 = reduce(mulPartial(power, m_base));
}

quint64 ValueFingerprints::keyOf(const QByteArray &form) const
{
    // Four bytes a step: one product on the chain from step to step.
    const auto *bytes = reinterpret_cast<const uchar *>(form.constData());
    const int size = form.size();
    quint64 hash = 0;
    int at = 0;
    for (; at + 4 <= size; at += 4) {
        hash = reduce(mulPartial(hash, m_base4) + m_shifted[2][bytes[at]] + m_shifted[1][bytes[at + 1]]
                      + m_shifted[0][bytes[at + 2]] + bytes[at + 3]);
    }
    for (; at < size; ++at)
        hash = reduce(mulPartial(hash, m_base) + bytes[at]);
    return reduce(hash + reduce(mulPartial(quint64(size), m_lengthSalt)));
}

void ValueFingerprints::add(const QByteArray &value)
{
    if (!MentionRule::searchable(value)) {
        m_valueKeys.push_back(noKey);
        return;
    }
    m_firstBytes.set(uchar(value.at(0))); // a quoted form begins as its value
    const auto noteLength = [this](int length) {
        m_formBytes += length;
        if (length != m_lastLength) {
            m_lengthSet.insert(length);
            m_lastLength = length;
        }
    };
    m_valueKeys.push_back(keyOf(value));
    noteLength(value.size());
    const QByteArray quoted = MentionRule::quotedForm(value);
    if (!quoted.isEmpty()) {
        m_quotedKeys.emplace_back(int(m_valueKeys.size()) - 1, keyOf(quoted));
        noteLength(quoted.size());
    }
}

qint32 ValueFingerprints::insert(quint64 key)
{
    const size_t mask = m_table.size() - 1;
    for (size_t slot = (key * tableMix) >> m_tableShift;; slot = (slot + 1) & mask) {
        if (m_table[slot] == key + 1)
            return qint32(slot);
        if (m_table[slot] == 0) {
            m_table[slot] = key + 1;
            m_filter[(key * filterMix) >> m_filterShift] |= filterBits(key);
            return qint32(slot);
        }
    }
}

qint32 ValueFingerprints::slotOf(quint64 key) const
{
    const size_t mask = m_table.size() - 1;
    for (size_t slot = (key * tableMix) >> m_tableShift;; slot = (slot + 1) & mask) {
        if (m_table[slot] == key + 1)
            return qint32(slot);
        if (m_table[slot] == 0)
            return -1;
    }
}

bool ValueFingerprints::finish(const std::atomic_bool *stop)
{
    m_finished = true;
    const size_t values = m_valueKeys.size();
    m_valueSlot.assign(values, -1);
    const quint64 forms = values + m_quotedKeys.size();
    const int tableBits = std::max(4, log2Ceil(2 * forms));
    m_table.assign(size_t(1) << tableBits, 0);
    m_tableShift = 64 - tableBits;
    const int filterBitsLog2 =
        std::min(maxFilterBitsLog2, std::max(minFilterBitsLog2, log2Ceil(forms * filterBitsPerForm)));
    m_filter.assign(size_t(1) << (filterBitsLog2 - 6), 0);
    m_filterShift = 64 - (filterBitsLog2 - 6);
    bool complete = true;
    for (size_t i = 0; i < values && complete; ++i) {
        if (i % checkEveryValues == 0 && stopped(stop))
            complete = false;
        else if (m_valueKeys[i] != noKey)
            m_valueSlot[i] = insert(m_valueKeys[i]);
    }
    for (size_t i = 0; i < m_quotedKeys.size() && complete; ++i) {
        if (i % checkEveryValues == 0 && stopped(stop))
            complete = false;
        else
            m_quotedSlots.emplace_back(m_quotedKeys[i].first, insert(m_quotedKeys[i].second));
    }
    m_valueKeys = {};
    m_quotedKeys = {};
    if (!complete) {
        m_valueSlot.assign(values, -1);
        m_quotedSlots = {};
        m_table = {};
        m_filter = {};
        m_lengthSet.clear();
        return false;
    }
    m_lengths.assign(m_lengthSet.begin(), m_lengthSet.end());
    std::sort(m_lengths.begin(), m_lengths.end());
    m_lengthSet.clear();
    m_complete = true;
    return true;
}

qint64 ValueFingerprints::longestLine(const char *text, qint64 size, const std::atomic_bool *stop)
{
    qint64 longest = 0;
    qint64 line = 0;
    for (qint64 from = 0; from < size; from += stopCheckBytes) {
        const qint64 end = std::min(size, from + stopCheckBytes);
        qint64 at = from;
        // Eight bytes a step while they hold no line end: a line may be
        // the whole text.
        for (; at + 8 <= end; at += 8) {
            quint64 word;
            std::memcpy(&word, text + at, 8);
            if (!holdsLineEnd(word)) {
                line += 8;
                continue;
            }
            for (int i = 0; i < 8; ++i) {
                if (isLineEnd(uchar(text[at + i]))) {
                    longest = std::max(longest, line);
                    line = 0;
                } else {
                    ++line;
                }
            }
        }
        for (; at < end; ++at) {
            if (isLineEnd(uchar(text[at]))) {
                longest = std::max(longest, line);
                line = 0;
            } else {
                ++line;
            }
        }
        if (stopped(stop))
            return -1;
    }
    return std::max(longest, line);
}

bool ValueFingerprints::roll(const uchar *text, qint64 size, int length, std::vector<bool> *hit, qint64 *longest,
                             const std::atomic_bool *stop) const
{
    const quint64 base = m_base;
    const quint64 salt = reduce(mulPartial(quint64(length), m_lengthSalt));
    // What the byte that leaves a window of `length` bytes took of its
    // hash: the byte x base^length, taken off by adding the prime less it.
    quint64 power = 1;
    for (quint64 square = base, exponent = quint64(length); exponent > 0; exponent >>= 1) {
        if (exponent & 1)
            power = reduce(mulPartial(power, square));
        square = reduce(mulPartial(square, square));
    }
    quint64 leaving[256];
    for (int byte = 0; byte < 256; ++byte)
        leaving[byte] = prime - reduce(mulPartial(quint64(byte), power));
    const quint64 *filter = m_filter.data();
    const int filterShift = m_filterShift;

    // The hash starts again at each line end (no value holds one); it stays
    // below 2^61 + 8, reduced in full only where a window is looked up.
    quint64 hash = 0;
    qint64 line = 0; // the bytes of the current line so far
    qint64 longestSeen = 0;
    for (qint64 from = 0; from < size; from += stopCheckBytes) {
        const qint64 end = std::min(size, from + stopCheckBytes);
        for (qint64 at = from; at < end; ++at) {
            const uchar byte = text[at];
            if (isLineEnd(byte)) {
                longestSeen = std::max(longestSeen, line);
                line = 0;
                hash = 0;
                continue;
            }
            hash = mulPartial(hash, base) + byte;
            if (++line > length)
                hash += leaving[text[at - length]];
            hash = (hash & prime) + (hash >> 61);
            if (line < length)
                continue;
            quint64 key = (hash >= prime ? hash - prime : hash) + salt;
            key = key >= prime ? key - prime : key;
            const quint64 bits = filterBits(key);
            if ((filter[(key * filterMix) >> filterShift] & bits) == bits) {
                const qint32 slot = slotOf(key);
                if (slot >= 0)
                    (*hit)[size_t(slot)] = true;
            }
        }
        if (stopped(stop))
            return false;
    }
    *longest = std::max(longestSeen, line);
    return true;
}

bool ValueFingerprints::findIn(const char *text, qint64 size, std::vector<bool> *found, const std::atomic_bool *stop,
                               qint64 longestLine) const
{
    if (!m_complete)
        return false;
    if (found->size() < m_valueSlot.size())
        found->resize(m_valueSlot.size(), false);
    std::vector<bool> hit(m_table.size(), false);
    const auto *bytes = reinterpret_cast<const uchar *>(text);
    bool complete = true;
    for (const int length : m_lengths) {
        if (longestLine >= 0 && length > longestLine)
            break; // no line holds a window of it
        qint64 seen = 0;
        if (!roll(bytes, size, length, &hit, &seen, stop)) {
            complete = false;
            break;
        }
        longestLine = seen;
    }
    for (size_t value = 0; value < m_valueSlot.size(); ++value) {
        const qint32 slot = m_valueSlot[value];
        if (slot >= 0 && hit[size_t(slot)])
            (*found)[value] = true;
    }
    for (const auto &quoted : m_quotedSlots) {
        if (hit[size_t(quoted.second)])
            (*found)[size_t(quoted.first)] = true;
    }
    return complete && !stopped(stop);
}
