#include "value_mentions.h"

#include "mention_rule.h"

#include <algorithm>
#include <cstring>

namespace {

struct Pattern {
    const char *bytes;
    int size;
};

// The patterns that start at one node of the trie: those sharing its bytes.
struct Group {
    qint32 node;
    int first;
    int end;
};

bool stopped(const std::atomic_bool *stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

// Sorts order[from, end) by the byte at `depth` of each pattern (all are
// longer): a counting sort, or an insertion sort for a few, so that each
// pass over a depth costs its patterns and no sort runs unbounded.
void sortByByte(const std::vector<Pattern> &patterns, std::vector<int> *order, int from, int end, int depth,
                std::vector<int> *scratch)
{
    const auto byteOf = [&](int pattern) { return uchar(patterns[size_t(pattern)].bytes[depth]); };
    int *items = order->data();
    if (end - from <= 32) {
        for (int i = from + 1; i < end; ++i) {
            const int item = items[i];
            const uchar byte = byteOf(item);
            int j = i;
            for (; j > from && byteOf(items[j - 1]) > byte; --j)
                items[j] = items[j - 1];
            items[j] = item;
        }
        return;
    }
    int starts[257] = {};
    for (int i = from; i < end; ++i)
        ++starts[byteOf(items[i]) + 1];
    for (int byte = 0; byte < 256; ++byte)
        starts[byte + 1] += starts[byte];
    int *sorted = scratch->data();
    for (int i = from; i < end; ++i)
        sorted[from + starts[byteOf(items[i])]++] = items[i];
    std::copy(sorted + from, sorted + end, items + from);
}

} // namespace

ValueMentions::ValueMentions(const QVector<QByteArray> &values, const std::atomic_bool *stop)
    : m_valueNode(size_t(values.size()), -1)
    , m_quotedNode(size_t(values.size()), -1)
{
    // Each value gives its bytes, and its quoted form when it holds a quote;
    // pattern 2i is value i's bytes, 2i + 1 its quoted form.
    std::vector<QByteArray> quotedForms(size_t(values.size()));
    std::vector<Pattern> patterns(size_t(values.size()) * 2, Pattern{nullptr, 0});
    std::vector<int> order;
    qint64 indexedBytes = 0;
    for (int i = 0; i < values.size(); ++i) {
        if (i % stopCheckItems == 0 && gaveUp(stop))
            return;
        const QByteArray &value = values.at(i);
        if (!MentionRule::searchable(value))
            continue;
        const QByteArray quoted = MentionRule::quotedForm(value);
        if (indexedBytes + value.size() + quoted.size() > maxIndexedBytes) {
            m_unindexed.emplace_back(i, value);
            if (!quoted.isEmpty())
                m_unindexed.emplace_back(i, quoted);
            continue;
        }
        indexedBytes += value.size() + quoted.size();
        patterns[size_t(2 * i)] = {value.constData(), value.size()};
        order.push_back(2 * i);
        if (!quoted.isEmpty()) {
            quotedForms[size_t(i)] = quoted;
            patterns[size_t(2 * i + 1)] = {quotedForms[size_t(i)].constData(), quotedForms[size_t(i)].size()};
            order.push_back(2 * i + 1);
        }
    }
    std::vector<bool> ends;
    const auto endHere = [&](int pattern, qint32 node) {
        (pattern % 2 == 0 ? m_valueNode : m_quotedNode)[size_t(pattern / 2)] = node;
        ends[size_t(node)] = true;
    };
    // The trie, one depth after the other: a node's children are made
    // together, in byte order, so that its edges stand side by side. The
    // patterns below a node stand together in `order`: at each depth those
    // that end there go first, and the others are sorted by their next byte.
    std::vector<int> scratch(order.size());
    std::vector<Group> level{{0, 0, int(order.size())}};
    std::vector<Group> nextLevel;
    qint32 nodes = 1;
    ends.push_back(false);
    int handled = 0;
    for (int depth = 0; !level.empty(); ++depth) {
        nextLevel.clear();
        for (const Group &group : level) {
            handled += group.end - group.first;
            if (handled >= stopCheckItems) {
                handled = 0;
                if (gaveUp(stop))
                    return;
            }
            m_firstEdge.push_back(qint32(m_edgeBytes.size()));
            int i = group.first;
            for (int j = group.first; j < group.end; ++j) {
                if (patterns[size_t(order[size_t(j)])].size == depth)
                    std::swap(order[size_t(i++)], order[size_t(j)]);
            }
            for (int j = group.first; j < i; ++j)
                endHere(order[size_t(j)], group.node);
            sortByByte(patterns, &order, i, group.end, depth, &scratch);
            while (i < group.end) {
                const uchar byte = uchar(patterns[size_t(order[size_t(i)])].bytes[depth]);
                int j = i + 1;
                while (j < group.end && uchar(patterns[size_t(order[size_t(j)])].bytes[depth]) == byte)
                    ++j;
                m_edgeBytes.push_back(byte);
                m_edgeTargets.push_back(nodes);
                nextLevel.push_back({nodes, i, j});
                ends.push_back(false);
                ++nodes;
                i = j;
            }
        }
        level.swap(nextLevel);
    }
    m_firstEdge.push_back(qint32(m_edgeBytes.size()));
    m_edgeBytes.shrink_to_fit();
    m_edgeTargets.shrink_to_fit();
    scratch = {};
    order = {};

    for (qint32 edge = m_firstEdge[0]; edge < m_firstEdge[1]; ++edge)
        m_startNext[m_edgeBytes[size_t(edge)]] = m_edgeTargets[size_t(edge)];
    if (m_firstEdge[1] - m_firstEdge[0] == 1)
        m_onlyFirstByte = m_edgeBytes[size_t(m_firstEdge[0])];
    // Suffix links in breadth-first order: a node's parent and every
    // shorter node have theirs already.
    m_fail.assign(size_t(nodes), 0);
    m_output.assign(size_t(nodes), -1);
    m_report.assign(size_t(nodes), -1);
    for (qint32 node = 0; node < nodes; ++node) {
        if (node % stopCheckItems == 0 && gaveUp(stop))
            return;
        for (qint32 edge = m_firstEdge[size_t(node)]; edge < m_firstEdge[size_t(node) + 1]; ++edge) {
            const qint32 target = m_edgeTargets[size_t(edge)];
            const qint32 fail = node == 0 ? 0 : next(m_fail[size_t(node)], m_edgeBytes[size_t(edge)]);
            m_fail[size_t(target)] = fail;
            m_output[size_t(target)] = ends[size_t(fail)] ? fail : m_output[size_t(fail)];
        }
        m_report[size_t(node)] = ends[size_t(node)] ? node : m_output[size_t(node)];
    }
}

bool ValueMentions::gaveUp(const std::atomic_bool *stop)
{
    if (!stopped(stop))
        return false;
    m_complete = false;
    m_firstEdge = {};
    m_edgeBytes = {};
    m_edgeTargets = {};
    m_fail = {};
    m_output = {};
    m_report = {};
    m_unindexed = {};
    return true;
}

qint32 ValueMentions::child(qint32 node, uchar byte) const
{
    const qint32 first = m_firstEdge[size_t(node)];
    const qint32 end = m_firstEdge[size_t(node) + 1];
    const uchar *bytes = m_edgeBytes.data();
    if (end - first <= 8) {
        for (qint32 edge = first; edge < end; ++edge) {
            if (bytes[edge] == byte)
                return m_edgeTargets[size_t(edge)];
        }
        return -1;
    }
    const uchar *found = std::lower_bound(bytes + first, bytes + end, byte);
    return found != bytes + end && *found == byte ? m_edgeTargets[size_t(found - bytes)] : -1;
}

qint32 ValueMentions::next(qint32 state, uchar byte) const
{
    for (;;) {
        if (state == 0)
            return m_startNext[byte];
        const qint32 target = child(state, byte);
        if (target >= 0)
            return target;
        state = m_fail[size_t(state)];
    }
}

bool ValueMentions::findIn(const char *text, qint64 size, std::vector<bool> *found, const std::atomic_bool *stop) const
{
    if (!m_complete)
        return false;
    if (found->size() < m_valueNode.size())
        found->resize(m_valueNode.size(), false);
    for (const auto &unindexed : m_unindexed) {
        if (stopped(stop))
            return false;
        if (size > 0 && ::memmem(text, size_t(size), unindexed.second.constData(), size_t(unindexed.second.size())))
            (*found)[size_t(unindexed.first)] = true;
    }
    if (m_report.size() <= 1)
        return !(stop && stop->load()); // no value to find
    std::vector<bool> reached(m_report.size(), false);
    const auto *bytes = reinterpret_cast<const uchar *>(text);
    qint32 state = 0;
    bool stopped = false;
    for (qint64 from = 0; from < size && !stopped; from += stopCheckBytes) {
        const uchar *p = bytes + from;
        const uchar *end = bytes + std::min(size, from + stopCheckBytes);
        while (p < end) {
            if (state == 0) {
                // Most bytes of a text start no value; where all values
                // start with one byte, memchr finds the next.
                if (m_onlyFirstByte >= 0) {
                    p = static_cast<const uchar *>(std::memchr(p, m_onlyFirstByte, size_t(end - p)));
                    if (!p)
                        break;
                } else {
                    while (p < end && m_startNext[*p] == 0)
                        ++p;
                    if (p == end)
                        break;
                }
                state = m_startNext[*p++];
            } else {
                state = next(state, *p++);
            }
            // Every pattern that ends here; a node reached before had
            // those of its suffixes marked then.
            for (qint32 node = m_report[size_t(state)]; node >= 0 && !reached[size_t(node)];
                 node = m_output[size_t(node)])
                reached[size_t(node)] = true;
        }
        stopped = stop && stop->load();
    }
    for (size_t i = 0; i < m_valueNode.size(); ++i) {
        const qint32 plain = m_valueNode[i];
        const qint32 quoted = m_quotedNode[i];
        if ((plain >= 0 && reached[size_t(plain)]) || (quoted >= 0 && reached[size_t(quoted)]))
            (*found)[i] = true;
    }
    return !stopped;
}
