#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <bitset>
#include <unordered_set>
#include <utility>
#include <vector>

// Which of many values stand in a text, by their hashes: each value, and its
// quoted form (MentionRule), is kept as a hash of its bytes modulo the prime
// 2^61 - 1 with a base drawn at random for each search, and the text is
// searched with a rolling hash of the same kind, one pass for each distinct
// length, restarted at each line end (no value holds one, so no match spans
// two lines). A window whose hash is a form's counts as found: two different
// strings of length L share a hash with a chance of at most L / 2^61, which
// a hostile text cannot raise without knowing the base; such a collision
// reports a value that is not there, and never hides one.
//
// Cost: adding a value hashes it (some 0.1 us for 32 bytes) and keeps 8
// bytes; the look-up then holds about 30 bytes a distinct form (a table of
// 8-byte keys at most half full, 4 bytes a value for its slot, and in front
// of the table a filter of 16 bits a form, at most 8 MB, two bits of one
// word a form, that spares all but one window in 60 or so a probe of the
// table). A search costs one pass over the text for each distinct length no
// longer than its longest line: 2 to 6 ns a byte, up to 15 where every
// window differs and the values are a million (the filter leaves the
// cache). Many distinct lengths beside a long text make it slow, where
// ValueMentions costs less.
//
// Filled by add() and finish(), never changed after: threads may share it.
class ValueFingerprints
{
public:
    ValueFingerprints(); // a base drawn from the system's random source
    explicit ValueFingerprints(quint32 seed);

    // Value i is the i-th added (before finish()); one that
    // MentionRule::searchable() refuses is never found.
    void add(const QByteArray &value);
    // Makes the look-up once every value was added. False once *stop was
    // set (looked at every 64K values): nothing is found then.
    bool finish(const std::atomic_bool *stop = nullptr);

    int valueCount() const { return int(m_finished ? m_valueSlot.size() : m_valueKeys.size()); }
    // The distinct lengths of the forms, ascending (once finished).
    const std::vector<int> &lengths() const { return m_lengths; }
    // The bytes of all forms added: what an automaton of them would index.
    qint64 formBytes() const { return m_formBytes; }
    // The bytes that begin a form.
    const std::bitset<256> &firstBytes() const { return m_firstBytes; }

    // The length of the longest line of the text (lines end at LF or CR);
    // -1 once *stop was set (looked at every few MB).
    static qint64 longestLine(const char *text, qint64 size, const std::atomic_bool *stop = nullptr);

    // Sets (*found)[i] for each value i that stands in the text; entries set
    // already stay set. *found is made valueCount() long when it is shorter.
    // `longestLine`, when known (longestLine() of the text), spares the
    // passes of longer forms their first look; negative: unknown. False
    // when *stop was set (looked at every few MB of each pass): *found then
    // holds the finds of the part searched.
    bool findIn(const char *text, qint64 size, std::vector<bool> *found, const std::atomic_bool *stop = nullptr,
                qint64 longestLine = -1) const;
    bool findIn(const QByteArray &text, std::vector<bool> *found, const std::atomic_bool *stop = nullptr) const
    {
        return findIn(text.constData(), text.size(), found, stop);
    }

private:
    static constexpr qint64 stopCheckBytes = qint64(4) << 20;
    static constexpr quint64 noKey = ~quint64(0);

    void draw(quint64 base, quint64 salt);
    quint64 keyOf(const QByteArray &form) const;
    qint32 slotOf(quint64 key) const; // -1 when absent
    qint32 insert(quint64 key);
    // One pass for forms of `length` bytes: marks (*hit)[slot] of each form
    // found; the longest line seen goes to *longest. False once stopped.
    bool roll(const uchar *text, qint64 size, int length, std::vector<bool> *hit, qint64 *longest,
              const std::atomic_bool *stop) const;

    quint64 m_base = 0;       // of the polynomial hash, in [256, 2^61 - 1)
    quint64 m_lengthSalt = 0; // a form's key is its hash + its length x this, modulo 2^61 - 1
    quint64 m_base4 = 0;      // base^4
    quint64 m_shifted[3][256] = {}; // [k - 1][byte]: byte x base^k, for hashing four bytes a step
    bool m_finished = false;
    bool m_complete = false; // finished without a stop
    qint64 m_formBytes = 0;
    std::bitset<256> m_firstBytes;
    // Until finish(): the key of each value's bytes (noKey: not searchable),
    // and of each quoted form with its value.
    std::vector<quint64> m_valueKeys;
    std::vector<std::pair<int, quint64>> m_quotedKeys;
    std::unordered_set<int> m_lengthSet;
    int m_lastLength = -1;
    // Once finished: the slot of each value's bytes (-1: none), the slots of
    // the quoted forms with their values, the table (key + 1 a slot, 0:
    // empty; open addressing, probed in order) and the filter (two bits a
    // key in the word its mix picks).
    std::vector<qint32> m_valueSlot;
    std::vector<std::pair<int, qint32>> m_quotedSlots;
    std::vector<quint64> m_table;
    int m_tableShift = 64;
    std::vector<quint64> m_filter;
    int m_filterShift = 64;
    std::vector<int> m_lengths;
};
