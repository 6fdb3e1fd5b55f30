#pragma once

class QSqlDatabase;
struct sqlite3;

// The SQLite connection under a Qt connection of the "QSQLITE" driver, for
// statements that run by the hundred thousand, where Qt's layer costs as
// much as SQLite itself (Qt's driver links the same libsqlite3). Null when
// the database is not open or is not an SQLite connection.
sqlite3 *sqliteConnection(const QSqlDatabase &database);
