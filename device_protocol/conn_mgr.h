// One serial connection and its connection manager thread (internal).
#ifndef QUILLINK_CONN_MGR_H
#define QUILLINK_CONN_MGR_H

#include "libuart.h"
#include "port_io.h"
#include "uart_timing.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Bytes of the link.
enum : uint8_t {
    UART_SOH = 0x01,
    UART_STX = 0x02,
    UART_ACK = 0x06,
    UART_DC1 = 0x11, // request to send
    UART_DC2 = 0x12, // request to receive
    UART_NAK = 0x15,
    UART_CAN = 0x18,
    UART_PROBE = 0x43,  // 'C'
    UART_REFUSE = 0x41, // 'A': the device's refusal or reset
};

struct conn_mgr {
    port_handle port = PORT_INVALID;
    std::string port_name;
    uart_timing timing{};
    conn_state_cb callback = nullptr;

    uint8_t blk = 1; // number of the next block to send

    std::mutex priv_mutex; // guards state and last_connected
    int state = UART_STATE_DETECTING;
    uart_clock::clock::time_point last_connected{};

    std::mutex port_mutex; // held for a whole send, receive or probe

    // The thread waits on wake_cv between passes, until the next probe is
    // due, a close is requested or the connection dropped.
    std::mutex wake_mutex;
    std::condition_variable wake_cv;
    bool close_requested = false;
    bool dropped = false; // the state went to 0 since the thread last looked

    std::thread thread;
};

// Starts the connection manager thread; 0, or -1 with an error line.
int create_conn_mgr(conn_mgr *conn);

// Stops the thread and waits for it to end.
void stop_conn_mgr(conn_mgr *conn);

// Replaces the state (refreshing the last-connected time for state 1) and
// calls the callback, outside the lock, when the state changed. A change to
// 0 wakes the thread, which then probes at once.
void conn_set_state(conn_mgr *conn, int state);

// One probe: 'C' out, then the device's answer. Takes port_mutex itself.
// Returns the new state, or -1 when the state stays.
int conn_probe(conn_mgr *conn);

#endif
