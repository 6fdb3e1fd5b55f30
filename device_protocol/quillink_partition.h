/* Quillink - partition list text and number parsing.
 *
 * A storage medium's partitions come as a short text such as
 * "512k(boot),-(data)" or "1m@0x4400(env)"; this turns it into a linked
 * list of upg_partition nodes. The number parsers accept an optional "0x"
 * (hexadecimal) or "0" (octal) prefix and the size suffixes k, m, g (powers
 * of 1024, optionally followed by "i" and/or "B"). */
#ifndef QUILLINK_PARTITION_H
#define QUILLINK_PARTITION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPG_PART_NAME_LEN 32

/* One partition; allocated zero-filled, one allocation per node. */
typedef struct upg_partition {
    char name[UPG_PART_NAME_LEN]; /* up to 32 characters, NUL-terminated only
                                   * when shorter: read it bounded ("%.32s",
                                   * strnlen) */
    uint64_t start;               /* byte offset on the medium */
    uint64_t size;                /* bytes; 0 = the rest of the medium */
    struct upg_partition *next;
} upg_partition;

/* Parses the NUL-terminated list text; the first entry without "@" starts
 * at start. The head node, or NULL when the first entry is invalid or memory
 * runs out; a later invalid entry ends the list there. A name longer than 32
 * characters is not valid input: its first 32 characters are kept. */
upg_partition *orvupg_new_partition(const char *text, uint64_t start);

/* Frees every node of a list; returns NULL. */
upg_partition *orvupg_free_partitions(upg_partition *list);

/* Base selection: with base 0 a leading "0x"/"0X" before a hexadecimal digit
 * chooses 16 (and is skipped), another leading "0" 8, anything else 10; with
 * base 16 a leading "0x"/"0X" is skipped. Returns where the digits begin. */
const char *upg_fixup_radix(const char *text, unsigned int *base);

/* Unsigned numbers; the value wraps at its width. *end (when not NULL)
 * receives the first character not read. */
uint64_t upg_parse_ullong(const char *text, const char **end, unsigned int base);
uint32_t upg_parse_ulong(const char *text, const char **end, unsigned int base);
/* A leading "-" negates the unsigned value of the rest. */
int32_t upg_parse_long(const char *text, const char **end, unsigned int base);

/* The whole text must be the number (a last line feed is allowed).
 * 0 with *value, or -22 with *value 0. */
int upg_parse_uint_strict(const char *text, unsigned int base, uint32_t *value);

/* A number followed by an optional k/K, m/M or g/G suffix. */
uint64_t upg_parse_size64(const char *text, const char **end, unsigned int base);
uint32_t upg_parse_size(const char *text, const char **end, unsigned int base);

/* Prints count bytes of data for diagnostics, 16 to a line. */
void upg_hex_dump(const char *title, const void *data, int count);

#ifdef __cplusplus
}
#endif

#endif
