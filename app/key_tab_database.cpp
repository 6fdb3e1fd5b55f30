// The ID burn page's connections to the database: opened again, all
// together, once the files that kept them from writing can be written.
#include "key_tab.h"

#include "burn_record_store.h"
#include "database_wait.h"
#include "record_mover.h"

#include <QDebug>

bool KeyTab::reopenDatabaseIfReadOnly()
{
    if (!recordStore->connectionsNeedReopen())
        return true;
    // A move's connection shares SQLite's map of the "-shm" file with the
    // page's ones: they open again once it has ended.
    if (recordMover->isRunning())
        return false;
    DatabaseWaitScope wait; // the checks of the open, within the action's 2 s
    QString error;
    if (!recordStore->reopenConnections(&error))
        qWarning().noquote() << "The database connections were not opened again:" << error;
    return true;
}
