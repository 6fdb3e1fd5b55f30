// Unpacking an image's components into files of a folder.
#include "image_private.h"

#include "quillink_private.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kPieceLen = 2048;
constexpr int kTempAttempts = 100;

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

// True when nothing stands at name in the folder, or a regular file that
// the caller may write; a folder, a link or any other kind of entry is
// never replaced.
bool replaceable(int dir, const char *name)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && faccessat(dir, name, W_OK, AT_EACCESS) == 0;
}

// Creates a new hidden file in the folder for the data of name; its name
// goes to tmp. -1 when none can be created.
int create_temp(int dir, const std::string &name, std::string *tmp)
{
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        *tmp = "." + name + "." + std::to_string(getpid()) + "." + std::to_string(attempt) + ".part";
        const int fd = openat(dir, tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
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

void print_create_failed(const std::string &name)
{
    printf("Error, failed to create file %s\n", name.c_str());
}

// Copies the component's data into a new file of the folder and only then
// renames it to the component's name: an existing regular file is replaced
// whole, and a failure leaves whatever stood there untouched. The rename
// replaces a directory entry of the folder and follows no link, so nothing
// outside the folder is ever written. 0 or -1.
int unpack_component(FILE *fp, const fwc_meta &m, int dir)
{
    const std::string name = image_text(m.name, sizeof(m.name));
    std::string tmp;
    const int fd = dir >= 0 && plain_file_name(m) && replaceable(dir, name.c_str()) ? create_temp(dir, name, &tmp)
                                                                                       : -1;
    if (fd < 0) {
        print_create_failed(name);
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
            print_create_failed(name);
            ok = false;
        }
        offset += n;
        left -= static_cast<uint32_t>(n);
    }
    if (close(fd) != 0 && ok) {
        print_create_failed(name);
        ok = false;
    }
    if (ok && renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        print_create_failed(name);
        ok = false;
    }
    if (!ok)
        unlinkat(dir, tmp.c_str(), 0);
    return ok ? 0 : -1;
}

} // namespace

int image_unpack_into(const char *path, const char *folder)
{
    image_file img;
    int rc = -1;
    if (!image_open(img, path, nullptr)) {
        // message printed
    } else if (!image_read_header(img) || !image_magic_ok(img.hdr)) {
        puts("Error, not supportted image file.");
    } else if (image_read_table(img)) {
        // The folder is opened once and never through a link; every file is
        // made relative to it, so the files land where the unpack began even
        // when the folder's path changes meanwhile. A folder that cannot be
        // opened fails at the first file.
        const int dir = folder ? open(folder, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        rc = 0;
        for (int i = 0; i < img.count && rc == 0; ++i) {
            const fwc_meta &m = img.table.get()[i];
            printf("  %-30.*s from 0x%x \tsize %u\n", static_cast<int>(strnlen(m.name, sizeof(m.name))), m.name,
                   m.offset, m.size);
            rc = unpack_component(img.fp, m, dir);
        }
        if (dir >= 0)
            close(dir);
    }
    fflush(stdout);
    return rc;
}

int image_unpack(const char *path)
{
    return image_unpack_into(path, ".");
}
