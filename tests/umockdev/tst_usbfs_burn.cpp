// One burn of two IDs in a real burn thread, over Debian's libusb-1.0 and
// usbfs: the engine's device link selects the chip, the thread writes,
// locks and saves, and the chip keeps the saved values across a re-plug.
#include "usbfs_fixture.h"

#include "key_setting.h"
#include "orv_linker_usb.h"
#include "orv_thread.h"

using namespace usbfsfixture;

namespace {

// Builds an enabled key (is_used = 1); in the burn below type 1 lands in userid and type 2 in
// efuse, as the expected text commands show.
key_setting key(int type, const QString &name, const QString &value)
{
    key_setting setting;
    setting.key_type = type;
    setting.key_name = name;
    setting.key_value = value;
    setting.is_used = 1;
    return setting;
}

} // namespace

class TestUsbfsBurn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void burnsTwoIds();

private:
    std::unique_ptr<vchip::UsbfsBus> bus;
};

void TestUsbfsBurn::initTestCase()
{
    USBFS_BUS_OR_SKIP(bus);
}

void TestUsbfsBurn::cleanupTestCase()
{
    orvupg_exit();
    bus.reset();
}

void TestUsbfsBurn::burnsTwoIds()
{
    freshBus(*bus);
    // "1:2-3" is bus 1, port 2 then port 3, so the chip sits behind a hub that the test bed adds
    // for port 2.
    const auto chip = bus->attach("1:2-3");
    chip->setChipId(QByteArray::fromHex("0123456789abcdef0123456789abcdef"));

    OrvLinkerUSB linker;
    QCOMPARE(linker.availableDevices(), QStringList{"1:2-3"});
    QVERIFY(linker.selectDevice("1:2-3"));
    QCOMPARE(bus->claimedInterfaces(), 0); // selection leaves nothing open
    // Clears what selection sent, so the six text commands checked later are those of the burn
    // alone.
    chip->clearRecord();

    QStringList sequence;
    QString chipId;
    QList<key_setting> burned;
    OrvThread thread(&linker, {key(1, "sn", "SN0001"), key(2, "mac", "A1B2")}, true);
    connect(&thread, &OrvThread::burnStart, this, [&] { sequence << "burnStart"; });
    connect(&thread, &OrvThread::burnFailed, this, [&] { sequence << "burnFailed"; });
    connect(&thread, &OrvThread::burnSuccess, this, [&](QString id, QList<key_setting> &list) {
        sequence << "burnSuccess";
        chipId = id;
        burned = list;
    });
    thread.start();
    QVERIFY(thread.wait(60000));
    // The thread's signals reach this object, which lives in the main thread, as queued events;
    // without this call sequence, chipId and burned would still be empty.
    QCoreApplication::sendPostedEvents();

    QCOMPARE(sequence, (QStringList{"burnStart", "burnSuccess"}));
    // The 16 ID bytes set on the chip come back as 32 upper-case hex digits.
    QCOMPARE(chipId, QString("0123456789ABCDEF0123456789ABCDEF"));
    QCOMPARE(burned.size(), 2);
    const QStringList texts = chip->textCommands();
    QCOMPARE(texts.size(), 6);
    QVERIFY(texts.at(0).startsWith("efuse read chipid 0 16 0x"));
    QVERIFY(texts.at(1).startsWith("userid write sn 0 6 0x"));
    QVERIFY(texts.at(2).startsWith("efuse write mac 0 4 0x"));
    QVERIFY(texts.at(3).startsWith("userid write lock 0 4 0x"));
    QCOMPARE(texts.mid(4), (QStringList{"userid save", "efuse save"}));
    // freshBus set the boot-ROM packet size; after the burn it is the U-Boot one.
    QCOMPARE(orvupg_get_max_pkt_size(), UPG_MAX_PKT_UBOOT);
    QVERIFY(chip->liveBuffers().isEmpty());
    QVERIFY(!linker.handle());
    QCOMPARE(bus->claimedInterfaces(), 0);

    // Unplugged and plugged in again: only saved values are still there.
    bus->detach(chip);
    bus->reattach(chip);
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN0001"));
    QCOMPARE(chip->savedValue("efuse", "mac"), QByteArray("A1B2"));
    // The lock comes back as a 4-byte value 01 00 00 00.
    QCOMPARE(chip->savedValue("userid", "lock"), QByteArray("\x01\0\0\0", 4));
    // A second linker reads the key back through a fresh selection and open, after the re-plug.
    OrvLinkerUSB reader;
    QVERIFY(reader.selectDevice("1:2-3"));
    QVERIFY(reader.open());
    QString value;
    QVERIFY(reader.readKey(1, "sn", value));
    QCOMPARE(value, QString("SN0001"));
    QVERIFY(reader.close());
}

QTEST_GUILESS_MAIN(TestUsbfsBurn)
#include "tst_usbfs_burn.moc"
