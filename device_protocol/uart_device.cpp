// Device records whose packets travel over the serial link.
#include "uart_device.h"

#include <cstdio>
#include <cstdlib>

upg_device *orvupg_open_uart_device(const char *port_name, conn_state_cb callback)
{
    if (orvupg_init() < 0)
        return nullptr;
    // calloc zeroes the record, so every field other than transport and conn starts at zero.
    upg_device *dev = static_cast<upg_device *>(calloc(1, sizeof(upg_device)));
    if (!dev) {
        puts("Failed to malloc for upg_device");
        return nullptr;
    }
    dev->transport = UPG_TRANSPORT_SERIAL;
    dev->conn = libuart_open(port_name, callback);
    // On a failed open the record is freed, so the caller gets either a record holding a
    // connection or NULL.
    if (!dev->conn) {
        free(dev);
        return nullptr;
    }
    return dev;
}

void orvupg_close_uart_device(upg_device *dev)
{
    if (!dev)
        return;
    libuart_close(dev->conn);
    free(dev);
}

int orvupg_get_uart_state(upg_device *dev)
{
    if (!dev || !dev->conn)
        return 0;
    return libuart_get_state(dev->conn);
}
