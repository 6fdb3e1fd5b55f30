// What reading a hostile record file (or set-aside list) costs in memory:
// whatever its lines hold, the record files' index, the record mover and
// the set-aside list take at most about 1.5 times the file's size, plus a
// fixed amount. Not run under the sanitizers, whose shadow memory grows
// with what the program touches.
#include "key_tool_database.h"
#include "record_file_cache.h"
#include "record_line.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "set_aside_list.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

constexpr qint64 fileBytes = qint64(50) << 20;
constexpr qint64 fixedBytes = qint64(64) << 20;

// A value of /proc/self/status, in bytes.
qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// The peak of the resident memory from now on, measured from what is
// resident now.
class PeakGrowth
{
public:
    PeakGrowth()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        m_works = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1; // resets the peak
        clear.close();
        m_start = statusBytes("VmRSS");
    }
    bool works() const { return m_works && m_start > 0; }
    qint64 bytes() const { return statusBytes("VmHWM") - m_start; }

private:
    bool m_works = false;
    qint64 m_start = 0;
};

// Writes the file in pieces: no copy of it stays in this process.
bool writeShape(const QString &path, const QString &shape)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (shape == "short damaged lines") {
        const QByteArray chunk = QByteArray("x\n").repeated(1 << 19);
        for (qint64 written = 0; written < fileBytes; written += chunk.size()) {
            if (file.write(chunk) != chunk.size())
                return false;
        }
        return true;
    }
    if (shape == "short records") {
        QByteArray block;
        char line[64];
        for (qint64 i = 0; i * 25 < fileBytes; ++i) {
            block.append(line, std::snprintf(line, sizeof line, "C,sn,V%08lld,1700000000\r\n", i));
            if (block.size() >= (1 << 20) && file.write(block) == block.size())
                block.clear();
        }
        return file.write(block) == block.size();
    }
    const bool record = shape == "a record with a long value";
    if (record && file.write("C1,sn,") != 6)
        return false;
    const QByteArray chunk(1 << 20, 'v');
    for (qint64 written = 0; written < fileBytes; written += chunk.size()) {
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return file.write(record ? ",1700000000\r\n" : "\r\n") > 0;
}

} // namespace

class TestRecordFileMemory : public QObject
{
    Q_OBJECT

private slots:
    void readingStaysWithinMemory_data();
    void readingStaysWithinMemory();
};

void TestRecordFileMemory::readingStaysWithinMemory_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("reader");
    for (const char *shape : {"short damaged lines", "one long line", "a record with a long value"}) {
        for (const char *reader : {"index", "mover", "set-aside list"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(shape, reader))) << shape << reader;
    }
    // Two million records of their own values: the index keeps each.
    QTest::newRow("short records, index") << "short records" << "index";
    // The index kept for the file goes before the changed file is read.
    QTest::newRow("one long line, index read again after a change") << "one long line" << "index read again";
}

void TestRecordFileMemory::readingStaysWithinMemory()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers' shadow memory grows with what the program touches");
#endif
    QFETCH(QString, shape);
    QFETCH(QString, reader);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath(QStringLiteral("key_tool.db"));
    QString error;
    QVERIFY2(fusetta_test::createKeyToolDatabase(database, &error), qPrintable(error));
    const QString path = reader == "set-aside list" ? SetAsideList::pathIn(dir.path())
                                                    : dir.filePath(QString::fromLatin1(RecoveryFile::fileName));
    QVERIFY(writeShape(path, shape));

    const PeakGrowth growth;
    if (!growth.works())
        QSKIP("the peak of the resident memory cannot be reset here");
    if (reader == "index read again") {
        std::shared_ptr<const RecordFileIndex> index;
        QVERIFY2(RecordFileCache::index(path, &index, &error), qPrintable(error));
        index.reset(); // the cache keeps it
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append) && file.write("junk\r\n") == 6);
        file.close();
        // No second copy: beyond what the first read left, the second
        // takes far less than the file.
        const PeakGrowth again;
        QVERIFY2(RecordFileCache::index(path, &index, &error), qPrintable(error));
        QCOMPARE(index->damagedLineCount(), 2);
        QVERIFY2(again.bytes() <= fileBytes / 2, qPrintable(QStringLiteral("%1 MiB more").arg(again.bytes() >> 20)));
    } else if (reader == "index") {
        std::shared_ptr<const RecordFileIndex> index;
        QVERIFY2(RecordFileCache::index(path, &index, &error), qPrintable(error));
        if (shape == "short records") {
            QCOMPARE(index->recordCount(), int((fileBytes + 24) / 25));
            QVERIFY(index->holdsRecord("sn", "V00001234") && !index->holdsRecord("sn", "V99999999"));
        } else {
            QVERIFY(index->damagedLineCount() > 0);
            QCOMPARE(index->damagedLines().size(),
                     qMin(index->damagedLineCount(), RecordFileIndex::listedDamagedLines));
            QCOMPARE(index->mentions("vvvv"), shape != "short damaged lines");
        }
    } else if (reader == "mover") {
        const RecordMoveResult result = RecordMover::moveNow(database);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY(result.damagedCount > 0);
        QVERIFY(result.damaged.size() <= RecordFileIndex::listedDamagedLines);
    } else {
        SetAsideList::Contents contents;
        QVERIFY2(SetAsideList::read(dir.path(), &contents, &error), qPrintable(error));
        QCOMPARE(contents.chips.size() + contents.unrecognisedCount, 1);
    }
    const qint64 bound = fileBytes * 3 / 2 + fixedBytes;
    QVERIFY2(growth.bytes() <= bound,
             qPrintable(QStringLiteral("%1 MiB for a file of %2 MiB").arg(growth.bytes() >> 20).arg(fileBytes >> 20)));
}

QTEST_GUILESS_MAIN(TestRecordFileMemory)
#include "tst_record_file_memory.moc"
