// Bringing U-Boot up with an image, then loading one component into device
// memory and starting it there.
#include "image_private.h"
#include "image_upgrade.h"

#include "quillink_private.h"

#include <algorithm>
#include <cstring>

namespace {

// 1 MiB: both the staging buffer's cap and the largest single memory write.
constexpr uint32_t kPieceLimit = 1048576;

const fwc_meta *find_component(const image_file &img, const char *name)
{
    // The whole stored name must match, up to its NUL or the field's end, so a prefix does not
    // match; with duplicate names the first entry wins.
    const size_t len = strlen(name);
    for (int i = 0; i < img.count; ++i) {
        const fwc_meta &m = img.table.get()[i];
        if (strnlen(m.name, sizeof(m.name)) == len && memcmp(m.name, name, len) == 0)
            return &m;
    }
    return nullptr;
}

// Copies the component's data to device memory from ram_addr on.
int copy_to_ram(upg_device *dev, const image_file &img, const fwc_meta &meta, uint32_t ram_addr)
{
    // The buffer is the component size capped at 1 MiB and at least one byte, so malloc never gets
    // zero; a zero-size component then writes nothing.
    std::unique_ptr<uint8_t, image_free_deleter> buf(
        static_cast<uint8_t *>(malloc(std::min<uint32_t>(std::max<uint32_t>(meta.size, 1), kPieceLimit))));
    if (!buf) {
        puts("Error, malloc failed.");
        return -1;
    }
    uint64_t offset = meta.offset;
    uint32_t addr = ram_addr;
    uint32_t left = meta.size;
    // For example, size 0x280000 goes as pieces 0x100000, 0x100000 and 0x80000, each at an address
    // 0x100000 higher than the last.
    while (left > 0) {
        const uint32_t n = std::min(left, kPieceLimit);
        if (!image_read_at(img.fp, offset, buf.get(), n)) {
            puts("Error, read fwc data failed.");
            return -1;
        }
        const int rc = orvupg_cmd_write_mem(dev, addr, buf.get(), static_cast<int>(n));
        // A short write with a positive count becomes -1; a negative result is passed through.
        if (rc != static_cast<int>(n)) {
            upg_error("image_do_ramboot", "cmd write failed, return %d\n", rc);
            return rc < 0 ? rc : -1;
        }
        offset += n;
        addr += n;
        left -= n;
    }
    return 0;
}

int load_and_run(upg_device *dev, const char *name, uint32_t ram_addr, const char *image)
{
    image_file img;
    // Unlike the print path, neither the magic nor the file length is checked here; only the table
    // itself must lie inside the file.
    if (!image_open(img, image, nullptr) || !image_read_header(img) || !image_read_table(img))
        return -1;
    const fwc_meta *meta = find_component(img, name);
    if (!meta)
        return -1;
    const int rc = copy_to_ram(dev, img, *meta, ram_addr);
    if (rc != 0)
        return rc;
    // The command reads "ram_boot 0x<address> <media type> <media dev>", with the media type
    // bounded by its field.
    char cmd[160];
    const int len = snprintf(cmd, sizeof(cmd), "ram_boot 0x%lx %.*s %d", static_cast<unsigned long>(ram_addr),
                             static_cast<int>(strnlen(img.hdr.media_type, sizeof(img.hdr.media_type))),
                             img.hdr.media_type, static_cast<int>(img.hdr.media_dev));
    return orvupg_cmd_run_shell(dev, cmd, static_cast<uint32_t>(len));
}

} // namespace

int image_do_ramboot(upg_device *dev, const char *name, uint32_t ram_addr, const char *image,
                     uint8_t path[UPG_PORT_PATH_LEN])
{
    if (!name)
        return -1;
    uint8_t bus = 0;
    // The port is taken before the burn because the device may re-enumerate and must then be
    // reopened at the same bus and path.
    int rc = orvupg_get_device_port(dev, &bus, path);
    if (rc != 0)
        return rc;
    // With ramboot set, the burn returns as soon as a ping sees U-Boot running.
    rc = orvupg_burn_image_ex(dev, image, path, true);
    if (rc != 0)
        return rc;

    upg_device *cur = dev;
    upg_device *reopened = nullptr;
    // The burn's last USB error tells whether the old handle still reaches the device.
    const int last = orvupg_get_last_error(dev);
    if (last == LIBUSB_ERROR_IO || last == LIBUSB_ERROR_PIPE) {
        // The device re-enumerated while U-Boot came up: one open, no retries.
        reopened = orvupg_open_device(bus, path);
        if (!reopened) {
            puts("No device is connected");
            fflush(stdout);
            return -1;
        }
        cur = reopened;
    }
    rc = load_and_run(cur, name, ram_addr, image);
    // Only a handle opened here is closed; the caller's dev stays open.
    if (reopened)
        orvupg_close_device(reopened);
    fflush(stdout);
    return rc;
}
