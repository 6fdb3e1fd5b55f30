#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One ID setting: which ID exists, of which type, and how it takes part in a
// burn. key_value is only filled on the burn path. The defaults are those of
// a setting that a look-up did not find.
struct key_setting {
    int id = -1;
    QString key_name;
    int key_type = 1;   // 1 user ID, 2 eFuse ID (the keys of keyTypeNames)
    int is_unique = 1;  // 1: a value may be burned only once
    int is_used = 0;    // 1: takes part in every burn
    int is_default = 0; // 1: may not be renamed or deleted
    QString key_value;
};

Q_DECLARE_METATYPE(key_setting)
Q_DECLARE_METATYPE(QList<key_setting>)
