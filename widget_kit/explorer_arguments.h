#pragma once

#include <QString>
#include <QStringList>

namespace orvui {

// The Windows file explorer's arguments that open folder with fileName
// selected; the path is given with backslashes only.
QStringList explorerSelectArguments(const QString& folder, const QString& fileName);

} // namespace orvui
