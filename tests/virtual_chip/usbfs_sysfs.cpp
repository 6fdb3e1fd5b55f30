// The sysfs entry of a device: its descriptors in the layout that the
// kernel gives in "descriptors" (little-endian, device descriptor first,
// then the whole active configuration), and umockdev's text for it.
#include "usbfs_p.h"

#include <QStringList>

namespace vchip {

namespace {

// Low byte first, as every multi-byte descriptor field is stored: 0x0200 becomes 00 02.
void putLe16(QByteArray &bytes, uint16_t value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
}

// The 18-byte standard device descriptor, with one configuration and every string index 0, so no
// string descriptors are asked for.
QByteArray deviceDescriptor(uint8_t deviceClass, uint16_t vendorId, uint16_t productId)
{
    QByteArray d;
    d.append(char(LIBUSB_DT_DEVICE_SIZE));
    d.append(char(LIBUSB_DT_DEVICE));
    putLe16(d, 0x0200);       // bcdUSB
    d.append(char(deviceClass));
    d.append(char(0));        // subclass
    // Hubs get protocol 1, the single-TT high-speed hub protocol.
    d.append(char(deviceClass == LIBUSB_CLASS_HUB ? 1 : 0)); // protocol
    d.append(char(64));       // bMaxPacketSize0
    putLe16(d, vendorId);
    putLe16(d, productId);
    putLe16(d, 0x0100);       // bcdDevice
    d.append(char(0));        // iManufacturer
    d.append(char(0));        // iProduct
    d.append(char(0));        // iSerialNumber
    d.append(char(1));        // bNumConfigurations
    return d;
}

// Seven bytes: length, type, address (bit 7 set for IN), attributes holding the transfer type,
// wMaxPacketSize, bInterval.
QByteArray endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval)
{
    QByteArray e;
    e.append(char(LIBUSB_DT_ENDPOINT_SIZE));
    e.append(char(LIBUSB_DT_ENDPOINT));
    e.append(char(address));
    e.append(char(attributes));
    putLe16(e, maxPacket);
    e.append(char(interval));
    return e;
}

// Interface 0 is built first so its size is known for wTotalLength; the configuration header then
// goes in front of it.
QByteArray configuration(uint8_t interfaceClass, const QList<QByteArray> &endpoints)
{
    QByteArray itf;
    itf.append(char(LIBUSB_DT_INTERFACE_SIZE));
    itf.append(char(LIBUSB_DT_INTERFACE));
    itf.append(char(0));      // bInterfaceNumber
    itf.append(char(0));      // bAlternateSetting
    itf.append(char(endpoints.size()));
    itf.append(char(interfaceClass));
    itf.append(char(0));
    itf.append(char(0));
    itf.append(char(0));      // iInterface
    for (const QByteArray &e : endpoints)
        itf += e;

    QByteArray c;
    c.append(char(LIBUSB_DT_CONFIG_SIZE));
    c.append(char(LIBUSB_DT_CONFIG));
    // Example: two bulk endpoints give 9 + 9 + 2 × 7 = 32 bytes.
    putLe16(c, uint16_t(LIBUSB_DT_CONFIG_SIZE + itf.size())); // wTotalLength
    c.append(char(1));        // bNumInterfaces
    c.append(char(1));        // bConfigurationValue
    c.append(char(0));        // iConfiguration
    c.append(char(0x80));     // bus powered
    c.append(char(50));       // 100 mA
    return c + itf;
}

QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

QByteArray chipDescriptors(const Chip::State &s)
{
    QList<QByteArray> endpoints;
    // A chip set to have no bulk endpoints shows only interrupt IN endpoint 0x83; submit refuses
    // every URB to such a chip.
    if (s.noBulkEndpoints) {
        endpoints << endpoint(0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, 64, 4);
    } else {
        // 512 is the bulk packet size of a high-speed device, matching speed=480 in record().
        endpoints << endpoint(s.epOut, LIBUSB_TRANSFER_TYPE_BULK, 512, 0)
                  << endpoint(s.epIn, LIBUSB_TRANSFER_TYPE_BULK, 512, 0);
    }
    // The interface class is vendor-specific for every chip, foreign or not; only the device class
    // follows the chip's setting.
    return deviceDescriptor(s.deviceClass, s.vendorId, s.productId)
        + configuration(LIBUSB_CLASS_VENDOR_SPEC, endpoints);
}

QByteArray hubDescriptors()
{
    // The identifiers of the kernel's own USB 2.0 root hubs.
    return deviceDescriptor(LIBUSB_CLASS_HUB, 0x1d6b, 0x0002)
        + configuration(LIBUSB_CLASS_HUB, {endpoint(0x81, LIBUSB_TRANSFER_TYPE_INTERRUPT, 4, 12)});
}

QString UsbfsDevice::sysName() const
{
    if (ports.isEmpty())
        return QStringLiteral("usb%1").arg(bus);
    // After the bus and a dash, ports join with dots, one per hub level.
    QStringList numbers;
    for (uint8_t p : ports)
        numbers << QString::number(p);
    return QStringLiteral("%1-%2").arg(bus).arg(numbers.join('.'));
}

QString UsbfsDevice::sysPath() const
{
    QString path = QStringLiteral("/sys/devices/usb%1").arg(bus);
    // Each path level is the sysName of a copy trimmed to the first i ports: ports {2, 3} append
    // 1-2, then 1-2.3.
    UsbfsDevice step = *this;
    for (int i = 1; i <= ports.size(); ++i) {
        step.ports = ports.mid(0, i);
        path += '/' + step.sysName();
    }
    return path;
}

QString UsbfsDevice::devNode() const
{
    return QString::asprintf("/dev/bus/usb/%03u/%03u", unsigned(bus), unsigned(address));
}

QByteArray UsbfsDevice::record() const
{
    // Attribute values end with a newline, as the kernel's do ("\n" is
    // umockdev's escape for it).
    const QString node = devNode().mid(5);
    // The kernel's usb_device minors under major 189: 128 per bus, one per address. Example: bus
    // 1, address 5 gives 4.
    const unsigned minor = unsigned(bus - 1) * 128 + unsigned(address - 1);
    QStringList lines;
    // mid(4) drops "/sys", and the node line drops "/dev/", since umockdev's P: and N: lines are
    // relative to those roots.
    lines << QStringLiteral("P: ") + sysPath().mid(4)
          << QStringLiteral("N: ") + node
          << QStringLiteral("E: DEVNAME=/dev/") + node
          << QStringLiteral("E: DEVTYPE=usb_device")
          << QStringLiteral("E: SUBSYSTEM=usb")
          << QString::asprintf("E: BUSNUM=%03u", unsigned(bus))
          << QString::asprintf("E: DEVNUM=%03u", unsigned(address))
          << QString::asprintf("E: PRODUCT=%x/%x/100", vendorId, productId)
          << QString::asprintf("A: busnum=%u\\n", unsigned(bus))
          << QString::asprintf("A: devnum=%u\\n", unsigned(address))
          << QString::asprintf("A: dev=189:%u\\n", minor)
          << QString::asprintf("A: idVendor=%04x\\n", vendorId)
          << QString::asprintf("A: idProduct=%04x\\n", productId)
          << QStringLiteral("A: speed=480\\n")
          << QStringLiteral("A: bConfigurationValue=") + (configured ? QStringLiteral("1\\n") : QStringLiteral("\\n"))
          << QStringLiteral("H: descriptors=") + hexText(descriptors);
    // The record itself ends with a newline after the descriptors line.
    return lines.join('\n').toLatin1() + '\n';
}

} // namespace vchip
