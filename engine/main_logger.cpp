#include "main_logger.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

// Process-wide state shared by the logger and the handler.
MainLogger *logger = nullptr;
QFile *logFileObject = nullptr;
QTextStream *logStream = nullptr;

// Serialises the writing of lines, so that lines of different threads never
// mix. Not held while the signal is emitted: a slot may log again. Standard
// mutexes here, so that ThreadSanitizer sees what they order.
std::mutex logMutex;

// Guards the logger's lifetime against handler calls of other threads. A
// call that passes the stream test counts itself in until its emission has
// ended; the destructor first takes the stream away (no new call passes),
// then waits for the counted calls before it deletes anything. Calls of the
// destroying thread itself are below it on the stack and not waited for.
std::mutex lifetimeMutex;
std::condition_variable lifetimeIdle;
int callsInside = 0;
thread_local int callsInsideThisThread = 0;

QString levelPrefix(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("[debug] ");
    case QtWarningMsg:
        return QStringLiteral("[warn ] ");
    case QtCriticalMsg:
        return QStringLiteral("[error] ");
    case QtFatalMsg:
        return QStringLiteral("[fatal] ");
    case QtInfoMsg:
        return QStringLiteral("[info ] ");
    }
    return QString();
}

} // namespace

MainLogger::MainLogger()
{
    qRegisterMetaType<QtMsgType>("QtMsgType");
    {
        std::lock_guard<std::mutex> lock(lifetimeMutex);
        logger = this;
    }
    connect(this, &MainLogger::innerLogMessage, this,
            [this](QtMsgType type, const QString &msg) { emit logMessage(type, msg); });

    QDir dir = QDir::current();
    if (!dir.cd(QStringLiteral("log"))) {
        if (!dir.mkdir(QStringLiteral("log")) || !dir.cd(QStringLiteral("log"))) {
            qCritical() << "Failed to create log path!";
            return;
        }
    }
    m_logFile = dir.absoluteFilePath(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                                     + QStringLiteral(".log"));
    qDebug() << "Log file:" << m_logFile;

    auto *file = new QFile(m_logFile);
    QTextStream *stream = nullptr;
    if (file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        stream = new QTextStream(file);
    else
        qWarning() << "Failed to open logfile:" << m_logFile;

    std::lock_guard<std::mutex> lock(lifetimeMutex);
    logFileObject = file;
    logStream = stream;
}

MainLogger::~MainLogger()
{
    // From here on the handler drops every message; calls of other threads
    // already inside finish their line and their emission first.
    std::unique_lock<std::mutex> lock(lifetimeMutex);
    QTextStream *stream = logStream;
    logStream = nullptr;
    lifetimeIdle.wait(lock, [] { return callsInside == callsInsideThisThread; });
    delete stream;
    if (logFileObject) {
        logFileObject->flush();
        logFileObject->close();
        delete logFileObject;
        logFileObject = nullptr;
    }
    if (logger == this)
        logger = nullptr;
}

QString MainLogger::logFile() const
{
    return m_logFile;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    QTextStream *stream = nullptr;
    MainLogger *target = nullptr;
    {
        std::lock_guard<std::mutex> lock(lifetimeMutex);
        if (!logStream)
            return;
        stream = logStream;
        target = logger;
        ++callsInside;
        ++callsInsideThisThread;
    }

    {
        std::lock_guard<std::mutex> writing(logMutex);
        // Leading line feeds go before the prefix, so an empty line stays an
        // empty line in the file; a carriage return ends the moving.
        QString prefix = levelPrefix(type);
        int feeds = 0;
        while (feeds < msg.size() && msg.at(feeds) == QLatin1Char('\n'))
            ++feeds;
        prefix.prepend(QString(feeds, QLatin1Char('\n')));
        const QString text = msg.mid(feeds);

        std::fprintf(stdout, "%s%s\n", prefix.toLatin1().constData(), text.toLatin1().constData());
        std::fflush(stdout);

        *stream << prefix << '['
                << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                << "] " << text << '\n';
        stream->flush();
    }

    emit target->innerLogMessage(type, msg);

    std::lock_guard<std::mutex> lock(lifetimeMutex);
    --callsInside;
    --callsInsideThisThread;
    if (!logStream) // a destructor may be waiting
        lifetimeIdle.notify_all();
}
