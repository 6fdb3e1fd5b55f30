// The partition list text stored in an image's environment region.
#include "image_private.h"

#include "quillink_private.h"

#include <cstring>
#include <vector>

namespace {

// Finds the first "name=value" text of the region that begins with key; the
// walk stops at a text that begins with 0 or 0xFF or at the region's end. A
// text that runs to the region's end is ended there (the region carries one
// NUL more than was read). Returns the value, or null when no text matches.
const char *find_env_value(const char *region, size_t size, const char *key)
{
    const size_t key_len = strlen(key);
    size_t pos = 0;
    while (pos < size) {
        const unsigned char first = static_cast<unsigned char>(region[pos]);
        if (first == 0 || first == 0xFF)
            break;
        const char *text = region + pos;
        const size_t len = strnlen(text, size - pos);
        if (strncmp(text, key, key_len) == 0)
            return len > key_len ? text + key_len + 1 : text + len; // skip the "="
        pos += len + 1;
    }
    return nullptr;
}

} // namespace

upg_partition *image_parts_read(const char *path, const char *key, uint32_t offset, uint32_t size)
{
    if (!key)
        return nullptr;
    image_file img;
    if (!image_open(img, path, nullptr))
        return nullptr;
    if (static_cast<uint64_t>(offset) + size > img.length) {
        puts("Error, read meta data failed.");
        fflush(stdout);
        return nullptr;
    }
    std::unique_ptr<char, image_free_deleter> region(static_cast<char *>(malloc(static_cast<size_t>(size) + 1)));
    if (!region) {
        puts("Error, malloc for meta failed.");
        fflush(stdout);
        return nullptr;
    }
    if (!image_read_at(img.fp, offset, region.get(), size)) {
        puts("Error, read meta data failed.");
        fflush(stdout);
        return nullptr;
    }
    region.get()[size] = '\0';

    const char *value = find_env_value(region.get(), size, key);
    if (!value) {
        puts("Error: Failed to parse env data.");
        fflush(stdout);
        return nullptr;
    }
    upg_partition *list = orvupg_new_partition(value, IMAGE_PARTS_FIRST_START);
    if (!list) {
        puts("Error: Failed to parse partition.");
        fflush(stdout);
        return nullptr;
    }
    if (list->start != IMAGE_PARTS_FIRST_START) {
        puts("First partition start offset is not correct");
        fflush(stdout);
    }
    return list;
}
