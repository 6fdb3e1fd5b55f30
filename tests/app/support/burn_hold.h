#pragma once

// Holds a burn thread at a chosen point of its run, so that a test acts
// while the burn stands there, in a known order and without sleeping
// (header only).
//
//     auto page = ...;                    // the page first: it waits for the burn
//     BurnHold hold([&] { return store->writeAhead()->isWritten(); });
//     probe.burnButton()->click();
//     QVERIFY(hold.waitHeld());
//     ... act while the burn stands ...
//     hold.release();
//
// The hold is the virtual chip's transfer observer: after the first
// transfer of a thread other than the GUI thread at which `when` is true,
// that thread waits until release() or the hold's end. Declare the hold
// after the page, so that a failing test releases the burn before the page
// waits for it. The observer stays installed, doing nothing once it held,
// until the test removes it after the burn ended
// (vchip::setTransferObserver(nullptr), e.g. in cleanup()).

#include <virtual_chip.h>

#include <QAtomicInt>
#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <functional>
#include <memory>

class BurnHold
{
public:
    explicit BurnHold(std::function<bool()> when) : m_state(std::make_shared<State>())
    {
        m_state->when = std::move(when);
        std::shared_ptr<State> state = m_state;
        vchip::setTransferObserver([state] {
            if (state->holding.loadAcquire() || QThread::currentThread() == QCoreApplication::instance()->thread()
                || !state->when())
                return;
            state->holding.storeRelease(1);
            state->held.release();
            // Bounded only so that a test that never releases cannot hang
            // the program; the tests release long before.
            state->resume.tryAcquire(1, failSafeMs);
        });
    }
    ~BurnHold() { release(); }
    BurnHold(const BurnHold&) = delete;
    BurnHold& operator=(const BurnHold&) = delete;

    // True once the burn stands at the hold.
    bool waitHeld() { return m_state->held.tryAcquire(1, failSafeMs); }

    void release()
    {
        if (m_state->released.testAndSetOrdered(0, 1))
            m_state->resume.release();
    }

private:
    static constexpr int failSafeMs = 60000;

    struct State {
        std::function<bool()> when;
        QAtomicInt holding;
        QAtomicInt released;
        QSemaphore held;
        QSemaphore resume;
    };
    std::shared_ptr<State> m_state;
};
