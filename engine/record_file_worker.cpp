#include "record_file_worker.h"

RecordFileWorker::RecordFileWorker(QObject *parent)
    : QObject(parent)
{
    m_thread = std::thread([this] { run(); });
}

RecordFileWorker::~RecordFileWorker()
{
    stop();
    m_thread.join();
}

void RecordFileWorker::stop()
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
}

void RecordFileWorker::post(std::function<void()> job, QObject *receiver, std::function<void()> done,
                            WhenStopped whenStopped)
{
    if (m_stop.load())
        return;
    ++m_pending;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_queued.push_back({std::move(job), whenStopped == WhenStopped::Skip, receiver != nullptr,
                            QPointer<QObject>(receiver), std::move(done)});
    }
    m_wake.notify_one();
}

// The worker's thread: runs the jobs in order; once stopped, those that
// must still run, then ends.
void RecordFileWorker::run()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    for (;;) {
        m_wake.wait(locker, [this] { return !m_queued.empty() || m_stop.load(); });
        if (m_queued.empty())
            return; // stopped, nothing left
        Job job = std::move(m_queued.front());
        m_queued.pop_front();
        const bool skip = job.skipWhenStopped && m_stop.load();
        locker.unlock();
        if (!skip)
            job.work();
        job.work = nullptr; // its captures go in this thread
        locker.lock();
        if (m_stop.load())
            continue; // nobody waits for its result
        m_finished.push_back(std::move(job));
        // A bare wake-up: the result itself passes under the mutex.
        QMetaObject::invokeMethod(this, &RecordFileWorker::deliverFinished, Qt::QueuedConnection);
    }
}

void RecordFileWorker::deliverFinished()
{
    std::deque<Job> finished;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        finished.swap(m_finished);
    }
    for (Job &job : finished) {
        --m_pending;
        if (!m_stop.load() && job.done && (!job.hasReceiver || job.receiver))
            job.done();
    }
}
