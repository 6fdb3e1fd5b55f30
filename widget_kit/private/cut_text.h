#pragma once

#include <QString>

namespace orvui {

// The text as it may reach a label: Qt lays a text out in time that grows
// with its length (a 1 MiB word takes over a minute), so a text longer than
// `maxLength` characters keeps its first part and ends in "…", `maxLength`
// characters in all (`maxLength` is at least 1). A shorter text comes back
// as it is. The cost grows with `maxLength` only, never with the length of
// `text`.
QString cutText(const QString& text, int maxLength);

} // namespace orvui
