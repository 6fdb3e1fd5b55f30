// The USB device link's operations on an open device, against the virtual
// chip: the bytes and texts on the wire, buffers, failures and messages.
#include "orv_linker_usb.h"
#include "chip_fixture.h"
#include "support/chip_message_log.h"

#include <QtTest>

#include <functional>

using namespace chipfixture;

namespace {

// Runs a hook once, right after the first device buffer was freed: lets a
// test break the second half of an operation.
class HookedLink : public OrvLinkerUSB
{
public:
    // Tests OrvLinkerUSB on an opened device against the virtual chip. It checks the text commands
    // and command codes the chip records, values written and read, the log lines each path
    // produces, and that every device buffer is released again. freshChip and selectedLink set up
    // a chip and a link aimed at it, while ChipMessageLog collects the messages issued during a
    // test. failures runs one row per failing step; rows marked secondHalf break the chip through
    // HookedLink's afterFirstFree, so the first half of an operation works and only the later step
    // fails. grantedBuffersLeft and refusedGrants read the chip's command record to count buffers.
    std::function<void()> afterFirstFree;

    // The base free runs first, so the hook sees the chip with that buffer already freed. The hook
    // is moved out and cleared before it runs, so it fires at most once per setting, even if it
    // frees more buffers.
    bool freeBuffer(uint32_t address) override
    {
        const bool freed = OrvLinkerUSB::freeBuffer(address);
        if (afterFirstFree) {
            auto hook = std::move(afterFirstFree);
            afterFirstFree = nullptr;
            hook();
        }
        return freed;
    }
};

// Device buffers that the chip granted (command 0x08 answered with status 0)
// and that were not freed (command 0x09 answered with status 0), by count.
// A buffer that the chip set aside while it answered 0x08 with a failure
// never reached the link, so it is not counted.
int grantedBuffersLeft(const vchip::ChipPtr &chip)
{
    // Adds one for each successful grant and subtracts one for each successful free. For example,
    // grant, grant, free gives 1, and a full operation gives 0.
    int left = 0;
    for (const vchip::Command &command : chip->commands()) {
        if (command.status != 0)
            continue;
        if (command.code == UPG_CMD_GET_MEM_BUF)
            ++left;
        else if (command.code == UPG_CMD_FREE_MEM_BUF)
            --left;
    }
    return left;
}

// Buffers still set aside on the chip that a refused 0x08 left behind.
int refusedGrants(const vchip::ChipPtr &chip)
{
    // Counts grants that answered with a failure status, which the chip may still hold as live
    // buffers.
    int refused = 0;
    for (const vchip::Command &command : chip->commands())
        refused += command.code == UPG_CMD_GET_MEM_BUF && command.status != 0 ? 1 : 0;
    return refused;
}

// Codes appear in the order the chip received them, so a comparison checks both the sequence and
// the count.
QList<uint8_t> commandCodes(const vchip::ChipPtr &chip)
{
    QList<uint8_t> codes;
    for (const vchip::Command &command : chip->commands())
        codes << command.code;
    return codes;
}

} // namespace

class TestOrvLinkerUsb : public QObject
{
    Q_OBJECT

private slots:
    void operationsWithoutOpenDevice();
    void openTwiceCloseTwice();
    void destroyingLinkClosesDevice();
    void isUBootFollowsBootStage_data();
    void isUBootFollowsBootStage();
    void writeKeyDataOnTheWire();
    void writeKeyMapsCodeUnitsToBytes();
    void refusedNameSendsNothing_data();
    void refusedNameSendsNothing();
    void failedWriteCommandFreesBuffer();
    void readKeyAppendsValue();
    void readKeyCutsAtZeroByteAndReadsLongest();
    void readKeyNotFound();
    void readChipIdInReadOrder();
    void failures_data();
    void failures();
    void saveUnknownTypeSendsEmptyWord();
    void upgradeConfig();
};

// With nothing opened, each operation fails without logging or sending anything. The only
// exception is readChipId, which logs its buffer failure.
void TestOrvLinkerUsb::operationsWithoutOpenDevice()
{
    auto chip = freshChip();
    OrvLinkerUSB linker;
    ChipMessageLog log;
    uint32_t address = 0;
    QString value;

    QVERIFY(!linker.handle());
    QVERIFY(!linker.writeKey(1, "sn", "v"));
    QVERIFY(!linker.writeKeyData(1, "sn", "v", 1));
    QVERIFY(!linker.readKey(1, "sn", value));
    QVERIFY(!linker.saveKeys(1));
    QVERIFY(!linker.setUpgradeConfig());
    QVERIFY(!linker.isUBoot());
    QVERIFY(!linker.close());
    QVERIFY(!linker.allocBuffer(4, address));
    QVERIFY(!linker.freeBuffer(address));
    QCOMPARE(log.lines(), QStringList());

    QCOMPARE(linker.readChipId(), QString());
    QCOMPARE(log.lines(), QStringList{"critical Get buff for chipid failed"});
    QVERIFY(chip->packets().isEmpty());
}

// A second open keeps the same handle and opens nothing new. A second close reports false because
// there is nothing left to close.
void TestOrvLinkerUsb::openTwiceCloseTwice()
{
    auto chip = freshChip();
    auto linker = selectedLink(chip);
    QVERIFY(linker);
    QVERIFY(linker->open());
    upg_device *first = linker->handle();
    QVERIFY(first);
    QVERIFY(linker->open());
    QCOMPARE(linker->handle(), first);
    QCOMPARE(vchip::openHandles(), 1);
    QVERIFY(linker->close());
    QVERIFY(!linker->handle());
    QVERIFY(!linker->close());
    QCOMPARE(vchip::openHandles(), 0);
}

// Destroying an open link must release its device handle.
void TestOrvLinkerUsb::destroyingLinkClosesDevice()
{
    auto chip = freshChip();
    auto linker = selectedLink(chip);
    QVERIFY(linker && linker->open());
    QCOMPARE(vchip::openHandles(), 1);
    linker.reset();
    QCOMPARE(vchip::openHandles(), 0);
}

// Boot stage 1 counts as U-Boot with a 65536-byte packet limit, and stage 2 with 2048. The limit
// is read after isUBoot has run.
void TestOrvLinkerUsb::isUBootFollowsBootStage_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("uboot");
    QTest::addColumn<uint>("maxPacket");
    QTest::newRow("U-Boot") << 1 << true << 65536u;
    QTest::newRow("stage 2") << 2 << false << 2048u;
}

void TestOrvLinkerUsb::isUBootFollowsBootStage()
{
    QFETCH(int, stage);
    QFETCH(bool, uboot);
    QFETCH(uint, maxPacket);
    auto chip = freshChip();
    auto linker = selectedLink(chip);
    QVERIFY(linker && linker->open());
    chip->setBootStage(uint8_t(stage));
    QCOMPARE(linker->isUBoot(), uboot);
    QCOMPARE(orvupg_get_max_pkt_size(), uint32_t(maxPacket));
}

// The buffer base 0xA0 appears as the address in the command text. A write is grant, copy, run
// shell, free, and it changes the live value but not the saved one.
void TestOrvLinkerUsb::writeKeyDataOnTheWire()
{
    auto chip = freshChip();
    chip->setBufferBase(0xA0);
    auto linker = selectedLink(chip);
    QVERIFY(linker && linker->open());
    ChipMessageLog log;

    QVERIFY(linker->writeKeyData(1, "sn", "SN000001", 8));

    QCOMPARE(chip->textCommands(), QStringList{"userid write sn 0 8 0x000000A0"});
    QCOMPARE(log.lines(), QStringList{R"(debug Excute cmd: "userid write sn 0 8 0x000000A0")"});
    QCOMPARE(commandCodes(chip), (QList<uint8_t>{UPG_CMD_GET_MEM_BUF, UPG_CMD_WRITE_MEM,
                                                 UPG_CMD_RUN_SHELL, UPG_CMD_FREE_MEM_BUF}));
    // The text goes without a terminating zero byte.
    QCOMPARE(chip->commands().at(2).payload.last(), QByteArray("userid write sn 0 8 0x000000A0"));
    QCOMPARE(chip->value("userid", "sn"), QByteArray("SN000001"));
    QVERIFY(chip->savedValue("userid", "sn").isEmpty());
    QVERIFY(chip->liveBuffers().isEmpty());
}

void TestOrvLinkerUsb::writeKeyMapsCodeUnitsToBytes()
{
    auto chip = freshChip();
    auto linker = selectedLink(chip);
    QVERIFY(linker && linker->open());

    // é maps to the single byte 0xE9, so the value is two bytes long and the command says length
    // 2.
    QVERIFY(linker->writeKey(2, "mac", QString::fromUtf8("a\u00e9")));
    QCOMPARE(chip->value("efuse", "mac"), QByteArray("a\xe9"));
    QVERIFY(chip->textCommands().first().startsWith("efuse write mac 0 2 "));

    // A value that has no byte per character never reaches the chip.
    chip->clearRecord();
    // A character outside Latin-1, an embedded zero and a 256-character value are each refused
    // with a critical before any packet is sent. The earlier value therefore stays on the chip.
    for (const QString &value : {QString::fromUtf8("a\u4e2d"), QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QString(256, 'x')}) {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Value of ID \"mac\" cannot be burned: "));
        QVERIFY(!linker->writeKey(2, "mac", value));
    }
    QVERIFY(chip->packets().isEmpty());
    QCOMPARE(chip->value("efuse", "mac"), QByteArray("a\xe9"));
}

void TestOrvLinkerUsb::refusedNameSendsNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("space") << "s n";
    QTest::newRow("tab") << "s\tn";
    // A name with spaces and a ';' is refused like any other name with whitespace, before any
    // command is sent and without a log line.
    QTest::newRow("command injection") << "sn 0 1 0x0;userid";
}

void TestOrvLinkerUsb::refusedNameSendsNothing()
{
    QFETCH(QString, name);
    auto chip = freshChip();
    auto linker = selectedLink(chip);
    QVERIFY(linker && linker->open());
    ChipMessageLog log;
    QString value;

    QVERIFY(!linker->writeKeyData(1, name, "v", 1));
    QVERIFY(!linker->writeKey(1, name, "v"));
    QVERIFY(!linker->readKey(1, name, value));

    QVERIFY(chip->commands().isEmpty());
    QCOMPARE(log.lines(), QStringList());
}

void TestOrvLinkerUsb::failedWriteCommandFreesBuffer()
{
    auto chip = freshChip();
    auto linker = selectedLink(chip);
    QVERIFY(linker && linker->open());
    chip->failTextCommand("userid write");
    ChipMessageLog log;

    // The chip rejects the text command, yet the buffer granted for it is still freed, and the
    // failure adds no critical message.
    QVERIFY(!linker->writeKeyData(1, "sn", "12", 2));

    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().startsWith("debug Excute cmd:"));
    QCOMPARE(commandCodes(chip).last(), uint8_t(UPG_CMD_FREE_MEM_BUF));
    QVERIFY(chip->liveBuffers().isEmpty());
    QVERIFY(linker->handle()); // closing is the caller's business
}

// readKey appends to what value already holds. It first asks for the size, then reads exactly that
// many bytes: 2 for "cd".
void TestOrvLinkerUsb::readKeyAppendsValue()
{
    auto chip = freshChip();
    chip->setSavedValue("userid", "sn", "cd");
    auto linker = selectedLink(chip);
    QVERIFY(linker && linker->open());
    QString value = "ab";

    QVERIFY(linker->readKey(1, "sn", value));

    QCOMPARE(value, QString("abcd"));
    QCOMPARE(chip->textCommands().size(), 2);
    QVERIFY(chip->textCommands().at(0).startsWith("userid size sn 0x"));
    QVERIFY(chip->textCommands().at(1).startsWith("userid read sn 0 2 0x"));
    QVERIFY(chip->liveBuffers().isEmpty());
}

void TestOrvLinkerUsb::readKeyCutsAtZeroByteAndReadsLongest()
{
    auto chip = freshChip();
    // The value is cut at its first zero byte, and a 255-byte value comes back whole.
    chip->setSavedValue("efuse", "cut", QByteArray("ab\0cd", 5));
    chip->setSavedValue("efuse", "long", QByteArray(255, 'x'));
    auto linker = selectedLink(chip);
    QVERIFY(linker && linker->open());

    QString cut;
    QVERIFY(linker->readKey(2, "cut", cut));
    QCOMPARE(cut, QString("ab"));
    QString longest;
    QVERIFY(linker->readKey(2, "long", longest));
    QCOMPARE(longest, QString(255, 'x'));
}

void TestOrvLinkerUsb::readKeyNotFound()
{
    auto chip = freshChip();
    auto linker = selectedLink(chip);
    QVERIFY(linker && linker->open());
    ChipMessageLog log;
    QString value = "kept";

    // For a missing key only the size command is sent, a warning names the type and key, and value
    // keeps its old content.
    QVERIFY(!linker->readKey(1, "absent", value));

    QCOMPARE(value, QString("kept"));
    QCOMPARE(log.lines(), QStringList{R"(warning "userid" key "absent" not found)"});
    QCOMPARE(chip->textCommands().size(), 1);
    QVERIFY(chip->liveBuffers().isEmpty());
}

void TestOrvLinkerUsb::readChipIdInReadOrder()
{
    auto chip = freshChip();
    // A base with the top bit set must appear unchanged in the text. The chip-ID read leaves no
    // log line and no buffer.
    chip->setBufferBase(0x80000000);
    auto linker = selectedLink(chip);
    QVERIFY(linker && linker->open());
    ChipMessageLog log;

    QCOMPARE(linker->readChipId(), chipIdText);

    QCOMPARE(chip->textCommands(), QStringList{"efuse read chipid 0 16 0x80000000"});
    QCOMPARE(log.lines(), QStringList()); // the chip ID read is not logged
    QVERIFY(chip->liveBuffers().isEmpty());
}

// Each failing step of each operation: its result, its one message, and no
// device buffer left behind.
void TestOrvLinkerUsb::failures_data()
{
    // Each row names an operation, the command code that answers with status 1 (or -1 for none), a
    // text-command prefix that fails (or empty), whether the breakage waits for the first free,
    // and the single critical expected.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("failingCode");    // response status 1 for this command
    QTest::addColumn<QString>("failingText"); // text commands with this prefix fail
    QTest::addColumn<bool>("secondHalf");    // the failure starts after the first free
    QTest::addColumn<QString>("message");

    QTest::newRow("write: buffer") << "write" << int(UPG_CMD_GET_MEM_BUF) << "" << false
                                   << "Get memory buff failed";
    QTest::newRow("write: bytes") << "write" << int(UPG_CMD_WRITE_MEM) << "" << false
                                  << "Write data to buff failed";
    QTest::newRow("read: size buffer") << "read" << int(UPG_CMD_GET_MEM_BUF) << "" << false
                                       << "Get size buff failed";
    QTest::newRow("read: size command") << "read" << -1 << "userid size" << false
                                        << "Write key size to buff failed";
    QTest::newRow("read: size byte") << "read" << int(UPG_CMD_READ_MEM) << "" << false
                                     << "Read key size failed";
    // With secondHalf the size buffer is granted and freed normally; only the next grant, for the
    // value buffer, fails.
    QTest::newRow("read: value buffer") << "read" << int(UPG_CMD_GET_MEM_BUF) << "" << true
                                        << "Get value buff failed";
    QTest::newRow("read: read command") << "read" << -1 << "userid read" << false
                                        << "Write key value to buff failed";
    // Here the size byte is read successfully, and only the second memory read, of the value,
    // fails.
    QTest::newRow("read: value bytes") << "read" << int(UPG_CMD_READ_MEM) << "" << true
                                       << "Read key value failed";
    QTest::newRow("chip ID: buffer") << "chipid" << int(UPG_CMD_GET_MEM_BUF) << "" << false
                                     << "Get buff for chipid failed";
    QTest::newRow("chip ID: command") << "chipid" << -1 << "efuse read chipid" << false
                                      << "Read chipid to buff failed";
    QTest::newRow("chip ID: bytes") << "chipid" << int(UPG_CMD_READ_MEM) << "" << false
                                    << "Read chipid from buff failed";
    QTest::newRow("config") << "config" << int(UPG_CMD_SET_UPG_CFG) << "" << false
                            << "Set_upg_cfg failed";
    QTest::newRow("config end") << "config" << int(UPG_CMD_SET_UPG_CFG_END) << "" << false
                                << "Set_upg_cfg_end failed";
}

void TestOrvLinkerUsb::failures()
{
    QFETCH(QString, operation);
    QFETCH(int, failingCode);
    QFETCH(QString, failingText);
    QFETCH(bool, secondHalf);
    QFETCH(QString, message);

    auto chip = freshChip();
    chip->setSavedValue("userid", "sn", "SN1");
    auto linker = selectedLink<HookedLink>(chip);
    QVERIFY(linker && linker->open());
    // chip is captured by value so the hook still holds it when it later runs inside freeBuffer.
    auto breakChip = [chip, failingCode, failingText] {
        if (failingCode >= 0)
            chip->setResponseStatus(uint8_t(failingCode), 1);
        if (!failingText.isEmpty())
            chip->failTextCommand(failingText);
    };
    if (secondHalf)
        linker->afterFirstFree = breakChip;
    else
        breakChip();
    ChipMessageLog log;

    bool succeeded = true;
    if (operation == "write") {
        succeeded = linker->writeKeyData(1, "sn", "v", 1);
    } else if (operation == "read") {
        QString value;
        succeeded = linker->readKey(1, "sn", value);
        // value starts empty, so this shows a failed read appends nothing.
        QCOMPARE(value, QString());
    } else if (operation == "chipid") {
        succeeded = !linker->readChipId().isEmpty();
    } else {
        succeeded = linker->setUpgradeConfig();
    }

    QVERIFY(!succeeded);
    // Exactly one critical, equal to the row's message, and no warning: each failing step reports
    // itself once.
    QCOMPARE(log.lines("critical"), QStringList{message});
    QCOMPARE(log.lines("warning"), QStringList());
    // Every buffer the link was handed was freed again; the chip holds only
    // those whose grant it refused.
    QCOMPARE(grantedBuffersLeft(chip), 0);
    // Live buffers left on the chip must be exactly those from refused grants.
    QCOMPARE(chip->liveBuffers().size(), refusedGrants(chip));
    // A failed operation leaves the device open.
    QVERIFY(linker->handle());
}

void TestOrvLinkerUsb::saveUnknownTypeSendsEmptyWord()
{
    auto chip = freshChip();
    auto linker = selectedLink(chip);
    QVERIFY(linker && linker->open());
    ChipMessageLog log;

    // Type 9 has no word, so " save" is sent and logged, and the chip's refusal makes saveKeys
    // return false.
    QVERIFY(!linker->saveKeys(9)); // the chip knows no such type

    QCOMPARE(chip->textCommands(), QStringList{" save"});
    QCOMPARE(log.lines(), QStringList{R"(debug Excute cmd: " save")"});
}

void TestOrvLinkerUsb::upgradeConfig()
{
    auto chip = freshChip();
    auto linker = selectedLink(chip);
    QVERIFY(linker && linker->open());

    QVERIFY(linker->setUpgradeConfig());

    // Configuration is two commands in this order and uses no buffers.
    QCOMPARE(commandCodes(chip),
             (QList<uint8_t>{UPG_CMD_SET_UPG_CFG, UPG_CMD_SET_UPG_CFG_END}));
    // The chip must receive a 32-byte block whose first byte is 2 and all other bytes are zero.
    QByteArray expected(32, '\0');
    expected[0] = 2;
    QCOMPARE(chip->lastUpgradeConfig(), expected);
}

QTEST_GUILESS_MAIN(TestOrvLinkerUsb)
#include "tst_orv_linker_usb.moc"
