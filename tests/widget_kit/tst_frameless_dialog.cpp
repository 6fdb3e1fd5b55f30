/*
 * Checks the frameless OrvDialog and its OrvTitleBar. It covers the pure border hit test and
 * manual-resize geometry, drag-resizing at borders only when switched on, the buttons each title
 * button type shows, and the defaults of a new dialog. It also covers title-bar mouse handling for
 * maximising, restoring and dragging, the closed signal, and the shared bar icon. Shown dialogs
 * come from shownDialog. Visible buttons are read by object name through visibleButtons in the
 * fixed order min, max, restore, close, so every expected list must follow that order.
 */
#include "orv_dialog.h"
#include "orv_title_bar.h"
#include "private/border_hit_test.h"
#include "private/frameless_resizer.h"
#include "support/mouse_helpers.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

// Registering BorderZone as a metatype lets it serve as a data column in hitTest_data.
Q_DECLARE_METATYPE(BorderZone)

namespace {

QStringList visibleButtons(OrvTitleBar* bar)
{
    QStringList names;
    // The order of this list fixes the order of the returned names. isHidden is used instead of
    // isVisible, so the check also works on dialogs that were never shown.
    for (const char* name : {"titlebar_min_btn", "titlebar_max_btn", "titlebar_restore_btn", "titlebar_close_btn"}) {
        auto* button = bar->findChild<QPushButton*>(QString::fromLatin1(name));
        // A button that does not exist is skipped like a hidden one.
        if (button && !button->isHidden())
            names << QString::fromLatin1(name);
    }
    return names;
}

std::unique_ptr<OrvDialog> shownDialog(QSize size = QSize(300, 200))
{
    // The second argument true builds a dialog with a title bar;
    // dialogWithoutTitleBarIgnoresTitleCalls passes false and gets none.
    auto dialog = std::make_unique<OrvDialog>(nullptr, true);
    dialog->setGeometry(QRect(QPoint(100, 100), size));
    dialog->show();
    // A failed expose only warns; the test's own comparisons then fail.
    if (!QTest::qWaitForWindowExposed(dialog.get()))
        qWarning("dialog not exposed");
    return dialog;
}

} // namespace

class TestFramelessDialog : public QObject
{
    Q_OBJECT
private slots:
    void hitTest_data();
    void hitTest();
    void resizeAtBorderOnlyWhenSwitchedOn();
    void manualResizeKeepsMinimumSize();
    void buttonSetsPerType_data();
    void buttonSetsPerType();
    void newDialogShowsCloseOnly();
    void dialogWithoutTitleBarIgnoresTitleCalls();
    void doubleClickMaximisesAndRestores();
    void dragMovesWindow();
    void dragBlockedWhileMaximised_data();
    void dragBlockedWhileMaximised();
    void closeButtonEmitsClosedOnce();
    void barIconAppliesToLaterTitleBars();
};

void TestFramelessDialog::hitTest_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<BorderZone>("zone");

    // A 100 x 80 window: borders are x 1..4 and 96..99, y 1..4 and 76..79.
    QTest::newRow("column 0") << QPoint(0, 40) << BorderZone::None;
    QTest::newRow("row 0") << QPoint(50, 0) << BorderZone::None;
    QTest::newRow("left") << QPoint(1, 40) << BorderZone::Left;
    QTest::newRow("left inner edge") << QPoint(4, 40) << BorderZone::Left;
    QTest::newRow("inside left") << QPoint(5, 40) << BorderZone::None;
    QTest::newRow("right") << QPoint(99, 40) << BorderZone::Right;
    QTest::newRow("right inner edge") << QPoint(96, 40) << BorderZone::Right;
    QTest::newRow("inside right") << QPoint(95, 40) << BorderZone::None;
    QTest::newRow("top") << QPoint(50, 1) << BorderZone::Top;
    QTest::newRow("bottom") << QPoint(50, 76) << BorderZone::Bottom;
    QTest::newRow("inside bottom") << QPoint(50, 75) << BorderZone::None;
    QTest::newRow("top-left") << QPoint(2, 3) << BorderZone::TopLeft;
    QTest::newRow("top-right") << QPoint(96, 1) << BorderZone::TopRight;
    // (4, 79) is both the left band's inner column and the bottom band's last row, so a point in
    // two bands reports the corner rather than either edge.
    QTest::newRow("bottom-left") << QPoint(4, 79) << BorderZone::BottomLeft;
    QTest::newRow("bottom-right") << QPoint(99, 79) << BorderZone::BottomRight;
    QTest::newRow("centre") << QPoint(50, 40) << BorderZone::None;
    QTest::newRow("outside right") << QPoint(100, 40) << BorderZone::None;
}

void TestFramelessDialog::hitTest()
{
    QFETCH(QPoint, pos);
    QFETCH(BorderZone, zone);
    // borderZoneAt works only from a position relative to the window and the window size, so no
    // widget is needed.
    QCOMPARE(borderZoneAt(pos, QSize(100, 80)), zone);
}

void TestFramelessDialog::resizeAtBorderOnlyWhenSwitchedOn()
{
    // GIVEN a shown dialog; offscreen refuses a system resize, so the
    // resizer falls back to resizing by hand.
    auto dialog = shownDialog();
    QWindow* window = dialog->windowHandle();
    QVERIFY(window);
    const QRect start = dialog->geometry();

    // WHEN dragged at the right border with drag-resizing off: nothing.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(298, 100));
    QTest::mouseMove(window, QPoint(338, 100));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(338, 100));
    QCOMPARE(dialog->geometry(), start);

    // WHEN switched on and dragged at the bottom-right corner.
    dialog->setDragResizable(true);
    // Hovering without a button already sets the diagonal cursor at the bottom-right corner,
    // before any press.
    QTest::mouseMove(window, QPoint(298, 198));
    QCOMPARE(dialog->cursor().shape(), Qt::SizeFDiagCursor);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(298, 198));
    QTest::mouseMove(window, QPoint(338, 218));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(338, 218));
    // QTRY_COMPARE polls because the new geometry may reach the widget only after the event loop
    // runs. The drag of (40, 20) grows the size by exactly that while the top-left stays fixed.
    QTRY_COMPARE(dialog->geometry(), QRect(start.topLeft(), start.size() + QSize(40, 20)));

    // THEN a move after the release resizes no more.
    QTest::mouseMove(window, QPoint(150, 100));
    QCOMPARE(dialog->size(), start.size() + QSize(40, 20));
    // Back in the interior, the cursor returns to the arrow.
    QCOMPARE(dialog->cursor().shape(), Qt::ArrowCursor);
}

void TestFramelessDialog::manualResizeKeepsMinimumSize()
{
    const QRect start(100, 100, 300, 200);
    const QSize minimum(120, 80);
    // Dragging the left and top edges by (-10, -20) moves them to 90 and 80 while the right and
    // bottom edges stay put, giving 310 by 220.
    QCOMPARE(resizedGeometry(start, Qt::LeftEdge | Qt::TopEdge, QPoint(-10, -20), minimum),
             QRect(90, 80, 310, 220));
    // Moving the left edge 500 to the right would make the width negative. The width is clamped to
    // the minimum 120 with the right edge held at 400, so x = 400 - 120 = 280.
    QCOMPARE(resizedGeometry(start, Qt::LeftEdge, QPoint(500, 0), minimum),
             QRect(280, 100, 120, 200));
    // Moving the bottom edge up 500 clamps the height to the minimum 80 while the top stays at
    // 100.
    QCOMPARE(resizedGeometry(start, Qt::BottomEdge, QPoint(0, -500), minimum),
             QRect(100, 100, 300, 80));
}

void TestFramelessDialog::buttonSetsPerType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("buttons");

    const QString min = "titlebar_min_btn", max = "titlebar_max_btn", close = "titlebar_close_btn";
    QTest::newRow("MinAndClose") << int(OrvTitleBar::MinAndClose) << QStringList{min, close};
    QTest::newRow("MaxAndClose") << int(OrvTitleBar::MaxAndClose) << QStringList{max, close};
    QTest::newRow("MinMaxAndClose") << int(OrvTitleBar::MinMaxAndClose) << QStringList{min, max, close};
    QTest::newRow("CloseOnly") << int(OrvTitleBar::CloseOnly) << QStringList{close};
    // A value outside the enum falls back to the close button alone.
    QTest::newRow("unknown value") << 7 << QStringList{close};
}

void TestFramelessDialog::buttonSetsPerType()
{
    QFETCH(int, type);
    QFETCH(QStringList, buttons);

    OrvDialog dialog(nullptr, true);
    // Switching to MinMaxAndClose first shows every button, so each row also proves that its type
    // hides the buttons it does not list.
    dialog.setTitleButtonType(OrvTitleBar::MinMaxAndClose);
    dialog.setTitleButtonType(static_cast<OrvTitleBar::ButtonType>(type));
    QCOMPARE(visibleButtons(dialog.titleBar()), buttons);
}

void TestFramelessDialog::newDialogShowsCloseOnly()
{
    OrvDialog dialog(nullptr, true);
    QCOMPARE(visibleButtons(dialog.titleBar()), QStringList{"titlebar_close_btn"});
    QCOMPARE(int(dialog.windowFlags()), 0x4803);
    QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
    // The bar height matches the 30 x 30 title buttons checked below.
    QCOMPARE(dialog.titleBar()->height(), 30);

    auto* close = dialog.titleBar()->findChild<QPushButton*>("titlebar_close_btn");
    QCOMPARE(close->toolTip(), QString("关闭"));
    QCOMPARE(close->property("class").toString(), QString("titlebar_btn"));
    QCOMPARE(close->size(), QSize(30, 30));
    QCOMPARE(close->text(), QString(QChar(0xF00D)));
}

void TestFramelessDialog::dialogWithoutTitleBarIgnoresTitleCalls()
{
    OrvDialog dialog(nullptr, false);
    QVERIFY(!dialog.titleBar());
    QVERIFY(!dialog.findChild<OrvTitleBar*>());
    // With no title bar these calls must simply return; the test passes if nothing crashes.
    dialog.setTitle("x");
    dialog.setTitleButtonType(OrvTitleBar::MinMaxAndClose);
    // The content area exists even without a title bar and is found by its object name.
    QCOMPARE(dialog.contentArea()->objectName(), QString("dialog_content"));
}

void TestFramelessDialog::doubleClickMaximisesAndRestores()
{
    auto dialog = shownDialog();
    dialog->setTitleButtonType(OrvTitleBar::MinMaxAndClose);
    OrvTitleBar* bar = dialog->titleBar();

    // (40, 15) lies in the 30-high bar, left of the buttons; each double-click toggles maximised
    // state.
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(40, 15));
    QTRY_VERIFY(dialog->isMaximized());
    // While the dialog is maximised, the restore button takes the place of max.
    QCOMPARE(visibleButtons(bar), (QStringList{"titlebar_min_btn", "titlebar_restore_btn", "titlebar_close_btn"}));

    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(40, 15));
    QTRY_VERIFY(!dialog->isMaximized());
    QCOMPARE(visibleButtons(bar), (QStringList{"titlebar_min_btn", "titlebar_max_btn", "titlebar_close_btn"}));
}

void TestFramelessDialog::dragMovesWindow()
{
    auto dialog = shownDialog();
    OrvTitleBar* bar = dialog->titleBar();
    const QPoint start = dialog->pos();

    sendMouse(bar, QEvent::MouseButtonPress, QPoint(40, 15));
    // A pointer offset of (25, 10) from the press point moves the window by the same amount.
    sendMouse(bar, QEvent::MouseMove, QPoint(40, 15) + QPoint(25, 10), Qt::NoButton);
    QTRY_COMPARE(dialog->pos(), start + QPoint(25, 10));
    // The last position follows the pointer: a second step adds only its own.
    sendMouse(bar, QEvent::MouseMove, QPoint(40, 15) + QPoint(5, 5), Qt::NoButton);
    // The offsets are in bar coordinates, which move with the window. The second step of (5, 5)
    // therefore adds to the first (25, 10), for (30, 15) in total.
    QTRY_COMPARE(dialog->pos(), start + QPoint(30, 15));

    sendMouse(bar, QEvent::MouseButtonRelease, QPoint(45, 20), Qt::LeftButton, Qt::NoButton);
    sendMouse(bar, QEvent::MouseMove, QPoint(90, 20), Qt::NoButton, Qt::NoButton);
    // After the release a move must not drag; the wait gives any queued move time to land before
    // the comparison.
    QTest::qWait(20);
    QCOMPARE(dialog->pos(), start + QPoint(30, 15));
}

void TestFramelessDialog::dragBlockedWhileMaximised_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("moves");
    QTest::newRow("MinMaxAndClose maximised") << int(OrvTitleBar::MinMaxAndClose) << false;
    QTest::newRow("CloseOnly") << int(OrvTitleBar::CloseOnly) << true;
}

void TestFramelessDialog::dragBlockedWhileMaximised()
{
    QFETCH(int, type);
    QFETCH(bool, moves);

    auto dialog = shownDialog();
    dialog->setTitleButtonType(static_cast<OrvTitleBar::ButtonType>(type));
    OrvTitleBar* bar = dialog->titleBar();
    if (type == OrvTitleBar::MinMaxAndClose) {
        // Maximising goes through the bar itself. The extra wait lets the window settle, so a late
        // geometry change is not mistaken for a drag.
        bar->toShowMaximized();
        QTRY_VERIFY(dialog->isMaximized());
        QTest::qWait(50);
    }
    const QPoint start = dialog->pos();

    sendMouse(bar, QEvent::MouseButtonPress, QPoint(40, 15));
    sendMouse(bar, QEvent::MouseMove, QPoint(60, 25), Qt::NoButton);
    QTest::qWait(20);
    // Only the maximised row must stay put; the CloseOnly row is an unmaximised control showing
    // that the same drag does move the window.
    QCOMPARE(dialog->pos() != start, moves);
}

void TestFramelessDialog::closeButtonEmitsClosedOnce()
{
    auto dialog = shownDialog();
    QList<QCloseEvent*> events;
    // The lambda records the event pointer of each closed emission, so both the count and the
    // pointer can be checked.
    connect(dialog.get(), &OrvDialog::closed, this, [&events](QCloseEvent* event) { events << event; });
    QTest::mouseClick(dialog->titleBar()->findChild<QPushButton*>("titlebar_close_btn"), Qt::LeftButton);
    QCOMPARE(events.count(), 1);
    QVERIFY(events.first());
    QVERIFY(dialog->isHidden());
    // A result of 0 is QDialog::Rejected: closing through the title button does not accept the
    // dialog.
    QCOMPARE(dialog->result(), 0);
}

void TestFramelessDialog::barIconAppliesToLaterTitleBars()
{
    OrvTitleBar before(nullptr);
    auto* beforeIcon = before.findChildren<QLabel*>().first();
    // A title bar built before any bar icon is set has a null pixmap and no margins on its icon
    // label.
    QVERIFY(beforeIcon->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(beforeIcon->contentsMargins(), QMargins());

    QPixmap red(32, 32);
    red.fill(Qt::red);
    // setBarIcon is static and applies to title bars built after the call; the bar built earlier
    // keeps its empty icon, as checked below.
    OrvTitleBar::setBarIcon(QIcon(red));
    OrvTitleBar after(nullptr);
    auto* afterIcon = after.findChildren<QLabel*>().first();
    // The 32 x 32 source is shown at 18 x 18.
    QCOMPARE(afterIcon->pixmap(Qt::ReturnByValue).size(), QSize(18, 18));
    QCOMPARE(afterIcon->contentsMargins(), QMargins(5, 0, 5, 0));
    QVERIFY(beforeIcon->pixmap(Qt::ReturnByValue).isNull());
    // Resetting the icon keeps later tests from inheriting it.
    OrvTitleBar::setBarIcon(QIcon());
}

QTEST_MAIN(TestFramelessDialog)
#include "tst_frameless_dialog.moc"
