#include "support/main_window_fixture.h"

#include "key_database.h"
#include "record_tab.h"
#include "setting_tab.h"

#include "orv_combo_box.h"
#include "orv_label.h"

#include <temp_work_dir.h>
#include <virtual_chip.h>

#include <QApplication>
#include <QFile>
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
    void libraryInitFailure();
    void pagesAreWired();

private:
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

QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
