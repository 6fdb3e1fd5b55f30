#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

class QMessageLogContext;

// The sink of Qt's messages: once logMessageHandler is installed, every
// message of every thread goes as one line to standard output and to
// "log/<start date>.log" in the working directory, and on to the log view
// through logMessage, which is always emitted in the logger's (GUI) thread.
// One logger per process, made and deleted in the GUI thread; after it is
// deleted the still installed handler drops every message.
class MainLogger : public QObject
{
    Q_OBJECT

public:
    MainLogger();
    ~MainLogger() override;

    // Absolute path with "/" separators; empty when "log" could not be made.
    QString logFile() const;

signals:
    // GUI thread, for every written message, leading line feeds included.
    void logMessage(QtMsgType type, const QString &msg);
    // The issuing thread; forwarded to logMessage.
    void innerLogMessage(QtMsgType type, const QString &msg);

private:
    QString m_logFile;
};

// For qInstallMessageHandler. Writes every level; the context is not used.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
