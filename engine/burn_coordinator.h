#pragma once

#include <QObject>

class OrvThread;

// Keeps the GUI thread's device checks off the chip while a burn runs, owns
// the burn threads, and lets shut-down wait for a running burn.
//
// A device check lists devices (the library's scan opens every chip in
// upgrade mode, the one being burned included) and may probe a chip; during
// a burn it would fight the burn for the chip and for the library's
// process-wide state. So a check that arrives while a burn runs is
// remembered, not run, and runs once the burn thread has ended, that is
// after the device was closed. Several checks during one burn run once.
//
// Use from the ID burn page (all calls in the GUI thread):
//
//   constructor:  connect(coordinator, &BurnCoordinator::deviceCheckDue,
//                         this, &KeyTab::checkDevice);
//   checkDevice:  if (coordinator->deferDeviceCheck())
//                     return;            // runs again when the burn ends
//                 ... list and select as usual ...
//   startBurn:    burnThread = new OrvThread(linker, list, lock);
//                 connect the four signals;
//                 coordinator->startBurn(burnThread);  // instead of start()
//   updateBurnState: "a burn runs" is coordinator->isBurning().
//   burn-end slots (onBurnSuccess, onBurnFailed): nothing to call. They
//                 arrive before the thread has closed the device, so they
//                 must not list or select devices themselves; the
//                 remembered check follows on its own.
//   destructor:   coordinator->waitForBurnEnd(); then delete the link.
//
// The main window calls BurnCoordinator::waitForAllBurns() first thing in
// its destructor, before the logger and the device library go away.
//
// Thread objects: the coordinator owns each thread given to startBurn. The
// most recent one stays alive (and its pointer valid) until the next burn
// starts or the coordinator is destroyed; older ones are deleted then. A
// thread is never deleted while its run is in progress.
class BurnCoordinator : public QObject
{
    Q_OBJECT

public:
    explicit BurnCoordinator(QObject *parent = nullptr);
    ~BurnCoordinator() override; // waits for a running burn

    // True while a burn runs: the check is remembered and deviceCheckDue
    // follows when the burn has ended; the caller returns at once. False:
    // the caller may run its check now.
    bool deferDeviceCheck();

    // Starts the thread and takes ownership of it. False, and the thread is
    // neither started nor taken, when a burn already runs.
    bool startBurn(OrvThread *thread);

    // From startBurn until the thread's run has returned and the thread
    // has been joined.
    bool isBurning() const;

    // Blocks until a running burn has ended (each transfer is bounded by its
    // time-out). For shut-down: a remembered device check is dropped.
    void waitForBurnEnd();

    // waitForBurnEnd on every coordinator of the process.
    static void waitForAllBurns();
    // isBurning on any coordinator of the process.
    static bool anyBurning();

signals:
    // A device check that was deferred during a burn is due now.
    void deviceCheckDue();
    // The burn thread has ended; its device is closed.
    void burnEnded();

private:
    void onThreadFinished(quint64 burn);
    void retire();

    OrvThread *running = nullptr;
    quint64 runningBurn = 0; // counts the burns started
    OrvThread *lastFinished = nullptr;
    bool checkPending = false;
};
