#pragma once

#include "key_setting.h"
#include "used_value_lookup.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

// What the two data sources of the ID burn page share: the used ID settings
// that give each column its meaning, the test of a row's values against
// what the chip can take, and the test of a value against the burned ones.
// A value of a unique ID that a burn record (or a record waiting in the
// recovery file) already holds under that ID's name makes its row unusable,
// and so does one that a running burn writes: such a value counts as used
// from the moment the burn takes its row, whether or not the burn thread
// has written its records ahead yet, so that an import during a burn offers
// the same rows whatever the timing.
class BurnedValueCheck
{
public:
    // The look-ups of one import share one prepared statement and one read
    // transaction on the database's connection; it ends with the object.
    // valuesInUse: the IDs (key_name, key_value) of the running burn.
    // damagedLines Skipped: isBurned() does not search the record files'
    // damaged lines; the values it answered "not burned" are listed in
    // uncheckedInDamagedLines() for one search of them all on the file
    // thread (RecordFileIndex::findMentions over recordFiles()).
    explicit BurnedValueCheck(const QList<key_setting>& usedSettings,
                              const QList<key_setting>& valuesInUse = {},
                              UsedValueLookup::DamagedLines damagedLines = UsedValueLookup::DamagedLines::Searched);
    ~BurnedValueCheck();
    BurnedValueCheck(const BurnedValueCheck&) = delete;
    BurnedValueCheck& operator=(const BurnedValueCheck&) = delete;

    int columnCount() const { return m_settings.size(); }

    // Empty when every value of the row can be burned as its text; else
    // why not, naming the first such value's column (0-based in *column)
    // and its ID.
    QString unburnableValue(const QStringList& values, int* column) const;

    // column is 0-based. True when the ID of that column is unique and the
    // value was burned. Once a look-up failed (the database or the recovery
    // file cannot be read) every answer is true and failed() tells.
    bool isBurned(int column, const QString& value);
    bool failed() const { return !m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    // The record files changed since they were read (UsedValueLookup::CachedOnlyScope).
    bool indexMissing() const;

    // The indexes of the record files the look-ups used.
    QVector<std::shared_ptr<const RecordFileIndex>> recordFiles() const;
    // With the damaged-line search skipped: each (column, value) of a
    // unique ID that isBurned() answered false, in the order asked (a value
    // asked twice is listed twice). Empty when the search was not skipped.
    QVector<QPair<int, QString>> uncheckedInDamagedLines() const { return m_unchecked; }

private:
    QList<key_setting> m_settings;
    QSet<QPair<QString, QString>> m_inUse; // key_name, key_value
    std::unique_ptr<UsedValueLookup> m_lookup;
    UsedValueLookup::DamagedLines m_damagedLines;
    QVector<QPair<int, QString>> m_unchecked;
    bool m_inTransaction = false;
    QString m_error;
};

// The critical message of an import that cannot check the burned values;
// the caller keeps the pending rows.
void reportBurnedValueCheckFailed(const BurnedValueCheck& check);
