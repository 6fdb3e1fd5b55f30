#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

// One run of the .xls reader program (fusetta-xls-read) on one file, and
// its answer taken frame by frame (xls_reader/xls_answer.h). The answer is
// untrusted: a frame longer than a worksheet row can be is refused before
// anything is allocated for it, the whole answer is bounded, and the run
// ends at the time-out. Error texts are whole messages naming the file.
class XlsReaderProcess
{
public:
    struct Frame
    {
        char type = 0;
        QByteArray payload;
    };

    // The reader program; by default fusetta-xls-read beside the running
    // executable. Tests point it at stand-ins.
    static QString program();
    static void setProgram(const QString& program);
    // Milliseconds that one run may take, from its start to its exit.
    static int timeout();
    static void setTimeout(int milliseconds);

    XlsReaderProcess() = default;
    ~XlsReaderProcess(); // a reader still running is killed
    XlsReaderProcess(const XlsReaderProcess&) = delete;
    XlsReaderProcess& operator=(const XlsReaderProcess&) = delete;

    bool start(const QString& path, QString* error);
    // The next frame of the answer; false on a fault.
    bool nextFrame(Frame* frame, QString* error);
    // After the last frame: the answer must end there and the reader exit
    // normally.
    bool finish(QString* error);

    // The message for an answer whose content is wrong.
    QString malformed(const QString& what) const;
    // The message for a workbook that the reader could not read.
    QString damaged(const QString& reason) const;

private:
    bool receive(QString* error);
    bool fail(QString* error, const QString& reason);
    QString endedReason() const;
    void stop();

    QString m_path;
    QProcess m_process;
    QDeadlineTimer m_deadline;
    QByteArray m_buffer; // received, not yet taken from m_offset on
    int m_offset = 0;
    qint64 m_received = 0;
};
