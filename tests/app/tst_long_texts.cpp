// The ID burn page and the ID settings page in the main window of fixed
// size with 200-character values and ID names: nothing widens a page, the
// folder button and the source box stay in view, a long text shows what
// fits with "…" and gives the whole text as its tool tip, within the
// screen's width, and what burns is the whole value. The longest tip wraps
// left of "烧写".
#include "support/e2e_operator.h"
#include "support/key_tab_probe.h"
#include "support/main_window_fixture.h"
#include "support/record_files.h"

#include "key_database.h"
#include "setting_tab.h"

#include "orv_elided_label.h"
#include "orv_label.h"

#include <shown_tool_tip.h>
#include <temp_work_dir.h>
#include <virtual_chip.h>

#include <QFile>
#include <QFormLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QtTest>

using fusetta_test::askToolTip;
using fusetta_test::toolTipText;
using fusetta_test::toolTipWithinScreenWidth;
using mainwindow::liesInside;
using mainwindow::saveImage;
using mainwindow::settleLayouts;
using mainwindow::WindowUnderTest;

namespace {

const QChar ellipsis(0x2026);

// 200 characters that differ from other such texts at both ends.
QString longText(const QString& start, const QString& end)
{
    return start + QString(200 - start.size() - end.size(), QLatin1Char('x')) + end;
}

const QString longName = longText(QStringLiteral("name_"), QStringLiteral("_end"));
const QString serial = longText(QStringLiteral("SN-"), QStringLiteral("-0017"));
const QString mac = longText(QStringLiteral("MAC-"), QStringLiteral("-00FF"));

// A label that shows part of its text: "…" painted, text() whole, and the
// tool tip whole within the screen's width.
void checkCut(OrvElidedLabel* label, const QString& whole)
{
    QVERIFY(label);
    QCOMPARE(label->text(), whole);
    QVERIFY2(label->isElided() && label->shownText().count(ellipsis) == 1, qPrintable(label->shownText()));
    askToolTip(label);
    QCOMPARE(toolTipText(), whole);
    QVERIFY(toolTipWithinScreenWidth());
    QToolTip::hideText();
}

void showPage(const WindowUnderTest& ui, int page)
{
    const QList<OrvLabel*> menu =
        ui.find<QWidget>(QStringLiteral("left_menu"))->findChildren<OrvLabel*>(QStringLiteral("menu_item"));
    QTest::mouseClick(menu.at(page), Qt::LeftButton);
    settleLayouts();
}

} // namespace

class LongTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void burnPageFitsLongTexts();
    void longTipWrapsBesideBurnButton();
    void longValuesBurnWhole();
    void settingsPageFitsLongNames();

private:
    // The burn page with "sn" and the long-named ID, a row of long values
    // loaded from a file with a long name.
    void loadLongRow(const WindowUnderTest& ui);

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void LongTextsTest::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
}

void LongTextsTest::init()
{
    QVERIFY(m_workDir->resetDatabase());
    key_setting setting;
    setting.key_name = longName;
    setting.key_type = 1;
    setting.is_unique = 1;
    const int id = KeyDatabase::getInstance().insertKeySetting(setting);
    QVERIFY(id > 0);
    QVERIFY(KeyDatabase::getInstance().setKeySettingsUsed({id}, true));
}

void LongTextsTest::cleanup()
{
    vchip::reset();
}

void LongTextsTest::loadLongRow(const WindowUnderTest& ui)
{
    QFile file(m_workDir->filePath(QString(150, QLatin1Char('p')) + QStringLiteral(".txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write((serial + QLatin1Char(',') + mac + QStringLiteral("\n")).toLatin1());
    file.close();
    e2e::openDataFile(ui.keyTab(), file.fileName());
    QCOMPARE(e2e::usableCount(ui.keyTab()), QStringLiteral("1"));
    settleLayouts();
}

void LongTextsTest::burnPageFitsLongTexts()
{
    WindowUnderTest ui;
    QVERIFY(ui.isExposed());
    loadLongRow(ui);
    if (QTest::currentTestFailed())
        return;
    KeyTab* page = ui.keyTab();
    KeyTabProbe probe(page);
    saveImage(page, QStringLiteral("key_tab_long_texts.png"));

    // The page keeps its place; its form does not scroll sideways, and the
    // source box and the folder button are in view.
    QVERIFY(liesInside(page, ui.find<QWidget>(QStringLiteral("right_content"))));
    auto* area = page->findChild<QScrollArea*>();
    QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
    for (QWidget* widget : {static_cast<QWidget*>(probe.sourceTypeBox()), static_cast<QWidget*>(probe.openButton())})
        QVERIFY2(widget->isVisible() && liesInside(widget, area->viewport()), widget->metaObject()->className());

    // Each value, the long ID name and the path show what fits, in view;
    // the burn reads the whole value.
    QCOMPARE(probe.shownRow(), (QStringList{serial, mac}));
    auto* form = page->findChild<QFormLayout*>();
    const QStringList values{serial, mac};
    for (int i = 0; i < values.size(); ++i) {
        auto* label = qobject_cast<OrvElidedLabel*>(probe.valueLabel(i));
        checkCut(label, values.at(i));
        QVERIFY(liesInside(label, area->viewport()));
        // The start and the end of a value are shown: that is where values differ.
        const QStringList sides = label->shownText().split(ellipsis);
        QVERIFY(values.at(i).startsWith(sides.first()) && values.at(i).endsWith(sides.last()));
        QVERIFY(sides.first().size() >= 2 && sides.last().size() >= 2);
    }
    auto* nameLabel = qobject_cast<OrvElidedLabel*>(form->labelForField(probe.valueLabel(1)));
    checkCut(nameLabel, longName);
    QVERIFY(liesInside(nameLabel, area->viewport()));
    auto* snLabel = qobject_cast<OrvElidedLabel*>(form->labelForField(probe.valueLabel(0)));
    QVERIFY(snLabel && !snLabel->isElided());
    auto* pathLabel = qobject_cast<OrvElidedLabel*>(probe.pathLabel());
    checkCut(pathLabel, probe.pathToolTip());
    QVERIFY(pathLabel->shownText().endsWith(ellipsis));
}

// The tip naming a record file with damaged lines, as long as a tip gets,
// wraps left of "烧写" and shows whole; a tip of one line after it leaves
// the row and the button where they were.
void LongTextsTest::longTipWrapsBesideBurnButton()
{
    const QString damagedTip = QStringLiteral("烧写记录文件 unsaved_records.csv 有损坏的行，请修复后再按烧写");
    QFile damaged(record_files::unsavedFile(m_workDir->path()));
    QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write("x\n") == 2);
    damaged.close();
    const auto removeFile = qScopeGuard([&] { damaged.remove(); });
    WindowUnderTest ui;
    QVERIFY(ui.isExposed());
    KeyTab* page = ui.keyTab();
    KeyTabProbe probe(page);
    QTRY_COMPARE(probe.alertTexts().size(), 1);
    probe.acknowledgeAlerts();
    QTRY_COMPARE(probe.tip(), damagedTip);
    settleLayouts();
    saveImage(page, QStringLiteral("key_tab_long_tip.png"));

    // The tip's whole area lies left of the button, inside the page, and
    // high enough for its wrapped lines; on one line it would not fit.
    QLabel* tip = nullptr;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text() == damagedTip)
            tip = label;
    }
    QVERIFY(tip);
    QCOMPARE(probe.tipClass(), QStringLiteral("tip_burn_fail"));
    const auto areaOf = [page](const QWidget* widget) { return QRect(widget->mapTo(page, QPoint(0, 0)), widget->size()); };
    const QRect tipArea = areaOf(tip);
    const QRect buttonArea = areaOf(probe.burnButton());
    QVERIFY2(tipArea.right() < buttonArea.left(),
             qPrintable(QStringLiteral("the tip ends at %1, the button starts at %2").arg(tipArea.right()).arg(buttonArea.left())));
    QVERIFY(liesInside(tip, page) && liesInside(probe.burnButton(), page));
    QVERIFY(tip->fontMetrics().horizontalAdvance(damagedTip) > tip->contentsRect().width());
    QVERIFY(tip->wordWrap());
    QVERIFY(tip->height() >= tip->heightForWidth(tip->width()));

    // WHEN the file is mended, the tip turns short: nothing moves.
    QVERIFY(damaged.remove());
    QTRY_COMPARE_WITH_TIMEOUT(probe.tip(), QStringLiteral("设备未连接"), 20000);
    settleLayouts();
    saveImage(page, QStringLiteral("key_tab_short_tip.png"));
    QCOMPARE(areaOf(tip), tipArea);
    QCOMPARE(areaOf(probe.burnButton()), buttonArea);
}

void LongTextsTest::longValuesBurnWhole()
{
    vchip::ChipPtr chip = chipfixture::freshChip();
    WindowUnderTest ui;
    loadLongRow(ui);
    if (QTest::currentTestFailed())
        return;
    mainwindow::feedUdevEvent(ui.deviceNotice(), QStringLiteral("add"));
    QTRY_COMPARE(e2e::tipText(ui.keyTab()), QStringLiteral("设备已连接"));

    QTest::mouseClick(e2e::burnButton(ui.keyTab()), Qt::LeftButton);
    QTRY_COMPARE(e2e::tipText(ui.keyTab()), QStringLiteral("烧写成功，请拔出设备"));

    // The chip and the records hold the whole values, not what was painted.
    QCOMPARE(chip->savedValue(QStringLiteral("userid"), QStringLiteral("sn")), serial.toLatin1());
    QCOMPARE(chip->savedValue(QStringLiteral("userid"), longName), mac.toLatin1());
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord(QStringLiteral("sn"), serial).chip_id, chipfixture::chipIdText);
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord(longName, mac).chip_id, chipfixture::chipIdText);
    QCOMPARE(e2e::usableCount(ui.keyTab()), QStringLiteral("0"));
}

void LongTextsTest::settingsPageFitsLongNames()
{
    WindowUnderTest ui;
    QVERIFY(ui.isExposed());
    showPage(ui, 2);
    auto* page = ui.find<SettingTab>();
    saveImage(page, QStringLiteral("setting_tab_long_name.png"));

    // The page keeps its place and its list does not scroll sideways; every
    // button, the rows' "修改" among them, is in view.
    QVERIFY(liesInside(page, ui.find<QWidget>(QStringLiteral("right_content"))));
    auto* area = page->findChild<QScrollArea*>(QStringLiteral("key_area"));
    QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
    const QList<QPushButton*> buttons = page->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 6); // two rows' "修改", then the tool bar's four
    for (QPushButton* button : buttons) {
        QVERIFY2(button->isVisible() && liesInside(button, page), qPrintable(button->text()));
        if (area->isAncestorOf(button))
            QVERIFY2(liesInside(button, area->viewport()), qPrintable(button->text()));
    }

    // The long name shows what fits; the short one whole.
    OrvElidedLabel* longLabel = nullptr;
    for (OrvElidedLabel* label : page->findChildren<OrvElidedLabel*>()) {
        if (label->text() == longName)
            longLabel = label;
        else
            QCOMPARE(label->isElided(), false);
    }
    checkCut(longLabel, longName);
    QVERIFY(liesInside(longLabel, area->viewport()));
}

QTEST_MAIN(LongTextsTest)
#include "tst_long_texts.moc"
