// Every combo box of the main window and of its log viewer, rendered at its
// place with a short, a mixed and a long value: a value that fits the field
// the box paints shows whole and has no tool tip; one that does not shows
// its start and "…", and its tool tip gives it whole within the screen.
#include "support/main_window_fixture.h"

#include "key_tab.h"
#include "record_tab.h"

#include "orv_combo_box.h"
#include "orv_label.h"
#include "orv_log_dialog.h"

#include <shown_tool_tip.h>
#include <temp_work_dir.h>

#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QToolTip>
#include <QtTest>

#include <memory>

using fusetta_test::askToolTip;
using fusetta_test::toolTipText;
using fusetta_test::toolTipWithinScreenWidth;
using mainwindow::saveImage;
using mainwindow::WindowUnderTest;

namespace {

const QChar ellipsis(0x2026);

// Every combo box of the window, by what it chooses.
const QStringList boxNames{QStringLiteral("source type"), QStringLiteral("ID name filter"),
                           QStringLiteral("font size")};

// The box of that name, on show where the operator finds it.
OrvComboBox* shownBox(const WindowUnderTest& ui, const QString& name)
{
    if (name == QLatin1String("font size")) {
        ui.logDialog()->show();
        if (!QTest::qWaitForWindowExposed(ui.logDialog()))
            return nullptr;
        return ui.logDialog()->findChild<OrvComboBox*>();
    }
    if (name == QLatin1String("ID name filter")) {
        const QList<OrvLabel*> menu =
            ui.find<QWidget>(QStringLiteral("left_menu"))->findChildren<OrvLabel*>(QStringLiteral("menu_item"));
        QTest::mouseClick(menu.at(1), Qt::LeftButton);
        mainwindow::settleLayouts();
        return ui.find<RecordTab>()->findChild<OrvComboBox*>();
    }
    return ui.keyTab()->findChild<OrvComboBox*>();
}

// Makes `value` the box's current item, adding it when the box lacks it,
// without the page acting on the choice.
void choose(OrvComboBox* box, const QString& value)
{
    const QSignalBlocker blocker(box);
    int index = box->findText(value);
    if (index < 0) {
        box->addItem(value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

// Where the box's style, which follows its style sheet, places a part.
QRect partOf(const QComboBox* box, QStyle::SubControl part)
{
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.subControls = QStyle::SC_All;
    return box->style()->subControlRect(QStyle::CC_ComboBox, &option, part, box);
}

// What the box paints left of where its drop-down begins at its own width,
// when `width` wide.
QImage paintedField(QComboBox* box, int width)
{
    const QSize size = box->size();
    const int field = partOf(box, QStyle::SC_ComboBoxArrow).left();
    box->resize(width, size.height());
    const QImage image = box->grab().toImage().copy(0, 0, field, size.height());
    box->resize(size);
    return image;
}

// With `value` its current item, the box shows it whole, as a box wide
// enough for it paints it, and has no tool tip; or it shows its start and
// "…", and its tool tip gives the value whole within the screen.
void checkShows(OrvComboBox* box, const QString& value, bool whole)
{
    choose(box, value);
    const int wideEnough = box->width() + box->fontMetrics().horizontalAdvance(value);
    QCOMPARE(paintedField(box, box->width()) == paintedField(box, wideEnough), whole);
    askToolTip(box);
    if (whole) {
        QCOMPARE(box->shownText(), value);
        QVERIFY(!QToolTip::isVisible());
        return;
    }
    const QString shown = box->shownText();
    QVERIFY2(shown.endsWith(ellipsis) && value.startsWith(shown.chopped(1)), qPrintable(shown));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(toolTipText(), value);
    QVERIFY(toolTipWithinScreenWidth());
    QToolTip::hideText();
}

} // namespace

class ComboBoxRenderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsItsValue_data();
    void showsItsValue();
    void cutAtTheFieldsEnd_data();
    void cutAtTheFieldsEnd();

private:
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void ComboBoxRenderTest::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
}

void ComboBoxRenderTest::showsItsValue_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("whole"); // whether the box at its place shows it whole

    const QString longValue = QStringLiteral("name_") + QString(191, QLatin1Char('x')) + QStringLiteral("_end");
    for (const QString& box : boxNames) {
        QTest::addRow("%s, 12", qPrintable(box)) << box << QStringLiteral("12") << true;
        // Only the source type box, which holds the value, is wide enough.
        QTest::addRow("%s, TXT文件", qPrintable(box)) << box << QStringLiteral("TXT文件") << (box == "source type");
        QTest::addRow("%s, 200 characters", qPrintable(box)) << box << longValue << false;
    }
}

void ComboBoxRenderTest::showsItsValue()
{
    QFETCH(QString, box);
    QFETCH(QString, value);
    QFETCH(bool, whole);
    // GIVEN the main window, whose only combo boxes are those of the table
    QVERIFY(m_workDir->resetDatabase());
    WindowUnderTest ui;
    QVERIFY(ui.isExposed());
    QCOMPARE(ui.window()->findChildren<QComboBox*>().size(), boxNames.size());
    OrvComboBox* combo = shownBox(ui, box);
    QVERIFY(combo && combo->isVisible());

    // WHEN the box's current item is the value, THEN it shows it whole or cut
    checkShows(combo, value, whole);
    saveImage(combo, QStringLiteral("combo_box_%1.png").arg(QTest::currentDataTag()));
}

void ComboBoxRenderTest::cutAtTheFieldsEnd_data()
{
    QTest::addColumn<QString>("box");
    for (const QString& box : boxNames)
        QTest::newRow(qPrintable(box)) << box;
}

void ComboBoxRenderTest::cutAtTheFieldsEnd()
{
    QFETCH(QString, box);
    // GIVEN a box, and the most eights that fit the field its style sheet
    // leaves between the padding and the drop-down
    QVERIFY(m_workDir->resetDatabase());
    WindowUnderTest ui;
    QVERIFY(ui.isExposed());
    OrvComboBox* combo = shownBox(ui, box);
    QVERIFY(combo && combo->isVisible());
    const int field = partOf(combo, QStyle::SC_ComboBoxEditField).width();
    QString eights(1, QLatin1Char('8'));
    while (combo->fontMetrics().horizontalAdvance(eights + QLatin1Char('8')) <= field)
        eights += QLatin1Char('8');

    // THEN those show whole, and one eight more is cut
    checkShows(combo, eights, true);
    if (QTest::currentTestFailed())
        return;
    checkShows(combo, eights + QLatin1Char('8'), false);
}

QTEST_MAIN(ComboBoxRenderTest)
#include "tst_combo_box_render.moc"
