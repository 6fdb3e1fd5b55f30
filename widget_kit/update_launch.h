#pragma once

#include "orvui_export.h"

#include <QString>
#include <QStringList>

// The update checker's and the about box's hand-offs to other programs, all
// through the kit's launcher (argument lists, replaceable in tests).

// Starts the installer detached, without arguments, in the current working
// directory. False when it could not be started.
ORVUI_EXPORT bool startInstaller(const QString& installerPath);

// Shows a downloaded file: on Windows the file explorer opens its folder with
// the file selected; elsewhere the desktop's file manager shows the folder.
ORVUI_EXPORT bool showDownloadedFile(const QString& folder, const QString& fileName);

// The file explorer's arguments that select folder/fileName; the path is
// given with backslashes only.
ORVUI_EXPORT QStringList explorerSelectArguments(const QString& folder, const QString& fileName);

// Opens a web address (parsed leniently) in the default browser.
ORVUI_EXPORT bool openWebLink(const QString& address);
