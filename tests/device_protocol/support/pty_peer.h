// A device at the far end of a pseudo-terminal pair that speaks the serial
// link's frame protocol: it answers probes and transfer requests, receives and
// acknowledges the host's frames, and sends frames of queued replies. Faults
// (silence, refusals, NAKs, bad CRCs, bad complements, CAN) come on demand.
#ifndef PTY_PEER_H
#define PTY_PEER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PtyPeer
{
public:
    enum class ProbeReply { Ack, Reset, Other, Silent };
    enum class RequestReply { Ack, Refuse, Silent };
    enum class FrameAnswer { Ack, Nak, Silent };
    enum class FrameFault { None, BadCrc, BadComplement };

    // One transfer that the peer sends on the host's next receive request.
    struct Reply {
        std::vector<uint8_t> data;
        bool endWithCan = false;        // CAN after the data
        bool refuse = false;            // 'A' instead of any frame
        std::vector<FrameFault> faults; // fault of each sent frame, in order; a faulty frame is sent again
    };

    // One frame as the host sent it.
    struct Frame {
        uint8_t lead = 0;    // SOH or STX
        uint8_t blk = 0;
        uint8_t complement = 0;
        std::vector<uint8_t> data;
        bool crcOk = false;
        int wireLength = 0;  // bytes of the whole frame
    };

    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    bool isOpen() const { return m_master >= 0; }
    // Device path of the host's end.
    std::string portPath() const { return m_slavePath; }

    void setProbeReply(ProbeReply reply);
    void setSendRequestReply(RequestReply reply); // answer to DC1
    void setRecvRequestReply(RequestReply reply); // answer to DC2
    // The next DC1 or DC2 is refused, whatever the set answer; later ones
    // get the set answer again.
    void refuseNextRequest();
    // Answers to the host's next frames, in order; once used up, a frame with
    // a good CRC gets ACK and a bad one NAK.
    void queueFrameAnswers(const std::vector<FrameAnswer> &answers);
    void queueReply(const Reply &reply);
    // Called on the peer's thread with the data of every accepted host frame,
    // before the frame is acknowledged: a device model queues its replies here.
    void setOnData(std::function<void(const std::vector<uint8_t> &)> onData);

    std::vector<Frame> frames() const;
    std::vector<uint8_t> receivedData() const; // data of all accepted frames
    // Answers the host gave to the peer's frames (ACK, NAK, or 0 for none).
    std::vector<uint8_t> hostAnswers() const;
    int probeCount() const;
    int repliesLeft() const;

    // Waits (up to ms) until the predicate holds over the peer's records.
    bool waitFor(const std::function<bool()> &condition, int ms) const;

private:
    void run();
    bool readByte(uint8_t *byte, int waitMs);
    bool readExact(uint8_t *buf, int n, int waitMs);
    void writeBytes(const std::vector<uint8_t> &bytes);
    void receiveFrame(uint8_t lead);
    void sendReply(const Reply &reply);
    void answerRequest(RequestReply reply);
    // The answer to a DC1 or DC2 whose set answer is set; m_mutex held.
    RequestReply requestReplyLocked(RequestReply set);

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    ProbeReply m_probeReply = ProbeReply::Ack;
    RequestReply m_sendRequestReply = RequestReply::Ack;
    RequestReply m_recvRequestReply = RequestReply::Ack;
    bool m_refuseNextRequest = false;
    std::deque<FrameAnswer> m_frameAnswers;
    std::deque<Reply> m_replies;
    std::function<void(const std::vector<uint8_t> &)> m_onData;
    std::vector<Frame> m_frames;
    std::vector<uint8_t> m_received;
    std::vector<uint8_t> m_hostAnswers;
    int m_probes = 0;
};

#endif
