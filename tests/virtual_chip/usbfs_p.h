// Internals of the usbfs transport: the sysfs entries of the devices and
// the ioctl handler of one device node.
#ifndef USBFS_P_H
#define USBFS_P_H

#include "virtual_chip_p.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <mutex>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace vchip {

// One USB device as sysfs shows it.
struct UsbfsDevice {
    uint8_t bus = 1;
    QList<uint8_t> ports;     // empty for the root hub
    uint8_t address = 1;
    QByteArray descriptors;   // device descriptor + configuration, as sysfs has them
    bool configured = true;   // bConfigurationValue 1, else empty (unconfigured)
    uint16_t vendorId = 0;
    uint16_t productId = 0;

    QString sysName() const;  // "usb1", "1-2", "1-2.3"
    QString sysPath() const;  // "/sys/devices/usb1/1-2/1-2.3"
    QString devNode() const;  // "/dev/bus/usb/001/005"
    QByteArray record() const; // umockdev's device description text
};

// Descriptors of a chip (interface 0 with its bulk endpoints, or only an
// interrupt endpoint when it has none) and of a plain hub.
QByteArray chipDescriptors(const Chip::State &s);
QByteArray hubDescriptors();

// The usbfs ioctl handler of one device node. The node serves the chip that
// sits at its address now; a file opened earlier keeps the chip (and its
// generation) it was opened on, so it dies with that chip as a real usbfs
// file does.
class UsbfsNode {
public:
    UsbfsNode();
    ~UsbfsNode();

    UMockdevIoctlBase *handler() const { return m_handler; }
    void setTarget(const ChipPtr &chip, uint64_t generation);
    // Files that hold interface 0 of a chip still on the bus.
    int claimedInterfaces();

private:
    struct Urb {
        UMockdevIoctlData *data = nullptr; // the resolved usbdevfs_urb (one reference)
        unsigned long clientAddress = 0;
    };
    struct File {
        ChipPtr chip;
        uint64_t generation = 0;
        bool claimed = false;
        QList<Urb> pending;  // submitted, not complete (a transfer that times out)
        QList<Urb> done;     // complete, waiting to be reaped
        UMockdevIoctlClient *waitingReap = nullptr;
    };

    static int onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self);
    static void onConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self);
    static void onVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self);

    void handle(UMockdevIoctlClient *client);
    File &file(UMockdevIoctlClient *client);
    bool alive(const File &f) const;
    void claim(UMockdevIoctlClient *client, File &f, bool release);
    void submit(UMockdevIoctlClient *client, File &f);
    void reap(UMockdevIoctlClient *client, File &f, bool wait);
    void discard(UMockdevIoctlClient *client, File &f);
    void hand(UMockdevIoctlClient *client, File &f);
    static void release(File &f);

    UMockdevIoctlBase *m_handler = nullptr;
    std::mutex m_mutex;
    ChipPtr m_chip;
    uint64_t m_generation = 0;
    std::map<UMockdevIoctlClient *, File> m_files;
};

} // namespace vchip

#endif
