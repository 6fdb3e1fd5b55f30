#pragma once

// Fixtures for tests over the real libusb (header only): the test bed is
// made once per program in initTestCase, each test starts from an empty
// bus and a freshly started library.

#include <quillink.h>
#include <usbfs_bus.h>

#include <QtTest>

#include <array>
#include <memory>

namespace usbfsfixture {

// The test bed, or a skip that says why umockdev cannot run here.
#define USBFS_BUS_OR_SKIP(bus)                                                                     \
    do {                                                                                           \
        (bus) = std::make_unique<vchip::UsbfsBus>();                                               \
        if (!(bus)->isReady())                                                                     \
            QSKIP(qPrintable((bus)->error()));                                                     \
    } while (false)

// An empty bus and the library started as the program starts it: chips
// arrive later, through udev events, as on an operator's machine.
inline void freshBus(vchip::UsbfsBus &bus)
{
    orvupg_exit();
    bus.reset();
    QCOMPARE(orvupg_init(), 0);
    orvupg_set_max_pkt_size(UPG_MAX_PKT_BOOTROM);
}

// The library's 7-byte port path of a location.
inline std::array<uint8_t, UPG_PORT_PATH_LEN> portPath(const QString &location)
{
    std::array<uint8_t, UPG_PORT_PATH_LEN> path{};
    const vchip::Location where = vchip::Location::parse(location);
    for (int i = 0; i < where.ports.size(); ++i)
        path[size_t(i)] = where.ports.at(i);
    return path;
}

inline QString locationOf(const upg_dev_info &entry)
{
    QStringList ports;
    for (uint8_t p : entry.port_path) {
        if (!p)
            break;
        ports << QString::number(p);
    }
    return QString::number(entry.bus) + ':' + ports.join('-');
}

} // namespace usbfsfixture
