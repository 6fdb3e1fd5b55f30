/* Quillink - the device protocol library: everything a caller needs. */
#ifndef QUILLINK_H
#define QUILLINK_H

#include "quillink_ids.h"
#include "quillink_usb.h"
#include "quillink_partition.h"
#include "quillink_cmd.h"
#include "image_upgrade.h"
#include "uart_device.h"

#endif
