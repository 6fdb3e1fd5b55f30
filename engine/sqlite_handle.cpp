#include "sqlite_handle.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

sqlite3 *sqliteConnection(const QSqlDatabase &database)
{
    if (!database.isOpen())
        return nullptr;
    // Qt's SQLite driver hands out its connection handle as "sqlite3*".
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}
