// Small helpers for the library's tests against the virtual chip.
#ifndef QUILLINK_FIXTURE_H
#define QUILLINK_FIXTURE_H

#include "quillink.h"
#include "virtual_chip.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <memory>

// The library stopped, an empty bus, the boot ROM's packet size.
void freshLibrary();

// Bus and 7-byte port path of a chip's location.
struct PortPath {
    uint8_t bus = 0;
    std::array<uint8_t, UPG_PORT_PATH_LEN> ports{};
};
PortPath portPathOf(const vchip::ChipPtr &chip);

// An open record that closes itself.
using DevicePtr = std::unique_ptr<upg_device, void (*)(upg_device *)>;
DevicePtr openChip(const vchip::ChipPtr &chip);

// While in scope, the library's waits between pings and between reopen
// attempts take a millisecond, so that retries and give-ups run at once.
// The transfer time-out stays: the virtual chip reports time-outs at once.
struct ShortWaits {
    ShortWaits();
    ~ShortWaits();
    ShortWaits(const ShortWaits &) = delete;
    ShortWaits &operator=(const ShortWaits &) = delete;
    upg_timing saved{};
};

// A partition's name, read within its field (a 32-character name has no NUL).
QString partitionName(const upg_partition *p);

// Sizes of the data phases of the packets after `from`.
QList<int> packetLengths(const vchip::ChipPtr &chip, int from = 0);

#endif
