/* Quillink internals shared by the library's own sources: process-wide
 * state, diagnostics and little-endian helpers. Not for callers. */
#ifndef QUILLINK_PRIVATE_H
#define QUILLINK_PRIVATE_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#include "quillink.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Process-wide state (unguarded; see quillink_usb.h). */
extern libusb_context *upg_ctx;      /* NULL while the library is not started */
extern bool upg_initialised;
extern uint32_t upg_pkt_tag;         /* tag of the next packet */
extern uint32_t upg_cbw_sent;        /* command wrappers sent whole */
extern bool upg_fwc_open;            /* component transfer open */

/* Upgrade-flow verbose switch: read by the reconnect, set by the firmware
 * image flow's orvupg_set_verbose(). */
bool upg_flow_verbose(void);
void upg_set_flow_verbose(bool on);

/* Diagnostics on stdout. upg_error prints "[ERROR] func() - " and the
 * message; upg_verbose prints "func() - " and the message only while the
 * USB verbose switch is on; upg_flow_info prints the bare message only
 * while the upgrade-flow verbose switch is on. */
#if defined(__GNUC__)
#define UPG_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define UPG_PRINTF(a, b)
#endif
void upg_error(const char *func, const char *fmt, ...) UPG_PRINTF(2, 3);
void upg_verbose(const char *func, const char *fmt, ...) UPG_PRINTF(2, 3);
void upg_usb_info(const char *fmt, ...) UPG_PRINTF(1, 2);
void upg_flow_info(const char *fmt, ...) UPG_PRINTF(1, 2);
#define UPG_ERROR(...) upg_error(__func__, __VA_ARGS__)
#define UPG_VERBOSE(...) upg_verbose(__func__, __VA_ARGS__)

/* libusb's text for a result code. */
const char *upg_usb_error_text(int rc);

/* "Bus:Port 1:2-3" for bus 1 and ports 2, 3. */
void upg_location_text(char *buf, size_t size, uint8_t bus, const uint8_t path[UPG_PORT_PATH_LEN]);

static inline void upg_put_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static inline uint32_t upg_get_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void upg_put_le64(uint8_t *p, uint64_t v)
{
    upg_put_le32(p, (uint32_t)v);
    upg_put_le32(p + 4, (uint32_t)(v >> 32));
}

/* Reopens a device that dropped off at bus and path (upg_device_query.c):
 * the rescan with its diagnostics, then "No device is connected" or
 * "<location> connected" on stdout. The new record or NULL. */
upg_device *upg_reconnect(uint8_t bus, const uint8_t path[UPG_PORT_PATH_LEN]);

/* Command exchange steps shared by the command files (upg_exchange.c). */
int upg_send_header(upg_device *dev, uint8_t code, uint32_t data_len);
int upg_recv_response(upg_device *dev, upg_resp_hdr *resp);
int upg_send_u32(upg_device *dev, uint32_t value);
/* [first, second] as one 8-byte packet. */
int upg_send_u32_pair(upg_device *dev, uint32_t first, uint32_t second);
int upg_recv_u32(upg_device *dev, uint32_t *value);
int upg_send_pieces(upg_device *dev, const void *data, int n);
int upg_recv_pieces(upg_device *dev, void *buf, int n);

#ifdef __cplusplus
}
#endif

#endif
