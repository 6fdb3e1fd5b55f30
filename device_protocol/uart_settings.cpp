/*
 * Reads and changes a serial port's termios line settings. Each setter hands a lambda to
 * change_attributes, which reads the current attributes, lets the lambda change one field and
 * writes them back. A lambda that returns false for an unsupported value leaves the port as it was
 * and makes the setter return -1. Getters read the attributes and map the flags back to numbers.
 * uart_port_setup puts the port into raw mode first and then applies 115200 8N1 through the
 * setters.
 */
#include "uart_settings.h"

#include "quillink_private.h"

#include <cstdio>
#include <termios.h>

namespace {

struct baud_entry {
    int baud;
    speed_t speed;
};

// Only these eleven rates are accepted; any other number makes uart_set_baudrate fail.
const baud_entry baud_table[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

template <typename Change>
int change_attributes(port_handle port, Change change)
{
    struct termios tio;
    if (tcgetattr(port, &tio) != 0)
        return -1;
    if (!change(tio))
        return -1;
    // TCSANOW applies the change at once, without waiting for queued output to drain.
    return tcsetattr(port, TCSANOW, &tio) == 0 ? 0 : -1;
}

bool read_attributes(port_handle port, struct termios &tio)
{
    return tcgetattr(port, &tio) == 0;
}

#define UART_FAIL(msg)                                  \
    do {                                                \
        upg_error(__func__, "%s\n", msg);   \
        return -1;                                      \
    } while (0)

} // namespace

int uart_set_baudrate(port_handle port, int baud)
{
    return change_attributes(port, [baud](struct termios &tio) {
        for (const baud_entry &e : baud_table) {
            if (e.baud == baud)
                return cfsetispeed(&tio, e.speed) == 0 && cfsetospeed(&tio, e.speed) == 0;
        }
        return false;
    });
}

int uart_get_baudrate(port_handle port)
{
    struct termios tio;
    if (!read_attributes(port, tio))
        return -1;
    // Only the output speed is read, and a speed missing from the table gives -1.
    const speed_t speed = cfgetospeed(&tio);
    for (const baud_entry &e : baud_table) {
        if (e.speed == speed)
            return e.baud;
    }
    return -1;
}

int uart_set_databits(port_handle port, int bits)
{
    return change_attributes(port, [bits](struct termios &tio) {
        tcflag_t size;
        switch (bits) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: return false;
        }
        // CSIZE is cleared first so the old size bits cannot merge with the new ones, for example
        // when going from CS7 to CS8.
        tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
        return true;
    });
}

int uart_get_databits(port_handle port)
{
    struct termios tio;
    if (!read_attributes(port, tio))
        return -1;
    switch (tio.c_cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    // Masked with CSIZE, the field can hold only the four sizes, so the default case is CS8.
    default: return 8;
    }
}

int uart_set_stopbits(port_handle port, int bits)
{
    return change_attributes(port, [bits](struct termios &tio) {
        if (bits == 1)
            tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        else if (bits == 2)
            tio.c_cflag |= CSTOPB;
        else
            return false;
        return true;
    });
}

int uart_get_stopbits(port_handle port)
{
    struct termios tio;
    if (!read_attributes(port, tio))
        return -1;
    return (tio.c_cflag & CSTOPB) ? 2 : 1;
}

int uart_set_parity(port_handle port, int parity)
{
    return change_attributes(port, [parity](struct termios &tio) {
        switch (parity) {
        case 0: tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD); break;
        // Odd parity needs both PARENB and PARODD. Even parity, below, sets PARENB and clears
        // PARODD.
        case 1: tio.c_cflag |= PARENB | PARODD; break;
        case 2: tio.c_cflag = (tio.c_cflag | PARENB) & ~static_cast<tcflag_t>(PARODD); break;
        default: return false;
        }
        return true;
    });
}

int uart_get_parity(port_handle port)
{
    struct termios tio;
    if (!read_attributes(port, tio))
        return -1;
    // With PARENB clear, PARODD has no meaning and is ignored.
    if (!(tio.c_cflag & PARENB))
        return 0;
    return (tio.c_cflag & PARODD) ? 1 : 2;
}

int uart_port_setup(port_handle port)
{
    // Raw bytes, no echo, no flow control; VMIN/VTIME 0 so that a read returns
    // at once with what is queued: every wait is a deadline of the caller.
    struct termios tio;
    if (tcgetattr(port, &tio) != 0)
        UART_FAIL("Failed to get comm state");
    // cfmakeraw turns off line editing, echo and character translation. CLOCAL ignores the modem
    // control lines and CREAD enables the receiver.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(port, TCSANOW, &tio) != 0)
        UART_FAIL("Failed to setup comm timeout");
    // These setters each re-read the attributes written just above, so they must come after the
    // raw-mode write.
    if (uart_set_baudrate(port, 115200) != 0)
        UART_FAIL("Failed to set baudrate");
    if (uart_set_databits(port, 8) != 0)
        UART_FAIL("Failed to set databits");
    if (uart_set_stopbits(port, 1) != 0)
        UART_FAIL("Failed to set stopbits");
    if (uart_set_parity(port, 0) != 0)
        UART_FAIL("Failed to set parity");
    // Purged last, so bytes queued under the old settings are not read later as frame bytes.
    port_purge(port);
    return 0;
}
