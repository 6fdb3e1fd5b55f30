// Starting the library, opening and closing the UU device, and the scan.
#include <QtTest>

#include "quillink_fixture.h"
#include "stdout_capture.h"

class TestDeviceAccess : public QObject {
    Q_OBJECT

private slots:
    void init() { freshLibrary(); }
    void cleanupTestCase() { orvupg_exit(); }

    void startAndStop();
    void failedStartLeavesLibraryStopped();
    void openByLocationRecordsTheDevice();
    void openByIdentifiersRecordsNoLocation();
    void openFailures_data();
    void openFailures();
    void accessorsOnNullRecord();
    void waitsKeepTheirDefaults();
    void sevenPortsFitThePath();

    void scanCounts_data();
    void scanCounts();
    void scanSkipsChipHeldElsewhere();
    void scanWithoutStartFindsNothing();
    void scanListFailureKeepsPointer();
};

void TestDeviceAccess::startAndStop()
{
    QCOMPARE(orvupg_init(), 0);
    // A second start while running returns 0 and keeps one context.
    QCOMPARE(orvupg_init(), 0);
    QCOMPARE(vchip::liveContexts(), 1);
    orvupg_exit();
    QCOMPARE(vchip::liveContexts(), 0);
    orvupg_exit(); // without a start: only the counters are reset
    QCOMPARE(vchip::misusedContextCalls(), 0);
}

void TestDeviceAccess::failedStartLeavesLibraryStopped()
{
    vchip::failNextInit(LIBUSB_ERROR_NO_MEM);
    StdoutCapture out;
    // The libusb error code is returned unchanged and a message is printed.
    QCOMPARE(orvupg_init(), int(LIBUSB_ERROR_NO_MEM));
    QCOMPARE(out.text(), QString("libusb_init() failed\n"));
    QCOMPARE(vchip::liveContexts(), 0);
    // The open function starts the library on demand.
    auto chip = vchip::attach("1:1");
    auto dev = openChip(chip);
    QVERIFY(dev);
    QCOMPARE(vchip::liveContexts(), 1);
}

void TestDeviceAccess::openByLocationRecordsTheDevice()
{
    // A chip at the parent path 1:2 must not match the requested 1:2-3.
    vchip::attach("1:2");
    auto chip = vchip::attach("1:2-3");
    chip->setDeviceClass(0xEF).setEndpoints(0x02, 0x83);
    auto dev = openChip(chip);
    QVERIFY(dev);
    QCOMPARE(dev->transport, uint32_t(UPG_TRANSPORT_USB));
    QCOMPARE(dev->bus, uint8_t(1));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(dev->port_path), 7), QByteArray::fromHex("02030000000000"));
    QCOMPARE(dev->address, chip->address());
    QCOMPARE(dev->device_class, uint8_t(0xEF));
    QCOMPARE(dev->vendor_id, uint16_t(UPG_USB_VENDOR_ID));
    QCOMPARE(dev->product_id, uint16_t(UPG_USB_PRODUCT_ID));
    QCOMPARE(dev->ep_out, 0x02u);
    QCOMPARE(dev->ep_in, 0x83u);
    QCOMPARE(vchip::openHandles(), 1);
    // Closing through the deleter releases the handle.
    dev.reset();
    QCOMPARE(vchip::openHandles(), 0);
}

void TestDeviceAccess::openByIdentifiersRecordsNoLocation()
{
    // A device with other vendor and product ids sits first on the bus and is passed over.
    vchip::attachForeign("1:1", 0x046D, 0xC077);
    auto chip = vchip::attach("2:4");
    chip->setDeviceClass(0xEF);
    const uint8_t zeros[7] = {};
    // UPG_BUS_ANY with an all-zero path opens the chip without a location.
    DevicePtr dev(orvupg_open_device(UPG_BUS_ANY, zeros), orvupg_close_device);
    QVERIFY(dev);
    // Such a record keeps bus 0xFF, address 0 and class 0 even though the chip's class is 0xEF. It
    // uses 0x81 as its input endpoint.
    QCOMPARE(dev->bus, uint8_t(0xFF));
    QCOMPARE(dev->address, uint8_t(0));
    QCOMPARE(dev->device_class, uint8_t(0));
    QCOMPARE(dev->ep_in, 0x81u);
    upg_hwinfo info;
    // The record still carries commands to the chip.
    QCOMPARE(orvupg_cmd_get_hwinfo(dev.get(), &info), 0);
    QCOMPARE(chip->commands().size(), 1);
}

void TestDeviceAccess::openFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing there") << "absent" << "";
    QTest::newRow("other location") << "elsewhere" << "";
    QTest::newRow("foreign device") << "foreign" << "";
    QTest::newRow("access denied") << "denied" << "";
    QTest::newRow("held elsewhere") << "held"
        << "libusb_claim_interface() failed\nFAILED to claim interface.\n";
    QTest::newRow("no configuration") << "config"
        << "FAILED to get UU device endpoint addresses!\n";
}

void TestDeviceAccess::openFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    vchip::ChipPtr chip;
    // "absent" leaves the bus empty, and "elsewhere" and "foreign" attach a device that does not
    // match. The other cases attach a matching chip and then make it fail.
    if (setup == "elsewhere")
        vchip::attach("1:2-4");
    else if (setup == "foreign")
        vchip::attachForeign("1:2-3", 0x046D, 0xC077);
    else if (setup != "absent")
        chip = vchip::attach("1:2-3");
    if (setup == "denied")
        chip->setAccessDenied();
    if (setup == "held")
        chip->setHeldElsewhere();
    if (setup == "config")
        chip->setConfigDescriptorFails();

    const uint8_t path[7] = {2, 3};
    StdoutCapture out;
    // Bus 1 with ports {2, 3} asks for location 1:2-3.
    QCOMPARE(orvupg_open_device(1, path), static_cast<upg_device *>(nullptr));
    QCOMPARE(out.text(), message);
    QCOMPARE(vchip::openHandles(), 0); // a failed open closes what it opened
}

void TestDeviceAccess::accessorsOnNullRecord()
{
    uint8_t bus = 7;
    uint8_t path[7] = {};
    // Null records give 0 for the last error and -1 for transport and port, and closing one is
    // accepted.
    QCOMPARE(orvupg_get_last_error(nullptr), 0);
    QCOMPARE(orvupg_get_transport(nullptr), -1);
    QCOMPARE(orvupg_get_device_port(nullptr, &bus, path), -1);
    orvupg_close_device(nullptr);

    auto chip = vchip::attach("3:1-2-3");
    auto dev = openChip(chip);
    // A null bus pointer also fails, even with a real record.
    QCOMPARE(orvupg_get_device_port(dev.get(), nullptr, path), -1);
    QCOMPARE(orvupg_get_device_port(dev.get(), &bus, path), 0);
    QCOMPARE(bus, uint8_t(3));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(path), 7), QByteArray::fromHex("01020300000000"));
}

void TestDeviceAccess::waitsKeepTheirDefaults()
{
    // The real timing, which only tests shorten: a transfer may take 10 s,
    // pings are a second apart, reopen attempts two seconds.
    upg_timing t{};
    orvupg_get_timing(&t);
    QCOMPARE(t.transfer_timeout_ms, 10000u);
    QCOMPARE(t.ping_wait_ms, 1000u);
    QCOMPARE(t.rescan_pause_ms, 2000u);
    {
        ShortWaits waits;
        orvupg_get_timing(&t);
        QCOMPARE(t.ping_wait_ms, 1u);
    }
    orvupg_get_timing(&t);
    QCOMPARE(t.ping_wait_ms, 1000u);
    // Both timing calls accept a null pointer.
    orvupg_get_timing(nullptr);
    orvupg_set_timing(nullptr);
}

void TestDeviceAccess::sevenPortsFitThePath()
{
    // Seven ports fill the whole 7-byte path.
    vchip::attach("1:1-2-3-4-5-6-7");
    QCOMPARE(orvupg_init(), 0);
    upg_dev_info *table = nullptr;
    QCOMPARE(orvupg_scan_devices(&table), 1);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(table[0].port_path), 7), QByteArray::fromHex("01020304050607"));
}

void TestDeviceAccess::scanCounts_data()
{
    QTest::addColumn<int>("attached");
    QTest::addColumn<int>("expected");
    QTest::newRow("none") << 0 << -1;
    QTest::newRow("two") << 2 << 2;
    QTest::newRow("twenty") << 20 << 16;
}

void TestDeviceAccess::scanCounts()
{
    QFETCH(int, attached);
    QFETCH(int, expected);
    // The foreign device is never counted.
    vchip::attachForeign("1:9", 0x046D, 0xC077);
    QList<vchip::ChipPtr> chips;
    for (int i = 0; i < attached; ++i)
        chips << vchip::attach(QString("%1:%2-1").arg(1 + i / 10).arg(1 + i % 10));
    QCOMPARE(orvupg_init(), 0);

    upg_dev_info *table = nullptr;
    // With none attached the scan returns -1; twenty attached give 16, the table's capacity.
    QCOMPARE(orvupg_scan_devices(&table), expected);
    // The table pointer is set even when nothing is found.
    QVERIFY(table);
    for (int i = 0; i < UPG_SCAN_MAX; ++i) {
        if (i < attached && i < UPG_SCAN_MAX) { // list order
            QCOMPARE(table[i].bus, chips[i]->location().bus);
            QCOMPARE(table[i].port_path[0], chips[i]->location().ports[0]);
            QCOMPARE(table[i].address, chips[i]->address());
        } else {
            // Unused entries are zero in every byte.
            QCOMPARE(QByteArray(reinterpret_cast<char *>(&table[i]), sizeof(upg_dev_info)),
                     QByteArray(sizeof(upg_dev_info), '\0'));
        }
    }
    // Scanning leaves no handle open.
    QCOMPARE(vchip::openHandles(), 0);
}

void TestDeviceAccess::scanSkipsChipHeldElsewhere()
{
    vchip::attach("1:1");
    vchip::attach("1:2")->setHeldElsewhere();
    auto third = vchip::attach("1:3");
    QCOMPARE(orvupg_init(), 0);
    upg_dev_info *table = nullptr;
    StdoutCapture out;
    QCOMPARE(orvupg_scan_devices(&table), 2);
    // The held chip fails to open and is skipped, so the third chip moves up to entry 1.
    QVERIFY(out.text().contains("Error, open UU device failed\n"));
    QCOMPARE(table[1].port_path[0], uint8_t(3));
    QCOMPARE(table[1].address, third->address());
}

void TestDeviceAccess::scanWithoutStartFindsNothing()
{
    vchip::attach("1:1");
    upg_dev_info *table = nullptr;
    // Without a start the scan returns -1, yet still hands back a zeroed table.
    QCOMPARE(orvupg_scan_devices(&table), -1);
    QVERIFY(table);
    QCOMPARE(table[0].bus, uint8_t(0));
    QCOMPARE(vchip::misusedContextCalls(), 0);

    vchip::failNextInit(LIBUSB_ERROR_OTHER);
    // After a failed start the scan behaves the same and uses no context.
    QVERIFY(orvupg_init() < 0);
    QCOMPARE(orvupg_scan_devices(&table), -1);
    QCOMPARE(vchip::misusedContextCalls(), 0);
}

void TestDeviceAccess::scanListFailureKeepsPointer()
{
    vchip::attach("1:1");
    QCOMPARE(orvupg_init(), 0);
    vchip::failNextDeviceList(LIBUSB_ERROR_NO_MEM);
    upg_dev_info sentinel{};
    upg_dev_info *table = &sentinel;
    StdoutCapture out;
    // A device-list failure returns -1 and leaves the caller's pointer untouched.
    QCOMPARE(orvupg_scan_devices(&table), -1);
    QCOMPARE(out.text(), QString("Get usb list failed\n"));
    QCOMPARE(table, &sentinel);
}

QTEST_GUILESS_MAIN(TestDeviceAccess)
#include "tst_device_access.moc"
