// Pinging the device before each component; the U-Boot flag of the flow.
#include "image_private.h"
#include "image_upgrade.h"

#include "quillink_private.h"

#include <chrono>
#include <thread>

namespace {

constexpr int kPingAttempts = 10;

// Set when a ping first sees U-Boot running; never cleared by the flow.
bool uboot_seen = false;

// libusb results that mean the device is gone or broke off: no point waiting.
bool device_vanished(int usb_result)
{
    return usb_result == LIBUSB_ERROR_IO || usb_result == LIBUSB_ERROR_NO_DEVICE ||
           usb_result == LIBUSB_ERROR_PIPE;
}

} // namespace

bool image_uboot_seen()
{
    return uboot_seen;
}

void image_reset_flow_state()
{
    uboot_seen = false;
}

bool orvupg_set_verbose(bool on)
{
    upg_set_flow_verbose(on);
    return on;
}

int __ping_device(upg_device *dev)
{
    upg_hwinfo info{};
    int attempts = 0;
    while (orvupg_cmd_get_hwinfo(dev, &info) != 0) {
        const int last = orvupg_get_last_error(dev);
        if (upg_flow_verbose()) {
            printf("%s() - The last USB error: [%d] %s\n", __func__, last, upg_usb_error_text(last));
            fflush(stdout);
        }
        if (device_vanished(last))
            return last;
        upg_timing timing;
        orvupg_get_timing(&timing);
        std::this_thread::sleep_for(std::chrono::milliseconds(timing.ping_wait_ms));
        ++attempts;
        printf("Ping device ... %d\n", attempts);
        fflush(stdout);
        if (attempts >= kPingAttempts)
            return last != 0 ? last : -1;
    }
    const bool uboot = info.boot_stage == UPG_BOOT_STAGE_UBOOT;
    if (!uboot_seen && uboot) {
        upg_cfg cfg{}; // mode 0: the component flow
        orvupg_cmd_set_upg_cfg(dev, &cfg);
    }
    if (uboot) {
        orvupg_set_max_pkt_size(UPG_MAX_PKT_UBOOT);
        uboot_seen = true;
    } else {
        orvupg_set_max_pkt_size(UPG_MAX_PKT_BOOTROM);
    }
    return 0;
}
