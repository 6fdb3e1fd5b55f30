#pragma once

#include <QString>

namespace orvui {

// Reads a build time in the compiler's form, __DATE__ followed directly by
// __TIME__ ("Jan  5 202412:34:56"), and gives it as "yyyy-MM-dd hh:mm:ss";
// the empty text when it cannot be read.
QString formatBuildTime(QString buildTime);

} // namespace orvui
