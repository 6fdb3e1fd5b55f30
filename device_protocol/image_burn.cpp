// Burning the components of an image file, reconnecting after a component
// that restarts the device.
#include "image_private.h"
#include "image_upgrade.h"

#include "quillink_private.h"

#include <algorithm>
#include <cstring>
#include <sys/time.h>

namespace {

struct burn_options {
    bool ramboot = false;          // stop with success once U-Boot runs; no summary
    image_length_rule rule = image_length_rule::with_ex;
    int max_components = -1;       // -1: all
    bool send_cfg_end = true;      // command 0x0B at the end
    bool print_timing = true;
};

double seconds_since(const struct timeval &start)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_usec - start.tv_usec) / 1e6;
}

// Steps 1 to 4: open, header, magic, length, table. Prints the reason of a
// failure.
bool load_image(image_file &img, const char *image, const burn_options &opt, struct timeval *start)
{
    if (!image_open(img, image, nullptr))
        return false;
    printf("\nThe Image file: %s, size %u\n", image, static_cast<unsigned>(img.length));
    fflush(stdout);
    gettimeofday(start, nullptr);
    if (!image_read_header(img))
        return false;
    if (!image_magic_ok(img.hdr)) {
        puts("Error, not supportted image file.");
        return false;
    }
    if (!image_length_ok(img.hdr, img.length, opt.rule)) {
        puts("Error, file size is illegal.");
        return false;
    }
    return image_read_table(img);
}

// A failed component counts as a restart of the device when the component
// is an updater, which restarts the device, and the last USB result says the
// device went away (-1 I/O error, -9 pipe error), at whatever step of the
// upgrade that happened. A plain component restarts nothing: its failure,
// an I/O error included, fails the burn rather than being skipped.
bool restarted(const fwc_meta &meta, int usb_result)
{
    return image_fwc_restarts_device(meta) && (usb_result == LIBUSB_ERROR_IO || usb_result == LIBUSB_ERROR_PIPE);
}

// Reopens the device at the location of cur. The new record or null; rc is
// set to the failure.
upg_device *reconnect(upg_device *cur, uint8_t path[UPG_PORT_PATH_LEN], int *rc)
{
    uint8_t bus = 0;
    *rc = orvupg_get_device_port(cur, &bus, path);
    if (*rc != 0)
        return nullptr;
    upg_device *again = upg_reconnect(bus, path);
    if (!again)
        *rc = -1;
    return again;
}

int burn_components(upg_device *dev, const image_file &img, uint8_t path[UPG_PORT_PATH_LEN],
                    const burn_options &opt, upg_device **reopened)
{
    upg_device *cur = dev;
    int rc = 0;
    const int count = opt.max_components < 0 ? img.count : std::min(img.count, opt.max_components);
    for (int i = 0; i < count; ++i) {
        const fwc_meta &meta = img.table.get()[i];
        if (__ping_device(cur) != 0) {
            puts("Error, device is disconnect");
            rc = -1;
            break;
        }
        if (opt.ramboot && image_uboot_seen())
            break;
        printf("\nUpgrade fwc: %.*s, size %d ...\n", static_cast<int>(strnlen(meta.name, sizeof(meta.name))),
               meta.name, static_cast<int>(meta.size));
        fflush(stdout);
        fwc_result result{};
        if (__do_fwc_upgrade(cur, img.fp, &meta, &result) == 0)
            continue;
        if (!restarted(meta, orvupg_get_last_error(cur))) {
            puts("Error, fwc upgrade failed.");
            rc = -1;
            break;
        }
        upg_device *again = reconnect(cur, path, &rc);
        if (!again)
            break;
        if (*reopened)
            orvupg_close_device(*reopened);
        *reopened = again;
        cur = again;
    }
    if (opt.send_cfg_end && !opt.ramboot)
        orvupg_cmd_set_upg_cfg_end(cur);
    fflush(stdout);
    return rc;
}

int burn(upg_device *dev, const char *image, uint8_t path[UPG_PORT_PATH_LEN], const burn_options &opt)
{
    image_file img;
    struct timeval start {};
    int rc = -1;
    upg_device *reopened = nullptr;
    if (load_image(img, image, opt, &start))
        rc = burn_components(dev, img, path, opt, &reopened);
    if (reopened)
        orvupg_close_device(reopened);
    if (!opt.ramboot) {
        if (rc != 0) {
            printf("\nBurn %s failed!\n", image ? image : "(null)");
        } else {
            printf("\nBurn %s successfully!\n", image);
            if (opt.print_timing) {
                const double secs = std::max(seconds_since(start), 1e-6);
                printf("Used time: %.1f sec, Speed: %.2f MB/s\n", secs,
                       static_cast<double>(img.length) / 1048576.0 / secs);
            }
        }
    }
    fflush(stdout);
    return rc;
}

} // namespace

int orvupg_burn_image_ex(upg_device *dev, const char *image, uint8_t path[UPG_PORT_PATH_LEN], bool ramboot)
{
    burn_options opt;
    opt.ramboot = ramboot;
    return burn(dev, image, path, opt);
}

int orvupg_burn_image(upg_device *dev, const char *image, uint8_t path[UPG_PORT_PATH_LEN])
{
    return orvupg_burn_image_ex(dev, image, path, false);
}

int orvupg_burn_updater(upg_device *dev, const char *image, uint8_t path[UPG_PORT_PATH_LEN])
{
    burn_options opt;
    opt.rule = image_length_rule::without_ex;
    opt.max_components = 3;
    opt.send_cfg_end = false;
    opt.print_timing = false;
    return burn(dev, image, path, opt);
}
