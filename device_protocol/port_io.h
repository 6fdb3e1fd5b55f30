// Byte I/O on an open serial port (internal). A port is a file descriptor
// in raw mode whose reads never block: every wait is a deadline on the
// steady clock, kept with poll().
#ifndef QUILLINK_PORT_IO_H
#define QUILLINK_PORT_IO_H

#include <cstdint>

typedef int port_handle;
enum { PORT_INVALID = -1 };

// Opens the device path for reading and writing, not as controlling terminal,
// and marks it exclusive; PORT_INVALID on failure.
port_handle port_open(const char *path);
void port_close(port_handle port);

// Writes all n bytes; n, or 0 with an error line when the write fails.
int port_send(port_handle port, const void *data, int n);

// As port_send; above 256 bytes the first two 128-byte pieces go separately,
// a short gap apart and before the rest.
int port_send2(port_handle port, const void *data, int n, uint32_t gap_ms);

// With wait_ms above 0, waits until n bytes are queued (0 when wait_ms passes
// first); then one read of up to n bytes. Returns the bytes read or 0.
int port_recv(port_handle port, void *buf, int n, int wait_ms);

// Reads one byte without waiting; unless once, tries up to 11 times in a row.
// 1 when a byte was read, else 0.
int port_recv_byte(port_handle port, uint8_t *byte, bool once);

// Reads one byte, waiting up to wait_ms for it to arrive. 1 or 0.
int port_wait_byte(port_handle port, uint8_t *byte, int wait_ms);

// Number of bytes queued for reading, -1 on error.
int port_queued(port_handle port);

// Drops everything queued in both directions.
void port_purge(port_handle port);

#endif
