#pragma once

#include "record_file_index.h"

#include <QList>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>

// The load's search of the damaged lines: which rows of a data source hold,
// in a column of a unique ID, a value that a damaged line of the record
// files mentions (as RecordFileIndex::mentions() counts it); such a row
// stays out of the load. For the file thread: the window's thread hands the
// rows over (shared, not copied) and takes the rows that stay.
//
// The values are taken from the rows one by one (as UTF-8) and kept as
// hashes (ValueFingerprints: some 30 bytes a value, a pass over the damaged
// bytes for each distinct length of the values). Where many distinct
// lengths beside many damaged bytes would cost more than an automaton of
// the values (ValueMentions: about 0.3 us a byte of the values to build,
// one pass over the damaged bytes), the values are taken again for one: a
// copy of them, and some 20 bytes a byte of them. A hash collision leaves
// a row out that no damaged line mentions (at most one chance in 2^61 / L
// for each window of L bytes and value): the safe side.
namespace MentionedRows {

enum class Search {
    Cheaper,      // the one of the two below that is expected to cost less
    Fingerprints, // rolling hashes
    Automaton,    // ValueMentions
};

struct Result {
    bool complete = false;   // false once *stop was set: nothing else holds then
    QList<QStringList> kept; // the rows of no mentioned value, in their order
    int leftOut = 0;         // the rows that stay out
    Search used = Search::Cheaper;
};

// The rows of `rows` none of whose values in `columns` (0-based; a row
// without such a column has no value there, nor has an empty cell) a
// damaged line of `files` mentions. Looks at *stop every 4096 rows and
// wherever the search does.
Result search(const QList<QStringList> &rows, const QVector<int> &columns,
              const QVector<std::shared_ptr<const RecordFileIndex>> &files, const std::atomic_bool *stop = nullptr,
              Search how = Search::Cheaper);

} // namespace MentionedRows
