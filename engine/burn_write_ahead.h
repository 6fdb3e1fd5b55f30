#pragma once

#include "burn_record.h"
#include "key_setting.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

// The records of one burn, put on disk by the burn thread after the chip ID
// was read and before anything is saved on the chip: one line per ID in the
// write-ahead file beside the database (RecoveryFile::writeAheadFileName),
// synced with its folder. Should the program die before the records are in
// the database, the next start finds them there and the values stay burned.
//
// write() runs in the burn thread; the page reads the outcome once the burn
// reported its end.
class BurnWriteAhead
{
public:
    explicit BurnWriteAhead(const QString &path) : m_path(path) {}

    // One record per ID of the list, with this chip ID and the time now.
    // False with the reason when they are not all on disk; nothing of them
    // stays in the file then.
    bool write(const QString &chipId, const QList<key_setting> &keys, QString *error);

    QString path() const { return m_path; }
    bool isWritten() const;
    // Why the last write failed; empty when none failed.
    QString errorString() const;
    // The records as written, burn time included, and their lines.
    QList<burn_record> records() const;
    QList<QByteArray> lines() const;

private:
    const QString m_path;
    mutable QMutex m_mutex;
    bool m_written = false;
    QString m_error;
    QList<burn_record> m_records;
    QList<QByteArray> m_lines;
};
