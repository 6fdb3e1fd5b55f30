#pragma once

#include <QString>

#include <cstdint>

// A chip's USB location and its devStr text: the bus number in decimal, ":"
// and the port numbers from the root hub down joined by "-" (at most seven),
// for example "1:2-3".
struct DeviceLocation
{
    static constexpr int maxPorts = 7;

    uint8_t bus = 0;
    uint8_t ports[maxPorts] = {}; // zero after the last port

    // The devStr text: ports up to the first 0, never more than seven.
    QString text() const;

    enum ParseResult { Parsed, BadText, BadBus, BadPort };

    // Reads a devStr text into a location. Each number's low 8 bits are
    // taken ("257" is bus 1); a number that does not read counts as 0, and a
    // bus or port of 0 is refused. A text with more than seven ports is
    // refused as a bad port before anything is stored, so the location never
    // receives more than it can hold. On failure the location is unchanged.
    static ParseResult parse(const QString &text, DeviceLocation &location);
};
