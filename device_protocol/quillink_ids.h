/* Quillink - the chip's upgrade-mode USB identifiers.
 *
 * A chip that runs its upgrade mode (boot ROM or U-Boot) enumerates with this
 * vendor and product pair; the library opens only devices that carry it (the
 * "UU device"). The pair lies in the open test range of the pid.codes vendor
 * id. resources/60-quillink-upgrade.rules grants the operator access to it. */
#ifndef QUILLINK_IDS_H
#define QUILLINK_IDS_H

#define UPG_USB_VENDOR_ID  0x1209u
#define UPG_USB_PRODUCT_ID 0x0001u

/* The chip's upgrade function always sits on interface 0. */
#define UPG_USB_INTERFACE  0

#endif
