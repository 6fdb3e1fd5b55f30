// The files beside the database that hold burn records outside it, read and
// written by themselves: which values they make used, what an append or a
// rewrite leaves of their lines, what stands in their place instead of a
// file, what a start clears (of them and of the set-aside list), and when a
// lookup reads them again.
#include "database_wait.h"
#include "key_tool_database.h"
#include "record_file_cache.h"
#include "record_line.h"
#include "recovery_file.h"
#include "set_aside_list.h"
#include "file_bytes.h"
#include "support/without_permission_override.h"
#include "used_value_lookup.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using RecoveryFile::FileProblem;

namespace {

const QByteArray good1 = "C1,sn,GOOD1,1700000000\r\n";
const QByteArray good2 = "C2,sn,GOOD2,1700000001\r\n";

// Sets both times of the file: `secondsAgo` in the past, or as in `status`.
bool setFileTime(const QString &path, qint64 secondsAgo, const struct stat *status = nullptr)
{
    struct timespec times[2] {};
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec -= secondsAgo;
    if (status)
        times[1] = status->st_mtim;
    times[0] = times[1];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

qint64 peakMemoryBytes()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// Another program holding a file's exclusive lock.
class LockHolder
{
public:
    explicit LockHolder(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX) == 0;
    }
    ~LockHolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

} // namespace

class TestRecoveryFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void valuesOfTheFiles_data();
    void valuesOfTheFiles();
    void longLineStaysWithinMemory();
    void byteOrderMarkIsNoText();
    void appendLeavesAnUnendedLastLine_data();
    void appendLeavesAnUnendedLastLine();
    void rewriteKeepsLinesAndTheirCount_data();
    void rewriteKeepsLinesAndTheirCount();
    void rewriteKeepsLinesAddedMeanwhile();
    void rewriteKeepsLineExtendedMeanwhile_data();
    void rewriteKeepsLineExtendedMeanwhile();
    void rewriteThatCannotWriteKeepsTheFile();
    void oddFileInARecordFilesPlace_data();
    void oddFileInARecordFilesPlace();
    void tidyFolder_data();
    void tidyFolder();
    void unchangedFileIsNotReadAgain();
    void cachedIndexByKey();
    void stoppedRead();
    void threadsShareTheCache();
    void lockWaitsChargeTheAction();

private:
    QString unsavedFile() const { return m_dir->filePath(QString::fromLatin1(RecoveryFile::fileName)); }
    QString writeAheadFile() const { return m_dir->filePath(QString::fromLatin1(RecoveryFile::writeAheadFileName)); }

    QTemporaryDir m_databaseDir;
    QSqlDatabase m_database;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRecoveryFile::initTestCase()
{
    QVERIFY(m_databaseDir.isValid());
    const QString path = m_databaseDir.filePath(QStringLiteral("key_tool.db"));
    QString error;
    QVERIFY2(fusetta_test::createKeyToolDatabase(path, &error), qPrintable(error));
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lookup"));
    m_database.setDatabaseName(path);
    QVERIFY(m_database.open());
}

void TestRecoveryFile::cleanupTestCase()
{
    m_database.close();
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("lookup"));
}

void TestRecoveryFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestRecoveryFile::valuesOfTheFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<int>>("damaged"); // line numbers
    QTest::addColumn<QString>("problem");    // of the last damaged line, when checked
    QTest::addColumn<QStringList>("used");
    QTest::addColumn<QStringList>("unused");

    QTest::newRow("whole records") << QByteArray(good1 + "C2,other,X,1700000001\r\n") << QList<int>{} << QString()
                                   << QStringList{"GOOD1"} << QStringList{"GOOD", "X", ""};
    QTest::newRow("blank lines and lone CR ends")
        << QByteArray("\r\n\nC1,sn,GOOD1,1700000000\rC2,sn,GOOD2,1700000001\r") << QList<int>{} << QString()
        << QStringList{"GOOD1", "GOOD2"} << QStringList{"GOOD3"};
    QTest::newRow("quoted comma, chip ID damaged")
        << QByteArray("C\"1,sn,\"SN,0042\",1700000000\r\n" + good1) << QList<int>{1} << QString("broken quoting")
        << QStringList{"SN,0042", "GOOD1"} << QStringList{"SN,0043"};
    QTest::newRow("quoted quote, time damaged") << QByteArray("C1,sn,\"A\"\"B\",soon\r\n") << QList<int>{1}
                                                << QString() << QStringList{"A\"B"} << QStringList{"A\"C"};
    QTest::newRow("unterminated record-like")
        << QByteArray(good1 + "C2,sn,V2,17") << QList<int>{2} << QString("no line end")
        << QStringList{"GOOD1", "V2", "17"} << QStringList{"V3"};
    QTest::newRow("unterminated, not record-like")
        << QByteArray(good1 + "C2,sn,\"V9") << QList<int>{2} << QString("no line end") << QStringList{"V9"}
        << QStringList{"V8"};
    QTest::newRow("overlong UTF-8") << QByteArray("C1,sn,V\xc0\x80,1700000000\r\n") << QList<int>{1}
                                    << QString("not UTF-8 text") << QStringList{"C1", "V"} << QStringList{"W"};
    QTest::newRow("UTF-8 surrogate") << QByteArray("C1,sn,V\xed\xa0\x80,1700000000\r\n") << QList<int>{1}
                                     << QString("not UTF-8 text") << QStringList{} << QStringList{"W"};
    QTest::newRow("60000 fields") << QByteArray(60000, ',') + "MARK\r\n" + good2 << QList<int>{1}
                                  << QString("60001 fields instead of 4") << QStringList{"MARK", "GOOD2"}
                                  << QStringList{"MARX"};
    // Over the limit a line is damaged whatever it holds; its bytes count.
    const QByteArray longValue(RecordLine::maxLineBytes, 'v');
    QTest::newRow("a record over the line limit")
        << QByteArray("C1,sn," + longValue + "NEEDLE,1700000000\r\n" + good2) << QList<int>{1}
        << QString("longer than %1 bytes").arg(RecordLine::maxLineBytes) << QStringList{"NEEDLE", "GOOD2"}
        << QStringList{"NEEDLF"};
    const QByteArray nearLimit = longValue.left(RecordLine::maxLineBytes - 20);
    QTest::newRow("a record just under the line limit")
        << QByteArray("C1,sn," + nearLimit + ",1700000000\r\nC2,other,OTHER,1\r\n") << QList<int>{} << QString()
        << QStringList{QString::fromLatin1(nearLimit)} << QStringList{"OTHER", "v"};
}

// Every text of a damaged or unterminated line counts as used, for any ID;
// a whole record only for its own ID.
void TestRecoveryFile::valuesOfTheFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<int>, damaged);
    QFETCH(QString, problem);
    QFETCH(QStringList, used);
    QFETCH(QStringList, unused);
    QVERIFY(writeFile(unsavedFile(), content));

    UsedValueLookup lookup(m_database, m_dir->path());
    QVERIFY2(lookup.errorString().isEmpty(), qPrintable(lookup.errorString()));
    QList<int> numbers;
    for (const DamagedRecordLine &line : lookup.damagedLines()) {
        QCOMPARE(line.path, unsavedFile());
        numbers << line.number;
    }
    QCOMPARE(numbers, damaged);
    if (!problem.isEmpty())
        QCOMPARE(lookup.damagedLines().last().problem, problem);
    for (const QString &value : used) {
        bool isUsed = false;
        QVERIFY(lookup.isUsed(QStringLiteral("sn"), value, &isUsed));
        QVERIFY2(isUsed, qPrintable(value));
    }
    for (const QString &value : unused) {
        bool isUsed = true;
        QVERIFY(lookup.isUsed(QStringLiteral("sn"), value, &isUsed));
        QVERIFY2(!isUsed, qPrintable(value));
    }
    // The records alone, then one search of the damaged lines for every
    // value left: the same answers.
    const QStringList values = used + unused;
    QVector<QByteArray> unresolved;
    QVector<bool> byRecords;
    for (const QString &value : values) {
        bool isUsed = false;
        QVERIFY(lookup.isUsed(QStringLiteral("sn"), value, &isUsed, UsedValueLookup::DamagedLines::Skipped));
        byRecords << isUsed;
        unresolved << (isUsed ? QByteArray() : value.toUtf8());
    }
    const ValueMentions mentions(unresolved);
    std::vector<bool> found;
    for (const auto &file : lookup.files())
        QVERIFY(file->findMentions(mentions, &found));
    for (int i = 0; i < values.size(); ++i)
        QVERIFY2((byRecords.at(i) || found[size_t(i)]) == (i < used.size()), qPrintable(values.at(i)));
}

// A damaged line as long as the file costs about the file's size, not a
// list of every text it holds.
void TestRecoveryFile::longLineStaysWithinMemory()
{
    constexpr qint64 lineBytes = qint64(64) << 20;
    {
        QFile file(unsavedFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray chunk = QByteArray("ab,").repeated(1 << 16);
        bool needle = false;
        for (qint64 written = 0; written < lineBytes; written += chunk.size()) {
            if (!needle && written >= lineBytes / 2)
                needle = file.write("NEEDLE,") > 0;
            QCOMPARE(file.write(chunk), qint64(chunk.size()));
        }
        file.write("\r\n" + good1);
    }
    const qint64 before = peakMemoryBytes();
    {
        UsedValueLookup lookup(m_database, m_dir->path());
        QVERIFY2(lookup.errorString().isEmpty(), qPrintable(lookup.errorString()));
        QCOMPARE(lookup.damagedLines().size(), 1);
        bool used = false;
        QVERIFY(lookup.isUsed(QStringLiteral("sn"), QStringLiteral("NEEDLE"), &used) && used);
        QVERIFY(lookup.isUsed(QStringLiteral("sn"), QStringLiteral("NEEDLF"), &used) && !used);
        QVERIFY(lookup.isUsed(QStringLiteral("sn"), QStringLiteral("GOOD1"), &used) && used);
    }
#ifndef __SANITIZE_THREAD__ // its shadow memory takes several times what the program touches
    const qint64 growth = peakMemoryBytes() - before;
    QVERIFY2(growth < 3 * lineBytes, qPrintable(QStringLiteral("%1 MiB more").arg(growth >> 20)));
#else
    Q_UNUSED(before)
#endif
}

// An editor may put a UTF-8 byte-order mark before line 1: the first
// record's chip ID does not hold it, and a file of the mark alone has no
// last line to be ended before an append.
void TestRecoveryFile::byteOrderMarkIsNoText()
{
    const QByteArray mark = "\xEF\xBB\xBF";
    QVERIFY(writeFile(unsavedFile(), mark + good1));
    RecoveryFile::Lines lines;
    QString error;
    QVERIFY2(RecoveryFile::read(unsavedFile(), &lines, &error), qPrintable(error));
    QCOMPARE(lines.count, 1);
    RecoveryFile::LineCursor cursor(lines.data);
    QVERIFY(cursor.next());
    const RecordLine::Parsed parsed = RecordLine::parse(cursor.line(), cursor.terminated());
    QCOMPARE(int(parsed.kind), int(RecordLine::Kind::Record));
    QCOMPARE(parsed.chipId, QByteArray("C1"));

    QVERIFY(writeFile(writeAheadFile(), mark));
    QVERIFY2(RecoveryFile::appendLines(writeAheadFile(), {good2.trimmed()}, &error), qPrintable(error));
    QCOMPARE(fileBytes(writeAheadFile()), mark + good2);
}

void TestRecoveryFile::appendLeavesAnUnendedLastLine_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<bool>("appended");

    QTest::newRow("record-like without its end") << QByteArray(good1 + "C2,sn,V2,17") << false;
    QTest::newRow("damaged without its end") << QByteArray(good1 + "C2,sn,\"V") << false;
    QTest::newRow("lone CR end") << QByteArray("C1,sn,GOOD1,1700000000\r") << true;
    QTest::newRow("damaged line with its end") << QByteArray("C1,sn,V\0N,1\n", 12) << true;
    QTest::newRow("no file") << QByteArray() << true;
    QTest::newRow("0 bytes") << QByteArray("") << true;
}

// The operator ends, mends or deletes a last line without its end: an
// append neither ends nor cuts it, and fails.
void TestRecoveryFile::appendLeavesAnUnendedLastLine()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, appended);
    if (!content.isNull())
        QVERIFY(writeFile(writeAheadFile(), content));
    burn_record record;
    record.chip_id = QStringLiteral("C9");
    record.key_name = QStringLiteral("sn");
    record.key_value = QStringLiteral("NEW");
    record.burn_time = QDateTime::fromSecsSinceEpoch(1700000009);
    QList<QByteArray> written;
    QString error;
    QCOMPARE(RecoveryFile::append(writeAheadFile(), {record}, &written, &error), appended);
    if (appended) {
        QCOMPARE(written, QList<QByteArray>{"C9,sn,NEW,1700000009"});
        QCOMPARE(fileBytes(writeAheadFile()), content + "C9,sn,NEW,1700000009\r\n");
    } else {
        QVERIFY2(error.contains(QLatin1String("no line end")), qPrintable(error));
        QVERIFY(written.isEmpty());
        QCOMPARE(fileBytes(writeAheadFile()), content);
    }
}

void TestRecoveryFile::rewriteKeepsLinesAndTheirCount_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("removed"); // index of the line removed
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("lone CR, removed line, blank line") << QByteArray("A\rB,1\r\n\nC\r\n") << 1
                                                        << QByteArray("A\r\n\nC\r\n");
    QTest::newRow("lone CR, removed line, blank lines") << QByteArray("A\rB,1\n\n\nC") << 1
                                                         << QByteArray("A\r\n\n\nC");
    QTest::newRow("lone CR, removed last line") << QByteArray("A\rB,1\r\n") << 1 << QByteArray("A\r");
    QTest::newRow("mixed ends") << QByteArray("A\nB,1\r\nC\rD") << 1 << QByteArray("A\nC\rD");
    QTest::newRow("removed first line") << QByteArray("B,1\n\nC\r") << 0 << QByteArray("\nC\r");
    // A read takes a UTF-8 mark before line 1 for no text: the kept line
    // that becomes line 1 gets one more, and reads as it did.
    QTest::newRow("kept first line starting EF BB BF")
        << QByteArray("B,1\r\n\xEF\xBB\xBF" "C2,sn,V2,2\r\n") << 0
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "C2,sn,V2,2\r\n");
}

// Rewrites keep every other line's text and the count of lines, by line
// index and by content alike.
void TestRecoveryFile::rewriteKeepsLinesAndTheirCount()
{
    QFETCH(QByteArray, content);
    QFETCH(int, removed);
    QFETCH(QByteArray, expected);
    const QString file = unsavedFile();
    RecoveryFile::Lines seen, after;
    QString error;
    for (bool byContent : {false, true}) {
        QVERIFY(writeFile(file, content));
        QVERIFY(RecoveryFile::read(file, &seen, &error));
        if (byContent) {
            RecoveryFile::LineCursor cursor(seen.data);
            while (cursor.next() && cursor.index() < removed) {
            }
            const QByteArray text(cursor.line().constData(), cursor.length());
            QVERIFY2(RecoveryFile::removeLines(file, QList<QByteArray>{text}, &error), qPrintable(error));
        } else {
            std::vector<bool> remove(size_t(seen.count), false);
            remove[size_t(removed)] = true;
            RecoveryFile::Removal removal = RecoveryFile::Removal::Nothing;
            QVERIFY2(RecoveryFile::removeLines(file, seen, remove, &error, RecoveryFile::defaultLockWaitMs, nullptr,
                                               &removal),
                     qPrintable(error));
            // A last line without its end may have grown since it was read.
            const bool ended = content.endsWith('\n') || content.endsWith('\r');
            QCOMPARE(int(removal), int(ended ? RecoveryFile::Removal::ByIndex : RecoveryFile::Removal::ByText));
        }
        QCOMPARE(fileBytes(file), expected);
        QVERIFY(RecoveryFile::read(file, &after, &error));
        QCOMPARE(after.count, seen.count - 1);
        QList<QByteArray> kept;
        for (RecoveryFile::LineCursor cursor(seen.data); cursor.next();) {
            if (cursor.index() != removed)
                kept << QByteArray(cursor.line().constData(), cursor.length());
        }
        QList<QByteArray> readBack;
        for (RecoveryFile::LineCursor cursor(after.data); cursor.next();)
            readBack << QByteArray(cursor.line().constData(), cursor.length());
        QCOMPARE(readBack, kept);
    }
}

// Lines another instance appended after a file was read stay when the lines
// read from it are removed; so do lines with the same text not asked for.
void TestRecoveryFile::rewriteKeepsLinesAddedMeanwhile()
{
    const QString file = unsavedFile();
    QVERIFY(writeFile(file, good1 + good1 + good2));
    RecoveryFile::Lines seen;
    QString error;
    QVERIFY(RecoveryFile::read(file, &seen, &error));
    QVERIFY(RecoveryFile::appendLines(file, {"C3,sn,LATER,1700000003"}, &error));
    QVERIFY(RecoveryFile::removeLines(file, seen, {true, false, true}, &error));
    QCOMPARE(fileBytes(file), good1 + "C3,sn,LATER,1700000003\r\n");
    QVERIFY(RecoveryFile::removeLines(file, {good1.trimmed(), "C3,sn,LATER,1700000003"}, &error));
    QVERIFY(!QFile::exists(file));
}

void TestRecoveryFile::rewriteKeepsLineExtendedMeanwhile_data()
{
    QTest::addColumn<bool>("madeAgain"); // removed and made again, or extended in place
    QTest::addColumn<QByteArray>("added");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("last line extended") << false << QByteArray("C\r\n") << QByteArray("A\r\nBC\r\n");
    QTest::newRow("made again, extended") << true << QByteArray("C\r\n") << QByteArray("A\r\nBC\r\n");
    QTest::newRow("last line ended") << false << QByteArray("\r\nD\r\n") << QByteArray("A\r\nD\r\n");
}

// A last line read without its end may have grown since: the line marked is
// removed only where it stands whole, and no other line loses its start.
void TestRecoveryFile::rewriteKeepsLineExtendedMeanwhile()
{
    QFETCH(bool, madeAgain);
    QFETCH(QByteArray, added);
    QFETCH(QByteArray, expected);
    const QString file = unsavedFile();
    QVERIFY(writeFile(file, "A\r\nB"));
    RecoveryFile::Lines seen;
    QString error;
    QVERIFY(RecoveryFile::read(file, &seen, &error));
    if (madeAgain) {
        QVERIFY(QFile::remove(file));
        QVERIFY(writeFile(file, "A\r\nB" + added));
    } else {
        QFile extended(file);
        QVERIFY(extended.open(QIODevice::Append));
        QCOMPARE(extended.write(added), qint64(added.size()));
    }
    QVERIFY2(RecoveryFile::removeLines(file, seen, {false, true}, &error), qPrintable(error));
    QCOMPARE(fileBytes(file), expected);
}

// A rewrite whose writing fails (here: past the process's file size limit,
// as on a full disk) leaves the file as it was, also when the part written
// before the failure held only line ends.
void TestRecoveryFile::rewriteThatCannotWriteKeepsTheFile()
{
    const QByteArray content = QByteArray("\r\n").repeated(600 * 1024) + good1 + "C2,sn,V2,1700000002\r\n";
    QVERIFY(writeFile(unsavedFile(), content));
    rlimit limit {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
    const rlimit lowered {64 * 1024, limit.rlim_max};
    const auto ignoredSignal = ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &lowered) == 0);
    QString error;
    const bool removed = RecoveryFile::removeLines(unsavedFile(), {"C2,sn,V2,1700000002"}, &error);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, ignoredSignal);
    QVERIFY(!removed);
    QVERIFY(!error.isEmpty());
    QCOMPARE(fileBytes(unsavedFile()), content);
}

void TestRecoveryFile::oddFileInARecordFilesPlace_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("problem");
    QTest::addColumn<bool>("appendRefused");

    QTest::newRow("folder") << "folder" << int(FileProblem::NotRegularFile) << true;
    QTest::newRow("FIFO") << "fifo" << int(FileProblem::NotRegularFile) << true;
    QTest::newRow("symbolic link") << "link" << int(FileProblem::SymbolicLink) << true;
    QTest::newRow("mode 000") << "unreadable" << int(FileProblem::Unreadable) << true;
    QTest::newRow("over the cap") << "large" << int(FileProblem::TooLarge) << false;
    QTest::newRow("over the line cap") << "manyLines" << int(FileProblem::TooLarge) << false;
    QTest::newRow("locked by another program") << "locked" << int(FileProblem::Locked) << true;
}

// Whatever stands in a record file's place, every call returns (within the
// lock wait) with the class of the problem, and nothing changes there, nor
// where a link points, also by a start's tidy-up.
void TestRecoveryFile::oddFileInARecordFilesPlace()
{
    QFETCH(QString, kind);
    QFETCH(int, problem);
    QFETCH(bool, appendRefused);
    const QString path = unsavedFile();
    const QByteArray name = QFile::encodeName(path);
    const QString target = m_dir->filePath(QStringLiteral("elsewhere.csv"));
    std::unique_ptr<LockHolder> holder;
    if (kind == "link") {
        QVERIFY(writeFile(target, good1));
        QVERIFY(QFile::link(target, path));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    } else if (kind == "unreadable") {
        QVERIFY(writeFile(path, good1));
        QCOMPARE(::chmod(name.constData(), 0), 0);
    } else if (kind == "large") {
        QVERIFY(writeFile(path, good1));
        QCOMPARE(::truncate(name.constData(), off_t(RecoveryFile::maxFileBytes + 1)), 0);
    } else if (kind == "manyLines") {
        QVERIFY(writeFile(path, "x" + QByteArray(RecoveryFile::maxLines, '\n') + "y"));
    } else {
        QVERIFY(writeFile(path, good1));
        holder = std::make_unique<LockHolder>(path);
        QVERIFY(holder->held());
    }
    WithoutPermissionOverride asOperator;
    if (!asOperator.works())
        QSKIP("the permission override of root cannot be dropped here");
    constexpr int waitMs = 200;

    RecoveryFile::Lines lines;
    QString error;
    FileProblem readProblem = FileProblem::None;
    QVERIFY(!RecoveryFile::read(path, &lines, &error, &readProblem, waitMs));
    QCOMPARE(int(readProblem), problem);
    QVERIFY(!error.isEmpty());
    // It follows "烧写记录文件 <path>", which the page ends with "，无法读取".
    QVERIFY(!RecoveryFile::problemText(readProblem).isEmpty());
    QVERIFY(!RecoveryFile::problemText(readProblem).contains(QStringLiteral("无法读取")));

    // The key alone meets the same problem, but a file too large to read.
    RecoveryFile::FileKey key;
    FileProblem keyProblem = FileProblem::None;
    const bool tooLarge = readProblem == FileProblem::TooLarge;
    QCOMPARE(RecordFileCache::currentKey(path, &key, &error, &keyProblem, waitMs), tooLarge);
    QCOMPARE(int(keyProblem), tooLarge ? int(FileProblem::None) : problem);

    UsedValueLookup lookup(m_database, m_dir->path(), waitMs);
    QCOMPARE(int(lookup.fileProblem()), problem);
    QCOMPARE(lookup.problemPath(), path);
    bool used = false;
    QVERIFY(!lookup.isUsed(QStringLiteral("sn"), QStringLiteral("FRESH"), &used));

    FileProblem writeProblem = FileProblem::None;
    QVERIFY(!RecoveryFile::removeLines(path, {good1.trimmed()}, &error, waitMs, &writeProblem));
    QCOMPARE(int(writeProblem), problem);
    if (appendRefused)
        QVERIFY(!RecoveryFile::appendLines(path, {"C9,sn,V9,1700000009"}, &error, waitMs));
    RecoveryFile::tidyFolder(m_dir->path(), &error, waitMs);

    struct stat status {};
    QCOMPARE(::lstat(name.constData(), &status), 0);
    if (kind == "link") {
        QVERIFY(S_ISLNK(status.st_mode));
        QCOMPARE(fileBytes(target), good1);
    } else if (kind == "folder")
        QVERIFY(S_ISDIR(status.st_mode));
    else if (kind == "fifo")
        QVERIFY(S_ISFIFO(status.st_mode));
    else if (kind != "large" && kind != "manyLines")
        QCOMPARE(status.st_size, off_t(good1.size()));
}

void TestRecoveryFile::tidyFolder_data()
{
    QTest::addColumn<QByteArray>("unsaved");    // null: no file
    QTest::addColumn<QByteArray>("writeAhead"); // null: no file
    QTest::addColumn<QByteArray>("list");       // the set-aside list; null: no file
    QTest::addColumn<QStringList>("others");    // more files, each holding a line
    QTest::addColumn<bool>("locked");           // another program holds unsaved_records.csv
    QTest::addColumn<QStringList>("remaining");

    const QStringList others{"unsaved_records.csv.123.new", "burns_in_progress.csv.77.new",
                             "chips_to_set_aside.txt.8.new", "unsaved_records.csv.x.new", "other.csv.5.new"};
    QTest::newRow("leftovers beside files with lines")
        << good1 << good2 << QByteArray("C1") << others << false
        << QStringList{"burns_in_progress.csv", "chips_to_set_aside.txt", "other.csv.5.new", "unsaved_records.csv",
                       "unsaved_records.csv.x.new"};
    QTest::newRow("leftovers without their files")
        << QByteArray() << QByteArray() << QByteArray() << others << false
        << QStringList{"other.csv.5.new", "unsaved_records.csv.x.new"};
    QTest::newRow("0 bytes and blank lines") << QByteArray("") << QByteArray("\r\n\n\r") << QByteArray("")
                                             << QStringList{} << false << QStringList{};
    QTest::newRow("byte-order marks and blank list lines")
        << QByteArray("\xEF\xBB\xBF") << QByteArray("\xEF\xBB\xBF\r\n") << QByteArray(" \t\r\n\0\0\r\n  ", 11)
        << QStringList{} << false << QStringList{};
    QTest::newRow("UTF-16 list of blank lines") << QByteArray() << QByteArray()
                                                << QByteArray("\xFF\xFE \0\r\0\n\0\0\0", 10) << QStringList{}
                                                << false << QStringList{};
    QTest::newRow("UTF-16 list of a chip") << QByteArray() << QByteArray() << QByteArray("\xFF\xFE\x20\x20", 4)
                                           << QStringList{} << false << QStringList{"chips_to_set_aside.txt"};
    QTest::newRow("held by another program")
        << QByteArray("\r\n") << QByteArray() << QByteArray() << QStringList{"unsaved_records.csv.9.new"} << true
        << QStringList{"unsaved_records.csv", "unsaved_records.csv.9.new"};
}

void TestRecoveryFile::tidyFolder()
{
    QFETCH(QByteArray, unsaved);
    QFETCH(QByteArray, writeAhead);
    QFETCH(QByteArray, list);
    QFETCH(QStringList, others);
    QFETCH(bool, locked);
    QFETCH(QStringList, remaining);
    if (!unsaved.isNull())
        QVERIFY(writeFile(unsavedFile(), unsaved));
    if (!writeAhead.isNull())
        QVERIFY(writeFile(writeAheadFile(), writeAhead));
    if (!list.isNull())
        QVERIFY(writeFile(SetAsideList::pathIn(m_dir->path()), list));
    for (const QString &name : others)
        QVERIFY(writeFile(m_dir->filePath(name), good1));
    std::unique_ptr<LockHolder> holder;
    if (locked)
        holder = std::make_unique<LockHolder>(unsavedFile());

    QString error;
    QCOMPARE(RecoveryFile::tidyFolder(m_dir->path(), &error, 200), !locked);
    QCOMPARE(error.contains(QLatin1String("locked by another program")), locked);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name), remaining);
    if (!unsaved.isNull() && remaining.contains(QLatin1String("unsaved_records.csv")))
        QCOMPARE(fileBytes(unsavedFile()), unsaved);
}

// While a file stands unchanged it is read once; any change of its bytes,
// even one that keeps its size and modification time, is seen.
void TestRecoveryFile::unchangedFileIsNotReadAgain()
{
    const QString file = unsavedFile();
    QVERIFY(writeFile(file, good1));
    QVERIFY(setFileTime(file, 3600));
    const auto usedInLookup = [this](const QString &value) {
        UsedValueLookup lookup(m_database, m_dir->path());
        bool used = false;
        return lookup.isUsed(QStringLiteral("sn"), value, &used) && used;
    };
    const quint64 reads = RecordFileCache::readCount();
    QVERIFY(usedInLookup("GOOD1"));
    QVERIFY(usedInLookup("GOOD1"));
    QCOMPARE(RecordFileCache::readCount(), reads + 1);

    // The same size and modification time, other bytes: the change time differs.
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);
    QVERIFY(writeFile(file, "C1,sn,GOOD7,1700000000\r\n"));
    QVERIFY(setFileTime(file, 0, &before));
    QVERIFY(usedInLookup("GOOD7"));
    QVERIFY(!usedInLookup("GOOD1"));
    QCOMPARE(RecordFileCache::readCount(), reads + 2);

    // Changed just now: read again until the change is 2 s old.
    QString error;
    QVERIFY(RecoveryFile::appendLines(file, {"C2,sn,GOOD2,1700000001"}, &error));
    QVERIFY(usedInLookup("GOOD2"));
    QVERIFY(usedInLookup("GOOD2"));
    QCOMPARE(RecordFileCache::readCount(), reads + 4);

    // Gone: nothing of it is used any more.
    QVERIFY(QFile::remove(file));
    QVERIFY(!usedInLookup("GOOD2"));
}

// The window's thread compares keys, a reader builds: cached() gives the
// index read at exactly the key asked for, also of a file changed just now.
void TestRecoveryFile::cachedIndexByKey()
{
    const QString file = unsavedFile();
    RecoveryFile::FileKey key;
    QString error;
    QVERIFY2(RecordFileCache::currentKey(file, &key, &error), qPrintable(error));
    QVERIFY(!key.exists);
    QVERIFY(RecordFileCache::cached(file, key));
    QCOMPARE(RecordFileCache::cached(file, key)->recordCount(), 0);

    QVERIFY(writeFile(file, good1));
    QVERIFY(RecordFileCache::currentKey(file, &key, &error));
    QVERIFY(key.exists);
    QCOMPARE(key.size, qint64(good1.size()));
    QVERIFY(!RecordFileCache::cached(file, key));
    const quint64 reads = RecordFileCache::readCount();
    std::shared_ptr<const RecordFileIndex> index;
    QVERIFY2(RecordFileCache::index(file, &index, &error), qPrintable(error));
    QCOMPARE(RecordFileCache::readCount(), reads + 1); // currentKey read nothing
    QCOMPARE(RecordFileCache::cached(file, key), index);

    QVERIFY(RecoveryFile::appendLines(file, {good2.trimmed()}, &error));
    RecoveryFile::FileKey changed;
    QVERIFY(RecordFileCache::currentKey(file, &changed, &error));
    QVERIFY(changed != key);
    QVERIFY(!RecordFileCache::cached(file, changed));
    QVERIFY(RecordFileCache::index(file, &index, &error));
    QVERIFY(index->holdsRecord("sn", "GOOD2"));
    QCOMPARE(RecordFileCache::cached(file, changed), index);
}

// A read asked to stop gives up with no problem of the file's, and keeps
// nothing.
void TestRecoveryFile::stoppedRead()
{
    const QString file = unsavedFile();
    QVERIFY(writeFile(file, good1.repeated(1000)));
    const std::atomic_bool stop{true};
    RecoveryFile::Lines lines;
    QString error;
    FileProblem problem = FileProblem::Io;
    QVERIFY(!RecoveryFile::read(file, &lines, &error, &problem, RecoveryFile::defaultLockWaitMs, &stop));
    QCOMPARE(error, QStringLiteral("stopped"));
    QCOMPARE(int(problem), int(FileProblem::None));
    QVERIFY(lines.data.isEmpty());

    std::shared_ptr<const RecordFileIndex> index;
    problem = FileProblem::Io;
    QVERIFY(!RecordFileCache::index(file, &index, &error, &problem, RecoveryFile::defaultLockWaitMs, &stop));
    QCOMPARE(error, QStringLiteral("stopped"));
    QCOMPARE(int(problem), int(FileProblem::None));
    RecoveryFile::FileKey key;
    QVERIFY(RecordFileCache::currentKey(file, &key, &error));
    QVERIFY(!RecordFileCache::cached(file, key));
}

// Lookups in several threads while the file changes (for ThreadSanitizer).
void TestRecoveryFile::threadsShareTheCache()
{
    const QString file = unsavedFile();
    QVERIFY(writeFile(file, good1));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                std::shared_ptr<const RecordFileIndex> index;
                QString error;
                if (!RecordFileCache::index(file, &index, &error) || !index->holdsRecord("sn", "GOOD1"))
                    ++failures;
            }
        });
    }
    QString error;
    for (int i = 0; i < 20; ++i)
        QVERIFY(RecoveryFile::appendLines(file, {"C" + QByteArray::number(i) + ",sn,V,1700000000"}, &error));
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
}

// An operator action waits for file locks and the database within one
// bound: a lock waits at most what the action has left, and its wait is
// charged to it. Outside an action a file keeps its own wait.
void TestRecoveryFile::lockWaitsChargeTheAction()
{
    QVERIFY(writeFile(unsavedFile(), good1));
    LockHolder holder(unsavedFile());
    QVERIFY(holder.held());
    constexpr int leftMs = 150;
    DatabaseWaitBudget budget;
    budget.charge(DatabaseWaitBudget::defaultLimitMs - leftMs);
    {
        DatabaseWaitScope action(budget);
        UsedValueLookup lookup(m_database, m_dir->path());
        QCOMPARE(int(lookup.fileProblem()), int(FileProblem::Locked));
        QVERIFY(budget.isSpent());
        // What was left, not the file's own 2 s (a generous margin for a slow machine).
        QVERIFY2(budget.waitedMs() < DatabaseWaitBudget::defaultLimitMs + 1000, qPrintable(QString::number(budget.waitedMs())));

        // Nothing is left: the next lock is tried once.
        const qint64 spent = budget.waitedMs();
        RecoveryFile::FileKey key;
        QString error;
        FileProblem problem = FileProblem::None;
        QVERIFY(!RecordFileCache::currentKey(unsavedFile(), &key, &error, &problem));
        QCOMPARE(int(problem), int(FileProblem::Locked));
        QVERIFY(budget.waitedMs() - spent < 1000);
    }
    const qint64 spent = budget.waitedMs();
    RecoveryFile::Lines lines;
    QString error;
    FileProblem problem = FileProblem::None;
    QVERIFY(!RecoveryFile::read(unsavedFile(), &lines, &error, &problem, 50));
    QCOMPARE(int(problem), int(FileProblem::Locked));
    QCOMPARE(budget.waitedMs(), spent);
}

QTEST_GUILESS_MAIN(TestRecoveryFile)
#include "tst_recovery_file.moc"
