/* Quillink - burning a firmware image file into a chip in upgrade mode.
 *
 * Each component of the image goes to the device with the component
 * commands (entry, block size, data, data status, CRC, burn and run
 * results); the device is pinged before each component and reopened when it
 * restarts after a component that brings up U-Boot. Results are 0 or
 * negative; progress and failures are printed on stdout. */
#ifndef QUILLINK_IMAGE_UPGRADE_H
#define QUILLINK_IMAGE_UPGRADE_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "image_format.h"
#include "quillink_usb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the device reported for one component. */
typedef struct fwc_result {
    uint32_t crc;
    uint32_t burn_result;
    uint32_t run_result;
} fwc_result;

/* Burns every component. path receives the device's port path when it has
 * to be reopened. 0 or -1. */
int orvupg_burn_image(upg_device *dev, const char *image, uint8_t path[UPG_PORT_PATH_LEN]);

/* As orvupg_burn_image; with ramboot set, stops with 0 as soon as a ping
 * sees U-Boot running, and prints no summary. */
int orvupg_burn_image_ex(upg_device *dev, const char *image, uint8_t path[UPG_PORT_PATH_LEN],
                         bool ramboot);

/* Burns at most the first three components (the updater). 0 or -1. */
int orvupg_burn_updater(upg_device *dev, const char *image, uint8_t path[UPG_PORT_PATH_LEN]);

/* Brings U-Boot up with the image, copies the component called name into
 * device memory at ram_addr and starts it with "ram_boot". 0 or negative. */
int image_do_ramboot(upg_device *dev, const char *name, uint32_t ram_addr, const char *image,
                     uint8_t path[UPG_PORT_PATH_LEN]);

/* Command 0x00 until the device answers (at most ten tries a second apart);
 * sets the maximum packet size from the boot stage. 0, or a negative libusb
 * result or -1. */
int __ping_device(upg_device *dev);

/* Sends one component read from the open image file. 0 or negative. */
int __do_fwc_upgrade(upg_device *dev, FILE *image, const fwc_meta *meta, fwc_result *result);

/* The upgrade-flow verbose switch; returns the value set. */
bool orvupg_set_verbose(bool on);

#ifdef __cplusplus
}
#endif

#endif
