#pragma once

#include <QMap>
#include <QString>

// ID type -> the word used in device commands and on the pages.
extern const QMap<int, QString> keyTypeNames;
