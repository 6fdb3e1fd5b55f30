#pragma once

#include "key_setting.h"

#include <QList>
#include <QString>
#include <QStringList>

class BurnedValueCheck;

// The text data source: one chip per line, GBK-encoded (a Unicode
// byte-order mark selects its own encoding), values separated by "," in the
// order of the used IDs, no header line.
//
// A blank line, a line with another number of values than used IDs, and a
// line holding a value of a unique ID that was burned already, or that the
// running burn writes (valuesInUse, as BurnedValueCheck takes them), are
// skipped without a message; values are trimmed, empty values stay.
//
// On success *rows is replaced by the usable rows in file order. A file that
// cannot be opened or read issues a critical message and leaves *rows as
// it was.
bool readTextDataSource(const QString& path, const QList<key_setting>& usedSettings,
                        QList<QStringList>* rows, const QList<key_setting>& valuesInUse = {});
// The same with the caller's check of burned values (its settings give the
// columns).
bool readTextDataSource(const QString& path, BurnedValueCheck& burned, QList<QStringList>* rows);
