#pragma once

#include "database_error.h"

#include <functional>

class BurnRecordStore;

// Every connection that the program holds to "key_tool.db", opened again
// before a page writes once the files that kept them from writing can be
// written. SQLite opens a connection read-only for its life when the file,
// its "-wal" or "-shm" or the folder could not be written, and keeps one map
// of the "-shm" file per process, shared until the last connection closes:
// so none opens again before all are closed.
//
// The connections: Qt's default one, which the settings and records pages
// share (KeyDatabase); the burn page's store, registered here with a check
// for a running move of records, whose connection shares the map too. With
// no store registered (the settings page alone), the default connection
// opens again alone. One burn page per process: the store registered last
// is the one opened again. GUI thread only.
class DatabaseConnections
{
public:
    enum class Reopen {
        // No connection needed it, or every one was opened again (a failed
        // open is logged; the write then fails with its reason).
        Ready,
        // Not now: records are being moved in on a connection of their own.
        MoveRunning,
        // Not now: a statement or a transaction lives on the default
        // connection, or a burn is open on the store's.
        InUse
    };

    // The burn page's store, and how to tell that its records mover runs;
    // unregistered before the store goes.
    static void registerBurnStore(BurnRecordStore *store, std::function<bool()> moveRunning);
    static void unregisterBurnStore(const BurnRecordStore *store);

    // Before a write: when a connection may be unable to write and the
    // file, its "-wal" and "-shm" and the folder can be written now (the
    // "-wal" and "-shm" first take the file's mode), every connection is
    // closed and opened again, with the checks of the start. Nothing is
    // done while a move, a statement, a transaction or a burn is open.
    static Reopen reopenIfReadOnly();
    // reopenIfReadOnly for a page's write: None when the write may go on,
    // a Busy error (saying why, for the log) when not now.
    static DatabaseError beforeWrite();
};
