#include "conn_mgr.h"

#include "quillink_private.h"

#include <cstdio>
#include <system_error>

namespace {

bool probe_due(conn_mgr *conn, uart_clock::clock::time_point *next_due)
{
    std::lock_guard<std::mutex> lock(conn->priv_mutex);
    if (conn->state != UART_STATE_CONNECTED)
        return true;
    *next_due = conn->last_connected + std::chrono::milliseconds(conn->timing.probe_interval_ms);
    return uart_clock::clock::now() >= *next_due;
}

void manager_loop(conn_mgr *conn)
{
    for (;;) {
        auto next_due = uart_clock::clock::now();
        if (probe_due(conn, &next_due)) {
            const int state = conn_probe(conn);
            if (state >= 0)
                conn_set_state(conn, state);
            next_due = uart_clock::clock::now() + std::chrono::milliseconds(1);
        }
        // Wait until the next probe could be due. A send or receive that
        // confirms the connection moves that time on, which the next pass
        // finds; one that drops it wakes the thread, since a connection in
        // state 0 is probed at every pass.
        std::unique_lock<std::mutex> lock(conn->wake_mutex);
        conn->wake_cv.wait_until(lock, next_due, [conn] { return conn->close_requested || conn->dropped; });
        if (conn->close_requested)
            return;
        conn->dropped = false;
    }
}

} // namespace

void conn_set_state(conn_mgr *conn, int state)
{
    int old_state;
    {
        std::lock_guard<std::mutex> lock(conn->priv_mutex);
        old_state = conn->state;
        conn->state = state;
        if (state == UART_STATE_CONNECTED)
            conn->last_connected = uart_clock::clock::now();
    }
    if (old_state == state)
        return;
    if (conn->callback)
        conn->callback(state);
    // Woken only after the callback, so that the callback hears of the drop
    // before it hears of the probe that connects again.
    if (state == UART_STATE_DETECTING) {
        {
            std::lock_guard<std::mutex> lock(conn->wake_mutex);
            conn->dropped = true;
        }
        conn->wake_cv.notify_all();
    }
}

int conn_probe(conn_mgr *conn)
{
    std::lock_guard<std::mutex> lock(conn->port_mutex);
    const uint8_t probe = UART_PROBE;
    if (port_send(conn->port, &probe, 1) != 1)
        return UART_STATE_DETECTING;
    uint8_t answer = 0;
    if (!port_wait_byte(conn->port, &answer, static_cast<int>(conn->timing.probe_answer_ms)))
        return UART_STATE_DETECTING;
    if (answer == UART_ACK)
        return UART_STATE_CONNECTED;
    if (answer == UART_REFUSE) {
        // The device was reset: acknowledge it and drop its next byte.
        const uint8_t ack = UART_ACK;
        port_send(conn->port, &ack, 1);
        uint8_t extra;
        port_recv_byte(conn->port, &extra, true);
        return UART_STATE_CONNECTED;
    }
    return -1;
}

int create_conn_mgr(conn_mgr *conn)
{
    {
        std::lock_guard<std::mutex> lock(conn->priv_mutex);
        conn->state = UART_STATE_DETECTING;
    }
    conn->close_requested = false;
    conn->dropped = false;
    try {
        conn->thread = std::thread(manager_loop, conn);
    } catch (const std::system_error &) {
        upg_error(__func__, "Failed to create thread.\n");
        return -1;
    }
    return 0;
}

void stop_conn_mgr(conn_mgr *conn)
{
    if (!conn->thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(conn->wake_mutex);
        conn->close_requested = true;
    }
    conn->wake_cv.notify_all();
    conn->thread.join();
}
