#include "key_tool_connection.h"

#include "database_wait.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void followDatabaseFileMode(const QString &databasePath)
{
    // SQLite names the files after the database file with its links resolved.
    const QString filePath = QFileInfo(databasePath).canonicalFilePath();
    struct stat database {};
    if (filePath.isEmpty() || ::stat(QFile::encodeName(filePath).constData(), &database) != 0)
        return;
    const mode_t mode = database.st_mode & 0777; // the bits SQLite gives them
    for (const char *suffix : {"-wal", "-shm"}) {
        const QByteArray file = QFile::encodeName(filePath + QLatin1String(suffix));
        struct stat status {};
        // A link or anything else that SQLite would not open is left alone.
        if (::lstat(file.constData(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 0777) == mode)
            continue;
        if (::fchmodat(AT_FDCWD, file.constData(), mode, AT_SYMLINK_NOFOLLOW) != 0)
            qWarning().noquote() << "Can not give" << QFile::decodeName(file) << "the mode of the database"
                                 << QString::number(mode, 8) << ":" << QString::fromLocal8Bit(std::strerror(errno));
    }
}

QString keyToolDatabasePath(const QSqlDatabase &database)
{
    const QString name = database.databaseName();
    const QUrl url(name);
    return url.isLocalFile() ? url.toLocalFile() : name; // the query ("?mode=rw") is no part of the path
}

bool databaseFilesWritable(const QString &databasePath)
{
    const QFileInfo info(databasePath);
    const QString filePath = info.canonicalFilePath();
    // Under the program's own user and group, as SQLite opens them.
    const auto writable = [](const QString &path) {
        return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
    };
    if (filePath.isEmpty() || !writable(filePath) || !writable(QFileInfo(filePath).absolutePath()))
        return false;
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString side = filePath + QLatin1String(suffix);
        if (QFileInfo::exists(side) && !writable(side))
            return false;
    }
    return true;
}

DatabaseError openKeyToolDatabase(QSqlDatabase &database, const QString &path)
{
    const QString absolutePath = QFileInfo(path).absoluteFilePath();
    followDatabaseFileMode(absolutePath);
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
