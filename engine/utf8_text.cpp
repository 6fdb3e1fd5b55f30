/*
 * Strict UTF-8 decoding on raw pointers, with no copy, plus two whole-array checks built on it.
 * The checks walk the bytes sequence by sequence and fail at the first ill-formed sequence or
 * rejected code point; an empty array passes both.
 */
#include "utf8_text.h"

namespace Utf8Text {

namespace {

// Whether every code point of the bytes passes `accept`.
template<typename Accept>
bool allCodePoints(const QByteArray &bytes, Accept accept)
{
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    while (p < end) {
        char32_t codePoint = 0;
        const int length = decode(p, end, &codePoint);
        if (length == 0 || !accept(codePoint))
            return false;
        p += length;
    }
    return true;
}

} // namespace

// Lead bytes C0, C1 and F5 to FF are rejected: C0 and C1 only begin overlong forms, and F5 and
// above exceed U+10FFFF. For E0, ED, F0 and F4 the first continuation byte's range is narrowed, so
// a single comparison catches overlong, surrogate and out-of-range forms.
int decode(const char *p, const char *end, char32_t *codePoint)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(p);
    const qptrdiff available = end - p;
    if (available <= 0)
        return 0;
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    int follow = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the first continuation byte
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        follow = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        follow = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    // available <= follow means the sequence is cut short by `end`.
    if (available <= follow || bytes[1] < low || bytes[1] > high)
        return 0;
    for (int i = 1; i <= follow; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        // For example, E2 82 AC: the lead gives 2, then (2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C =
        // 0x20AC, with a length of 3.
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    *codePoint = value;
    return follow + 1;
}

bool isControl(char32_t codePoint)
{
    // Tab, LF and CR fall below 0x20; DEL is 0x7F, and 0x80 to 0x9F are the C1 controls.
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

bool isValid(const QByteArray &bytes)
{
    return allCodePoints(bytes, [](char32_t) { return true; });
}

bool isPrintable(const QByteArray &bytes)
{
    return allCodePoints(bytes, [](char32_t codePoint) { return !isControl(codePoint); });
}

} // namespace Utf8Text
