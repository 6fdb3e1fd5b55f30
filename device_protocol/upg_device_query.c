/* Device queries built on the commands: the boot stage (which sets the
 * maximum packet size), reopening a device at its location, and the
 * storage-media query that survives a re-enumerated device. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "quillink_private.h"

#define RESCAN_ATTEMPTS 10

/* The boot stage also sets the process-wide maximum packet size that later commands check their
   lengths against. */
int orvupg_get_boot_stage(upg_device *dev, uint8_t *uboot)
{
    upg_hwinfo info;
    int rc;

    if (!uboot)
        return UPG_ENULL;
    *uboot = 0;
    rc = orvupg_cmd_get_hwinfo(dev, &info);
    if (rc < 0)
        return rc;
    /* Any stage other than U-Boot is treated as the boot ROM. */
    if (info.boot_stage == UPG_BOOT_STAGE_UBOOT) {
        orvupg_set_max_pkt_size(UPG_MAX_PKT_UBOOT);
        *uboot = 1;
    } else {
        orvupg_set_max_pkt_size(UPG_MAX_PKT_BOOTROM);
    }
    return 0;
}

static void pause_ms(uint32_t ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000L;
    /* On EINTR, nanosleep has written the time left back into ts, so the loop sleeps out the full
       pause. */
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR)
        ;
}

upg_device *orvupg_rescan_device(uint8_t bus, const uint8_t path[UPG_PORT_PATH_LEN])
{
    char where[64];
    upg_device *dev;
    int attempt;

    upg_location_text(where, sizeof where, bus, path);
    /* Up to 10 tries, with a pause after each failed one, the last included. The pause is read
       fresh each time, so changes to the timing apply at once. */
    for (attempt = 0; attempt < RESCAN_ATTEMPTS; attempt++) {
        upg_timing timing;
        upg_flow_info("%d. Try to scan %s...\n", attempt, where);
        dev = orvupg_open_device(bus, path);
        if (dev)
            return dev;
        orvupg_get_timing(&timing);
        pause_ms(timing.rescan_pause_ms);
    }
    return NULL;
}

upg_device *upg_reconnect(uint8_t bus, const uint8_t path[UPG_PORT_PATH_LEN])
{
    char where[64];
    upg_device *again;

    upg_location_text(where, sizeof where, bus, path);
    upg_flow_info("%s maybe was disconnected!\n", where);
    again = orvupg_rescan_device(bus, path);
    if (!again)
        puts("No device is connected");
    else
        printf("%s connected\n", where);
    fflush(stdout);
    return again;
}

int orvupg_get_storage_media(upg_device *dev, upg_storage_media **media,
                             uint8_t path[UPG_PORT_PATH_LEN])
{
    uint8_t own_path[UPG_PORT_PATH_LEN];
    uint8_t bus;
    upg_device *again;
    int rc;

    rc = orvupg_cmd_get_storage_media(dev, media);
    /* A success, or a NULL media pointer, returns the first result; only a failure leads to a
       reconnect. */
    if (rc >= 0 || !media)
        return rc;
    /* Without a caller buffer the location goes to a local array; with one, the caller also learns
       the device's location. */
    if (!path)
        path = own_path;
    if (orvupg_get_device_port(dev, &bus, path) != 0)
        return rc;
    again = upg_reconnect(bus, path);
    if (!again)
        return UPG_EFAIL;
    /* The reopened device serves only this query and is then closed; the caller's dev is not
       replaced. */
    rc = orvupg_cmd_get_storage_media(again, media);
    orvupg_close_device(again);
    return rc > 0 ? rc : UPG_EFAIL;
}
