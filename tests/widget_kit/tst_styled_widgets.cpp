/*
 * Checks the kit's styled widgets, one behaviour per slot: the combo box's old/new index signal
 * and its refusal of wheel scrolling, the label's click, hover and background fill, button border
 * colours per state, the check box built from an indicator label plus an optional text label, and
 * the radio button's layout and colours. Most checks drive the widgets through QTest mouse helpers
 * or events sent with QApplication::sendEvent, and observe signals with QSignalSpy. Pixel checks
 * render off-screen with grab(), so the widget is not shown there. Click and focus checks show the
 * window first and wait until it is exposed.
 */
#include "font_awesome.h"
#include "orv_button.h"
#include "orv_check_box.h"
#include "orv_combo_box.h"
#include "orv_label.h"
#include "orv_line_edit.h"
#include "orv_radio_button.h"
#include "support/mouse_helpers.h"

#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

class TestStyledWidgets : public QObject
{
    Q_OBJECT
private slots:
    void comboReportsOldAndNewIndex();
    void comboIgnoresWheel_data();
    void comboIgnoresWheel();
    void labelClickOnLeftRelease();
    void buttonAndLabelReportHover();
    void labelBackgroundColour();
    void buttonStyleFollowsState();
    void checkBoxWithoutText();
    void checkBoxText();
    void checkBoxSetCheckedEmitsNothing();
    void checkBoxUserClick_data();
    void checkBoxUserClick();
    void checkBoxDisabledIgnoresClicks();
    void radioButtonSize();
    void radioButtonColours();
    void radioButtonClickOnText();
};

void TestStyledWidgets::comboReportsOldAndNewIndex()
{
    OrvComboBox box;
    QSignalSpy changes(&box, &OrvComboBox::indexChanged);
    box.addItem("a");
    box.addItems({"b", "c"});
    box.setCurrentIndex(2);
    box.setCurrentText("b");
    QCOMPARE(changes.count(), 3);
    // Adding the first item to an empty combo selects it, which is reported as 0 to 0; each later
    // pair is (old, new): 0 to 2 by index, then 2 to 1 by matching text.
    QCOMPARE(changes.at(0), (QVariantList{0, 0}));
    QCOMPARE(changes.at(1), (QVariantList{0, 2}));
    QCOMPARE(changes.at(2), (QVariantList{2, 1}));
}

void TestStyledWidgets::comboIgnoresWheel_data()
{
    QTest::addColumn<bool>("focused");
    QTest::newRow("unfocused") << false;
    QTest::newRow("focused") << true;
}

void TestStyledWidgets::comboIgnoresWheel()
{
    QFETCH(bool, focused);
    OrvComboBox box;
    box.addItems({"a", "b", "c"});
    box.setCurrentIndex(1);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    if (focused) {
        box.activateWindow();
        box.setFocus();
    }
    QSignalSpy changes(&box, &OrvComboBox::indexChanged);

    // One notch up, then two down; index 1 must survive them with and without keyboard focus, and
    // no indexChanged may fire.
    for (int delta : {120, -120, -120}) {
        // The angle delta of ±120 is one standard wheel notch, and the pixel delta is empty, so
        // only the angle delta carries the scroll.
        QWheelEvent wheel(QPointF(10, 10), QPointF(box.mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&box, &wheel);
    }
    QCOMPARE(box.currentIndex(), 1);
    QCOMPARE(changes.count(), 0);
}

void TestStyledWidgets::labelClickOnLeftRelease()
{
    OrvLabel label("x");
    // ClickFocus lets the test check that a left release also gives the label focus.
    label.setFocusPolicy(Qt::ClickFocus);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    label.activateWindow();
    QSignalSpy clicks(&label, &OrvLabel::clicked);

    QTest::mousePress(&label, Qt::LeftButton);
    // clicked fires on release, not on press.
    QCOMPARE(clicks.count(), 0);
    QTest::mouseRelease(&label, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
    QTRY_VERIFY(label.hasFocus());

    // A right click emits nothing.
    QTest::mouseClick(&label, Qt::RightButton);
    QCOMPARE(clicks.count(), 1);
}

void TestStyledWidgets::buttonAndLabelReportHover()
{
    OrvButton button("ok");
    OrvLabel label("x");
    QSignalSpy buttonHover(&button, &OrvButton::hover);
    QSignalSpy labelHover(&label, &OrvLabel::hover);
    // Each widget receives Enter, then Leave, and is expected to emit hover(true), then
    // hover(false).
    for (QWidget* widget : {static_cast<QWidget*>(&button), static_cast<QWidget*>(&label)}) {
        QEvent enter(QEvent::Enter);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &enter);
        QApplication::sendEvent(widget, &leave);
    }
    QCOMPARE(buttonHover.count(), 2);
    QCOMPARE(buttonHover.at(0).first().toBool(), true);
    QCOMPARE(buttonHover.at(1).first().toBool(), false);
    QCOMPARE(labelHover.count(), 2);
    QCOMPARE(labelHover.at(0).first().toBool(), true);
    QCOMPARE(labelHover.at(1).first().toBool(), false);
    // The button also shows a pointing-hand cursor.
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
}

void TestStyledWidgets::labelBackgroundColour()
{
    OrvLabel label;
    label.resize(20, 10);
    label.setBackgroundColor(QColor("#12ab34"));
    // grab() paints the unshown label; the corners (0,0) and (19,9) of the 20x10 label show that
    // the fill covers the whole area.
    const QImage image = label.grab().toImage();
    QCOMPARE(image.pixelColor(0, 0), QColor("#12ab34"));
    QCOMPARE(image.pixelColor(19, 9), QColor("#12ab34"));
}

void TestStyledWidgets::buttonStyleFollowsState()
{
    // The style sheet reaches the screen: border colour per state.
    OrvButton button("确定");
    button.resize(80, 27);
    const int middle = button.height() / 2;
    // Pixel (0, middle) lies on the left border, whose colour the style sheet sets per enabled
    // state.
    QCOMPARE(button.grab().toImage().pixelColor(0, middle), QColor("#83a6d9"));
    button.setEnabled(false);
    const QImage disabled = button.grab().toImage();
    QCOMPARE(disabled.pixelColor(0, middle), QColor("#d3d4d9"));
    // The disabled text colour comes from the palette's Disabled group.
    QCOMPARE(button.palette().color(QPalette::Disabled, QPalette::ButtonText), QColor("#8d8d8d"));
}

void TestStyledWidgets::checkBoxWithoutText()
{
    OrvCheckBox box;
    QCOMPARE(box.text(), QString());
    // Without text, only the indicator label exists, the width is not capped and the indicator,
    // found by object name, is a fixed 15x15 box.
    QCOMPARE(box.findChildren<OrvLabel*>().size(), 1);
    QCOMPARE(box.maximumWidth(), QWIDGETSIZE_MAX);
    auto* indicator = box.findChild<OrvLabel*>("orv_checkbox_indicator");
    QVERIFY(indicator);
    QCOMPARE(indicator->size(), QSize(15, 15));
}

void TestStyledWidgets::checkBoxText()
{
    OrvCheckBox box("自动烧写");
    QCOMPARE(box.text(), QString("自动烧写"));
    auto labels = box.findChildren<OrvLabel*>();
    QCOMPARE(labels.size(), 2);
    // Only the indicator has an object name, so the unnamed label is the text label.
    OrvLabel* textLabel = labels.at(0)->objectName().isEmpty() ? labels.at(0) : labels.at(1);
    // Both the width and the minimum width equal the text's advance plus 20 pixels.
    const int expected = QFontMetrics(textLabel->font()).horizontalAdvance("自动烧写") + 20;
    QCOMPARE(box.width(), expected);
    QCOMPARE(box.minimumWidth(), expected);

    // An empty text keeps the text and the width.
    box.setText("");
    QCOMPARE(box.text(), QString("自动烧写"));
    QCOMPARE(box.minimumWidth(), expected);
}

void TestStyledWidgets::checkBoxSetCheckedEmitsNothing()
{
    OrvCheckBox box("x");
    QSignalSpy clicks(&box, &OrvCheckBox::clicked);
    auto* indicator = box.findChild<OrvLabel*>("orv_checkbox_indicator");
    // setChecked changes the indicator's glyph and font but never emits clicked, unlike a user
    // click.
    box.setChecked(true);
    QVERIFY(box.isChecked());
    // When checked, the indicator shows a single glyph in the FontAwesome font; when unchecked, it
    // shows no text.
    QCOMPARE(indicator->text(), QString(QChar(0xF00C)));
    QCOMPARE(indicator->font().family(), FontAwesome::getInstance()->getFont().family());
    box.setChecked(false);
    QCOMPARE(indicator->text(), QString());
    QCOMPARE(clicks.count(), 0);
}

void TestStyledWidgets::checkBoxUserClick_data()
{
    QTest::addColumn<bool>("onText");
    QTest::newRow("indicator") << false;
    QTest::newRow("text") << true;
}

void TestStyledWidgets::checkBoxUserClick()
{
    QFETCH(bool, onText);
    OrvCheckBox box("锁定");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.activateWindow();
    QSignalSpy clicks(&box, &OrvCheckBox::clicked);
    auto* indicator = box.findChild<OrvLabel*>("orv_checkbox_indicator");
    // For the text row the target is the other label; a click on either part toggles the box.
    OrvLabel* target = indicator;
    if (onText) {
        for (auto* label : box.findChildren<OrvLabel*>())
            if (label != indicator)
                target = label;
    }

    QTest::mouseClick(target, Qt::LeftButton);
    QVERIFY(box.isChecked());
    QTest::mouseClick(target, Qt::LeftButton);
    QVERIFY(!box.isChecked());
    // Each user click emits clicked with the new state, and the box ends up with focus.
    QCOMPARE(clicks.count(), 2);
    QCOMPARE(clicks.at(0).first().toBool(), true);
    QCOMPARE(clicks.at(1).first().toBool(), false);
    QTRY_VERIFY(box.hasFocus());
}

void TestStyledWidgets::checkBoxDisabledIgnoresClicks()
{
    OrvCheckBox box("锁定");
    box.setEnabled(false);
    QSignalSpy clicks(&box, &OrvCheckBox::clicked);
    // Disabling the box disables its labels; emitting their clicked signal directly skips the
    // mouse path and shows that the box itself ignores it while disabled.
    for (auto* label : box.findChildren<OrvLabel*>()) {
        QVERIFY(!label->isEnabled());
        emit label->clicked();
    }
    QVERIFY(!box.isChecked());
    QCOMPARE(clicks.count(), 0);
}

void TestStyledWidgets::radioButtonSize()
{
    OrvRadioButton radio("字符串");
    QLabel* label = radio.textLabel();
    const QFontMetrics metrics(label->font());
    const int w = metrics.horizontalAdvance("字符串");
    const int h = metrics.height();
    // The label starts at x 23, the 18-pixel indicator plus a 5-pixel gap, as the later 40 + 5 =
    // 45 confirms.
    QCOMPARE(label->pos(), QPoint(23, 0));
    // Height is the larger of the line height and 18: a shorter line gets its label stretched to
    // 18 with the indicator at top 0, and a taller line centres the indicator at (h - 18) / 2.
    if (h < 18) {
        QCOMPARE(radio.size(), QSize(23 + w, 18));
        QCOMPARE(label->height(), 18);
        QCOMPARE(radio.indicatorTop(), 0);
    } else {
        QCOMPARE(radio.size(), QSize(23 + w, h));
        QCOMPARE(radio.indicatorTop(), (h - 18) / 2);
    }

    // A larger indicator than the line: the label takes the indicator height.
    radio.setIndicatorSize(40);
    // A 40-pixel indicator makes the box 40 + 5 + w wide and 40 high, with the label stretched to
    // 40 and centred.
    QCOMPARE(radio.size(), QSize(45 + w, 40));
    QCOMPARE(label->height(), 40);
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QCOMPARE(radio.indicatorTop(), 0);
    QCOMPARE(label->pos(), QPoint(45, 0));

    // A smaller one: centred on the line.
    radio.setIndicatorSize(8);
    radio.setDistance(2);
    // With indicator 8 and distance 2 the label starts at 10; a 17-pixel line would give an
    // indicator top of (17 - 8) / 2 = 4.
    QCOMPARE(radio.size(), QSize(10 + w, qMax(h, 8)));
    QCOMPARE(radio.indicatorTop(), (h - 8) / 2);
    radio.setTextColor(QColor(51, 51, 51));
    // setTextColor writes a style sheet on the label rather than changing its palette.
    QCOMPARE(label->styleSheet(), QString("color: rgb(51, 51, 51);"));
    radio.setText("数字");
    QCOMPARE(label->text(), QString("数字"));
    // setText changes only the label; text() still returns the constructor's text.
    QCOMPARE(radio.text(), QString("字符串"));
}

void TestStyledWidgets::radioButtonColours()
{
    // The centre pixel of the indicator shows the state's colour.
    OrvRadioButton radio("x");
    radio.setIndicatorSize(18);
    auto centreColour = [&radio] {
        const QImage image = radio.grab().toImage();
        // With an 18-pixel indicator at x 0, the point (9, top + 9) is its centre.
        return image.pixelColor(9, radio.indicatorTop() + 9);
    };
    // The idle, hovered and checked states each paint a distinct colour at that centre.
    QCOMPARE(centreColour(), QColor("#a5acb2"));

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&radio, &enter);
    QCOMPARE(centreColour(), QColor("#666666"));

    radio.setChecked(true);
    QCOMPARE(centreColour(), QColor("#2a86bf"));
}

void TestStyledWidgets::radioButtonClickOnText()
{
    // A text set after construction: a click on its far end still checks.
    QWidget parent;
    OrvRadioButton first(&parent);
    OrvRadioButton second(&parent);
    // The second button sits below the first, so a click on it cannot land on its sibling.
    second.move(0, 40);
    first.setText("十六进制数字");
    second.setText("字符串");
    first.setChecked(true);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    // Two pixels in from the right edge at half height lies inside the last character, so the
    // clickable area must have grown with the text set after construction.
    QTest::mouseClick(&second, Qt::LeftButton, Qt::NoModifier, QPoint(second.width() - 2, second.height() / 2));
    QVERIFY(second.isChecked());
    // The buttons share a parent, and checking the second unchecks the first.
    QVERIFY(!first.isChecked());
}

QTEST_MAIN(TestStyledWidgets)
#include "tst_styled_widgets.moc"
