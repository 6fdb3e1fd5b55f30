// Line settings of a serial port (internal), each read from the port's
// terminal attributes, changed alone and written back.
#ifndef QUILLINK_UART_SETTINGS_H
#define QUILLINK_UART_SETTINGS_H

#include "port_io.h"

// Baud rate in bits per second (for example 115200).
int uart_set_baudrate(port_handle port, int baud);
int uart_get_baudrate(port_handle port);
// Data bits, 5 to 8.
int uart_set_databits(port_handle port, int bits);
int uart_get_databits(port_handle port);
// Stop bits, 1 or 2.
int uart_set_stopbits(port_handle port, int bits);
int uart_get_stopbits(port_handle port);
// Parity: 0 none, 1 odd, 2 even.
int uart_set_parity(port_handle port, int parity);
int uart_get_parity(port_handle port);

// Raw mode without flow control, reads that never block, 115200 8N1, both
// queues purged. 0, or -1 with an error line naming the failing step.
int uart_port_setup(port_handle port);

#endif
