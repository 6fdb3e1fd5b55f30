#pragma once

#include "recording_launcher.h"

// The kit's recording launcher, extended for the update checker's tests: it
// also records the working directory of each start and can report a start
// that fails. Starts nothing.
class VersionServiceRecorder : public RecordingLauncher
{
public:
    bool startDetached(const QString& program, const QStringList& arguments,
                       const QString& workingDirectory) override
    {
        RecordingLauncher::startDetached(program, arguments, workingDirectory);
        workingDirectories.append(workingDirectory);
        return startSucceeds;
    }

    void clear()
    {
        starts.clear();
        urls.clear();
        workingDirectories.clear();
        startSucceeds = true;
    }

    QStringList workingDirectories;
    bool startSucceeds = true;
};
