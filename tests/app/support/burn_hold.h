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

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class BurnHold
{
public:
    explicit BurnHold(std::function<bool()> when) : m_state(std::make_shared<State>())
    {
        m_state->when = std::move(when);
        std::shared_ptr<State> state = m_state;
        vchip::setTransferObserver([state] {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                return;
            std::unique_lock<std::mutex> lock(state->mutex);
            if (state->held || !state->when())
                return;
            state->held = true;
            state->changed.notify_all();
            // Bounded only so that a test that never releases cannot hang
            // the program; the tests release long before.
            state->changed.wait_for(lock, failSafe, [&] { return state->released; });
        });
    }
    ~BurnHold() { release(); }
    BurnHold(const BurnHold&) = delete;
    BurnHold& operator=(const BurnHold&) = delete;

    // True once the burn stands at the hold. What the burn did before is
    // seen by this thread from here on.
    bool waitHeld()
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->changed.wait_for(lock, failSafe, [&] { return m_state->held; });
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }

private:
    // Standard primitives, so that ThreadSanitizer sees the order they make.
    static constexpr std::chrono::seconds failSafe{60};

    struct State {
        std::function<bool()> when;
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
};
