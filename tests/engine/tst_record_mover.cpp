// The record mover over hostile record files: lines over the line limit stay
// as damaged lines, the damaged lines and refused records it names are
// capped and counted and numbered as the file stands after the move, and it
// gives up soon once asked to stop.
#include "key_tool_database.h"
#include "record_file_cache.h"
#include "record_line.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "set_aside_list.h"
#include "set_aside_reminders.h"
#include "file_bytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const QByteArray good1 = "C1,sn,GOOD1,1700000000\r\n";
const QByteArray good2 = "C2,sn,GOOD2,1700000001\r\n";

QByteArray repeated(const QByteArray &line, int count)
{
    return line.repeated(count);
}

} // namespace

class TestRecordMover : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void hostileFiles_data();
    void hostileFiles();
    void keptLinesOfAFileChangedMeanwhile();
    void stopsBeforeCommitting_data();
    void stopsBeforeCommitting();
    void chipAcknowledgedBeforeTheCommitIsNotListed();

private:
    QString databaseFile() const { return m_dir->filePath(QStringLiteral("key_tool.db")); }
    QString unsavedFile() const { return m_dir->filePath(QString::fromLatin1(RecoveryFile::fileName)); }
    QString writeAheadFile() const { return m_dir->filePath(QString::fromLatin1(RecoveryFile::writeAheadFileName)); }
    int storedRecords() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QSqlDatabase m_database;
};

void TestRecordMover::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QString error;
    QVERIFY2(fusetta_test::createKeyToolDatabase(databaseFile(), &error), qPrintable(error));
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    m_database.setDatabaseName(databaseFile());
    QVERIFY(m_database.open());
    // The database refuses these, as it refuses a record too big for it.
    QVERIFY(QSqlQuery(m_database).exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON T_BURN_RECORD "
                                       "WHEN NEW.key_value LIKE 'BAD%' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
}

void TestRecordMover::cleanup()
{
    RecordMover::setConnectionObserver(nullptr);
    RecordMover::setInsertObserver(nullptr);
    RecordMover::setCommitObserver(nullptr);
    m_database.close();
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

int TestRecordMover::storedRecords() const
{
    QSqlQuery query(m_database);
    return query.exec("SELECT COUNT(*) FROM T_BURN_RECORD") && query.next() ? query.value(0).toInt() : -1;
}

void TestRecordMover::hostileFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // of unsaved_records.csv
    QTest::addColumn<int>("moved");
    QTest::addColumn<QList<int>>("damaged"); // the numbers named, as the file stands after the move
    QTest::addColumn<int>("damagedCount");
    QTest::addColumn<QList<int>>("refused"); // likewise
    QTest::addColumn<int>("refusedCount");
    QTest::addColumn<QByteArray>("kept"); // the file after the move

    const QByteArray overLimit = "C3,sn," + QByteArray(RecordLine::maxLineBytes, 'v') + ",1700000002\r\n";
    QTest::newRow("a record over the line limit")
        << QByteArray(good1 + overLimit + good2) << 2 << QList<int>{1} << 1 << QList<int>{} << 0 << overLimit;
    const QByteArray underLimit = "C3,sn," + QByteArray(RecordLine::maxLineBytes - 30, 'v') + ",1700000002\r\n";
    QTest::newRow("a record just under the line limit")
        << QByteArray(good1 + underLimit) << 2 << QList<int>{} << 0 << QList<int>{} << 0 << QByteArray();

    QList<int> first100;
    for (int number = 1; number <= 100; ++number)
        first100 << number;
    QTest::newRow("250 damaged lines among records")
        << QByteArray(good1 + repeated("x\r\n", 250) + good2) << 2 << first100 << 250 << QList<int>{} << 0
        << repeated("x\r\n", 250);
    // Each named as the file stands once the records before it left.
    QList<int> odd, even;
    for (int number = 1; number < 200; number += 2)
        odd << number, even << number + 1;
    const QByteArray pairs = repeated("x\r\nC9,sn,BAD,1700000009\r\n", 120);
    QTest::newRow("120 refused records between damaged lines")
        << QByteArray(good1 + pairs + good2) << 2 << odd << 120 << even << 120 << pairs;
    QTest::newRow("damaged lines between moved records")
        << QByteArray(good1 + "x\r\n" + good2 + "C3,sn,GOOD3,1700000002\r\ny\r\n") << 3 << QList<int>{1, 2} << 2
        << QList<int>{} << 0 << QByteArray("x\r\ny\r\n");
}

void TestRecordMover::hostileFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(int, moved);
    QFETCH(QList<int>, damaged);
    QFETCH(int, damagedCount);
    QFETCH(QList<int>, refused);
    QFETCH(int, refusedCount);
    QFETCH(QByteArray, kept);
    QVERIFY(writeFile(unsavedFile(), content));

    const RecordMoveResult result = RecordMover::moveNow(databaseFile());
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.moved, moved);
    QCOMPARE(storedRecords(), moved);
    QList<int> numbers;
    for (const DamagedRecordLine &line : result.damaged)
        numbers << line.number;
    QCOMPARE(numbers, damaged);
    QCOMPARE(result.damagedCount, damagedCount);
    numbers.clear();
    for (const RefusedRecord &record : result.refused)
        numbers << record.number;
    QCOMPARE(numbers, refused);
    QCOMPARE(result.refusedCount, refusedCount);
    QCOMPARE(fileBytes(unsavedFile()), kept);

    // The index of what stays names the same lines.
    std::shared_ptr<const RecordFileIndex> index;
    QString error;
    QVERIFY2(RecordFileCache::index(unsavedFile(), &index, &error), qPrintable(error));
    QCOMPARE(index->damagedLineCount(), damagedCount);
    QCOMPARE(index->damagedLines().size(), damaged.size());
    if (!damaged.isEmpty())
        QCOMPARE(index->damagedLines().last().number, damaged.last());
}

// Another program made the file again while the records moved: the moved
// lines go by their text, and what stays is numbered as the file stands.
void TestRecordMover::keptLinesOfAFileChangedMeanwhile()
{
    const QByteArray content = good1 + "C9,sn,BAD,1700000009\r\nx\r\n" + good2;
    QVERIFY(writeFile(unsavedFile(), content));
    RecordMover::setCommitObserver([this, content] {
        QFile::remove(unsavedFile());
        writeFile(unsavedFile(), "y\r\n" + content);
    });
    const RecordMoveResult result = RecordMover::moveNow(databaseFile());
    RecordMover::setCommitObserver(nullptr);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.moved, 2);
    QCOMPARE(fileBytes(unsavedFile()), QByteArray("y\r\nC9,sn,BAD,1700000009\r\nx\r\n"));
    QList<int> numbers;
    for (const DamagedRecordLine &line : result.damaged)
        numbers << line.number;
    QCOMPARE(numbers, (QList<int>{1, 3}));
    QCOMPARE(result.damagedCount, 2);
    QCOMPARE(result.refused.size(), 1);
    QCOMPARE(result.refused.first().number, 2);
    QCOMPARE(result.refused.first().chipId, QStringLiteral("C9"));
}

void TestRecordMover::stopsBeforeCommitting_data()
{
    QTest::addColumn<bool>("writtenAhead");
    // Read under the database's write lock: the connection is open before
    // the read starts, and the flag is set there.
    QTest::newRow("written ahead, stopped as the read starts") << true;
    // Read before the connection opens at the first record.
    QTest::newRow("recovery file, stopped at the first record") << false;
}

// Once the flag is set, the move gives up without committing a slice of a
// file whose whole move takes many seconds; the file stays as it was.
void TestRecordMover::stopsBeforeCommitting()
{
    QFETCH(bool, writtenAhead);
    constexpr int records = 1000000;
    QByteArray content;
    content.reserve(records * 32);
    for (int i = 0; i < records; ++i)
        content += "C" + QByteArray::number(i) + ",sn,V" + QByteArray::number(i) + ",1700000000\r\n";
    const QString file = writtenAhead ? writeAheadFile() : unsavedFile();
    QVERIFY(writeFile(file, content));

    std::atomic_bool stop{false};
    RecordMover::setConnectionObserver([&stop](sqlite3 *) { stop = true; });
    QElapsedTimer clock;
    clock.start();
    const RecordMoveResult result = RecordMover::moveNow(databaseFile(), &stop);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    QVERIFY(stop);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QVERIFY(!result.filesSeen);
    QCOMPARE(result.moved, 0);
    QCOMPARE(storedRecords(), 0);
    QVERIFY(fileBytes(file) == content);
}

// The operator acknowledges an alert naming a cut-off burn's chip after the
// move inserted its records and before it lists the chip and commits: at
// the commit the list holds no line of it, and the move names it not.
void TestRecordMover::chipAcknowledgedBeforeTheCommitIsNotListed()
{
    QVERIFY(writeFile(writeAheadFile(), "TOLD0001,sn,VAL1,1700000000\r\nOTHER001,sn,VAL2,1700000001\r\n"));
    SetAsideReminders reminders;
    RecordMover::setInsertObserver([&reminders] {
        reminders.alertAnswered(reminders.alertShown({"TOLD0001"}));
    });
    QStringList listedAtCommit;
    RecordMover::setCommitObserver([&] {
        SetAsideList::Contents contents;
        QString error;
        if (SetAsideList::read(m_dir->path(), &contents, &error))
            listedAtCommit = contents.loggedChips;
    });
    const RecordMoveResult result = RecordMover::moveNow(databaseFile(), nullptr, &reminders);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.moved, 2);
    QCOMPARE(listedAtCommit, QStringList{"OTHER001"});
    QCOMPARE(result.listedChips, QStringList{"OTHER001"});
}

QTEST_GUILESS_MAIN(TestRecordMover)
#include "tst_record_mover.moc"
