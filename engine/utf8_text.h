#pragma once

#include <QByteArray>

// UTF-8 checked byte by byte, in place: a line taken from a file may be as
// long as the file, and Qt's decoders would copy it whole.
namespace Utf8Text {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `p`
// (before `end`), and its code point; 0 when the bytes there are not one
// (a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, a sequence cut short).
int decode(const char *p, const char *end, char32_t *codePoint);

// C0 controls, DEL and C1 controls: line breaks, tabs, escapes and the like,
// which change how a text is laid out or shown.
bool isControl(char32_t codePoint);

// Strict UTF-8.
bool isValid(const QByteArray &bytes);

// Strict UTF-8 without a control character.
bool isPrintable(const QByteArray &bytes);

} // namespace Utf8Text
