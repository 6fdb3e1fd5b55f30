/*
 * Forwards the launcher's two primitives to QProcess and QDesktopServices, and lets one
 * process-wide replacement stand in for the system launcher that instance() keeps as a
 * function-local static.
 */
#include "desktop_launcher.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace orvui {

namespace {
// Not owned; null means instance() returns the system launcher.
DesktopLauncher* replacement = nullptr;
}

DesktopLauncher::~DesktopLauncher() = default;

DesktopLauncher& DesktopLauncher::instance()
{
    // Built on the first call, so the system launcher exists even while a replacement is
    // installed.
    static DesktopLauncher system;
    return replacement ? *replacement : system;
}

void DesktopLauncher::setInstance(DesktopLauncher* launcher)
{
    replacement = launcher;
}

bool DesktopLauncher::startDetached(const QString& program, const QStringList& arguments,
                                    const QString& workingDirectory)
{
    return QProcess::startDetached(program, arguments, workingDirectory);
}

bool DesktopLauncher::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

bool DesktopLauncher::openTextFile(const QString& path)
{
    if (path.isEmpty())
        return false;
#ifdef Q_OS_WIN
    // The path is one list element, so spaces in it need no quoting.
    return startDetached(QStringLiteral("notepad.exe"), {path});
#else
    return openUrl(QUrl::fromLocalFile(path));
#endif
}

} // namespace orvui
