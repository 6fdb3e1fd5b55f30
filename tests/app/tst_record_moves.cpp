// The ID burn page while records beside the database move in: a failed
// move is tried again until it goes through and burning is never stuck
// behind it, and the tip always says why burning waits, or that it does not.
#include "app_settings.h"
#include "key_database.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "set_aside_list.h"
#include "support/data_source_fixture.h"
#include "support/database_faults.h"
#include "support/key_tab_probe.h"
#include "support/record_files.h"
#include "temp_work_dir.h"

#include <QSemaphore>

#include <sqlite3.h>
#include <QtTest>

#include <memory>

using namespace data_source_fixture;
using namespace chipfixture;
using namespace database_faults;

namespace {

const QString connectedTip = QStringLiteral("设备已连接");
const QString movingTip = QStringLiteral("正在存入暂存的烧写记录，请稍候");

// Its value needs pages of its own: a database that cannot grow refuses it.
burn_record waitingRecord()
{
    burn_record record;
    record.chip_id = QStringLiteral("CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC");
    record.key_name = QStringLiteral("sn");
    record.key_value = QStringLiteral("SNW") + QString(20000, QLatin1Char('w'));
    record.burn_time = QDateTime::fromSecsSinceEpoch(1700000000);
    return record;
}

} // namespace

class TestRecordMoves : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void failedMoveIsTriedAgain_data();
    void failedMoveIsTriedAgain();
    void tipFollowsState_data();
    void tipFollowsState();

private:
    QString unsavedFile() const { return record_files::unsavedFile(m_workDir->path()); }
    void loadRows(DialogFreeKeyTab* page);

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestRecordMoves::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
}

void TestRecordMoves::init()
{
    AppSettings::getInstance().setAutoBurn(false);
    for (const QString& file : {unsavedFile(), record_files::writeAheadFile(m_workDir->path()),
                                SetAsideList::pathIn(m_workDir->path())}) {
        QFile::remove(file);
        QDir(file).removeRecursively();
    }
    QVERIFY(m_workDir->resetDatabase());
}

void TestRecordMoves::cleanup()
{
    RecordMover::setCommitObserver(nullptr);
    RecordMover::setConnectionObserver(nullptr);
    AppSettings::getInstance().setAutoBurn(false);
    orvupg_exit();
    vchip::reset();
}

void TestRecordMoves::loadRows(DialogFreeKeyTab* page)
{
    page->nextPath = m_workDir->filePath("rows.txt");
    QVERIFY(writeFile(page->nextPath, "SN1\nSN2\n"));
    KeyTabProbe(page).openButton()->click();
}

// The start-up move fails while the database is held or full. Every
// press of "烧写" (or, with auto-burn, every chip that arrives) and a timer
// try it again; once the cause is gone, the move goes through and the burn
// the operator asked for follows. No alert is shown for any of it.
void TestRecordMoves::failedMoveIsTriedAgain_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("autoBurn");
    QTest::addColumn<QString>("tip");
    const QString held = QStringLiteral("数据库被其他程序占用，请稍候或再按烧写");
    const QString full = QStringLiteral("磁盘已满，数据库无法写入，请处理后再按烧写");
    QTest::newRow("held, burn pressed") << "held" << false << held;
    QTest::newRow("held, auto-burn") << "held" << true << held;
    QTest::newRow("disk full, burn pressed") << "full" << false << full;
    QTest::newRow("disk full, auto-burn") << "full" << true << full;
}

void TestRecordMoves::failedMoveIsTriedAgain()
{
    QFETCH(QString, fault);
    QFETCH(bool, autoBurn);
    QFETCH(QString, tip);
    QString error;
    QVERIFY(RecoveryFile::append(unsavedFile(), {waitingRecord()}, nullptr, &error));
    auto chip = freshChip();
    vchip::detach(chip);

    // GIVEN a start-up move that fails
    std::unique_ptr<OtherProgram> other;
    if (fault == "held") {
        other = std::make_unique<OtherProgram>(m_workDir->databaseFile());
        QVERIFY(other->exec("BEGIN IMMEDIATE"));
    } else {
        // The database cannot grow, as on a full disk.
        RecordMover::setConnectionObserver(
            [](sqlite3* db) { sqlite3_exec(db, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr); });
    }
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    QTRY_VERIFY(probe.moveFailed());
    QCOMPARE(probe.tip(), tip);
    loadRows(page.get());

    // WHEN the operator asks for a burn while the cause stands
    AppSettings::getInstance().setAutoBurn(autoBurn);
    vchip::reattach(chip);
    page->checkDevice();
    if (!autoBurn) {
        QVERIFY(probe.burnEnabled()); // pressing tries the move again
        probe.burnButton()->click();
    }
    QVERIFY(probe.moveRunning());
    QCOMPARE(probe.tip(), movingTip);
    QTRY_VERIFY(probe.moveFailed());
    QCOMPARE(probe.tip(), tip);
    QVERIFY(chip->packets().isEmpty() || !chip->textCommands().join(' ').contains("save"));
    QVERIFY(probe.alertTexts().isEmpty());

    // AND the cause goes
    other.reset();
    RecordMover::setConnectionObserver(nullptr);
    if (!autoBurn)
        probe.burnButton()->click();

    // THEN the records move in and the burn asked for follows, by itself
    // with auto-burn (once the timer tried again)
    QTRY_VERIFY_WITH_TIMEOUT(probe.isBurning() || chip->savedValue("userid", "sn") == "SN1", 20000);
    QVERIFY(probe.waitForBurnEnd());
    QCOMPARE(probe.tip(), QStringLiteral("烧写成功，请拔出设备"));
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", waitingRecord().key_value).chip_id, waitingRecord().chip_id);
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN1").chip_id, chipIdText);
    QVERIFY(!QFile::exists(unsavedFile()));
    QVERIFY(probe.alertTexts().isEmpty());
}

// Each reason to pause burning shows in the tip; once it ends, the tip
// shows what stands then (here: a ready chip) and "烧写" can be pressed.
void TestRecordMoves::tipFollowsState_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("pausedTip");
    QTest::newRow("records moving in") << "moving" << movingTip;
    QTest::newRow("damaged line, mended")
        << "damaged" << QStringLiteral("烧写记录文件 unsaved_records.csv 有损坏的行，请修复后再按烧写");
    QTest::newRow("chips to set aside, acknowledged") << "set aside" << QStringLiteral("请处理警告后点击确定，再继续烧写");
    QTest::newRow("a folder in the record file's place, removed")
        << "folder" << QStringLiteral("烧写记录文件 unsaved_records.csv 无法读取，请修复后再按烧写");
    QTest::newRow("database missing: until a restart") << "no database" << QStringLiteral("数据库无法使用，请修复后重启程序");
}

void TestRecordMoves::tipFollowsState()
{
    QFETCH(QString, cause);
    QFETCH(QString, pausedTip);
    QString error;
    QSemaphore moveMayCommit;
    QStringList chips;
    if (cause == "moving") {
        QVERIFY(RecoveryFile::append(unsavedFile(), {waitingRecord()}, nullptr, &error));
        RecordMover::setCommitObserver([&] { moveMayCommit.acquire(); });
    } else if (cause == "damaged") {
        QVERIFY(writeFile(unsavedFile(), "C,sn,V3\r\n"));
    } else if (cause == "set aside") {
        for (int i = 0; i < 30; ++i)
            chips << QStringLiteral("CHIP%1").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(SetAsideList::add(m_workDir->path(), chips, &error));
    } else if (cause == "folder") {
        QVERIFY(QDir().mkpath(unsavedFile()));
    } else if (cause == "no database") {
        QVERIFY(QFile::remove(m_workDir->databaseFile()));
    }
    auto chip = freshChip();
    auto page = std::make_unique<DialogFreeKeyTab>();
    // A failing check must not leave the move waiting for the test forever.
    const auto releaseMove = qScopeGuard([&] { moveMayCommit.release(1000); });
    KeyTabProbe probe(page.get());
    QTRY_COMPARE(probe.tip(), pausedTip);
    loadRows(page.get());
    page->checkDevice();
    QCOMPARE(probe.tip(), pausedTip); // a chip arriving changes nothing
    QVERIFY(!probe.burnEnabled());

    if (cause == "moving") {
        moveMayCommit.release();
    } else if (cause == "damaged") {
        QTRY_COMPARE(probe.alertTexts().size(), 1); // once the start's move is over
        QVERIFY(writeFile(unsavedFile(), "C,sn,V3,1700000000\r\n"));
        probe.acknowledgeAlerts();
    } else if (cause == "set aside") {
        // Twenty chips and the count; the log names them all.
        QCOMPARE(probe.alertTexts().size(), 1);
        const QString alert = probe.alertTexts().first();
        QVERIFY(alert.contains("CHIP00") && alert.contains("CHIP19") && !alert.contains("CHIP20"));
        QVERIFY(alert.contains(QStringLiteral("共 30 个芯片")));
        probe.acknowledgeAlerts();
        QVERIFY(probe.settle()); // the list is rewritten beside the window
        SetAsideList::Contents left;
        QVERIFY(SetAsideList::read(m_workDir->path(), &left, &error));
        QVERIFY(left.isEmpty());
    } else if (cause == "folder") {
        QCOMPARE(probe.alertTexts().size(), 1);
        QVERIFY(probe.alertTexts().first().contains(unsavedFile()));
        QVERIFY(QDir(unsavedFile()).removeRecursively());
        probe.acknowledgeAlerts();
        loadRows(page.get()); // refused while the folder stood
    } else if (cause == "no database") {
        probe.acknowledgeAlerts();
        QCOMPARE(probe.tip(), pausedTip);
        QVERIFY(!probe.burnEnabled());
        return;
    }
    QTRY_COMPARE(probe.tip(), connectedTip);
    QVERIFY(probe.burnEnabled());
    QVERIFY(probe.alertTexts().isEmpty());
}

QTEST_MAIN(TestRecordMoves)
#include "tst_record_moves.moc"
