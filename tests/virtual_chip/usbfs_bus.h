// The virtual chip behind Linux usbfs: the chips of the virtual bus appear
// as USB devices in a umockdev test bed (sysfs entries with real
// descriptors, /dev/bus/usb nodes, udev "add"/"remove" events), and the
// usbfs ioctls that the real libusb-1.0 sends to a node reach the chip's
// own protocol logic. Tests link `quillink` (real libusb) and
// `virtual_chip_usbfs`, and run with umockdev's preload library.
//
//     vchip::UsbfsBus bus;                      // once per test program
//     if (!bus.isReady()) QSKIP(qPrintable(bus.error()));
//     bus.reset();                              // each test: empty bus
//     auto chip = bus.attach("1:2-3");          // sysfs 1-2.3, hub 1-2
//     ... library or engine code over the real libusb ...
//
// The bus follows every change of the virtual bus, also one that a fault
// makes (a detach or a re-enumeration in the middle of a command). What a
// chip's descriptors show (endpoints, device class, no bulk endpoints, no
// configuration) is read when the chip is mirrored: set it between
// vchip::attach() and sync(). The helper thread may have mirrored the chip
// already; sync() then shows it anew, as a device unplugged and plugged in.
#ifndef USBFS_BUS_H
#define USBFS_BUS_H

#include "virtual_chip.h"

#include <QString>

#include <memory>

namespace vchip {

class UsbfsBus {
public:
    UsbfsBus();  // the test bed with the root hub of bus 1
    ~UsbfsBus(); // removes the test bed; the library must be stopped first

    UsbfsBus(const UsbfsBus &) = delete;
    UsbfsBus &operator=(const UsbfsBus &) = delete;

    // False with a reason when umockdev cannot emulate USB here (its
    // preload library is not loaded, or libusb does not see the test bed).
    bool isReady() const;
    QString error() const;

    // The virtual bus's own operations, mirrored before they return.
    void reset();
    ChipPtr attach(const QString &location = QStringLiteral("1:1"));
    ChipPtr attachForeign(const QString &location, uint16_t vendorId, uint16_t productId);
    void detach(const ChipPtr &chip);
    void reattach(const ChipPtr &chip, const QString &location = QString());

    // Brings the test bed in line with the virtual bus now (a helper
    // thread does the same after a change that a fault makes).
    void sync();

    // Interfaces that usbfs files hold claimed on chips right now (umockdev
    // does not tell when a file is closed; the library releases interface 0
    // before it closes a handle).
    int claimedInterfaces() const;
    // The chip's sysfs path ("/sys/devices/usb1/1-2/1-2.3"), empty when
    // the chip is not on the bus.
    QString sysfsPath(const ChipPtr &chip) const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace vchip

#endif
