// The virtual chip's side of the firmware component transfer (commands
// 0x10 to 0x15 and the data that follows 0x12).
#ifndef CHIP_FWC_H
#define CHIP_FWC_H

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace vchip {

// How the chip answers component commands (set through Chip's setters).
struct FwcConfig {
    uint32_t blockSize = 4096;
    std::optional<uint32_t> crc;   // unset: CRC-32 of the announced bytes received
    uint32_t burnResult = 0;
    uint32_t runResult = 0;
    QByteArray restartOn;          // component_restart.h: restart after such a component
    int restartError = 0;
};

// The component transfer in progress.
struct FwcSession {
    bool open = false;             // a 0x10 was accepted
    uint32_t announced = 0;        // dDataLength of the last 0x12
    uint32_t wanted = 0;           // bytes the chip waits for (whole blocks)
    QByteArray data;               // bytes received since the last 0x12
};

// CRC-32 (IEEE 802.3, as zlib computes it).
uint32_t crc32(const QByteArray &data);

} // namespace vchip

#endif
