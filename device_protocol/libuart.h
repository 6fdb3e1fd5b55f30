/* Serial link of the device protocol library: a connection to a device over a
 * serial port, kept alive by a probing thread, carrying byte buffers in
 * numbered frames with CRC-16/XMODEM and acknowledgements.
 *
 * A port is named by its device path ("/dev/ttyUSB0"). Results follow the
 * library's convention: byte counts or 0 on success, -1 on failure.
 */
#ifndef QUILLINK_LIBUART_H
#define QUILLINK_LIBUART_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One open serial connection (opaque). */
typedef struct conn_mgr conn_mgr;

/* Called with the new state (0 detecting, 1 connected) whenever it changes,
 * on whichever thread changed it, with no lock of the connection held. */
typedef void (*conn_state_cb)(int state);

enum {
    UART_STATE_DETECTING = 0,
    UART_STATE_CONNECTED = 1
};

/* Every duration the link waits for, in milliseconds. The defaults are the
 * link's real timing; tests shorten them so that they never wait for seconds.
 * A connection copies the values in force when it is opened. */
typedef struct uart_timing {
    uint32_t probe_interval_ms;  /* probe again this long after the last confirmation (5000) */
    uint32_t probe_answer_ms;    /* how long a probe waits for the device's byte (200) */
    uint32_t handshake_ms;       /* how long DC1/DC2 wait for ACK or refusal (1000) */
    uint32_t ack_wait_ms;        /* how long a sent frame waits for its answer (60) */
    uint32_t frame_header_ms;    /* block number, complement and length of a received frame (500) */
    uint32_t frame_data_ms;      /* data and CRC of a received frame (1000) */
    uint32_t split_gap_ms;       /* pause between the split pieces of port_send2 (10) */
} uart_timing;

void uart_get_default_timing(uart_timing *timing);
void uart_set_default_timing(const uart_timing *timing);

/* Opens the port at 115200 8N1 and starts the connection manager thread;
 * null on failure. The state starts at 0 and turns 1 once a probe is
 * answered. */
conn_mgr *libuart_open(const char *port_name, conn_state_cb callback);

/* Stops the thread and releases everything; null is ignored. */
void libuart_close(conn_mgr *conn);

/* 0 detecting, 1 connected; 0 for null. */
int libuart_get_state(conn_mgr *conn);

/* Sends n bytes; returns the number of bytes the device acknowledged,
 * or -1 when conn is null or not connected. */
int libuart_send(conn_mgr *conn, const void *data, int n);

/* Receives up to n bytes within timeout_ms; returns the number received,
 * or -1 when conn is null or not connected. Never writes past buf + n. */
int libuart_recv(conn_mgr *conn, void *buf, int n, uint32_t timeout_ms);

/* CRC-16/XMODEM update over n bytes (polynomial 0x1021, no reflection). */
uint16_t uart_crc16(uint16_t crc, const void *data, int n);

/* Local wall-clock time in milliseconds. */
uint64_t uart_get_time_ms(void);

#ifdef __cplusplus
}
#endif

#endif
