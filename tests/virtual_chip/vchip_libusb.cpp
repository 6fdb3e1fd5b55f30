// The libusb-1.0 functions that Quillink calls, served by the virtual bus.
// Signatures come from the real <libusb.h>.
#include "virtual_chip_p.h"

#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace vchip;
using Lock = std::lock_guard<std::recursive_mutex>;

// Holds no state. Only the pointer matters, because Bus::contexts lists the live ones for
// validContext.
struct libusb_context {
    int unused = 0;
};

// The generation is copied when the device is made, so a device listed before a detach or restart
// fails alive() afterwards. refs starts at 1 for the reference the list owns.
struct libusb_device {
    ChipPtr chip;
    uint64_t generation = 0;
    Location location;
    uint8_t address = 0;
    int refs = 1;
};

// Keeps its own chip pointer and generation, so checks on a handle do not need its device.
struct libusb_device_handle {
    libusb_device *device = nullptr;
    ChipPtr chip;
    uint64_t generation = 0;
    bool claimed = false;
};

namespace {

// A chip counts as live only while it is attached and has not been restarted since the device or
// handle captured its generation.
bool alive(const ChipPtr &chip, uint64_t generation)
{
    return chip && chip->state()->attached && chip->state()->generation == generation;
}

// Location and address are copied at listing time. Later changes to the chip do not reach this
// device.
libusb_device *newDevice(const ChipPtr &chip)
{
    auto *dev = new libusb_device;
    dev->chip = chip;
    dev->generation = chip->state()->generation;
    dev->location = chip->state()->location;
    dev->address = chip->state()->address;
    return dev;
}

// The configuration a chip shows: one interface, one alternate setting.
struct ConfigBlob {
    // Must stay the first member: libusb_free_config_descriptor passes the config pointer straight
    // to free, so it has to be the start of the calloc'd blob.
    libusb_config_descriptor config;
    libusb_interface interface;
    libusb_interface_descriptor alt;
    // Two slots. When noBulkEndpoints is set, only the first is reported.
    libusb_endpoint_descriptor endpoints[2];
};

} // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
    Lock lock(busMutex());
    Bus &bus = Bus::instance();
    // The injected failure fires once and is then cleared. It is checked before the argument, so
    // it wins even for a null ctx.
    if (bus.failInit) {
        const int rc = bus.failInit;
        bus.failInit = 0;
        return rc;
    }
    if (!ctx) {
        ++bus.misused;
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    *ctx = new libusb_context;
    bus.contexts.append(*ctx);
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    Lock lock(busMutex());
    Bus &bus = Bus::instance();
    // An unknown or already freed context only counts as misuse and is not deleted, so a second
    // exit does no double free.
    if (!bus.validContext(ctx)) {
        ++bus.misused;
        return;
    }
    bus.contexts.removeAll(ctx);
    delete ctx;
}

const char *LIBUSB_CALL libusb_error_name(int errcode)
{
    // Codes not listed, LIBUSB_ERROR_OTHER among them, fall to the default name.
    switch (errcode) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    default: return "LIBUSB_ERROR_OTHER";
    }
}

const char *LIBUSB_CALL libusb_strerror(int errcode)
{
    switch (errcode) {
    case LIBUSB_SUCCESS: return "Success";
    case LIBUSB_ERROR_IO: return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM: return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS: return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE: return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND: return "Entity not found";
    case LIBUSB_ERROR_BUSY: return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT: return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW: return "Overflow";
    case LIBUSB_ERROR_PIPE: return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED: return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM: return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "Operation not supported or unimplemented on this platform";
    default: return "Other error";
    }
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *ctx, libusb_device ***list)
{
    Lock lock(busMutex());
    Bus &bus = Bus::instance();
    if (!bus.validContext(ctx) || !list) {
        ++bus.misused;
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // One-shot injected failure, checked after the arguments are validated.
    if (bus.failList) {
        const int rc = bus.failList;
        bus.failList = 0;
        return rc;
    }
    const int n = bus.attachedChips.size();
    // Allocates n + 1 zeroed slots, so the last slot is the null terminator that
    // libusb_free_device_list walks to. With no chips the list is a single null entry and 0 is
    // returned.
    auto **out = static_cast<libusb_device **>(std::calloc(size_t(n) + 1, sizeof(libusb_device *)));
    if (!out)
        return LIBUSB_ERROR_NO_MEM;
    for (int i = 0; i < n; ++i)
        out[i] = newDevice(bus.attachedChips[i]);
    *list = out;
    return n;
}

libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *dev)
{
    Lock lock(busMutex());
    if (dev)
        ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device *dev)
{
    Lock lock(busMutex());
    // The device is deleted when its last reference goes, whether that reference belonged to the
    // list or to a handle.
    if (dev && --dev->refs == 0)
        delete dev;
}

// Takes no lock of its own. Each unref locks, and the recursive mutex also allows this to be
// called while the lock is held.
void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unref_devices)
{
    if (!list)
        return;
    if (unref_devices) {
        for (libusb_device **p = list; *p; ++p)
            libusb_unref_device(*p);
    }
    std::free(list);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *dev, struct libusb_device_descriptor *desc)
{
    Lock lock(busMutex());
    if (!dev || !desc)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Zeroing leaves every field not set below at 0. The device is not checked for liveness, so a
    // stale device still reports the chip's current ids and class.
    std::memset(desc, 0, sizeof *desc);
    const Chip::State &s = *dev->chip->state();
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bDeviceClass = s.deviceClass;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = s.vendorId;
    desc->idProduct = s.productId;
    desc->bNumConfigurations = 1;
    return 0;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *dev)
{
    Lock lock(busMutex());
    // A null device reports bus 0.
    return dev ? dev->location.bus : 0;
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device *dev, uint8_t *port_numbers, int port_numbers_len)
{
    Lock lock(busMutex());
    if (!dev || !port_numbers || port_numbers_len <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    const QList<uint8_t> &ports = dev->location.ports;
    // A buffer too short for the port path gets OVERFLOW, and nothing is written to it.
    if (ports.size() > port_numbers_len)
        return LIBUSB_ERROR_OVERFLOW;
    for (int i = 0; i < ports.size(); ++i)
        port_numbers[i] = ports[i];
    return ports.size();
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *dev)
{
    Lock lock(busMutex());
    return dev ? dev->address : 0;
}

int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **dev_handle)
{
    Lock lock(busMutex());
    if (!dev || !dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Checks run in this order: stale device, then denied access, then no opens left.
    if (!alive(dev->chip, dev->generation))
        return LIBUSB_ERROR_NO_DEVICE;
    Chip::State &s = *dev->chip->state();
    if (s.accessDenied)
        return LIBUSB_ERROR_ACCESS;
    // opensLeft of 0 refuses, a negative value means unlimited, and a positive value counts down.
    // Example: with 2, two opens succeed and the third returns NO_DEVICE.
    if (s.opensLeft == 0)
        return LIBUSB_ERROR_NO_DEVICE;
    if (s.opensLeft > 0)
        --s.opensLeft;
    auto *h = new libusb_device_handle;
    // The handle takes its own device reference, so the device outlives libusb_free_device_list
    // until libusb_close drops it.
    h->device = libusb_ref_device(dev);
    h->chip = dev->chip;
    h->generation = dev->generation;
    *dev_handle = h;
    // Counts handles that are open. libusb_close decrements it.
    ++Bus::instance().openHandles;
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *dev_handle)
{
    Lock lock(busMutex());
    if (!dev_handle)
        return;
    // Close does not check liveness or claim state, so a handle to a detached chip still frees
    // cleanly.
    libusb_unref_device(dev_handle->device);
    delete dev_handle;
    --Bus::instance().openHandles;
}

libusb_device *LIBUSB_CALL libusb_get_device(libusb_device_handle *dev_handle)
{
    return dev_handle ? dev_handle->device : nullptr;
}

libusb_device_handle *LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context *ctx, uint16_t vendor_id,
                                                                  uint16_t product_id)
{
    Lock lock(busMutex());
    Bus &bus = Bus::instance();
    if (!bus.validContext(ctx)) {
        ++bus.misused;
        return nullptr;
    }
    for (const ChipPtr &chip : bus.attachedChips) {
        if (chip->state()->vendorId != vendor_id || chip->state()->productId != product_id)
            continue;
        // Only the first matching chip is tried. open takes its own reference, so the temporary
        // device is dropped right away. If open fails, h stays null and null is returned.
        libusb_device *dev = newDevice(chip);
        libusb_device_handle *h = nullptr;
        libusb_open(dev, &h);
        libusb_unref_device(dev);
        return h;
    }
    return nullptr;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number)
{
    Lock lock(busMutex());
    if (!dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Checks run in this order: stale handle, then interface other than 0, then held by another
    // user.
    if (!alive(dev_handle->chip, dev_handle->generation))
        return LIBUSB_ERROR_NO_DEVICE;
    if (interface_number != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    if (dev_handle->chip->state()->heldElsewhere)
        return LIBUSB_ERROR_BUSY;
    dev_handle->claimed = true;
    return 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *dev_handle, int interface_number)
{
    Lock lock(busMutex());
    if (!dev_handle || interface_number != 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Releasing an unclaimed interface gives NOT_FOUND. On a detached chip the claim is still
    // cleared, but NO_DEVICE is returned.
    if (!dev_handle->claimed)
        return LIBUSB_ERROR_NOT_FOUND;
    dev_handle->claimed = false;
    return alive(dev_handle->chip, dev_handle->generation) ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device *dev,
                                                    struct libusb_config_descriptor **config)
{
    Lock lock(busMutex());
    if (!dev || !config)
        return LIBUSB_ERROR_INVALID_PARAM;
    const Chip::State &s = *dev->chip->state();
    if (!alive(dev->chip, dev->generation))
        return LIBUSB_ERROR_NO_DEVICE;
    if (s.configFails)
        return LIBUSB_ERROR_IO;
    // calloc zeroes every descriptor field that is not set below.
    auto *blob = static_cast<ConfigBlob *>(std::calloc(1, sizeof(ConfigBlob)));
    if (!blob)
        return LIBUSB_ERROR_NO_MEM;
    blob->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    blob->config.bDescriptorType = LIBUSB_DT_CONFIG;
    blob->config.bNumInterfaces = 1;
    blob->config.bConfigurationValue = 1;
    blob->config.interface = &blob->interface;
    blob->interface.altsetting = &blob->alt;
    blob->interface.num_altsetting = 1;
    blob->alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
    blob->alt.bDescriptorType = LIBUSB_DT_INTERFACE;
    blob->alt.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    blob->alt.endpoint = blob->endpoints;
    if (s.noBulkEndpoints) {
        // Only an interrupt endpoint: nothing the library can use.
        blob->alt.bNumEndpoints = 1;
        blob->endpoints[0].bEndpointAddress = 0x83;
        blob->endpoints[0].bmAttributes = LIBUSB_TRANSFER_TYPE_INTERRUPT;
    } else {
        blob->alt.bNumEndpoints = 2;
        blob->endpoints[0].bEndpointAddress = s.epOut;
        blob->endpoints[0].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        blob->endpoints[1].bEndpointAddress = s.epIn;
        blob->endpoints[1].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    }
    // Fills both slots even when bNumEndpoints is 1. The second is then simply not counted.
    for (auto &ep : blob->endpoints) {
        ep.bLength = LIBUSB_DT_ENDPOINT_SIZE;
        ep.bDescriptorType = LIBUSB_DT_ENDPOINT;
        ep.wMaxPacketSize = 512;
    }
    *config = &blob->config;
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
    std::free(config); // the blob starts with the configuration
}

} // extern "C"

namespace {

// A function-local static, set by vchip::setTransferObserver and run after each transfer.
std::function<void()> &transferObserver()
{
    static std::function<void()> observer;
    return observer;
}

} // namespace

// Passing an empty function removes the observer.
void vchip::setTransferObserver(std::function<void()> observer)
{
    transferObserver() = std::move(observer);
}

extern "C" {

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle *dev_handle, unsigned char endpoint,
                                     unsigned char *data, int length, int *actual_length,
                                     unsigned int timeout)
{
    (void)timeout; // time-outs are injected as faults and reported at once
    ChipPtr chip;
    int delayMs = 0;
    {
        // First locked step: capture the chip and its delay, and count this transfer as in flight.
        // maxInFlight records the peak number of overlapping transfers.
        Lock lock(busMutex());
        if (actual_length)
            *actual_length = 0;
        if (!dev_handle)
            return LIBUSB_ERROR_INVALID_PARAM;
        chip = dev_handle->chip;
        delayMs = chip->state()->transferDelayMs;
        Bus &bus = Bus::instance();
        bus.maxInFlight = qMax(bus.maxInFlight, ++bus.inFlight);
    }
    // The sleep happens outside the lock so transfers on other threads can overlap during it,
    // which is what inFlight and maxInFlight measure.
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    int rc;
    {
        Lock lock(busMutex());
        // The handle's generation is passed on, so a handle opened before a restart gets
        // NO_DEVICE.
        rc = chipBulkTransfer(*chip, dev_handle->generation, endpoint, data, length, actual_length);
        --Bus::instance().inFlight;
    }
    // Runs after the lock is released, for every transfer that got past the null-handle check,
    // whether it failed or not.
    if (transferObserver())
        transferObserver()();
    return rc;
}

} // extern "C"
