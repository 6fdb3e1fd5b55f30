/*
 * Turns SQLite failures, whether Qt's driver reports them as a QSqlError or they arrive as a raw
 * result code, into a few classes that choose the operator's text. fromSqlError reads the driver's
 * native code and passes SQLite's codes to fromSqliteCode, which masks extended bits before
 * classOf classifies them. Anything that is not a positive code becomes Other with code 0. logText
 * keeps SQLite's message and code, while tipText and alertText pick a fixed text by class.
 */
#include "database_error.h"

#include <QSqlError>

#include <sqlite3.h>

namespace {

bool lacksSchema(const QString &message)
{
    // SQLITE_ERROR covers many faults; these two say that the file is not
    // the program's database (or an older form of it).
    return message.contains(QLatin1String("no such table")) || message.contains(QLatin1String("no such column"));
}

// Expects a primary code: an extended one such as 517 would fall to the default case and read as
// Other, so fromSqliteCode masks it first.
DatabaseError::Class classOf(int primaryCode, const QString &message)
{
    switch (primaryCode) {
    case SQLITE_OK:
        return DatabaseError::None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DatabaseError::Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return DatabaseError::ReadOnly;
    case SQLITE_FULL:
        return DatabaseError::DiskFull;
    case SQLITE_CANTOPEN:
        return DatabaseError::Missing;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return DatabaseError::NotADatabase;
    case SQLITE_ERROR:
        return lacksSchema(message) ? DatabaseError::NotADatabase : DatabaseError::Other;
    default:
        return DatabaseError::Other;
    }
}

} // namespace

DatabaseError::DatabaseError(Class errorClass, int code, const QString &message)
    : m_class(errorClass)
    , m_code(code)
    , m_message(message)
{
}

DatabaseError DatabaseError::fromSqlError(const QSqlError &error)
{
    if (!error.isValid())
        return DatabaseError();
    bool known = false;
    // The native code arrives as text, and a driver error with no number fails toInt and leaves
    // known false.
    const int code = error.nativeErrorCode().toInt(&known);
    // Prefers SQLite's own message, and takes the driver's text when the database gave none.
    const QString message = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    if (!known || code <= SQLITE_OK) // not SQLite's: Qt's own or the program's
        return DatabaseError(Other, 0, error.text().trimmed());
    return fromSqliteCode(code, message.trimmed());
}

DatabaseError DatabaseError::fromSqliteCode(int resultCode, const QString &message)
{
    // The low byte is the primary code: the extended code 517 gives 517 & 0xff = 5, so the class
    // is Busy and the stored code is 5.
    const int primary = resultCode & 0xff;
    return DatabaseError(classOf(primary, message), primary, message);
}

DatabaseError DatabaseError::missingFile()
{
    return DatabaseError(Missing, 0, QStringLiteral("the file does not exist"));
}

QString DatabaseError::logText() const
{
    // Errors without a SQLite code, such as Missing or Qt's own, show the message alone, with no
    // "(SQLite 0)".
    if (m_code == 0)
        return m_message;
    return QStringLiteral("%1 (SQLite %2)").arg(m_message).arg(m_code);
}

QString DatabaseError::tipText() const
{
    switch (m_class) {
    case None:
        return QString();
    case Busy:
        return QStringLiteral("数据库被其他程序占用");
    case ReadOnly:
        return QStringLiteral("key_tool.db及-wal/-shm或文件夹只读");
    case DiskFull:
        return QStringLiteral("磁盘已满，数据库无法写入");
    case Missing:
        return QStringLiteral("数据库文件不存在或无法打开");
    case NotADatabase:
        return QStringLiteral("数据库文件损坏或缺少数据表");
    case Other:
        break;
    }
    // Only Other reaches here, and it names the code when there is one so that different failures
    // can be told apart.
    return m_code != 0 ? QStringLiteral("数据库出错（代码 %1）").arg(m_code) : QStringLiteral("数据库出错");
}

QString DatabaseError::alertText() const
{
    switch (m_class) {
    case None:
        return QString();
    case Busy:
        return QStringLiteral("数据库 key_tool.db 正被占用（正在烧写，或被其他程序打开）。"
                              "请等烧写结束或关闭其他程序后重试。");
    case ReadOnly:
        // SQLite writes the two files beside the database too, and makes
        // them in its folder.
        return QStringLiteral("数据库只读：请检查 key_tool.db、key_tool.db-wal、key_tool.db-shm "
                              "及其所在文件夹的写权限，然后重试。");
    case DiskFull:
        return QStringLiteral("磁盘已满，数据库 key_tool.db 无法写入。请清理磁盘空间后重试。");
    case Missing:
        return QStringLiteral("数据库文件 key_tool.db 不存在或无法打开。请放入可用的 key_tool.db 后重启程序。");
    case NotADatabase:
        return QStringLiteral("key_tool.db 不是可用的数据库（文件为空、已损坏或缺少数据表）。"
                              "请将其移走并保留（其中可能存有烧写记录），放入可用的 key_tool.db 后重启程序。");
    case Other:
        break;
    }
    const QString what = m_code != 0 ? QStringLiteral("数据库 key_tool.db 出错（SQLite 代码 %1）").arg(m_code)
                                     : QStringLiteral("数据库 key_tool.db 出错");
    return what + QStringLiteral("，详情见日志。请检查数据库后重试。");
}
