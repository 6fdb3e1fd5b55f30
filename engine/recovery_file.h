#pragma once

#include "burn_record.h"

#include <QList>
#include <QString>
#include <QStringList>

// The file that keeps burn records which the database did not take after
// their values had reached a chip: "unsaved_records.csv" beside the
// database. UTF-8, RFC 4180 quoting, one record per line: chip ID, ID name,
// value, burn time as the stored count of seconds since 1970.
//
// Records are appended as they fail; once moved into the database, the file
// is written again without them. A line that cannot be read as a record is
// kept as it stands, never dropped.
namespace RecoveryFile {

constexpr const char *fileName = "unsaved_records.csv";

struct Entry {
    burn_record record; // id -1
    QString line;       // the line as it stands in the file
    bool readable = false;
};

// Adds the records at the end of the file (made when missing) and flushes
// it to the disk. False, with the reason in *error, when any of them may be
// missing from the file.
bool append(const QString &path, const QList<burn_record> &records, QString *error);

// Every line of the file in order; an empty list when there is no file.
// False, with the reason, when the file exists but cannot be read.
bool read(const QString &path, QList<Entry> *entries, QString *error);

// Replaces the file by the given lines (removes it when none is left); the
// old file stays whole until the new one is complete.
bool rewrite(const QString &path, const QStringList &lines, QString *error);

// One record as a line of the file, without its line end.
QString toLine(const burn_record &record);

} // namespace RecoveryFile
