/* Opening and closing the UU device, and the record accessors. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillink_private.h"

bool orvupg_match_device_id(const struct libusb_device_descriptor *desc)
{
    /* A NULL descriptor never matches. */
    return desc && desc->idVendor == UPG_USB_VENDOR_ID && desc->idProduct == UPG_USB_PRODUCT_ID;
}

int upg_usb_get_port_numbers(libusb_device *dev, uint8_t *buf, int len)
{
    int count;
    if (!buf || len <= 0)
        return -1;
    /* libusb reports a negative error code, for example when the path is longer than len. */
    count = libusb_get_port_numbers(dev, buf, len);
    if (count < 0 || count > len) {
        printf("%s() Invalid port number %d\n", __func__, count);
        return -1;
    }
    /* The tail is zeroed so that a 0 ends the path for upg_location_text and so that
       open_by_location can compare whole arrays with memcmp. */
    memset(buf + count, 0, (size_t)(len - count));
    return count;
}

/* Verbose only: tells a device that the system refused from one that is
 * absent, since libusb_open_device_with_vid_pid() gives no reason. */
static void report_missing_by_id(void)
{
    libusb_device **list = NULL;
    libusb_device_handle *probe = NULL;
    struct libusb_device_descriptor desc;
    bool denied = false;
    ssize_t n, i;

    if (!orvupg_usb_get_verbose())
        return;
    /* When listing fails, n is negative, the loop is skipped and the list is not freed. */
    n = libusb_get_device_list(upg_ctx, &list);
    for (i = 0; i < n; i++) {
        if (libusb_get_device_descriptor(list[i], &desc) != 0 || !orvupg_match_device_id(&desc))
            continue;
        /* Only the first device with the IDs is probed, and a successful probe is closed at once;
           any outcome but refused access is reported as not found. */
        if (libusb_open(list[i], &probe) == LIBUSB_ERROR_ACCESS)
            denied = true;
        else if (probe)
            libusb_close(probe);
        break;
    }
    if (n >= 0)
        libusb_free_device_list(list, 1);
    upg_usb_info(denied ? "No permission to access UU device\n" : "UU device not found!\n");
}

static bool open_by_id(upg_device *dev)
{
    /* Opens the first device libusb finds with the IDs; on this path address and device_class keep
       the zero from calloc. */
    dev->handle = libusb_open_device_with_vid_pid(upg_ctx, UPG_USB_VENDOR_ID, UPG_USB_PRODUCT_ID);
    if (!dev->handle) {
        report_missing_by_id();
        return false;
    }
    dev->vendor_id = UPG_USB_VENDOR_ID;
    dev->product_id = UPG_USB_PRODUCT_ID;
    return true;
}

static bool open_by_location(upg_device *dev)
{
    libusb_device **list = NULL;
    libusb_device *found = NULL;
    struct libusb_device_descriptor desc;
    struct libusb_device_descriptor found_desc = {0};
    uint8_t ports[UPG_PORT_PATH_LEN];
    char where[64];
    ssize_t n, i;
    int rc;

    n = libusb_get_device_list(upg_ctx, &list);
    if (n < 0) {
        puts("libusb_get_device_list() failed");
        return false;
    }
    /* The whole path array is compared, zeros past its end included, so a shorter path never
       matches a longer one that begins with it. */
    for (i = 0; i < n && !found; i++) {
        if (libusb_get_device_descriptor(list[i], &desc) != 0 || !orvupg_match_device_id(&desc))
            continue;
        if (libusb_get_bus_number(list[i]) != dev->bus)
            continue;
        /* A device whose port path cannot be read is skipped. */
        if (upg_usb_get_port_numbers(list[i], ports, UPG_PORT_PATH_LEN) < 0)
            continue;
        if (memcmp(ports, dev->port_path, UPG_PORT_PATH_LEN) == 0) {
            found = list[i];
            found_desc = desc;
        }
    }
    if (!found) {
        upg_location_text(where, sizeof where, dev->bus, dev->port_path);
        upg_usb_info("%s not found in device list\n", where);
        libusb_free_device_list(list, 1);
        return false;
    }
    dev->address = libusb_get_device_address(found);
    rc = libusb_open(found, &dev->handle);
    if (rc != 0) {
        /* The record keeps no handle after a failed open. */
        dev->handle = NULL;
        upg_usb_info("libusb_open() failed rc = %d, %s\n", rc, upg_usb_error_text(rc));
        libusb_free_device_list(list, 1);
        return false;
    }
    dev->vendor_id = found_desc.idVendor;
    dev->product_id = found_desc.idProduct;
    dev->device_class = found_desc.bDeviceClass;
    /* The open handle holds its own reference to the device, so unreferencing the list here leaves
       it usable. */
    libusb_free_device_list(list, 1);
    return true;
}

/* Takes the last bulk endpoint of each direction, in descriptor order. */
static bool find_bulk_endpoints(upg_device *dev)
{
    struct libusb_config_descriptor *config = NULL;
    int i, a, e;

    /* Reads the active configuration; on failure the caller releases the interface and closes the
       handle. */
    if (libusb_get_active_config_descriptor(libusb_get_device(dev->handle), &config) != 0 || !config)
        return false;
    for (i = 0; i < config->bNumInterfaces; i++) {
        const struct libusb_interface *itf = &config->interface[i];
        for (a = 0; a < itf->num_altsetting; a++) {
            const struct libusb_interface_descriptor *alt = &itf->altsetting[a];
            for (e = 0; e < alt->bNumEndpoints; e++) {
                const struct libusb_endpoint_descriptor *ep = &alt->endpoint[e];
                if ((ep->bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                /* Bit 7 of the address marks IN. A direction with no bulk endpoint keeps the zero
                   from calloc, and the function still returns true. */
                if (ep->bEndpointAddress & LIBUSB_ENDPOINT_IN)
                    dev->ep_in = ep->bEndpointAddress;
                else
                    dev->ep_out = ep->bEndpointAddress;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return true;
}

upg_device *orvupg_open_device(uint8_t bus, const uint8_t path[UPG_PORT_PATH_LEN])
{
    upg_device *dev;
    bool opened;

    /* The library is started on first open when it has not been started yet. */
    if (!upg_initialised && orvupg_usb_init() < 0)
        return NULL;
    dev = (upg_device *)calloc(1, sizeof *dev);
    if (!dev) {
        puts("Failed to malloc for upg_device");
        return NULL;
    }
    dev->transport = UPG_TRANSPORT_USB;
    dev->bus = bus;
    /* A NULL path leaves the port path all zeros. */
    if (path)
        memcpy(dev->port_path, path, UPG_PORT_PATH_LEN);

    /* UPG_BUS_ANY selects by IDs alone; any other bus needs both the bus and the full port path to
       match. */
    opened = bus == UPG_BUS_ANY ? open_by_id(dev) : open_by_location(dev);
    if (!opened) {
        free(dev);
        return NULL;
    }
    /* Each failure undoes what was done, in reverse order, and frees the record, so a NULL return
       leaves nothing open. */
    if (libusb_claim_interface(dev->handle, UPG_USB_INTERFACE) != 0) {
        puts("libusb_claim_interface() failed");
        puts("FAILED to claim interface.");
        libusb_close(dev->handle);
        free(dev);
        return NULL;
    }
    if (!find_bulk_endpoints(dev)) {
        puts("FAILED to get UU device endpoint addresses!");
        libusb_release_interface(dev->handle, UPG_USB_INTERFACE);
        libusb_close(dev->handle);
        free(dev);
        return NULL;
    }
    return dev;
}

void orvupg_close_device(upg_device *dev)
{
    if (!dev)
        return;
    /* A record without a handle is only freed. */
    if (dev->handle) {
        libusb_release_interface(dev->handle, UPG_USB_INTERFACE);
        libusb_close(dev->handle);
    }
    free(dev);
}

int orvupg_get_last_error(const upg_device *dev)
{
    /* A NULL record reads as 0. */
    return dev ? dev->last_error : 0;
}

int orvupg_get_device_port(const upg_device *dev, uint8_t *bus, uint8_t path[UPG_PORT_PATH_LEN])
{
    if (!dev || !bus || !path)
        return -1;
    *bus = dev->bus;
    /* Copies the location given at open; after a UPG_BUS_ANY open, that is UPG_BUS_ANY and the
       path as passed, not where the device sits. */
    memcpy(path, dev->port_path, UPG_PORT_PATH_LEN);
    return 0;
}

int orvupg_get_transport(const upg_device *dev)
{
    return dev ? (int)dev->transport : -1;
}
