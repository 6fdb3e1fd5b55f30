// Packet framing over the virtual chip: CBW bytes and tags, the length
// limit, CSW checks and transfer failures.
#include <QtTest>

#include "quillink_fixture.h"
#include "stdout_capture.h"

Q_DECLARE_METATYPE(vchip::FaultKind)
Q_DECLARE_METATYPE(vchip::Phase)

class TestPacketTransport : public QObject {
    Q_OBJECT

private slots:
    // init runs before every test function and before each data row, so freshLibrary gives every
    // row a clean library state and no tag counter or recorded packet carries over from an earlier
    // row.
    void init() { freshLibrary(); }
    // Runs once after the last test to shut the library down. Per-test state is already reset by
    // init.
    void cleanupTestCase() { orvupg_exit(); }

    void cbwFraming_data();
    void cbwFraming();
    void tagsCountAcrossDevicesAndRestart();
    void lengthLimit();
    void cswMismatchFailsPacket_data();
    void cswMismatchFailsPacket();
    void transferFailures_data();
    void transferFailures();
    void nullAndSerialRecordsSendNothing();
    void deviceWithoutBulkEndpointsFailsTransfers();
};

// The rows differ only in the flags byte (00 for send, 80 for receive) and the one command-block
// byte (01 vs 02). 4+4+4+1+1+1+1+15 gives a 31-byte CBW, and the length field 10000000 is 16 in
// little-endian, matching the 16-byte buffer passed below.
void TestPacketTransport::cbwFraming_data()
{
    QTest::addColumn<bool>("send");
    QTest::addColumn<QByteArray>("expectedCbw");
    // signature, tag 0, length 16, flags, LUN, CB length 1, CB byte 0, 15 zero bytes
    const QByteArray tail(15, '\0');
    QTest::newRow("send") << true
        << QByteArray::fromHex("55534243" "00000000" "10000000" "00" "00" "01" "01") + tail;
    QTest::newRow("receive") << false
        << QByteArray::fromHex("55534243" "00000000" "10000000" "80" "00" "01" "02") + tail;
}

// Only the first recorded packet's CBW is compared, so the call's result is ignored. The CBW is
// recorded before any data or CSW phase, whatever those later phases do.
void TestPacketTransport::cbwFraming()
{
    QFETCH(bool, send);
    QFETCH(QByteArray, expectedCbw);
    auto chip = vchip::attach("1:2-3");
    auto dev = openChip(chip);
    QVERIFY(dev);

    // Bytes 8 to 15 are zero-filled by aggregate initialisation.
    uint8_t buf[16] = {0x55, 0x50, 0x47, 0x43, 1, 1, 0, 0}; // a hwinfo header when sent
    const int rc = send ? orvupg_trans_send_pkt(dev.get(), buf, 16) : orvupg_trans_recv_pkt(dev.get(), buf, 16);
    Q_UNUSED(rc);

    const QList<vchip::Packet> packets = chip->packets();
    QVERIFY(!packets.isEmpty());
    QCOMPARE(packets[0].cbw, expectedCbw);
}

// The tag counter is shared by all open devices and restarts only with the library. Each
// get_hwinfo call uses three packets here, so device B continues at 3 where device A stopped.
void TestPacketTransport::tagsCountAcrossDevicesAndRestart()
{
    auto a = vchip::attach("1:1");
    auto b = vchip::attach("1:2");
    QCOMPARE(orvupg_init(), 0);
    auto devA = openChip(a);
    auto devB = openChip(b);
    upg_hwinfo info;
    QCOMPARE(orvupg_cmd_get_hwinfo(devA.get(), &info), 0); // tags 0, 1, 2
    QCOMPARE(orvupg_cmd_get_hwinfo(devB.get(), &info), 0); // tags 3, 4, 5
    QList<uint32_t> tags;
    // Concatenating a's list before b's keeps the packets in the order the two commands ran.
    for (const auto &p : a->packets() + b->packets())
        tags << p.tag;
    QCOMPARE(tags, (QList<uint32_t>{0, 1, 2, 3, 4, 5}));

    // Both handles are dropped before orvupg_exit, so the restart begins with no device open.
    devA.reset();
    devB.reset();
    orvupg_exit();
    QCOMPARE(orvupg_init(), 0);
    // Clearing a's earlier record makes first() the first packet sent after the restart.
    a->clearRecord();
    auto again = openChip(a);
    QCOMPARE(orvupg_cmd_get_hwinfo(again.get(), &info), 0);
    QCOMPARE(a->packets().first().tag, 0u);
}

// The limit is 2048 bytes. Each refused call returns 0 and records nothing, and the 2048-byte send
// afterwards still getting tag 0 shows that refused calls do not consume a tag.
void TestPacketTransport::lengthLimit()
{
    auto chip = vchip::attach("1:1");
    auto dev = openChip(chip);
    QByteArray data(2049, 'x');

    // One byte over the limit: nothing moves and no tag is used.
    QCOMPARE(orvupg_trans_send_pkt(dev.get(), data.constData(), 2049), 0);
    QCOMPARE(orvupg_trans_recv_pkt(dev.get(), data.data(), 2049), 0);
    // No buffer for the data: refused the same way.
    QCOMPARE(orvupg_trans_send_pkt(dev.get(), nullptr, 4), 0);
    QCOMPARE(orvupg_trans_recv_pkt(dev.get(), nullptr, 4), 0);
    QVERIFY(chip->packets().isEmpty());

    // Exactly the limit is allowed and carries the first tag.
    QCOMPARE(orvupg_trans_send_pkt(dev.get(), data.constData(), 2048), 2048);
    // A single packet holding all 2048 bytes shows that a payload at the limit is not split.
    QCOMPARE(chip->packets().size(), 1);
    QCOMPARE(chip->packets()[0].tag, 0u);
    QCOMPARE(chip->packets()[0].data.size(), 2048);
}

// The expected lines show the tag format: zero prints as 0 and nonzero as 0x1. In the
// wrong-signature row the tag stays 0 and only the Sig value differs.
void TestPacketTransport::cswMismatchFailsPacket_data()
{
    QTest::addColumn<bool>("send");
    QTest::addColumn<vchip::FaultKind>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("send, wrong tag") << true << vchip::FaultKind::CswWrongTag
        << "[ERROR] orvupg_trans_send_pkt() - CSW is not matched, Sig 0x53425355, Tag got 0x1, expect 0\n";
    QTest::newRow("send, wrong signature") << true << vchip::FaultKind::CswWrongSignature
        << "[ERROR] orvupg_trans_send_pkt() - CSW is not matched, Sig 0x58425355, Tag got 0, expect 0\n";
    // This row's message text is not compared; the test body sets the expected receive line
    // itself, because a setup send comes first.
    QTest::newRow("receive, wrong tag") << false << vchip::FaultKind::CswWrongTag
        << "[ERROR] orvupg_trans_recv_pkt() - CSW is not matched, Sig 0x53425355, Tag 0x1/0\n";
}

void TestPacketTransport::cswMismatchFailsPacket()
{
    QFETCH(bool, send);
    QFETCH(vchip::FaultKind, fault);
    QFETCH(QString, message);
    auto chip = vchip::attach("1:1");
    auto dev = openChip(chip);
    uint8_t hdr[16] = {0x55, 0x50, 0x47, 0x43, 1, 1, 0, 0, 0, 0, 0, 0, 0x56, 0x51, 0x47, 0x43};
    if (!send) // a response to read
        QCOMPARE(orvupg_trans_send_pkt(dev.get(), hdr, 16), 16);
    // The fault is injected only after the setup send, so only the packet under test gets the bad
    // CSW.
    chip->injectFault(fault);

    StdoutCapture out;
    const int rc = send ? orvupg_trans_send_pkt(dev.get(), hdr, 16) : orvupg_trans_recv_pkt(dev.get(), hdr, 16);
    // A CSW mismatch makes the call return 0 bytes even though the data phase already ran.
    QCOMPARE(rc, 0);
    QString expected = message;
    if (!send) // the second packet carries tag 1, its CSW tag 2
        expected = "[ERROR] orvupg_trans_recv_pkt() - CSW is not matched, Sig 0x53425355, Tag 0x2/0x1\n";
    QCOMPARE(out.text(), expected);
}

// Each row picks the fault, the phase it hits, the per-device last error expected afterwards and
// the printed line. Send-side lines show the libusb code and its text, for example -7 with
// Operation timed out for LIBUSB_ERROR_TIMEOUT.
void TestPacketTransport::transferFailures_data()
{
    QTest::addColumn<bool>("send");
    QTest::addColumn<vchip::FaultKind>("fault");
    QTest::addColumn<vchip::Phase>("phase");
    QTest::addColumn<int>("lastError");
    QTest::addColumn<QString>("message");
    using K = vchip::FaultKind;
    using P = vchip::Phase;
    QTest::newRow("send CBW fails") << true << K::TransferError << P::Cbw << int(LIBUSB_ERROR_IO)
        << "[ERROR] orvupg_trans_send_pkt() - CBW tag 0x0 return -1, size 0, Input/Output Error\n";
    // A short transfer is not a libusb error: the last error stays 0 and the line reports return
    // 0, size 7/8, Success. The call still returns 0.
    QTest::newRow("send data short") << true << K::ShortTransfer << P::Data << 0
        << "[ERROR] orvupg_trans_send_pkt() - Send tag 0x0 return 0, size 7/8, Success\n";
    QTest::newRow("send CSW time-out") << true << K::Timeout << P::Csw << int(LIBUSB_ERROR_TIMEOUT)
        << "[ERROR] orvupg_trans_send_pkt() - CSW tag 0x0 return -7, size 0, Operation timed out\n";
    // Unlike the send side, the receive-side CBW line carries no tag.
    QTest::newRow("receive CBW fails") << false << K::TransferError << P::Cbw << int(LIBUSB_ERROR_PIPE)
        << "[ERROR] orvupg_trans_recv_pkt() - CBW return -9, size 0, Pipe error\n";
    // The receive side reports data and CSW failures only when verbose.
    QTest::newRow("receive data short") << false << K::ShortTransfer << P::Data << 0 << "";
    // A detach still records LIBUSB_ERROR_NO_DEVICE as the last error, though nothing is printed.
    QTest::newRow("receive detached") << false << K::Detach << P::Data << int(LIBUSB_ERROR_NO_DEVICE) << "";
}

void TestPacketTransport::transferFailures()
{
    QFETCH(bool, send);
    QFETCH(vchip::FaultKind, fault);
    QFETCH(vchip::Phase, phase);
    QFETCH(int, lastError);
    QFETCH(QString, message);
    auto chip = vchip::attach("1:1");
    auto dev = openChip(chip);
    // Eight bytes at address 0 give the read-memory command in the receive rows data to return.
    chip->setMemory(0, QByteArray(8, 'm'));
    const QByteArray payload = QByteArray::fromHex("0000000008000000"); // [address 0, 8]
    if (!send) { // read-memory command so the chip has 8 bytes to send
        upg_resp_hdr r;
        Q_UNUSED(r);
        uint8_t hdr[16];
        // The fourth word is the sum of the first three.
        const uint32_t words[4] = {0x43475055, 0x00030101, 8, 0x43475055 + 0x00030101 + 8};
        memcpy(hdr, words, 16);
        QCOMPARE(orvupg_trans_send_pkt(dev.get(), hdr, 16), 16);
        QCOMPARE(orvupg_trans_send_pkt(dev.get(), payload.constData(), 8), 8);
        uint8_t resp[16];
        QCOMPARE(orvupg_trans_recv_pkt(dev.get(), resp, 16), 16);
    }
    vchip::Fault f;
    f.kind = fault;
    f.phase = phase;
    // Only TransferError takes its code from the row. For the other kinds the error is 0 here, and
    // the expected last error (such as -7 for a timeout) comes from the fault kind itself.
    f.error = fault == vchip::FaultKind::TransferError ? lastError : 0;
    chip->injectFault(f);

    uint8_t buf[8];
    StdoutCapture out;
    const int rc = send ? orvupg_trans_send_pkt(dev.get(), payload.constData(), 8)
                        : orvupg_trans_recv_pkt(dev.get(), buf, 8);
    QString expected = message;
    if (!send) // three packets went before
        expected.replace("tag 0x0", "tag 0x3");
    QCOMPARE(rc, 0);
    QCOMPARE(out.text(), expected);
    // The last error is kept per device and read back after the failed call.
    QCOMPARE(orvupg_get_last_error(dev.get()), lastError);
}

void TestPacketTransport::nullAndSerialRecordsSendNothing()
{
    uint8_t data[4] = {};
    // A null device returns 0 in both directions.
    QCOMPARE(orvupg_trans_send_pkt(nullptr, data, 4), 0);
    QCOMPARE(orvupg_trans_recv_pkt(nullptr, data, 4), 0);

    // A serial record without the serial link is refused, not crashed on.
    upg_device serial{};
    serial.transport = UPG_TRANSPORT_SERIAL;
    StdoutCapture out;
    QCOMPARE(orvupg_trans_send_pkt(&serial, data, 4), 0);
    QCOMPARE(orvupg_trans_recv_pkt(&serial, data, 4), 0);
    QVERIFY(out.text().contains("[ERROR] orvupg_trans_send_pkt() - "));
}

void TestPacketTransport::deviceWithoutBulkEndpointsFailsTransfers()
{
    auto chip = vchip::attach("1:4");
    chip->setNoBulkEndpoints();
    // Opening succeeds even with no bulk endpoints; both endpoint addresses stay 0.
    auto dev = openChip(chip);
    QVERIFY(dev);
    QCOMPARE(dev->ep_in, 0u);
    QCOMPARE(dev->ep_out, 0u);
    uint8_t data[4] = {};
    StdoutCapture out;
    QCOMPARE(orvupg_trans_send_pkt(dev.get(), data, 4), 0);
    // The failure shows up at the CBW phase as return -1.
    QVERIFY(out.text().contains("CBW tag 0x0 return -1"));
}

// A main without a GUI application object. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestPacketTransport)
#include "tst_packet_transport.moc"
