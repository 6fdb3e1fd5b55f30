// OrvSwitch: geometry from its texts, painting by state, clicks.
#include <QtTest>

#include "orv_switch.h"

namespace {

// Track colours expected for the checked, unchecked and disabled states.
const QColor kOn(42, 134, 191);
const QColor kOff(165, 172, 178);
const QColor kDisabled(210, 210, 210);

QColor pixel(QWidget &w, int x, int y)
{
    // Renders off-screen with grab() and reads one pixel, so the widget need not be shown.
    return w.grab().toImage().pixelColor(x, y);
}

} // namespace

class TestSwitch : public QObject
{
    Q_OBJECT
private slots:
    void sizeFollowsTextsAndFont();
    void paintsStateAndToggles();
    void disabledIsGreyInBothStates();
    void onlyLeftReleaseToggles_data();
    void onlyLeftReleaseToggles();
    void setCheckedEmitsNothing();
};

void TestSwitch::sizeFollowsTextsAndFont()
{
    OrvSwitch sw;
    QFontMetrics fm(sw.font());
    const int textWidth = qMax(fm.horizontalAdvance("ON"), fm.horizontalAdvance("OFF"));
    const int height = fm.height() + 10;
    // Width is the wider text plus 1.5 times the height, and height is the line height plus 10; a
    // 16-pixel line gives height 26 and adds 39 to the text width.
    QCOMPARE(sw.size(), QSize(textWidth + 3 * height / 2, height));

    // a longer on text widens it at once, also while unchecked
    sw.setOnText("ENABLED");
    QCOMPARE(sw.width(), fm.horizontalAdvance("ENABLED") + 3 * height / 2);
    QCOMPARE(sw.currentText(), QString("OFF"));

    sw.setPadding(0);
    // Without padding, the height is the bare line height.
    QCOMPARE(sw.height(), fm.height());
}

void TestSwitch::paintsStateAndToggles()
{
    OrvSwitch sw;
    sw.show();
    QVERIFY(QTest::qWaitForWindowActive(&sw));
    // Clearing focus first lets the later check show that a click gives the switch focus.
    sw.clearFocus();
    QSignalSpy clicked(&sw, &OrvSwitch::clicked);
    // r is half the height, so (r, r) lands in the knob when it is on the left and (w - r, r) when
    // it is on the right; x 3 and w - 3 sample the track away from the knob.
    const int r = sw.height() / 2;
    const int w = sw.width();

    // GIVEN a new switch: grey track, knob on the left
    QCOMPARE(sw.currentColor(), kOff);
    QCOMPARE(pixel(sw, r, r), QColor(Qt::white));
    QCOMPARE(pixel(sw, w - 3, r), kOff);

    // WHEN clicked: blue track, knob on the right, clicked(true)
    QTest::mouseClick(&sw, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.at(0).at(0).toBool(), true);
    QVERIFY(sw.checked());
    QCOMPARE(sw.currentText(), QString("ON"));
    QCOMPARE(pixel(sw, w - r, r), QColor(Qt::white));
    QCOMPARE(pixel(sw, 3, r), kOn);
    QVERIFY(sw.hasFocus());

    // off colour changes show at the next repaint
    QTest::mouseClick(&sw, Qt::LeftButton);
    QCOMPARE(clicked.at(1).at(0).toBool(), false);
    // Once unchecked, the right end shows the off colour, so the new red appears there on the next
    // grab.
    sw.setOffColor(QColor(255, 0, 0));
    QCOMPARE(pixel(sw, w - 3, r), QColor(255, 0, 0));
}

void TestSwitch::disabledIsGreyInBothStates()
{
    OrvSwitch sw;
    sw.setEnabled(false);
    const int r = sw.height() / 2;
    QCOMPARE(pixel(sw, sw.width() - 3, r), kDisabled);
    sw.setChecked(true);
    QCOMPARE(pixel(sw, 3, r), kDisabled);
}

void TestSwitch::onlyLeftReleaseToggles_data()
{
    QTest::addColumn<int>("buttonValue");
    QTest::addColumn<bool>("toggles");
    QTest::newRow("left") << int(Qt::LeftButton) << true;
    QTest::newRow("right") << int(Qt::RightButton) << false;
    QTest::newRow("middle") << int(Qt::MiddleButton) << false;
}

void TestSwitch::onlyLeftReleaseToggles()
{
    QFETCH(int, buttonValue);
    const auto button = Qt::MouseButton(buttonValue);
    QFETCH(bool, toggles);
    OrvSwitch sw;
    QSignalSpy clicked(&sw, &OrvSwitch::clicked);
    QTest::mousePress(&sw, button);
    QVERIFY(!sw.checked()); // a press alone changes nothing
    QTest::mouseRelease(&sw, button);
    // Only a left release toggles and emits clicked; right and middle releases do neither.
    QCOMPARE(sw.checked(), toggles);
    QCOMPARE(clicked.count(), toggles ? 1 : 0);
}

void TestSwitch::setCheckedEmitsNothing()
{
    OrvSwitch sw;
    QSignalSpy clicked(&sw, &OrvSwitch::clicked);
    sw.setChecked(true);
    QVERIFY(sw.checked());
    // A programmatic setChecked changes the state without emitting clicked.
    QCOMPARE(clicked.count(), 0);
}

QTEST_MAIN(TestSwitch)
#include "tst_switch.moc"
