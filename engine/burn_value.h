#pragma once

#include <QString>

// Which ID values can be burned as their text. A value goes to the chip as
// one byte per character, so every character must be Latin-1; control
// characters (a NUL among them) would cut or garble the value on the chip;
// and the chip reports a value's size back in one byte, so a value longer
// than 255 bytes could be written but never read back whole.
namespace BurnValue {

constexpr int maxBytes = 255;

bool isBurnable(const QString &value);

// Why a value cannot be burned, in English for the log; empty when it can.
QString problem(const QString &value);

} // namespace BurnValue
