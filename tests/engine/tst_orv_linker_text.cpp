// The device link's pieces that need no chip: hexadecimal texts, the device
// text commands, the ID-name test and the defaults of the base class.
#include "device_text_command.h"
#include "hex_string.h"
#include "orv_linker.h"

#include <QtTest>

// Checks the parts of the device link that need no chip. toHexString and hexStringToInt convert
// between numbers and hexadecimal text. DeviceTextCommand builds the "userid"/"efuse" command
// texts, checks ID names and turns commands into wire bytes. A bare OrvLinker stores a selected
// device and fails every device operation. Each data-driven slot pairs with a _data function whose
// rows give inputs and expected results.
class TestOrvLinkerText : public QObject
{
    Q_OBJECT

private slots:
    void hexString_data();
    void hexString();
    void hexStringToInt_data();
    void hexStringToInt();
    void commandTexts();
    void unknownTypeHasEmptyWord();
    void idNameTest_data();
    void idNameTest();
    void wireBytesAreLatin1();
    void baseDefaultsReportFailure();
};

void TestOrvLinkerText::hexString_data()
{
    QTest::addColumn<uint>("number");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<QString>("expected");
    // The width is a minimum number of digits, not a maximum: 255 with width 1 still gives "FF".
    QTest::newRow("longer number is not cut") << 255u << 1 << false << "FF";
    QTest::newRow("padded with prefix") << 10u << 4 << true << "0x000A";
    QTest::newRow("device address") << 0xA0u << 8 << true << "0x000000A0";
    // The number is treated as unsigned, so a set top bit prints as 0x80000001 with no minus sign.
    QTest::newRow("top bit set, no sign") << 0x80000001u << 8 << true << "0x80000001";
    QTest::newRow("chip-ID byte") << 0x0Bu << 2 << false << "0B";
}

void TestOrvLinkerText::hexString()
{
    QFETCH(uint, number);
    QFETCH(int, width);
    QFETCH(bool, prefix);
    QFETCH(QString, expected);
    QCOMPARE(toHexString(number, width, prefix), expected);
}

void TestOrvLinkerText::hexStringToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    // An optional "0x" prefix is accepted, and letters may be either case.
    QTest::newRow("with prefix") << "0x1F" << 31;
    QTest::newRow("without prefix") << "ff" << 255;
    QTest::newRow("not hexadecimal") << "xyz" << 0;
    // 0xFFFFFFFF does not fit in an int, so it yields 0, the same as text that is not hexadecimal
    // or is empty.
    QTest::newRow("above int range") << "FFFFFFFF" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestOrvLinkerText::hexStringToInt()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(::hexStringToInt(text), expected);
}

void TestOrvLinkerText::commandTexts()
{
    using namespace DeviceTextCommand;
    // Type 1 gives the word "userid" and type 2 gives "efuse". The fields are name, offset 0,
    // length and the buffer address as eight prefixed hexadecimal digits.
    QCOMPARE(write(1, "sn", 8, 0xA0), QString("userid write sn 0 8 0x000000A0"));
    // A size command has no offset or length, only the address where the chip puts the size.
    QCOMPARE(size(2, "mac", 0xDEADBEEF), QString("efuse size mac 0xDEADBEEF"));
    QCOMPARE(read(1, "sn", 255, 0x10), QString("userid read sn 0 255 0x00000010"));
    // The chip ID is always read as 16 bytes at offset 0 from the given address.
    QCOMPARE(readChipId(0x1234), QString("efuse read chipid 0 16 0x00001234"));
    QCOMPARE(save(1), QString("userid save"));
    QCOMPARE(save(2), QString("efuse save"));
}

void TestOrvLinkerText::unknownTypeHasEmptyWord()
{
    // An unknown type gives an empty word, leaving the leading space in front of "save".
    QCOMPARE(DeviceTextCommand::save(7), QString(" save"));
}

void TestOrvLinkerText::idNameTest_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    // Any non-space printable character is allowed, including Latin-1 letters and punctuation.
    QTest::newRow("plain") << "sn" << true;
    QTest::newRow("punctuation") << "mac_addr-1.x" << true;
    QTest::newRow("latin-1 letter") << QString::fromUtf8("caf\u00e9") << true;
    // Every kind of whitespace is refused, including the no-break and ideographic spaces, as are
    // C0 controls, DEL and C1 controls.
    QTest::newRow("space") << "s n" << false;
    QTest::newRow("tab") << "s\tn" << false;
    QTest::newRow("line break") << "sn\n" << false;
    QTest::newRow("no-break space") << QString::fromUtf8("s\u00a0n") << false;
    QTest::newRow("ideographic space") << QString::fromUtf8("s\u3000n") << false;
    QTest::newRow("control 0x01") << QString("s") + QChar(1) << false;
    QTest::newRow("delete") << QString("s") + QChar(127) << false;
    QTest::newRow("C1 control") << QString("s") + QChar(0x9F) << false;
}

void TestOrvLinkerText::idNameTest()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(DeviceTextCommand::isValidIdName(name), valid);
}

// Each UTF-16 unit becomes one byte: é becomes 0xE9 and a character outside Latin-1 becomes '?'.
// The byte count therefore equals the string length.
void TestOrvLinkerText::wireBytesAreLatin1()
{
    const QString command = QString::fromUtf8("userid write n\u00e9\u4e2d 0 1 0x00000000");
    const QByteArray bytes = DeviceTextCommand::toWireBytes(command);
    QCOMPARE(bytes.size(), command.size());
    QCOMPARE(bytes, QByteArray("userid write n\xe9? 0 1 0x00000000"));
}

// The base class only records the chosen device. selectDevice accepts any text, clearDevice
// empties it, and every device operation returns false, an empty string or an empty list.
void TestOrvLinkerText::baseDefaultsReportFailure()
{
    OrvLinker linker;
    QVERIFY(linker.parent() == nullptr);
    QCOMPARE(linker.currentDevice(), QString());
    QVERIFY(linker.selectDevice("1:2-3"));
    QCOMPARE(linker.currentDevice(), QString("1:2-3"));
    linker.clearDevice();
    QCOMPARE(linker.currentDevice(), QString());

    uint32_t address = 0;
    QString value;
    QVERIFY(!linker.handle());
    QVERIFY(!linker.isUBoot());
    QVERIFY(!linker.open());
    QVERIFY(!linker.close());
    QVERIFY(!linker.setUpgradeConfig());
    QVERIFY(!linker.allocBuffer(4, address));
    QVERIFY(!linker.freeBuffer(address));
    QCOMPARE(linker.readChipId(), QString());
    QVERIFY(!linker.readKey(1, "sn", value));
    QVERIFY(!linker.writeKey(1, "sn", "v"));
    QVERIFY(!linker.writeKeyData(1, "sn", "v", 1));
    QVERIFY(!linker.saveKeys(1));
    QVERIFY(linker.availableDevices().isEmpty());
}

QTEST_GUILESS_MAIN(TestOrvLinkerText)
#include "tst_orv_linker_text.moc"
