// Opening, closing and the two transfers of a serial connection.
#include "libuart.h"

#include "conn_mgr.h"
#include "uart_frame.h"
#include "uart_settings.h"

#include "quillink_private.h"

#include <cstdio>
#include <new>

namespace {

// Maximum number of non-ACK answers to one frame within one send.
constexpr int kMaxFrameRetries = 10;

// Outcome of a transfer that leaves the state (and its time) as it is.
constexpr int kStateUnchanged = -1;

// The state is read under priv_mutex through libuart_get_state; failures are reported under the
// caller's name.
bool connection_ready(conn_mgr *conn, const char *func)
{
    if (!conn) {
        upg_error(func, "Connection is NULL\n");
        return false;
    }
    if (libuart_get_state(conn) != UART_STATE_CONNECTED) {
        upg_error(func, "Connection is not ready\n");
        return false;
    }
    return true;
}

// Sends the request byte (DC1 or DC2) and waits for the device's ACK; other
// bytes are skipped. A refusal, a failed write or silence until the
// handshake time-out all count as refused.
bool uart_request(conn_mgr *conn, uint8_t request)
{
    if (port_send(conn->port, &request, 1) != 1)
        return false;
    // One deadline covers the whole handshake, so skipped bytes do not extend the wait.
    const auto deadline = uart_clock::deadline_in(conn->timing.handshake_ms);
    for (;;) {
        uint8_t answer = 0;
        if (!port_wait_byte(conn->port, &answer, uart_clock::remaining_ms(deadline)))
            return false;
        if (answer == UART_ACK)
            return true;
        if (answer == UART_REFUSE)
            return false;
    }
}

bool uart_request_send(conn_mgr *conn)
{
    return uart_request(conn, UART_DC1);
}

bool uart_request_recv(conn_mgr *conn)
{
    return uart_request(conn, UART_DC2);
}

enum class frame_answer { ack, other, none };

// Waits up to ack_wait_ms for one byte; any byte but ACK, a refusal included, counts as other.
frame_answer wait_frame_answer(conn_mgr *conn)
{
    uint8_t answer = 0;
    if (!port_wait_byte(conn->port, &answer, static_cast<int>(conn->timing.ack_wait_ms)))
        return frame_answer::none;
    return answer == UART_ACK ? frame_answer::ack : frame_answer::other;
}

// The frames of one send, with port_mutex held. Returns the bytes the device
// acknowledged and the state the connection is left in.
int send_frames(conn_mgr *conn, const uint8_t *data, int n, int *state)
{
    *state = UART_STATE_CONNECTED;
    // If the handshake fails nothing has been sent, and the connection drops back to detecting.
    if (!uart_request_send(conn)) {
        *state = UART_STATE_DETECTING;
        return 0;
    }
    int sent = 0;
    int retries = 0;
    uint8_t frame[UART_FRAME_MAX];
    while (sent < n) {
        // The next frame's data length is chosen from the bytes still unsent, and the frame is
        // built with the current block number.
        const int len = uart_frame_data_len(n - sent);
        const int frame_len = uart_build_frame(conn->blk, data + sent, len, frame);
        if (port_send(conn->port, frame, frame_len) != frame_len) {
            *state = UART_STATE_DETECTING;
            return sent;
        }
        switch (wait_frame_answer(conn)) {
        case frame_answer::ack:
            // The block number advances only on ACK, so after a non-ACK answer the same frame is
            // rebuilt with the same number and data.
            ++conn->blk; // wraps from 255 to 0
            sent += len;
            break;
        case frame_answer::none:
            upg_error("libuart_send", "Waiting resp timeout, switch to detecting state.\n");
            *state = UART_STATE_DETECTING;
            return sent;
        case frame_answer::other:
            // Retries are counted over the whole send, not per frame.
            if (++retries >= kMaxFrameRetries) {
                *state = kStateUnchanged; // the device answers, it just does not accept
                return sent;
            }
            break;
        }
    }
    // Every byte was acknowledged, so the state stays connected.
    return sent;
}

// The frames of one receive, with port_mutex held.
int recv_frames(conn_mgr *conn, uint8_t *buf, int n, uart_clock::clock::time_point deadline, int *state)
{
    *state = UART_STATE_CONNECTED;
    if (!uart_request_recv(conn)) {
        *state = UART_STATE_DETECTING;
        return 0;
    }
    int received = 0;
    while (received < n) {
        const int left = uart_clock::remaining_ms(deadline);
        // The deadline was set before the handshake, so the handshake's time counts too; with a
        // 500 ms time-out and a 100 ms handshake, 400 ms are left for frames.
        if (left == 0) {
            upg_error("libuart_recv", "Read data time out.\n");
            break;
        }
        uint8_t lead = 0;
        // When no byte comes in time, the loop checks the time left again, and at zero it ends
        // with the time-out message.
        if (!port_wait_byte(conn->port, &lead, left))
            continue;
        // SOH leads a short frame and STX a long one; the readers fill at most n - received bytes,
        // and a negative result is logged while reading goes on. Other lead bytes are skipped.
        if (lead == UART_SOH || lead == UART_STX) {
            const bool is_short = lead == UART_SOH;
            const int got = is_short ? recv_short_frame_data(conn, buf + received, n - received)
                                     : recv_long_frame_data(conn, buf + received, n - received);
            if (got < 0)
                upg_error("libuart_recv", "%s\n", is_short ? "read short frame error." : "read long frame error.");
            else
                received += got;
        } else if (lead == UART_CAN) {
            // An early end by CAN leaves the state connected.
            return received; // the device has sent all it has
        } else if (lead == UART_REFUSE) {
            // The device's refusal is acknowledged before the connection drops to detecting.
            const uint8_t ack = UART_ACK;
            port_send(conn->port, &ack, 1);
            *state = UART_STATE_DETECTING;
            return received;
        }
    }
    // A time-out leaves the state connected and returns what arrived.
    return received;
}

} // namespace

conn_mgr *libuart_open(const char *port_name, conn_state_cb callback)
{
    if (!port_name)
        return nullptr;
    // The nothrow form yields null instead of throwing, so the check below catches allocation
    // failure.
    conn_mgr *conn = new (std::nothrow) conn_mgr;
    if (!conn) {
        upg_error(__func__, "Failed to malloc.\n");
        return nullptr;
    }
    conn->port_name = port_name;
    conn->callback = callback;
    uart_get_default_timing(&conn->timing);
    conn->port = port_open(port_name);
    if (conn->port == PORT_INVALID) {
        upg_error(__func__, "Failed to open COM device.\n");
        delete conn;
        return nullptr;
    }
    // If setup or the manager fails, the port is closed and conn freed here, so the caller gets
    // only null.
    if (uart_port_setup(conn->port) != 0 || create_conn_mgr(conn) != 0) {
        port_close(conn->port);
        delete conn;
        return nullptr;
    }
    return conn;
}

void libuart_close(conn_mgr *conn)
{
    if (!conn)
        return;
    // The manager is stopped first; the port is closed and conn freed only after stop_conn_mgr
    // returns.
    stop_conn_mgr(conn);
    port_close(conn->port);
    delete conn;
}

int libuart_get_state(conn_mgr *conn)
{
    if (!conn)
        return UART_STATE_DETECTING;
    // The state is guarded by priv_mutex, separately from port_mutex, which guards the transfers.
    std::lock_guard<std::mutex> lock(conn->priv_mutex);
    return conn->state;
}

int libuart_send(conn_mgr *conn, const void *data, int n)
{
    if (!connection_ready(conn, __func__))
        return -1;
    // Null or empty data returns 0 without touching the port or the state.
    if (!data || n <= 0)
        return 0;
    int state;
    int sent;
    {
        // port_mutex is held only for the frames; the state change is made after it is released.
        std::lock_guard<std::mutex> lock(conn->port_mutex);
        sent = send_frames(conn, static_cast<const uint8_t *>(data), n, &state);
    }
    // After ten non-ACK answers the state and its time are left alone; otherwise the state becomes
    // connected or detecting.
    if (state != kStateUnchanged)
        conn_set_state(conn, state);
    return sent;
}

int libuart_recv(conn_mgr *conn, void *buf, int n, uint32_t timeout_ms)
{
    if (!connection_ready(conn, __func__))
        return -1;
    if (!buf || n <= 0)
        return 0;
    // The deadline is taken before the lock, so any wait for port_mutex counts against timeout_ms.
    const auto deadline = uart_clock::deadline_in(timeout_ms);
    int state;
    int received;
    {
        std::lock_guard<std::mutex> lock(conn->port_mutex);
        received = recv_frames(conn, static_cast<uint8_t *>(buf), n, deadline, &state);
    }
    // A receive always sets the state, even after a time-out, which leaves it connected.
    conn_set_state(conn, state);
    return received;
}
