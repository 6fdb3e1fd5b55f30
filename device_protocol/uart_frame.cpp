/*
 * Builds outgoing serial frames and reads incoming ones once their start byte has been read. A
 * sender sizes each frame with uart_frame_data_len and packs it with uart_build_frame. A reader
 * takes the header, checks the block number with block_number_ok, reads the data and CRC, then
 * lets accept_frame verify the CRC, copy what fits and answer ACK or NAK. Both readers wait on the
 * connection's port with its frame_header_ms and frame_data_ms timeouts.
 */
#include "uart_frame.h"

#include "conn_mgr.h"

#include <algorithm>
#include "quillink_private.h"

#include <cstdio>
#include <cstring>

namespace {

// The block number must equal 255 minus its complement. A frame that fails
// here gets no answer; the rest of it is read and dropped, so that its data
// bytes are not taken for link bytes.
bool block_number_ok(conn_mgr *conn, const char *func, const uint8_t *hdr, int body_len)
{
    // Block 3 passes only with a complement byte of 252.
    if (hdr[0] == static_cast<uint8_t>(255 - hdr[1]))
        return true;
    upg_error(func, "blk no error blk1 %d blk2 %d\n", hdr[0], hdr[1]);
    // Sized for the largest body, 1024 data bytes plus the CRC, so a short body of up to 257 bytes
    // also fits.
    uint8_t drop[UART_LONG_DATA + 2];
    port_recv(conn->port, drop, body_len, static_cast<int>(conn->timing.frame_data_ms));
    return false;
}

// Checks the data CRC and the room, then answers the device. body holds the
// data and the CRC, high byte first.
int accept_frame(conn_mgr *conn, const char *func, const uint8_t *body, int len, uint8_t *dst, int room)
{
    const uint16_t computed = uart_crc16(0, body, len);
    // Received bytes 0x12 then 0x34 give 0x1234.
    const uint16_t received = static_cast<uint16_t>((body[len] << 8) | body[len + 1]);
    if (computed != received) {
        const uint8_t nak = UART_NAK;
        port_send(conn->port, &nak, 1);
        upg_error(func, "CRC16 error, 0x%x != 0x%x\n", computed, received);
        return -1;
    }
    // A negative room counts as zero. With len 100 and room 40, 40 bytes are stored and 60 are
    // logged as dropped, yet the frame is still ACKed because its CRC was good.
    const int stored = std::min(len, std::max(room, 0));
    if (stored > 0)
        memcpy(dst, body, static_cast<size_t>(stored));
    if (stored < len)
        upg_error(func, "frame data exceeds the buffer, %d bytes dropped\n", len - stored);
    const uint8_t ack = UART_ACK;
    port_send(conn->port, &ack, 1);
    return stored;
}

} // namespace

int uart_frame_data_len(int remaining)
{
    // With 2000 bytes left this gives 1024, with 500 it gives 176 and with 100 it gives 100, so
    // anything from 177 to 1023 goes out in short frames of 176.
    if (remaining >= UART_LONG_DATA)
        return UART_LONG_DATA;
    return std::min(remaining, static_cast<int>(UART_SHORT_SEND_MAX));
}

int uart_build_frame(uint8_t blk, const uint8_t *data, int n, uint8_t *out)
{
    // Only 0 to 255 or exactly 1024 fit a frame, so 256 to 1023 give 0 and nothing is written.
    if (n < 0 || (n > UART_SHORT_DATA_MAX && n != UART_LONG_DATA))
        return 0;
    int pos = 0;
    const bool is_long = n == UART_LONG_DATA;
    out[pos++] = is_long ? UART_STX : UART_SOH;
    out[pos++] = blk;
    out[pos++] = static_cast<uint8_t>(255 - blk);
    // Only a short frame carries a length byte; STX alone implies the 1024.
    if (!is_long)
        out[pos++] = static_cast<uint8_t>(n);
    if (n > 0)
        memcpy(out + pos, data, static_cast<size_t>(n));
    pos += n;
    // The CRC covers the data alone, so a short frame is n + 6 bytes long and a long one is 1029,
    // UART_FRAME_MAX.
    const uint16_t crc = uart_crc16(0, data, n);
    out[pos++] = static_cast<uint8_t>(crc >> 8);
    out[pos++] = static_cast<uint8_t>(crc & 0xff);
    return pos;
}

int recv_short_frame_data(conn_mgr *conn, uint8_t *dst, int room)
{
    uint8_t hdr[3];
    // Short header: block number, its complement, data length.
    if (port_recv(conn->port, hdr, 3, static_cast<int>(conn->timing.frame_header_ms)) != 3)
        return -1;
    const int len = hdr[2];
    // len + 2 so that a rejected frame's data and CRC are both drained.
    if (!block_number_ok(conn, __func__, hdr, len + 2))
        return -1;
    uint8_t body[UART_SHORT_DATA_MAX + 2];
    const int got = port_recv(conn->port, body, len + 2, static_cast<int>(conn->timing.frame_data_ms));
    if (got != len + 2) {
        upg_error(__func__, "Read data error, len %d != %d\n", got, len + 2);
        return -1;
    }
    return accept_frame(conn, __func__, body, len, dst, room);
}

int recv_long_frame_data(conn_mgr *conn, uint8_t *dst, int room)
{
    uint8_t hdr[2];
    if (port_recv(conn->port, hdr, 2, static_cast<int>(conn->timing.frame_header_ms)) != 2)
        return -1;
    if (!block_number_ok(conn, __func__, hdr, UART_LONG_DATA + 2))
        return -1;
    uint8_t body[UART_LONG_DATA + 2];
    const int got = port_recv(conn->port, body, UART_LONG_DATA + 2, static_cast<int>(conn->timing.frame_data_ms));
    if (got != UART_LONG_DATA + 2) {
        upg_error(__func__, "Read data error, len %d != %d\n", got, UART_LONG_DATA + 2);
        return -1;
    }
    return accept_frame(conn, __func__, body, UART_LONG_DATA, dst, room);
}
