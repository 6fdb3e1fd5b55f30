// Frames of the serial link (internal).
//   short: SOH, blk, 255 - blk, n, n data bytes, CRC high, CRC low
//   long:  STX, blk, 255 - blk, 1024 data bytes, CRC high, CRC low
// The CRC is CRC-16/XMODEM over the data bytes alone.
#ifndef QUILLINK_UART_FRAME_H
#define QUILLINK_UART_FRAME_H

#include <cstdint>

struct conn_mgr;

enum {
    UART_LONG_DATA = 1024,
    UART_SHORT_SEND_MAX = 176,
    UART_SHORT_DATA_MAX = 255,
    UART_FRAME_MAX = UART_LONG_DATA + 5
};

// Data bytes of the next frame when `remaining` bytes are left to send.
int uart_frame_data_len(int remaining);

// Builds the frame for n data bytes (a long frame for exactly 1024, else a
// short one, n at most 255) into out (UART_FRAME_MAX bytes); its length,
// or 0 for an n that fits no frame.
int uart_build_frame(uint8_t blk, const uint8_t *data, int n, uint8_t *out);

// Reads the rest of a frame whose first byte (SOH or STX) was read, checks
// it and answers ACK for a good frame or NAK for a bad CRC. Stores at most
// `room` data bytes at dst. Returns the bytes stored, or -1 when the frame
// failed.
int recv_short_frame_data(conn_mgr *conn, uint8_t *dst, int room);
int recv_long_frame_data(conn_mgr *conn, uint8_t *dst, int room);

#endif
