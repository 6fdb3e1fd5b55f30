#include "record_file_worker.h"

#include <QPointer>
#include <QThread>

RecordFileWorker::RecordFileWorker(QObject *parent)
    : QObject(parent)
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("record files"));
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread->start();
}

RecordFileWorker::~RecordFileWorker()
{
    stop();
    m_thread->wait();
    delete m_thread;
}

void RecordFileWorker::stop()
{
    if (m_stop.exchange(true))
        return;
    // After the jobs queued so far: those that must run still do.
    QThread *thread = m_thread;
    QMetaObject::invokeMethod(m_context, [thread] { thread->quit(); }, Qt::QueuedConnection);
}

void RecordFileWorker::post(std::function<void()> job, QObject *receiver, std::function<void()> done,
                            WhenStopped whenStopped)
{
    if (m_stop.load())
        return;
    const bool skipWhenStopped = whenStopped == WhenStopped::Skip;
    ++m_pending;
    const bool hasReceiver = receiver != nullptr;
    QPointer<QObject> target = receiver;
    // The worker outlives every job that runs (its destructor waits for the
    // thread); a result posted back to it as it goes is dropped with it.
    QMetaObject::invokeMethod(
        m_context,
        [this, job = std::move(job), hasReceiver, target, done = std::move(done), skipWhenStopped] {
            if (!skipWhenStopped || !m_stop.load())
                job();
            QMetaObject::invokeMethod(
                this,
                [this, hasReceiver, target, done] {
                    --m_pending;
                    if (!m_stop.load() && done && (!hasReceiver || target))
                        done();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
