#include "cut_text.h"

namespace orvui {

QString cutText(const QString& text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    int kept = maxLength - 1;
    // A character outside the Basic Multilingual Plane is a pair of UTF-16
    // units: keep both halves or neither.
    if (kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept;
    return text.left(kept) + QChar(0x2026);
}

} // namespace orvui
