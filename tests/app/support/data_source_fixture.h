#pragma once

// Small fixtures of the ID burn page's data-source tests (header only).

#include "burn_record.h"
#include "key_database.h"
#include "file_bytes.h"
#include "key_setting.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

namespace data_source_fixture {

// Adds a used ID setting after the default "sn" and gives its id.
inline int addUsedSetting(const QString& name, bool unique, int type = 1)
{
    key_setting setting;
    setting.key_name = name;
    setting.key_type = type;
    setting.is_unique = unique ? 1 : 0;
    const int id = KeyDatabase::getInstance().insertKeySetting(setting);
    if (id > 0)
        KeyDatabase::getInstance().setKeySettingsUsed({id}, true);
    return id;
}

inline QList<key_setting> usedSettings()
{
    return KeyDatabase::getInstance().queryKeySettings(true);
}

// A burn record as if the value had been burned before.
inline bool addRecord(const QString& keyName, const QString& keyValue)
{
    burn_record record;
    record.chip_id = QStringLiteral("00000000000000000000000000000001");
    record.key_name = keyName;
    record.key_value = keyValue;
    record.burn_time = QDateTime::currentDateTime();
    return KeyDatabase::getInstance().insertBurnRecord(record) > 0;
}

using ::fileBytes;
using ::writeFile;

} // namespace data_source_fixture
