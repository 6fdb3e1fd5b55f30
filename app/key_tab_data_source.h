#pragma once

#include "key_setting.h"

#include <QList>
#include <QString>

// What the two data sources of the ID burn page share: the used ID settings
// that give each column its meaning, and the test of a value against the
// recorded burns. A value of a unique ID that a burn record already holds
// (under that ID's name) makes its row unusable.
class BurnedValueCheck
{
public:
    // The look-ups of one import share one read transaction on the
    // database's connection (one lock and one schema check instead of one
    // per look-up); it ends with the object.
    explicit BurnedValueCheck(const QList<key_setting>& usedSettings);
    ~BurnedValueCheck();
    BurnedValueCheck(const BurnedValueCheck&) = delete;
    BurnedValueCheck& operator=(const BurnedValueCheck&) = delete;

    int columnCount() const { return m_settings.size(); }

    // column is 0-based. True when the ID of that column is unique and a
    // burn record holds the value; a look-up that fails finds nothing.
    bool isBurned(int column, const QString& value) const;

private:
    QList<key_setting> m_settings;
    bool m_inTransaction = false;
};
