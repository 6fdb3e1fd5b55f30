/*
 * Checks a value for burning: its length first, then each character in order; the first problem
 * found is reported.
 */
#include "burn_value.h"

namespace BurnValue {

namespace {

bool isControl(ushort unit)
{
    // C0 controls, DEL and C1 controls; 0xA0 passes.
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

QString codePoint(ushort unit)
{
    return QStringLiteral("U+%1").arg(unit, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString problem(const QString &value)
{
    // Characters count as bytes, since a passing value goes out one byte per character.
    if (value.size() > maxBytes)
        return QStringLiteral("%1 characters, longer than %2 bytes").arg(value.size()).arg(maxBytes);
    for (const QChar ch : value) {
        const ushort unit = ch.unicode();
        if (unit > 0xFF)
            return QStringLiteral("character %1 is outside Latin-1").arg(codePoint(unit));
        if (isControl(unit))
            return QStringLiteral("control character %1").arg(codePoint(unit));
    }
    return QString();
}

bool isBurnable(const QString &value)
{
    return problem(value).isEmpty();
}

} // namespace BurnValue
