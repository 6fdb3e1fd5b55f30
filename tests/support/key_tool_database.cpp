/*
 * Creates a test database by feeding the schema file to the sqlite3 program on its standard input.
 * Both paths come from the build through FUSETTA_SCHEMA_FILE and FUSETTA_SQLITE3. Any old file at
 * the path is removed first, and every failure removes the file again and reports why.
 */
#include "key_tool_database.h"

#include <QFile>
#include <QProcess>

namespace fusetta_test {

QString keyToolSchemaFile()
{
    return QStringLiteral(FUSETTA_SCHEMA_FILE);
}

bool createKeyToolDatabase(const QString &filePath, QString *error)
{
    auto fail = [&](const QString &reason) {
        QFile::remove(filePath);
        if (error)
            *error = reason;
        return false;
    };
    if (QFile::exists(filePath) && !QFile::remove(filePath))
        return fail(QStringLiteral("cannot replace %1").arg(filePath));

    QProcess sqlite;
    sqlite.setStandardInputFile(keyToolSchemaFile());
    // -bail stops sqlite3 at the first failing statement, so a broken schema shows up as a
    // non-zero exit code.
    sqlite.start(QStringLiteral(FUSETTA_SQLITE3), {QStringLiteral("-bail"), filePath});
    // The wait is at most 30 seconds; a program that never starts or hangs counts as a failure.
    if (!sqlite.waitForFinished(30000))
        return fail(QStringLiteral("sqlite3 did not run: %1").arg(sqlite.errorString()));
    if (sqlite.exitStatus() != QProcess::NormalExit || sqlite.exitCode() != 0)
        return fail(QStringLiteral("sqlite3 failed on %1: %2")
                        .arg(keyToolSchemaFile(), QString::fromLocal8Bit(sqlite.readAllStandardError())));
    return true;
}

} // namespace fusetta_test
