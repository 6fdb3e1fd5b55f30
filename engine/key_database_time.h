#pragma once

#include <QDateTime>
#include <QtGlobal>

// burn_time is stored as an unsigned 32-bit count of seconds since
// 1970-01-01 00:00:00 UTC: a local date and time goes in as UTC seconds and
// comes back as the local date and time of the machine that reads it.
namespace burn_time_count {

// False for a time the count cannot hold: null, before 1970 or after
// 2106-02-07 06:28:15 UTC. Storing such a time would read back as another.
bool fromDateTime(const QDateTime &time, quint32 &seconds);

QDateTime toDateTime(quint32 seconds);

} // namespace burn_time_count
