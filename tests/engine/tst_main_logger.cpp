// MainLogger and logMessageHandler in a temporary working directory; each
// test starts without "log/".
#include "main_logger.h"
#include "temp_work_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTextCodec>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Sends Qt's messages through logMessageHandler while it lives.
class InstalledHandler
{
public:
    // Tests MainLogger together with logMessageHandler: the day file under log/, the line layout
    // in the file and on standard output, the logMessage and innerLogMessage signals, and what
    // happens with no usable file, after the logger is destroyed, and with two threads logging.
    // InstalledHandler routes Qt messages to logMessageHandler for its lifetime and then puts back
    // the handler it replaced. StdoutCapture points descriptor 1 at a temporary file so the echo
    // can be checked or silenced. readFile and localeBytes turn the log file and the expected text
    // into bytes that can be compared. init deletes log/ before each test, so every test starts
    // with no day file.
    InstalledHandler() : m_previous(qInstallMessageHandler(logMessageHandler)) {}
    ~InstalledHandler() { qInstallMessageHandler(m_previous); }

private:
    // Holds the handler that was active before, usually QtTest's own. Putting it back is what lets
    // ignoreMessage and the test output see messages again after the scope ends.
    QtMessageHandler m_previous;
};

// Catches what is written to standard output while it lives.
class StdoutCapture
{
public:
    // stdout is flushed before the swap so text buffered earlier is not written into the capture
    // file. dup keeps a copy of the real descriptor for restore.
    StdoutCapture()
    {
        m_file.open();
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    // Restores first, which flushes stdio into the temporary file, then rereads it from the start.
    // After this the destructor's restore does nothing because m_saved is -1.
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // m_saved doubles as an "active" flag: -1 means already restored, so a second call, from
    // text() and then the destructor, returns at once.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

// Passes msg straight to the message output with an empty context. Unlike qDebug("…"), there is no
// printf-style formatting, so any text, including leading line feeds, reaches the handler exactly
// as given.
void issue(QtMsgType type, const QString &msg)
{
    qt_message_output(type, QMessageLogContext(), msg);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The log file is expected in the locale's encoding, so expected strings are converted the same
// way before comparing bytes.
QByteArray localeBytes(const QString &text)
{
    return QTextCodec::codecForLocale()->fromUnicode(text);
}

// Captures the "yyyy-MM-dd hh:mm:ss" part so a test can check the time falls in its window and
// rebuild the exact expected line.
const QRegularExpression timeStamp("\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\] ");
// One whole line of the thread tests, for example "[debug] [2024-01-02 03:04:05] worker 17". A
// line where two writes were interleaved cannot match it.
const QRegularExpression wholeLine("^\\[debug\\] \\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] (worker|gui) \\d+$");

} // namespace

class TestMainLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
        QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
    }
    // Removes both a leftover log directory and a plain file named "log", which
    // withoutLogFileEveryMessageIsDropped creates.
    void init()
    {
        QDir log(m_workDir->filePath("log"));
        if (log.exists())
            QVERIFY(log.removeRecursively());
        QFile::remove(m_workDir->filePath("log"));
    }
    void cleanupTestCase() { m_workDir.reset(); }

    // Two loggers on the same day must pick the same path and append rather than truncate. The
    // file ends in a line feed, so splitting two lines gives three pieces, the last one empty.
    void logFileOfTheDayIsMadeAndAppended()
    {
        const QString expected = m_workDir->filePath("log/" + QDate::currentDate().toString("yyyy-MM-dd") + ".log");
        {
            MainLogger first;
            QCOMPARE(first.logFile(), expected);
            InstalledHandler handler;
            // Only silences the standard-output echo here; the content is not checked.
            StdoutCapture quiet;
            qInfo("first run");
        }
        MainLogger second; // a second start on the same day
        QCOMPARE(second.logFile(), expected);
        {
            InstalledHandler handler;
            StdoutCapture quiet;
            qInfo("second run");
        }
        const QList<QByteArray> lines = readFile(expected).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).endsWith("] first run"));
        QVERIFY(lines.at(1).endsWith("] second run"));
    }

    // Each row gives a message type and text, the expected file line split into lead, prefix and
    // text, and the exact standard-output bytes, which carry no timestamp.
    void lineForms_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QString>("lead");    // line feeds moved before the prefix
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("text");    // the message without them
        QTest::addColumn<QByteArray>("stdoutText");

        QTest::newRow("debug") << int(QtDebugMsg) << "Open device clear" << "" << "[debug] "
                               << "Open device clear" << QByteArray("[debug] Open device clear\n");
        QTest::newRow("info") << int(QtInfoMsg) << "note" << "" << "[info ] " << "note" << QByteArray("[info ] note\n");
        QTest::newRow("warning") << int(QtWarningMsg) << "careful" << "" << "[warn ] " << "careful"
                                 << QByteArray("[warn ] careful\n");
        QTest::newRow("critical") << int(QtCriticalMsg) << "Burn failed" << "" << "[error] " << "Burn failed"
                                  << QByteArray("[error] Burn failed\n");
        // Leading line feeds move in front of the prefix: "\n\nStart burn ID process" becomes
        // "\n\n[debug] [time] Start burn ID process\n" in the file.
        QTest::newRow("leading line feeds") << int(QtDebugMsg) << "\n\nStart burn ID process" << "\n\n" << "[debug] "
                                            << "Start burn ID process"
                                            << QByteArray("\n\n[debug] Start burn ID process\n");
        // With only line feeds, all of them become the lead and the text after the timestamp is
        // empty.
        QTest::newRow("line feeds only") << int(QtDebugMsg) << "\n\n\n" << "\n\n\n" << "[debug] " << ""
                                         << QByteArray("\n\n\n[debug] \n");
        // Only leading '\n' characters are moved. A message starting with "\r\n" keeps them in its
        // text, after the prefix.
        QTest::newRow("carriage return first") << int(QtWarningMsg) << "\r\nafter" << "" << "[warn ] " << "\r\nafter"
                                               << QByteArray("[warn ] \r\nafter\n");
        QTest::newRow("inner line feed stays") << int(QtDebugMsg) << "a\nb" << "" << "[debug] " << "a\nb"
                                               << QByteArray("[debug] a\nb\n");
        // The file holds the locale encoding of the text, while standard output shows each of the
        // four non-Latin characters as '?'.
        QTest::newRow("Chinese") << int(QtDebugMsg) << QStringLiteral(u"烧写成功 ok") << "" << "[debug] "
                                 << QStringLiteral(u"烧写成功 ok") << QByteArray("[debug] ???? ok\n");
    }
    void lineForms()
    {
        QFETCH(int, type);
        QFETCH(QString, msg);
        QFETCH(QString, lead);
        QFETCH(QString, prefix);
        QFETCH(QString, text);
        QFETCH(QByteArray, stdoutText);

        // The logger and both spies exist before the handler is installed, so the single message
        // is seen by all of them.
        MainLogger logger;
        QSignalSpy outer(&logger, &MainLogger::logMessage);
        QSignalSpy inner(&logger, &MainLogger::innerLogMessage);
        // The stamp has whole seconds and drops the fraction. For example, a message at
        // 10:00:00.700 is stamped 10:00:00, which is before the exact current time but not before
        // "before" at 09:59:59.700.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
        QByteArray printed;
        {
            InstalledHandler handler;
            StdoutCapture capture;
            issue(QtMsgType(type), msg);
            printed = capture.text();
        }
        const QDateTime after = QDateTime::currentDateTime();

        // The file: L, P, "[", time, "] ", T, line end.
        const QByteArray written = readFile(logger.logFile());
        const QRegularExpressionMatch stamp = timeStamp.match(QString::fromUtf8(written));
        QVERIFY2(stamp.hasMatch(), written.constData());
        const QDateTime time = QDateTime::fromString(stamp.captured(1), "yyyy-MM-dd hh:mm:ss");
        QVERIFY(time >= before && time <= after);
        // Rebuilds the whole expected line from the captured stamp and compares bytes, so any
        // extra or missing character fails the test.
        QCOMPARE(written, localeBytes(lead + prefix + "[" + stamp.captured(1) + "] " + text + "\n"));

        QCOMPARE(printed, stdoutText);

        // The log view gets the message as issued, at once in this thread.
        QCOMPARE(outer.size(), 1);
        // The QtMsgType argument is read straight from the QVariant's storage rather than
        // converted.
        QCOMPARE(*static_cast<const QtMsgType *>(outer.at(0).at(0).constData()), QtMsgType(type));
        QCOMPARE(outer.at(0).at(1).toString(), msg);
        QCOMPARE(inner.size(), 1);
    }

    // Two ways the logger ends up with no usable file: log/ cannot be created, or the day file's
    // path is a directory.
    void withoutLogFileEveryMessageIsDropped_data()
    {
        QTest::addColumn<bool>("folderBlocked");
        QTest::newRow("file named log") << true;
        QTest::newRow("folder in the day file's place") << false;
    }
    void withoutLogFileEveryMessageIsDropped()
    {
        QFETCH(bool, folderBlocked);
        const QString dayFile = m_workDir->filePath("log/" + QDate::currentDate().toString("yyyy-MM-dd") + ".log");
        if (folderBlocked) {
            // GIVEN a file named "log" in the folder's place
            QFile blocker(m_workDir->filePath("log"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            // These messages come from the MainLogger constructor before InstalledHandler exists,
            // so they go through QtTest's handler, where ignoreMessage can consume them.
            QTest::ignoreMessage(QtCriticalMsg, "Failed to create log path!");
        } else {
            // GIVEN a folder where the day's file should be
            QVERIFY(QDir(m_workDir->path()).mkpath("log/" + QFileInfo(dayFile).fileName()));
            QTest::ignoreMessage(QtDebugMsg, qPrintable("Log file: \"" + dayFile + "\""));
            QTest::ignoreMessage(QtWarningMsg, qPrintable("Failed to open logfile: \"" + dayFile + "\""));
        }
        MainLogger logger;
        // When the directory cannot be made, logFile stays empty. When only the file fails to
        // open, logFile still names the day file.
        QCOMPARE(logger.logFile(), folderBlocked ? QString() : dayFile);

        QSignalSpy outer(&logger, &MainLogger::logMessage);
        QByteArray printed;
        {
            InstalledHandler handler;
            StdoutCapture capture;
            qCritical("lost");
            printed = capture.text();
        }
        // Without a file, the handler neither echoes to standard output nor emits the signal.
        QVERIFY(printed.isEmpty());
        QCOMPARE(outer.size(), 0);
    }

    // After the logger is destroyed the handler stays installed. It must still accept messages,
    // and drop them without printing, emitting or writing.
    void messageAfterLoggerIsGoneIsDropped()
    {
        auto logger = std::make_unique<MainLogger>();
        const QString path = logger->logFile();
        int emitted = 0;
        // The lambda uses this as its context object, so the connection outlives the logger only
        // as long as needed to count emissions made before reset.
        connect(logger.get(), &MainLogger::innerLogMessage, this, [&] { ++emitted; });
        QByteArray printed;
        {
            InstalledHandler handler;
            StdoutCapture capture;
            qDebug("before");
            logger.reset();
            qDebug("after");
            printed = capture.text();
        }
        QCOMPARE(printed, QByteArray("[debug] before\n"));
        QCOMPARE(emitted, 1);
        QVERIFY(readFile(path).endsWith("] before\n"));
    }

    // Messages from a worker thread must reach logMessage slots in the GUI thread. This is checked
    // through allInGuiThread, with each thread's messages kept in the order they were issued.
    void messagesOfAnotherThreadReachTheViewInTheGuiThread()
    {
        MainLogger logger;
        QStringList viewed;
        bool allInGuiThread = true;
        connect(&logger, &MainLogger::logMessage, this, [&](QtMsgType, const QString &msg) {
            viewed << msg;
            allInGuiThread = allInGuiThread && QThread::currentThread() == thread();
        });
        const int count = 300;
        {
            InstalledHandler handler;
            StdoutCapture quiet;
            std::thread worker([] {
                for (int i = 0; i < count; ++i)
                    qDebug("worker %d", i);
            });
            for (int i = 0; i < count; ++i)
                qDebug("gui %d", i);
            worker.join();
            // Delivery from the worker thread is queued, so QTRY_COMPARE keeps processing events
            // until all 600 slot calls have arrived or it times out.
            QTRY_COMPARE(viewed.size(), 2 * count);
        }
        QVERIFY(allInGuiThread);

        // each thread's messages in the order issued
        QStringList workerViewed = viewed.filter(QRegularExpression("^worker"));
        QStringList workerIssued;
        for (int i = 0; i < count; ++i)
            workerIssued << QStringLiteral("worker %1").arg(i);
        QCOMPARE(workerViewed, workerIssued);

        // whole lines only, never mixed
        const QList<QByteArray> lines = readFile(logger.logFile()).trimmed().split('\n');
        QCOMPARE(lines.size(), 2 * count);
        for (const QByteArray &line : lines)
            QVERIFY2(wholeLine.match(QString::fromLatin1(line)).hasMatch(), line.constData());
    }

    // Repeats the race thirty times, each round with a fresh logger and file. Each round waits for
    // 20 finished worker calls, destroys the logger, then waits for 20 more before stopping.
    void deletingTheLoggerWhileAnotherThreadLogs()
    {
        // The logger goes while a worker is inside the handler: the worker's
        // call either writes a whole line and emits, or drops the message.
        InstalledHandler handler;
        StdoutCapture quiet;
        for (int round = 0; round < 30; ++round) {
            auto logger = std::make_unique<MainLogger>();
            const QString path = logger->logFile();
            std::atomic<bool> stop{false};
            std::atomic<int> issued{0};
            std::thread worker([&] {
                // issued is incremented only after qDebug returns, so it counts completed calls;
                // at the moment of reset, at most one call can still be inside the handler.
                for (int i = 0; !stop; ++i, ++issued)
                    qDebug("worker %d", i);
            });
            while (issued < 20)
                QThread::yieldCurrentThread();
            logger.reset();
            const int issuedAtDelete = issued;
            while (issued < issuedAtDelete + 20)
                QThread::yieldCurrentThread();
            stop = true;
            worker.join();
            QCoreApplication::processEvents(); // queued emissions of a gone logger

            const QList<QByteArray> lines = readFile(path).split('\n');
            // split gives an empty last element only if the file ends in '\n', so the last line
            // was written whole.
            QCOMPARE(lines.last(), QByteArray()); // ends with a whole line
            // Lines written cannot exceed the calls finished at reset plus the one that may have
            // been in flight. For example, issuedAtDelete 25 allows at most 26 lines.
            QVERIFY(lines.size() - 1 <= issuedAtDelete + 1);
            for (int i = 0; i + 1 < lines.size(); ++i)
                QVERIFY2(wholeLine.match(QString::fromLatin1(lines.at(i))).hasMatch(), lines.at(i).constData());
            // Each round's logger opens the same day file, so it is deleted here for the next
            // round to count only its own lines.
            QVERIFY(QFile::remove(path));
        }
    }

private:
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

QTEST_GUILESS_MAIN(TestMainLogger)
#include "tst_main_logger.moc"
