// The burn records when the database is not as it should be: held by
// another program, read-only, removed, without its table, not a database;
// and the recovery file that keeps the records meanwhile.
#include "app_settings.h"
#include "burn_record_store.h"
#include "key_database.h"
#include "record_mover.h"
#include "set_aside_list.h"
#include "support/record_files.h"
#include "support/data_source_fixture.h"
#include "support/database_faults.h"
#include "support/burn_hold.h"
#include "support/key_tab_probe.h"
#include "temp_work_dir.h"
#include "text_data_source.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using namespace data_source_fixture;
using namespace chipfixture;
using namespace database_faults;

class TestBurnRecordsDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refusedBeforeTheChip_data();
    void refusedBeforeTheChip();
    void removedDuringBurnKeepsRecordsInFile();
    void recoveryFileUnwritableKeepsWrittenAheadLines();
    void writeAheadFailureStopsBeforeTheChip_data();
    void writeAheadFailureStopsBeforeTheChip();
    void failureAfterSaveRecordsAndPauses();
    void failureAfterSaveListedOnceListUsable();
    void unusableDatabaseAtStart_data();
    void unusableDatabaseAtStart();
    void recoveryFileMovesInOnce();
    void refusedRecordStaysAndCounts_data();
    void refusedRecordStaysAndCounts();
    void importCountsRecoveryFile();
    void loadWithUnreadableDatabaseKeepsRows();

private:
    std::unique_ptr<DialogFreeKeyTab> readyPage(const QByteArray& rows = "SN1,M1\nSN2,M2\n");
    QString recoveryFile() const { return record_files::unsavedFile(m_workDir->path()); }
    QString writeAheadFile() const { return record_files::writeAheadFile(m_workDir->path()); }

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestBurnRecordsDatabase::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
    AppSettings::getInstance().setAutoBurn(false);
}

void TestBurnRecordsDatabase::init()
{
    for (const QString& file : {recoveryFile(), writeAheadFile(), SetAsideList::pathIn(m_workDir->path())}) {
        QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(file);
        QDir(file).removeRecursively();
    }
    QVERIFY(m_workDir->resetDatabase());
    QVERIFY(addUsedSetting("mac", false) > 0);
}

void TestBurnRecordsDatabase::cleanup()
{
    orvupg_exit();
    vchip::reset();
    QFile(m_workDir->databaseFile()).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

std::unique_ptr<DialogFreeKeyTab> TestBurnRecordsDatabase::readyPage(const QByteArray& rows)
{
    auto page = std::make_unique<DialogFreeKeyTab>();
    page->nextPath = m_workDir->filePath("rows.txt");
    if (!writeFile(page->nextPath, rows))
        return nullptr;
    KeyTabProbe(page.get()).openButton()->click();
    page->checkDevice();
    return page;
}

// The database cannot take the burn's records: the burn fails before
// anything reaches the chip, the row stays, and a burn once the database is
// free goes through.
void TestBurnRecordsDatabase::refusedBeforeTheChip_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("tip");
    const QString busy = QStringLiteral("数据库被其他程序占用，请再按烧写");
    QTest::newRow("held: BEGIN IMMEDIATE") << "BEGIN IMMEDIATE" << busy;
    QTest::newRow("held: BEGIN EXCLUSIVE") << "BEGIN EXCLUSIVE" << busy;
    QTest::newRow("read-only") << "read-only" << QStringLiteral("key_tool.db及-wal/-shm或文件夹只读，未烧写");
    QTest::newRow("removed") << "removed" << QStringLiteral("数据库文件不存在或无法打开，未烧写");
}

void TestBurnRecordsDatabase::refusedBeforeTheChip()
{
    QFETCH(QString, fault);
    QFETCH(QString, tip);
    auto chip = freshChip();
    std::unique_ptr<FileModesApply> modes;
    if (fault == "read-only") {
        // Read-only before the program opens it, as a file copied from a
        // read-only medium.
        QVERIFY(QFile(m_workDir->databaseFile()).setPermissions(QFile::ReadOwner));
        modes = std::make_unique<FileModesApply>();
    }
    auto page = readyPage();
    KeyTabProbe probe(page.get());
    QVERIFY(probe.burnEnabled());
    chip->clearRecord();
    std::unique_ptr<OtherProgram> other;
    if (fault.startsWith("BEGIN")) {
        other = std::make_unique<OtherProgram>(m_workDir->databaseFile());
        QVERIFY(other->exec(fault));
    } else if (fault == "removed") {
        QVERIFY(QFile::rename(m_workDir->databaseFile(), m_workDir->filePath("moved.db")));
    }

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Burn not started, the database cannot take its records: "));
    probe.burnButton()->click();
    QVERIFY(probe.waitForBurnEnd());
    QCOMPARE(probe.tip(), tip);
    QCOMPARE(probe.tipClass(), QStringLiteral("tip_burn_fail"));
    QVERIFY(chip->packets().isEmpty());
    QCOMPARE(probe.pendingRows().size(), 2);
    QVERIFY(probe.burnEnabled()); // the operator may try again

    other.reset();
    modes.reset();
    if (fault == "removed")
        QVERIFY(QFile::rename(m_workDir->filePath("moved.db"), m_workDir->databaseFile()));
    if (fault != "read-only") {
        probe.burnButton()->click();
        QVERIFY(probe.waitForBurnEnd());
        QCOMPARE(probe.tipClass(), QStringLiteral("tip_burn_success"));
        QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN1").chip_id, chipIdText);
    }
}

// The file goes while the chip is burned: the records go to the recovery
// file, the operator is alerted, burning waits for the acknowledgement; the
// next burn whose records commit moves them in.
void TestBurnRecordsDatabase::removedDuringBurnKeepsRecordsInFile()
{
    auto chip = freshChip();
    chip->setTransferDelay(5);
    auto page = readyPage();
    KeyTabProbe probe(page.get());
    probe.burnButton()->click();
    QVERIFY(probe.isBurning());
    QVERIFY(QFile::rename(m_workDir->databaseFile(), m_workDir->filePath("moved.db")));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Burn records of chip .* kept in "));
    QVERIFY(probe.waitForBurnEnd());

    QCOMPARE(probe.tipClass(), QStringLiteral("tip_burn_success"));
    QCOMPARE(probe.pendingRows(), (QList<QStringList>{{"SN2", "M2"}}));
    const QList<burn_record> kept = record_files::recordsIn(recoveryFile());
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept.at(0).chip_id, chipIdText);
    QCOMPARE(kept.at(0).key_value, QStringLiteral("SN1"));
    QVERIFY(!QFile::exists(writeAheadFile())); // moved, not copied
    QCOMPARE(probe.alertTexts().size(), 1);
    QVERIFY(probe.alertTexts().first().contains(chipIdText));
    QVERIFY(probe.alertTexts().first().contains(QStringLiteral("sn: SN1")));
    QVERIFY(probe.alertTexts().first().contains(recoveryFile()));

    // Burning waits for the operator, by button and automatically.
    AppSettings::getInstance().setAutoBurn(true);
    vchip::detach(chip);
    page->checkDevice();
    chip->setTransferDelay(0);
    vchip::reattach(chip);
    page->checkDevice();
    QVERIFY(!probe.isBurning());
    QVERIFY(!probe.burnEnabled());
    QVERIFY(QFile::rename(m_workDir->filePath("moved.db"), m_workDir->databaseFile()));
    probe.acknowledgeAlerts();
    QVERIFY(probe.burnStarts()); // the ready chip burns once acknowledged
    AppSettings::getInstance().setAutoBurn(false);
    QVERIFY(probe.waitForBurnEnd());

    // After that burn's commit the waiting records move in.
    QTRY_VERIFY(!QFile::exists(recoveryFile()));
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN1").chip_id, chipIdText);
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN2").chip_id, chipIdText);
    QCOMPARE(KeyDatabase::getInstance().queryBurnRecords(QString(), QString()).size(), 4);
    QVERIFY(probe.alertTexts().isEmpty()); // no burn was cut off
}

// Neither the database nor the recovery file takes the records of a burned
// chip: they stay where the burn thread wrote them ahead, the operator is
// told where, and they move in once the database takes them again.
void TestBurnRecordsDatabase::recoveryFileUnwritableKeepsWrittenAheadLines()
{
    auto chip = freshChip();
    chip->setTransferDelay(5);
    auto page = readyPage();
    KeyTabProbe probe(page.get());
    QVERIFY(writeFile(recoveryFile(), QByteArray()));
    QVERIFY(QFile(recoveryFile()).setPermissions(QFile::ReadOwner));
    FileModesApply modes;
    probe.burnButton()->click();
    QVERIFY(probe.burnStarts()); // once the new file was read
    QVERIFY(QFile::rename(m_workDir->databaseFile(), m_workDir->filePath("moved.db")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Records stay in .* cannot take them: "));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Burn records of chip .* kept in .*burns_in_progress.csv$"));
    QVERIFY(probe.waitForBurnEnd());

    QCOMPARE(probe.alertTexts().size(), 1);
    const QString alert = probe.alertTexts().first();
    QVERIFY(alert.contains(QStringLiteral("sn: SN1")) && alert.contains(QStringLiteral("mac: M1")));
    QVERIFY(alert.contains(writeAheadFile()));
    QCOMPARE(record_files::recordsIn(writeAheadFile()).size(), 2);

    QVERIFY(QFile::rename(m_workDir->filePath("moved.db"), m_workDir->databaseFile()));
    probe.acknowledgeAlerts();
    vchip::detach(chip);
    page->checkDevice();
    chip->setTransferDelay(0);
    vchip::reattach(chip);
    page->checkDevice();
    QVERIFY2(probe.burnEnabled(), qPrintable(probe.pauseReasons())); // paused only until acknowledged
    probe.burnButton()->click();
    QVERIFY(probe.waitForBurnEnd());
    QCOMPARE(probe.pendingRows().size(), 0);
    QTRY_VERIFY(!QFile::exists(writeAheadFile()));
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN1").chip_id, chipIdText);
    // Its chip was told about already: no alert of a burn cut off.
    QVERIFY(probe.alertTexts().isEmpty());
}

// The records cannot be written ahead: the burn stops before anything is
// saved on the chip and the row stays. The chip stays ready: once the file
// takes records again, a press burns it without re-plugging; auto-burn
// waits for that press. Unplugged meanwhile, the chip takes the refusal's
// tip with it.
void TestBurnRecordsDatabase::writeAheadFailureStopsBeforeTheChip_data()
{
    QTest::addColumn<bool>("unplugged");
    QTest::newRow("pressed again") << false;
    QTest::newRow("chip unplugged") << true;
}

void TestBurnRecordsDatabase::writeAheadFailureStopsBeforeTheChip()
{
    QFETCH(bool, unplugged);
    auto chip = freshChip();
    auto page = readyPage();
    KeyTabProbe probe(page.get());
    // A file that can be read but not written, as on a full or read-only disk.
    QVERIFY(writeFile(writeAheadFile(), QByteArray()));
    QVERIFY(QFile(writeAheadFile()).setPermissions(QFile::ReadOwner));
    {
        FileModesApply modes;
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Write burn records ahead failed: "));
        QTest::ignoreMessage(QtCriticalMsg, "Burn failed");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Burn stopped before anything was saved on the chip"));
        probe.burnButton()->click();
        QVERIFY(probe.waitForBurnEnd());
    }
    QCOMPARE(probe.tip(), QStringLiteral("烧写记录无法写入磁盘，未烧写，请处理后再按烧写"));
    QVERIFY(!chip->textCommands().join(' ').contains("save"));
    QVERIFY(chip->savedValues("userid").isEmpty());
    QCOMPARE(probe.pendingRows().size(), 2);
    QVERIFY(KeyDatabase::getInstance().queryBurnRecords(QString(), QString()).isEmpty());
    if (unplugged) {
        vchip::detach(chip);
        page->checkDevice();
        QCOMPARE(probe.tip(), QStringLiteral("设备未连接"));
        vchip::reattach(chip);
        page->checkDevice();
        QCOMPARE(probe.tip(), QStringLiteral("设备已连接"));
        return;
    }

    AppSettings::getInstance().setAutoBurn(true);
    page->checkDevice(); // the same chip, still attached
    QVERIFY(!probe.isBurning());
    QVERIFY(probe.burnEnabled());
    AppSettings::getInstance().setAutoBurn(false);

    QVERIFY(QFile(writeAheadFile()).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    probe.burnButton()->click();
    QVERIFY(probe.waitForBurnEnd());
    QCOMPARE(probe.tip(), QStringLiteral("烧写成功，请拔出设备"));
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN1"));
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN1").chip_id, chipIdText);
}

// The user-ID save reached the chip, then the eFuse save failed: the values
// are on the chip, so they are recorded and never offered again, and the
// operator is told to set the chip aside.
void TestBurnRecordsDatabase::failureAfterSaveRecordsAndPauses()
{
    QVERIFY(KeyDatabase::getInstance().updateKeySetting([] {
        key_setting mac = KeyDatabase::getInstance().findKeySetting("mac");
        mac.key_type = 2;
        return mac;
    }()) == 1);
    auto chip = freshChip();
    chip->failTextCommand("efuse save");
    auto page = readyPage();
    KeyTabProbe probe(page.get());
    probe.burnButton()->click();
    QVERIFY(probe.waitForBurnEnd());

    QCOMPARE(probe.tip(), QStringLiteral("烧写失败，设备可能已写入ID，请隔离该设备"));
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN1").chip_id, chipIdText);
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("mac", "M1").chip_id, chipIdText);
    QCOMPARE(probe.pendingRows(), (QList<QStringList>{{"SN2", "M2"}}));
    QCOMPARE(probe.alertTexts().size(), 1);
    QVERIFY(probe.alertTexts().first().contains(QStringLiteral("请将该设备隔离")));

    // The same chip coming back is not burned before the acknowledgement.
    vchip::detach(chip);
    page->checkDevice();
    chip->clearOverrides();
    vchip::reattach(chip);
    page->checkDevice();
    QVERIFY(!probe.burnEnabled());
    probe.acknowledgeAlerts();
    QVERIFY(probe.burnEnabled());
}

// The same failure while the set-aside list cannot be written (a folder put
// in its place while the burn runs), and records of an earlier burn wait
// beside the database so that a move runs right after the commit: the alert
// says once that burning waits for the list; once the folder is gone, the
// chip reaches the list by the page's own retry, without "确定", and
// burning may go on.
void TestBurnRecordsDatabase::failureAfterSaveListedOnceListUsable()
{
    QVERIFY(KeyDatabase::getInstance().updateKeySetting([] {
        key_setting mac = KeyDatabase::getInstance().findKeySetting("mac");
        mac.key_type = 2;
        return mac;
    }()) == 1);
    auto chip = freshChip();
    chip->failTextCommand("efuse save");
    auto page = readyPage();
    KeyTabProbe probe(page.get());
    QVERIFY(probe.settle());
    const QString list = SetAsideList::pathIn(m_workDir->path());
    QVERIFY(writeFile(recoveryFile(), "EARLIER1,sn,OLD1,1700000000\r\n"));
    {
        // The press looked at the list; the folder comes as the burn runs.
        BurnHold hold([] { return true; });
        probe.burnButton()->click();
        QVERIFY(probe.burnStarts()); // once the changed record file was read
        QVERIFY(hold.waitHeld());
        QVERIFY(QDir().mkpath(list));
    }
    QVERIFY(probe.waitForBurnEnd());
    vchip::setTransferObserver(nullptr);
    QVERIFY(probe.settle());
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "OLD1").chip_id, QStringLiteral("EARLIER1"));
    QCOMPARE(probe.alertTexts().size(), 1);
    const QString text = probe.alertTexts().first();
    QVERIFY(text.contains(QStringLiteral("隔离提醒未能保存")));
    QCOMPARE(text.count(QStringLiteral("烧写保持暂停")), 1);
    QVERIFY2(!text.contains(QStringLiteral("继续烧写")), qPrintable(text));
    QVERIFY(probe.pause().has(BurnPause::Reason::FileUnusable, list));

    QVERIFY(QDir(list).removeRecursively());
    const auto listed = [&] {
        SetAsideList::Contents contents;
        QString error;
        return SetAsideList::read(m_workDir->path(), &contents, &error) && contents.chips == QStringList{chipIdText};
    };
    QTRY_VERIFY_WITH_TIMEOUT(listed(), 10000); // the first retries come after 2 and 4 s
    QVERIFY(!probe.pause().has(BurnPause::Reason::FileUnusable, list));
}

void TestBurnRecordsDatabase::unusableDatabaseAtStart_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("burn-record table missing") << "DROP TABLE T_BURN_RECORD";
    QTest::newRow("not a database") << "garbage";
}

void TestBurnRecordsDatabase::unusableDatabaseAtStart()
{
    QFETCH(QString, fault);
    if (fault == "garbage") {
        QVERIFY(writeFile(m_workDir->databaseFile(), QByteArray(4096, 'x')));
    } else {
        QVERIFY(QSqlQuery(QSqlDatabase::database()).exec(fault));
    }
    freshChip();
    auto page = readyPage("SN1,M1\n");
    KeyTabProbe probe(page.get());
    QVERIFY(probe.alertTexts().isEmpty()); // shown once the window is there
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Burning disabled, the database is not usable: "));
    QTRY_COMPARE(probe.alertTexts().size(), 1);
    QVERIFY(probe.alertTexts().first().startsWith(QStringLiteral("数据库 key_tool.db 无法使用")));
    probe.acknowledgeAlerts();
    page->checkDevice();
    QVERIFY(!probe.burnEnabled());
}

// Records wait in the file while the database is held: a move once it is
// free takes them in, a record already stored is not stored twice, and a
// damaged line stays as it stands.
void TestBurnRecordsDatabase::recoveryFileMovesInOnce()
{
    burn_record stored;
    stored.chip_id = chipIdText;
    stored.key_name = QStringLiteral("sn");
    stored.key_value = QStringLiteral("SN,\"7\"");
    stored.burn_time = QDateTime::fromSecsSinceEpoch(1700000000);
    burn_record waiting = stored;
    waiting.key_value = QStringLiteral("SN8");
    QVERIFY(KeyDatabase::getInstance().insertBurnRecord(stored) > 0);
    QString error;
    QVERIFY(RecoveryFile::append(recoveryFile(), {stored, waiting}, nullptr, &error));
    QFile file(recoveryFile());
    QVERIFY(file.open(QIODevice::Append));
    file.write("broken,\"line\r\n");
    file.close();

    {
        OtherProgram other(m_workDir->databaseFile());
        QVERIFY(other.exec("BEGIN IMMEDIATE"));
        const RecordMoveResult held = RecordMover::moveNow(m_workDir->databaseFile());
        QVERIFY(!held.ok());
        QCOMPARE(record_files::recordsIn(recoveryFile()).size(), 2);
    }
    const RecordMoveResult moved = RecordMover::moveNow(m_workDir->databaseFile());
    QVERIFY2(moved.ok(), qPrintable(moved.error));
    QCOMPARE(moved.moved, 1);
    QCOMPARE(moved.damaged.size(), 1);
    QCOMPARE(moved.damaged.first().number, 1); // the line as it stands once the records left

    QVERIFY(moved.listedChips.isEmpty());
    QCOMPARE(KeyDatabase::getInstance().queryBurnRecords("sn", QString()).size(), 2);
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN,\"7\"").burn_time, stored.burn_time);
    QFile left(recoveryFile());
    QVERIFY(left.open(QIODevice::ReadOnly));
    QCOMPARE(left.readAll(), QByteArray("broken,\"line\r\n"));
}

// A record the database refuses (here by a trigger, as it refuses one too
// big for it) stays in the recovery file, is named with its reason as it
// stands after the move, still counts as burned, and the move goes on past
// it. One written ahead moves to the recovery file, where no settling burn
// rewrites it, and its chip goes on the set-aside list.
void TestBurnRecordsDatabase::refusedRecordStaysAndCounts_data()
{
    QTest::addColumn<bool>("writtenAhead");
    QTest::newRow("in the recovery file") << false;
    QTest::newRow("written ahead") << true;
}

void TestBurnRecordsDatabase::refusedRecordStaysAndCounts()
{
    QFETCH(bool, writtenAhead);
    QString error;
    QVERIFY(QSqlQuery(QSqlDatabase::database())
                .exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON T_BURN_RECORD WHEN NEW.key_value = 'BAD' "
                      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    QVERIFY(writeFile(writtenAhead ? writeAheadFile() : recoveryFile(),
                      "C1,sn,GOOD1,1700000000\r\nC2,sn,BAD,1700000001\r\nC3,sn,GOOD3,1700000002\r\n"));
    const RecordMoveResult moved = RecordMover::moveNow(m_workDir->databaseFile());
    QVERIFY2(moved.ok(), qPrintable(moved.error));
    QCOMPARE(moved.moved, 2);
    QVERIFY(moved.damaged.isEmpty());
    QCOMPARE(moved.refused.size(), 1);
    QCOMPARE(moved.refused.first().path, recoveryFile());
    QCOMPARE(moved.refused.first().number, 1);
    QCOMPARE(moved.refused.first().chipId, QStringLiteral("C2"));
    QVERIFY2(moved.refused.first().reason.contains(QStringLiteral("约束")), qPrintable(moved.refused.first().reason));
    QVERIFY(!QFile::exists(writeAheadFile()));
    SetAsideList::Contents listed;
    QVERIFY(SetAsideList::read(m_workDir->path(), &listed, &error));
    QCOMPARE(listed.chips, writtenAhead ? (QStringList{"C1", "C3", "C2"}) : QStringList());
    QFile left(recoveryFile());
    QVERIFY(left.open(QIODevice::ReadOnly));
    QCOMPARE(left.readAll(), QByteArray("C2,sn,BAD,1700000001\r\n"));

    const QString path = m_workDir->filePath("rows.txt");
    QVERIFY(writeFile(path, "BAD,M1\nGOOD9,M9\n"));
    QList<QStringList> rows;
    QVERIFY(readTextDataSource(path, usedSettings(), &rows));
    QCOMPARE(rows, (QList<QStringList>{{"GOOD9", "M9"}}));
}

void TestBurnRecordsDatabase::importCountsRecoveryFile()
{
    burn_record waiting;
    waiting.chip_id = chipIdText;
    waiting.key_name = QStringLiteral("sn");
    waiting.key_value = QStringLiteral("SN1");
    waiting.burn_time = QDateTime::currentDateTime();
    QString error;
    QVERIFY(RecoveryFile::append(recoveryFile(), {waiting}, nullptr, &error));
    const QString path = m_workDir->filePath("rows.txt");
    QVERIFY(writeFile(path, "SN1,M1\nSN2,M2\n"));
    QList<QStringList> rows;
    QVERIFY(readTextDataSource(path, usedSettings(), &rows));
    QCOMPARE(rows, (QList<QStringList>{{"SN2", "M2"}}));
}

void TestBurnRecordsDatabase::loadWithUnreadableDatabaseKeepsRows()
{
    auto page = readyPage("SN1,M1\n");
    KeyTabProbe probe(page.get());
    QCOMPARE(probe.pendingRows().size(), 1);
    // Another program leaves something else than a database in its place.
    QVERIFY(writeFile(m_workDir->databaseFile(), QByteArray(8192, 'x')));
    QSqlDatabase::database().close();
    QSqlDatabase::database().open();
    page->nextPath = m_workDir->filePath("other.txt");
    QVERIFY(writeFile(page->nextPath, "SN5,M5\nSN6,M6\n"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Can not read the ID settings: "));
    probe.openButton()->click();
    QCOMPARE(probe.pendingRows(), (QList<QStringList>{{"SN1", "M1"}}));
    QCOMPARE(probe.pathToolTip(), m_workDir->filePath("rows.txt"));
}

QTEST_MAIN(TestBurnRecordsDatabase)
#include "tst_burn_records_database.moc"
