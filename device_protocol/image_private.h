// Reading an image file: the pieces that the burn, the RAM boot, the print
// and the unpack share (internal).
#ifndef QUILLINK_IMAGE_PRIVATE_H
#define QUILLINK_IMAGE_PRIVATE_H

#include "image_format.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "image records are read as little-endian structures"
#endif

struct image_free_deleter {
    void operator()(void *p) const { free(p); }
};

// The length rule of a reader: which regions the file length must add up to.
enum class image_length_rule { with_ex, without_ex };

// An open image file with its header and component table.
struct image_file {
    ~image_file()
    {
        if (fp)
            fclose(fp);
    }
    FILE *fp = nullptr;
    uint64_t length = 0;
    image_header hdr{};
    std::unique_ptr<fwc_meta, image_free_deleter> table;
    int count = 0; // entries in the table
};

// Opens the file and takes its length; prints "Cannot open file %s\n" (after
// the error prefix of func when func is not null) and returns false when it
// cannot.
bool image_open(image_file &img, const char *path, const char *func);

// Reads the 2048-byte header whole; false on a short read.
bool image_read_header(image_file &img);

bool image_magic_ok(const image_header &hdr);

// 2048 + meta size + file size (+ ex size) == length, without wrapping.
bool image_length_ok(const image_header &hdr, uint64_t length, image_length_rule rule);

// Reads meta size bytes from offset 2048 into the table; prints
// "Error, malloc for meta failed." or "Error, read meta data failed." and
// returns false on failure. The size is bounded by the file length before
// anything is allocated.
bool image_read_table(image_file &img);

// Reads n bytes at offset into buf; false on a short read or a bad offset.
bool image_read_at(FILE *fp, uint64_t offset, void *buf, size_t n);

// A text field up to its first NUL, never past size bytes.
std::string image_text(const char *field, size_t size);

// True when the text field contains needle (bounded by size).
bool image_text_contains(const char *field, size_t size, const char *needle);

// image_unpack into the given folder rather than the working directory. The
// folder itself is never reached through a link.
int image_unpack_into(const char *path, const char *folder);

// True for a component whose data makes the device restart into U-Boot
// (an updater: "updater.uboot" or "updater.spl" in its name).
bool image_fwc_restarts_device(const fwc_meta &meta);

// Upgrade-flow state shared by ping, component upgrade and burn.
bool image_uboot_seen();
// Back to the state at process start (tests only: the flag is never cleared
// in the flow itself).
void image_reset_flow_state();

#endif
