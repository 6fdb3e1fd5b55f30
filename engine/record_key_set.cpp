#include "record_key_set.h"

#include <QHash>

#include <cstring>

namespace {

// Pairs put in the table between two looks at the stop flag.
constexpr quint32 slicePairs = 1 << 20;

} // namespace

void RecordKeySet::add(const QByteArray &keyName, const QByteArray &value)
{
    const int start = m_bytes.size();
    m_bytes.append(keyName).append('\0').append(value);
    m_ends.push_back(quint32(m_bytes.size()));
    m_hashes.push_back(hashOf(m_bytes.constData() + start, m_bytes.size() - start));
}

uint RecordKeySet::hashOf(const char *bytes, int size)
{
    // qHashBits may be a CRC, whose high bits barely change between keys
    // that differ in their last bytes (numbered values): mixed, so that the
    // table's slot, taken from the high bits, spreads them.
    uint hash = qHashBits(bytes, size_t(size));
    hash ^= hash >> 16;
    hash *= 0x85ebca6bU;
    hash ^= hash >> 13;
    hash *= 0xc2b2ae35U;
    hash ^= hash >> 16;
    return hash;
}

const char *RecordKeySet::pairBytes(quint32 pair, int *size) const
{
    const quint32 start = pair == 0 ? 0 : m_ends[pair - 1];
    *size = int(m_ends[pair] - start);
    return m_bytes.constData() + start;
}

int RecordKeySet::find(const char *bytes, int size, uint hash) const
{
    const quint64 slots = m_slots.size();
    // Scaled rather than masked: the table need not be a power of two long.
    quint64 slot = (quint64(hash) * slots) >> 32;
    for (;;) {
        const qint32 pair = m_slots[size_t(slot)];
        if (pair < 0)
            return int(slot);
        int pairSize = 0;
        const char *pairData = pairBytes(quint32(pair), &pairSize);
        if (m_hashes[size_t(pair)] == hash && pairSize == size && std::memcmp(pairData, bytes, size_t(size)) == 0)
            return int(slot);
        if (++slot == slots)
            slot = 0;
    }
}

bool RecordKeySet::finish(const std::atomic_bool *stop)
{
    m_bytes.squeeze();
    m_ends.shrink_to_fit();
    m_hashes.shrink_to_fit();
    const quint32 pairs = quint32(m_ends.size());
    m_distinct = 0;
    if (pairs == 0)
        return !(stop && stop->load());
    // At most two thirds full: probes stay short.
    m_slots.assign(size_t(pairs) + pairs / 2 + 1, -1);
    for (quint32 pair = 0; pair < pairs; ++pair) {
        if (pair % slicePairs == 0 && stop && stop->load())
            return false;
        int size = 0;
        const char *bytes = pairBytes(pair, &size);
        const int slot = find(bytes, size, m_hashes[pair]);
        if (m_slots[size_t(slot)] < 0) {
            m_slots[size_t(slot)] = qint32(pair);
            ++m_distinct;
        }
    }
    return true;
}

bool RecordKeySet::contains(const QByteArray &keyName, const QByteArray &value) const
{
    if (m_distinct == 0)
        return false;
    QByteArray pair;
    pair.reserve(keyName.size() + 1 + value.size());
    pair.append(keyName).append('\0').append(value);
    return m_slots[size_t(find(pair.constData(), pair.size(), hashOf(pair.constData(), pair.size())))] >= 0;
}
