// The upgrade commands on the wire: headers and checksums, payload pieces,
// response checks and failure paths, the boot-stage query and the
// storage-media query that reopens a re-enumerated chip.
#include <QtTest>

#include <cstdlib>

#include "quillink_fixture.h"
#include "stdout_capture.h"

namespace {

// The header checksum the tests expect is a fixed base, plus the code shifted up 16 bits, plus the
// data length, in unsigned 32-bit arithmetic. For write_mem, code 2 and length 18 give 0x43475156
// + 0x20000 + 0x12 = 0x43495168.
uint32_t checksumOf(uint8_t code, uint32_t length)
{
    return 0x43475156u + code * 65536u + length;
}

// The content is filler: only the size counts, matching the 512-byte data phase of command 0x10.
QByteArray meta512()
{
    return QByteArray(512, 'm');
}

// Runs one command by name on dev; the chip's record is cleared after any
// set-up commands so that only the command itself is on it.
int runCommand(const QString &name, upg_device *dev, const vchip::ChipPtr &chip)
{
    // The buffer is static, so every row reuses it. 70000 bytes covers every read into it here, of
    // which the 108-byte hardware info is the largest.
    static uint8_t buffer[70000];
    uint32_t word = 0;
    // Every fwc_* name and send_fwc_data first send the metadata, which opens the component
    // transfer; without it those calls return -4 and send nothing. send_fwc_meta has no such
    // prefix and gets no prelude.
    if (name.startsWith("fwc") || name == "send_fwc_data") {
        orvupg_cmd_send_fwc_meta(dev, meta512().constData());
        chip->clearRecord();
    }
    // The free needs a handle from get_mem_buf, so that call runs first and fills word. The record
    // is then cleared so that only the free remains on it.
    if (name == "free_mem_buf") {
        orvupg_cmd_get_mem_buf(dev, 16, &word);
        chip->clearRecord();
    }
    if (name == "hwinfo")
        return orvupg_cmd_get_hwinfo(dev, reinterpret_cast<upg_hwinfo *>(buffer));
    if (name == "info_data") {
        uint8_t *data = nullptr;
        const int rc = orvupg_cmd_get_info_data(dev, &data);
        // The library allocates the info data. The return value is its byte count, 3 for the
        // chip's "abc".
        std::free(data);
        return rc;
    }
    if (name == "write_mem")
        return orvupg_cmd_write_mem(dev, 0x100, buffer, 10);
    if (name == "read_mem")
        return orvupg_cmd_read_mem(dev, 0x100, buffer, 10);
    if (name == "send_word")
        return orvupg_cmd_send_word(dev, 0x12345678);
    if (name == "run_shell")
        return orvupg_cmd_run_shell(dev, "userid save", 11);
    if (name == "send_data")
        return orvupg_cmd_send_data(dev, buffer, 5);
    if (name == "notify")
        return orvupg_cmd_notify(dev);
    if (name == "get_mem_buf")
        return orvupg_cmd_get_mem_buf(dev, 16, &word);
    if (name == "free_mem_buf")
        return orvupg_cmd_free_mem_buf(dev, word);
    if (name == "set_upg_cfg") {
        upg_cfg cfg{};
        cfg.mode = 2;
        return orvupg_cmd_set_upg_cfg(dev, &cfg);
    }
    if (name == "set_upg_cfg_end")
        return orvupg_cmd_set_upg_cfg_end(dev);
    if (name == "send_fwc_meta")
        return orvupg_cmd_send_fwc_meta(dev, meta512().constData());
    if (name == "get_block_size")
        return orvupg_cmd_get_block_size(dev);
    if (name == "send_fwc_data")
        return orvupg_cmd_send_fwc_data(dev, 100);
    if (name == "fwc_crc")
        return orvupg_cmd_get_fwc_crc(dev, &word);
    if (name == "fwc_burn_result")
        return orvupg_cmd_get_fwc_burn_result(dev, &word);
    if (name == "fwc_run_result")
        return orvupg_cmd_get_fwc_run_result(dev, &word);
    if (name == "storage_media") {
        upg_storage_media *media = nullptr;
        const int rc = orvupg_cmd_get_storage_media(dev, &media);
        std::free(media);
        return rc;
    }
    if (name == "partition_table") {
        // Only the name is set, so the entry's id is zero.
        upg_storage_media media{};
        qstrcpy(media.name, "emmc0");
        upg_partition *list = nullptr;
        const int rc = orvupg_cmd_get_partition_table(dev, &media, &list);
        orvupg_free_partitions(list);
        return rc;
    }
    if (name == "read_partition") {
        upg_part_req req{};
        req.siz = 32;
        return orvupg_cmd_read_partition(dev, &req);
    }
    // qFatal aborts the run, so a misspelt row name cannot pass as a result.
    qFatal("unknown command %s", qPrintable(name));
    return 0;
}

} // namespace

class TestCommands : public QObject {
    Q_OBJECT

private slots:
    void init() { freshLibrary(); }
    void cleanupTestCase() { orvupg_exit(); }

    void headerAndPackets_data();
    void headerAndPackets();
    void failurePaths_data();
    void failurePaths();
    void nullArguments();
    void componentCommandsNeedOpenTransfer();

    void textCommandOnTheWire();
    void textCommandLongerThanMaxSendsNothing();
    void pieceRule_data();
    void pieceRule();
    void uBootWriteGoesIn64KiBPieces();
    void bootStage_data();
    void bootStage();
    void partitionTableFromDevice();
    void partitionReadChecksSize();
    void storageMediaReopensReenumeratedChip();
    void storageMediaGivesUpWhenChipStaysAway();
};

void TestCommands::headerAndPackets_data()
{
    // Each row gives the command, its code in header byte 6, and the data length announced in the
    // header. It also lists the data-phase size of each packet in wire order and the function's
    // return value.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<QList<int>>("packets");
    QTest::addColumn<int>("result");
    QTest::newRow("0x00 hwinfo") << "hwinfo" << 0x00 << 0 << QList<int>{16, 16, 108} << 0;
    QTest::newRow("0x01 info data") << "info_data" << 0x01 << 0 << QList<int>{16, 16, 3} << 3;
    // 18 = 8 bytes of [address, n] + 10 data bytes: the header, that pair, the data and the
    // 16-byte response, with 10 bytes written as the result.
    QTest::newRow("0x02 write mem") << "write_mem" << 0x02 << 18 << QList<int>{16, 8, 10, 16} << 10;
    // Only [address, n] goes out; the 10 bytes come back after the response.
    QTest::newRow("0x03 read mem") << "read_mem" << 0x03 << 8 << QList<int>{16, 8, 16, 10} << 10;
    QTest::newRow("0x04 send word") << "send_word" << 0x04 << 4 << QList<int>{16, 4, 16} << 0;
    // 15 is a 4-byte length word plus the 11-byte text; send_data's 9 is 4 + 5 in the same way.
    QTest::newRow("0x05 run shell") << "run_shell" << 0x05 << 15 << QList<int>{16, 4, 11, 16} << 0;
    QTest::newRow("0x06 send data") << "send_data" << 0x06 << 9 << QList<int>{16, 4, 5, 16} << 0;
    QTest::newRow("0x07 notify") << "notify" << 0x07 << 0 << QList<int>{16, 16} << 0;
    QTest::newRow("0x08 get mem buf") << "get_mem_buf" << 0x08 << 4 << QList<int>{16, 4, 16, 4} << 0;
    QTest::newRow("0x09 free mem buf") << "free_mem_buf" << 0x09 << 4 << QList<int>{16, 4, 16} << 0;
    // 36 = 4 + 32, and set_upg_cfg_end sends the same shape.
    QTest::newRow("0x0A set cfg") << "set_upg_cfg" << 0x0A << 36 << QList<int>{16, 4, 32, 16} << 0;
    QTest::newRow("0x0B set cfg end") << "set_upg_cfg_end" << 0x0B << 36 << QList<int>{16, 4, 32, 16} << 0;
    QTest::newRow("0x10 fwc meta") << "send_fwc_meta" << 0x10 << 512 << QList<int>{16, 512, 16} << 0;
    QTest::newRow("0x11 block size") << "get_block_size" << 0x11 << 0 << QList<int>{16, 16, 4} << 4096;
    // Only the header goes out; the 100 announced bytes would follow later as blocks.
    QTest::newRow("0x12 fwc data") << "send_fwc_data" << 0x12 << 100 << QList<int>{16} << 0;
    QTest::newRow("0x13 fwc crc") << "fwc_crc" << 0x13 << 0 << QList<int>{16, 16, 4} << 0;
    QTest::newRow("0x14 burn result") << "fwc_burn_result" << 0x14 << 0 << QList<int>{16, 16, 4} << 0;
    QTest::newRow("0x15 run result") << "fwc_run_result" << 0x15 << 0 << QList<int>{16, 16, 4} << 0;
    // The result is the media list's byte count: one 68-byte entry by default.
    QTest::newRow("0x16 storage media") << "storage_media" << 0x16 << 0 << QList<int>{16, 16, 68} << 68;
    // 0x17 announces the id's 4 bytes and sends the whole 68-byte entry.
    QTest::newRow("0x17 partition table") << "partition_table" << 0x17 << 4 << QList<int>{16, 68, 16, 18} << 0;
    QTest::newRow("0x18 read partition") << "read_partition" << 0x18 << 184 << QList<int>{16, 184, 16} << 0;
}

void TestCommands::headerAndPackets()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(int, dataLength);
    QFETCH(QList<int>, packets);
    QFETCH(int, result);
    // A chip on bus 1 behind ports 2 and 3. Its info data "abc" gives the 3-byte reply of command
    // 0x01.
    auto chip = vchip::attach("1:2-3");
    chip->setInfoData("abc");
    auto dev = openChip(chip);

    QCOMPARE(runCommand(name, dev.get(), chip), result);

    const QList<vchip::Packet> wire = chip->packets();
    QVERIFY(!wire.isEmpty());
    // The expected header holds the literal bytes "UPGC", 1 and 1, the code at byte 6 and zero at
    // byte 7. Then come the data length and the checksum as 32-bit words in host byte order.
    QByteArray expectedHeader(16, '\0');
    memcpy(expectedHeader.data(), "UPGC\x01\x01", 6);
    expectedHeader[6] = char(code);
    const uint32_t words[2] = {uint32_t(dataLength), checksumOf(uint8_t(code), uint32_t(dataLength))};
    memcpy(expectedHeader.data() + 8, words, 8);
    QCOMPARE(wire[0].data.toHex(), expectedHeader.toHex());
    QCOMPARE(packetLengths(chip), packets);
    // The virtual chip parsed exactly one command, so set-up commands were cleared, and its own
    // header check passed.
    QCOMPARE(chip->commands().size(), 1);
    QVERIFY(chip->commands()[0].headerValid);
    QCOMPARE(chip->protocolErrors(), 0);
}

void TestCommands::failurePaths_data()
{
    // Setup takes one of these forms: "status <code hex> <value>", "length <code hex> <bytes>",
    // "text <partition text>", "info <data>" or "fault <transfer index>". An empty message skips
    // the printed-text check.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<int>>("packets");
    QTest::addColumn<QString>("message");
    const QList<int> none;
    // Any announced length other than hardware info's 108 bytes stops before a data phase.
    QTest::newRow("hwinfo announced 100") << "hwinfo" << "length 0x00 100" << -1 << QList<int>{16, 16} << "";
    // Hardware info ignores a non-zero status and still reads its 108 bytes; notify likewise
    // returns 0 on status 9.
    QTest::newRow("hwinfo status 5 is taken") << "hwinfo" << "status 0x00 5" << 0 << QList<int>{16, 16, 108} << "";
    // 2049 is one above the 2048-byte packet size freshLibrary leaves.
    QTest::newRow("info data above M") << "info_data" << "length 0x01 2049" << -1 << QList<int>{16, 16} << "";
    // "info " splits into "info" and an empty word. The chip then has no info data, and a
    // zero-length data phase still happens.
    QTest::newRow("info data empty is one empty packet") << "info_data" << "info " << 0 << QList<int>{16, 16, 0} << "";
    QTest::newRow("write mem status") << "write_mem" << "status 0x02 1" << -1 << QList<int>{16, 8, 10, 16} << "";
    // The faulted transfer still shows in the record, as the header-only list of "header fails"
    // confirms, and nothing follows it.
    QTest::newRow("write mem piece fails") << "write_mem" << "fault 2" << -1 << QList<int>{16, 8, 10} << "";
    // read_mem requires the announced length to equal its requested 10 bytes, so 9 fails before
    // any data is read.
    QTest::newRow("read mem length differs") << "read_mem" << "length 0x03 9" << -1 << QList<int>{16, 8, 16} << "";
    QTest::newRow("read mem status") << "read_mem" << "status 0x03 2" << -1 << QList<int>{16, 8, 16} << "";
    QTest::newRow("header fails") << "send_word" << "fault 0" << -1 << QList<int>{16} << "";
    QTest::newRow("send word status") << "send_word" << "status 0x04 1" << -1 << QList<int>{16, 4, 16} << "";
    QTest::newRow("run shell status") << "run_shell" << "status 0x05 1" << -1 << QList<int>{16, 4, 11, 16} << "";
    QTest::newRow("send data status") << "send_data" << "status 0x06 1" << -1 << QList<int>{16, 4, 5, 16} << "";
    QTest::newRow("notify ignores status") << "notify" << "status 0x07 9" << 0 << QList<int>{16, 16} << "";
    // get_mem_buf requires a 4-byte reply, so 8 fails before the data phase.
    QTest::newRow("mem buf length 8") << "get_mem_buf" << "length 0x08 8" << -1 << QList<int>{16, 4, 16} << "";
    QTest::newRow("mem buf status") << "get_mem_buf" << "status 0x08 1" << -1 << QList<int>{16, 4, 16} << "";
    QTest::newRow("free mem buf status") << "free_mem_buf" << "status 0x09 1" << -1 << QList<int>{16, 4, 16} << "";
    QTest::newRow("cfg status") << "set_upg_cfg" << "status 0x0A 1" << -1 << QList<int>{16, 4, 32, 16} << "";
    QTest::newRow("cfg end status") << "set_upg_cfg_end" << "status 0x0B 1" << -1 << QList<int>{16, 4, 32, 16} << "";
    QTest::newRow("fwc meta status") << "send_fwc_meta" << "status 0x10 1" << -1 << QList<int>{16, 512, 16} << "";
    QTest::newRow("block size length") << "get_block_size" << "length 0x11 2" << -1 << QList<int>{16, 16} << "";
    QTest::newRow("fwc crc length") << "fwc_crc" << "length 0x13 8" << -1 << QList<int>{16, 16} << "";
    // The empty media list is the one length failure that prints a message.
    QTest::newRow("storage media none") << "storage_media" << "length 0x16 0" << -1 << QList<int>{16, 16}
        << "[ERROR] orvupg_cmd_get_storage_media() - no available storage media devices\n";
    QTest::newRow("storage media above M") << "storage_media" << "length 0x16 2049" << -1 << QList<int>{16, 16} << "";
    QTest::newRow("partition status") << "partition_table" << "status 0x17 1" << -1 << QList<int>{16, 68, 16} << "";
    QTest::newRow("partition text above M") << "partition_table" << "length 0x17 2049" << -1 << QList<int>{16, 68, 16} << "";
    // The partition text is still read (8 bytes here, 0 in the next row) before parsing rejects
    // it.
    QTest::newRow("partition text invalid") << "partition_table" << "text 1024,(a)" << -1
        << QList<int>{16, 68, 16, 8} << "[ERROR] orvupg_new_partition() - Partition name should be next of size.\n";
    QTest::newRow("partition text empty") << "partition_table" << "text " << -1
        << QList<int>{16, 68, 16, 0} << "[ERROR] orvupg_new_partition() - Partition name should be next of size.\n";
    QTest::newRow("read partition status") << "read_partition" << "status 0x18 1" << -1 << QList<int>{16, 184, 16} << "";
}

void TestCommands::failurePaths()
{
    QFETCH(QString, name);
    QFETCH(QString, setup);
    QFETCH(int, result);
    QFETCH(QList<int>, packets);
    QFETCH(QString, message);
    auto chip = vchip::attach("1:1");
    chip->setInfoData("abc");
    auto dev = openChip(chip);
    // A trailing space yields an empty second word, which the "info " and "text " rows rely on.
    const QStringList words = setup.split(' ');
    if (words[0] == "status")
        chip->setResponseStatus(uint8_t(words[1].toUInt(nullptr, 16)), uint8_t(words[2].toUInt()));
    if (words[0] == "length")
        chip->setResponseLength(uint8_t(words[1].toUInt(nullptr, 16)), words[2].toUInt());
    if (words[0] == "text")
        chip->setPartitionText(words[1].toLatin1());
    if (words[0] == "info")
        chip->setInfoData(words[1].toLatin1());
    if (words[0] == "fault")
        chip->injectFault(vchip::FaultKind::TransferError, words[1].toInt(), vchip::Phase::Data);

    // Capture starts after set-up, so only the command's own output is compared.
    StdoutCapture out;
    QCOMPARE(runCommand(name, dev.get(), chip), result);
    const QString printed = out.text();
    if (!message.isEmpty())
        QCOMPARE(printed, message);
    QCOMPARE(packetLengths(chip), packets);
}

void TestCommands::nullArguments()
{
    auto chip = vchip::attach("1:1");
    auto dev = openChip(chip);
    uint8_t buf[16];
    uint32_t word = 7;
    // -3 marks a null device or null buffer, rejected before anything is sent.
    QCOMPARE(orvupg_cmd_get_hwinfo(nullptr, reinterpret_cast<upg_hwinfo *>(buf)), -3);
    QCOMPARE(orvupg_cmd_get_hwinfo(dev.get(), nullptr), -3);
    QCOMPARE(orvupg_cmd_write_mem(nullptr, 0, buf, 1), -3);
    QCOMPARE(orvupg_cmd_write_mem(dev.get(), 0, nullptr, 1), -3);
    QCOMPARE(orvupg_cmd_read_mem(dev.get(), 0, nullptr, 1), -3);
    QCOMPARE(orvupg_cmd_send_data(dev.get(), nullptr, 1), -3);
    QCOMPARE(orvupg_cmd_notify(nullptr), -3);
    QCOMPARE(orvupg_cmd_get_storage_media(nullptr, nullptr), -3);
    QCOMPARE(orvupg_cmd_get_partition_table(dev.get(), nullptr, nullptr), -3);
    QCOMPARE(orvupg_cmd_read_partition(dev.get(), nullptr), -3);
    QCOMPARE(orvupg_read_partition_data(dev.get(), nullptr, 4), -3);
    QCOMPARE(orvupg_cmd_send_fwc_meta(dev.get(), nullptr), -3);
    // The device link's commands report any failure as -1.
    QCOMPARE(orvupg_cmd_run_shell(nullptr, "x", 1), -1);
    QCOMPARE(orvupg_cmd_get_mem_buf(nullptr, 4, &word), -1);
    QCOMPARE(orvupg_cmd_free_mem_buf(nullptr, 0), -1);
    QCOMPARE(orvupg_cmd_set_upg_cfg(dev.get(), nullptr), -1);
    // No call here reached the wire.
    QVERIFY(chip->packets().isEmpty());
}

void TestCommands::componentCommandsNeedOpenTransfer()
{
    auto chip = vchip::attach("1:1");
    auto dev = openChip(chip);
    uint8_t data[4] = {};
    uint32_t value = 99;
    // Before any metadata, every component call returns -4 without sending.
    QCOMPARE(orvupg_fwc_transfer_open(), -4);
    QCOMPARE(orvupg_cmd_send_fwc_data(dev.get(), 4), -4);
    QCOMPARE(orvupg_send_fwc_data_blocks(dev.get(), data, 4), -4);
    QCOMPARE(orvupg_get_fwc_data_status(dev.get()), -4);
    QCOMPARE(orvupg_cmd_get_fwc_crc(dev.get(), &value), -4);
    // The refused query still wrote 0 into its output.
    QCOMPARE(value, 0u);
    QCOMPARE(orvupg_cmd_get_fwc_burn_result(dev.get(), &value), -4);
    QCOMPARE(orvupg_cmd_get_fwc_run_result(dev.get(), &value), -4);
    QVERIFY(chip->packets().isEmpty());
    // A null device is -3 whether or not the transfer is open.
    QCOMPARE(orvupg_cmd_send_fwc_data(nullptr, 4), -3);
    QCOMPARE(orvupg_cmd_get_fwc_crc(nullptr, &value), -3);

    // The metadata opens the transfer for the calls that follow.
    QCOMPARE(orvupg_cmd_send_fwc_meta(dev.get(), meta512().constData()), 0);
    QCOMPARE(orvupg_fwc_transfer_open(), 0);
    // This call announces 4 bytes, which the chip records as one component announcing 4.
    QCOMPARE(orvupg_cmd_send_fwc_data(dev.get(), 4), 0);
    // The data goes in whole blocks of the chip's block size.
    const QByteArray block = QByteArray("abcd").leftJustified(4096, '\0');
    // The 4-byte payload is padded to one whole 4096-byte block, and the call returns the bytes
    // sent.
    QCOMPARE(orvupg_send_fwc_data_blocks(dev.get(), block.constData(), 4096), 4096);
    QCOMPARE(orvupg_get_fwc_data_status(dev.get()), 0);
    QCOMPARE(chip->components().size(), 1);
    QCOMPARE(chip->components()[0].announced, 4u);
    // The transfer stays open until the library is restarted.
    orvupg_exit();
    QCOMPARE(orvupg_fwc_transfer_open(), -4);
}

void TestCommands::textCommandOnTheWire()
{
    auto chip = vchip::attach("1:1");
    auto dev = openChip(chip);
    QCOMPARE(orvupg_cmd_run_shell(dev.get(), "userid save", 11), 0);
    const QList<vchip::Packet> wire = chip->packets();
    QCOMPARE(wire.size(), 4);
    QCOMPARE(wire[0].data.toHex(), QByteArray("5550474301010500" "0f000000" "65514c43")); // 15, 0x434C5165
    // Packets 1 and 2 are the text length 11 as a little-endian word, then the text itself. The
    // response follows.
    QCOMPARE(wire[1].data.toHex(), QByteArray("0b000000"));
    QCOMPARE(wire[2].data, QByteArray("userid save"));
    // The chip received the text as a single shell command.
    QCOMPARE(chip->textCommands(), QStringList{"userid save"});
}

void TestCommands::textCommandLongerThanMaxSendsNothing()
{
    auto chip = vchip::attach("1:1");
    auto dev = openChip(chip);
    const QByteArray text(2049, 'a');
    // The fresh limit is 2048, so 2049 bytes fail before even the header goes out.
    QCOMPARE(orvupg_get_max_pkt_size(), 2048u);
    QCOMPARE(orvupg_cmd_run_shell(dev.get(), text.constData(), 2049), -1);
    QVERIFY(chip->packets().isEmpty());
}

void TestCommands::pieceRule_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("pieces");
    QTest::newRow("write M") << true << 2048 << QList<int>{2048};
    QTest::newRow("write M+1") << true << 2049 << QList<int>{2048, 1};
    QTest::newRow("write 2M+5") << true << 4101 << QList<int>{2048, 2048, 5};
    QTest::newRow("read M") << false << 2048 << QList<int>{2048};
    QTest::newRow("read M+1") << false << 2049 << QList<int>{2048, 1};
}

void TestCommands::pieceRule()
{
    QFETCH(bool, write);
    QFETCH(int, count);
    QFETCH(QList<int>, pieces);
    auto chip = vchip::attach("1:1");
    auto dev = openChip(chip);
    QByteArray data(count, '\0');
    for (int i = 0; i < count; ++i)
        data[i] = char(i * 7);
    if (write) {
        // The write returns its byte count and splits data into pieces no larger than 2048: 4101 =
        // 2048 + 2048 + 5.
        QCOMPARE(orvupg_cmd_write_mem(dev.get(), 0x2000, data.constData(), count), count);
        QCOMPARE(chip->memory(0x2000, count), data);
        // mid drops the trailing response packet and keeps only the pieces.
        QCOMPARE(packetLengths(chip, 2).mid(0, pieces.size()), pieces); // after header and [address, n]
    } else {
        chip->setMemory(0x2000, data);
        QByteArray back(count, '\0');
        QCOMPARE(orvupg_cmd_read_mem(dev.get(), 0x2000, back.data(), count), count);
        QCOMPARE(back, data);
        QCOMPARE(packetLengths(chip, 3), pieces); // after header, [address, n] and response
    }
}

void TestCommands::uBootWriteGoesIn64KiBPieces()
{
    auto chip = vchip::attach("1:2-3");
    auto dev = openChip(chip);
    uint8_t uboot = 0;
    // On this chip the query reports U-Boot (1), which raises the maximum packet size to 65536, as
    // bootStage shows.
    QCOMPARE(orvupg_get_boot_stage(dev.get(), &uboot), 0);
    QCOMPARE(uboot, uint8_t(1));
    // Clearing the record leaves only the write's packets.
    chip->clearRecord();

    QByteArray data(100000, '\0');
    // 251 does not divide 65536 (65536 mod 251 = 25), so the second piece's bytes differ from the
    // first's at every offset.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i % 251);
    QCOMPARE(orvupg_cmd_write_mem(dev.get(), 0x80000000u, data.constData(), data.size()), 100000);
    // 100000 = 65536 + 34464: one full piece and the rest, framed by the header, [address, n] and
    // the response.
    QCOMPARE(packetLengths(chip), (QList<int>{16, 8, 65536, 34464, 16}));
    // The announced length adds the 8-byte [address, n] to the 100000 data bytes.
    QCOMPARE(chip->commands()[0].dataLength, 100008u);
    QCOMPARE(chip->memory(0x80000000u, 100000), data);
}

void TestCommands::bootStage_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<uint>("maxPacket");
    QTest::addColumn<int>("uboot");
    QTest::newRow("U-Boot") << 1 << false << 65536u << 1;
    QTest::newRow("boot ROM 0") << 0 << false << 2048u << 0;
    QTest::newRow("boot ROM 2") << 2 << false << 2048u << 0;
    QTest::newRow("query fails") << 1 << true << 4096u << 0;
}

void TestCommands::bootStage()
{
    QFETCH(int, stage);
    QFETCH(bool, fails);
    QFETCH(uint, maxPacket);
    QFETCH(int, uboot);
    auto chip = vchip::attach("1:1");
    chip->setBootStage(uint8_t(stage));
    if (fails)
        chip->setResponseLength(0x00, 0);
    auto dev = openChip(chip);
    // The limit is set after opening so a failed query can be seen to leave 4096 in place. Stage 1
    // sets 65536, and stages 0 and 2 set 2048.
    orvupg_set_max_pkt_size(4096);
    // The flag starts non-zero so the write shows. It becomes 1 only for stage 1, and 0 for the
    // other stages and on failure.
    uint8_t flag = 0xAA;
    QCOMPARE(orvupg_get_boot_stage(dev.get(), &flag), fails ? -1 : 0);
    QCOMPARE(orvupg_get_max_pkt_size(), maxPacket);
    QCOMPARE(int(flag), uboot);
}

void TestCommands::partitionTableFromDevice()
{
    auto chip = vchip::attach("1:1");
    chip->setStorageMedia({{"emmc0", 0}, {"spinor", 3}});
    chip->setPartitionText("1m@0x4400(env),512k(boot),-(data)");
    auto dev = openChip(chip);

    upg_storage_media *media = nullptr;
    // 136 = two entries of 68 bytes each.
    QCOMPARE(orvupg_cmd_get_storage_media(dev.get(), &media), 136);
    QCOMPARE(QString(media[1].name), QString("spinor"));
    QCOMPARE(media[1].id, 3u);

    upg_partition *list = nullptr;
    QCOMPARE(orvupg_cmd_get_partition_table(dev.get(), &media[1], &list), 0);
    // The array is freed only after the table query, which took its entry from it.
    std::free(media);
    QVERIFY(list && list->next && list->next->next);
    QCOMPARE(partitionName(list), QString("env"));
    QCOMPARE(list->start, 0x4400ull);
    // env starts at the explicit 0x4400, and 1m is 1048576 bytes, so boot begins at 0x4400 +
    // 1048576.
    QCOMPARE(list->next->start, 0x4400ull + 1048576);
    QCOMPARE(partitionName(list->next->next), QString("data"));
    // The 68-byte entry went out whole: its id is at offset 64.
    const QByteArray entry = chip->commands().last().payload.value(0);
    QCOMPARE(entry.size(), 68);
    QCOMPARE(entry.mid(64).toHex(), QByteArray("03000000"));
    orvupg_free_partitions(list);
}

void TestCommands::partitionReadChecksSize()
{
    auto chip = vchip::attach("1:1");
    chip->setPartitionData("0123456789abcdef0123456789abcdef");
    auto dev = openChip(chip);
    upg_part_req req{};
    req.siz = 32;
    QCOMPARE(orvupg_cmd_read_partition(dev.get(), &req), 0);
    QByteArray back(32, '\0');
    QCOMPARE(orvupg_read_partition_data(dev.get(), back.data(), 32), 32);
    QCOMPARE(back, QByteArray("0123456789abcdef0123456789abcdef"));

    // The reply announces 16 bytes against the 32 requested. The mismatch fails the call, which
    // prints both sizes.
    chip->setResponseLength(0x18, 16);
    StdoutCapture out;
    QCOMPARE(orvupg_cmd_read_partition(dev.get(), &req), -1);
    QCOMPARE(out.text(), QString("resp.dDataLength:16,part.siz:32\nError, recv size is illegal.\n"));
}

void TestCommands::storageMediaReopensReenumeratedChip()
{
    auto chip = vchip::attach("1:2-3");
    auto dev = openChip(chip);
    const uint8_t oldAddress = chip->address();
    // The chip re-enumerates under a new address at its first command-block transfer.
    chip->injectFault(vchip::FaultKind::Reenumerate, 0, vchip::Phase::Cbw);

    upg_storage_media *media = nullptr;
    uint8_t path[7] = {};
    StdoutCapture out;
    // After reconnecting at the same bus and ports, the query returns 68 bytes of media.
    QCOMPARE(orvupg_get_storage_media(dev.get(), &media, path), 68);
    QVERIFY(out.text().endsWith("Bus:Port 1:2-3 connected\n"));
    QVERIFY(media);
    QCOMPARE(QString(media[0].name), QString("emmc0"));
    std::free(media);
    // The port path is filled in: ports 2 and 3, the rest zero.
    QCOMPARE(QByteArray(reinterpret_cast<char *>(path), 7), QByteArray::fromHex("02030000000000"));
    QVERIFY(chip->address() != oldAddress);
    // The reopened connection is closed again; the caller keeps its old one.
    QCOMPARE(vchip::openHandles(), 1);
    QCOMPARE(dev->address, oldAddress);
}

void TestCommands::storageMediaGivesUpWhenChipStaysAway()
{
    // This shortens the ping and reopen waits so the give-up comes at once.
    ShortWaits waits;
    auto chip = vchip::attach("1:2-3");
    auto dev = openChip(chip);
    // The chip leaves the bus at its first command-block transfer.
    chip->injectFault(vchip::FaultKind::Detach, 0, vchip::Phase::Cbw);

    upg_storage_media *media = nullptr;
    uint8_t path[7] = {};
    StdoutCapture out;
    QCOMPARE(orvupg_get_storage_media(dev.get(), &media, path), -1);
    const QString text = out.text();
    QVERIFY2(text.endsWith("No device is connected\n"), qPrintable(text));
    // On failure no media array comes back, yet the path is still filled.
    QVERIFY(!media);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(path), 7), QByteArray::fromHex("02030000000000"));
    QCOMPARE(vchip::openHandles(), 1); // the caller's own record only
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
