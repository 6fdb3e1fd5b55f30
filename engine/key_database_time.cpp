#include "key_database_time.h"

#include <limits>

namespace burn_time_count {

bool fromDateTime(const QDateTime &time, quint32 &seconds)
{
    if (!time.isValid())
        return false;
    const qint64 count = time.toSecsSinceEpoch();
    if (count < 0 || count > qint64(std::numeric_limits<quint32>::max()))
        return false;
    seconds = quint32(count);
    return true;
}

QDateTime toDateTime(quint32 seconds)
{
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::LocalTime);
}

} // namespace burn_time_count
