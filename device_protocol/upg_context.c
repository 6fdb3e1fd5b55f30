/* The library's start and stop: its one libusb context and the process-wide
 * packet state. */
#include <stdio.h>

#include "quillink_private.h"

libusb_context *upg_ctx;
bool upg_initialised;
uint32_t upg_pkt_tag;
uint32_t upg_cbw_sent;
bool upg_fwc_open;

static uint32_t max_pkt_size = UPG_MAX_PKT_BOOTROM;

int orvupg_init(void)
{
    if (upg_initialised)
        return 0;
    return orvupg_usb_init();
}

int orvupg_usb_init(void)
{
    int rc;
    upg_fwc_open = false;
    upg_pkt_tag = 0;
    /* A second start must not leak the context it already holds. */
    if (upg_initialised)
        return 0;
    rc = libusb_init(&upg_ctx);
    if (rc < 0) {
        upg_ctx = NULL;
        puts("libusb_init() failed");
        return rc;
    }
    upg_initialised = true;
    return 0;
}

void orvupg_exit(void)
{
    if (upg_initialised && upg_ctx)
        libusb_exit(upg_ctx);
    upg_ctx = NULL;
    upg_pkt_tag = 0;
    upg_fwc_open = false;
    upg_initialised = false;
}

void orvupg_set_max_pkt_size(uint32_t size)
{
    max_pkt_size = size;
}

uint32_t orvupg_get_max_pkt_size(void)
{
    return max_pkt_size;
}
