/*
 * Helpers that reset the library and the virtual bus before each test, turn a virtual chip's
 * location into the bus and port path the open call takes, and wrap an open record so it closes
 * itself. They also list packet sizes, read bounded partition names, and shorten the library's
 * waits for one scope.
 */
#include "quillink_fixture.h"

#include <cstring>

void freshLibrary()
{
    orvupg_exit();
    vchip::reset();
    // The packet size returns to the boot ROM maximum of 2048, which the tests expect on a fresh
    // start.
    orvupg_set_max_pkt_size(UPG_MAX_PKT_BOOTROM);
    orvupg_usb_set_verbose(false);
}

PortPath portPathOf(const vchip::ChipPtr &chip)
{
    PortPath p;
    const vchip::Location loc = chip->location();
    p.bus = loc.bus;
    // Ports beyond UPG_PORT_PATH_LEN are dropped, and unused slots stay zero from the array's
    // value-initialisation.
    for (int i = 0; i < loc.ports.size() && i < UPG_PORT_PATH_LEN; ++i)
        p.ports[size_t(i)] = loc.ports[i];
    return p;
}

DevicePtr openChip(const vchip::ChipPtr &chip)
{
    const PortPath p = portPathOf(chip);
    return DevicePtr(orvupg_open_device(p.bus, p.ports.data()), orvupg_close_device);
}

QList<int> packetLengths(const vchip::ChipPtr &chip, int from)
{
    QList<int> lengths;
    const QList<vchip::Packet> packets = chip->packets();
    for (int i = from; i < packets.size(); ++i)
        lengths << int(packets[i].length);
    return lengths;
}

QString partitionName(const upg_partition *p)
{
    return QString::fromLatin1(p->name, int(strnlen(p->name, sizeof(p->name))));
}

ShortWaits::ShortWaits()
{
    orvupg_get_timing(&saved);
    upg_timing t = saved;
    t.ping_wait_ms = 1;
    t.rescan_pause_ms = 1;
    orvupg_set_timing(&t);
}

ShortWaits::~ShortWaits()
{
    orvupg_set_timing(&saved);
}
