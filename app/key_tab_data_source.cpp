/*
 * Checks the values of an import against the ID settings and the burn records. Its constructor
 * opens a transaction on the default connection when it can and builds a lookup over the record
 * files beside the database. unburnableValue rejects values that cannot be burned at all, while
 * isBurned asks about one value of a unique ID. The destructor drops the lookup before committing.
 */
#include "key_tab_data_source.h"

#include "burn_value.h"
#include "key_database.h"
#include "used_value_lookup.h"

#include <QDebug>
#include <QDir>
#include <QSqlDatabase>

BurnedValueCheck::BurnedValueCheck(const QList<key_setting>& usedSettings,
                                   const QList<key_setting>& valuesInUse,
                                   UsedValueLookup::DamagedLines damagedLines)
    : m_settings(usedSettings)
    , m_damagedLines(damagedLines)
{
    // Name and value pairs given as in use count as burned without asking the lookup.
    for (const key_setting& key : valuesInUse)
        m_inUse.insert(qMakePair(key.key_name, key.key_value));
    KeyDatabase::getInstance(); // opens the default connection on first use
    QSqlDatabase database = QSqlDatabase::database(QSqlDatabase::defaultConnection, false);
    // A closed connection or a refused transaction leaves m_inTransaction false, so the destructor
    // commits nothing.
    m_inTransaction = database.isOpen() && database.transaction();
    // The record files beside the database, as they are at the import's start.
    m_lookup = std::make_unique<UsedValueLookup>(database, QDir::currentPath());
    if (!m_lookup->errorString().isEmpty())
        m_error = m_lookup->errorString();
}

bool BurnedValueCheck::indexMissing() const
{
    return m_lookup && m_lookup->indexMissing();
}

QVector<std::shared_ptr<const RecordFileIndex>> BurnedValueCheck::recordFiles() const
{
    return m_lookup ? m_lookup->files() : QVector<std::shared_ptr<const RecordFileIndex>>();
}

BurnedValueCheck::~BurnedValueCheck()
{
    m_lookup.reset(); // its statement goes before the transaction ends
    if (m_inTransaction)
        QSqlDatabase::database(QSqlDatabase::defaultConnection, false).commit();
}

QString BurnedValueCheck::unburnableValue(const QStringList& values, int* column) const
{
    for (int i = 0; i < values.size(); ++i) {
        const QString problem = BurnValue::problem(values.at(i));
        if (problem.isEmpty())
            continue;
        *column = i;
        // For a column past the settings, value() gives a default-constructed setting instead of
        // failing.
        return QStringLiteral("the value of ID \"%1\" cannot be burned: %2")
            .arg(m_settings.value(i).key_name, problem);
    }
    return QString();
}

bool BurnedValueCheck::isBurned(int column, const QString& value)
{
    if (failed())
        return true;
    const key_setting& setting = m_settings.at(column);
    // Only settings with is_unique equal to 1 are checked; the others never count as burned.
    if (setting.is_unique != 1)
        return false;
    if (m_inUse.contains(qMakePair(setting.key_name, value)))
        return true;
    bool used = false;
    if (!m_lookup->isUsed(setting.key_name, value, &used, m_damagedLines)) {
        m_error = m_lookup->errorString();
        // A lookup error is kept, and the value counts as burned rather than free.
        return true;
    }
    // A value found unused while damaged lines were skipped is remembered with its column.
    if (!used && m_damagedLines == UsedValueLookup::DamagedLines::Skipped)
        m_unchecked.append(qMakePair(column, value));
    return used;
}

void reportBurnedValueCheckFailed(const BurnedValueCheck& check)
{
    if (check.indexMissing())
        return; // the page has the files read and loads again
    qCritical().noquote() << "Can not check the values against the burn records:" << check.errorString();
}
