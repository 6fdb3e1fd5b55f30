/* Quillink - USB device access and packet transport.
 *
 * Initialises libusb once for the process, finds and opens the chip in its
 * upgrade mode (the "UU device") by bus and port location, and carries each
 * packet of the upgrade protocol as command wrapper (CBW), data phase and
 * status wrapper (CSW) over synchronous bulk transfers.
 *
 * Result-code convention of the whole library: an int result is 0 or a byte
 * count on success and one of the negative UPG_E* codes on failure; the two
 * packet functions return the transferred length, or 0 on any failure; the
 * open functions return a record or NULL. Diagnostics are lines on stdout.
 *
 * The library's state (context, packet tag counter, maximum packet size,
 * flags, scan table) is process-wide and unguarded: callers must never run two
 * packet exchanges at once. */
#ifndef QUILLINK_USB_H
#define QUILLINK_USB_H

#include <stdbool.h>
#include <stdint.h>

#include <libusb.h>

#include "quillink_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum upg_result {
    UPG_OK = 0,
    UPG_EFAIL = -1,     /* a packet, a status or a length check failed */
    UPG_ENOMEM = -2,    /* memory ran out */
    UPG_ENULL = -3,     /* a required pointer argument is NULL */
    UPG_ENOFWC = -4,    /* component data command while no component transfer is open */
    UPG_EINVAL = -22    /* invalid argument (strict number parsing) */
};

/* Transport of a device record. */
enum upg_transport {
    UPG_TRANSPORT_USB = 0,
    UPG_TRANSPORT_SERIAL = 1
};

#define UPG_PORT_PATH_LEN 7          /* port numbers from the root hub down */
#define UPG_BUS_ANY 0xFFu            /* open: first UU device, wherever it is */
#define UPG_SCAN_MAX 16              /* entries of the device scan table */
#define UPG_PKT_TIMEOUT_MS 10000u    /* default time-out of every bulk transfer */
#define UPG_PING_WAIT_MS 1000u       /* default wait between two unanswered pings */
#define UPG_RESCAN_PAUSE_MS 2000u    /* default pause after a failed reopen */
#define UPG_MAX_PKT_BOOTROM 2048u    /* maximum packet size while the boot ROM answers */
#define UPG_MAX_PKT_UBOOT 65536u     /* maximum packet size once U-Boot runs */
#define UPG_CBW_LEN 31
#define UPG_CSW_LEN 13

struct conn_mgr; /* serial-link connection */

/* One open device. Allocated zero-filled by the open functions and freed by
 * the matching close function; callers read but never change its fields. */
typedef struct upg_device {
    uint32_t transport;                 /* enum upg_transport */
    uint8_t bus;                        /* UPG_BUS_ANY when opened by identifiers */
    uint8_t port_path[UPG_PORT_PATH_LEN]; /* zero after the last port */
    uint8_t address;                    /* 0 when opened by identifiers */
    uint8_t device_class;               /* bDeviceClass; 0 when opened by identifiers */
    uint16_t vendor_id;
    uint16_t product_id;
    libusb_device_handle *handle;       /* NULL in a serial record */
    uint32_t ep_out;                    /* bulk OUT endpoint address (low byte) */
    uint32_t ep_in;                     /* bulk IN endpoint address (low byte) */
    int last_error;                     /* libusb result of the last bulk transfer */
    struct conn_mgr *conn;              /* serial connection; NULL for USB */
} upg_device;

/* One entry of the device scan table. */
typedef struct upg_dev_info {
    uint8_t bus;
    uint8_t port_path[UPG_PORT_PATH_LEN];
    uint8_t address;
    uint8_t device_class;
} upg_dev_info;

/* Every duration the library waits for, in milliseconds. The defaults are
 * the library's real timing (the UPG_*_MS values above); tests shorten them
 * so that time-outs, retries and reconnects run without waiting for seconds.
 * Each wait uses the values in force when it starts. */
typedef struct upg_timing {
    uint32_t transfer_timeout_ms; /* each bulk transfer; each serial packet phase */
    uint32_t ping_wait_ms;        /* between two pings of a device that does not answer */
    uint32_t rescan_pause_ms;     /* after each failed attempt to reopen a device */
} upg_timing;

void orvupg_get_timing(upg_timing *timing);
void orvupg_set_timing(const upg_timing *timing);

/* Starts the library unless it is started already (then 0 at once);
 * otherwise the result of orvupg_usb_init(). */
int orvupg_init(void);

/* Clears the component-transfer flag, resets the tag counter and creates the
 * library's libusb context. 0, or libusb's negative result. */
int orvupg_usb_init(void);

/* Releases the context when started; always resets the tag counter and
 * clears the component-transfer and initialised flags. */
void orvupg_exit(void);

void orvupg_set_max_pkt_size(uint32_t size);
uint32_t orvupg_get_max_pkt_size(void);

/* Sends one packet of len bytes (len may equal the maximum packet size).
 * Returns len, or 0 on any failure (NULL dev, len above the maximum, a
 * failed or short transfer, a CSW with a wrong signature or tag). */
int orvupg_trans_send_pkt(upg_device *dev, const void *data, int len);

/* Receives one packet of exactly len bytes into buf; len, or 0 on failure. */
int orvupg_trans_recv_pkt(upg_device *dev, void *buf, int len);

/* How many command wrappers (CBW) went out whole since the library was
 * loaded, counting on. A caller compares it around a command to tell
 * whether any packet of it reached the device, even when the command then
 * failed: a device acts on a command once it has received its wrapper. */
uint32_t orvupg_trans_cbw_sent_count(void);

/* Opens the UU device at bus and port path (bus UPG_BUS_ANY: the first
 * device with the upgrade-mode identifiers), claims interface 0 and finds
 * its bulk endpoints. Starts the library when needed. NULL on failure. */
upg_device *orvupg_open_device(uint8_t bus, const uint8_t path[UPG_PORT_PATH_LEN]);

/* Releases interface 0, closes the handle and frees the record; NULL is
 * ignored. */
void orvupg_close_device(upg_device *dev);

/* Fills the static scan table with the openable UU devices (at most 16) and
 * points *out at it. Returns their number, or -1 when there is none (table
 * cleared, *out set) or the device list cannot be read (*out unchanged).
 * A library that was never started finds no device. */
int orvupg_scan_devices(upg_dev_info **out);

/* The device's last libusb transfer result; 0 for NULL. */
int orvupg_get_last_error(const upg_device *dev);

/* Copies the record's bus number and port path out; -1 when an argument is
 * NULL, else 0. */
int orvupg_get_device_port(const upg_device *dev, uint8_t *bus, uint8_t path[UPG_PORT_PATH_LEN]);

/* The record's transport, -1 for NULL. */
int orvupg_get_transport(const upg_device *dev);

/* Port path of a listed device, the rest of buf up to len zero-filled.
 * The number of ports, or -1 when libusb fails or reports more than len. */
int upg_usb_get_port_numbers(libusb_device *dev, uint8_t *buf, int len);

/* True when the descriptor carries the upgrade-mode vendor and product ids. */
bool orvupg_match_device_id(const struct libusb_device_descriptor *desc);

bool orvupg_usb_set_verbose(bool on);
bool orvupg_usb_get_verbose(void);

#ifdef __cplusplus
}
#endif

#endif
