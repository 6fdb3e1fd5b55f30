#pragma once

#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

struct sqlite3_stmt;

// A line of a burn-record file that is not one whole record.
struct DamagedRecordLine {
    QString path;
    int number = 0; // 1-based
    QString problem;
};

// Answers "was this value of this ID burned already?" from the burn records
// and from the files beside the database (records written ahead of a burn
// and records the database did not take), which are burned values as much as
// the stored ones. Every text of a damaged line counts as a burned value of
// every ID until the line is mended.
//
// The files are read when the lookup is made: make one per import and one
// per burn (after the burn took the database's write lock), so that lines
// written since, by this program or another one, are seen. One statement,
// prepared once on the connection's own SQLite handle, serves every question
// of an import. Destroy the lookup before its connection closes.
class UsedValueLookup
{
public:
    UsedValueLookup(const QSqlDatabase &database, const QString &folder);
    ~UsedValueLookup();
    UsedValueLookup(const UsedValueLookup &) = delete;
    UsedValueLookup &operator=(const UsedValueLookup &) = delete;

    // False, with the reason, when a question cannot be answered: the
    // database or a file cannot be read.
    bool isUsed(const QString &keyName, const QString &value, bool *used);
    QString errorString() const { return m_error; }

    // The damaged lines met in the files, in file and line order.
    QList<DamagedRecordLine> damagedLines() const { return m_damaged; }
    // Those of the files in the folder now.
    static QList<DamagedRecordLine> damagedLinesIn(const QString &folder);

private:
    bool readFile(const QString &path);
    bool prepare();
    bool fail(const QString &error);

    QSqlDatabase m_database;
    sqlite3_stmt *m_statement = nullptr;
    bool m_prepared = false;
    QString m_error;
    QSet<QByteArray> m_fileRecords;   // ID name, NUL, value (UTF-8)
    QSet<QByteArray> m_damagedValues; // values of any ID
    QList<DamagedRecordLine> m_damaged;
};
