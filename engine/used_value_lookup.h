#pragma once

#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// Answers "was this value of this ID burned already?" from the burn records
// and from the records waiting in the recovery file, which are burned values
// as much as the stored ones. One statement, prepared once on the
// connection's own SQLite handle, serves every question of an import (a
// hundred thousand of them for a large data source); the recovery file is
// read once, at the first question. Destroy the lookup before its
// connection closes.
class UsedValueLookup
{
public:
    UsedValueLookup(const QSqlDatabase &database, const QString &recoveryFilePath);
    ~UsedValueLookup();
    UsedValueLookup(const UsedValueLookup &) = delete;
    UsedValueLookup &operator=(const UsedValueLookup &) = delete;

    // False, with the reason, when a question cannot be answered: the
    // database or the recovery file cannot be read.
    bool isUsed(const QString &keyName, const QString &value, bool *used);
    QString errorString() const { return m_error; }

private:
    bool prepare();
    bool fail(const QString &error);

    QSqlDatabase m_database;
    QString m_recoveryFilePath;
    sqlite3_stmt *m_statement = nullptr;
    bool m_prepared = false;
    QString m_error;
    QSet<QPair<QString, QString>> m_recovered; // (ID name, value)
};
