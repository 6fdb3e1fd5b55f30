#pragma once

#include "record_key_set.h"
#include "recovery_file.h"
#include "value_mentions.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

// A line of a burn-record file that is not one whole record.
struct DamagedRecordLine {
    QString path;
    int number = 0; // 1-based
    QString problem;
};

// What the question "was this value burned?" needs of one record file: its
// records by ID name and value, and the bytes of its damaged lines (an
// unterminated last line among them). Built once and never changed after,
// so that threads may share it. Beside the records it takes at most the
// file's size: the damaged lines' bytes, and the first of them by number.
class RecordFileIndex
{
public:
    // A file lists this many of its damaged lines, and counts them all.
    static constexpr int listedDamagedLines = 100;

    RecordFileIndex() = default; // no file

    // The index of the file read as `lines`, whose bytes it takes over;
    // null once *stop is set.
    static std::shared_ptr<const RecordFileIndex> build(const QString &path, RecoveryFile::Lines lines,
                                                        const std::atomic_bool *stop = nullptr);

    // A record of that value of that ID (UTF-8) stands in the file.
    bool holdsRecord(const QByteArray &keyName, const QByteArray &value) const;
    // A damaged line holds the (non-empty) value: its bytes, or its quoted
    // form with or without the enclosing quotes, anywhere in the line. The
    // cost is a scan of the damaged lines' bytes.
    bool mentions(const QByteArray &value) const;
    // Sets (*found)[i] for each value i of `values` that a damaged line
    // holds, as mentions() answers it, in one pass over the damaged lines'
    // bytes; entries set already stay set. False once *stop was set (looked
    // at every few MB). For the file thread: it scans what may be 1 GiB.
    bool findMentions(const ValueMentions &values, std::vector<bool> *found,
                      const std::atomic_bool *stop = nullptr) const;
    // The damaged lines' bytes, each after the first behind an LF: what the
    // searches of many values at once look through (MentionedRows, with
    // ValueFingerprints or ValueMentions). Empty when there is none.
    const QByteArray &damagedText() const { return m_damagedText; }
    // A digest (8 bytes) of the damaged lines' bytes in line order (the
    // lines without their ends); empty when there is none. The same damage
    // read again, whatever records left the file meanwhile, gives the same
    // digest; an edited damaged line another (but by a chance of 2^-64).
    QByteArray damageDigest() const { return m_damageDigest; }

    // The first listedDamagedLines damaged lines, in line order.
    QList<DamagedRecordLine> damagedLines() const { return m_damaged; }
    int damagedLineCount() const { return m_damagedCount; }
    int recordCount() const { return m_records.size(); }

private:
    RecordKeySet m_records;
    // The bytes of the damaged lines, each followed by an LF (no value
    // holds one, so no match spans two lines).
    QByteArray m_damagedText;
    QByteArray m_damageDigest;
    QList<DamagedRecordLine> m_damaged;
    int m_damagedCount = 0;
};
