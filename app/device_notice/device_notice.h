#pragma once

#include <QObject>
#include <QTimer>
#include <QVariantMap>

class UdevMonitor;

// The three device-change notices a window acts on: a device arrived, a
// device was removed, the set of devices changed. Their source is a udev
// monitor on USB devices; handleEvent() is where each event lands, so tests
// feed (action, properties) pairs to it without udev.
//
// Arrival and removal are told at once for every "add" and "remove"; the
// set-changed notice follows any change of a USB device (add, remove, bind,
// unbind, change, move, online, offline), once per burst: events that come
// within the coalescing interval of each other give one notice.
class DeviceNotice : public QObject
{
    Q_OBJECT

public:
    explicit DeviceNotice(QObject* parent = nullptr);
    ~DeviceNotice() override;

    // Starts listening to udev ("udev" events, after udev's rules ran). When
    // no monitor can be made, warns once and gives false; the notices then
    // never come, and everything else goes on.
    bool start(const QByteArray& netlinkSource = QByteArrayLiteral("udev"));
    bool isListening() const { return m_monitor != nullptr; }

    void setCoalescingInterval(int milliseconds) { m_coalescer.setInterval(milliseconds); }
    int coalescingInterval() const { return m_coalescer.interval(); }

    // One udev event: its action ("add", "remove", "bind", ...) and the
    // device's properties (SUBSYSTEM, DEVTYPE, BUSNUM, ...). Events of other
    // devices than whole USB devices are ignored.
    void handleEvent(const QString& action, const QVariantMap& properties);

signals:
    void deviceArrived();
    void deviceRemoved();
    void devicesChanged();

private:
    QTimer m_coalescer;
    UdevMonitor* m_monitor = nullptr;
    bool m_warned = false;
};
