// The umockdev test bed that shows the virtual bus to the real libusb: one
// sysfs entry and /dev node per device (root hubs and the hubs of the port
// paths included), kept in line with the bus by sync(), which a helper
// thread also runs after every change that a fault makes.
#include "usbfs_bus.h"
#include "usbfs_p.h"

#include <umockdev.h>

#include <libusb.h>

#include <QFile>

#include <link.h>

#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

namespace vchip {

namespace {

// A chip as the test bed shows it; a change in any field is a new device.
// The descriptors count too: the helper thread may mirror a chip the moment
// it attaches, before the test has set what they show, and the test's own
// sync() must then show the chip anew (libusb reads them once, on "add").
struct Shown {
    ChipPtr chip;
    uint64_t generation = 0;
    UsbfsDevice device;
};

bool sameDevice(const Shown &a, const Shown &b)
{
    return a.chip == b.chip && a.generation == b.generation && a.device.address == b.device.address
        && a.device.bus == b.device.bus && a.device.ports == b.device.ports
        && a.device.descriptors == b.device.descriptors && a.device.configured == b.device.configured
        && a.device.vendorId == b.device.vendorId && a.device.productId == b.device.productId;
}

// umockdev's preload library is among the loaded objects.
bool preloadLoaded()
{
    return dl_iterate_phdr(
               [](dl_phdr_info *info, size_t, void *) {
                   return info->dlpi_name && std::strstr(info->dlpi_name, "umockdev-preload") ? 1 : 0;
               },
               nullptr)
        != 0;
}

} // namespace

struct UsbfsBus::Private {
    UMockdevTestbed *testbed = nullptr;
    QString error;

    std::mutex syncMutex; // one sync at a time
    std::map<QString, std::unique_ptr<UsbfsNode>> nodes; // by /dev path
    QList<Shown> shown;
    std::set<QString> hubs;               // sysfs names of the hubs shown
    std::map<uint8_t, uint8_t> nextHubAddress;

    std::mutex wakeMutex;
    std::condition_variable wake;
    bool changed = false;
    bool stopping = false;
    std::thread follower;

    void addDevice(const UsbfsDevice &device);
    void ensureHubs(uint8_t bus, const QList<uint8_t> &ports);
    UsbfsNode &node(const QString &devNode);
    QString probe();
    void follow(UsbfsBus *bus);
};

void UsbfsBus::Private::addDevice(const UsbfsDevice &device)
{
    // Removing a device leaves its major:minor links behind; a later device
    // with the same address needs them afresh.
    gchar *root = umockdev_testbed_get_root_dir(testbed);
    const QString majorMinor = QStringLiteral("189:%1").arg(unsigned(device.bus - 1) * 128 + unsigned(device.address - 1));
    QFile::remove(QString::fromUtf8(root) + QStringLiteral("/sys/dev/char/") + majorMinor);
    QFile::remove(QString::fromUtf8(root) + QStringLiteral("/dev/.node/") + device.devNode().mid(5).replace('/', '_'));
    g_free(root);
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, device.record().constData(), &error)) {
        qWarning("usbfs bus: cannot add %s: %s", qPrintable(device.sysPath()), error->message);
        g_error_free(error);
    }
}

UsbfsNode &UsbfsBus::Private::node(const QString &devNode)
{
    auto it = nodes.find(devNode);
    if (it != nodes.end())
        return *it->second;
    auto created = std::make_unique<UsbfsNode>();
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, devNode.toUtf8().constData(), created->handler(), &error)) {
        qWarning("usbfs bus: no ioctl handler on %s: %s", qPrintable(devNode), error->message);
        g_error_free(error);
    }
    return *nodes.emplace(devNode, std::move(created)).first->second;
}

// The root hub of the bus and a hub at every port on the way down.
void UsbfsBus::Private::ensureHubs(uint8_t bus, const QList<uint8_t> &ports)
{
    for (int depth = 0; depth < ports.size(); ++depth) {
        UsbfsDevice hub;
        hub.bus = bus;
        hub.ports = ports.mid(0, depth);
        if (hubs.count(hub.sysName()))
            continue;
        if (depth == 0) {
            hub.address = 1;
        } else {
            // Hubs count down from the top, chips count up from 2.
            auto next = nextHubAddress.emplace(bus, 127).first;
            hub.address = next->second--;
        }
        hub.descriptors = hubDescriptors();
        hub.vendorId = 0x1d6b;
        hub.productId = 0x0002;
        addDevice(hub);
        hubs.insert(hub.sysName());
    }
}

// libusb must see the root hub through the test bed, with its address.
QString UsbfsBus::Private::probe()
{
    libusb_context *ctx = nullptr;
    const int rc = libusb_init(&ctx);
    if (rc != 0)
        return QStringLiteral("libusb cannot start in umockdev's test bed (%1)").arg(libusb_error_name(rc));
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    bool seen = false;
    for (ssize_t i = 0; i < n; ++i)
        seen = seen || (libusb_get_bus_number(list[i]) == 1 && libusb_get_device_address(list[i]) == 1);
    if (n >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return seen ? QString() : QStringLiteral("libusb does not list the test bed's root hub");
}

void UsbfsBus::Private::follow(UsbfsBus *bus)
{
    std::unique_lock<std::mutex> lock(wakeMutex);
    for (;;) {
        wake.wait(lock, [this] { return changed || stopping; });
        if (stopping)
            return;
        changed = false;
        lock.unlock();
        bus->sync();
        lock.lock();
    }
}

UsbfsBus::UsbfsBus() : d(new Private)
{
    if (!preloadLoaded()) {
        d->error = QStringLiteral("umockdev's preload library is not loaded: run this test through "
                                  "ctest or umockdev-wrapper");
        return;
    }
    d->testbed = umockdev_testbed_new();
    d->ensureHubs(1, {1});
    d->error = d->probe();
    if (!d->error.isEmpty())
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(busMutex());
        Bus::instance().changed = [this] {
            std::lock_guard<std::mutex> wakeLock(d->wakeMutex);
            d->changed = true;
            d->wake.notify_one();
        };
    }
    d->follower = std::thread([this] { d->follow(this); });
}

UsbfsBus::~UsbfsBus()
{
    {
        std::lock_guard<std::recursive_mutex> lock(busMutex());
        Bus::instance().changed = nullptr;
    }
    if (d->follower.joinable()) {
        {
            std::lock_guard<std::mutex> lock(d->wakeMutex);
            d->stopping = true;
        }
        d->wake.notify_one();
        d->follower.join();
    }
    d->nodes.clear();
    if (d->testbed)
        g_object_unref(d->testbed);
}

bool UsbfsBus::isReady() const { return d->error.isEmpty(); }
QString UsbfsBus::error() const { return d->error; }

void UsbfsBus::sync()
{
    if (!isReady())
        return;
    std::lock_guard<std::mutex> lock(d->syncMutex);
    QList<Shown> now;
    {
        std::lock_guard<std::recursive_mutex> busLock(busMutex());
        for (const ChipPtr &chip : Bus::instance().attachedChips) {
            const Chip::State &s = *chip->state();
            Shown entry;
            entry.chip = chip;
            entry.generation = s.generation;
            entry.device.bus = s.location.bus;
            entry.device.ports = s.location.ports;
            entry.device.address = s.address;
            entry.device.descriptors = chipDescriptors(s);
            entry.device.configured = !s.configFails;
            entry.device.vendorId = s.vendorId;
            entry.device.productId = s.productId;
            now << entry;
        }
    }
    auto contains = [](const QList<Shown> &list, const Shown &entry) {
        for (const Shown &other : list)
            if (sameDevice(other, entry))
                return true;
        return false;
    };
    for (int i = d->shown.size() - 1; i >= 0; --i) {
        const Shown old = d->shown.at(i);
        if (contains(now, old))
            continue;
        // The "remove" event carries the device's properties, so it goes
        // out while the entry is still there.
        const QByteArray path = old.device.sysPath().toUtf8();
        umockdev_testbed_uevent(d->testbed, path.constData(), "remove");
        umockdev_testbed_remove_device(d->testbed, path.constData());
        d->node(old.device.devNode()).setTarget(nullptr, 0);
        d->shown.removeAt(i);
    }
    for (const Shown &entry : now) {
        if (contains(d->shown, entry))
            continue;
        d->ensureHubs(entry.device.bus, entry.device.ports);
        d->node(entry.device.devNode()).setTarget(entry.chip, entry.generation);
        d->addDevice(entry.device);
        d->shown << entry;
    }
}

void UsbfsBus::reset()
{
    vchip::reset();
    sync();
}

ChipPtr UsbfsBus::attach(const QString &location)
{
    ChipPtr chip = vchip::attach(location);
    sync();
    return chip;
}

ChipPtr UsbfsBus::attachForeign(const QString &location, uint16_t vendorId, uint16_t productId)
{
    ChipPtr chip = vchip::attachForeign(location, vendorId, productId);
    sync();
    return chip;
}

void UsbfsBus::detach(const ChipPtr &chip)
{
    vchip::detach(chip);
    sync();
}

void UsbfsBus::reattach(const ChipPtr &chip, const QString &location)
{
    vchip::reattach(chip, location);
    sync();
}

int UsbfsBus::claimedInterfaces() const
{
    std::lock_guard<std::mutex> lock(d->syncMutex);
    int count = 0;
    for (const auto &entry : d->nodes)
        count += entry.second->claimedInterfaces();
    return count;
}

QString UsbfsBus::sysfsPath(const ChipPtr &chip) const
{
    std::lock_guard<std::mutex> lock(d->syncMutex);
    for (const Shown &entry : d->shown)
        if (entry.chip == chip)
            return entry.device.sysPath();
    return QString();
}

} // namespace vchip
