/*
 * Implements the device link over the quillink library. Selection parses a location text, probes
 * the chip over a connection of its own, and stores its bus, port path and device address; the
 * burn thread later opens the chip at that stored location. Key reads and writes pass through
 * device memory: a buffer is allocated, filled either by a memory write or by a text command the
 * chip runs, read back where needed, and freed by DeviceBuffer when its scope ends. Public calls
 * take DeviceLibraryLock and then take it again through handle() or allocBuffer() on the same
 * thread, so they rely on the lock allowing that.
 */
#include "orv_linker_usb.h"

#include "burn_value.h"
#include "device_library_lock.h"
#include "device_location.h"
#include "device_text_command.h"
#include "hex_string.h"

#include <quillink.h>

#include <QByteArray>
#include <QDebug>
#include <QStringList>

#include <cstdlib>
#include <cstring>

namespace {

// The chip ID is read as this many raw bytes, and readChipId turns each byte into two hex digits,
// giving a 32-character text.
constexpr int chipIdBytes = 16;
// The probe and setUpgradeConfig() both send this mode, so the selection and the burn configure
// the chip the same way.
constexpr uint8_t linkUpgradeMode = 2;

// Releases a device buffer on every path after it was allocated; a failure
// to free it is ignored.
class DeviceBuffer
{
public:
    // Construct only after allocation succeeded. The destructor runs at the end of the enclosing
    // scope, after the command and read that use the buffer. Copying is deleted so the buffer is
    // freed exactly once.
    DeviceBuffer(OrvLinker *linker, uint32_t address) : linker(linker), address(address) {}
    ~DeviceBuffer() { linker->freeBuffer(address); }
    DeviceBuffer(const DeviceBuffer &) = delete;
    DeviceBuffer &operator=(const DeviceBuffer &) = delete;

private:
    OrvLinker *linker;
    uint32_t address;
};

const char *yesNo(bool set)
{
    return set ? "Yes" : "No";
}

// Zeroing the whole struct leaves the mode as the only field that is set.
upg_cfg linkUpgradeConfig()
{
    upg_cfg cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.mode = linkUpgradeMode;
    return cfg;
}

} // namespace

OrvLinkerUSB::OrvLinkerUSB() = default;

OrvLinkerUSB::~OrvLinkerUSB()
{
    DeviceLibraryLock lock;
    if (device) {
        orvupg_close_device(device);
        device = nullptr;
    }
}

upg_device *OrvLinkerUSB::handle()
{
    // The burn thread opens and closes the device under this lock; any
    // other thread that asks reads it under the lock too.
    DeviceLibraryLock lock;
    return device;
}

// Opens at the bus and ports that selectDevice stored; before any successful selection these are
// all zero. A second call keeps the open handle.
bool OrvLinkerUSB::open()
{
    DeviceLibraryLock lock;
    if (device)
        return true;
    upg_device *opened = orvupg_open_device(busNum, ports);
    if (!opened)
        return false;
    device = opened;
    return true;
}

// Returns false when nothing is open, so run() may call it after a failed open without harm.
bool OrvLinkerUSB::close()
{
    DeviceLibraryLock lock;
    upg_device *dev = handle();
    if (!dev)
        return false;
    orvupg_close_device(dev);
    device = nullptr;
    return true;
}

bool OrvLinkerUSB::isUBoot()
{
    DeviceLibraryLock lock;
    upg_device *dev = handle();
    if (!dev)
        return false;
    uint8_t uboot = 0;
    orvupg_get_boot_stage(dev, &uboot); // also sets the maximum packet size
    // uboot starts at 0, so if the call leaves it unset the answer is false. Only stage 1 counts
    // as U-Boot.
    return uboot == 1;
}

bool OrvLinkerUSB::allocBuffer(int size, uint32_t &address)
{
    DeviceLibraryLock lock;
    upg_device *dev = handle();
    if (!dev)
        return false;
    return orvupg_cmd_get_mem_buf(dev, uint32_t(size), &address) >= 0;
}

bool OrvLinkerUSB::freeBuffer(uint32_t address)
{
    DeviceLibraryLock lock;
    upg_device *dev = handle();
    if (!dev)
        return false;
    return orvupg_cmd_free_mem_buf(dev, address) >= 0;
}

bool OrvLinkerUSB::runCommand(const QString &command)
{
    // Takes no lock of its own: every caller already holds the library lock.
    const QByteArray bytes = DeviceTextCommand::toWireBytes(command);
    return orvupg_cmd_run_shell(handle(), bytes.constData(), uint32_t(bytes.size())) >= 0;
}

bool OrvLinkerUSB::readFromBuffer(uint32_t address, char *data, int size)
{
    return orvupg_cmd_read_mem(handle(), address, data, size) >= 0;
}

bool OrvLinkerUSB::writeKeyData(int type, const QString &name, const char *data, int size)
{
    DeviceLibraryLock lock;
    upg_device *dev = handle();
    // Bad names and negative sizes are refused before any buffer is allocated on the chip.
    if (!dev || !DeviceTextCommand::isValidIdName(name) || size < 0)
        return false;

    uint32_t address = 0;
    if (!allocBuffer(size, address)) {
        qCritical() << "Get memory buff failed";
        return false;
    }
    DeviceBuffer buffer(this, address);
    // The data goes into the buffer first; only then does the command tell the chip to take size
    // bytes at that address as the key.
    if (orvupg_cmd_write_mem(dev, address, data, size) < 0) {
        qCritical() << "Write data to buff failed";
        return false;
    }
    const QString command = DeviceTextCommand::write(type, name, size, address);
    qDebug() << "Excute cmd:" << command;
    return runCommand(command);
}

bool OrvLinkerUSB::writeKey(int type, const QString &name, const QString &value)
{
    // One byte per character. A value that has no such bytes is refused
    // before anything reaches the chip: burning a stand-in byte would put
    // another value on the chip than the one recorded.
    if (!BurnValue::isBurnable(value)) {
        qCritical() << "Value of ID" << name << "cannot be burned:" << BurnValue::problem(value);
        return false;
    }
    // isBurnable has already passed, so each character yields exactly one Latin-1 byte.
    const QByteArray bytes = value.toLatin1();
    return writeKeyData(type, name, bytes.constData(), bytes.size());
}

bool OrvLinkerUSB::readKey(int type, const QString &name, QString &value)
{
    DeviceLibraryLock lock;
    if (!handle() || !DeviceTextCommand::isValidIdName(name))
        return false;

    // First phase: the size command writes the value's length as a single byte (0 to 255) into a
    // 1-byte buffer. The inner scope frees that buffer before the value buffer is allocated.
    uint8_t length = 0;
    {
        uint32_t address = 0;
        if (!allocBuffer(1, address)) {
            qCritical() << "Get size buff failed";
            return false;
        }
        DeviceBuffer buffer(this, address);
        if (!runCommand(DeviceTextCommand::size(type, name, address))) {
            qCritical() << "Write key size to buff failed";
            return false;
        }
        char byte = 0;
        if (!readFromBuffer(address, &byte, 1)) {
            qCritical() << "Read key size failed";
            return false;
        }
        length = uint8_t(byte);
    }
    // A length of 0 is treated as the key not being found.
    if (length == 0) {
        qWarning() << DeviceTextCommand::typeWord(type) << "key" << name << "not found";
        return false;
    }

    uint32_t address = 0;
    if (!allocBuffer(length, address)) {
        qCritical() << "Get value buff failed";
        return false;
    }
    DeviceBuffer buffer(this, address);
    if (!runCommand(DeviceTextCommand::read(type, name, length, address))) {
        qCritical() << "Write key value to buff failed";
        return false;
    }
    QByteArray bytes(length, '\0');
    if (!readFromBuffer(address, bytes.data(), length)) {
        qCritical() << "Read key value failed";
        return false;
    }
    // The value ends at the first NUL. For example, an 8-byte buffer holding "ab", a NUL and
    // padding gives "ab". The text is appended to whatever value already holds.
    const int end = bytes.indexOf('\0');
    value += QString::fromUtf8(bytes.constData(), end < 0 ? bytes.size() : end);
    return true;
}

// There is no separate handle check: without an open device allocBuffer fails, and the result is
// an empty ID.
QString OrvLinkerUSB::readChipId()
{
    DeviceLibraryLock lock;
    uint32_t address = 0;
    if (!allocBuffer(chipIdBytes, address)) {
        qCritical() << "Get buff for chipid failed";
        return QString();
    }
    DeviceBuffer buffer(this, address);
    if (!runCommand(DeviceTextCommand::readChipId(address))) {
        qCritical() << "Read chipid to buff failed";
        return QString();
    }
    unsigned char bytes[chipIdBytes] = {};
    if (!readFromBuffer(address, reinterpret_cast<char *>(bytes), chipIdBytes)) {
        qCritical() << "Read chipid from buff failed";
        return QString();
    }
    QString chipId;
    for (unsigned char byte : bytes)
        chipId += toHexString(byte, 2, false);
    return chipId;
}

bool OrvLinkerUSB::saveKeys(int type)
{
    DeviceLibraryLock lock;
    // Reset first, so a save that fails before sending anything reports that nothing reached the
    // chip. The base class default would answer true.
    saveReachedDevice = false;
    if (!handle())
        return false;
    const QString command = DeviceTextCommand::save(type);
    qDebug() << "Excute cmd:" << command;
    // The library lock keeps every other command out, so any wrapper sent
    // meanwhile belongs to this save.
    const uint32_t sentBefore = orvupg_trans_cbw_sent_count();
    const bool saved = runCommand(command);
    // If the library's sent-wrapper count changed, at least part of the save command left the
    // host.
    saveReachedDevice = orvupg_trans_cbw_sent_count() != sentBefore;
    return saved;
}

bool OrvLinkerUSB::lastSaveReachedDevice()
{
    return saveReachedDevice;
}

bool OrvLinkerUSB::setUpgradeConfig()
{
    DeviceLibraryLock lock;
    upg_device *dev = handle();
    if (!dev)
        return false;
    const upg_cfg cfg = linkUpgradeConfig();
    // Two commands, the configuration and then its end marker. Either one failing makes the call
    // false.
    if (orvupg_cmd_set_upg_cfg(dev, &cfg) < 0) {
        qCritical() << "Set_upg_cfg failed";
        return false;
    }
    if (orvupg_cmd_set_upg_cfg_end(dev) < 0) {
        qCritical() << "Set_upg_cfg_end failed";
        return false;
    }
    return true;
}

QStringList OrvLinkerUSB::availableDevices()
{
    DeviceLibraryLock lock;
    upg_dev_info *table = nullptr;
    const int scanned = orvupg_scan_devices(&table);
    // A negative scan result or a missing table gives 0 entries; otherwise the count is clamped to
    // the table's maximum.
    const int count = table ? qBound(0, scanned, UPG_SCAN_MAX) : 0;
    // While the link holds its chip open (a burn), the scan cannot open that
    // chip and so says nothing about it.
    if (!devStr.isEmpty() && !device && !listsSelectedDevice(table, count)) {
        qDebug().noquote() << "Selected device" << devStr << "is gone";
        devStr.clear();
    }
    // This return comes after the selection check. A failed scan therefore finds no entries and
    // drops a selection that is not open.
    if (scanned < 0 || !table) {
        qDebug() << "No device available";
        return QStringList();
    }
    qDebug() << "There are" << scanned << "device available";
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        DeviceLocation location;
        location.bus = table[i].bus;
        // The whole 7-byte port path is copied, including unused trailing entries.
        std::memcpy(location.ports, table[i].port_path, sizeof location.ports);
        texts << location.text();
    }
    return texts;
}

// The selected chip is listed when an entry stands at its location with the
// address it had when it was probed: another chip plugged in at the same
// port gets another address.
bool OrvLinkerUSB::listsSelectedDevice(const upg_dev_info *table, int count) const
{
    for (int i = 0; i < count; ++i) {
        // The bus, every byte of the port path, and the probed address must all match.
        if (table[i].bus == busNum && std::memcmp(table[i].port_path, ports, sizeof ports) == 0
            && table[i].address == selectedAddress)
            return true;
    }
    return false;
}

bool OrvLinkerUSB::selectDevice(const QString &text)
{
    DeviceLocation location;
    // On any parse or probe failure the previous selection stays untouched.
    switch (DeviceLocation::parse(text, location)) {
    case DeviceLocation::BadText:
        qCritical() << "Usb devStr invalid!";
        return false;
    case DeviceLocation::BadBus:
        qCritical() << "Usb busnum invalid!";
        return false;
    case DeviceLocation::BadPort:
        qCritical() << "Usb port invalid!";
        return false;
    case DeviceLocation::Parsed:
        break;
    }

    DeviceLibraryLock lock;
    uint8_t address = 0;
    // Probing happens under the lock, so a burn cannot open the chip halfway through the probe.
    if (!probeDevice(text, location.bus, location.ports, address))
        return false;
    // The location changes only together with the selection, under the
    // library lock that a burn's open takes too.
    busNum = location.bus;
    std::memcpy(ports, location.ports, sizeof ports);
    selectedAddress = address;
    devStr = text;
    return true;
}

// Probes the chip over a temporary connection, which is closed on every
// path. True when it runs U-Boot and accepted the upgrade configuration;
// address is then the chip's USB device address.
bool OrvLinkerUSB::probeDevice(const QString &text, uint8_t bus, uint8_t (&path)[7], uint8_t &address)
{
    // Takes no lock itself; selectDevice holds it for the whole probe.
    upg_device *probe = orvupg_open_device(bus, path);
    if (!probe) {
        qCritical() << "Open Usb device failed!";
        return false;
    }
    // The address is taken right after opening, before any command runs.
    address = probe->address;

    upg_hwinfo info;
    std::memset(&info, 0, sizeof info);
    if (orvupg_cmd_get_hwinfo(probe, &info) != 0) {
        qCritical() << "Get Usb device hd info failed!";
        orvupg_close_device(probe);
        return false;
    }
    qDebug().noquote() << "USB device:" << text;
    qDebug() << "Boot stage:" << (info.boot_stage != 0 ? "U-Boot" : "BROM");
    qDebug() << "Secure Flag:" << yesNo(info.security & 0x1);
    qDebug() << "Boot encryption:" << yesNo(info.security & 0x2);
    qDebug() << "Anti rollback:" << yesNo(info.security & 0x4);
    // Stage 0 is reported above as BROM, and such a chip is refused.
    if (info.boot_stage == 0) {
        qCritical() << "Boot stage should be U-Boot";
        orvupg_close_device(probe);
        return false;
    }

    upg_storage_media *media = nullptr;
    const int mediaBytes = orvupg_get_storage_media(probe, &media, path);
    if (mediaBytes < 0) {
        qWarning() << "Failed to get storage media";
    } else {
        QStringList names;
        // The returned byte count divided by the entry size gives the number of entries. strnlen
        // stops at the field's size if a name has no terminating NUL.
        for (int i = 0; media && i < mediaBytes / UPG_STORAGE_MEDIA_LEN; ++i)
            names << QString::fromUtf8(media[i].name, int(strnlen(media[i].name, sizeof media[i].name)));
        // The label, one space, then the names (none for an empty list).
        qDebug().noquote() << QStringLiteral("Media: ") + names.join(QLatin1Char(' '));
    }
    // Runs on both branches. media starts null, and freeing null does nothing.
    std::free(media);

    qDebug() << "Boot device1:" << int(info.boot_dev1);
    qDebug() << "Boot device2:" << int(info.boot_dev2);

    const upg_cfg cfg = linkUpgradeConfig();
    const int result = orvupg_cmd_set_upg_cfg(probe, &cfg);
    if (result < 0)
        qCritical() << "Set upg cfg failed:" << result;
    orvupg_close_device(probe);
    // Only the configuration command decides the result; the probe connection is closed first
    // either way.
    return result >= 0;
}
