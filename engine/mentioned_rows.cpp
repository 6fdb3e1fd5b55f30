#include "mentioned_rows.h"

#include "value_fingerprints.h"
#include "value_mentions.h"

#include <algorithm>
#include <bitset>
#include <optional>
#include <vector>

namespace MentionedRows {

namespace {

constexpr int stopCheckRows = 4096;
// What each search costs, in ns, as measured on random 32-hex values beside
// damaged lines of several kinds: the rolling hash 2 to 6 ns a byte for
// each length (15 beside random hex digits with a million values, whose
// filter leaves the cache); the automaton about 350 ns a byte of the values
// to build, and a scan from 1.5 ns a byte of text where no value begins to
// 20 to 110 ns where every byte begins one and leads deep into the trie.
constexpr double rollNsPerByte = 5;
constexpr double automatonBuildNsPerByte = 350;
constexpr double automatonSkipNsPerByte = 1.5;
constexpr double automatonStepNsPerByte = 40;
// The share of a text's bytes that begin a value is sampled: this many
// blocks of this many bytes, spread over the text.
constexpr int sampleBlocks = 64;
constexpr int sampleBlockBytes = 1024;

bool stopped(const std::atomic_bool *stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

bool holdsValue(const QStringList &row, int column)
{
    return column < row.size() && !row.at(column).isEmpty();
}

// Gives `take` the UTF-8 bytes of each value, row by row and column by
// column; false once *stop was set.
template <typename Take>
bool forEachValue(const QList<QStringList> &rows, const QVector<int> &columns, const std::atomic_bool *stop,
                  Take take)
{
    for (int index = 0; index < rows.size(); ++index) {
        if (index % stopCheckRows == 0 && stopped(stop))
            return false;
        const QStringList &row = rows.at(index);
        for (const int column : columns) {
            if (holdsValue(row, column))
                take(row.at(column).toUtf8());
        }
    }
    return true;
}

struct Text {
    const QByteArray *bytes;
    qint64 longestLine = -1; // unknown
};

// The lengths of `lengths` that a line of `text` may hold; the longest
// line is looked for once.
qint64 searchedLengths(Text *text, const std::vector<int> &lengths, const std::atomic_bool *stop)
{
    if (text->longestLine < 0)
        text->longestLine = ValueFingerprints::longestLine(text->bytes->constData(), text->bytes->size(), stop);
    qint64 count = 0;
    for (const int length : lengths)
        count += length <= text->longestLine ? 1 : 0;
    return count;
}

// The share of the text's bytes that begin a value, from samples.
double startingShare(const QByteArray &text, const std::bitset<256> &firstBytes)
{
    const qint64 size = text.size();
    const qint64 step = std::max<qint64>(sampleBlockBytes, size / sampleBlocks);
    qint64 sampled = 0;
    qint64 starting = 0;
    for (qint64 from = 0; from < size; from += step) {
        const qint64 end = std::min(size, from + sampleBlockBytes);
        for (qint64 at = from; at < end; ++at)
            starting += firstBytes.test(uchar(text.at(int(at)))) ? 1 : 0;
        sampled += end - from;
    }
    return sampled > 0 ? double(starting) / double(sampled) : 0;
}

// Which search is expected to cost less: the rolling hash's passes at first
// counted over every byte, then (when that is not clearly cheaper) only for
// the lengths that the lines may hold.
Search cheaper(const ValueFingerprints &prints, std::vector<Text> *texts, const std::atomic_bool *stop)
{
    double textBytes = 0;
    double automaton = double(prints.formBytes()) * automatonBuildNsPerByte;
    for (const Text &text : *texts) {
        const double share = startingShare(*text.bytes, prints.firstBytes());
        textBytes += double(text.bytes->size());
        automaton += double(text.bytes->size())
            * (automatonSkipNsPerByte * (1 - share) + automatonStepNsPerByte * share);
    }
    if (textBytes * double(prints.lengths().size()) * rollNsPerByte <= automaton)
        return Search::Fingerprints;
    double rolled = 0;
    for (Text &text : *texts)
        rolled += double(text.bytes->size()) * double(searchedLengths(&text, prints.lengths(), stop));
    return rolled * rollNsPerByte <= automaton ? Search::Fingerprints : Search::Automaton;
}

// Which values the automaton finds; nullopt once stopped.
std::optional<std::vector<bool>> findByAutomaton(const QList<QStringList> &rows, const QVector<int> &columns,
                                                 const std::vector<Text> &texts, const std::atomic_bool *stop)
{
    std::vector<bool> found;
    QVector<QByteArray> values;
    if (!forEachValue(rows, columns, stop, [&values](QByteArray value) { values << std::move(value); }))
        return std::nullopt;
    const ValueMentions automaton(values, stop);
    if (!automaton.complete())
        return std::nullopt;
    values = {};
    for (const Text &text : texts) {
        if (!automaton.findIn(*text.bytes, &found, stop))
            return std::nullopt;
    }
    found.resize(size_t(automaton.valueCount()), false);
    return found;
}

} // namespace

Result search(const QList<QStringList> &rows, const QVector<int> &columns,
              const QVector<std::shared_ptr<const RecordFileIndex>> &files, const std::atomic_bool *stop,
              Search how)
{
    Result result;
    std::vector<Text> texts;
    for (const auto &file : files) {
        if (!file->damagedText().isEmpty())
            texts.push_back({&file->damagedText()});
    }
    std::vector<bool> found;
    {
        auto prints = std::make_unique<ValueFingerprints>();
        if (!forEachValue(rows, columns, stop, [&prints](const QByteArray &value) { prints->add(value); })
            || !prints->finish(stop))
            return result;
        result.used = how == Search::Cheaper ? cheaper(*prints, &texts, stop) : how;
        if (result.used == Search::Fingerprints) {
            for (const Text &text : texts) {
                if (!prints->findIn(text.bytes->constData(), text.bytes->size(), &found, stop, text.longestLine))
                    return result;
            }
            found.resize(size_t(prints->valueCount()), false);
        }
    }
    if (result.used == Search::Automaton) {
        std::optional<std::vector<bool>> byAutomaton = findByAutomaton(rows, columns, texts, stop);
        if (!byAutomaton)
            return result;
        found = std::move(*byAutomaton);
    }

    // The rows go by their values' finds, in the order they were taken.
    std::vector<bool> goes(size_t(rows.size()), false);
    size_t value = 0;
    for (int index = 0; index < rows.size(); ++index) {
        if (index % stopCheckRows == 0 && stopped(stop))
            return result;
        const QStringList &row = rows.at(index);
        for (const int column : columns) {
            if (holdsValue(row, column) && found[value++])
                goes[size_t(index)] = true;
        }
        result.leftOut += goes[size_t(index)] ? 1 : 0;
    }
    if (result.leftOut == 0) {
        result.kept = rows;
    } else {
        result.kept.reserve(rows.size() - result.leftOut);
        for (int index = 0; index < rows.size(); ++index) {
            if (!goes[size_t(index)])
                result.kept.append(rows.at(index));
        }
    }
    result.complete = !stopped(stop);
    return result;
}

} // namespace MentionedRows
