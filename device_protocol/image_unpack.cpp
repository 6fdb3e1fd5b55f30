// Unpacking an image's components into files of the working directory.
#include "image_private.h"

#include "quillink_private.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kPieceLen = 2048;

// A component name may only be a plain file name: terminated within its
// field, not empty, not "." or "..", no separator of either kind.
bool plain_file_name(const fwc_meta &m)
{
    const size_t len = strnlen(m.name, sizeof(m.name));
    if (len == 0 || len == sizeof(m.name))
        return false;
    if (strcmp(m.name, ".") == 0 || strcmp(m.name, "..") == 0)
        return false;
    return memchr(m.name, '/', len) == nullptr && memchr(m.name, '\\', len) == nullptr;
}

bool write_all(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t put = write(fd, data, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Copies the component's data into a new file; -1 when the file cannot be
// created (it never replaces or follows an existing one) or a piece cannot
// be read or written. A file left half-written is removed.
int unpack_component(FILE *fp, const fwc_meta &m)
{
    const std::string name = image_text(m.name, sizeof(m.name));
    const int fd = plain_file_name(m)
        ? open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)
        : -1;
    if (fd < 0) {
        printf("Error, failed to create file %s\n", name.c_str());
        return -1;
    }
    char piece[kPieceLen];
    uint64_t offset = m.offset;
    uint32_t left = m.size;
    bool ok = true;
    while (ok && left > 0) {
        const size_t n = left < kPieceLen ? left : kPieceLen;
        if (!image_read_at(fp, offset, piece, n)) {
            puts("Error, read fwc data failed.");
            ok = false;
        } else if (!write_all(fd, piece, n)) {
            printf("Error, failed to write file %s\n", name.c_str());
            ok = false;
        }
        offset += n;
        left -= static_cast<uint32_t>(n);
    }
    if (close(fd) != 0 && ok) {
        printf("Error, failed to write file %s\n", name.c_str());
        ok = false;
    }
    if (!ok)
        unlink(name.c_str());
    return ok ? 0 : -1;
}

} // namespace

int image_unpack(const char *path)
{
    image_file img;
    int rc = -1;
    if (!image_open(img, path, nullptr)) {
        // message printed
    } else if (!image_read_header(img) || !image_magic_ok(img.hdr)) {
        puts("Error, not supportted image file.");
    } else if (image_read_table(img)) {
        rc = 0;
        for (int i = 0; i < img.count && rc == 0; ++i) {
            const fwc_meta &m = img.table.get()[i];
            printf("  %-30.*s from 0x%x \tsize %u\n", static_cast<int>(strnlen(m.name, sizeof(m.name))), m.name,
                   m.offset, m.size);
            rc = unpack_component(img.fp, m);
        }
    }
    fflush(stdout);
    return rc;
}
