// Opening an image file and reading its header and component table.
#include "image_private.h"

#include "quillink_private.h"

#include <cstring>
#include <sys/stat.h>

bool image_open(image_file &img, const char *path, const char *func)
{
    // A null path leaves fp null and takes the failure branch, which prints "(null)".
    img.fp = path ? fopen(path, "rb") : nullptr;
    struct stat st;
    // The stream just opened is checked with fstat, not the path again, so a directory or device
    // file is refused; on failure fp stays set and the image_file destructor closes it.
    if (!img.fp || fstat(fileno(img.fp), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (func)
            upg_error(func, "Cannot open file %s\n", path ? path : "(null)");
        else
            printf("Cannot open file %s\n", path ? path : "(null)");
        fflush(stdout);
        return false;
    }
    img.length = static_cast<uint64_t>(st.st_size);
    return true;
}

bool image_read_at(FILE *fp, uint64_t offset, void *buf, size_t n)
{
    // Offsets above INT64_MAX are refused before the cast to off_t.
    if (offset > static_cast<uint64_t>(INT64_MAX) || fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    // Any short read, end of file included, counts as failure.
    return fread(buf, 1, n, fp) == n;
}

bool image_read_header(image_file &img)
{
    // The header structure is filled as raw bytes, which relies on the little-endian check in
    // image_private.h.
    return image_read_at(img.fp, 0, &img.hdr, sizeof(img.hdr));
}

bool image_magic_ok(const image_header &hdr)
{
    // Only the first IMAGE_MAGIC_LEN bytes are compared.
    return memcmp(hdr.magic, IMAGE_MAGIC, IMAGE_MAGIC_LEN) == 0;
}

bool image_length_ok(const image_header &hdr, uint64_t length, image_length_rule rule)
{
    // The sum is done in 64 bits. For example, meta 0x400 and file 0x10000 expect 0x10C00; adding
    // ex 0x200 under with_ex expects 0x10E00.
    uint64_t expected = IMAGE_HDR_LEN + static_cast<uint64_t>(hdr.meta_size) + hdr.file_size;
    if (rule == image_length_rule::with_ex)
        expected += hdr.ex_size;
    return expected == length;
}

namespace {

// Reads size bytes of component table from offset 2048 into img.table. The
// table must lie inside the file: a header cannot make us allocate more than
// the file holds.
bool read_table_bytes(image_file &img, uint64_t size)
{
    if (IMAGE_HDR_LEN + size > img.length) {
        puts("Error, read meta data failed.");
        fflush(stdout);
        return false;
    }
    // An empty table still gets one byte, so null here means only that allocation failed.
    img.table.reset(static_cast<fwc_meta *>(malloc(size > 0 ? size : 1)));
    if (!img.table) {
        puts("Error, malloc for meta failed.");
        fflush(stdout);
        return false;
    }
    if (!image_read_at(img.fp, IMAGE_HDR_LEN, img.table.get(), size)) {
        puts("Error, read meta data failed.");
        fflush(stdout);
        return false;
    }
    // Integer division drops a partial last entry; an empty table gives count 0.
    img.count = static_cast<int>(size / FWC_META_LEN);
    return true;
}

} // namespace

bool image_read_table(image_file &img)
{
    return read_table_bytes(img, img.hdr.meta_size);
}

std::string image_text(const char *field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

bool image_text_contains(const char *field, size_t size, const char *needle)
{
    return image_text(field, size).find(needle) != std::string::npos;
}

int image_hdr_read(const char *path, image_header *hdr)
{
    if (!path || !hdr)
        return -1;
    image_file img;
    if (!image_open(img, path, __func__))
        return -1;
    if (!image_read_header(img)) {
        UPG_ERROR("Failed to read(%s)\n", path);
        return -1;
    }
    if (!image_magic_ok(img.hdr)) {
        UPG_ERROR("Not supportted image file.\n");
        return -1;
    }
    // The without_ex rule leaves the ex size out, unlike the check in the print path.
    if (!image_length_ok(img.hdr, img.length, image_length_rule::without_ex)) {
        UPG_ERROR("file size %u is illegal.\n", static_cast<unsigned>(img.length));
        return -1;
    }
    *hdr = img.hdr;
    return 0;
}

int image_meta_read(const char *path, fwc_meta *meta, int count)
{
    if (!path || !meta || count <= 0)
        return -1;
    image_file img;
    if (!image_open(img, path, nullptr))
        return -1;
    // The size comes from count, not from the header; the header is neither read nor checked.
    if (!read_table_bytes(img, static_cast<uint64_t>(count) * FWC_META_LEN))
        return -1;
    for (int i = 0; i < count; ++i)
        memcpy(&meta[i], &img.table.get()[i], FWC_META_USED_LEN);
    return 0;
}
