#pragma once

#include "database_error.h"

#include <QString>

class QSqlDatabase;

// Opens a "QSQLITE" connection (added, not yet open) on the program's
// database file at `path`, the same way for every connection of the
// program:
//
// - with the "-wal" and "-shm" files beside it first given the file's mode
//   (followDatabaseFileMode);
// - for reading and writing the existing file only (SQLite's URI mode=rw):
//   a missing file stays missing, never a new empty database;
// - with the program's busy handler (DatabaseWaitScope says how long a
//   held lock is waited for);
// - checked: both tables with every column that the program reads;
// - switched to write-ahead logging only once it passed the check, so an
//   empty file or another file is never written.
//
// None when the database is usable. Otherwise the error; the connection
// stays open when only the check failed (statements then fail by
// themselves, and a lock that was held may be free later).
DatabaseError openKeyToolDatabase(QSqlDatabase &database, const QString &path);

// Gives the "-wal" and "-shm" files of the database at `databasePath`,
// where they stand, the mode of the database file. SQLite makes them with
// the mode the database file has at that moment and later changes the mode
// of an empty "-wal" only: made while the file was read-only, an "-shm"
// stays read-only once the file is writable again, and keeps every
// connection that opens it later, also after a restart, from writing. Call
// it before a connection opens the file. A file this user may not change
// keeps its mode; the log names it.
void followDatabaseFileMode(const QString &databasePath);

// The database file of a connection that openKeyToolDatabase opened (or
// named); empty when it names none.
QString keyToolDatabasePath(const QSqlDatabase &database);

// Whether this user may write the database file at `databasePath`, its
// "-wal" and "-shm" files where they stand, and its folder: what a
// connection needs to write. A connection opened while one of them could
// not be written may stay read-only for its life.
bool databaseFilesWritable(const QString &databasePath);
