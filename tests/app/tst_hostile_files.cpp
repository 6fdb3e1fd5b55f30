// The ID burn page beside hostile files: a line over the length limit, a
// flood of junk lines, bytes that are no UTF-8 or a symbolic link where a
// record file or the set-aside list belongs. Whether the file was there at
// start or came while the page was open, the page shows one bounded alert,
// logs nothing of unbounded length, pauses burning, offers no value that
// the file holds and leaves the file as it stands. A byte-order mark before
// a good record is no such file: the record moves in. And a burn asked for
// while the record files are read waits for that read.
#include "app_settings.h"
#include "key_database.h"
#include "record_file_worker.h"
#include "record_line.h"
#include "set_aside_list.h"
#include "support/data_source_fixture.h"
#include "support/key_tab_probe.h"
#include "support/record_files.h"
#include "temp_work_dir.h"

#include <QMutex>
#include <QSemaphore>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace data_source_fixture;
using namespace chipfixture;

namespace {

const QString connectedTip = QStringLiteral("设备已连接");
const QString successTip = QStringLiteral("烧写成功，请拔出设备");
const QString readingTip = QStringLiteral("正在读取烧写记录文件…");
const QString damagedTip = QStringLiteral("烧写记录文件 %1 有损坏的行，请修复后再按烧写"); // %1: the file
const QString unreadableTip = QStringLiteral("烧写记录文件 %1 无法读取，请修复后再按烧写"); // %1: the file
const QString openAlertTip = QStringLiteral("请处理警告后点击确定，再继续烧写");
const QString damagedAlert = QStringLiteral("以下烧写记录文件中有损坏的行");
const QString unrecognisedAlert = QStringLiteral("清单第 1 行无法识别");
const QString linkAlert = QStringLiteral("是符号链接");

// A chip burned elsewhere; the page's own chip is chipIdText.
const QByteArray otherChip("FFEEDDCCBBAA99887766554433221100");

// Bounds of what the page shows and logs of a file, whatever its size.
constexpr int maxAlertChars = 5000;
constexpr int maxAlertLineChars = 200;
constexpr int maxLogChars = 4000;

// The longest message logged while it stands, from any thread; every
// message goes on to the handler installed before.
class LongestLogLine
{
public:
    LongestLogLine()
    {
        current = this;
        m_previous = qInstallMessageHandler(&LongestLogLine::handle);
    }
    ~LongestLogLine()
    {
        qInstallMessageHandler(m_previous);
        current = nullptr;
    }
    LongestLogLine(const LongestLogLine&) = delete;
    LongestLogLine& operator=(const LongestLogLine&) = delete;

    int length() const
    {
        QMutexLocker locker(&m_mutex);
        return m_length;
    }
    // Its start, for a failure's message.
    QString start() const
    {
        QMutexLocker locker(&m_mutex);
        return m_start;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        LongestLogLine* self = current;
        {
            QMutexLocker locker(&self->m_mutex);
            if (message.size() > self->m_length) {
                self->m_length = message.size();
                self->m_start = message.left(200);
            }
        }
        if (self->m_previous)
            self->m_previous(type, context, message);
    }

    static LongestLogLine* current;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    int m_length = 0;
    QString m_start;
};

LongestLogLine* LongestLogLine::current = nullptr;

} // namespace

class TestHostileFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void hostileFile_data();
    void hostileFile();
    void burnWaitsForTheRead();
    void lockedRecordFileAtLoad();
    void closeDuringLargeRead();
    void closeDuringLoadSearch();

private:
    QString folder() const { return m_workDir->path(); }
    QString unsavedFile() const { return record_files::unsavedFile(folder()); }
    QString linkTarget() const { return m_workDir->filePath("elsewhere.csv"); }
    // Loads the rows through the open button, as the operator does.
    void load(DialogFreeKeyTab* page, const QByteArray& rows);

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestHostileFiles::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
}

void TestHostileFiles::init()
{
    AppSettings::getInstance().setAutoBurn(false);
    for (const QString& file : {unsavedFile(), record_files::writeAheadFile(folder()), SetAsideList::pathIn(folder()),
                                linkTarget()})
        QFile::remove(file); // a link itself, not what it names
    QVERIFY(m_workDir->resetDatabase());
}

void TestHostileFiles::cleanup()
{
    orvupg_exit();
    vchip::reset();
}

void TestHostileFiles::load(DialogFreeKeyTab* page, const QByteArray& rows)
{
    page->nextPath = m_workDir->filePath("rows.txt");
    QVERIFY(writeFile(page->nextPath, rows));
    KeyTabProbe(page).openButton()->click();
}

// Each file at start, and written while the page was open and followed by
// a load (the set-aside list is read at start only). The rows loaded are
// "SNOK1" and a value that the hostile line holds.
void TestHostileFiles::hostileFile_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<QString>("file");     // its name beside the database
    QTest::addColumn<QByteArray>("bytes"); // what it holds (with `link`: the file the link names)
    QTest::addColumn<bool>("link");        // a symbolic link stands in its place
    QTest::addColumn<QByteArray>("value"); // a value of the hostile line; empty: none
    QTest::addColumn<QString>("alert");    // what the one alert says; empty: no alert
    QTest::addColumn<QString>("tip");

    const QString list = QString::fromLatin1(SetAsideList::fileName);
    const QString inProgress = QString::fromLatin1(RecoveryFile::writeAheadFileName);
    const QString unsaved = QString::fromLatin1(RecoveryFile::fileName);
    const QByteArray overLimit(RecordLine::maxLineBytes + 1, 'A');
    const QByteArray longValue =
        otherChip + ",sn,SNLONG" + QByteArray(RecordLine::maxLineBytes, 'V') + ",1700000000\r\n";
    const QByteArray notUtf8 = QByteArray(50000, '\xFF') + "SNFF" + QByteArray(50000, '\xFF') + "\r\n";
    const QByteArray good = otherChip + ",sn,SNGOOD,1700000000\r\n";

    struct Case {
        const char* name;
        QString file;
        QByteArray bytes;
        bool link;
        QByteArray value;
        QString alert;
        QString tip;
    };
    const Case cases[] = {
        {"list line over the limit", list, overLimit + "\r\n", false, {}, unrecognisedAlert, openAlertTip},
        {"list line of 100 KB of 0xFF", list, QByteArray(100000, '\xFF') + "\r\n", false, {}, unrecognisedAlert,
         openAlertTip},
        {"1 MiB chip ID in progress", inProgress, QByteArray(1 << 20, 'C') + ",sn,SNCHIP,1700000000\r\n", false,
         "SNCHIP", damagedAlert, damagedTip},
        {"value over the limit in progress", inProgress, longValue, false, "SNLONG", damagedAlert, damagedTip},
        {"value over the limit unsaved", unsaved, longValue, false, "SNLONG", damagedAlert, damagedTip},
        {"10000 lines of x unsaved", unsaved, QByteArray("x\n").repeated(10000), false, "x", damagedAlert,
         damagedTip},
        {"100 KB line of 0xFF unsaved", unsaved, notUtf8, false, "SNFF", damagedAlert, damagedTip},
        {"symbolic link unsaved", unsaved, otherChip + ",sn,SNLINK,1700000000\r\n", true, "SNLINK", linkAlert,
         unreadableTip},
        {"byte-order mark before a good record", unsaved, "\xEF\xBB\xBF" + good, false, "SNGOOD", QString(),
         connectedTip},
    };
    for (const bool atStart : {true, false}) {
        for (const Case& c : cases) {
            if (c.file == list && !atStart)
                continue;
            QTest::addRow("%s, %s", c.name, atStart ? "at start" : "after a load")
                << atStart << c.file << c.bytes << c.link << c.value << c.alert << c.tip;
        }
    }
}

void TestHostileFiles::hostileFile()
{
    QFETCH(bool, atStart);
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, link);
    QFETCH(QByteArray, value);
    QFETCH(QString, alert);
    QFETCH(QString, tip);
    const QString path = QDir(folder()).filePath(file);
    const auto place = [&] {
        if (!link)
            return writeFile(path, bytes);
        return writeFile(linkTarget(), bytes) && QFile::link(linkTarget(), path);
    };
    LongestLogLine log;

    // GIVEN the file beside the database at start, or written while the
    // page shows rows of an earlier load
    if (atStart)
        QVERIFY(place());
    auto chip = freshChip();
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    QVERIFY(probe.settle());
    if (!atStart) {
        load(page.get(), "SNOK1\nSNOK2\n");
        QCOMPARE(probe.pendingRows().size(), 2);
        QVERIFY(place());
    }

    // WHEN rows holding one of its values are loaded and a chip is ready
    load(page.get(), "SNOK1\n" + (value.isEmpty() ? QByteArray() : value + "\n"));
    QVERIFY(probe.settle());
    page->checkDevice();
    QVERIFY(probe.deviceReady());

    // THEN one alert says what stands wrong, in a bounded text
    const QStringList alerts = probe.alertTexts();
    if (alert.isEmpty()) {
        QVERIFY2(alerts.isEmpty(), qPrintable(alerts.join("\n---\n").left(2000)));
    } else {
        QCOMPARE(alerts.size(), 1);
        QVERIFY2(alerts.first().contains(alert), qPrintable(alerts.first().left(2000)));
        if (file != QLatin1String(SetAsideList::fileName))
            QVERIFY2(alerts.first().contains(path), qPrintable(alerts.first().left(2000)));
    }
    for (const QString& text : alerts) {
        QVERIFY2(text.size() < maxAlertChars, qPrintable(QString::number(text.size())));
        for (const QString& line : text.split(QLatin1Char('\n')))
            QVERIFY2(line.size() <= maxAlertLineChars, qPrintable(line.left(300)));
    }
    // AND the log holds no line of the file's size
    QVERIFY2(log.length() <= maxLogChars,
             qPrintable(QStringLiteral("%1 characters: %2").arg(log.length()).arg(log.start())));

    // AND burning pauses until it is answered, and no value of the file is
    // offered (a load refused while the link stands keeps the rows before)
    QCOMPARE(probe.tip(), tip.contains(QLatin1String("%1")) ? tip.arg(file) : tip);
    QCOMPARE(probe.burnEnabled(), alert.isEmpty());
    QList<QStringList> offered{{"SNOK1"}};
    if (link)
        offered = atStart ? QList<QStringList>() : QList<QStringList>{{"SNOK1"}, {"SNOK2"}};
    QCOMPARE(probe.pendingRows(), offered);

    if (!alert.isEmpty()) {
        // AND the file stands as it was, byte for byte
        QCOMPARE(QFileInfo(path).isSymLink(), link);
        QVERIFY(fileBytes(link ? linkTarget() : path) == bytes);
        return;
    }
    // A good record behind a byte-order mark moves in with its chip ID
    // (after the start, or after the next burn).
    probe.burnButton()->click();
    QVERIFY(probe.waitForBurnEnd());
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SNOK1"));
    QVERIFY(probe.settle());
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SNGOOD").chip_id, QString::fromLatin1(otherChip));
    QVERIFY(!QFile::exists(path));
    QVERIFY(probe.alertTexts().isEmpty());
}

// "烧写" pressed while the reader has yet to read a record file that changed
// (another instance burned SN1 meanwhile), and then waits for a lock that
// another program holds on it: the tip says so and nothing burns; once the
// read is done the burn follows, and takes SN2.
void TestHostileFiles::burnWaitsForTheRead()
{
    auto chip = freshChip();
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    QVERIFY(probe.settle());
    load(page.get(), "SN1\nSN2\n");
    page->checkDevice();
    QVERIFY(probe.burnEnabled());

    // GIVEN the reader busy with an earlier job, and SN1 burned meanwhile
    QSemaphore readerFree;
    int lockFd = -1;
    // Before the page waits for its jobs: a failing check must not leave
    // them waiting for the test.
    const auto release = qScopeGuard([&] {
        readerFree.release();
        if (lockFd >= 0)
            ::close(lockFd);
    });
    probe.fileWorker()->post([&readerFree] { readerFree.acquire(); });
    QVERIFY(writeFile(unsavedFile(), otherChip + ",sn,SN1,1700000000\r\n"));

    // WHEN the operator presses "烧写"
    probe.burnButton()->click();

    // THEN burning waits for the read
    QCOMPARE(probe.tip(), readingTip);
    QVERIFY(!probe.burnEnabled());
    QVERIFY(!probe.isBurning());

    // AND still while the reader waits for a lock held on the file
    lockFd = ::open(QFile::encodeName(unsavedFile()).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(lockFd >= 0);
    QCOMPARE(::flock(lockFd, LOCK_EX), 0);
    readerFree.release();
    QTest::qWait(300);
    QCOMPARE(probe.tip(), readingTip);
    QVERIFY(!probe.isBurning());
    QVERIFY(chip->savedValue("userid", "sn").isEmpty());

    // AND once the lock goes and the file is read, the burn follows without
    // another press, with the row whose value was not burned
    ::close(lockFd);
    lockFd = -1;
    QVERIFY(probe.waitForBurnEnd());
    QVERIFY(probe.settle()); // SN1's record moves in after the burn
    QCOMPARE(probe.tip(), successTip);
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN2"));
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN2").chip_id, chipIdText);
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN1").chip_id, QString::fromLatin1(otherChip));
    QVERIFY(probe.alertTexts().isEmpty());
}

// The open button while another program holds a lock on a record file that
// changed: the load, its look at the files included, waits 2 s at most in
// all, keeps the rows shown before and the tip names the lock; once the lock
// goes, the page's own retry reads the file and the tip goes with it.
void TestHostileFiles::lockedRecordFileAtLoad()
{
    auto chip = freshChip();
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    QVERIFY(probe.settle());
    load(page.get(), "SNOK1\n");
    page->checkDevice();
    QVERIFY(writeFile(unsavedFile(), "C,sn,SNOLD,1700000000\r\n"));
    int lockFd = ::open(QFile::encodeName(unsavedFile()).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(lockFd >= 0);
    const auto unlock = qScopeGuard([&] {
        if (lockFd >= 0)
            ::close(lockFd);
    });
    QCOMPARE(::flock(lockFd, LOCK_EX), 0);

    page->nextPath = m_workDir->filePath("rows.txt");
    QVERIFY(writeFile(page->nextPath, "SNOK2\n"));
    QElapsedTimer pressed;
    pressed.start();
    probe.openButton()->click();
    QTRY_VERIFY(probe.openButton()->isEnabled());
    // The lock's budget with room for a loaded machine; 4.5 s was seen.
    QVERIFY2(pressed.elapsed() < 3000, qPrintable(QString::number(pressed.elapsed())));
    QCOMPARE(probe.tip(), QStringLiteral("烧写记录文件 unsaved_records.csv 被其他程序锁定，请稍候"));
    QCOMPARE(probe.pendingRows(), (QList<QStringList>{{"SNOK1"}}));

    ::close(lockFd);
    lockFd = -1;
    QTRY_COMPARE_WITH_TIMEOUT(probe.tip(), connectedTip, 10000);
    QVERIFY(probe.burnEnabled());
}

// The window closed while the file thread reads a record file of 1 GiB
// (sparse: the read costs no disk): the page is gone within 2 s, and the
// file stands as it was for the next start.
void TestHostileFiles::closeDuringLargeRead()
{
    const qint64 size = RecoveryFile::maxFileBytes - 64;
    {
        QFile file(unsavedFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
    }
    auto page = std::make_unique<DialogFreeKeyTab>();
    QTest::qWait(100); // the tidy-up or the read of the file under way
    QElapsedTimer closing;
    closing.start();
    page.reset();
    // A hang check with room for a loaded machine and the sanitizers (2.6 s
    // was seen with the suite in parallel); the goal is bench_hostile_files'.
    QVERIFY2(closing.elapsed() < 8000, qPrintable(QString::number(closing.elapsed())));
    QCOMPARE(QFileInfo(unsavedFile()).size(), size);
}

// The window closed while a load's search of the damaged lines runs on the
// file thread: 50,000 values of 32 lengths beside 16 MB of damaged lines of
// hex digits, a second of work or more. The page is gone within 2 s.
void TestHostileFiles::closeDuringLoadSearch()
{
    QRandomGenerator random(11);
    const auto hexDigits = [&random](int count) {
        QByteArray digits;
        while (digits.size() < count)
            digits += QByteArray::number(random.generate64() | (quint64(1) << 63), 16);
        return digits.left(count);
    };
    QByteArray damage;
    while (damage.size() < (16 << 20))
        damage += hexDigits(1000) + "\r\n";
    QVERIFY(writeFile(unsavedFile(), damage));
    QByteArray rows;
    for (int i = 0; i < 50000; ++i)
        rows += hexDigits(8 + i % 32) + "\n";
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    QVERIFY(probe.settle());

    // WHEN the rows are loaded, and the load waits for its search
    load(page.get(), rows);
    QTest::qWait(50);
    QVERIFY(!probe.openButton()->isEnabled());
    QVERIFY(probe.pause().has(BurnPause::Reason::ReadingRecordFiles));

    // THEN closing takes the search's next look at the stop flag
    QElapsedTimer closing;
    closing.start();
    page.reset();
    QVERIFY2(closing.elapsed() < 2000, qPrintable(QString::number(closing.elapsed())));
    QVERIFY(fileBytes(unsavedFile()) == damage);
}

QTEST_MAIN(TestHostileFiles)
#include "tst_hostile_files.moc"
