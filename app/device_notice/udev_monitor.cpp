/*
 * Watches libudev for events on whole USB devices and passes each one on as an action string plus
 * a map of its properties. open() has to run first. It creates the udev context, then a netlink
 * monitor filtered to usb/usb_device, then a read notifier on the monitor's socket whose
 * activation runs drain(). The destructor releases these in reverse order and skips any that were
 * never made.
 */
#include "device_notice/udev_monitor.h"

#include <QSocketNotifier>
#include <libudev.h>

#include <cerrno>
#include <cstring>

UdevMonitor::UdevMonitor(QObject* parent)
    : QObject(parent)
{
}

UdevMonitor::~UdevMonitor()
{
    // The notifier goes first because it watches the monitor's socket, which the monitor's release
    // ends.
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

// On failure the error gets a message, and whatever was already created stays for the destructor
// to release. The error pointer is always written on failure, so it must not be null.
bool UdevMonitor::open(const QByteArray& netlinkSource, QString* error)
{
    m_udev = udev_new();
    if (!m_udev) {
        *error = QStringLiteral("udev cannot be used (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_monitor = udev_monitor_new_from_netlink(m_udev, netlinkSource.constData());
    if (!m_monitor) {
        *error = QStringLiteral("no udev monitor on \"%1\" events").arg(QString::fromLatin1(netlinkSource));
        return false;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        *error = QStringLiteral("the udev monitor cannot receive events (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0) {
        *error = QStringLiteral("the udev monitor has no socket");
        return false;
    }
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdevMonitor::drain);
    return true;
}

// Takes every queued event: the notifier fires once for several of them.
void UdevMonitor::drain()
{
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(device);
        QVariantMap properties;
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device))
        {
            properties.insert(QString::fromUtf8(udev_list_entry_get_name(entry)),
                              QString::fromUtf8(udev_list_entry_get_value(entry)));
        }
        const QString actionText = QString::fromUtf8(action ? action : "");
        // The action and each property name and value belong to the device, so all are copied into
        // Qt strings before this release.
        udev_device_unref(device);
        emit event(actionText, properties);
    }
}
