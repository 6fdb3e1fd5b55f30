#pragma once

#include "burn_record.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// One line of a burn-record file: chip ID, ID name, value and burn time (the
// stored count of seconds since 1970), UTF-8, fields separated by "," and
// quoted by RFC 4180 where they hold "," or a quote. A line holds one record
// and never a line break: no value, ID name or chip ID that reaches a chip
// can hold one.
namespace RecordLine {

// A line longer than this (without its end) is damaged whatever it holds:
// far above any real record, it keeps a hostile line from being copied,
// decoded or stored. Its bytes still count as burned values.
constexpr int maxLineBytes = 64 * 1024;

enum class Kind {
    Record, // one whole, well-formed record with its line end
    Blank,  // an empty line
    Damaged // anything else: its texts count as burned until it is mended
};

// Why a line is damaged.
enum class Problem {
    None,
    TooLong,
    NoLineEnd,
    Nul,
    NotUtf8,
    BrokenQuoting,
    FieldCount,
    NoChipId,
    NoKeyName,
    BadTime
};

struct Parsed {
    Kind kind = Kind::Blank;
    // Kind::Record: the fields as UTF-8 (they may point into the line).
    QByteArray chipId;
    QByteArray keyName;
    QByteArray keyValue;
    quint32 seconds = 0;
    // Kind::Damaged: why; Problem::FieldCount with the count of fields.
    Problem problem = Problem::None;
    int fieldCount = 0;
};

// `line` without its line end; `terminated`: a line end followed it. A line
// without its end is damaged however it reads: it may be an append cut off
// part-way (a record with a wrong burn time) or a line mended by hand and
// saved without its end, and only the operator can tell which. The result
// may refer to the bytes of `line`, which must outlive it. Time stays
// linear in the line's length, and memory bounded, whatever it holds.
Parsed parse(const QByteArray &line, bool terminated);

// Why a damaged line is damaged, in English ("no line end", "broken
// quoting", ...).
QString problemText(const Parsed &parsed);

// The line of a record, without its line end.
QByteArray format(const burn_record &record);

// The record of a parsed Kind::Record line (id -1).
burn_record toRecord(const Parsed &parsed);

} // namespace RecordLine
