/*
 * Builds each update hand-off from the launcher's two primitives, choosing the program or URL by
 * platform.
 */
#include "update_launch.h"

#include "private/desktop_launcher.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#ifdef Q_OS_WIN
#include "explorer_arguments.h"
#endif

namespace orvui {

bool startInstaller(const QString& installerPath)
{
    return DesktopLauncher::instance().startDetached(installerPath, {}, QDir::currentPath());
}

bool showDownloadedFile(const QString& folder, const QString& fileName)
{
#ifdef Q_OS_WIN
    return DesktopLauncher::instance().startDetached(QStringLiteral("explorer.exe"),
                                                     explorerSelectArguments(folder, fileName));
#else
    // Elsewhere the file name goes unused, and the folder is made absolute before it becomes a
    // file URL.
    Q_UNUSED(fileName)
    return DesktopLauncher::instance().openUrl(QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()));
#endif
}

bool openWebLink(const QString& address)
{
    // TolerantMode corrects common mistakes such as unescaped spaces instead of rejecting the
    // address.
    return DesktopLauncher::instance().openUrl(QUrl(address, QUrl::TolerantMode));
}

} // namespace orvui
