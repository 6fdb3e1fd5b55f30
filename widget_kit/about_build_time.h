#pragma once

#include "orvui_export.h"

#include <QString>

// Reads a build time in the compiler's form, __DATE__ followed directly by
// __TIME__ ("Jan  5 202412:34:56"), and gives it as "yyyy-MM-dd hh:mm:ss";
// the empty text when it cannot be read.
ORVUI_EXPORT QString formatBuildTime(QString buildTime);
