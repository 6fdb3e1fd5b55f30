#pragma once

#include <QString>

namespace orvui {

// The installer name that the version service gives, reduced to a plain file
// name: the text after the last "/" or "\". Empty when that text is empty,
// "." or "..", or holds a control character or one of < > : " | ? *, so a
// name from the service can never reach another folder or a command line.
QString reducedInstallerName(const QString& serviceName);

} // namespace orvui
