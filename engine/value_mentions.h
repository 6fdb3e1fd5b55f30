#pragma once

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

// Which of many values stand in a text, found in one pass over the text
// (a multi-pattern automaton: time linear in the text, the values and the
// matches). A value counts as a damaged record line counts it (MentionRule):
// a non-empty value without a line end whose bytes, or (when it holds a
// quote) its quoted form with each quote doubled, appear anywhere in the
// text. The text's lines are never joined: no value holds a line end, so no
// match spans two lines.
//
// Built once and never changed after, so that threads may share it. Its
// memory is bounded by the values' total size: a few arrays of about 20
// bytes per byte of the values (and of their quoted forms); no table of
// 256 entries but the start state's. The build takes about 0.35 us a byte
// of the values (11 us and 650 bytes for a random value of 32 bytes): for
// many values of few lengths ValueFingerprints is the cheaper search.
class ValueMentions
{
public:
    ValueMentions() = default; // no value
    // Gives up once *stop is set (looked at every 64K patterns of each
    // depth of the trie, and every 64K nodes after): complete() is false
    // then, and the search finds nothing.
    explicit ValueMentions(const QVector<QByteArray> &values, const std::atomic_bool *stop = nullptr);

    int valueCount() const { return int(m_valueNode.size()); }
    bool complete() const { return m_complete; }

    // Sets (*found)[i] for each value i that stands in the text; entries
    // set already stay set, so one vector may gather the finds of several
    // texts. *found is made valueCount() long when it is shorter. False
    // when *stop was set (looked at every few MB): *found then holds the
    // finds of the part searched; false too when the build was stopped.
    bool findIn(const char *text, qint64 size, std::vector<bool> *found,
                const std::atomic_bool *stop = nullptr) const;
    bool findIn(const QByteArray &text, std::vector<bool> *found, const std::atomic_bool *stop = nullptr) const
    {
        return findIn(text.constData(), text.size(), found, stop);
    }

private:
    // Bytes searched between two looks at the stop flag.
    static constexpr qint64 stopCheckBytes = qint64(4) << 20;

    // Patterns (or nodes) handled between two looks at the stop flag.
    static constexpr int stopCheckItems = 1 << 16;

    // Once *stop is set: drops what the build made so far, and says so.
    bool gaveUp(const std::atomic_bool *stop);
    qint32 next(qint32 state, uchar byte) const;
    qint32 child(qint32 node, uchar byte) const; // -1 when none

    // The trie in breadth-first order, node 0 the start: the edges of node
    // n are m_edgeBytes/m_edgeTargets[m_firstEdge[n] .. m_firstEdge[n + 1]),
    // sorted by byte.
    std::vector<qint32> m_firstEdge;
    std::vector<uchar> m_edgeBytes;
    std::vector<qint32> m_edgeTargets;
    std::vector<qint32> m_fail;   // the longest proper suffix that is a node
    std::vector<qint32> m_output; // the longest proper suffix that ends a pattern; -1 when none
    std::vector<qint32> m_report; // the node itself when a pattern ends there, else m_output
    qint32 m_startNext[256] = {}; // the start's transitions (0: stay)
    int m_onlyFirstByte = -1;      // the first byte of every value, when they share it
    // Per value, the node where its bytes end and the one where its quoted
    // form ends; -1 when it has none (empty, a line end, no quote).
    std::vector<qint32> m_valueNode;
    std::vector<qint32> m_quotedNode;
    // Beyond maxIndexedBytes of patterns the node numbers would not fit:
    // further values are searched one by one (value index, pattern).
    static constexpr qint64 maxIndexedBytes = qint64(1) << 30;
    std::vector<std::pair<int, QByteArray>> m_unindexed;
    bool m_complete = true;
};
