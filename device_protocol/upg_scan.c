/* The device scan: every openable UU device into the static scan table. */
#include <stdio.h>
#include <string.h>

#include "quillink_private.h"

static upg_dev_info scan_table[UPG_SCAN_MAX];

int orvupg_scan_devices(upg_dev_info **out)
{
    libusb_device **list = NULL;
    struct libusb_device_descriptor desc;
    upg_dev_info entry;
    upg_device *dev;
    ssize_t n, i;
    int count = 0;

    /* Never started (or its start failed): there is no context to list
     * devices with, so nothing is found. */
    if (!upg_initialised || !upg_ctx) {
        memset(scan_table, 0, sizeof scan_table);
        if (out)
            *out = scan_table;
        return -1;
    }
    n = libusb_get_device_list(upg_ctx, &list);
    if (n < 0) {
        puts("Get usb list failed");
        return -1;
    }
    memset(scan_table, 0, sizeof scan_table);
    for (i = 0; i < n && count < UPG_SCAN_MAX; i++) {
        if (libusb_get_device_descriptor(list[i], &desc) != 0 || !orvupg_match_device_id(&desc))
            continue;
        memset(&entry, 0, sizeof entry);
        entry.bus = libusb_get_bus_number(list[i]);
        dev = NULL;
        if (upg_usb_get_port_numbers(list[i], entry.port_path, UPG_PORT_PATH_LEN) >= 0)
            dev = orvupg_open_device(entry.bus, entry.port_path);
        if (!dev) {
            puts("Error, open UU device failed");
            continue;
        }
        entry.address = libusb_get_device_address(list[i]);
        entry.device_class = desc.bDeviceClass;
        scan_table[count++] = entry;
        orvupg_close_device(dev);
    }
    libusb_free_device_list(list, 1);
    if (out)
        *out = scan_table;
    return count > 0 ? count : -1;
}
