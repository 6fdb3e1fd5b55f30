/*
 * Formats unsigned numbers as upper-case hex and reads hex text back as a signed int.
 */
#include "hex_string.h"

QString toHexString(uint32_t number, int width, bool prefix)
{
    QString digits = QString::number(number, 16).toUpper();
    if (digits.size() < width)
        digits.prepend(QString(width - digits.size(), QLatin1Char('0')));
    return prefix ? QStringLiteral("0x") + digits : digits;
}

int hexStringToInt(const QString &text)
{
    QString hex = text;
    // "ff" becomes "0xff" and reads as 255, while an upper-case "0XFF" gets a second prefix, fails
    // and gives 0.
    if (!hex.startsWith(QLatin1String("0x")))
        hex.prepend(QLatin1String("0x"));
    bool ok = false;
    // Base 0 honours the "0x" prefix; a value outside int's range fails.
    const int value = hex.toInt(&ok, 0);
    return ok ? value : 0;
}
