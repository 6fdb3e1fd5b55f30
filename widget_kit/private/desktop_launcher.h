#pragma once

#include "orvui_export.h"

#include <QString>
#include <QStringList>

class QUrl;

namespace orvui {

// The kit's one way to start other programs or hand files and links to the
// desktop. Programs are started with an argument list, never a command
// string, so a path or name is always one argument and never parsed by a
// shell.
//
// Two primitives are virtual: startDetached() and openUrl(). Everything else
// is a plain operation built on them: opening a text file here, and showing
// a file in the file manager, starting an installer and opening a web link in
// the update hand-offs. A new operation therefore needs no change in the
// callers of the existing ones, and a test that installs a recorder through
// setInstance() sees every operation as calls of the two primitives, so no
// test ever starts a program. Exported so that a replacement can be
// installed from outside the kit.
class ORVUI_EXPORT DesktopLauncher
{
public:
    virtual ~DesktopLauncher();

    // The launcher in use: the system's, unless a replacement is installed.
    static DesktopLauncher& instance();
    // Installs a replacement (not owned); null restores the system launcher.
    static void setInstance(DesktopLauncher* launcher);

    // Starts program detached with the given arguments. False when it could
    // not be started.
    virtual bool startDetached(const QString& program, const QStringList& arguments,
                               const QString& workingDirectory = QString());
    // Hands a URL (a local file or a web link) to the desktop's handler.
    virtual bool openUrl(const QUrl& url);

    // Opens a text file in the desktop's text editor: Notepad on Windows, the
    // handler of the file's type elsewhere. An empty path starts nothing.
    bool openTextFile(const QString& path);
};

} // namespace orvui
