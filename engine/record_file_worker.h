#pragma once

#include <QObject>

#include <atomic>
#include <functional>

class QThread;

// The thread on which the ID burn page reads and rewrites the files beside
// the database (the record files' indexes, the set-aside list, the start's
// tidy-up), so that a file of any size never blocks the window. Jobs run one
// after another in the order they were posted: the tidy-up before the first
// read of the list, a removal before the read that should not see its lines.
//
// A job may look at stopFlag() between chunks of its work; closing sets it.
// What was posted before still runs then, but for reads (WhenStopped::Skip):
// a removal of settled lines is quick and spares the next start a move.
class RecordFileWorker : public QObject
{
    Q_OBJECT

public:
    enum class WhenStopped { Run, Skip };

    explicit RecordFileWorker(QObject *parent = nullptr);
    ~RecordFileWorker() override; // stops, and waits for the jobs that must run

    // Runs `job` on the worker's thread; `done`, when given, follows in the
    // thread of `receiver` while it exists (nothing follows after stop()).
    void post(std::function<void()> job, QObject *receiver = nullptr, std::function<void()> done = nullptr,
              WhenStopped whenStopped = WhenStopped::Run);

    // Jobs posted and not yet done (their `done` not yet delivered).
    int pendingJobs() const { return m_pending; }
    const std::atomic_bool *stopFlag() const { return &m_stop; }
    bool stopRequested() const { return m_stop.load(); }
    void stop();

private:
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr; // lives in m_thread; jobs are queued to it
    std::atomic_bool m_stop{false};
    int m_pending = 0; // GUI thread
};
