#include "support/e2e_operator.h"
#include "support/key_tab_probe.h"
#include "support/main_window_fixture.h"

#include "app_settings.h"
#include "key_database.h"
#include "record_tab.h"
#include "set_aside_list.h"
#include "setting_tab.h"

#include "orv_combo_box.h"
#include "orv_label.h"

#include <file_bytes.h>
#include <temp_work_dir.h>
#include <virtual_chip.h>

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QTableView>
#include <QtTest>

using mainwindow::WindowUnderTest;

namespace {

QList<OrvLabel*> menuItems(const WindowUnderTest& ui)
{
    return ui.find<QWidget>(QStringLiteral("left_menu"))->findChildren<OrvLabel*>(QStringLiteral("menu_item"));
}

QList<bool> selectedStates(const WindowUnderTest& ui)
{
    QList<bool> states;
    for (OrvLabel* item : menuItems(ui))
        states << item->property("selected").toBool();
    return states;
}

OrvLabel* logButton(const WindowUnderTest& ui)
{
    return ui.find<OrvLabel>(QStringLiteral("log_btn"));
}

bool logButtonActived(const WindowUnderTest& ui)
{
    return logButton(ui)->property("actived").toBool();
}

const QByteArray kChipId = QByteArray::fromHex("0123456789abcdef0123456789abcdef");

vchip::ChipPtr attachChip(const QString& location)
{
    vchip::ChipPtr chip = vchip::attach(location);
    chip->setChipId(kChipId);
    return chip;
}

// Udev events of one burst: the set-changed notice follows once, after all.
void feedBurst(const WindowUnderTest& ui, const QStringList& actions)
{
    for (const QString& action : actions)
        mainwindow::feedUdevEvent(ui.deviceNotice(), action);
}

int deviceChecks(const WindowUnderTest& ui)
{
    return ui.newLogText().count(QStringLiteral("WinEvent: Some device changed"));
}

// The class of every widget shown as a window of its own, in order.
class ShownWindows : public QObject
{
public:
    ShownWindows() { qApp->installEventFilter(this); }
    ~ShownWindows() override { qApp->removeEventFilter(this); }
    QStringList classes;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && widget && widget->isWindow())
            classes << QString::fromLatin1(widget->metaObject()->className());
        return false;
    }
};

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startState();
    void menuSelectsPage_data();
    void menuSelectsPage();
    void logButtonPlacesAndTogglesView();
    void logViewClosedByItsOwnButton();
    void deviceNotices_data();
    void deviceNotices();
    void chipSwappedWithinOneBurst_data();
    void chipSwappedWithinOneBurst();
    void burstLeavingTheSelectedChipKeepsIt_data();
    void burstLeavingTheSelectedChipKeepsIt();
    void libraryInitFailure();
    void pagesAreWired();
    void onlyTheMainWindowIsShown();
    void loggingWhileTheLogViewIsMade();
    void longSetAsideListLogsItsFirstChips();

private:
    // The window with two rows of "sn" values opened on the burn page and
    // the chip at 1:2-3 burned with the first (by button or automatically).
    void burnFirstChip(WindowUnderTest& ui, const vchip::ChipPtr& chip, bool autoBurn);

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void MainWindowTest::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
}

void MainWindowTest::init()
{
    QVERIFY(m_workDir->resetDatabase());
    vchip::reset();
    AppSettings::getInstance().setAutoBurn(false);
}

void MainWindowTest::cleanupTestCase()
{
    m_workDir.reset();
}

void MainWindowTest::startState()
{
    WindowUnderTest ui;
    QVERIFY(ui.isExposed());
    QCOMPARE(ui.window()->windowTitle(), QStringLiteral("Fusetta v0.0.2"));
    QCOMPARE(ui.window()->size(), QSize(650, 500));
    QCOMPARE(ui.window()->minimumSize(), ui.window()->maximumSize());

    // The pages stand in the stack in menu order; the first is shown and
    // only its entry is selected.
    auto* stack = ui.find<QStackedLayout>();
    QVERIFY(stack);
    QCOMPARE(stack->count(), 3);
    QVERIFY(qobject_cast<KeyTab*>(stack->widget(0)));
    QVERIFY(qobject_cast<RecordTab*>(stack->widget(1)));
    QVERIFY(qobject_cast<SettingTab*>(stack->widget(2)));
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(selectedStates(ui), (QList<bool>{true, false, false}));

    // The embedded sheet styles the window; the embedded font is the
    // application's, at 16 pixels.
    QFile sheet(QStringLiteral(":qss/style.qss"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    QCOMPARE(ui.window()->styleSheet(), QString::fromUtf8(sheet.readAll()));
    QCOMPARE(QApplication::font().family(), QStringLiteral("Droid Sans Fallback"));
    QCOMPARE(QApplication::font().pixelSize(), 16);
    // The program's icon is the window's, whatever the platform.
    const QIcon icon(QStringLiteral(":image/Fusetta.ico"));
    QVERIFY(!icon.availableSizes().isEmpty());
    QCOMPARE(ui.window()->windowIcon().pixmap(32).toImage(), icon.pixmap(32).toImage());

    // The library lives exactly as long as the window.
    QCOMPARE(vchip::liveContexts(), 1);
    // The log view exists, hidden and not placed yet.
    QVERIFY(ui.logDialog());
    QVERIFY(!ui.logDialog()->isVisible());
    QCOMPARE(ui.logDialog()->minimumSize(), QSize(450, 500));
    QCOMPARE(ui.logDialog()->property("isLocated"), QVariant(false));
    QVERIFY(!logButtonActived(ui));
    ui.close();
    QCOMPARE(vchip::liveContexts(), 0);
}

void MainWindowTest::menuSelectsPage_data()
{
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("page");

    QTest::newRow("ID设置") << QList<int>{2} << 2;
    QTest::newRow("烧写记录") << QList<int>{1} << 1;
    QTest::newRow("back to ID烧写") << QList<int>{2, 0} << 0;
    QTest::newRow("same entry twice") << QList<int>{1, 1} << 1;
}

void MainWindowTest::menuSelectsPage()
{
    QFETCH(QList<int>, clicks);
    QFETCH(int, page);

    WindowUnderTest ui;
    const QList<OrvLabel*> items = menuItems(ui);
    QCOMPARE(items.size(), 3);
    for (int entry : clicks)
        QTest::mouseClick(items.at(entry), Qt::LeftButton);

    QCOMPARE(ui.find<QStackedLayout>()->currentIndex(), page);
    QList<bool> expected{false, false, false};
    expected[page] = true;
    QCOMPARE(selectedStates(ui), expected);
}

void MainWindowTest::logButtonPlacesAndTogglesView()
{
    WindowUnderTest ui;
    OrvLogDialog* view = ui.logDialog();
    const QRect window = ui.window()->geometry();
    const int titleBarHeight = ui.window()->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, ui.window());

    // First click: placed right of the window and shown.
    QTest::mouseClick(logButton(ui), Qt::LeftButton);
    QVERIFY(view->isVisible());
    QVERIFY(logButtonActived(ui));
    QVERIFY(view->property("isLocated").toBool());
    const QRect placed = view->geometry();
    QCOMPARE(placed.left(), window.right() + 3);
    QCOMPARE(placed.top(), window.y() - titleBarHeight);
    QCOMPARE(placed.width(), 450);
    QVERIFY(placed.height() >= 500);

    // Second click hides it.
    QTest::mouseClick(logButton(ui), Qt::LeftButton);
    QVERIFY(!view->isVisible());
    QVERIFY(!logButtonActived(ui));

    // The window moves; the view comes back at its first place.
    ui.window()->move(ui.window()->pos() + QPoint(40, 30));
    QTest::mouseClick(logButton(ui), Qt::LeftButton);
    QVERIFY(view->isVisible());
    QVERIFY(logButtonActived(ui));
    QCOMPARE(view->geometry(), placed);
}

void MainWindowTest::logViewClosedByItsOwnButton()
{
    WindowUnderTest ui;
    OrvLogDialog* view = ui.logDialog();
    QTest::mouseClick(logButton(ui), Qt::LeftButton);
    QVERIFY(view->isVisible());

    auto* closeButton = view->findChild<QPushButton*>(QStringLiteral("titlebar_close_btn"));
    QVERIFY(closeButton);
    QTest::mouseClick(closeButton, Qt::LeftButton);
    QVERIFY(!view->isVisible());
    QVERIFY(!logButtonActived(ui));

    // One click shows it again (not two: the button knows it was closed).
    QTest::mouseClick(logButton(ui), Qt::LeftButton);
    QVERIFY(view->isVisible());
    QVERIFY(logButtonActived(ui));
}

void MainWindowTest::deviceNotices_data()
{
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("checksDevice");

    QTest::newRow("arrival") << "deviceArrived" << "WinEvent: Some device arrival" << false;
    QTest::newRow("removal") << "deviceRemoved" << "WinEvent: Some device removed" << false;
    QTest::newRow("set changed") << "devicesChanged" << "WinEvent: Some device changed" << true;
}

void MainWindowTest::deviceNotices()
{
    QFETCH(QString, notice);
    QFETCH(QString, line);
    QFETCH(bool, checksDevice);

    // GIVEN a chip attached before start: start-up does not look at it.
    vchip::ChipPtr chip = vchip::attach(QStringLiteral("1:2-3"));
    WindowUnderTest ui;
    QVERIFY(chip->commands().isEmpty());

    // WHEN one notice comes from the device-change layer
    QVERIFY(QMetaObject::invokeMethod(ui.deviceNotice(), notice.toLatin1().constData()));

    // THEN its line stands in the log file (its line break before the
    // prefix) and in the log view, and only the set-changed notice lists and
    // selects the chip.
    const QString log = ui.newLogText();
    const QRegularExpression debugLine(QStringLiteral("\n\\[debug\\] \\[[-0-9: ]+\\] ") + line);
    QVERIFY2(log.contains(debugLine), qPrintable(log));
    QCOMPARE(log.count(QStringLiteral("WinEvent:")), 1);
    QVERIFY(ui.logViewText().contains(line));
    QCOMPARE(!chip->commands().isEmpty(), checksDevice);
    QCOMPARE(log.contains(QStringLiteral("device available")), checksDevice);
}

void MainWindowTest::burnFirstChip(WindowUnderTest& ui, const vchip::ChipPtr& chip, bool autoBurn)
{
    AppSettings::getInstance().setAutoBurn(autoBurn);
    QFile file(m_workDir->filePath(QStringLiteral("ids.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("SN1\nSN2\n");
    file.close();
    e2e::openDataFile(ui.keyTab(), file.fileName());

    KeyTabProbe page(ui.keyTab());
    feedBurst(ui, {"add", "bind"});
    if (!autoBurn) {
        QTRY_VERIFY(page.burnEnabled());
        page.burnButton()->click();
    }
    QTRY_COMPARE(page.tip(), QStringLiteral("烧写成功，请拔出设备"));
    QTRY_VERIFY(!page.isBurning());
    QCOMPARE(chip->savedValue(QStringLiteral("userid"), QStringLiteral("sn")), QByteArray("SN1"));
    QCOMPARE(page.selectedDevice(), QStringLiteral("1:2-3"));
    QCOMPARE(deviceChecks(ui), 1);
}

void MainWindowTest::chipSwappedWithinOneBurst_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("autoBurn");

    QTest::newRow("same port") << "1:2-3" << false;
    QTest::newRow("same port, automatic burning") << "1:2-3" << true;
    QTest::newRow("another port") << "1:4" << false;
    QTest::newRow("another port, automatic burning") << "1:4" << true;
}

void MainWindowTest::chipSwappedWithinOneBurst()
{
    QFETCH(QString, location);
    QFETCH(bool, autoBurn);

    vchip::ChipPtr burned = attachChip(QStringLiteral("1:2-3"));
    WindowUnderTest ui;
    burnFirstChip(ui, burned, autoBurn);
    if (QTest::currentTestFailed())
        return;

    // WHEN the burned chip is pulled and another plugged in so fast that the
    // udev events make one burst, so one device check
    vchip::detach(burned);
    vchip::ChipPtr next = attachChip(location);
    feedBurst(ui, {"unbind", "remove", "add", "bind"});
    QTRY_COMPARE(deviceChecks(ui), 2);

    // THEN the new chip is selected, as notices one by one would leave it,
    // and burned with the next row when burning is automatic
    KeyTabProbe page(ui.keyTab());
    QCOMPARE(page.selectedDevice(), location);
    QVERIFY(!next->commands().isEmpty());
    if (autoBurn) {
        QTRY_COMPARE(next->savedValue(QStringLiteral("userid"), QStringLiteral("sn")), QByteArray("SN2"));
        QTRY_COMPARE(e2e::usableCount(ui.keyTab()), QStringLiteral("0"));
    } else {
        QCOMPARE(page.tip(), QStringLiteral("设备已连接"));
        QVERIFY(page.deviceReady());
        QVERIFY(page.burnEnabled());
    }
    QTRY_VERIFY(!page.isBurning());
}

void MainWindowTest::burstLeavingTheSelectedChipKeepsIt_data()
{
    QTest::addColumn<bool>("otherReplaced");

    QTest::newRow("other chip pulled") << false;
    QTest::newRow("other chip swapped") << true;
}

void MainWindowTest::burstLeavingTheSelectedChipKeepsIt()
{
    QFETCH(bool, otherReplaced);

    // GIVEN two chips, the first burned automatically and still attached
    vchip::ChipPtr burned = attachChip(QStringLiteral("1:2-3"));
    vchip::ChipPtr other = attachChip(QStringLiteral("1:4"));
    WindowUnderTest ui;
    burnFirstChip(ui, burned, true);
    if (QTest::currentTestFailed())
        return;

    // WHEN the other chip goes (and another takes its port) in one burst
    vchip::detach(other);
    QStringList actions{"unbind", "remove"};
    vchip::ChipPtr replacement;
    if (otherReplaced) {
        replacement = attachChip(QStringLiteral("1:4"));
        actions << "add" << "bind";
    }
    feedBurst(ui, actions);
    QTRY_COMPARE(deviceChecks(ui), 2);

    // THEN nothing changes: the burned chip stays selected, nothing is probed
    // and nothing burned until it is pulled
    KeyTabProbe page(ui.keyTab());
    QCOMPARE(page.selectedDevice(), QStringLiteral("1:2-3"));
    QVERIFY(!page.isBurning());
    QCOMPARE(page.tip(), QStringLiteral("烧写成功，请拔出设备"));
    QCOMPARE(e2e::usableCount(ui.keyTab()), QStringLiteral("1"));
    if (replacement)
        QVERIFY(replacement->commands().isEmpty());
}

void MainWindowTest::libraryInitFailure()
{
    vchip::ChipPtr chip = vchip::attach(QStringLiteral("1:2-3"));
    vchip::failNextInit(LIBUSB_ERROR_NO_MEM);
    WindowUnderTest ui;

    // The window opens all the same; the failure is in the file and the view.
    QVERIFY(ui.isExposed());
    QVERIFY(ui.window()->isVisible());
    QCOMPARE(vchip::liveContexts(), 0);
    const QString log = ui.newLogText();
    QVERIFY2(log.contains(QRegularExpression(QStringLiteral("\\[error\\] \\[[-0-9: ]+\\] Failed to init Quillink!"))),
             qPrintable(log));
    QVERIFY(ui.logViewText().contains(QStringLiteral("[error] Failed to init Quillink!")));

    // A device check without the library finds nothing and touches nothing.
    emit ui.deviceNotice()->devicesChanged();
    QVERIFY(chip->commands().isEmpty());
    QCOMPARE(vchip::misusedContextCalls(), 0);
    ui.close();
    QCOMPARE(vchip::liveContexts(), 0);
}

void MainWindowTest::pagesAreWired()
{
    WindowUnderTest ui;
    auto* recordTab = ui.find<RecordTab>();
    auto* settingTab = ui.find<SettingTab>();
    auto* table = recordTab->findChild<QTableView*>()->model();
    QCOMPARE(table->rowCount(), 0);
    // The window's sheet gives the records table its alternating rows.
    QCOMPARE(recordTab->findChild<QTableView*>()->palette().color(QPalette::AlternateBase), QColor("#f5fafa"));

    // A finished burn adds the new records to the records page, once the
    // operator has opened it.
    emit menuItems(ui).at(1)->clicked();
    burn_record record;
    record.chip_id = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    record.key_name = QStringLiteral("sn");
    record.key_value = QStringLiteral("SN0001");
    record.burn_time = QDateTime::currentDateTime();
    QVERIFY(KeyDatabase::getInstance().insertBurnRecord(record) > 0);
    emit ui.keyTab()->burnFinished();
    QCOMPARE(table->rowCount(), 1);

    // Changed ID settings reach the records page's filter and the burn page.
    key_setting mac;
    mac.key_name = QStringLiteral("mac");
    mac.key_type = 1;
    mac.is_unique = 1;
    const int macId = KeyDatabase::getInstance().insertKeySetting(mac);
    QVERIFY(macId > 0);
    QVERIFY(KeyDatabase::getInstance().setKeySettingsUsed({macId}, true));
    const auto valueLabelCount = [&] {
        int count = 0;
        for (QLabel* label : ui.keyTab()->findChildren<QLabel*>())
            count += label->property("class").toString() == QLatin1String("uneditable_txt");
        return count;
    };
    const int labelsBefore = valueLabelCount();
    emit settingTab->keySettingUpdated();
    QCOMPARE(valueLabelCount(), labelsBefore + 1);
    auto* filter = recordTab->findChild<OrvComboBox*>();
    QVERIFY(filter->findText(QStringLiteral("mac")) >= 0);
}

void MainWindowTest::onlyTheMainWindowIsShown()
{
    // Start-up shows the main window alone: no page shows as a window of
    // its own, not even for a moment.
    ShownWindows shown;
    WindowUnderTest ui;
    QVERIFY(ui.isExposed());
    QCOMPARE(shown.classes.join(QStringLiteral(", ")), QStringLiteral("Fusetta"));
}

void MainWindowTest::loggingWhileTheLogViewIsMade()
{
    // GIVEN a logging rule under which Qt logs while the log view is made
    // (its text view lays out), after the logger's handler is in place
    QLoggingCategory::setFilterRules(QStringLiteral("qt.text.layout.debug=true"));
    {
        // WHEN the window starts and ends: it does not crash
        WindowUnderTest ui;
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(ui.isExposed());

        // THEN Qt's lines reached the log file; later lines reach the view too
        QVERIFY(ui.newLogText().contains(QStringLiteral("] layoutFrame")));
        qWarning("after start-up");
        QVERIFY(ui.logViewText().contains(QStringLiteral("after start-up")));
    }
}

void MainWindowTest::longSetAsideListLogsItsFirstChips()
{
    // GIVEN a list of 3,000 chips left by a stopped run
    const QString list = SetAsideList::pathIn(m_workDir->path());
    QByteArray chips;
    for (int i = 0; i < 3000; ++i)
        chips += "CHIP" + QByteArray::number(i).rightJustified(4, '0') + "\r\n";
    QVERIFY(writeFile(list, chips));
    const auto removeList = qScopeGuard([&list] { QFile::remove(list); });
    {
        // WHEN the window starts
        WindowUnderTest ui;
        KeyTabProbe probe(ui.keyTab());
        QTRY_COMPARE(probe.alertTexts().size(), 1);

        // THEN the log names the first 1,000 and the count, the alert says
        // where the whole list stays
        const QString log = ui.logViewText();
        QVERIFY(log.contains(QStringLiteral("CHIP0999")));
        QVERIFY(!log.contains(QStringLiteral("CHIP1000")));
        QVERIFY2(log.contains(QStringLiteral("3000 chips in all")), qPrintable(log.right(500)));
        QVERIFY2(probe.alertTexts().first().contains(
                     QStringLiteral("共 3000 个芯片（前 1000 个见日志，完整列表保留在 chips_to_set_aside.txt 中，直到点击确定）")),
                 qPrintable(probe.alertTexts().first()));
    }
    QCOMPARE(fileBytes(list), chips); // named again at the next start
}

QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
