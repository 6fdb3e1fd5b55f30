// A device record over the serial link: one command exchange (0x00) whose
// CBWs, data and CSWs travel as frames over a pseudo-terminal.
#include "quillink.h"
#include "uart_device.h"

#include "support/pty_peer.h"

#include <QtEndian>
#include <QtTest>

#include <mutex>

namespace {

// Every command block the host sends is this many bytes, and onData cuts them from the stream by
// count alone.
constexpr int kCbwLen = 31;

// The device behind the peer, at packet level: it reads CBWs and data from
// the host's frames and queues its data replies and CSWs for the host's
// receive requests.
class PacketDevice
{
public:
    // The callback may bring part of a CBW or data packet, or more than one, so onData buffers in
    // m_pending.
    explicit PacketDevice(PtyPeer &peer) : m_peer(peer)
    {
        peer.setOnData([this](const std::vector<uint8_t> &data) { onData(data); });
    }

    QList<QByteArray> cbws() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_cbws;
    }
    QList<QByteArray> dataPackets() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dataPackets;
    }

private:
    void onData(const std::vector<uint8_t> &data)
    {
        // The lock keeps the getters, called from the case body, from reading while data is being
        // parsed.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.append(reinterpret_cast<const char *>(data.data()), int(data.size()));
        for (;;) {
            // A negative m_wantData means the next bytes are a CBW. Otherwise it is the count of
            // data bytes expected for the last CBW.
            if (m_wantData < 0) {
                if (m_pending.size() < kCbwLen)
                    return;
                const QByteArray cbw = m_pending.left(kCbwLen);
                m_pending.remove(0, kCbwLen);
                m_cbws << cbw;
                // The tag at bytes 4–7 and the length at 8–11 are little-endian, and the tag is
                // echoed in each CSW.
                m_tag = qFromLittleEndian<quint32>(cbw.constData() + 4);
                const int length = int(qFromLittleEndian<quint32>(cbw.constData() + 8));
                // For a receive, the device queues the data reply and then the CSW. It uses the
                // next prepared reply, or zeros of the asked length when none is queued.
                if (uint8_t(cbw[12]) == 0x80) { // the host receives
                    reply(m_replies.isEmpty() ? QByteArray(length, '\0') : m_replies.takeFirst());
                    reply(csw());
                } else if (length == 0) {
                    reply(csw());
                } else {
                    // A send with data holds back the CSW until that many bytes arrive. The loop
                    // returns until then and carries on if more data is already pending.
                    m_wantData = length;
                }
            } else {
                if (m_pending.size() < m_wantData)
                    return;
                const QByteArray packet = m_pending.left(m_wantData);
                m_pending.remove(0, m_wantData);
                m_wantData = -1;
                m_dataPackets << packet;
                // Only a 16-byte header with byte 6 zero prepares the replies for the two receives
                // that follow.
                if (packet.startsWith("UPGC") && packet.size() == 16 && packet[6] == 0x00)
                    queueHwinfoReplies();
                reply(csw());
            }
        }
    }

    void queueHwinfoReplies()
    {
        QByteArray resp(16, '\0');
        memcpy(resp.data(), "UPGS\x01\x01\x00\x00", 8);
        // 108 = 0x6c is the length the host then asks for, as the third CBW shows.
        qToLittleEndian<quint32>(108, resp.data() + 8);
        QByteArray info(108, '\0');
        info[40] = 1;    // U-Boot runs
        info[41] = 0x05; // secure boot and anti-rollback
        m_replies << resp << info;
    }

    QByteArray csw() const
    {
        // 13 bytes, zero after the tag.
        QByteArray status(13, '\0');
        memcpy(status.data(), "USBS", 4);
        qToLittleEndian<quint32>(m_tag, status.data() + 4);
        return status;
    }

    void reply(const QByteArray &bytes)
    {
        PtyPeer::Reply r;
        r.data.assign(bytes.begin(), bytes.end());
        m_peer.queueReply(r);
    }

    PtyPeer &m_peer;
    // Mutable so the const getters can lock it.
    mutable std::mutex m_mutex;
    QByteArray m_pending;
    int m_wantData = -1;
    quint32 m_tag = 0;
    QList<QByteArray> m_replies;
    QList<QByteArray> m_cbws;
    QList<QByteArray> m_dataPackets;
};

} // namespace

class TestSerialPacket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        uart_timing t;
        uart_get_default_timing(&t);
        t.probe_interval_ms = 200;
        t.ack_wait_ms = 200;
        uart_set_default_timing(&t);
    }

    void hwinfoOverTheSerialLink()
    {
        orvupg_exit();
        PtyPeer peer;
        QVERIFY(peer.isOpen());
        PacketDevice device(peer);

        upg_device *dev = orvupg_open_uart_device(peer.portPath().c_str(), nullptr);
        QVERIFY(dev);
        // The record reports transport 1 and has no handle set.
        QCOMPARE(orvupg_get_transport(dev), 1);
        QVERIFY(!dev->handle);
        // A command is sent only once the link has reached state 1.
        QTRY_COMPARE_WITH_TIMEOUT(orvupg_get_uart_state(dev), 1, 5000);

        upg_hwinfo info{};
        const int rc = orvupg_cmd_get_hwinfo(dev, &info);
        // Closed before the checks, because a failing QCOMPARE returns from the function and would
        // skip the close.
        orvupg_close_uart_device(dev);

        QCOMPARE(rc, 0);
        QCOMPARE(int(info.boot_stage), 1);
        QCOMPARE(int(info.security), 0x05);
        // Header packet, response packet, reply packet: tags 0, 1, 2 with
        // the flags and lengths of a send and two receives.
        const QList<QByteArray> cbws = device.cbws();
        QCOMPARE(cbws.size(), 3);
        QCOMPARE(cbws[0].toHex(), QByteArray("55534243000000001000000000000101000000000000000000000000000000"));
        // By the offsets PacketDevice reads, the second CBW has tag 1, length 0x10 = 16 and flag
        // 0x80; the next has tag 2 and length 0x6c = 108.
        QCOMPARE(cbws[1].mid(4, 12).toHex(), QByteArray("010000001000000080000102"));
        QCOMPARE(cbws[2].mid(4, 12).toHex(), QByteArray("020000006c00000080000102"));
        // The command header: "UPGC", protocol 1, version 1, code 0, length 0,
        // checksum 0x43475156.
        QCOMPARE(device.dataPackets(), QList<QByteArray>{QByteArray::fromHex("55504743010100000000000056514743")});
    }

    void serialRecordNeedsAPort()
    {
        // A missing port gives no record, the null getter returns 0, and closing null is
        // tolerated.
        QVERIFY(!orvupg_open_uart_device("/nonexistent/tty", nullptr));
        QCOMPARE(orvupg_get_uart_state(nullptr), 0);
        orvupg_close_uart_device(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestSerialPacket)
#include "tst_serial_packet.moc"
