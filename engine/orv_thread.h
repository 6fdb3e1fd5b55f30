#pragma once

#include "key_setting.h"

#include <QList>
#include <QString>
#include <QThread>

class BurnWriteAhead;
class OrvLinker;

// Runs one burn in a thread of its own: opens the selected chip through the
// link, checks that U-Boot runs, reads the chip ID, writes the burn's
// records ahead (when given a BurnWriteAhead), writes every ID of the list
// and the lock word, saves, and closes the device. Nothing is saved on the
// chip unless its records are on disk first. Progress and the
// outcome arrive as queued signals in the thread that owns the object.
//
// Per run exactly one of burnSuccess and burnFailed is emitted. Start it
// through BurnCoordinator::startBurn, which keeps device checks off the chip
// while it runs and releases the object once its run has ended.
class OrvThread : public QThread
{
    Q_OBJECT

public:
    // The link and the write-ahead are borrowed and must outlive the run;
    // the list is copied.
    OrvThread(OrvLinker *linker, const QList<key_setting> &keyList, bool lock,
              BurnWriteAhead *writeAhead = nullptr);

signals:
    void checkDeviceStatus(); // the device was opened
    void burnStart();         // the chip runs U-Boot; writing begins
    // The burn failed. savesReachedChip: a save command had reached the
    // chip when it failed, so the chip may hold the values of the list;
    // chipId is known then (it is read before anything is written).
    void burnFailed(QString chipId, QList<key_setting> &keyList, bool savesReachedChip);
    // A queued delivery hands the receiver its own copy of the list.
    void burnSuccess(QString chipId, QList<key_setting> &keyList);

protected:
    void run() override;

private:
    bool burn(QString &chipId);
    bool save(int type);

    bool savesReachedChip = false;

    OrvLinker *linker;
    QList<key_setting> keyList;
    bool lock;
    BurnWriteAhead *writeAhead;
};
