#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <vector>

// The (ID name, value) pairs of a record file's records, in a few flat
// arrays: the pairs' bytes one after another and an open-addressed table
// of their numbers. About 1.5 times the pairs' bytes plus 14 bytes a pair,
// where a hash set of byte arrays took some 100 bytes a pair; freed at once
// (no object per pair), and made without the long pauses of a growing hash
// table, so that a stopped read of millions of records ends at once.
class RecordKeySet
{
public:
    // While the file is read: a pair (a pair added twice counts once).
    void add(const QByteArray &keyName, const QByteArray &value);
    // Makes the table once every pair was added, in slices between which
    // *stop is looked at; false once it was set.
    bool finish(const std::atomic_bool *stop = nullptr);

    bool contains(const QByteArray &keyName, const QByteArray &value) const;
    int size() const { return m_distinct; }
    bool isEmpty() const { return m_distinct == 0; }

private:
    static uint hashOf(const char *bytes, int size);
    int find(const char *bytes, int size, uint hash) const; // the slot: the pair's or an empty one
    const char *pairBytes(quint32 pair, int *size) const;

    QByteArray m_bytes;              // each pair: name, NUL, value
    std::vector<quint32> m_ends;     // where each pair's bytes end in m_bytes
    std::vector<uint> m_hashes;      // each pair's hash
    std::vector<qint32> m_slots;     // a pair's number, -1 when empty
    int m_distinct = 0;
};
