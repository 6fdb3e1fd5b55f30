#include "database_connections.h"

#include "burn_record_store.h"
#include "database_wait.h"
#include "key_database.h"
#include "key_tool_connection.h"

#include <QDebug>
#include <QList>

#include <sqlite3.h>

namespace {

struct BurnStore {
    BurnRecordStore *store;
    std::function<bool()> moveRunning;
};

QList<BurnStore> &burnStores()
{
    static QList<BurnStore> all;
    return all;
}

// Whether the default connection should open again now: it may be unable to
// write, and every file it needs can be written (its own "-wal" and "-shm"
// given the file's mode first: only what the operator must change counts).
bool pagesNeedReopen(const KeyDatabase *pages)
{
    if (!pages || !pages->needsReopen())
        return false;
    const QString path = pages->databasePath();
    followDatabaseFileMode(path);
    return databaseFilesWritable(path);
}

// The settings page alone: the default connection is the only one.
DatabaseConnections::Reopen reopenPagesConnection()
{
    KeyDatabase *pages = KeyDatabase::existingInstance();
    if (!pagesNeedReopen(pages))
        return DatabaseConnections::Reopen::Ready;
    if (pages->isInUse())
        return DatabaseConnections::Reopen::InUse;
    DatabaseWaitScope wait; // the checks of the open, within the action's 2 s
    const DatabaseError error = pages->reopen();
    if (error.isError())
        qWarning().noquote() << "The database connection was not opened again:" << error.logText();
    return DatabaseConnections::Reopen::Ready;
}

} // namespace

void DatabaseConnections::registerBurnStore(BurnRecordStore *store, std::function<bool()> moveRunning)
{
    burnStores().append({store, std::move(moveRunning)});
}

void DatabaseConnections::unregisterBurnStore(const BurnRecordStore *store)
{
    QList<BurnStore> &all = burnStores();
    for (int i = all.size() - 1; i >= 0; --i) {
        if (all.at(i).store == store)
            all.removeAt(i);
    }
}

DatabaseConnections::Reopen DatabaseConnections::reopenIfReadOnly()
{
    // A store that could not take burns at all keeps the page to a restart.
    if (burnStores().isEmpty() || !burnStores().last().store->isUsable())
        return reopenPagesConnection();
    const BurnStore registered = burnStores().last();
    BurnRecordStore *store = registered.store;
    KeyDatabase *pages = KeyDatabase::existingInstance();
    // An open burn holds the store's connection, which wrote already.
    if (store->isBurnOpen())
        return pagesNeedReopen(pages) ? Reopen::InUse : Reopen::Ready;
    if (!store->connectionsNeedReopen())
        return Reopen::Ready;
    // A move's connection shares SQLite's map of the "-shm" file with the
    // others: they open again once it has ended.
    if (registered.moveRunning && registered.moveRunning())
        return Reopen::MoveRunning;
    if (pages && pages->isInUse())
        return Reopen::InUse;
    DatabaseWaitScope wait; // the checks of the open, within the action's 2 s
    QString error;
    if (!store->reopenConnections(&error))
        qWarning().noquote() << "The database connections were not opened again:" << error;
    return Reopen::Ready;
}

DatabaseError DatabaseConnections::beforeWrite()
{
    switch (reopenIfReadOnly()) {
    case Reopen::Ready:
        break;
    case Reopen::MoveRunning:
        return DatabaseError::fromSqliteCode(
            SQLITE_BUSY, QStringLiteral("records are being moved in; the read-only connections open again after"));
    case Reopen::InUse:
        return DatabaseError::fromSqliteCode(
            SQLITE_BUSY, QStringLiteral("a statement, transaction or burn is open; the read-only connections stay"));
    }
    return DatabaseError();
}
