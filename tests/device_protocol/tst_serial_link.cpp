// The serial link over a pseudo-terminal: connection state, frames on the
// wire, acknowledgements, refusals and time-outs, in both directions.
#include "conn_mgr.h"
#include "libuart.h"
#include "uart_frame.h"
#include "uart_settings.h"

#include "support/pty_peer.h"
#include "support/stdout_capture.h"

#include <QtTest>

#include <mutex>
#include <vector>

using Answer = PtyPeer::FrameAnswer;
using Fault = PtyPeer::FrameFault;

// Registers the vector and struct-less enum types so QFETCH can carry them as data columns in the
// table-driven cases below.
Q_DECLARE_METATYPE(std::vector<PtyPeer::FrameAnswer>)
Q_DECLARE_METATYPE(std::vector<PtyPeer::FrameFault>)
Q_DECLARE_METATYPE(PtyPeer::ProbeReply)
Q_DECLARE_METATYPE(PtyPeer::RequestReply)

// How a transfer loses the connection.
enum class Drop { SendRefused, RecvRefused, FrameUnanswered, ResetInReceive };
// Lets Drop values travel through a data table column the same way the peer's own enums do.
Q_DECLARE_METATYPE(Drop)

namespace {

// The state callback has no context: it records into this list. A plain
// vector, copied element by element, so that no implicitly shared data
// passes between the threads.
std::mutex g_statesMutex;
// Cleared under the same mutex in init, so each case starts with an empty history.
std::vector<int> g_states;

// Has the signature libuart_open takes for its state callback. The lock is needed because the
// cases read the list on their own thread while the connection reports changes.
void recordState(int state)
{
    std::lock_guard<std::mutex> lock(g_statesMutex);
    g_states.push_back(state);
}

// Returns a snapshot taken under the lock, so a change that arrives while a case compares the list
// cannot alter the copy it holds.
QList<int> recordedStates()
{
    std::lock_guard<std::mutex> lock(g_statesMutex);
    QList<int> states;
    for (int state : g_states)
        states.append(state);
    return states;
}

// Gives fixed bytes for checking data end to end. i*7 alone repeats every 256 bytes; the i/256
// term shifts each run by one. So byte 0 is 0x00, but byte 256 is 1792+1 = 1793, which masks to
// 0x01, and a block placed at the wrong offset shows up.
QByteArray pattern(int n)
{
    QByteArray data(n, '\0');
    for (int i = 0; i < n; ++i)
        data[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return data;
}

// Converts to the byte-vector form the peer records and accepts, so the two compare directly.
std::vector<uint8_t> bytes(const QByteArray &data)
{
    return std::vector<uint8_t>(data.begin(), data.end());
}

// Sets the probe interval of connections opened from now on; puts the
// previous timing back when it goes.
struct ProbeInterval {
    // Reads the current defaults first so the destructor restores exactly them, keeping the short
    // timings from initTestCase for later cases.
    explicit ProbeInterval(uint32_t ms)
    {
        uart_get_default_timing(&saved);
        uart_timing t = saved;
        t.probe_interval_ms = ms;
        uart_set_default_timing(&t);
    }
    ~ProbeInterval() { uart_set_default_timing(&saved); }
    uart_timing saved{};
};

// unique_ptr calls this only for a non-null pointer, so a failed libuart_open needs no close.
struct ConnCloser {
    void operator()(conn_mgr *c) const { libuart_close(c); }
};
using Conn = std::unique_ptr<conn_mgr, ConnCloser>;

} // namespace

class TestSerialLink : public QObject
{
    Q_OBJECT

private:
    // Replaced in init for every case, so queued answers and recorded frames never carry over.
    std::unique_ptr<PtyPeer> m_peer;

    // Opens a connection to the peer and waits until a probe connected it.
    Conn connectToPeer()
    {
        Conn conn(libuart_open(m_peer->portPath().c_str(), recordState));
        // A null open skips the wait. If state 1 is not seen within 5 s, the local Conn is
        // destroyed on return, which closes the connection, and the caller gets an empty one to
        // QVERIFY.
        if (conn && !QTest::qWaitFor([&] { return libuart_get_state(conn.get()) == 1; }, 5000))
            return Conn();
        return conn;
    }

private slots:
    // Runs once before all cases, so every connection opened later uses these waits unless
    // ProbeInterval changes them for one case.
    void initTestCase()
    {
        // Short waits: no test here waits for real seconds.
        uart_timing t;
        uart_get_default_timing(&t);
        t.probe_interval_ms = 100;
        t.probe_answer_ms = 300;
        t.handshake_ms = 500;
        t.ack_wait_ms = 300;
        t.frame_header_ms = 300;
        t.frame_data_ms = 500;
        t.split_gap_ms = 1;
        uart_set_default_timing(&t);
    }

    void init()
    {
        // Checked at once because every case needs the pseudo-terminal path.
        m_peer = std::make_unique<PtyPeer>();
        QVERIFY(m_peer->isOpen());
        std::lock_guard<std::mutex> lock(g_statesMutex);
        g_states.clear();
    }

    // Runs after the case body, by which time the case's local Conn has gone out of scope and
    // closed, so the peer outlives each connection.
    void cleanup() { m_peer.reset(); }

    void crc16_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("crc");
        // An empty input leaves the starting value 0 unchanged. The 0x9752 row is the value that
        // ends the three-byte frame in frameBytes.
        QTest::newRow("empty") << QByteArray() << 0x0000;
        QTest::newRow("123") << QByteArray("123") << 0x9752;
        QTest::newRow("check string") << QByteArray("123456789") << 0x31C3;
    }

    void crc16()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, crc);
        QCOMPARE(int(uart_crc16(0, data.constData(), data.size())), crc);
    }

    void frameBytes()
    {
        uint8_t frame[UART_FRAME_MAX];
        const uint8_t data[] = {0x31, 0x32, 0x33};
        // The expected wire bytes read as: lead 0x01, block 1, its complement 0xFE, the length 3,
        // the data, then the CRC of "123" (0x9752 from the crc16 table), high byte first.
        const int len = uart_build_frame(1, data, 3, frame);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(frame), len), QByteArray::fromHex("0101FE0331323397 52"));

        const QByteArray block = pattern(1024);
        // A 1024-byte block takes lead 0x02 and no length byte: 3 header bytes + 1024 + 2 CRC =
        // 1029. Block 7 carries the complement 0xF8 = 255 - 7.
        const int longLen = uart_build_frame(7, reinterpret_cast<const uint8_t *>(block.constData()), 1024, frame);
        QCOMPARE(longLen, 1029);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(frame), 3), QByteArray::fromHex("0207F8"));
        const uint16_t crc = uart_crc16(0, block.constData(), 1024);
        QCOMPARE(int(frame[1027]), crc >> 8);
        QCOMPARE(int(frame[1028]), crc & 0xff);
        // 300 bytes is more than the 176 a short frame carries and is not the 1024 of a long one,
        // so the builder writes nothing and returns 0.
        QCOMPARE(uart_build_frame(1, data, 300, frame), 0); // fits no frame
    }

    void portSettings()
    {
        const port_handle port = port_open(m_peer->portPath().c_str());
        QVERIFY(port != PORT_INVALID);
        // uart_port_setup must run first; the getters then report 115200 baud, 8 data bits, 1 stop
        // bit and parity 0.
        QCOMPARE(uart_port_setup(port), 0);
        QCOMPARE(uart_get_baudrate(port), 115200);
        QCOMPARE(uart_get_databits(port), 8);
        QCOMPARE(uart_get_stopbits(port), 1);
        QCOMPARE(uart_get_parity(port), 0);
        QCOMPARE(uart_set_stopbits(port, 2), 0);
        QCOMPARE(uart_get_stopbits(port), 2);
        // Only 1 or 2 stop bits are accepted. An unsupported baud rate returns -1 and leaves the
        // previous rate in place, as the next check confirms.
        QCOMPARE(uart_set_stopbits(port, 3), -1);
        QCOMPARE(uart_set_baudrate(port, 12345), -1);
        QCOMPARE(uart_get_baudrate(port), 115200);
        port_close(port);
    }

    void openFailsForMissingPort()
    {
        // Capture starts before the open so that its error line is caught.
        StdoutCapture out;
        conn_mgr *conn = libuart_open("/nonexistent/tty", recordState);
        const QString text = out.text();
        QVERIFY(!conn);
        QVERIFY(text.contains("[ERROR] libuart_open() - Failed to open COM device."));
    }

    void refusesWhenNotConnected()
    {
        // A silent peer never confirms a probe, so the connection stays in state 0 for every call
        // below.
        m_peer->setProbeReply(PtyPeer::ProbeReply::Silent);
        Conn conn(libuart_open(m_peer->portPath().c_str(), recordState));
        QVERIFY(conn);
        StdoutCapture out;
        char buf[4] = {};
        // A braced list evaluates its elements left to right, so the calls run, and print, in the
        // order of the expected results.
        const QList<int> results{libuart_send(conn.get(), "abc", 3), libuart_recv(conn.get(), buf, 4, 100),
                                 libuart_send(nullptr, "abc", 3), libuart_get_state(nullptr)};
        const QString text = out.text();
        // Not-ready and null connections both give -1, while the state of a null connection reads
        // as 0 rather than as an error.
        QCOMPARE(results, (QList<int>{-1, -1, -1, 0}));
        QVERIFY(text.contains("[ERROR] libuart_send() - Connection is not ready"));
        QVERIFY(text.contains("[ERROR] libuart_recv() - Connection is not ready"));
        QVERIFY(text.contains("[ERROR] libuart_send() - Connection is NULL"));
    }

    void probeConnectsAndLoses_data()
    {
        QTest::addColumn<PtyPeer::ProbeReply>("reply");
        // Both an ACK and a reset answer to a probe must lead to state 1.
        QTest::newRow("ACK") << PtyPeer::ProbeReply::Ack;
        QTest::newRow("reset") << PtyPeer::ProbeReply::Reset;
    }

    void probeConnectsAndLoses()
    {
        QFETCH(PtyPeer::ProbeReply, reply);
        m_peer->setProbeReply(reply);
        Conn conn = connectToPeer();
        QVERIFY(conn);
        QCOMPARE(recordedStates(), QList<int>{1});

        // GIVEN a connected device WHEN it stops answering probes THEN one
        // probe takes the state to 0 and the callback hears it once.
        m_peer->setProbeReply(PtyPeer::ProbeReply::Silent);
        // Waits up to 3 s, which is many 100 ms probe intervals, for the drop.
        QTRY_COMPARE_WITH_TIMEOUT(libuart_get_state(conn.get()), 0, 3000);
        // 400 ms covers about four more probe intervals, so a callback fired on each silent probe
        // would add further zeros.
        QTest::qWait(400); // further silent probes change nothing
        QCOMPARE(recordedStates(), (QList<int>{1, 0})); // exactly once
    }

    void probeAnsweredWithOtherByteKeepsState()
    {
        m_peer->setProbeReply(PtyPeer::ProbeReply::Other);
        Conn conn(libuart_open(m_peer->portPath().c_str(), recordState));
        QVERIFY(conn);
        // Three probes at the 100 ms interval show the other byte was seen several times without
        // ever connecting.
        QVERIFY(m_peer->waitFor([&] { return m_peer->probeCount() >= 3; }, 3000));
        QCOMPARE(libuart_get_state(conn.get()), 0);
        QVERIFY(recordedStates().isEmpty());
    }

    void sendSplitsIntoFrames_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("frameData");
        // Each row gives the data length of every expected frame. A short frame carries up to 176
        // bytes, and a full 1024-byte long frame is used whenever that many bytes remain. So 500
        // gives 176, 176, 148; 1100 gives 1024 then a short 76; 2049 gives 1024, 1024, 1.
        QTest::newRow("3 bytes") << 3 << QList<int>{3};
        QTest::newRow("176 bytes") << 176 << QList<int>{176};
        QTest::newRow("500 bytes") << 500 << QList<int>{176, 176, 148};
        QTest::newRow("1024 bytes") << 1024 << QList<int>{1024};
        QTest::newRow("1100 bytes") << 1100 << QList<int>{1024, 76};
        QTest::newRow("2049 bytes") << 2049 << QList<int>{1024, 1024, 1};
    }

    void sendSplitsIntoFrames()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, frameData);
        Conn conn = connectToPeer();
        QVERIFY(conn);
        const QByteArray data = pattern(size);
        QCOMPARE(libuart_send(conn.get(), data.constData(), size), size);

        const auto frames = m_peer->frames();
        QList<int> lengths, wire, blocks;
        for (const auto &f : frames) {
            lengths.append(int(f.data.size()));
            wire.append(f.wireLength);
            blocks.append(f.blk);
            QVERIFY(f.crcOk);
            // The lead byte tells the frame kind: 0x02 only for a 1024-byte frame, 0x01 otherwise.
            QCOMPARE(int(f.lead), f.data.size() == 1024 ? 0x02 : 0x01);
        }
        QCOMPARE(lengths, frameData);
        for (int i = 0; i < lengths.size(); ++i) {
            // Short frames add 6 bytes of framing to their data and long ones add 5, matching the
            // 1029 in frameBytes.
            QCOMPARE(wire[i], lengths[i] == 1024 ? 1029 : lengths[i] + 6);
            // Block numbers start at 1 on a fresh connection.
            QCOMPARE(blocks[i], i + 1);
        }
        // The joined frame data must equal the sent pattern, which proves the order and that
        // nothing was duplicated.
        QCOMPARE(m_peer->receivedData(), bytes(data));
    }

    void blockNumbersRunOnAcrossSendsAndWrap()
    {
        Conn conn = connectToPeer();
        QVERIFY(conn);
        const QByteArray block = pattern(1024);
        QCOMPARE(libuart_send(conn.get(), block.constData(), 1024), 1024);
        QCOMPARE(libuart_send(conn.get(), block.constData(), 1024), 1024);
        // 254 more frames take the number from 3 past 255 to 0.
        for (int i = 0; i < 254; ++i)
            QCOMPARE(libuart_send(conn.get(), "x", 1), 1);
        // 300 bytes splits into 176 and 124, the two frames after the wrap. The count runs ...255,
        // 0, 1, 2, so 0 is a valid block number.
        const QByteArray twoFrames = pattern(300);
        QCOMPARE(libuart_send(conn.get(), twoFrames.constData(), 300), 300);

        const auto frames = m_peer->frames();
        // 2 long frames + 254 one-byte frames + 2 short frames = 258.
        QCOMPARE(int(frames.size()), 258);
        QCOMPARE(int(frames[0].blk), 1);
        QCOMPARE(int(frames[1].blk), 2);
        QCOMPARE(int(frames[254].blk), 255);
        QCOMPARE(int(frames[255].blk), 0);
        QCOMPARE(int(frames[256].blk), 1);
        QCOMPARE(int(frames[257].blk), 2);
        // Every frame's complement byte is 255 minus its number, for example 0xFE for block 1.
        for (const auto &f : frames)
            QCOMPARE(int(f.complement), 255 - f.blk);
    }

    void sendAnswers_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<std::vector<PtyPeer::FrameAnswer>>("answers");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("framesSent");
        QTest::addColumn<bool>("dropsToDetecting");
        QTest::addColumn<QString>("message");

        // Each Answer is used for one frame in turn. Once the queue is empty, the peer's default
        // answer applies; these rows show it is accepted, since 3 NAKs lead to a fourth copy that
        // succeeds.
        const std::vector<Answer> nak3(3, Answer::Nak);
        const std::vector<Answer> nak9(9, Answer::Nak);
        const std::vector<Answer> nak10(10, Answer::Nak);
        std::vector<Answer> ackThenNak10{Answer::Ack};
        ackThenNak10.insert(ackThenNak10.end(), nak10.begin(), nak10.end());

        QTest::newRow("3 NAKs: sent again") << 100 << nak3 << 100 << 4 << false << QString();
        QTest::newRow("9 NAKs: sent again") << 100 << nak9 << 100 << 10 << false << QString();
        // Ten refusals are the limit. The tenth NAK ends the send with 0 bytes counted, still in
        // state 1, while nine NAKs leave a tenth attempt that succeeds.
        QTest::newRow("10 NAKs: gives up, stays connected") << 100 << nak10 << 0 << 10 << false << QString();
        // The 1100 bytes go as 1024 + 76. The long frame's ACK counts 1024 bytes before the short
        // frame is refused ten times, so 1 + 10 = 11 frames are seen.
        QTest::newRow("ACK then 10 NAKs: counts the first frame") << 1100 << ackThenNak10 << 1024 << 11 << false
                                                                 << QString();
        // Silence, unlike a NAK, ends the send at once and moves the connection to state 0, which
        // the callback reports.
        QTest::newRow("no answer: detecting")
            << 100 << std::vector<Answer>{Answer::Silent} << 0 << 1 << true
            << QString("[ERROR] libuart_send() - Waiting resp timeout, switch to detecting state.");
        // 500 bytes would go as 176, 176, 148. Only the first frame is acknowledged, so 176 is
        // returned after 2 frames.
        QTest::newRow("second frame unanswered")
            << 500 << std::vector<Answer>{Answer::Ack, Answer::Silent} << 176 << 2 << true
            << QString("Waiting resp timeout");
    }

    void sendAnswers()
    {
        QFETCH(int, size);
        QFETCH(std::vector<PtyPeer::FrameAnswer>, answers);
        QFETCH(int, result);
        QFETCH(int, framesSent);
        QFETCH(bool, dropsToDetecting);
        QFETCH(QString, message);

        Conn conn = connectToPeer();
        QVERIFY(conn);
        m_peer->queueFrameAnswers(answers);
        StdoutCapture out;
        const QByteArray data = pattern(size);
        const int sent = libuart_send(conn.get(), data.constData(), size);
        const QString text = out.text();
        QCOMPARE(sent, result);
        QCOMPARE(int(m_peer->frames().size()), framesSent);
        QCOMPARE(recordedStates().contains(0), dropsToDetecting);
        if (!message.isEmpty())
            QVERIFY2(text.contains(message), qPrintable(text));
        // A frame sent again keeps its block number; the next one takes the
        // number after it.
        const auto frames = m_peer->frames();
        // Trace for the 3-NAK row: frames 0, 1 and 2 are refused and keep block 1, and frame 3 is
        // still block 1.
        int expectedBlk = 1;
        for (size_t i = 0; i < frames.size(); ++i) {
            QCOMPARE(int(frames[i].blk), expectedBlk);
            // Frames past the queued answers got the default acceptance, so they advance the
            // number as an Ack would.
            if (i >= answers.size() || answers[i] == Answer::Ack)
                ++expectedBlk;
        }
    }

    void sendRequestRefused_data()
    {
        QTest::addColumn<PtyPeer::RequestReply>("reply");
        QTest::newRow("refused") << PtyPeer::RequestReply::Refuse;
        QTest::newRow("never answered") << PtyPeer::RequestReply::Silent;
    }

    void sendRequestRefused()
    {
        QFETCH(PtyPeer::RequestReply, reply);
        Conn conn = connectToPeer();
        QVERIFY(conn);
        m_peer->setSendRequestReply(reply);
        // The send request is answered before any frame goes out, so a refusal or silence returns
        // 0 with nothing on the wire and drops the state.
        QCOMPARE(libuart_send(conn.get(), "abc", 3), 0);
        QVERIFY(m_peer->frames().empty());
        // The next probe may connect again at once: only the start is fixed.
        QCOMPARE(recordedStates().mid(0, 2), (QList<int>{1, 0}));
    }

    void receive_data()
    {
        QTest::addColumn<int>("size");        // bytes the peer has
        QTest::addColumn<int>("asked");       // bytes the host asks for
        QTest::addColumn<bool>("can");
        QTest::addColumn<std::vector<PtyPeer::FrameFault>>("faults");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("hostAnswers"); // 0 = no answer
        QTest::addColumn<QString>("message");

        const std::vector<Fault> none;
        // 400 bytes arrive as 176, 176 and 48, each answered 0x06, which gives three answer bytes.
        QTest::newRow("short frames") << 400 << 400 << false << none << 400 << QByteArray::fromHex("060606")
                                      << QString();
        QTest::newRow("long and short") << 1100 << 1100 << false << none << 1100 << QByteArray::fromHex("0606")
                                        << QString();
        // With CAN, the peer ends the transfer early and the host returns the 50 bytes it has.
        // Without CAN, the 1500 ms deadline ends the same receive with the same 50 bytes and an
        // error line.
        QTest::newRow("CAN before all arrived") << 50 << 100 << true << none << 50 << QByteArray::fromHex("06")
                                                << QString();
        QTest::newRow("deadline passes") << 50 << 100 << false << none << 50 << QByteArray::fromHex("06")
                                         << QString("[ERROR] libuart_recv() - Read data time out.");
        // The corrupted frame is answered 0x15, and the copy that follows is answered 0x06.
        QTest::newRow("bad CRC: NAK, then the frame again")
            << 100 << 100 << false << std::vector<Fault>{Fault::BadCrc} << 100 << QByteArray::fromHex("1506")
            << QString("[ERROR] recv_short_frame_data() - CRC16 error, 0x");
        // A bad complement gets no answer at all, shown as the 0x00 placeholder before the 0x06
        // that completes the row.
        QTest::newRow("bad complement: no answer")
            << 100 << 100 << false << std::vector<Fault>{Fault::BadComplement} << 100
            << QByteArray::fromHex("0006") << QString("[ERROR] recv_short_frame_data() - blk no error blk1 1 blk2 1");
        QTest::newRow("bad CRC in a long frame")
            << 1024 << 1024 << false << std::vector<Fault>{Fault::BadCrc} << 1024 << QByteArray::fromHex("1506")
            << QString("[ERROR] recv_long_frame_data() - CRC16 error");
    }

    void receive()
    {
        QFETCH(int, size);
        QFETCH(int, asked);
        QFETCH(bool, can);
        QFETCH(std::vector<PtyPeer::FrameFault>, faults);
        QFETCH(int, result);
        QFETCH(QByteArray, hostAnswers);
        QFETCH(QString, message);

        Conn conn = connectToPeer();
        QVERIFY(conn);
        // The peer serves a queued Reply for the host's next receive request.
        PtyPeer::Reply reply;
        reply.data = bytes(pattern(size));
        reply.endWithCan = can;
        reply.faults = faults;
        m_peer->queueReply(reply);

        StdoutCapture out;
        QByteArray buf(asked, '\0');
        // 1500 ms is the overall deadline for this receive.
        const int received = libuart_recv(conn.get(), buf.data(), asked, 1500);
        const QString text = out.text();
        QCOMPARE(received, result);
        // Only the first result bytes are compared, so rows that stop short leave the rest of buf
        // unchecked.
        QCOMPARE(buf.left(result), pattern(size).left(result));
        // The peer records the answer to its last frame after the host has it.
        QVERIFY(m_peer->waitFor([&] { return int(m_peer->hostAnswers().size()) >= hostAnswers.size(); }, 1000));
        const auto answers = m_peer->hostAnswers();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(answers.data()), int(answers.size())), hostAnswers);
        // None of these faults costs the connection: each row must end in state 1.
        QCOMPARE(libuart_get_state(conn.get()), 1);
        if (!message.isEmpty())
            QVERIFY2(text.contains(message), qPrintable(text));
    }

    void receiveNeverWritesPastTheBuffer()
    {
        Conn conn = connectToPeer();
        QVERIFY(conn);
        PtyPeer::Reply reply;
        reply.data = bytes(pattern(150)); // one short frame of 150 bytes
        m_peer->queueReply(reply);

        StdoutCapture out;
        // The 16 guard bytes past the 60 the host offers must keep their 0x5a fill.
        QByteArray buf(60 + 16, '\x5a');
        const int received = libuart_recv(conn.get(), buf.data(), 60, 1500);
        const QString text = out.text();
        QCOMPARE(received, 60);
        QCOMPARE(buf.left(60), pattern(150).left(60));
        QCOMPARE(buf.mid(60), QByteArray(16, '\x5a'));
        // 150 - 60 = 90 bytes of the frame are thrown away and reported.
        QVERIFY(text.contains("frame data exceeds the buffer, 90 bytes dropped"));
    }

    void receiveMeetsReset()
    {
        Conn conn = connectToPeer();
        QVERIFY(conn);
        PtyPeer::Reply reply;
        // A refused reply ends the receive with 0 and takes the state to 0.
        reply.refuse = true;
        m_peer->queueReply(reply);
        char buf[16];
        QCOMPARE(libuart_recv(conn.get(), buf, 16, 1500), 0);
        // The next probe may connect again at once: only the start is fixed.
        QCOMPARE(recordedStates().mid(0, 2), (QList<int>{1, 0}));
    }

    void dropWakesTheProbe_data()
    {
        QTest::addColumn<Drop>("drop");
        QTest::newRow("send handshake refused") << Drop::SendRefused;
        QTest::newRow("receive handshake refused") << Drop::RecvRefused;
        QTest::newRow("frame unanswered") << Drop::FrameUnanswered;
        QTest::newRow("'A' during a receive") << Drop::ResetInReceive;
    }

    void dropWakesTheProbe()
    {
        QFETCH(Drop, drop);
        // GIVEN a connection that would probe again only a minute after its
        // last confirmation
        ProbeInterval minute(60000);
        // The minute-long interval lasts until the guard goes at the end of this case. So the 5 s
        // reconnect below can only come from a probe set off by the drop itself.
        Conn conn = connectToPeer();
        QVERIFY(conn);

        // WHEN a transfer loses the connection once
        char buf[16];
        StdoutCapture out;
        // Starts at -1 so that a branch which never assigned it cannot pass the check for 0.
        int result = -1;
        switch (drop) {
        case Drop::SendRefused:
            m_peer->refuseNextRequest();
            result = libuart_send(conn.get(), "abc", 3);
            break;
        case Drop::RecvRefused:
            m_peer->refuseNextRequest();
            result = libuart_recv(conn.get(), buf, 16, 1500);
            break;
        case Drop::FrameUnanswered:
            m_peer->queueFrameAnswers({Answer::Silent});
            result = libuart_send(conn.get(), "abc", 3);
            break;
        case Drop::ResetInReceive: {
            PtyPeer::Reply reply;
            reply.refuse = true;
            m_peer->queueReply(reply);
            result = libuart_recv(conn.get(), buf, 16, 1500);
            break;
        }
        }
        const QString text = out.text();
        // On failure, the captured output is printed to show which error the library logged.
        QVERIFY2(result == 0, qPrintable(text));

        // THEN state 0 is probed at once and the device, which answers,
        // is connected again long before the interval
        QTRY_COMPARE_WITH_TIMEOUT(libuart_get_state(conn.get()), 1, 5000);
        // Exactly one drop and one reconnect: 1 from the first connect, 0 from the transfer, 1
        // from the probe.
        QCOMPARE(recordedStates(), (QList<int>{1, 0, 1}));
        // A full send afterwards proves the link works again, not just the state value.
        QCOMPARE(libuart_send(conn.get(), "abc", 3), 3);
    }

    void receiveRequestRefused()
    {
        Conn conn = connectToPeer();
        QVERIFY(conn);
        m_peer->setRecvRequestReply(PtyPeer::RequestReply::Refuse);
        char buf[16];
        // Refusing the receive request returns 0 with no data and drops the state, as the
        // send-side refusal does.
        QCOMPARE(libuart_recv(conn.get(), buf, 16, 1500), 0);
        // The next probe may connect again at once: only the start is fixed.
        QCOMPARE(recordedStates().mid(0, 2), (QList<int>{1, 0}));
    }
};

QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_serial_link.moc"
