// Closing the window stops the file thread promptly whatever it does with a
// large record file (the start's tidy-up, the read, the index, a load's
// search of its damaged lines by either structure), and leaves the file as
// the next start expects. The goal is 0.5 s (bench_hostile_files); the
// bound here leaves room for a loaded machine and the sanitizers.
#include "mentioned_rows.h"
#include "record_file_cache.h"
#include "record_file_worker.h"
#include "recovery_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

constexpr qint64 fileBytes = qint64(128) << 20;
constexpr qint64 stopBoundMs = 2500; // 602 ms was seen with the suite in parallel under the sanitizers
// A load's values searched: random 32-hex values, as chip-sized IDs.
constexpr int searchedValues = 200000;

// On the disk, as a file left from an earlier run: no write-back of it
// delays what the file thread does.
bool synced(QFile &file)
{
    return file.flush() && ::fsync(file.handle()) == 0;
}

bool writeRepeated(const QString &path, const QByteArray &unit, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block = unit.repeated(int((1 << 20) / unit.size()));
    for (qint64 written = 0; written < bytes; written += block.size()) {
        if (file.write(block) != block.size())
            return false;
    }
    return synced(file);
}

// 25 bytes a record, each of its own value.
bool writeRecords(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    char line[64];
    for (qint64 i = 0; i * 25 < bytes; ++i) {
        block.append(line, std::snprintf(line, sizeof line, "C,sn,V%08lld,1700000000\r\n", i));
        if (block.size() >= (1 << 20)) {
            if (file.write(block) != block.size())
                return false;
            block.clear();
        }
    }
    return file.write(block) == block.size() && synced(file);
}

QList<QStringList> randomRows(int count)
{
    QRandomGenerator random(5);
    QList<QStringList> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i)
        rows << QStringList{QString::number(random.generate64(), 16) + QString::number(random.generate64(), 16)};
    return rows;
}

} // namespace

class TestRecordFileStop : public QObject
{
    Q_OBJECT

private slots:
    void stopsPromptly_data();
    void stopsPromptly();
};

void TestRecordFileStop::stopsPromptly_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("job");
    QTest::addColumn<int>("stopAfterMs");
    for (const char *shape : {"one long line", "short damaged lines", "records"}) {
        for (int ms : {5, 150, 400})
            QTest::addRow("%s, read, stopped after %d ms", shape, ms) << shape << "read" << ms;
    }
    for (int ms : {5, 100})
        QTest::addRow("line ends only, tidy-up, stopped after %d ms", ms) << "line ends only" << "tidy-up" << ms;
    for (const char *shape : {"one long line", "short damaged lines"}) {
        for (const char *job : {"search by hashes", "search by automaton"}) {
            for (int ms : {5, 150})
                QTest::addRow("%s, %s, stopped after %d ms", shape, job, ms) << shape << job << ms;
        }
    }
}

void TestRecordFileStop::stopsPromptly()
{
    QFETCH(QString, shape);
    QFETCH(QString, job);
    QFETCH(int, stopAfterMs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QString::fromLatin1(RecoveryFile::fileName));
    if (shape == "one long line")
        QVERIFY(writeRepeated(path, "v", fileBytes));
    else if (shape == "short damaged lines")
        QVERIFY(writeRepeated(path, "x\n", fileBytes));
    else if (shape == "records")
        QVERIFY(writeRecords(path, fileBytes / 2));
    else
        QVERIFY(writeRepeated(path, "\r\n", fileBytes));
    const qint64 size = QFileInfo(path).size();

    // A search runs over the file's index, read before.
    QList<QStringList> rows;
    std::shared_ptr<const RecordFileIndex> searched;
    if (job.startsWith("search")) {
        QString error;
        QVERIFY2(RecordFileCache::index(path, &searched, &error), qPrintable(error));
        QVERIFY(searched->damagedLineCount() > 0);
        rows = randomRows(searchedValues);
    }

    auto worker = std::make_unique<RecordFileWorker>();
    const std::atomic_bool *stop = worker->stopFlag();
    const QString folder = dir.path();
    std::atomic_bool started{false};
    worker->post([&, stop] {
        started = true;
        QString error;
        if (job == "tidy-up") {
            RecoveryFile::tidyFolder(folder, &error, RecoveryFile::defaultLockWaitMs, stop);
        } else if (job == "read") {
            std::shared_ptr<const RecordFileIndex> index;
            RecordFileCache::index(path, &index, &error, nullptr, RecoveryFile::defaultLockWaitMs, stop);
        } else {
            MentionedRows::search(rows, {0}, {searched}, stop,
                                  job == "search by hashes" ? MentionedRows::Search::Fingerprints
                                                            : MentionedRows::Search::Automaton);
        }
    });
    QVERIFY(QTest::qWaitFor([&] { return started.load(); }, 5000));
    QThread::msleep(ulong(stopAfterMs));
    QElapsedTimer closing;
    closing.start();
    worker.reset();
    QVERIFY2(closing.elapsed() <= stopBoundMs, qPrintable(QStringLiteral("%1 ms").arg(closing.elapsed())));
    // Whole, or tidied away whole.
    const QFileInfo left(path);
    QVERIFY(job == "tidy-up" ? !left.exists() || left.size() == size : left.size() == size);
}

QTEST_GUILESS_MAIN(TestRecordFileStop)
#include "tst_record_file_stop.moc"
