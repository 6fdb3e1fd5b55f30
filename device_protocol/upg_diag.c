/* Diagnostic lines of the library and the texts they use. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "quillink_private.h"

/* usb_verbose gates upg_verbose and upg_usb_info, while flow_verbose gates only upg_flow_info;
   both start false, and upg_error prints whatever either says. */
static bool usb_verbose;
static bool flow_verbose;

bool orvupg_usb_set_verbose(bool on)
{
    usb_verbose = on;
    /* Returns the value just stored, so the caller reads back the new setting. */
    return usb_verbose;
}

bool orvupg_usb_get_verbose(void)
{
    return usb_verbose;
}

bool upg_flow_verbose(void)
{
    return flow_verbose;
}

void upg_set_flow_verbose(bool on)
{
    flow_verbose = on;
}

void upg_error(const char *func, const char *fmt, ...)
{
    va_list ap;
    printf("[ERROR] %s() - ", func);
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    /* Flushed at once so the line shows even when stdout is a buffered pipe or file. */
    fflush(stdout);
}

void upg_verbose(const char *func, const char *fmt, ...)
{
    va_list ap;
    if (!usb_verbose)
        return;
    printf("%s() - ", func);
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

void upg_usb_info(const char *fmt, ...)
{
    va_list ap;
    if (!usb_verbose)
        return;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

void upg_flow_info(const char *fmt, ...)
{
    va_list ap;
    if (!flow_verbose)
        return;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

const char *upg_usb_error_text(int rc)
{
    const char *text = libusb_strerror(rc);
    return text ? text : "Unknown error";
}

void upg_location_text(char *buf, size_t size, uint8_t bus, const uint8_t path[UPG_PORT_PATH_LEN])
{
    size_t used;
    int i;
    if (!buf || size == 0)
        return;
    /* The path ends at its first 0 byte: bus 1 with path 1, 4, 2, 0 gives "Bus:Port 1:1-4-2". */
    snprintf(buf, size, "Bus:Port %u:", (unsigned)bus);
    for (i = 0; path && i < UPG_PORT_PATH_LEN && path[i] != 0; i++) {
        used = strlen(buf);
        /* Stops once no room is left for another character beside the NUL; snprintf cuts a number
           that does not fit and keeps the text terminated. */
        if (used + 1 >= size)
            break;
        snprintf(buf + used, size - used, i == 0 ? "%u" : "-%u", (unsigned)path[i]);
    }
}

void upg_hex_dump(const char *title, const void *data, int count)
{
    const uint8_t *bytes = (const uint8_t *)data;
    int i;

    printf("%s @ 0x%p", title ? title : "", data);
    /* Rows of 16 bytes, each opened by its own address; a NULL pointer or a count of 0 or less
       prints only the title line. */
    for (i = 0; bytes && i < count; i++) {
        if (i % 16 == 0)
            printf("\n0x%p ", (const void *)(bytes + i));
        printf("%02X ", bytes[i]);
    }
    printf("\n");
}
