// The burn records page as the operator sees it in the main window of fixed
// size: chip IDs too long for their column are told apart by their ends, and
// a cell that does not show its whole text gives it as a tool tip.
#include "support/main_window_fixture.h"

#include "elided_cell_tips.h"
#include "key_database.h"
#include "record_tab.h"

#include "orv_label.h"

#include <temp_work_dir.h>

#include <QDir>
#include <QHelpEvent>
#include <QSet>
#include <QTableView>
#include <QToolTip>
#include <QtTest>

#include <memory>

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

} // namespace

class TestRecordTabRender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void chipIdsToldApart();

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
    const QList<OrvLabel*> menu =
        ui.find<QWidget>(QStringLiteral("left_menu"))->findChildren<OrvLabel*>(QStringLiteral("menu_item"));
    QTest::mouseClick(menu.at(1), Qt::LeftButton);
    auto* table = ui.find<RecordTab>()->findChild<QTableView*>();
    QVERIFY(table->isVisible());
    QCOMPARE(table->model()->rowCount(), ids.size());
    QCoreApplication::processEvents();

    const QImage image = table->viewport()->grab().toImage();
    const QDir output(QCoreApplication::applicationDirPath() + QStringLiteral("/output"));
    output.mkpath(QStringLiteral("."));
    image.save(output.filePath(QStringLiteral("record_tab_chip_ids.png")));

    auto* tips = qobject_cast<ElidedCellTips*>(table->itemDelegate());
    QVERIFY(tips);
    QList<QImage> cells;
    QStringList shown;
    for (int row = 0; row < ids.size(); ++row) {
        const QModelIndex chip = table->model()->index(row, 0);
        QStyleOptionViewItem option;
        option.initFrom(table);
        option.rect = table->visualRect(chip);
        option.widget = table;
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
    QCOMPARE(QToolTip::text(), first.data().toString());
    QVERIFY(ids.contains(QToolTip::text()));
    QToolTip::hideText();
}

QTEST_MAIN(TestRecordTabRender)
#include "tst_record_tab_render.moc"
