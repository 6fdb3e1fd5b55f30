/*
 * Byte I/O on a serial port opened as a non-blocking descriptor: it opens the device exclusively,
 * writes whole buffers within a time-out that grows with their length, and reads single bytes or
 * counted runs against steady-clock deadlines. Every wait goes through wait_ready, which polls and
 * retries on EINTR. Writes wait there when the port is full, and reads wait there for input. Send
 * and receive failures return 0, not a negative code.
 */
#include "port_io.h"

#include "uart_timing.h"

#include <algorithm>
#include <cerrno>
#include "quillink_private.h"

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Write time-out of the link: 10 ms per byte plus 50 ms.
uint32_t write_timeout_ms(int n)
{
    // Example: 128 bytes get 10 * 128 + 50 = 1330 ms.
    return 10u * static_cast<uint32_t>(n) + 50u;
}

// Waits until the port is ready for the given poll events or the deadline
// passes; true when ready.
bool wait_ready(port_handle port, short events, uart_clock::clock::time_point deadline)
{
    for (;;) {
        struct pollfd pfd = {port, events, 0};
        const int rc = poll(&pfd, 1, uart_clock::remaining_ms(deadline));
        if (rc > 0)
            return (pfd.revents & (events | POLLERR | POLLHUP | POLLNVAL)) != 0;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

int read_some(port_handle port, void *buf, int n)
{
    for (;;) {
        const ssize_t got = read(port, buf, static_cast<size_t>(n));
        if (got >= 0)
            return static_cast<int>(got);
        if (errno != EINTR)
            return 0;
    }
}

int write_all(port_handle port, const uint8_t *data, int n)
{
    const auto deadline = uart_clock::deadline_in(write_timeout_ms(n));
    int done = 0;
    while (done < n) {
        const ssize_t put = write(port, data + done, static_cast<size_t>(n - done));
        if (put > 0) {
            done += static_cast<int>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        // Any error other than EAGAIN/EWOULDBLOCK stops the write, returning the partial count. A
        // zero-byte write or a full port waits for POLLOUT.
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return done;
        if (!wait_ready(port, POLLOUT, deadline))
            return done;
    }
    return done;
}

} // namespace

port_handle port_open(const char *path)
{
    if (!path)
        return PORT_INVALID;
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return PORT_INVALID;
    // TIOCEXCL makes later opens of the same tty fail while this descriptor is open. A path that
    // is not a terminal is refused.
    if (!isatty(fd) || ioctl(fd, TIOCEXCL) != 0) {
        close(fd);
        return PORT_INVALID;
    }
    return fd;
}

void port_close(port_handle port)
{
    if (port == PORT_INVALID)
        return;
    // Clears exclusive mode before the descriptor goes.
    ioctl(port, TIOCNXCL);
    close(port);
}

int port_send(port_handle port, const void *data, int n)
{
    if (n <= 0)
        return 0;
    if (write_all(port, static_cast<const uint8_t *>(data), n) != n) {
        upg_error(__func__, "%s, failed: len %d\n", __func__, n);
        return 0;
    }
    return n;
}

int port_send2(port_handle port, const void *data, int n, uint32_t gap_ms)
{
    if (n <= 256)
        return port_send(port, data, n);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (int piece = 0; piece < 2; ++piece) {
        // Example n = 300: bytes 0-127, a gap, bytes 128-255, another gap, then the remaining 44
        // bytes from offset 256.
        if (write_all(port, p + piece * 128, 128) != 128) {
            upg_error(__func__, "%s, failed: len %d\n", __func__, n);
            return 0;
        }
        uart_clock::sleep_ms(gap_ms);
    }
    if (write_all(port, p + 256, n - 256) != n - 256) {
        upg_error(__func__, "%s, failed: len %d\n", __func__, n);
        return 0;
    }
    return n;
}

int port_queued(port_handle port)
{
    int queued = 0;
    if (ioctl(port, FIONREAD, &queued) != 0)
        return -1;
    return queued;
}

int port_recv(port_handle port, void *buf, int n, int wait_ms)
{
    if (n <= 0)
        return 0;
    if (wait_ms > 0) {
        const auto deadline = uart_clock::deadline_in(static_cast<uint32_t>(wait_ms));
        for (;;) {
            const int queued = port_queued(port);
            if (queued < 0)
                return 0;
            // Only a full n counts. Fewer bytes at the deadline give 0 and stay queued for a later
            // read.
            if (queued >= n)
                break;
            const int left = uart_clock::remaining_ms(deadline);
            if (left == 0)
                return 0;
            // With nothing queued, poll for up to 10 ms. Once some bytes are queued, poll would
            // return at once, so sleep 1 ms instead.
            if (queued == 0)
                wait_ready(port, POLLIN, uart_clock::deadline_in(static_cast<uint32_t>(std::min(left, 10))));
            else
                uart_clock::sleep_ms(static_cast<uint32_t>(std::min(left, 1)));
        }
    }
    return read_some(port, buf, n);
}

int port_recv_byte(port_handle port, uint8_t *byte, bool once)
{
    // No waiting between tries: 11 immediate reads in a row.
    const int tries = once ? 1 : 11;
    for (int i = 0; i < tries; ++i) {
        if (read_some(port, byte, 1) == 1)
            return 1;
    }
    return 0;
}

int port_wait_byte(port_handle port, uint8_t *byte, int wait_ms)
{
    const auto deadline = uart_clock::deadline_in(static_cast<uint32_t>(std::max(wait_ms, 0)));
    for (;;) {
        if (read_some(port, byte, 1) == 1)
            return 1;
        if (uart_clock::remaining_ms(deadline) == 0)
            return 0;
        // Poll timed out. One last read catches a byte that arrived right at the deadline.
        if (!wait_ready(port, POLLIN, deadline))
            return read_some(port, byte, 1) == 1 ? 1 : 0;
        // Ready without a byte (a hung-up peer): do not spin until the deadline.
        if (read_some(port, byte, 1) == 1)
            return 1;
        uart_clock::sleep_ms(1);
    }
}

void port_purge(port_handle port)
{
    // TCIOFLUSH discards both unread input and unsent output.
    tcflush(port, TCIOFLUSH);
}
