#pragma once

#include "burn_record.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// One line of a burn-record file: chip ID, ID name, value and burn time (the
// stored count of seconds since 1970), UTF-8, fields separated by "," and
// quoted by RFC 4180 where they hold "," or a quote. A line holds one record
// and never a line break: no value, ID name or chip ID that reaches a chip
// can hold one.
namespace RecordLine {

enum class Kind {
    Record,  // one whole, well-formed record
    Blank,   // an empty line
    Torn,    // the unterminated end of the file that is no record: an append
             // that never finished
    Damaged  // anything else: its values count as burned until it is mended
};

struct Parsed {
    Kind kind = Kind::Blank;
    // Kind::Record: the fields as UTF-8 (they may point into the line).
    QByteArray chipId;
    QByteArray keyName;
    QByteArray keyValue;
    quint32 seconds = 0;
    // Kind::Damaged: why, and every text of the line that may be a value.
    QString problem;
    QList<QByteArray> possibleValues;
};

// `line` without its line end; `terminated`: a line end followed it. The
// result may refer to the bytes of `line`, which must outlive it.
Parsed parse(const QByteArray &line, bool terminated);

// The line of a record, without its line end.
QByteArray format(const burn_record &record);

// The record of a parsed Kind::Record line (id -1).
burn_record toRecord(const Parsed &parsed);

} // namespace RecordLine
