#pragma once

#include <QString>

namespace orvui {

// The update checker's and the about box's hand-offs to other programs, all
// through the kit's launcher (argument lists, replaceable in tests).

// Starts the installer detached, without arguments, in the current working
// directory. False when it could not be started.
bool startInstaller(const QString& installerPath);

// Shows a downloaded file: on Windows the file explorer opens its folder with
// the file selected; elsewhere the desktop's file manager shows the folder.
bool showDownloadedFile(const QString& folder, const QString& fileName);

// Opens a web address (parsed leniently) in the default browser.
bool openWebLink(const QString& address);

} // namespace orvui
