#pragma once

#include "private/desktop_launcher.h"

#include <QList>
#include <QStringList>
#include <QUrl>

// Stands in for the kit's launcher while it exists: records every start and
// every URL instead of handing them to the system.
class RecordingLauncher : public orvui::DesktopLauncher
{
public:
    struct Start {
        QString program;
        QStringList arguments;
    };

    RecordingLauncher() { orvui::DesktopLauncher::setInstance(this); }
    ~RecordingLauncher() override { orvui::DesktopLauncher::setInstance(nullptr); }

    bool startDetached(const QString& program, const QStringList& arguments, const QString&) override
    {
        starts.append({program, arguments});
        return true;
    }
    bool openUrl(const QUrl& url) override
    {
        urls.append(url);
        return true;
    }

    QList<Start> starts;
    QList<QUrl> urls;
};
