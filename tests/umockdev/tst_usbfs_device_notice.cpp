// The program's device-change notices from udev events that umockdev sends
// when the emulated chip is plugged in and out, and the device check that
// the set-changed notice starts, over the real libusb.
#include "usbfs_fixture.h"

#include "device_notice/device_notice.h"
#include "orv_linker_usb.h"

using namespace usbfsfixture;

class TestUsbfsDeviceNotice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void plugAndUnplugGiveNoticesAndOneCheck();

private:
    std::unique_ptr<vchip::UsbfsBus> bus;
};

void TestUsbfsDeviceNotice::initTestCase()
{
    USBFS_BUS_OR_SKIP(bus);
}

void TestUsbfsDeviceNotice::cleanupTestCase()
{
    orvupg_exit();
    bus.reset();
}

void TestUsbfsDeviceNotice::plugAndUnplugGiveNoticesAndOneCheck()
{
    freshBus(*bus);
    DeviceNotice notice;
    notice.setCoalescingInterval(100);
    QVERIFY(notice.start());

    // The ID burn page's device check: list, then select the first chip
    // unless one is selected already; an empty list drops the selection.
    OrvLinkerUSB linker;
    QStringList checks;
    int arrived = 0;
    int removed = 0;
    connect(&notice, &DeviceNotice::deviceArrived, this, [&] { ++arrived; });
    connect(&notice, &DeviceNotice::deviceRemoved, this, [&] { ++removed; });
    connect(&notice, &DeviceNotice::devicesChanged, this, [&] {
        const QStringList devices = linker.availableDevices();
        if (devices.isEmpty()) {
            linker.clearDevice();
            checks << "none";
        } else if (linker.currentDevice().isEmpty()) {
            checks << (linker.selectDevice(devices.first()) ? devices.first() : "refused");
        } else {
            checks << "kept";
        }
    });

    // At a port of the root hub, so that no hub arrives with it.
    const auto chip = bus->attach("1:3");
    QTRY_COMPARE(checks, QStringList{"1:3"});
    QTest::qWait(3 * notice.coalescingInterval());
    QCOMPARE(checks.size(), 1);
    QCOMPARE(arrived, 1);
    QCOMPARE(removed, 0);
    QCOMPARE(linker.currentDevice(), QString("1:3"));

    bus->detach(chip);
    QTRY_COMPARE(checks, (QStringList{"1:3", "none"}));
    QTest::qWait(3 * notice.coalescingInterval());
    QCOMPARE(checks.size(), 2);
    QCOMPARE(arrived, 1);
    QCOMPARE(removed, 1);
    QVERIFY(linker.currentDevice().isEmpty());
}

QTEST_GUILESS_MAIN(TestUsbfsDeviceNotice)
#include "tst_usbfs_device_notice.moc"
