// The virtual chip's own behaviour that other tests rely on: its U-Boot
// text commands, values lost or kept across a detach, and a bus that two
// threads use at once.
#include <QtTest>

#include <thread>

#include "quillink_fixture.h"

namespace {

// True only when the shell command returns 0.
bool runText(upg_device *dev, const QByteArray &text)
{
    return orvupg_cmd_run_shell(dev, text.constData(), uint32_t(text.size())) == 0;
}

// Writes value through a device buffer as the device link does.
bool writeValue(upg_device *dev, const QByteArray &type, const QByteArray &name, const QByteArray &value)
{
    // A buffer sized to the value is filled, then passed to the text command by its address.
    uint32_t address = 0;
    if (orvupg_cmd_get_mem_buf(dev, uint32_t(value.size()), &address) != 0)
        return false;
    // The && stops at a short write, so no text command runs for a partial value.
    const bool ok = orvupg_cmd_write_mem(dev, address, value.constData(), value.size()) == value.size()
        && runText(dev, type + " write " + name + " 0 " + QByteArray::number(value.size()) + " 0x"
                   + QByteArray::number(address, 16).toUpper().rightJustified(8, '0'));
    // Freed on success and on failure, so no buffer stays live, which liveBuffers confirms.
    orvupg_cmd_free_mem_buf(dev, address);
    return ok;
}

} // namespace

class TestVirtualChip : public QObject {
    Q_OBJECT

private slots:
    // A fresh library for each case keeps devices from one case out of the next.
    void init() { freshLibrary(); }
    void cleanupTestCase() { orvupg_exit(); }

    void valuesSurviveDetachOnlyWhenSaved();
    void sizeReadAndChipId();
    void failingTextCommand();
    void twoThreadsOnTwoChips();
};

void TestVirtualChip::valuesSurviveDetachOnlyWhenSaved()
{
    auto chip = vchip::attach("1:2-3");
    auto dev = openChip(chip);
    QVERIFY(writeValue(dev.get(), "userid", "sn", "SN0001"));
    QVERIFY(runText(dev.get(), "userid save"));
    QVERIFY(writeValue(dev.get(), "userid", "mac", "001122"));
    QVERIFY(writeValue(dev.get(), "efuse", "key", "K"));
    QCOMPARE(chip->value("userid", "mac"), QByteArray("001122"));
    QVERIFY(chip->liveBuffers().isEmpty());
    QCOMPARE(chip->textCommands().first(), QString("userid write sn 0 6 0x000000A0"));

    // The device is released before the detach.
    dev.reset();
    vchip::detach(chip);
    QVERIFY(!chip->attached());
    vchip::reattach(chip);
    // Only the value saved before the detach comes back; mac, written after the save, and the
    // unsaved efuse key are gone.
    QCOMPARE(chip->value("userid", "sn"), QByteArray("SN0001"));
    QCOMPARE(chip->value("userid", "mac"), QByteArray());
    QCOMPARE(chip->value("efuse", "key"), QByteArray());
    QCOMPARE(chip->savedValues("userid").keys(), QStringList{"sn"});
}

void TestVirtualChip::sizeReadAndChipId()
{
    auto chip = vchip::attach("1:1");
    chip->setChipId(QByteArray::fromHex("00112233445566778899AABBCCDDEEFF"));
    chip->setSavedValue("userid", "sn", "ABC");
    // With this base, the first buffer handed out lands at 0x80000000, the address the text
    // commands below name directly.
    chip->setBufferBase(0x80000000u);
    auto dev = openChip(chip);

    uint32_t address = 0;
    QCOMPARE(orvupg_cmd_get_mem_buf(dev.get(), 16, &address), 0);
    QCOMPARE(address, 0x80000000u);
    // Starts at 0xFF so the read must overwrite it: 3 is the length of "ABC", and 0 is what an
    // unknown name gives.
    uint8_t size = 0xFF;
    QVERIFY(runText(dev.get(), "userid size sn 0x80000000"));
    QCOMPARE(orvupg_cmd_read_mem(dev.get(), address, &size, 1), 1);
    QCOMPARE(size, uint8_t(3));
    QVERIFY(runText(dev.get(), "userid size none 0x80000000"));
    QCOMPARE(orvupg_cmd_read_mem(dev.get(), address, &size, 1), 1);
    QCOMPARE(size, uint8_t(0));

    char value[3];
    QVERIFY(runText(dev.get(), "userid read sn 0 3 0x80000000"));
    QCOMPARE(orvupg_cmd_read_mem(dev.get(), address, value, 3), 3);
    QCOMPARE(QByteArray(value, 3), QByteArray("ABC"));

    QByteArray id(16, '\0');
    QVERIFY(runText(dev.get(), "efuse read chipid 0 16 0x80000000"));
    QCOMPARE(orvupg_cmd_read_mem(dev.get(), address, id.data(), 16), 16);
    QCOMPARE(id.toHex().toUpper(), QByteArray("00112233445566778899AABBCCDDEEFF"));
    // An unknown subcommand makes the shell call fail.
    QVERIFY(!runText(dev.get(), "userid frobnicate"));
}

void TestVirtualChip::failingTextCommand()
{
    auto chip = vchip::attach("1:1");
    // Only that exact command fails; another command with the same verb still succeeds, and
    // clearOverrides ends the failure.
    chip->failTextCommand("efuse save");
    auto dev = openChip(chip);
    QVERIFY(!runText(dev.get(), "efuse save"));
    QVERIFY(runText(dev.get(), "userid save"));
    chip->clearOverrides();
    QVERIFY(runText(dev.get(), "efuse save"));
}

void TestVirtualChip::twoThreadsOnTwoChips()
{
    // The library itself is unguarded; the bus must stay consistent when a
    // test drives a chip from a second thread while inspecting another.
    auto a = vchip::attach("1:1");
    auto b = vchip::attach("1:2");
    auto devA = openChip(a);
    auto devB = openChip(b);
    // Slows a's transfers so the worker's 50 calls overlap the 200 writes to b.
    a->setTransferDelay(1);
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            orvupg_cmd_send_word(devA.get(), uint32_t(i));
    });
    for (int i = 0; i < 200; ++i)
        b->setSavedValue("userid", "sn", QByteArray::number(i));
    worker.join();
    QCOMPARE(a->commands().size(), 50);
    // 199, the last loop value, shows that no write to b was lost.
    QCOMPARE(b->savedValue("userid", "sn"), QByteArray("199"));
    QCOMPARE(a->protocolErrors(), 0);
}

QTEST_GUILESS_MAIN(TestVirtualChip)
#include "tst_virtual_chip.moc"
