// The ID burn page's connections to the database: opened again, all
// together, once the files that kept them from writing can be written.
#include "key_tab.h"

#include "database_connections.h"

bool KeyTab::reopenDatabaseIfReadOnly()
{
    // A move's connection shares SQLite's map of the "-shm" file with the
    // page's ones: they open again once it has ended. A statement or burn
    // still open leaves them as they are; the burn's own connection opens
    // again as it begins (BurnRecordStore::beginBurn).
    return DatabaseConnections::reopenIfReadOnly() != DatabaseConnections::Reopen::MoveRunning;
}
