// Printing an image's header and component table.
#include "image_private.h"

#include "quillink_private.h"

#include <cstring>

namespace {

// Opens the image and applies the image burn's checks; prints the reason of
// a failure.
bool open_checked(image_file &img, const char *path)
{
    // With a null func, image_open prints "Cannot open file" itself, so nothing more is printed
    // here.
    if (!image_open(img, path, nullptr))
        return false;
    // A header that cannot be read whole and a wrong magic get the same message.
    if (!image_read_header(img) || !image_magic_ok(img.hdr)) {
        puts("Error, not supportted image file.");
        return false;
    }
    // The with_ex rule makes the file length equal 2048 + meta size + file size + ex size exactly,
    // so a file with trailing bytes is refused as well as a short one.
    if (!image_length_ok(img.hdr, img.length, image_length_rule::with_ex)) {
        puts("Error, file size is illegal.");
        return false;
    }
    // image_read_table prints its own failure messages.
    return image_read_table(img);
}

// Expands to the length and pointer that "%.*s" takes, so a fixed-size text field with no NUL is
// printed only up to its size; the argument must be an array, since sizeof of a pointer would give
// the pointer's size.
#define FIELD(f) static_cast<int>(strnlen(f, sizeof(f))), f

} // namespace

int image_info_print(const char *path)
{
    image_file img;
    const bool ok = open_checked(img, path);
    if (!ok) {
        // Flushed so the messages already printed come out before the caller goes on.
        fflush(stdout);
        return -1;
    }
    const image_header &h = img.hdr;
    puts("Image header:");
    printf("\tmagic      : %.*s\n", FIELD(h.magic));
    printf("\tplatform   : %.*s\n", FIELD(h.platform));
    printf("\tproduct    : %.*s\n", FIELD(h.product));
    printf("\tversion    : %.*s\n", FIELD(h.version));
    printf("\tmedia type : %.*s\n", FIELD(h.media_type));
    printf("\tmedia id   : %.*s\n", FIELD(h.media_id));
    printf("\tmeta offset: 0x%X\n", h.meta_offset);
    printf("\tmeta size  : 0x%X\n", h.meta_size);
    printf("\tfile offset: 0x%X\n", h.file_offset);
    printf("\tfile size  : 0x%X\n", h.file_size);
    printf("\tex flag    : 0x%X\n", h.ex_flag);
    printf("\tex offset  : 0x%X\n", h.ex_offset);
    printf("\tex size    : 0x%X\n", h.ex_size);
    // count is meta size divided by FWC_META_LEN, so a partial last entry is never printed.
    for (int i = 0; i < img.count; ++i) {
        const fwc_meta &m = img.table.get()[i];
        printf("FWC Info %d:\n", i);
        printf("\tmagic      : %.*s\n", FIELD(m.magic));
        printf("\tname       : %.*s\n", FIELD(m.name));
        printf("\tpartition  : %.*s\n", FIELD(m.partition));
        printf("\toffset     : 0x%X\n", m.offset);
        printf("\tsize       : 0x%X\n", m.size);
        printf("\tCRC        : 0x%X\n", m.crc);
        printf("\tRAM        : 0x%X\n", m.ram);
        printf("\tAttributes : %.*s\n", FIELD(m.attributes));
    }
    fflush(stdout);
    return 0;
}
