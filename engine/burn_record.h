#pragma once

#include <QDateTime>
#include <QString>

// One burned value. A record that a look-up does not find has id -1, empty
// texts and a null time.
struct burn_record {
    int id = -1;
    QString chip_id;
    QString key_name;
    QString key_value;
    QDateTime burn_time;
};
