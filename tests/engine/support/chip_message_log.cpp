/*
 * Captures every Qt message into a list while a ChipMessageLog lives. The constructor points a
 * file-scope pointer at the instance and installs a static handler, keeping the handler it
 * replaced; the destructor puts that one back. The handler prefixes each message with its level
 * name, appends it under the mutex, then passes it on to the earlier handler.
 */
#include "chip_message_log.h"

namespace {

ChipMessageLog *active = nullptr;

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "other";
}

} // namespace

ChipMessageLog::ChipMessageLog()
{
    active = this;
    previous = qInstallMessageHandler(&ChipMessageLog::handler);
}

ChipMessageLog::~ChipMessageLog()
{
    qInstallMessageHandler(previous);
    active = nullptr;
}

void ChipMessageLog::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!active)
        return;
    {
        std::lock_guard<std::mutex> locker(active->mutex);
        active->recorded << QString::fromLatin1(levelName(type)) + QLatin1Char(' ') + message;
    }
    // Forwarded after the lock is released, so the earlier handler's work never holds the mutex.
    if (active->previous) // the test's own output
        active->previous(type, context, message);
}

QStringList ChipMessageLog::lines() const
{
    std::lock_guard<std::mutex> locker(mutex);
    return recorded;
}

QStringList ChipMessageLog::lines(const QString &level) const
{
    const QString prefix = level + QLatin1Char(' ');
    QStringList selected;
    // lines() returns a copy taken under the lock, so the filtering runs unlocked.
    for (const QString &line : lines()) {
        if (line.startsWith(prefix))
            selected << line.mid(prefix.size());
    }
    return selected;
}

void ChipMessageLog::clear()
{
    std::lock_guard<std::mutex> locker(mutex);
    recorded.clear();
}
