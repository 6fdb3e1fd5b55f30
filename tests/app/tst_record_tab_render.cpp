// The burn records page as the operator sees it in the main window of fixed
// size: chip IDs too long for their column are told apart by their ends, a
// cell that does not show its whole text gives it as a tool tip, the burn
// time always shows whole, and no text makes the page wider.
#include "support/main_window_fixture.h"

#include "elided_cell_tips.h"
#include "key_database.h"
#include "record_tab.h"

#include "orv_combo_box.h"
#include "orv_label.h"

#include <shown_tool_tip.h>
#include <temp_work_dir.h>

#include <QDir>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTableView>
#include <QToolTip>
#include <QtTest>

#include <memory>

using mainwindow::liesInside;
using mainwindow::saveImage;
using mainwindow::WindowUnderTest;

namespace {

// Five chips whose IDs differ only in their last character.
QStringList chipIds()
{
    QStringList ids;
    for (int i = 1; i <= 5; ++i)
        ids << QStringLiteral("A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A%1").arg(i);
    return ids;
}

void showToolTipAt(QTableView* table, const QModelIndex& index)
{
    const QPoint pos = table->visualRect(index).center();
    QHelpEvent event(QEvent::ToolTip, pos, table->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(table->viewport(), &event);
}

// The cell as the table draws it.
QStyleOptionViewItem cellOption(QTableView* table, const QModelIndex& index)
{
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.rect = table->visualRect(index);
    option.widget = table;
    return option;
}

// A text of `length` characters ending in `last`.
QString textOf(int length, QChar fill, QChar last)
{
    return QString(length - 1, fill) + last;
}

// The records page shown in the main window.
QTableView* showRecordsPage(const WindowUnderTest& ui)
{
    const QList<OrvLabel*> menu =
        ui.find<QWidget>(QStringLiteral("left_menu"))->findChildren<OrvLabel*>(QStringLiteral("menu_item"));
    QTest::mouseClick(menu.at(1), Qt::LeftButton);
    mainwindow::settleLayouts();
    return ui.find<RecordTab>()->findChild<QTableView*>();
}


} // namespace

class TestRecordTabRender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void chipIdsToldApart();
    void textsOfEveryLength_data();
    void textsOfEveryLength();

private:
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestRecordTabRender::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
    QVERIFY(m_workDir->resetDatabase());
}

void TestRecordTabRender::chipIdsToldApart()
{
    const QStringList ids = chipIds();
    for (int i = 0; i < ids.size(); ++i) {
        burn_record record;
        record.chip_id = ids.at(i);
        record.key_name = QStringLiteral("sn");
        record.key_value = QStringLiteral("SN%1").arg(i + 1);
        record.burn_time = QDateTime(QDate(2024, 5, 1), QTime(8, 30, i));
        QVERIFY(KeyDatabase::getInstance().insertBurnRecord(record) > 0);
    }

    WindowUnderTest ui;
    QVERIFY(ui.isExposed());
    QTableView* table = showRecordsPage(ui);
    QVERIFY(table->isVisible());
    QCOMPARE(table->model()->rowCount(), ids.size());

    const QImage image = table->viewport()->grab().toImage();
    saveImage(table->viewport(), QStringLiteral("record_tab_chip_ids.png"));

    auto* tips = qobject_cast<ElidedCellTips*>(table->itemDelegate());
    QVERIFY(tips);
    QList<QImage> cells;
    QStringList shown;
    for (int row = 0; row < ids.size(); ++row) {
        const QModelIndex chip = table->model()->index(row, 0);
        const QStyleOptionViewItem option = cellOption(table, chip);
        // The ID does not fit its column: it shows its start and its end
        // around an ellipsis...
        const QString id = chip.data().toString();
        QVERIFY(!tips->textFits(option, chip));
        const QString text = tips->shownText(option, chip);
        QVERIFY2(text.contains(QChar(0x2026)) && text.size() < id.size(), qPrintable(text));
        const QStringList ends = text.split(QChar(0x2026));
        QVERIFY(id.startsWith(ends.first()) && id.endsWith(ends.last()) && ends.last().size() >= 2);
        shown << text;
        cells << image.copy(table->visualRect(chip));
    }
    // ...so that the rows read differently, one from another, on the screen too.
    QCOMPARE(QSet<QString>(shown.begin(), shown.end()).size(), ids.size());
    QVERIFY(!table->wordWrap());
    for (int a = 0; a < cells.size(); ++a)
        for (int b = a + 1; b < cells.size(); ++b)
            QVERIFY2(cells.at(a) != cells.at(b), qPrintable(QStringLiteral("rows %1 and %2 look alike").arg(a).arg(b)));

    // A name that fits has no tool tip; a shortened ID has itself as one.
    showToolTipAt(table, table->model()->index(0, 1));
    QVERIFY(!QToolTip::isVisible());
    const QModelIndex first = table->model()->index(0, 0);
    showToolTipAt(table, first);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(fusetta_test::toolTipText(), first.data().toString());
    QVERIFY(ids.contains(fusetta_test::toolTipText()));
    QToolTip::hideText();
}

void TestRecordTabRender::textsOfEveryLength_data()
{
    QTest::addColumn<int>("length"); // of every chip ID, ID name and value
    QTest::addColumn<bool>("cut");   // whether those are cut in the table
    QTest::newRow("1 character") << 1 << false;
    QTest::newRow("32 characters") << 32 << true;
    QTest::newRow("200 characters") << 200 << true;
}

void TestRecordTabRender::textsOfEveryLength()
{
    QFETCH(int, length);
    QFETCH(bool, cut);
    // GIVEN three chips' records, chip ID, ID name and value each `length`
    // characters long, and an ID of that name
    QVERIFY(m_workDir->resetDatabase());
    const QString name = textOf(length, QLatin1Char('N'), QLatin1Char('n'));
    key_setting setting;
    setting.key_name = name;
    setting.key_type = 1;
    QVERIFY(KeyDatabase::getInstance().insertKeySetting(setting) > 0);
    for (int i = 0; i < 3; ++i) {
        burn_record record;
        record.chip_id = textOf(length, QLatin1Char('C'), QChar('0' + i));
        record.key_name = name;
        record.key_value = textOf(length, QLatin1Char('V'), QChar('0' + i));
        record.burn_time = QDateTime(QDate(2024, 5, 1), QTime(8, 30, i));
        QVERIFY(KeyDatabase::getInstance().insertBurnRecord(record) > 0);
    }

    // WHEN the records page shows them
    WindowUnderTest ui;
    QVERIFY(ui.isExposed());
    QTableView* table = showRecordsPage(ui);
    QCOMPARE(table->model()->rowCount(), 3);
    saveImage(ui.find<RecordTab>(), QStringLiteral("record_tab_%1_characters.png").arg(length));
    auto* tips = qobject_cast<ElidedCellTips*>(table->itemDelegate());
    QVERIFY(tips);

    // THEN the table does not scroll sideways, its columns fill its width,
    // and the ID names take at most a quarter of it
    const QHeaderView* header = table->horizontalHeader();
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(header->length(), table->viewport()->width());
    QVERIFY(header->sectionSize(1) <= table->viewport()->width() / 4);

    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            const QModelIndex index = table->model()->index(row, column);
            const QString whole = index.data().toString();
            const QStyleOptionViewItem option = cellOption(table, index);
            const QString shown = tips->shownText(option, index);
            const QString where = QStringLiteral("row %1, column %2: %3").arg(row).arg(column).arg(shown);
            // The time always whole; the other texts cut exactly when long.
            const bool expectCut = column != 3 && cut;
            QCOMPARE(tips->textFits(option, index), !expectCut);
            if (!expectCut) {
                QVERIFY2(shown == whole, qPrintable(where));
                if (row == 0) { // the rows' cells alike: the tool tips of one
                    showToolTipAt(table, index);
                    QVERIFY2(!QToolTip::isVisible(), qPrintable(where));
                }
                continue;
            }
            // A cut text shows "…" between its start and its end, and gives
            // the whole text as its tool tip, within the screen's width.
            QVERIFY2(shown.count(QChar(0x2026)) == 1 && shown.size() < whole.size(), qPrintable(where));
            const QStringList ends = shown.split(QChar(0x2026));
            QVERIFY2(whole.startsWith(ends.first()) && whole.endsWith(ends.last()), qPrintable(where));
            if (row > 0)
                continue;
            showToolTipAt(table, index);
            QTRY_VERIFY2(QToolTip::isVisible(), qPrintable(where));
            QCOMPARE(fusetta_test::toolTipText(), whole);
            QVERIFY2(fusetta_test::toolTipWithinScreenWidth(), qPrintable(where));
            QToolTip::hideText();
            QTRY_VERIFY(!QToolTip::isVisible());
        }
    }
    // The time column is as wide as its text, "yyyy-MM-dd hh:mm:ss", needs.
    const QModelIndex time = table->model()->index(0, 3);
    QCOMPARE(time.data().toString(), QStringLiteral("2024-05-01 08:30:02"));
    QVERIFY(header->sectionSize(3) >= table->fontMetrics().horizontalAdvance(time.data().toString()));

    // The ID-name filter holds the name without widening the tool bar: the
    // export button stays on the page; a long name is cut, with the whole
    // name as its tool tip.
    auto* page = ui.find<RecordTab>();
    auto* filter = page->findChild<OrvComboBox*>();
    filter->setCurrentIndex(filter->findText(name));
    QCOMPARE(filter->currentText(), name);
    saveImage(filter->parentWidget(), QStringLiteral("record_tab_filter_%1_characters.png").arg(length));
    for (const QPushButton* button : page->findChildren<QPushButton*>())
        QVERIFY2(button->isVisible() && liesInside(button, page), qPrintable(button->text()));
    QVERIFY(liesInside(filter, page));
    QCOMPARE(filter->shownText() != name, cut);
}

QTEST_MAIN(TestRecordTabRender)
#include "tst_record_tab_render.moc"
