/*
 * Converts a USB location to and from its devStr text, keeping the bus and up to seven ports as
 * single bytes, with 0 ending the port list.
 */
#include "device_location.h"

#include <QStringList>

namespace {

uint8_t lowByteOf(const QString &number)
{
    return uint8_t(number.toInt() & 0xFF); // not a number: 0
}

} // namespace

QString DeviceLocation::text() const
{
    QStringList numbers;
    for (int i = 0; i < maxPorts && ports[i] != 0; ++i)
        numbers << QString::number(ports[i]);
    return QString::number(bus) + QLatin1Char(':') + numbers.join(QLatin1Char('-'));
}

DeviceLocation::ParseResult DeviceLocation::parse(const QString &text, DeviceLocation &location)
{
    // Exactly one ":" is allowed, so both "1:2:3" and "1-2" are BadText.
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return BadText;

    // The numbers go into a copy so the caller's location stays untouched until every number is
    // accepted; for example, "1:2-3" gives bus 1 and ports 2 and 3.
    DeviceLocation parsed;
    parsed.bus = lowByteOf(parts.at(0));
    if (parsed.bus == 0)
        return BadBus;

    const QStringList pieces = parts.at(1).split(QLatin1Char('-'), Qt::KeepEmptyParts);
    if (pieces.size() > maxPorts)
        return BadPort;
    for (int i = 0; i < pieces.size(); ++i) {
        parsed.ports[i] = lowByteOf(pieces.at(i));
        if (parsed.ports[i] == 0)
            return BadPort;
    }
    location = parsed;
    return Parsed;
}
