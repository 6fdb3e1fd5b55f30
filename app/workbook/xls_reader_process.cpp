/*
 * Runs the external .xls reader as a child process on one file and hands its standard output back
 * frame by frame. start launches the reader with the path as its only argument and sets one
 * deadline that covers the whole run. nextFrame reads a header of kFrameHeaderBytes (a type byte,
 * then a little-endian 32-bit length at offset 1) from m_buffer, and calls receive to append more
 * output while a frame is still incomplete. finish then requires that no bytes follow and that the
 * reader exits cleanly. Every fault goes through fail, which kills a reader that is still running
 * and sets the message, so a false return ends the run.
 */
#include "workbook/xls_reader_process.h"

#include "xls_reader/xls_answer.h"

#include <QCoreApplication>
#include <QDir>
#include <QtEndian>

#include <climits>

namespace {

// Empty means the default path beside the executable. It is read at each start.
QString g_program;
// Shared by every run. start copies it into the deadline, so a change affects only runs started
// afterwards.
int g_timeout = xls_answer::kTimeoutMs;

// Bounds the wait after a kill, so stop returns even if the process does not exit.
constexpr int kStopWaitMs = 2000;

QString mebibytes(qint64 bytes)
{
    // Whole mebibytes, rounded down by the shift: 3,670,016 bytes gives "3 MiB".
    return QStringLiteral("%1 MiB").arg(bytes >> 20);
}

} // namespace

QString XlsReaderProcess::program()
{
    if (!g_program.isEmpty())
        return g_program;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/fusetta-xls-read");
}

void XlsReaderProcess::setProgram(const QString& program)
{
    g_program = program;
}

int XlsReaderProcess::timeout()
{
    return g_timeout;
}

void XlsReaderProcess::setTimeout(int milliseconds)
{
    g_timeout = milliseconds;
}

XlsReaderProcess::~XlsReaderProcess()
{
    stop();
}

void XlsReaderProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The wait after kill lets the exit state settle before the object is reused or destroyed.
    m_process.kill();
    m_process.waitForFinished(kStopWaitMs);
}

QString XlsReaderProcess::damaged(const QString& reason) const
{
    return QStringLiteral("Cannot read %1: the .xls workbook is damaged (%2)").arg(QDir::toNativeSeparators(m_path), reason);
}

QString XlsReaderProcess::malformed(const QString& what) const
{
    return damaged(QStringLiteral("the reader's answer is malformed: ") + what);
}

bool XlsReaderProcess::fail(QString* error, const QString& reason)
{
    stop();
    *error = reason;
    return false;
}

bool XlsReaderProcess::start(const QString& path, QString* error)
{
    m_path = path;
    // The deadline starts here and covers starting, every frame and finish.
    m_deadline = QDeadlineTimer(g_timeout);
    // Standard error goes straight through (nothing of it is kept here).
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardInputFile(QProcess::nullDevice());
    const QString reader = program();
    m_process.start(reader, {path}, QIODevice::ReadOnly);
    // remainingTime is qint64, and -1 for a deadline that never expires. Clamping to INT_MAX keeps
    // the int cast from wrapping. For FailedToStart the reader's path is added, so the program
    // that could not run is named.
    if (!m_process.waitForStarted(int(qMin<qint64>(m_deadline.remainingTime(), INT_MAX)))) {
        const QString reason = m_process.error() == QProcess::FailedToStart
            ? QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(reader), m_process.errorString())
            : m_process.errorString();
        return fail(error, QStringLiteral("Cannot read %1: the .xls reader cannot be started: %2")
                               .arg(QDir::toNativeSeparators(path), reason));
    }
    return true;
}

// Why the answer ended before it was whole, once the reader has exited.
QString XlsReaderProcess::endedReason() const
{
    if (m_process.exitStatus() == QProcess::CrashExit)
        return damaged(QStringLiteral("the reader crashed with signal %1").arg(m_process.exitCode()));
    // The reader's own exit code for exceeding its address-space cap.
    if (m_process.exitCode() == xls_answer::kExitMemoryLimit)
        return damaged(QStringLiteral("the reader hit its memory limit of %1").arg(mebibytes(xls_answer::kAddressSpaceBytes)));
    // Bytes past m_offset mean a partial frame arrived. With none, the output stopped on a frame
    // boundary but without its closing frame.
    if (m_buffer.size() > m_offset)
        return malformed(QStringLiteral("it breaks off inside a frame (exit code %1)").arg(m_process.exitCode()));
    return malformed(QStringLiteral("it ends before its last frame (exit code %1)").arg(m_process.exitCode()));
}

// Appends what the reader has written since; false when it wrote nothing
// more before it exited or the time ran out.
bool XlsReaderProcess::receive(QString* error)
{
    // Bytes already buffered are taken even after the reader has exited, because bytesAvailable is
    // tested before state. Exit is checked before the deadline, so a reader that has ended is
    // reported by its exit, not as a time-out.
    while (m_process.bytesAvailable() == 0) {
        if (m_process.state() == QProcess::NotRunning)
            return fail(error, endedReason());
        if (m_deadline.hasExpired()) {
            return fail(error, damaged(QStringLiteral("the reader timed out after %1 s").arg(g_timeout / 1000.0)));
        }
        m_process.waitForReadyRead(int(qMin<qint64>(m_deadline.remainingTime(), INT_MAX)));
    }
    // Drops the frames already taken before appending. m_buffer then holds only unconsumed bytes;
    // without this it would keep every frame of the run.
    m_buffer.remove(0, m_offset);
    m_offset = 0;
    // Each wait takes in at most what the pipe held, so this stays small.
    const QByteArray chunk = m_process.read(m_process.bytesAvailable());
    m_received += chunk.size();
    // m_received counts every byte of the run, consumed or not, so the limit bounds the whole
    // answer, not just the buffer.
    if (m_received > xls_answer::kMaxAnswerBytes) {
        return fail(error, damaged(QStringLiteral("the reader's answer hit its limit of %1")
                                       .arg(mebibytes(xls_answer::kMaxAnswerBytes))));
    }
    m_buffer += chunk;
    return true;
}

bool XlsReaderProcess::nextFrame(Frame* frame, QString* error)
{
    for (;;) {
        const int held = m_buffer.size() - m_offset;
        // The length is checked once the header is in, before any wait for the body. A huge
        // claimed length fails at once instead of being buffered up to.
        if (held >= xls_answer::kFrameHeaderBytes) {
            const char* header = m_buffer.constData() + m_offset;
            const quint32 length = qFromLittleEndian<quint32>(header + 1);
            if (length > xls_answer::kMaxFrameBytes) {
                return fail(error, malformed(QStringLiteral("a frame of %1 bytes, more than the %2 a row can take")
                                                 .arg(length)
                                                 .arg(xls_answer::kMaxFrameBytes)));
            }
            // The sum is taken in qint64 so that header plus length cannot overflow int.
            if (qint64(held) >= xls_answer::kFrameHeaderBytes + qint64(length)) {
                frame->type = header[0];
                frame->payload = m_buffer.mid(m_offset + xls_answer::kFrameHeaderBytes, int(length));
                m_offset += xls_answer::kFrameHeaderBytes + int(length);
                return true;
            }
        }
        if (!receive(error))
            return false;
    }
}

bool XlsReaderProcess::finish(QString* error)
{
    for (;;) {
        // Bytes left in the buffer or still in the pipe after the last frame are a fault. This is
        // tested before the exit state, so trailing output is caught even once the reader has
        // exited.
        if (m_buffer.size() > m_offset || m_process.bytesAvailable() > 0)
            return fail(error, malformed(QStringLiteral("data follows its end")));
        if (m_process.state() == QProcess::NotRunning)
            break;
        if (m_deadline.hasExpired()) {
            return fail(error, damaged(QStringLiteral("the reader timed out after %1 s").arg(g_timeout / 1000.0)));
        }
        m_process.waitForReadyRead(int(qMin<qint64>(m_deadline.remainingTime(), INT_MAX)));
    }
    // Only a normal exit with code 0 passes. Crashes and the memory-limit code reuse endedReason's
    // wording; any other code is reported as malformed.
    if (m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0)
        return true;
    if (m_process.exitStatus() == QProcess::CrashExit || m_process.exitCode() == xls_answer::kExitMemoryLimit)
        return fail(error, endedReason());
    return fail(error, malformed(QStringLiteral("the reader exited with code %1").arg(m_process.exitCode())));
}
