#pragma once

#include "recovery_file.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

// A line of a burn-record file that is not one whole record.
struct DamagedRecordLine {
    QString path;
    int number = 0; // 1-based
    QString problem;
};

// What the question "was this value burned?" needs of one record file: its
// records by ID name and value, and its damaged lines (an unterminated last
// line among them) with their bytes. Built once and never changed after, so
// that threads may share it. It takes at most about the file's size beside
// the records: no list of the texts a damaged line might hold.
class RecordFileIndex
{
public:
    RecordFileIndex() = default; // no file
    RecordFileIndex(const QString &path, const RecoveryFile::Lines &lines);

    // A record of that value of that ID (UTF-8) stands in the file.
    bool holdsRecord(const QByteArray &keyName, const QByteArray &value) const;
    // A damaged line holds the (non-empty) value: its bytes, or its quoted
    // form with or without the enclosing quotes, anywhere in the line.
    bool mentions(const QByteArray &value) const;

    // In line order.
    QList<DamagedRecordLine> damagedLines() const { return m_damaged; }
    int recordCount() const { return m_records.size(); }

private:
    QSet<QByteArray> m_records; // ID name, NUL, value
    // The bytes of the damaged lines: the file's own bytes when they are
    // most of it, otherwise a copy of just those lines.
    QByteArray m_damagedText;
    QVector<RecoveryFile::Lines::Span> m_damagedSpans; // into m_damagedText
    QList<DamagedRecordLine> m_damaged;
};
