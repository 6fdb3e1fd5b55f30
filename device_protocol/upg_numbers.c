/* Number parsing for partition texts: base prefixes and size suffixes.
 * ASCII only, independent of the locale; values wrap at their width. */
#include "quillink_private.h"

/* Gives 0 to 15, or -1; callers compare the value with the base, so 'a' ends a decimal number. */
static int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char *upg_fixup_radix(const char *text, unsigned int *base)
{
    bool hex_prefix = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');

    /* Base 0 chooses from the text: "17" is decimal, "0x1F" is hex with the prefix skipped, "017"
       is octal; "0x" with no hex digit after it is octal, so parsing reads the 0 and stops at the
       x. */
    if (*base == 0) {
        if (text[0] != '0') {
            *base = 10;
        } else if (hex_prefix && digit_value(text[2]) >= 0) {
            *base = 16;
            text += 2;
        } else {
            *base = 8;
        }
    } else if (*base == 16 && hex_prefix) {
        text += 2;
    }
    return text;
}

uint64_t upg_parse_ullong(const char *text, const char **end, unsigned int base)
{
    uint64_t value = 0;
    int d;

    text = upg_fixup_radix(text, &base);
    /* No sign, space or separator is accepted; the first character that is not a digit of the base
       ends the number. */
    while ((d = digit_value(*text)) >= 0 && (unsigned)d < base) {
        value = value * base + (unsigned)d;
        text++;
    }
    if (end)
        *end = text;
    return value;
}

uint32_t upg_parse_ulong(const char *text, const char **end, unsigned int base)
{
    /* Wrapping modulo 2^64 and then truncating gives the same value as
     * wrapping modulo 2^32 at every step. */
    return (uint32_t)upg_parse_ullong(text, end, base);
}

int32_t upg_parse_long(const char *text, const char **end, unsigned int base)
{
    /* Only one leading minus is handled, by negating in unsigned arithmetic: "-5" gives
       0xFFFFFFFB, which is -5 as a two's complement int32_t. */
    if (*text == '-')
        return (int32_t)(0u - upg_parse_ulong(text + 1, end, base));
    return (int32_t)upg_parse_ulong(text, end, base);
}

int upg_parse_uint_strict(const char *text, unsigned int base, uint32_t *value)
{
    const char *digits;
    const char *end;
    uint32_t v;

    if (value)
        *value = 0;
    if (!text || !value || *text == '\0')
        return UPG_EINVAL;
    /* digits marks where the digits start. The parse below runs the prefix step again with the
       base now fixed and skips the same prefix, so end == digits means no digit was read, as for
       "abc" in base 10. */
    digits = upg_fixup_radix(text, &base);
    v = upg_parse_ulong(text, &end, base);
    if (end == digits)
        return UPG_EINVAL;
    /* One trailing newline is allowed: 12 followed by a single newline passes, 12 followed by a
       space fails. */
    if (*end != '\0' && !(end[0] == '\n' && end[1] == '\0'))
        return UPG_EINVAL;
    *value = v;
    return 0;
}

/* Applies a k, m or g suffix (and a following "i" and/or "B"). */
static uint64_t apply_suffix(uint64_t value, const char **p)
{
    const char *s = *p;
    unsigned shift;

    /* Suffixes are powers of two: "4K", "4KiB" and "4kB" all give 4096. The i must be lower case,
       and the B upper case and after it, so in "4kb" the b is left for the caller. */
    switch (*s) {
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    default: return value;
    }
    s++;
    if (*s == 'i')
        s++;
    if (*s == 'B')
        s++;
    *p = s;
    return value << shift;
}

uint64_t upg_parse_size64(const char *text, const char **end, unsigned int base)
{
    const char *p;
    uint64_t value = upg_parse_ullong(text, &p, base);

    value = apply_suffix(value, &p);
    if (end)
        *end = p;
    return value;
}

uint32_t upg_parse_size(const char *text, const char **end, unsigned int base)
{
    const char *p;
    /* Parsed to 32 bits first, then shifted in 64 bits and cut back to 32: "5G" gives 5 << 30 =
       0x140000000, returned as 0x40000000. */
    uint64_t value = upg_parse_ulong(text, &p, base);

    value = apply_suffix(value, &p);
    if (end)
        *end = p;
    return (uint32_t)value;
}
