// The whole program on the virtual chip: the real main window, a data
// source loaded as the operator loads it, a udev event, a burn by button,
// and what the burn leaves behind (chip, database, records page, log); and
// what the window shows while a burn waits for a database held elsewhere.
#include "support/burn_hold.h"
#include "support/e2e_operator.h"
#include "support/main_window_fixture.h"
#include "support/records_alerts.h"

#include "database_wait.h"
#include "key_database.h"
#include "record_tab.h"
#include "setting_tab.h"

#include "orv_button.h"
#include "orv_dialog.h"
#include "orv_line_edit.h"

#include <temp_work_dir.h>
#include <virtual_chip.h>

#include <QFile>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedLayout>
#include <QTableView>
#include <QtTest>

using mainwindow::WindowUnderTest;

namespace {

const QByteArray kChipId = QByteArray::fromHex("0123456789abcdef0123456789abcdef");
const QString kChipIdText = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// The texts a label had each time it painted itself.
class PaintedTexts : public QObject
{
public:
    explicit PaintedTexts(QLabel* label)
        : m_label(label)
    {
        label->installEventFilter(this);
    }
    const QStringList& texts() const { return m_texts; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_label && event->type() == QEvent::Paint)
            m_texts << m_label->text();
        return false;
    }

private:
    QLabel* m_label;
    QStringList m_texts;
};

// A label's text is shown whole on one line.
bool fitsWhole(const QLabel* label)
{
    return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
}

// How many pixels of an image differ from its top left one (the background).
int drawnPixels(const QImage& image)
{
    const QRgb background = image.pixel(0, 0);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += image.pixel(x, y) != background;
    return drawn;
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void burnFromTextSource();
    void closingDuringBurnWaitsForIt();
    void heldDatabaseShowsWaitingTip();
    void settingsChangeDuringBurnRefusedAtOnce();

private:
    // The window up to a ready chip: data file "ids.txt" with the given text
    // opened on the burn page, then the chip's arrival told by udev.
    void loadAndAttach(WindowUnderTest& ui, const QByteArray& fileText);

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
    vchip::ChipPtr m_chip;
};

void EndToEndTest::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
}

void EndToEndTest::init()
{
    QVERIFY(m_workDir->resetDatabase());
    vchip::reset();
    m_chip = vchip::attach(QStringLiteral("1:2-3"));
    m_chip->setChipId(kChipId);
}

void EndToEndTest::cleanup()
{
    vchip::setTransferObserver(nullptr); // every burn has ended with its window
}

void EndToEndTest::cleanupTestCase()
{
    m_chip.reset();
    m_workDir.reset();
}

void EndToEndTest::loadAndAttach(WindowUnderTest& ui, const QByteArray& fileText)
{
    QFile file(m_workDir->filePath(QStringLiteral("ids.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(fileText);
    file.close();

    e2e::openDataFile(ui.keyTab(), file.fileName());
    QCOMPARE(e2e::usableCount(ui.keyTab()), QStringLiteral("2"));

    // Start-up left the chip alone; udev tells of it, the page selects it.
    QCOMPARE(e2e::tipText(ui.keyTab()), QStringLiteral("设备未连接"));
    mainwindow::feedUdevEvent(ui.deviceNotice(), QStringLiteral("add"));
    mainwindow::feedUdevEvent(ui.deviceNotice(), QStringLiteral("bind"));
    QTRY_COMPARE(e2e::tipText(ui.keyTab()), QStringLiteral("设备已连接"));
    QVERIFY(e2e::burnButton(ui.keyTab())->isEnabled());
}

void EndToEndTest::burnFromTextSource()
{
    WindowUnderTest ui;
    loadAndAttach(ui, "SN0001\r\n\r\n  SN0002  \r\n");
    if (QTest::currentTestFailed())
        return;
    m_chip->clearRecord();

    QTest::mouseClick(e2e::burnButton(ui.keyTab()), Qt::LeftButton);
    QTRY_COMPARE(e2e::tipText(ui.keyTab()), QStringLiteral("烧写成功，请拔出设备"));

    // The chip holds the first row's value, saved, and the lock word.
    QCOMPARE(m_chip->savedValue(QStringLiteral("userid"), QStringLiteral("sn")), QByteArray("SN0001"));
    QVERIFY(m_chip->savedValues(QStringLiteral("userid")).contains(QStringLiteral("lock")));
    QCOMPARE(vchip::openHandles(), 0);

    // The page moved on to the next row and waits for the next chip.
    QCOMPARE(e2e::usableCount(ui.keyTab()), QStringLiteral("1"));
    QVERIFY(!e2e::burnButton(ui.keyTab())->isEnabled());

    // The records page, opened, shows the new record; the database holds it.
    ui.find<QStackedLayout>()->setCurrentIndex(1);
    auto* table = ui.find<RecordTab>()->findChild<QTableView*>()->model();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->index(0, 0).data().toString(), kChipIdText);
    QCOMPARE(table->index(0, 2).data().toString(), QStringLiteral("SN0001"));
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord(QStringLiteral("sn"), QStringLiteral("SN0001")).chip_id,
             kChipIdText);

    // The burn thread's lines reached the log file and the log view.
    const QString log = ui.newLogText();
    for (const QString& line : {QStringLiteral("WinEvent: Some device arrival"),
                                QStringLiteral("WinEvent: Some device changed"), QStringLiteral("Start burn ID process"),
                                QStringLiteral("Read chip id:"), QStringLiteral("Burn finished")})
        QVERIFY2(log.contains(line), qPrintable(line));
    QVERIFY(ui.logViewText().contains(QStringLiteral("Burn finished")));

    // The value is unique: a new load of the same file skips the burned row.
    ui.close();
    WindowUnderTest again;
    QFile::remove(m_workDir->filePath(QStringLiteral("ids.txt")));
    QFile file(m_workDir->filePath(QStringLiteral("ids.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("SN0001\nSN0002\n");
    file.close();
    e2e::openDataFile(again.keyTab(), file.fileName());
    QCOMPARE(e2e::usableCount(again.keyTab()), QStringLiteral("1"));
}

void EndToEndTest::closingDuringBurnWaitsForIt()
{
    WindowUnderTest ui;
    loadAndAttach(ui, "SN0001\nSN0002\n");
    if (QTest::currentTestFailed())
        return;

    // GIVEN a burn under way on a slow chip, held after its first command
    // so that nothing is saved yet, whatever the machine's load
    m_chip->setTransferDelay(20);
    const vchip::ChipPtr chip = m_chip;
    BurnHold hold([chip] { return !chip->textCommands().isEmpty(); });
    QTest::mouseClick(e2e::burnButton(ui.keyTab()), Qt::LeftButton);
    QVERIFY(hold.waitHeld());
    QVERIFY(m_chip->savedValues(QStringLiteral("userid")).isEmpty());

    // WHEN the window closes, the burn going on
    hold.release();
    ui.close();

    // THEN the burn ran to its end before the library went away: the chip
    // saved its value, the device is closed, the context released, and the
    // burn's records and lines were kept.
    QCOMPARE(m_chip->savedValue(QStringLiteral("userid"), QStringLiteral("sn")), QByteArray("SN0001"));
    QCOMPARE(vchip::openHandles(), 0);
    QCOMPARE(vchip::liveContexts(), 0);
    QCOMPARE(vchip::misusedContextCalls(), 0);
    QVERIFY(ui.newLogText().contains(QStringLiteral("Burn finished")));
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord(QStringLiteral("sn"), QStringLiteral("SN0001")).chip_id,
             kChipIdText);
}

// Another program holds the database: the window paints the waiting tip
// before it blocks in the wait, then tells the operator to burn again.
void EndToEndTest::heldDatabaseShowsWaitingTip()
{
    WindowUnderTest ui;
    loadAndAttach(ui, "SN0001\nSN0002\n");
    if (QTest::currentTestFailed())
        return;
    QLabel* tip = e2e::labelWithClass(ui.keyTab(), QStringLiteral("tip_"));
    PaintedTexts painted(tip);

    bool waited = false;
    QStringList paintedBeforeWait;
    QImage tipWhileWaiting;
    bool fitWhileWaiting = false;
    setDatabaseWaitObserver([&] {
        if (waited)
            return; // the first wait is the one that counts
        waited = true;
        paintedBeforeWait = painted.texts();
        tipWhileWaiting = tip->grab().toImage();
        fitWhileWaiting = fitsWhole(tip);
    });
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other_program"));
        other.setDatabaseName(m_workDir->databaseFile());
        QVERIFY(other.open());
        QVERIFY(QSqlQuery(other).exec(QStringLiteral("BEGIN IMMEDIATE")));

        QTest::mouseClick(e2e::burnButton(ui.keyTab()), Qt::LeftButton);
        setDatabaseWaitObserver({});
        QSqlQuery(other).exec(QStringLiteral("ROLLBACK"));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other_program"));

    QVERIFY2(waited, "the burn never waited for the database");
    QVERIFY2(!paintedBeforeWait.isEmpty(), "nothing painted before the wait");
    QCOMPARE(paintedBeforeWait.last(), QStringLiteral("正在等待数据库..."));
    QVERIFY(fitWhileWaiting);
    QVERIFY(drawnPixels(tipWhileWaiting) > 0);

    QCOMPARE(e2e::tipText(ui.keyTab()), QStringLiteral("数据库被其他程序占用，请再按烧写"));
    QTRY_VERIFY(fitsWhole(tip)); // once the layout has run
    QVERIFY(ui.newLogText().contains(QStringLiteral("Burn not started, the database cannot take its records: ")));
    QVERIFY(m_chip->textCommands().isEmpty());
    QCOMPARE(e2e::usableCount(ui.keyTab()), QStringLiteral("2"));
    QVERIFY(e2e::burnButton(ui.keyTab())->isEnabled());
}

// The window's own burn holds the database: the settings page knows it and
// refuses a change at once, without waiting for the lock; after the burn
// the same change goes through.
void EndToEndTest::settingsChangeDuringBurnRefusedAtOnce()
{
    WindowUnderTest ui;
    loadAndAttach(ui, "SN0001\nSN0002\n");
    if (QTest::currentTestFailed())
        return;
    auto* settings = ui.find<SettingTab>();
    const auto addId = [settings] {
        settings->onAddClicked();
        settings->findChild<OrvDialog*>()->findChild<OrvLineEdit*>()->setText(QStringLiteral("mac"));
        settings->onSaveClicked();
    };

    // GIVEN a burn under way on a slow chip
    m_chip->setTransferDelay(20);
    QTest::mouseClick(e2e::burnButton(ui.keyTab()), Qt::LeftButton);
    QTRY_VERIFY(!m_chip->textCommands().isEmpty());

    // WHEN the operator adds an ID meanwhile
    bool waited = false;
    setDatabaseWaitObserver([&waited] { waited = true; });
    addId();
    setDatabaseWaitObserver({});

    // THEN it is refused at once, and nothing is stored
    QVERIFY(!waited);
    QCOMPARE(page_alerts::shown(settings), QStringList{QStringLiteral("正在烧写，请等烧写结束后再修改设置")});
    page_alerts::closeAll(settings);
    QCOMPARE(KeyDatabase::getInstance().findKeySetting(QStringLiteral("mac")).id, -1);

    // After the burn the same change is stored.
    QTRY_COMPARE(e2e::tipText(ui.keyTab()), QStringLiteral("烧写成功，请拔出设备"));
    addId();
    QCOMPARE(page_alerts::shown(settings), QStringList());
    QVERIFY(KeyDatabase::getInstance().findKeySetting(QStringLiteral("mac")).id > 0);
}

QTEST_MAIN(EndToEndTest)
#include "tst_end_to_end.moc"
