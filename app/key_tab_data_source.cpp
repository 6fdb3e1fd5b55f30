#include "key_tab_data_source.h"

#include "key_database.h"

#include <QSqlDatabase>

BurnedValueCheck::BurnedValueCheck(const QList<key_setting>& usedSettings)
    : m_settings(usedSettings)
{
    KeyDatabase::getInstance(); // opens the default connection on first use
    QSqlDatabase database = QSqlDatabase::database(QSqlDatabase::defaultConnection, false);
    m_inTransaction = database.isOpen() && database.transaction();
}

BurnedValueCheck::~BurnedValueCheck()
{
    if (m_inTransaction)
        QSqlDatabase::database(QSqlDatabase::defaultConnection, false).commit();
}

bool BurnedValueCheck::isBurned(int column, const QString& value) const
{
    const key_setting& setting = m_settings.at(column);
    if (setting.is_unique != 1)
        return false;
    return KeyDatabase::getInstance().findBurnRecord(setting.key_name, value).id > 0;
}
