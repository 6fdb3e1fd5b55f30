#pragma once

#include <QByteArray>
#include <QString>

// Texts taken from a file or the database on their way to an alert, a tip or
// a log line. Such a text may be as long as its file and hold anything: it is
// cut to a fixed count of characters (Qt lays a text out in time that grows
// with its length), and what would not show as text (bytes that are not
// UTF-8, control characters such as line breaks) shows as U+FFFD. The cost
// grows with `maxChars`, never with the size of the text.
namespace ShownText {

// An item of an alert or a tip (a chip ID, a line of a file).
constexpr int alertItemChars = 64;
// An item of a log line.
constexpr int logItemChars = 300;

// The first `maxChars` characters of the UTF-8 bytes, followed by "…" when
// more follow. Each byte that does not belong to a well-formed UTF-8
// sequence counts as one character.
QString fromBytes(const QByteArray &bytes, int maxChars);

// The first `maxChars` characters (code points) of the text, followed by
// "…" when more follow; control characters and lone surrogates as U+FFFD.
QString cut(const QString &text, int maxChars);

} // namespace ShownText
