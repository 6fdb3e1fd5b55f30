#pragma once

#include <QString>

namespace fusetta_test {

// Makes the database file at filePath from the delivered schema
// (resources/key_tool.sql) with the sqlite3 program, as the build does: both
// tables and the default ID "sn". An existing file at that path is replaced.
// On failure returns false, leaves no file and puts the reason in *error.
bool createKeyToolDatabase(const QString &filePath, QString *error = nullptr);

// The schema file the database is made from.
QString keyToolSchemaFile();

} // namespace fusetta_test
