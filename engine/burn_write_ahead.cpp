/*
 * Turns one chip's keys into records that share a time, appends them to the write-ahead file, and
 * keeps the records and their file lines under a mutex, so that another thread can read what the
 * burn thread wrote.
 */
#include "burn_write_ahead.h"

#include "recovery_file.h"

#include <QDateTime>

bool BurnWriteAhead::write(const QString &chipId, const QList<key_setting> &keys, QString *error)
{
    QList<burn_record> records;
    const QDateTime now = QDateTime::currentDateTime();
    for (const key_setting &key : keys) {
        burn_record record;
        record.chip_id = chipId;
        record.key_name = key.key_name;
        record.key_value = key.key_value;
        // Milliseconds are dropped, so 12:00:05.734 becomes 12:00:05, matching the whole seconds
        // that are stored.
        record.burn_time = now.addMSecs(-now.time().msec()); // what the file and the database keep
        records << record;
    }
    QList<QByteArray> lines;
    // An empty key list touches no file yet still counts as written.
    if (!records.isEmpty() && !RecoveryFile::append(m_path, records, &lines, error)) {
        QMutexLocker locker(&m_mutex);
        m_error = *error;
        return false;
    }
    QMutexLocker locker(&m_mutex);
    m_written = true;
    m_records = records;
    m_lines = lines;
    return true;
}

bool BurnWriteAhead::isWritten() const
{
    QMutexLocker locker(&m_mutex);
    return m_written;
}

QString BurnWriteAhead::errorString() const
{
    QMutexLocker locker(&m_mutex);
    return m_error;
}

QList<burn_record> BurnWriteAhead::records() const
{
    QMutexLocker locker(&m_mutex);
    return m_records;
}

QList<QByteArray> BurnWriteAhead::lines() const
{
    QMutexLocker locker(&m_mutex);
    return m_lines;
}
