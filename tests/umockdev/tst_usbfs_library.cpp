// The device protocol library over Debian's libusb-1.0 and Linux usbfs:
// scan, open by location and by identifiers, claim, the boot-stage query,
// memory across piece boundaries, text commands, storage media, and the
// failures that libusb itself reports.
#include "usbfs_fixture.h"

#include <QRandomGenerator>

#include <cstdlib>
#include <memory>

using namespace usbfsfixture;

Q_DECLARE_METATYPE(vchip::FaultKind)

namespace {

// While in scope, every bulk transfer gives up after ms.
struct TransferTimeout {
    explicit TransferTimeout(uint32_t ms)
    {
        orvupg_get_timing(&saved);
        upg_timing t = saved;
        t.transfer_timeout_ms = ms;
        orvupg_set_timing(&t);
    }
    ~TransferTimeout() { orvupg_set_timing(&saved); }
    upg_timing saved{};
};

} // namespace

class TestUsbfsLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void scanListsOpenableChips();
    void opensByLocationAndByIdentifiers();
    void memoryAcrossPieceBoundaries();
    void textCommandsAndStorageMedia();
    void claimFailsWhileHeldElsewhere();
    void unconfiguredChipIsNotOpened();
    void chipWithoutBulkEndpointsFailsTransfers();
    void descriptorsChangedAfterMirroringShowAtSync();
    void transferFailure_data();
    void transferFailure();
    void storageMediaQueryReopensAfterReenumeration();

private:
    upg_device *openAt(const QString &location)
    {
        const auto path = portPath(location);
        return orvupg_open_device(vchip::Location::parse(location).bus, path.data());
    }

    std::unique_ptr<vchip::UsbfsBus> bus;
};

void TestUsbfsLibrary::initTestCase()
{
    USBFS_BUS_OR_SKIP(bus);
}

void TestUsbfsLibrary::init()
{
    freshBus(*bus);
}

void TestUsbfsLibrary::cleanupTestCase()
{
    orvupg_exit();
    bus.reset();
}

void TestUsbfsLibrary::scanListsOpenableChips()
{
    // Same vendor, other product: listed by libusb, skipped by the scan.
    bus->attachForeign("1:5", UPG_USB_VENDOR_ID, UPG_USB_PRODUCT_ID + 1);
    const auto deep = bus->attach("1:2-3");
    const auto flat = bus->attach("1:4");

    upg_dev_info *table = nullptr;
    QCOMPARE(orvupg_scan_devices(&table), 2);
    QVERIFY(table);
    QMap<QString, uint8_t> found; // location -> address
    for (int i = 0; i < 2; ++i)
        found.insert(locationOf(table[i]), table[i].address);
    QCOMPARE(found.keys(), (QStringList{"1:2-3", "1:4"}));
    QCOMPARE(found.value("1:2-3"), deep->address());
    QCOMPARE(found.value("1:4"), flat->address());
    QCOMPARE(table[2].bus, uint8_t(0));
    QCOMPARE(bus->claimedInterfaces(), 0);

    bus->detach(deep);
    bus->detach(flat);
    QCOMPARE(orvupg_scan_devices(&table), -1);
    QCOMPARE(table[0].bus, uint8_t(0));
}

void TestUsbfsLibrary::opensByLocationAndByIdentifiers()
{
    // Endpoints other than the usual pair, read from sysfs's descriptors.
    const auto chip = vchip::attach("1:2-3");
    chip->setEndpoints(0x02, 0x86);
    bus->sync();

    upg_device *dev = openAt("1:2-3");
    QVERIFY(dev);
    QCOMPARE(dev->address, chip->address());
    QCOMPARE(dev->ep_out, 0x02u);
    QCOMPARE(dev->ep_in, 0x86u);
    QCOMPARE(dev->vendor_id, uint16_t(UPG_USB_VENDOR_ID));
    QCOMPARE(dev->product_id, uint16_t(UPG_USB_PRODUCT_ID));
    QCOMPARE(bus->claimedInterfaces(), 1);
    uint8_t uboot = 0;
    QCOMPARE(orvupg_get_boot_stage(dev, &uboot), 0);
    QCOMPARE(uboot, uint8_t(1));
    QCOMPARE(orvupg_get_max_pkt_size(), UPG_MAX_PKT_UBOOT);
    orvupg_close_device(dev);
    QCOMPARE(bus->claimedInterfaces(), 0);

    QVERIFY(!openAt("1:2"));   // the hub on the way
    QVERIFY(!openAt("1:2-4")); // nothing there

    dev = orvupg_open_device(UPG_BUS_ANY, nullptr);
    QVERIFY(dev);
    QCOMPARE(dev->address, uint8_t(0));
    QCOMPARE(dev->ep_in, 0x86u);
    orvupg_close_device(dev);
    QCOMPARE(bus->claimedInterfaces(), 0);
}

void TestUsbfsLibrary::memoryAcrossPieceBoundaries()
{
    const auto chip = bus->attach("1:2-3");
    upg_device *dev = openAt("1:2-3");
    QVERIFY(dev);
    uint8_t uboot = 0;
    QCOMPARE(orvupg_get_boot_stage(dev, &uboot), 0);

    QByteArray data(100000, '\0');
    QRandomGenerator generator(7);
    for (char &c : data)
        c = char(generator.bounded(256));
    uint32_t address = 0;
    QCOMPARE(orvupg_cmd_get_mem_buf(dev, uint32_t(data.size()), &address), 0);
    chip->clearRecord();
    QCOMPARE(orvupg_cmd_write_mem(dev, address, data.constData(), data.size()), data.size());
    QCOMPARE(chip->memory(address, data.size()), data);
    // Header, [address, n], then 65536 + 34464 bytes: one URB each.
    QList<uint32_t> lengths;
    for (const vchip::Packet &p : chip->packets())
        lengths << p.length;
    QCOMPARE(lengths, (QList<uint32_t>{16, 8, 65536, 34464, 16}));

    QByteArray back(data.size(), '\0');
    QCOMPARE(orvupg_cmd_read_mem(dev, address, back.data(), back.size()), back.size());
    QCOMPARE(back, data);
    QCOMPARE(orvupg_cmd_free_mem_buf(dev, address), 0);
    QVERIFY(chip->liveBuffers().isEmpty());
    orvupg_close_device(dev);
}

void TestUsbfsLibrary::textCommandsAndStorageMedia()
{
    const auto chip = vchip::attach("1:2-3");
    chip->setStorageMedia({{"emmc0", 0}, {"sd1", 1}});
    bus->sync();
    upg_device *dev = openAt("1:2-3");
    QVERIFY(dev);
    uint8_t uboot = 0;
    QCOMPARE(orvupg_get_boot_stage(dev, &uboot), 0);

    uint32_t address = 0;
    QCOMPARE(orvupg_cmd_get_mem_buf(dev, 6, &address), 0);
    QCOMPARE(orvupg_cmd_write_mem(dev, address, "SN0001", 6), 6);
    const QByteArray write = QString::asprintf("userid write sn 0 6 0x%08X", address).toLatin1();
    QCOMPARE(orvupg_cmd_run_shell(dev, write.constData(), uint32_t(write.size())), 0);
    QCOMPARE(orvupg_cmd_run_shell(dev, "userid save", 11), 0);
    QCOMPARE(orvupg_cmd_free_mem_buf(dev, address), 0);
    QCOMPARE(chip->textCommands(), (QStringList{QString::fromLatin1(write), "userid save"}));
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN0001"));

    upg_storage_media *media = nullptr;
    QCOMPARE(orvupg_cmd_get_storage_media(dev, &media), 2 * int(sizeof(upg_storage_media)));
    QVERIFY(media);
    QCOMPARE(QByteArray(media[0].name), QByteArray("emmc0"));
    QCOMPARE(QByteArray(media[1].name), QByteArray("sd1"));
    QCOMPARE(media[1].id, 1u);
    std::free(media);
    orvupg_close_device(dev);
}

void TestUsbfsLibrary::claimFailsWhileHeldElsewhere()
{
    const auto chip = bus->attach("1:2-3");
    chip->setHeldElsewhere();
    QVERIFY(!openAt("1:2-3"));
    upg_dev_info *table = nullptr;
    QCOMPARE(orvupg_scan_devices(&table), -1);
    QCOMPARE(bus->claimedInterfaces(), 0);

    chip->setHeldElsewhere(false);
    upg_device *dev = openAt("1:2-3");
    QVERIFY(dev);
    orvupg_close_device(dev);
}

void TestUsbfsLibrary::unconfiguredChipIsNotOpened()
{
    // sysfs shows no active configuration: libusb has no descriptor for it.
    const auto chip = vchip::attach("1:2-3");
    chip->setConfigDescriptorFails();
    bus->sync();
    QVERIFY(!openAt("1:2-3"));
    QCOMPARE(bus->claimedInterfaces(), 0); // released before the handle closed
}

void TestUsbfsLibrary::chipWithoutBulkEndpointsFailsTransfers()
{
    const auto chip = vchip::attach("1:4");
    chip->setNoBulkEndpoints();
    bus->sync();
    upg_device *dev = openAt("1:4");
    QVERIFY(dev);
    QCOMPARE(dev->ep_out, 0u);
    QCOMPARE(dev->ep_in, 0u);
    // A bulk URB on endpoint 0 is refused by usbfs (EINVAL); libusb reports
    // the failed submission as an I/O error.
    const uint8_t data[4] = {};
    QCOMPARE(orvupg_trans_send_pkt(dev, data, 4), 0);
    QCOMPARE(orvupg_get_last_error(dev), int(LIBUSB_ERROR_IO));
    orvupg_close_device(dev);
}

void TestUsbfsLibrary::descriptorsChangedAfterMirroringShowAtSync()
{
    // The helper thread may mirror a chip as soon as it attaches, before
    // the test sets what its descriptors show: here it surely has.
    const auto chip = vchip::attach("1:2-3");
    QTRY_VERIFY(!bus->sysfsPath(chip).isEmpty());
    chip->setEndpoints(0x02, 0x86);
    bus->sync();
    upg_device *dev = openAt("1:2-3");
    QVERIFY(dev);
    QCOMPARE(dev->ep_out, 0x02u);
    QCOMPARE(dev->ep_in, 0x86u);
    orvupg_close_device(dev);

    chip->setConfigDescriptorFails();
    bus->sync();
    QVERIFY(!openAt("1:2-3"));
}

void TestUsbfsLibrary::transferFailure_data()
{
    QTest::addColumn<vchip::FaultKind>("kind");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("lastError");
    // In the time-out row the chip never answers: libusb gives up after the
    // library's transfer time-out, discards the URB and reports the
    // time-out itself.
    QTest::newRow("time-out") << vchip::FaultKind::Timeout << 0 << int(LIBUSB_ERROR_TIMEOUT);
    QTest::newRow("stall") << vchip::FaultKind::TransferError << int(LIBUSB_ERROR_PIPE)
                           << int(LIBUSB_ERROR_PIPE);
    QTest::newRow("bus error") << vchip::FaultKind::TransferError << int(LIBUSB_ERROR_IO)
                               << int(LIBUSB_ERROR_IO);
    QTest::newRow("device gone") << vchip::FaultKind::Detach << 0 << int(LIBUSB_ERROR_NO_DEVICE);
}

void TestUsbfsLibrary::transferFailure()
{
    QFETCH(vchip::FaultKind, kind);
    QFETCH(int, error);
    QFETCH(int, lastError);
    const auto chip = bus->attach("1:2-3");
    upg_device *dev = openAt("1:2-3");
    QVERIFY(dev);
    uint8_t uboot = 0;
    QCOMPARE(orvupg_get_boot_stage(dev, &uboot), 0);

    // In the middle of a memory write: the header went, its payload fails.
    chip->injectFault(kind, 1, vchip::Phase::Data, error);
    {
        // A chip that never answers is given up on after half a second
        // rather than the real ten.
        std::unique_ptr<TransferTimeout> shortTimeout;
        if (kind == vchip::FaultKind::Timeout)
            shortTimeout = std::make_unique<TransferTimeout>(500);
        QCOMPARE(orvupg_cmd_write_mem(dev, 0xA0, "hello", 5), -1);
    }
    QCOMPARE(orvupg_get_last_error(dev), lastError);

    if (kind == vchip::FaultKind::Detach) {
        QVERIFY(!chip->attached());
        QCOMPARE(orvupg_cmd_write_mem(dev, 0xA0, "hello", 5), -1);
        QCOMPARE(orvupg_get_last_error(dev), int(LIBUSB_ERROR_NO_DEVICE));
        QTRY_VERIFY(bus->sysfsPath(chip).isEmpty());
        upg_dev_info *table = nullptr;
        QCOMPARE(orvupg_scan_devices(&table), -1);
    } else {
        // The chip waits for the next command wrapper: the same handle goes on.
        QCOMPARE(orvupg_cmd_write_mem(dev, 0xA0, "hello", 5), 5);
        QCOMPARE(chip->memory(0xA0, 5), QByteArray("hello"));
    }
    orvupg_close_device(dev);
    QCOMPARE(bus->claimedInterfaces(), 0);
}

void TestUsbfsLibrary::storageMediaQueryReopensAfterReenumeration()
{
    const auto chip = bus->attach("1:2-3");
    const uint8_t oldAddress = chip->address();
    upg_device *dev = openAt("1:2-3");
    QVERIFY(dev);

    // The chip restarts at the query's header; it comes back at the same
    // port with a new address, and udev tells libusb so.
    chip->injectFault(vchip::FaultKind::Reenumerate, 0, vchip::Phase::Cbw);
    upg_storage_media *media = nullptr;
    uint8_t path[UPG_PORT_PATH_LEN] = {};
    QCOMPARE(orvupg_get_storage_media(dev, &media, path), int(sizeof(upg_storage_media)));
    QVERIFY(media);
    QCOMPARE(QByteArray(media[0].name), QByteArray("emmc0"));
    std::free(media);
    QCOMPARE(path[0], uint8_t(2));
    QCOMPARE(path[1], uint8_t(3));
    QVERIFY(chip->address() != oldAddress);
    QCOMPARE(dev->address, oldAddress); // the caller's record is unchanged

    orvupg_close_device(dev);
    QCOMPARE(bus->claimedInterfaces(), 0);
}

QTEST_GUILESS_MAIN(TestUsbfsLibrary)
#include "tst_usbfs_library.moc"
