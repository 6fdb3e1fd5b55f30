#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The thread on which the ID burn page reads and rewrites the files beside
// the database (the record files' indexes, the set-aside list, the start's
// tidy-up), so that a file of any size never blocks the window. Jobs run one
// after another in the order they were posted: the tidy-up before the first
// read of the list, a removal before the read that should not see its lines.
//
// A job may look at stopFlag() between chunks of its work; closing sets it.
// What was posted before still runs then, but for reads (WhenStopped::Skip):
// a removal of settled lines is quick and spares the next start a move.
//
// Jobs and their results pass between the threads under a standard mutex
// (ThreadSanitizer sees what it orders); only a bare wake-up goes through
// Qt's event queue.
class RecordFileWorker : public QObject
{
    Q_OBJECT

public:
    enum class WhenStopped { Run, Skip };

    explicit RecordFileWorker(QObject *parent = nullptr);
    ~RecordFileWorker() override; // stops, and waits for the jobs that must run

    // Runs `job` on the worker's thread; `done`, when given, follows in this
    // object's thread while `receiver` (when given) exists; nothing follows
    // after stop().
    void post(std::function<void()> job, QObject *receiver = nullptr, std::function<void()> done = nullptr,
              WhenStopped whenStopped = WhenStopped::Run);

    // Jobs posted whose `done` has not been delivered yet.
    int pendingJobs() const { return m_pending; }
    const std::atomic_bool *stopFlag() const { return &m_stop; }
    void stop();

private:
    struct Job {
        std::function<void()> work;
        bool skipWhenStopped = false;
        bool hasReceiver = false;
        QPointer<QObject> receiver;
        std::function<void()> done;
    };

    void run();
    void deliverFinished();

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queued;   // under m_mutex
    std::deque<Job> m_finished; // under m_mutex
    std::atomic_bool m_stop{false};
    int m_pending = 0; // this object's thread
};
