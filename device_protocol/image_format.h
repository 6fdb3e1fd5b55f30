/* Quillink - the "ORV.FW" firmware image file.
 *
 * Layout: a 2048-byte header, then the component table (meta size bytes from
 * offset 2048, one 512-byte entry per component), then the components' data
 * at the offsets their entries give, then an optional extension region.
 * Numbers are little-endian u32; texts are NUL-terminated within their
 * field, and every reader bounds them by the field's size. */
#ifndef QUILLINK_IMAGE_FORMAT_H
#define QUILLINK_IMAGE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "quillink_partition.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IMAGE_HDR_LEN 2048
#define IMAGE_MAGIC "ORV.FW"
#define IMAGE_MAGIC_LEN 7            /* "ORV.FW" and its NUL */
#define IMAGE_TEXT_LEN 64
#define FWC_META_LEN 512
#define FWC_META_USED_LEN 216        /* magic to attributes */
#define IMAGE_PARTS_FIRST_START 17408u /* 0x4400 */

typedef struct image_header {
    char magic[8];
    char platform[IMAGE_TEXT_LEN];
    char product[IMAGE_TEXT_LEN];
    char version[IMAGE_TEXT_LEN];
    char media_type[IMAGE_TEXT_LEN];  /* used in the RAM-boot command */
    uint32_t media_dev;               /* used in the RAM-boot command */
    char media_id[IMAGE_TEXT_LEN];
    uint32_t meta_offset;
    uint32_t meta_size;               /* bytes of the component table */
    uint32_t file_offset;
    uint32_t file_size;
    uint32_t ex_flag;
    uint32_t ex_offset;
    uint32_t ex_size;
    uint8_t reserved[1688];
} image_header;

/* One component entry; command 0x10 sends all 512 bytes of it. */
typedef struct fwc_meta {
    char magic[8];
    char name[IMAGE_TEXT_LEN];        /* e.g. "image.target", "updater.uboot", "updater.spl" */
    char partition[IMAGE_TEXT_LEN];
    uint32_t offset;                  /* of the data in the image file */
    uint32_t size;                    /* of the data in bytes */
    uint32_t crc;                     /* the device must report this CRC */
    uint32_t ram;                     /* RAM address */
    char attributes[IMAGE_TEXT_LEN];
    uint8_t reserved[296];
} fwc_meta;

#ifdef __cplusplus
static_assert(sizeof(image_header) == IMAGE_HDR_LEN, "image header is 2048 bytes");
static_assert(offsetof(image_header, media_dev) == 264, "media device number at 264");
static_assert(offsetof(image_header, meta_offset) == 332, "meta offset at 332");
static_assert(offsetof(image_header, ex_size) == 356, "ex size at 356");
static_assert(sizeof(fwc_meta) == FWC_META_LEN, "component entry is 512 bytes");
static_assert(offsetof(fwc_meta, offset) == 136, "data offset at 136");
static_assert(offsetof(fwc_meta, attributes) == 152, "attributes at 152");
#endif

/* Reads and checks the header: magic, and a file length of exactly
 * 2048 + meta size + file size. 0, or -1 (NULL argument, unreadable or
 * short file, wrong magic, wrong length). */
int image_hdr_read(const char *path, image_header *hdr);

/* Reads count entries from offset 2048 and copies the first 216 bytes of
 * each (magic to attributes) into meta[0..count-1]. 0 or -1. */
int image_meta_read(const char *path, fwc_meta *meta, int count);

/* Reads size bytes at offset: NUL-terminated "name=value" texts. The value
 * of the first text that begins with key is parsed as a partition list
 * whose first entry starts at 0x4400. The list (free it with
 * orvupg_free_partitions) or NULL. */
upg_partition *image_parts_read(const char *path, const char *key, uint32_t offset, uint32_t size);

/* Prints the header and every component entry. 0 or -1. */
int image_info_print(const char *path);

/* Writes every component's data into a file of the working directory named
 * after the component, replacing a regular file of that name. Only plain
 * names are written; a name that stands for a folder, a link or a file that
 * cannot be written fails the unpack there, and nothing is ever written
 * through a link or outside the folder. 0 or -1. */
int image_unpack(const char *path);

#ifdef __cplusplus
}
#endif

#endif
