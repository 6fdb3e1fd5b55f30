/*
 * Maps the two ID types, 1 and 2, to their words.
 */
#include "key_types.h"

const QMap<int, QString> keyTypeNames = {
    {1, QStringLiteral("userid")},
    {2, QStringLiteral("efuse")},
};
