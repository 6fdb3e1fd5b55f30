#include "key_tool_connection.h"

#include "database_wait.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

namespace {

DatabaseError runCheck(const QSqlDatabase &database, const QString &sql)
{
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (query.exec(sql))
        return DatabaseError();
    return DatabaseError::fromSqlError(query.lastError());
}

} // namespace

DatabaseError openKeyToolDatabase(QSqlDatabase &database, const QString &path)
{
    const QString absolutePath = QFileInfo(path).absoluteFilePath();
    database.setDatabaseName(QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded)
                             + QStringLiteral("?mode=rw"));
    // The time-out stands only until the busy handler replaces it.
    database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                                   .arg(DatabaseWaitBudget::defaultLimitMs));
    if (!database.open()) {
        if (!QFileInfo::exists(absolutePath))
            return DatabaseError::missingFile();
        return DatabaseError::fromSqlError(database.lastError());
    }
    installDatabaseWait(database);

    // Reading both tables with every column tells a file that is empty, not
    // a database, or lacks a table or column from a usable one; reading
    // writes nothing.
    DatabaseError error = runCheck(
        database, QStringLiteral("SELECT id, key_name, key_type, is_unique, is_used, is_default FROM T_KEY_SETTING LIMIT 0"));
    if (!error.isError())
        error = runCheck(database,
                         QStringLiteral("SELECT id, chip_id, key_name, key_value, burn_time FROM T_BURN_RECORD LIMIT 0"));
    if (error.isError())
        return error;

    // Readers and the one writer then never block each other. The mode is
    // kept in the file; a file that cannot switch now (read only, held by
    // another program) keeps its mode and works as before.
    QSqlQuery journal(database);
    const bool ran = journal.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && journal.next();
    const QString mode = ran ? journal.value(0).toString()
                             : DatabaseError::fromSqlError(journal.lastError()).logText();
    if (mode != QLatin1String("wal"))
        qWarning().noquote() << "Database" << absolutePath << "stays in its journal mode:" << mode;
    return DatabaseError();
}
