#pragma once

// Fixtures for tests over the virtual chip, of the device link and of the
// pages that drive it (header only, so that only the tests that include it
// depend on the chip).

#include "key_setting.h"
#include "orv_linker_usb.h"

#include <quillink.h>
#include <virtual_chip.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace chipfixture {

inline const QByteArray chipIdBytes = QByteArray::fromHex("0123456789abcdef0123456789abcdef");
inline const QString chipIdText = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// A fresh bus and library with one U-Boot chip at location.
inline vchip::ChipPtr freshChip(const QString &location = QStringLiteral("1:2-3"))
{
    orvupg_exit();
    vchip::reset();
    orvupg_init();
    orvupg_set_max_pkt_size(UPG_MAX_PKT_BOOTROM);
    auto chip = vchip::attach(location);
    chip->setChipId(chipIdBytes);
    return chip;
}

// A link that selected the chip at location; nothing recorded yet.
template<typename Link = OrvLinkerUSB>
std::unique_ptr<Link> selectedLink(const vchip::ChipPtr &chip,
                                   const QString &location = QStringLiteral("1:2-3"))
{
    auto linker = std::make_unique<Link>();
    if (!linker->selectDevice(location))
        return nullptr;
    chip->clearRecord();
    return linker;
}

inline key_setting key(int type, const QString &name, const QString &value)
{
    key_setting setting;
    setting.key_type = type;
    setting.key_name = name;
    setting.key_value = value;
    setting.is_used = 1;
    return setting;
}

} // namespace chipfixture
