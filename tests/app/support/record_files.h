#pragma once

// The records in the files beside the database (header only).

#include "burn_record.h"
#include "key_database.h"
#include "record_line.h"
#include "recovery_file.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace record_files {

// The whole records of one file, in file order.
inline QList<burn_record> recordsIn(const QString& path)
{
    RecoveryFile::Lines lines;
    QString error;
    RecoveryFile::read(path, &lines, &error);
    QList<burn_record> records;
    for (RecoveryFile::LineCursor cursor(lines.data); cursor.next();) {
        const RecordLine::Parsed parsed = RecordLine::parse(cursor.line(), cursor.terminated());
        if (parsed.kind == RecordLine::Kind::Record)
            records << RecordLine::toRecord(parsed);
    }
    return records;
}

inline QString unsavedFile(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(RecoveryFile::fileName));
}

inline QString writeAheadFile(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(RecoveryFile::writeAheadFileName));
}

// The records of both files.
inline QList<burn_record> fileRecords(const QString& folder)
{
    return recordsIn(unsavedFile(folder)) + recordsIn(writeAheadFile(folder));
}

// The burn records of the database and of both files beside it.
inline QList<burn_record> allRecords(const QString& folder)
{
    return KeyDatabase::getInstance().queryBurnRecords(QString(), QString()) + fileRecords(folder);
}

// Whether one of the records holds that value of that ID for that chip.
inline bool hasRecord(const QList<burn_record>& records, const QString& chipId, const QString& name,
                      const QByteArray& value)
{
    return std::any_of(records.begin(), records.end(), [&](const burn_record& record) {
        return record.chip_id == chipId && record.key_name == name && record.key_value.toLatin1() == value;
    });
}

// How many records repeat a value of the ID `name` that another one holds.
inline int repeatedValues(const QList<burn_record>& records, const QString& name)
{
    QStringList values;
    for (const burn_record& record : records) {
        if (record.key_name == name)
            values << record.key_value;
    }
    return values.removeDuplicates();
}

} // namespace record_files
