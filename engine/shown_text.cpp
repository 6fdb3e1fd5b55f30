/*
 * Turns arbitrary bytes or a QString into bounded display text. Both functions walk one code point
 * at a time and stop after maxChars with an ellipsis. Each code point passes through
 * appendCodePoint, which turns controls into U+FFFD and encodes the result as UTF-16.
 */
#include "shown_text.h"

#include "utf8_text.h"

namespace ShownText {

namespace {

constexpr char32_t replacement = 0xFFFD;
const QChar ellipsis(0x2026);

// A code point above U+FFFF needs a surrogate pair; for example, U+1F600 appends two QChars.
void appendCodePoint(QString *text, char32_t codePoint)
{
    if (Utf8Text::isControl(codePoint))
        codePoint = replacement;
    if (QChar::requiresSurrogates(codePoint)) {
        text->append(QChar(QChar::highSurrogate(codePoint)));
        text->append(QChar(QChar::lowSurrogate(codePoint)));
    } else {
        text->append(QChar(char16_t(codePoint)));
    }
}

} // namespace

// The ellipsis is added only when bytes remain once maxChars characters were shown. A maxChars of
// 0 with any bytes gives the ellipsis alone.
QString fromBytes(const QByteArray &bytes, int maxChars)
{
    QString shown;
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    for (int count = 0; p < end; ++count) {
        if (count == maxChars) {
            shown.append(ellipsis);
            break;
        }
        char32_t codePoint = replacement;
        // A failed decode returns 0: one byte is consumed and shown as U+FFFD. For example, bytes
        // FF 61 give U+FFFD followed by "a", two characters.
        const int length = Utf8Text::decode(p, end, &codePoint);
        appendCodePoint(&shown, length > 0 ? codePoint : replacement);
        p += qMax(length, 1);
    }
    return shown;
}

QString cut(const QString &text, int maxChars)
{
    QString shown;
    const int size = text.size();
    int i = 0;
    for (int count = 0; i < size; ++count) {
        if (count == maxChars) {
            shown.append(ellipsis);
            break;
        }
        const QChar c = text.at(i);
        // A well-formed surrogate pair counts as one character; a lone surrogate becomes U+FFFD.
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            appendCodePoint(&shown, QChar::surrogateToUcs4(c, text.at(i + 1)));
            i += 2;
            continue;
        }
        appendCodePoint(&shown, c.isSurrogate() ? replacement : char32_t(c.unicode()));
        ++i;
    }
    return shown;
}

} // namespace ShownText
