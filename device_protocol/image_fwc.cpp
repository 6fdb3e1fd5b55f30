// Sending one firmware component to the device.
#include "image_private.h"
#include "image_upgrade.h"

#include "quillink_private.h"

#include <climits>
#include <cstring>

namespace {

constexpr int kChunkLimit = 1048576; // file data moves in chunks of at most 1 MiB...
// ...unless one device block is larger. A block size beyond this bound is
// taken for a broken answer rather than allocated.
constexpr int kBlockSizeLimit = 64 * 1048576;

int chunk_size_for(int block)
{
    if (block > kChunkLimit)
        return block;
    // Gives the largest multiple of block not above 1 MiB. For block 3000, 1048576 % 3000 = 1576,
    // so the chunk is 1047000; for block 4096, the chunk is 1048576.
    return kChunkLimit - kChunkLimit % block;
}

} // namespace

bool image_fwc_restarts_device(const fwc_meta &meta)
{
    return image_text_contains(meta.name, sizeof(meta.name), "updater.uboot") ||
           image_text_contains(meta.name, sizeof(meta.name), "updater.spl");
}

int __do_fwc_upgrade(upg_device *dev, FILE *image, const fwc_meta *meta, fwc_result *result)
{
    if (!dev || !image || !meta || !result)
        return -1;

    // The component's entry goes out first; only afterwards is the device asked for its block
    // size.
    int rc = orvupg_cmd_send_fwc_meta(dev, meta);
    if (rc != 0) {
        puts("Error, send fwc meta failed.");
        fflush(stdout);
        return rc;
    }
    const int block = orvupg_cmd_get_block_size(dev);
    if (block <= 0 || block > kBlockSizeLimit) {
        puts("Error, get block size failed.");
        fflush(stdout);
        return -1;
    }
    const int chunk = chunk_size_for(block);
    std::unique_ptr<uint8_t, image_free_deleter> buf(static_cast<uint8_t *>(malloc(static_cast<size_t>(chunk))));
    if (!buf) {
        puts("Error, malloc failed.");
        fflush(stdout);
        return -1;
    }
    upg_flow_info("%s() - chunksize %d, blksiz %d\n", "__do_fwc_upgrade", chunk, block);

    // An image.target component is sent only after U-Boot has been seen; otherwise the burn fails
    // before any data command.
    if (image_text_contains(meta->name, sizeof(meta->name), "image.target") && !image_uboot_seen()) {
        puts("Error, device status invalid.");
        fflush(stdout);
        return -1;
    }
    // Command 0x12 announces the size as an int.
    if (meta->size > static_cast<uint32_t>(INT_MAX) ||
        orvupg_cmd_send_fwc_data(dev, static_cast<int>(meta->size)) != 0) {
        puts("Error, start to send fwc data failed.");
        fflush(stdout);
        return -1;
    }

    const uint32_t size = meta->size;
    // The offset is 64-bit, so a 32-bit entry offset plus up to INT_MAX bytes sent cannot wrap.
    uint64_t offset = meta->offset;
    // For a size of 3 MiB + 5000 bytes and a 1 MiB chunk: three full chunks, then a rest of 5000.
    const uint32_t chunks = size / static_cast<uint32_t>(chunk);
    for (uint32_t i = 0; i < chunks; ++i) {
        if (!image_read_at(image, offset, buf.get(), static_cast<size_t>(chunk))) {
            puts("Error, read fwc data failed.");
            fflush(stdout);
            return -1;
        }
        printf("Send the %d block, size %dKB\n", static_cast<int>(i), chunk / 1024);
        fflush(stdout);
        if (orvupg_send_fwc_data_blocks(dev, buf.get(), chunk) != chunk) {
            puts("Error, send fwc data failed.");
            fflush(stdout);
            return -1;
        }
        offset += static_cast<uint64_t>(chunk);
    }
    const int rest = static_cast<int>(size % static_cast<uint32_t>(chunk));
    if (rest > 0) {
        if (!image_read_at(image, offset, buf.get(), static_cast<size_t>(rest))) {
            puts("Error, read fwc data failed.");
            fflush(stdout);
            return -1;
        }
        // The device takes whole blocks: fill the rest up with zero bytes.
        const int filled = (rest + block - 1) / block * block;
        // Because the chunk is a multiple of block and rest < chunk, the rounded size never
        // exceeds the buffer. For rest 5000 and block 4096, it is 8192 bytes.
        memset(buf.get() + rest, 0, static_cast<size_t>(filled - rest));
        printf("Send the rest %d\n", filled);
        fflush(stdout);
        if (orvupg_send_fwc_data_blocks(dev, buf.get(), filled) != filled) {
            puts("Error, send fwc data failed.");
            fflush(stdout);
            return -1;
        }
    }

    if (orvupg_get_fwc_data_status(dev) != 0) {
        // A nonzero status after an updater component prints the wait message and returns -1;
        // burn_components then treats a last USB error of I/O or pipe as a device restart and
        // reconnects.
        if (image_fwc_restarts_device(*meta)) {
            puts("\nWaiting for uboot bringup ...");
            fflush(stdout);
        }
        return -1;
    }

    uint32_t value = 0;
    rc = orvupg_cmd_get_fwc_crc(dev, &value);
    // On a mismatch the component fails even though the command succeeded; the printed value shows
    // what the device reported.
    if (rc != 0 || value != meta->crc) {
        printf("Error, get fwc crc failed. expect 0x%X, got 0x%X\n", meta->crc, value);
        fflush(stdout);
        return -1;
    }
    result->crc = value;
    upg_flow_info("FWC CRC is OK\n");

    rc = orvupg_cmd_get_fwc_burn_result(dev, &value);
    if (rc != 0) {
        printf("Error, FWC burn result %d failed. return %d\n", static_cast<int>(value), rc);
        fflush(stdout);
        return -1;
    }
    result->burn_result = value;
    upg_flow_info("FWC burn result is OK\n");

    rc = orvupg_cmd_get_fwc_run_result(dev, &value);
    if (rc != 0) {
        printf("Error, FWC run result %d failed, return %d\n", static_cast<int>(value), rc);
        fflush(stdout);
        return -1;
    }
    result->run_result = value;
    upg_flow_info("FWC run result is OK\n");
    return 0;
}
