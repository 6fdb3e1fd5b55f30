#pragma once

// The records in the files beside the database (header only).

#include "burn_record.h"
#include "record_line.h"
#include "recovery_file.h"

#include <QDir>
#include <QList>
#include <QString>

namespace record_files {

// The whole records of one file, in file order.
inline QList<burn_record> recordsIn(const QString& path)
{
    RecoveryFile::Lines lines;
    QString error;
    RecoveryFile::read(path, &lines, &error);
    QList<burn_record> records;
    for (int i = 0; i < lines.count(); ++i) {
        const RecordLine::Parsed parsed = RecordLine::parse(lines.line(i), lines.terminated(i));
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

} // namespace record_files
