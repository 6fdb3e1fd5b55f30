/* Quillink - device records over the serial link. The packet functions carry
 * a serial record's CBW, data and CSW through libuart_send/libuart_recv. */
#ifndef QUILLINK_UART_DEVICE_H
#define QUILLINK_UART_DEVICE_H

#include "libuart.h"
#include "quillink_usb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the library when needed and opens the serial port named by its
 * device path; a record with transport 1 and its connection, or NULL. */
upg_device *orvupg_open_uart_device(const char *port_name, conn_state_cb callback);

/* Closes the connection and frees the record; NULL is ignored. */
void orvupg_close_uart_device(upg_device *dev);

/* The connection's state (0 detecting, 1 connected); 0 when the record or
 * its connection is NULL. */
int orvupg_get_uart_state(upg_device *dev);

#ifdef __cplusplus
}
#endif

#endif
