// Listing and selecting chips through the USB device link, against the
// virtual chip: devStr texts, the probe over a temporary connection, and
// every refusal.
#include "device_location.h"
#include "orv_linker_usb.h"
#include "chip_fixture.h"
#include "support/chip_message_log.h"

#include <QtTest>

using namespace chipfixture;

// In each test ChipMessageLog is made after the chips and the linker are set up, so the compared
// lines come only from the call under test.
class TestDeviceSelection : public QObject
{
    Q_OBJECT

private slots:
    void listsChipsInScanOrder();
    void emptyBusListsNothing();
    void locationText_data();
    void locationText();
    void refusedTexts_data();
    void refusedTexts();
    void selectionProbesAndLeavesNothingOpen();
    void busNumberTakesLowByte_data();
    void busNumberTakesLowByte();
    void probeFailures_data();
    void probeFailures();
    void unreadableStorageMediaStillSelects();
    void failedSelectionKeepsPreviousDevice();
};

void TestDeviceSelection::listsChipsInScanOrder()
{
    freshChip("1:2-3");
    vchip::attachForeign("1:5", 0x046d, 0xc077); // not a chip in upgrade mode
    vchip::attach("1:4");
    OrvLinkerUSB linker;
    ChipMessageLog log;

    // The foreign device is left out of the list, and the logged count covers only the two chips.
    QCOMPARE(linker.availableDevices(), (QStringList{"1:2-3", "1:4"}));
    QCOMPARE(log.lines(), QStringList{"debug There are 2 device available"});
    // Listing leaves no device open.
    QCOMPARE(vchip::openHandles(), 0);
}

void TestDeviceSelection::emptyBusListsNothing()
{
    auto chip = freshChip();
    // Detaching the only chip leaves an empty bus.
    vchip::detach(chip);
    OrvLinkerUSB linker;
    ChipMessageLog log;

    QCOMPARE(linker.availableDevices(), QStringList());
    QCOMPARE(log.lines(), QStringList{"debug No device available"});
}

void TestDeviceSelection::locationText_data()
{
    QTest::addColumn<QByteArray>("ports");
    QTest::addColumn<QString>("text");
    // Ports end at the first zero byte: two bytes give "7:2-3", seven give the longest list, and
    // no bytes leave the list zero and give "7:" with no port.
    QTest::newRow("two ports") << QByteArray("\x02\x03", 2) << "7:2-3";
    QTest::newRow("seven ports") << QByteArray("\x01\x02\x03\x04\x05\x06\x07", 7) << "7:1-2-3-4-5-6-7";
    QTest::newRow("first port 0") << QByteArray() << "7:";
}

void TestDeviceSelection::locationText()
{
    QFETCH(QByteArray, ports);
    QFETCH(QString, text);
    DeviceLocation location;
    location.bus = 7;
    // Copies only the row's bytes; the rest of ports keeps zeros, which the row with no bytes
    // relies on.
    memcpy(location.ports, ports.constData(), size_t(ports.size()));
    QCOMPARE(location.text(), text);
}

void TestDeviceSelection::refusedTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // Each row fails a different step: the colon split, the bus number, or the port list, which
    // may hold no empty part and at most seven ports. "256:2" fails like "0:2" because its low
    // byte is 0, while "257:2-3" is accepted in busNumberTakesLowByte.
    QTest::newRow("no colon") << "1" << "Usb devStr invalid!";
    QTest::newRow("two colons") << "1:2:3" << "Usb devStr invalid!";
    QTest::newRow("bus 0") << "0:2" << "Usb busnum invalid!";
    QTest::newRow("bus not a number") << "x:2" << "Usb busnum invalid!";
    QTest::newRow("bus 256") << "256:2" << "Usb busnum invalid!";
    QTest::newRow("empty port") << "1:2--3" << "Usb port invalid!";
    QTest::newRow("no port") << "1:" << "Usb port invalid!";
    QTest::newRow("eight ports") << "1:1-2-3-4-5-6-7-8" << "Usb port invalid!";
}

void TestDeviceSelection::refusedTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    // Seven ports, the most a location takes, so a valid selection is in place before each refused
    // one.
    auto chip = freshChip("1:1-2-3-4-5-6-7");
    OrvLinkerUSB linker;
    QVERIFY(linker.selectDevice("1:1-2-3-4-5-6-7"));
    // Drops the packets of that first probe, so the check below sees only what the refused call
    // sent.
    chip->clearRecord();
    ChipMessageLog log;

    QVERIFY(!linker.selectDevice(text));

    // A single critical line and no debug lines: the text is refused before any probe.
    QCOMPARE(log.lines(), QStringList{"critical " + message});
    QCOMPARE(linker.currentDevice(), QString("1:1-2-3-4-5-6-7"));
    QVERIFY(chip->packets().isEmpty()); // nothing was opened or asked
    // The stored location is intact: the burn still opens the selected chip.
    QVERIFY(linker.open());
    QVERIFY(linker.close());
}

void TestDeviceSelection::selectionProbesAndLeavesNothingOpen()
{
    auto chip = freshChip("1:2-3");
    // The 108 bytes are zero but for byte 41 and bytes 42 and 43, which come back as the "Boot
    // device1: 3" and "Boot device2: 12" lines.
    QByteArray info(108, '\0');
    info[41] = 0x5;  // secure boot, anti-rollback
    info[42] = 3;
    info[43] = 12;
    chip->setHwinfo(info);
    chip->setStorageMedia({{"emmc", 1}, {"spinand", 2}});
    OrvLinkerUSB linker;
    ChipMessageLog log;

    QVERIFY(linker.selectDevice("1:2-3"));

    QCOMPARE(log.lines(), (QStringList{
                              "debug USB device: 1:2-3",
                              "debug Boot stage: U-Boot",
                              "debug Secure Flag: Yes",
                              "debug Boot encryption: No",
                              "debug Anti rollback: Yes",
                              "debug Media: emmc spinand",
                              "debug Boot device1: 3",
                              "debug Boot device2: 12",
                          }));
    // The probe sends exactly these three commands in this order, the upgrade configuration after
    // both reads.
    QList<uint8_t> codes;
    for (const vchip::Command &command : chip->commands())
        codes << command.code;
    QCOMPARE(codes, (QList<uint8_t>{UPG_CMD_GET_HWINFO, UPG_CMD_GET_STORAGE_MEDIA,
                                    UPG_CMD_SET_UPG_CFG}));
    // Expected configuration: 32 bytes, all zero but the first, which is 2.
    QByteArray config(32, '\0');
    config[0] = 2;
    QCOMPARE(chip->lastUpgradeConfig(), config);
    QCOMPARE(linker.currentDevice(), QString("1:2-3"));
    // The probe's temporary connection is closed: no handle stays on the linker or on any chip.
    QVERIFY(!linker.handle());
    QCOMPARE(vchip::openHandles(), 0);

    // clearDevice leaves no selection at all.
    linker.clearDevice();
    QCOMPARE(linker.currentDevice(), QString());
}

// Only the low 8 bits of the bus number count: 257 is bus 1, and 255 (also
// from -1) makes the library open the first chip wherever it is.
void TestDeviceSelection::busNumberTakesLowByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("openedBus");
    QTest::newRow("257 is bus 1") << "257:2-3" << 1;
    QTest::newRow("-1 is any bus") << "-1:9" << int(UPG_BUS_ANY);
}

void TestDeviceSelection::busNumberTakesLowByte()
{
    QFETCH(QString, text);
    QFETCH(int, openedBus);
    freshChip("1:2-3");
    OrvLinkerUSB linker;
    QVERIFY(linker.selectDevice(text));
    // The text is kept as given, not rewritten to the bus that is opened.
    QCOMPARE(linker.currentDevice(), text);
    QVERIFY(linker.open());
    // The opened handle carries the low byte: 257 gives 1.
    QCOMPARE(int(linker.handle()->bus), openedBus);
    QVERIFY(linker.close());
}

void TestDeviceSelection::probeFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("critical");
    // The faults stop the probe at different steps: opening, for the first two rows, then the
    // hardware information, the boot stage, and the upgrade configuration.
    QTest::newRow("no chip there") << "absent" << QStringList{"Open Usb device failed!"};
    QTest::newRow("held elsewhere") << "held" << QStringList{"Open Usb device failed!"};
    QTest::newRow("hardware information")
        << "hwinfo" << QStringList{"Get Usb device hd info failed!"};
    QTest::newRow("boot ROM") << "brom" << QStringList{"Boot stage should be U-Boot"};
    QTest::newRow("upgrade configuration") << "cfg" << QStringList{"Set upg cfg failed: -1"};
}

void TestDeviceSelection::probeFailures()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, critical);
    auto chip = freshChip("1:2-3");
    // The 100-byte hardware answer is shorter than the 108 bytes the probe is given in
    // selectionProbesAndLeavesNothingOpen; a configuration status of 1 shows in the message as -1.
    if (fault == "absent")
        vchip::detach(chip);
    else if (fault == "held")
        chip->setHeldElsewhere();
    else if (fault == "hwinfo")
        chip->setResponseLength(UPG_CMD_GET_HWINFO, 100);
    else if (fault == "brom")
        chip->setBootRom();
    else if (fault == "cfg")
        chip->setResponseStatus(UPG_CMD_SET_UPG_CFG, 1);
    OrvLinkerUSB linker;
    ChipMessageLog log;

    QVERIFY(!linker.selectDevice("1:2-3"));

    QCOMPARE(log.lines("critical"), critical);
    // A failed first selection leaves no device selected.
    QCOMPARE(linker.currentDevice(), QString());
    QCOMPARE(vchip::openHandles(), 0); // the temporary connection is closed
    // In boot ROM the hardware information is still read and logged before the refusal, and the
    // refusal is the last line logged.
    if (fault == "brom") {
        QVERIFY(log.contains("debug Boot stage: BROM"));
        QVERIFY(log.contains("debug Secure Flag: No"));
        QCOMPARE(chip->commands().size(), 1); // storage media are not read
        QVERIFY(log.lines().last().contains("Boot stage should be U-Boot"));
    }
}

void TestDeviceSelection::unreadableStorageMediaStillSelects()
{
    auto chip = freshChip("1:2-3");
    // An empty storage-media answer only warns: the probe still logs the remaining lines and the
    // selection succeeds.
    chip->setResponseLength(UPG_CMD_GET_STORAGE_MEDIA, 0);
    OrvLinkerUSB linker;
    ChipMessageLog log;

    QVERIFY(linker.selectDevice("1:2-3"));

    QCOMPARE(log.lines("warning"), QStringList{"Failed to get storage media"});
    QVERIFY(log.contains("debug Boot device1: 0"));
    QCOMPARE(linker.currentDevice(), QString("1:2-3"));
    QCOMPARE(vchip::openHandles(), 0);
}

void TestDeviceSelection::failedSelectionKeepsPreviousDevice()
{
    auto chip = freshChip("1:2-3");
    // The chip at 1:4 is in boot ROM, so every selection of it fails at the boot-stage check.
    vchip::attach("1:4")->setBootRom();
    OrvLinkerUSB linker;
    QVERIFY(!linker.selectDevice("1:4"));
    QCOMPARE(linker.currentDevice(), QString());
    QVERIFY(linker.selectDevice("1:2-3"));
    // A refused probe keeps the earlier selection 1:2-3 instead of clearing it.
    QVERIFY(!linker.selectDevice("1:4"));
    QCOMPARE(linker.currentDevice(), QString("1:2-3"));
}

QTEST_GUILESS_MAIN(TestDeviceSelection)
#include "tst_device_selection.moc"
