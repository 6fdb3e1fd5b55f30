/*
 * Plays the device end of a pseudo-terminal: a thread started in the constructor reads the master
 * side byte by byte and dispatches probes, send requests (DC1), receive requests (DC2) and host
 * frames (SOH or STX). Test code on other threads sets answers and queues replies and frame
 * answers through the setters, and reads the records through the getters; those settings, queues
 * and records are guarded by m_mutex, and m_changed wakes waitFor() after records change. The
 * destructor sets m_stop, which the read, write and reply loops check, and joins the thread before
 * closing both descriptors.
 */
#include "pty_peer.h"

#include "libuart.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr uint8_t SOH = 0x01, STX = 0x02, ACK = 0x06, DC1 = 0x11, DC2 = 0x12, NAK = 0x15,
                  CAN = 0x18, PROBE = 0x43, REFUSE = 0x41;

// How long the peer waits for the host's answer to one of its frames.
constexpr int kAnswerWaitMs = 500;

// Frame layout: lead (STX for 1024 bytes, else SOH), block number, 255 minus it, a length byte for
// SOH only, the data, then the CRC-16 high byte first; block 3 with 10 bytes starts 01 03 FC 0A
// and is 16 bytes long.
std::vector<uint8_t> buildFrame(uint8_t blk, const uint8_t *data, int n, PtyPeer::FrameFault fault)
{
    std::vector<uint8_t> frame;
    frame.push_back(n == 1024 ? STX : SOH);
    frame.push_back(blk);
    // BadComplement writes blk itself, which can never equal 255 - blk, so the receiver's
    // complement check fails.
    frame.push_back(static_cast<uint8_t>(fault == PtyPeer::FrameFault::BadComplement ? blk : 255 - blk));
    if (n != 1024)
        frame.push_back(static_cast<uint8_t>(n));
    frame.insert(frame.end(), data, data + n);
    uint16_t crc = uart_crc16(0, data, n);
    if (fault == PtyPeer::FrameFault::BadCrc)
        crc ^= 0x0101;
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xff));
    return frame;
}

} // namespace

PtyPeer::PtyPeer()
{
    char name[128] = {};
    // On failure no thread starts and isOpen() reports false; the destructor then has nothing to
    // join or close.
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    m_slavePath = name;
    // Raw from the start, so nothing is echoed before the host sets the port up.
    struct termios tio;
    if (tcgetattr(m_slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(m_slave, TCSANOW, &tio);
    }
    // The thread starts last, once m_master is set, since run() reads from it straight away.
    m_thread = std::thread([this] { run(); });
}

PtyPeer::~PtyPeer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_master >= 0)
        close(m_master);
    if (m_slave >= 0)
        close(m_slave);
}

void PtyPeer::setProbeReply(ProbeReply reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_probeReply = reply;
}

void PtyPeer::setSendRequestReply(RequestReply reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sendRequestReply = reply;
}

void PtyPeer::setRecvRequestReply(RequestReply reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recvRequestReply = reply;
}

void PtyPeer::refuseNextRequest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseNextRequest = true;
}

// The one-shot refusal goes to whichever request arrives first, DC1 or DC2.
PtyPeer::RequestReply PtyPeer::requestReplyLocked(RequestReply set)
{
    if (!m_refuseNextRequest)
        return set;
    m_refuseNextRequest = false;
    return RequestReply::Refuse;
}

void PtyPeer::queueFrameAnswers(const std::vector<FrameAnswer> &answers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameAnswers.insert(m_frameAnswers.end(), answers.begin(), answers.end());
}

void PtyPeer::queueReply(const Reply &reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.push_back(reply);
}

void PtyPeer::setOnData(std::function<void(const std::vector<uint8_t> &)> onData)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onData = std::move(onData);
}

std::vector<PtyPeer::Frame> PtyPeer::frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::vector<uint8_t> PtyPeer::receivedData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<uint8_t> PtyPeer::hostAnswers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hostAnswers;
}

int PtyPeer::probeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_probes;
}

int PtyPeer::repliesLeft() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_replies.size());
}

bool PtyPeer::waitFor(const std::function<bool()> &condition, int ms) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The predicate runs without the lock because it usually calls getters that take m_mutex
    // themselves; the 5 ms wait also catches changes made without a notify, such as a DC1 answer.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

bool PtyPeer::readByte(uint8_t *byte, int waitMs)
{
    return readExact(byte, 1, waitMs);
}

bool PtyPeer::readExact(uint8_t *buf, int n, int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    int got = 0;
    while (got < n && !m_stop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        struct pollfd pfd = {m_master, POLLIN, 0};
        // Polls in slices of at most 20 ms so m_stop and the deadline are checked often.
        const int rc = poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 20)));
        if (rc <= 0)
            continue;
        // Partial reads add up until n bytes arrive, time runs out or m_stop is set.
        const ssize_t r = read(m_master, buf + got, static_cast<size_t>(n - got));
        if (r > 0)
            got += static_cast<int>(r);
        else
            usleep(1000); // no host end open yet, or it hung up
    }
    return got == n;
}

void PtyPeer::writeBytes(const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size() && !m_stop) {
        // A zero write is retried; errors other than EINTR and EAGAIN end the write with the rest
        // unsent.
        const ssize_t w = write(m_master, bytes.data() + done, bytes.size() - done);
        if (w > 0)
            done += static_cast<size_t>(w);
        else if (w < 0 && errno != EINTR && errno != EAGAIN)
            return;
    }
}

void PtyPeer::answerRequest(RequestReply reply)
{
    if (reply == RequestReply::Ack)
        writeBytes({ACK});
    else if (reply == RequestReply::Refuse)
        writeBytes({REFUSE});
}

void PtyPeer::run()
{
    while (!m_stop) {
        uint8_t byte = 0;
        // The 50 ms wait lets the loop see m_stop between bytes.
        if (!readByte(&byte, 50))
            continue;
        if (byte == PROBE) {
            ProbeReply reply;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_probes;
                reply = m_probeReply;
            }
            m_changed.notify_all();
            // Reset answers with REFUSE and a 0x00 byte; Silent writes nothing.
            if (reply == ProbeReply::Ack)
                writeBytes({ACK});
            else if (reply == ProbeReply::Reset)
                writeBytes({REFUSE, 0x00});
            else if (reply == ProbeReply::Other)
                writeBytes({0x55});
        } else if (byte == DC1) {
            RequestReply reply;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                reply = requestReplyLocked(m_sendRequestReply);
            }
            answerRequest(reply);
        } else if (byte == DC2) {
            RequestReply reply;
            Reply data;
            bool haveData = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                reply = requestReplyLocked(m_recvRequestReply);
                // A queued reply is taken only when the request is acknowledged; after a refusal
                // or silence it waits for the next DC2.
                if (reply == RequestReply::Ack && !m_replies.empty()) {
                    data = m_replies.front();
                    m_replies.pop_front();
                    haveData = true;
                }
            }
            answerRequest(reply);
            if (haveData)
                sendReply(data);
            m_changed.notify_all();
        } else if (byte == SOH || byte == STX) {
            receiveFrame(byte);
        }
        // Anything else (the host's ACK after a reset, stray bytes) is dropped.
    }
}

void PtyPeer::receiveFrame(uint8_t lead)
{
    Frame frame;
    frame.lead = lead;
    uint8_t hdr[3];
    // SOH frames carry a length byte after the complement; STX frames are always 1024 bytes.
    const int hdrLen = lead == SOH ? 3 : 2;
    // A header or body that does not arrive in time drops the frame without a record or an answer.
    if (!readExact(hdr, hdrLen, 500))
        return;
    frame.blk = hdr[0];
    frame.complement = hdr[1];
    const int len = lead == SOH ? hdr[2] : 1024;
    std::vector<uint8_t> body(static_cast<size_t>(len) + 2);
    if (!readExact(body.data(), len + 2, 1000))
        return;
    frame.data.assign(body.begin(), body.begin() + len);
    const uint16_t crc = static_cast<uint16_t>((body[static_cast<size_t>(len)] << 8) | body[static_cast<size_t>(len) + 1]);
    // crcOk covers both the CRC and the block complement.
    frame.crcOk = crc == uart_crc16(0, frame.data.data(), len) && frame.blk == 255 - frame.complement;
    frame.wireLength = 1 + hdrLen + len + 2;

    FrameAnswer answer = frame.crcOk ? FrameAnswer::Ack : FrameAnswer::Nak;
    std::function<void(const std::vector<uint8_t> &)> onData;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_frameAnswers.empty()) {
            answer = m_frameAnswers.front();
            m_frameAnswers.pop_front();
        }
        m_frames.push_back(frame);
        // Data counts only when the frame is good and answered with ACK; a queued Ack on a bad
        // frame is still sent, but its data is not recorded.
        if (answer == FrameAnswer::Ack && frame.crcOk) {
            m_received.insert(m_received.end(), frame.data.begin(), frame.data.end());
            onData = m_onData;
        }
    }
    // The callback is copied under the lock and called after it is released, so it may call
    // queueReply() without deadlocking.
    if (onData)
        onData(frame.data);
    if (answer == FrameAnswer::Ack)
        writeBytes({ACK});
    else if (answer == FrameAnswer::Nak)
        writeBytes({NAK});
    m_changed.notify_all();
}

void PtyPeer::sendReply(const Reply &reply)
{
    // A refusal sends REFUSE alone and reads one answer byte from the host, which is discarded.
    if (reply.refuse) {
        writeBytes({REFUSE});
        uint8_t ack;
        readByte(&ack, kAnswerWaitMs);
        return;
    }
    size_t sent = 0;
    size_t attempt = 0;
    uint8_t blk = 1;
    while (sent < reply.data.size() && !m_stop) {
        const size_t left = reply.data.size() - sent;
        // Full 1024-byte frames while that much is left, then SOH frames of at most 176 bytes:
        // 1300 bytes go as 1024, 176 and 100.
        const int n = left >= 1024 ? 1024 : static_cast<int>(std::min<size_t>(left, 176));
        // Faults are taken by attempt, not by block, so a resent frame takes the next entry; past
        // the list's end frames go out good.
        const FrameFault fault = attempt < reply.faults.size() ? reply.faults[attempt] : FrameFault::None;
        ++attempt;
        writeBytes(buildFrame(blk, reply.data.data() + sent, n, fault));
        uint8_t answer = 0;
        if (!readByte(&answer, kAnswerWaitMs))
            answer = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hostAnswers.push_back(answer);
        }
        // Only an ACK moves to the next block; a faulty frame that is not acknowledged is sent
        // again under the same block number.
        if (answer == ACK) {
            sent += static_cast<size_t>(n);
            ++blk;
        } else if (fault == FrameFault::None) {
            return; // the host gave up on a good frame
        }
    }
    // CAN follows the last frame, and is also sent when the data is empty.
    if (reply.endWithCan)
        writeBytes({CAN});
}
