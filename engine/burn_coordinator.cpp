#include "burn_coordinator.h"

#include "orv_thread.h"

#include <QList>

namespace {

// Every live coordinator; used from the GUI thread only.
QList<BurnCoordinator *> &coordinators()
{
    static QList<BurnCoordinator *> all;
    return all;
}

} // namespace

BurnCoordinator::BurnCoordinator(QObject *parent) : QObject(parent)
{
    coordinators().append(this);
}

BurnCoordinator::~BurnCoordinator()
{
    coordinators().removeOne(this);
    waitForBurnEnd();
    delete lastFinished;
}

bool BurnCoordinator::deferDeviceCheck()
{
    if (!running)
        return false;
    checkPending = true;
    return true;
}

bool BurnCoordinator::startBurn(OrvThread *thread)
{
    if (running || !thread)
        return false;
    delete lastFinished; // finished and joined
    lastFinished = nullptr;
    running = thread;
    const quint64 burn = ++runningBurn;
    // finished is emitted in the burn thread after run() returned; queued,
    // it reaches this object after the burn's own signals.
    connect(thread, &QThread::finished, this, [this, burn] { onThreadFinished(burn); },
            Qt::QueuedConnection);
    thread->start();
    return true;
}

bool BurnCoordinator::isBurning() const
{
    return running != nullptr;
}

void BurnCoordinator::waitForBurnEnd()
{
    checkPending = false;
    if (running)
        retire();
}

void BurnCoordinator::waitForAllBurns()
{
    for (BurnCoordinator *coordinator : qAsConst(coordinators()))
        coordinator->waitForBurnEnd();
}

bool BurnCoordinator::anyBurning()
{
    for (const BurnCoordinator *coordinator : qAsConst(coordinators())) {
        if (coordinator->isBurning())
            return true;
    }
    return false;
}

void BurnCoordinator::onThreadFinished(quint64 burn)
{
    if (!running || burn != runningBurn)
        return; // already retired by waitForBurnEnd
    retire();
    emit burnEnded();
    if (checkPending) {
        checkPending = false;
        emit deviceCheckDue();
    }
}

// Joins the thread (its run has returned or is about to) and keeps it as
// the most recent one.
void BurnCoordinator::retire()
{
    running->wait();
    lastFinished = running;
    running = nullptr;
}
