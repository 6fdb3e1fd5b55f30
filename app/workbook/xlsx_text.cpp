/*
 * Helpers for reading workbook text. The _xHHHH_ escapes are found by testing the seven-character
 * pattern at each position. Cell references and counts are parsed within fixed bounds that keep
 * the arithmetic inside int, and relationship targets are turned into part names relative to the
 * archive root.
 */
#include "workbook/xlsx_text.h"

#include <QDir>

namespace xlsx {

namespace {

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The code of an escape "_xHHHH_" starting at pos, or -1.
int escapeAt(const QString& text, int pos)
{
    // Only a lowercase x opens an escape; the four digits may be of either case.
    if (pos + 7 > text.size() || text.at(pos) != QLatin1Char('_') || text.at(pos + 1) != QLatin1Char('x')
        || text.at(pos + 6) != QLatin1Char('_'))
        return -1;
    int code = 0;
    for (int i = pos + 2; i < pos + 6; ++i) {
        const int digit = hexValue(text.at(i));
        if (digit < 0)
            return -1;
        code = code * 16 + digit;
    }
    return code;
}

} // namespace

QString decodeEscapes(const QString& text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size();) {
        // Example: "a_x000D_b" gives 'a', a carriage return, then 'b'; "_x12" only starts like an
        // escape, so it is copied one character at a time.
        const int code = escapeAt(text, i);
        if (code >= 0) {
            out.append(QChar(ushort(code)));
            i += 7;
        } else {
            out.append(text.at(i));
            ++i;
        }
    }
    return out;
}

QString encodeLiteralEscapes(const QString& text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size() + 7);
    for (int i = 0; i < text.size(); ++i) {
        // So "_x0041_" becomes "_x005F_x0041_", which decodeEscapes turns back into the literal
        // "_x0041_".
        if (escapeAt(text, i) >= 0)
            out.append(QLatin1String("_x005F"));
        out.append(text.at(i));
    }
    return out;
}

bool parseCellReference(std::string_view reference, int* column, int* row)
{
    size_t i = 0;
    qint64 col = 0;
    for (; i < reference.size(); ++i) {
        // Clearing bit 0x20 folds lower case into upper, so "c3" is column 3. Columns count in
        // bijective base 26: "AA" is 1*26+1 = 27.
        const char c = char(reference[i] & ~0x20); // upper case
        if (c < 'A' || c > 'Z')
            break;
        col = col * 26 + (c - 'A' + 1);
        if (col > kMaxColumns)
            return false;
    }
    // Both a letter and a row number are needed, so "A0" and "3" are refused.
    if (i == 0 || !parseCount(reference.substr(i), row) || *row < 1 || *row > kMaxRows)
        return false;
    *column = int(col);
    return true;
}

bool parseCount(std::string_view text, int* value)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    // Nine digits, at most 999,999,999, cannot overflow int.
    if (text.empty() || text.size() > 9)
        return false;
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    *value = number;
    return true;
}

QString resolvePartName(const QString& sourcePart, const QString& target)
{
    QString path;
    if (target.startsWith(QLatin1Char('/'))) {
        path = target;
    } else {
        const int slash = sourcePart.lastIndexOf(QLatin1Char('/'));
        path = (slash < 0 ? QString() : sourcePart.left(slash + 1)) + target;
    }
    // Folds "." and ".." segments: "../sharedStrings.xml" from "xl/worksheets/sheet1.xml" gives
    // "xl/sharedStrings.xml". Leading slashes are then removed.
    path = QDir::cleanPath(path);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

} // namespace xlsx
