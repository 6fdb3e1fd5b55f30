#pragma once

#include <QObject>
#include <QVariantMap>

struct udev;
struct udev_monitor;
class QSocketNotifier;

// A libudev monitor on whole USB devices (subsystem "usb", device type
// "usb_device"), read in the event loop through a QSocketNotifier.
class UdevMonitor : public QObject
{
    Q_OBJECT

public:
    explicit UdevMonitor(QObject* parent = nullptr);
    ~UdevMonitor() override;

    // netlinkSource: "udev" (events after udev's rules ran) or "kernel".
    bool open(const QByteArray& netlinkSource, QString* error);

signals:
    void event(const QString& action, const QVariantMap& properties);

private:
    void drain();

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
};
