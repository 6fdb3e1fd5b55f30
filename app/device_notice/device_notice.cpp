#include "device_notice/device_notice.h"

#include "device_notice/udev_monitor.h"

#include <QDebug>

namespace {

// Long enough to gather "add" and its "bind" (or "unbind" and "remove"),
// short enough that the operator sees no delay.
constexpr int kDefaultCoalescingMs = 200;

bool changesDeviceSet(const QString& action)
{
    static const QStringList actions = {"add", "remove", "bind", "unbind", "change", "move", "online", "offline"};
    return actions.contains(action);
}

// A property that is present must name a whole USB device; the monitor
// filters the same way, fed events are checked here.
bool isUsbDevice(const QVariantMap& properties)
{
    const QVariant subsystem = properties.value(QStringLiteral("SUBSYSTEM"));
    const QVariant type = properties.value(QStringLiteral("DEVTYPE"));
    return (!subsystem.isValid() || subsystem.toString() == QLatin1String("usb"))
        && (!type.isValid() || type.toString() == QLatin1String("usb_device"));
}

} // namespace

DeviceNotice::DeviceNotice(QObject* parent)
    : QObject(parent)
{
    m_coalescer.setSingleShot(true);
    m_coalescer.setInterval(kDefaultCoalescingMs);
    connect(&m_coalescer, &QTimer::timeout, this, &DeviceNotice::devicesChanged);
}

DeviceNotice::~DeviceNotice() = default;

bool DeviceNotice::start(const QByteArray& netlinkSource)
{
    if (m_monitor)
        return true;
    auto* monitor = new UdevMonitor(this);
    QString error;
    if (!monitor->open(netlinkSource, &error)) {
        delete monitor;
        if (!m_warned)
            qWarning().noquote() << "Device-change notices are not available:" << error;
        m_warned = true;
        return false;
    }
    connect(monitor, &UdevMonitor::event, this, &DeviceNotice::handleEvent);
    m_monitor = monitor;
    return true;
}

void DeviceNotice::handleEvent(const QString& action, const QVariantMap& properties)
{
    if (!isUsbDevice(properties) || !changesDeviceSet(action))
        return;
    if (action == QLatin1String("add"))
        emit deviceArrived();
    else if (action == QLatin1String("remove"))
        emit deviceRemoved();
    m_coalescer.start(); // restarts: the notice comes once the burst is over
}
