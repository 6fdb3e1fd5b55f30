// The program's device-change notices from udev events that umockdev sends
// when the emulated chip is plugged in and out, and the device check that
// the set-changed notice starts, over the real libusb.
#include "usbfs_fixture.h"

#include "device_notice/device_notice.h"
#include "orv_linker_usb.h"

using namespace usbfsfixture;

namespace {

// The notices from udev and, on each set-changed notice, the ID burn page's
// device check: list, then select the first chip unless one is selected
// already; an empty list drops the selection. Each check leaves what it did
// in checks: the selected text, "kept", "refused" or "none".
struct NoticesAndChecks {
    DeviceNotice notice;
    OrvLinkerUSB linker;
    QStringList checks;

    NoticesAndChecks()
    {
        notice.setCoalescingInterval(100);
        QObject::connect(&notice, &DeviceNotice::devicesChanged, &notice, [this] {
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
    }
};

} // namespace

class TestUsbfsDeviceNotice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void plugAndUnplugGiveNoticesAndOneCheck();
    void burstOfUnplugAndPlug_data();
    void burstOfUnplugAndPlug();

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
    NoticesAndChecks page;
    DeviceNotice &notice = page.notice;
    QStringList &checks = page.checks;
    QVERIFY(notice.start());
    int arrived = 0;
    int removed = 0;
    connect(&notice, &DeviceNotice::deviceArrived, this, [&] { ++arrived; });
    connect(&notice, &DeviceNotice::deviceRemoved, this, [&] { ++removed; });

    // At a port of the root hub, so that no hub arrives with it.
    const auto chip = bus->attach("1:3");
    QTRY_COMPARE(checks, QStringList{"1:3"});
    QTest::qWait(3 * notice.coalescingInterval());
    QCOMPARE(checks.size(), 1);
    QCOMPARE(arrived, 1);
    QCOMPARE(removed, 0);
    QCOMPARE(page.linker.currentDevice(), QString("1:3"));

    bus->detach(chip);
    QTRY_COMPARE(checks, (QStringList{"1:3", "none"}));
    QTest::qWait(3 * notice.coalescingInterval());
    QCOMPARE(checks.size(), 2);
    QCOMPARE(arrived, 1);
    QCOMPARE(removed, 1);
    QVERIFY(page.linker.currentDevice().isEmpty());
}

void TestUsbfsDeviceNotice::burstOfUnplugAndPlug_data()
{
    QTest::addColumn<QString>("unplugged");
    QTest::addColumn<QString>("plugged");
    QTest::addColumn<QString>("check");

    QTest::newRow("selected chip swapped at its port") << "1:3" << "1:3" << "1:3";
    QTest::newRow("selected chip swapped for one at another port") << "1:3" << "1:5" << "1:5";
    QTest::newRow("other chip swapped") << "1:4" << "1:4" << "kept";
    QTest::newRow("other chip pulled") << "1:4" << "" << "kept";
}

// A chip pulled and another plugged in so fast that udev's events make one
// burst, so one check: the check ends as checks one by one would have ended.
void TestUsbfsDeviceNotice::burstOfUnplugAndPlug()
{
    QFETCH(QString, unplugged);
    QFETCH(QString, plugged);
    QFETCH(QString, check);

    freshBus(*bus);
    NoticesAndChecks page;
    QStringList &checks = page.checks;
    QVERIFY(page.notice.start());

    // GIVEN the chip at 1:3 selected, another at 1:4
    QMap<QString, vchip::ChipPtr> chips;
    chips["1:3"] = bus->attach("1:3");
    QTRY_COMPARE(checks, QStringList{"1:3"});
    chips["1:4"] = bus->attach("1:4");
    QTRY_COMPARE(checks, (QStringList{"1:3", "kept"}));
    checks.clear();

    // WHEN one is pulled and maybe another plugged in within one burst
    page.notice.setCoalescingInterval(1000);
    bus->detach(chips.take(unplugged));
    if (!plugged.isEmpty())
        chips[plugged] = bus->attach(plugged);

    // THEN one check follows: it selects the new chip when the selected one
    // went, and keeps the selection while the selected chip stays
    QTRY_COMPARE_WITH_TIMEOUT(checks, QStringList{check}, 10000);
    QTest::qWait(2 * page.notice.coalescingInterval());
    QCOMPARE(checks, QStringList{check});
    QCOMPARE(page.linker.currentDevice(), check == "kept" ? QString("1:3") : check);
}

QTEST_GUILESS_MAIN(TestUsbfsDeviceNotice)
#include "tst_usbfs_device_notice.moc"
