// The ID burn page over the virtual chip: device state, the burn button,
// automatic burning, what a successful or failed burn leaves behind, and
// device checks during a burn.
#include "app_settings.h"
#include "key_database.h"
#include "burn_record_store.h"
#include "burn_write_ahead.h"
#include "support/burn_hold.h"
#include "support/data_source_fixture.h"
#include "support/key_tab_probe.h"
#include "temp_work_dir.h"

#include <QtTest>

#include <memory>

using namespace data_source_fixture;
using namespace chipfixture;

using Rows = QList<QStringList>;

class TestKeyTab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startsUnlinkedEvenWithChip();
    void deviceCheckFollowsTheChip();
    void burnsRowAndStoresRecords();
    void autoBurnOnAttach();
    void failedBurnKeepsRow();
    void emptyValueIsNotWritten();
    void deviceCheckDuringBurnWaits();
    void closingWaitsForTheBurn();
    void successRemovesTheBurnedRow_data();
    void successRemovesTheBurnedRow();

private:
    // When a test loads a file during a burn.
    enum LoadPoint { AnyTime, BeforeWriteAhead, AfterWriteAhead };

    // A page with the IDs sn (unique) and mac, and rows loaded from a file.
    std::unique_ptr<DialogFreeKeyTab> pageWithRows(const QByteArray& text);
    QString writeText(const QString& name, const QByteArray& text);
    static bool burnToEnd(KeyTabProbe& probe);

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestKeyTab::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
}

void TestKeyTab::init()
{
    QVERIFY(m_workDir->resetDatabase());
    QVERIFY(addUsedSetting("mac", false) > 0);
    AppSettings::getInstance().setAutoBurn(false);
    AppSettings::getInstance().setLockFlag(false);
}

void TestKeyTab::cleanup()
{
    vchip::setTransferObserver(nullptr); // every burn has ended
    orvupg_exit();
    vchip::reset();
}

QString TestKeyTab::writeText(const QString& name, const QByteArray& text)
{
    const QString path = m_workDir->filePath(name);
    return writeFile(path, text) ? path : QString();
}

std::unique_ptr<DialogFreeKeyTab> TestKeyTab::pageWithRows(const QByteArray& text)
{
    auto page = std::make_unique<DialogFreeKeyTab>();
    page->nextPath = writeText("rows.txt", text);
    KeyTabProbe(page.get()).openButton()->click();
    return page;
}

// Waits until the burn thread has ended and its signals were delivered.
bool TestKeyTab::burnToEnd(KeyTabProbe& probe)
{
    QSignalSpy ended(probe.coordinator(), &BurnCoordinator::burnEnded);
    return probe.isBurning() ? ended.wait(10000) : true;
}

void TestKeyTab::startsUnlinkedEvenWithChip()
{
    freshChip();
    auto page = pageWithRows("SN1,M1\n");
    KeyTabProbe probe(page.get());
    QCOMPARE(probe.tip(), QStringLiteral("设备未连接"));
    QCOMPARE(probe.tipClass(), QStringLiteral("tip_label_unlink"));
    QVERIFY(!probe.burnEnabled());
    QCOMPARE(probe.count(), QStringLiteral("1"));
    QCOMPARE(probe.shownRow(), (QStringList{"SN1", "M1"}));
}

void TestKeyTab::deviceCheckFollowsTheChip()
{
    auto chip = freshChip("1:2-3");
    auto second = vchip::attach("1:4");
    second->setChipId(chipIdBytes);
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());

    // WHEN a device notice arrives with no rows loaded
    page->checkDevice();
    // THEN the first listed chip is selected; the button waits for rows
    QCOMPARE(probe.tip(), QStringLiteral("设备已连接"));
    QCOMPARE(probe.tipClass(), QStringLiteral("tip_label_link"));
    QCOMPARE(probe.selectedDevice(), QStringLiteral("1:2-3"));
    QVERIFY(!probe.burnEnabled());

    page->nextPath = writeText("rows.txt", "SN1,M1\n");
    probe.openButton()->click();
    QVERIFY(probe.burnEnabled());

    // Detaching the selected one of two chips selects the other.
    vchip::detach(chip);
    page->checkDevice();
    QCOMPARE(probe.selectedDevice(), QStringLiteral("1:4"));
    QVERIFY(probe.burnEnabled());

    // With no chip left the selection goes.
    vchip::detach(second);
    page->checkDevice();
    QCOMPARE(probe.tip(), QStringLiteral("设备未连接"));
    QCOMPARE(probe.tipClass(), QStringLiteral("tip_label_unlink"));
    QVERIFY(probe.selectedDevice().isEmpty());
    QVERIFY(!probe.deviceReady());
    QVERIFY(!probe.burnEnabled());
}

// The whole road: load three rows, attach, notice, burn.
void TestKeyTab::burnsRowAndStoresRecords()
{
    AppSettings::getInstance().setLockFlag(true);
    auto page = pageWithRows("SN1,M1\nSN2,M2\nSN3,M3\n");
    KeyTabProbe probe(page.get());
    QSignalSpy finished(page.get(), &KeyTab::burnFinished);
    auto chip = freshChip();

    page->checkDevice();
    QVERIFY(probe.burnEnabled());
    probe.burnButton()->click();
    QVERIFY(!probe.burnEnabled());
    QVERIFY(burnToEnd(probe));

    QCOMPARE(finished.count(), 1);
    QCOMPARE(probe.tip(), QStringLiteral("烧写成功，请拔出设备"));
    QCOMPARE(probe.tipClass(), QStringLiteral("tip_burn_success"));
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN1"));
    QCOMPARE(chip->savedValue("userid", "mac"), QByteArray("M1"));
    QCOMPARE(chip->savedValue("userid", "lock"), QByteArray("\x01\0\0\0", 4));
    const QList<burn_record> records = KeyDatabase::getInstance().queryBurnRecords(QString(), QString());
    QCOMPARE(records.size(), 2); // the lock word is not recorded
    for (const burn_record& record : records) {
        QCOMPARE(record.chip_id, chipIdText);
        QCOMPARE(record.key_value, record.key_name == "sn" ? QStringLiteral("SN1") : QStringLiteral("M1"));
        QVERIFY(qAbs(record.burn_time.secsTo(QDateTime::currentDateTime())) < 60);
    }
    QCOMPARE(probe.count(), QStringLiteral("2"));
    QCOMPARE(probe.shownRow(), (QStringList{"SN2", "M2"}));
    // The next burn needs the chip detached and a chip attached again.
    QVERIFY(!probe.burnEnabled());
    page->checkDevice();
    QVERIFY(!probe.burnEnabled());
}

void TestKeyTab::autoBurnOnAttach()
{
    AppSettings::getInstance().setAutoBurn(true);
    auto page = pageWithRows("SN1,M1\nSN2,M2\n");
    KeyTabProbe probe(page.get());
    QSignalSpy finished(page.get(), &KeyTab::burnFinished);
    auto chip = freshChip();

    page->checkDevice();
    QVERIFY(probe.isBurning());
    QVERIFY(burnToEnd(probe));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN1"));

    // Detach and attach again: the next row burns by itself.
    vchip::detach(chip);
    page->checkDevice();
    vchip::reattach(chip);
    page->checkDevice();
    QVERIFY(burnToEnd(probe));
    QCOMPARE(finished.count(), 2);
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN2"));
    QCOMPARE(probe.count(), QStringLiteral("0"));
}

void TestKeyTab::failedBurnKeepsRow()
{
    auto page = pageWithRows("SN1,M1\nSN2,M2\n");
    KeyTabProbe probe(page.get());
    QSignalSpy finished(page.get(), &KeyTab::burnFinished);
    auto chip = freshChip();
    chip->failTextCommand("userid write mac");

    page->checkDevice();
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(".*"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(".*"));
    probe.burnButton()->click();
    QVERIFY(burnToEnd(probe));

    QCOMPARE(probe.tip(), QStringLiteral("烧写失败"));
    QCOMPARE(probe.tipClass(), QStringLiteral("tip_burn_fail"));
    QCOMPARE(finished.count(), 0);
    QVERIFY(KeyDatabase::getInstance().queryBurnRecords(QString(), QString()).isEmpty());
    QCOMPARE(probe.count(), QStringLiteral("2"));
    QCOMPARE(probe.shownRow(), (QStringList{"SN1", "M1"}));
    QVERIFY(!probe.deviceReady());
    QVERIFY(!probe.burnEnabled());
    // Nothing was saved on the chip: its values are free again.
    QVERIFY(page->loadTxtFile(writeText("other.txt", "SN1,M9\n")));
    QCOMPARE(probe.pendingRows(), (Rows{{"SN1", "M9"}}));
}

void TestKeyTab::emptyValueIsNotWritten()
{
    auto page = pageWithRows(" ,M1\n");
    KeyTabProbe probe(page.get());
    auto chip = freshChip();
    page->checkDevice();
    probe.burnButton()->click();
    QVERIFY(burnToEnd(probe));

    QCOMPARE(probe.tipClass(), QStringLiteral("tip_burn_success"));
    QCOMPARE(chip->savedValues("userid").keys(), (QList<QString>{"lock", "mac"}));
    const QList<burn_record> records = KeyDatabase::getInstance().queryBurnRecords(QString(), QString());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().key_name, QStringLiteral("mac"));
    QCOMPARE(probe.count(), QStringLiteral("0"));
}

void TestKeyTab::deviceCheckDuringBurnWaits()
{
    auto page = pageWithRows("SN1,M1\nSN2,M2\n");
    KeyTabProbe probe(page.get());
    auto chip = freshChip();
    page->checkDevice();
    QSignalSpy due(probe.coordinator(), &BurnCoordinator::deviceCheckDue);

    // WHEN notices arrive while the burn runs, the chip still attached
    probe.burnButton()->click();
    QVERIFY(probe.isBurning());
    page->checkDevice();
    page->checkDevice();
    // THEN they wait for the burn, which runs undisturbed, and run once
    QVERIFY(burnToEnd(probe));
    QCOMPARE(probe.tipClass(), QStringLiteral("tip_burn_success"));
    QCOMPARE(chip->protocolErrors(), 0);
    QCOMPARE(due.count(), 1);
    QCOMPARE(probe.selectedDevice(), QStringLiteral("1:2-3"));

    // A notice during the next burn, after the chip left, waits too and
    // drops the selection once that burn has ended.
    vchip::detach(chip);
    page->checkDevice();
    vchip::reattach(chip);
    page->checkDevice();
    chip->setTransferDelay(5);
    probe.burnButton()->click();
    QVERIFY(probe.isBurning());
    vchip::detach(chip);
    page->checkDevice();
    QVERIFY(probe.isBurning()); // the outcome is not delivered yet
    QCOMPARE(probe.selectedDevice(), QStringLiteral("1:2-3"));
    QVERIFY(burnToEnd(probe));
    QCOMPARE(probe.tipClass(), QStringLiteral("tip_label_unlink"));
    QVERIFY(probe.selectedDevice().isEmpty());
}

void TestKeyTab::closingWaitsForTheBurn()
{
    auto page = pageWithRows("SN1,M1\n");
    auto chip = freshChip();
    chip->setTransferDelay(5);
    page->checkDevice();
    KeyTabProbe(page.get()).burnButton()->click();
    page.reset(); // the link goes only after the burn has ended
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN1"));
    QCOMPARE(vchip::openHandles(), 0);
}

// While a burn runs the operator may reload or change the data source; a
// row holding a unique value that the burn writes is not offered, whether
// the burn has written its records ahead yet or not. Success then removes
// the row that was burned, wherever it stands, and nothing when it is gone.
void TestKeyTab::successRemovesTheBurnedRow_data()
{
    QTest::addColumn<QByteArray>("loaded");
    QTest::addColumn<QByteArray>("reloaded"); // empty: no reload
    QTest::addColumn<int>("reloadAt");        // a LoadPoint
    QTest::addColumn<bool>("refreshSettings");
    QTest::addColumn<Rows>("left");
    const QByteArray three("SN1,M1\nSN2,M2\nSN3,M3\n");
    QTest::newRow("unchanged") << three << QByteArray() << int(AnyTime) << false << Rows{{"SN2", "M2"}, {"SN3", "M3"}};
    // Without a unique value the burned row is offered again, and goes.
    QTest::newRow("reloaded, burned row second")
        << QByteArray(",M1\nSN2,M2\n") << QByteArray("X1,Y1\n,M1\nX2,Y2\n") << int(AnyTime) << false
        << Rows{{"X1", "Y1"}, {"X2", "Y2"}};
    QTest::newRow("reloaded without the burned row")
        << three << QByteArray("X1,Y1\nX2,Y2\n") << int(AnyTime) << false << Rows{{"X1", "Y1"}, {"X2", "Y2"}};
    QTest::newRow("same unique value, loaded before the write-ahead")
        << three << QByteArray("SN1,M9\nSN4,M4\n") << int(BeforeWriteAhead) << false << Rows{{"SN4", "M4"}};
    QTest::newRow("same unique value, loaded after the write-ahead")
        << three << QByteArray("SN1,M9\nSN4,M4\n") << int(AfterWriteAhead) << false << Rows{{"SN4", "M4"}};
    QTest::newRow("ID settings reloaded") << three << QByteArray() << int(AnyTime) << true << Rows{};
}

void TestKeyTab::successRemovesTheBurnedRow()
{
    QFETCH(QByteArray, loaded);
    QFETCH(QByteArray, reloaded);
    QFETCH(int, reloadAt);
    QFETCH(bool, refreshSettings);
    QFETCH(Rows, left);
    auto page = pageWithRows(loaded);
    KeyTabProbe probe(page.get());
    freshChip();
    page->checkDevice();
    BurnRecordStore* store = probe.recordStore();
    // The burn stands at its first transfer, before it read the chip ID,
    // or at the first one after its records are on disk.
    BurnHold hold([store, reloadAt] {
        return reloadAt == BeforeWriteAhead || (reloadAt == AfterWriteAhead && store->writeAhead()->isWritten());
    });

    probe.burnButton()->click(); // its outcome is delivered by the event loop
    if (reloadAt != AnyTime) {
        QVERIFY(hold.waitHeld());
        QCOMPARE(store->writeAhead()->isWritten(), reloadAt == AfterWriteAhead);
    }
    if (!reloaded.isEmpty()) {
        // As the operator loads: the page shows the rows after the load.
        page->nextPath = writeText("other.txt", reloaded);
        probe.openButton()->click();
    }
    if (refreshSettings)
        page->refreshKeySettings();
    hold.release();
    QVERIFY(burnToEnd(probe));
    QVERIFY(probe.settle()); // a load that waited for the record files ends

    QCOMPARE(probe.tipClass(), QStringLiteral("tip_burn_success"));
    QCOMPARE(probe.pendingRows(), left);
    QCOMPARE(probe.count(), QString::number(left.size()));
}

QTEST_MAIN(TestKeyTab)
#include "tst_key_tab.moc"
