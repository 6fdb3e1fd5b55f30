#pragma once

#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// Answers "was this value of this ID burned already?" from the burn records
// and from the records waiting in the recovery file, which are burned values
// as much as the stored ones. One prepared look-up serves every question;
// the recovery file is read once, when the lookup is made.
class UsedValueLookup
{
public:
    UsedValueLookup(const QSqlDatabase &database, const QString &recoveryFilePath);

    // False, with the reason, when a question cannot be answered: the
    // database or the recovery file cannot be read.
    bool isUsed(const QString &keyName, const QString &value, bool *used);
    QString errorString() const { return m_error; }

private:
    bool prepare();

    QSqlDatabase m_database;
    QString m_recoveryFilePath;
    QSqlQuery m_query;
    bool m_prepared = false;
    bool m_failed = false;
    QString m_error;
    QSet<QPair<QString, QString>> m_recovered; // (ID name, value)
};
