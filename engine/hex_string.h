#pragma once

#include <QString>

#include <cstdint>

// The number in upper-case hexadecimal, padded with "0" up to width digits
// (a longer number is not cut), with "0x" in front when prefix is true.
QString toHexString(uint32_t number, int width, bool prefix);

// The text read as a hexadecimal signed 32-bit integer ("0x" is added when
// missing); 0 when it is not one.
int hexStringToInt(const QString &text);
