// OrvSpinBox: range, value rules, step buttons, keys and the line edit.
#include <QtTest>

#include <QLineEdit>
#include <QValidator>

#include "orv_button.h"
#include "orv_spin_box.h"

namespace {

// Looks the editor up by type among the box's children, so OrvSpinBox needs no accessor for it;
// findChild returns the first QLineEdit found, or null if there is none.
QLineEdit *editOf(OrvSpinBox &box)
{
    return box.findChild<QLineEdit *>();
}

// The step buttons in creation order: up, then down.
OrvButton *stepButton(OrvSpinBox &box, int which)
{
    // at() has no fallback, so a box with fewer than two OrvButton children aborts the test here
    // instead of handing back null.
    return box.findChildren<OrvButton *>().at(which);
}

} // namespace

class TestSpinBox : public QObject
{
    Q_OBJECT
private slots:
    void newSpinBox();
    void setRange_data();
    void setRange();
    void setValueRules();
    void buttonsStepAndStopAtBounds_data();
    void buttonsStepAndStopAtBounds();
    void upKeyInLineEditStepsOnce();
    void typedTextGoesToSetValue_data();
    void typedTextGoesToSetValue();
    void buttonsAndEditable();
};

void TestSpinBox::newSpinBox()
{
    OrvSpinBox box;
    // A fresh box has the range 0..1, value 0 and step 1, and its editor already shows the value
    // as text.
    QCOMPARE(box.getMin(), 0);
    QCOMPARE(box.getMax(), 1);
    QCOMPARE(box.getValue(), 0);
    QCOMPARE(box.getInterval(), 1);
    QCOMPARE(editOf(box)->text(), QString("0"));
}

void TestSpinBox::setRange_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("expectedMax");
    QTest::newRow("ordinary") << -3 << 8 << 8;
    // When max is below min, the stored max is raised to min: setRange(5, 3) gives the range 5..5
    // and the value 5.
    QTest::newRow("inverted collapses") << 5 << 3 << 5;
    QTest::newRow("single point") << 7 << 7 << 7;
}

void TestSpinBox::setRange()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, expectedMax);
    OrvSpinBox box;
    // Starting from 50 in 0..100 shows that the value is reset, not clamped: after setRange(-3, 8)
    // the value is -3, not 8.
    box.setRange(0, 100);
    box.setValue(50);
    box.setRange(min, max);
    QCOMPARE(box.getMin(), min);
    QCOMPARE(box.getMax(), expectedMax);
    QCOMPARE(box.getValue(), min); // every setRange resets to the lower bound
    QCOMPARE(editOf(box)->text(), QString::number(min));
    // the validator follows the range
    QString above = QString::number(expectedMax + 1);
    // One past the effective max must not validate, e.g. 9 for -3..8 or 6 for the collapsed 5..5;
    // validate takes non-const references, hence the locals.
    int pos = 0;
    QVERIFY(editOf(box)->validator()->validate(above, pos) != QValidator::Acceptable);
}

void TestSpinBox::setValueRules()
{
    OrvSpinBox box;
    box.setRange(0, 10);
    QSignalSpy spy(&box, &OrvSpinBox::valueChanged);
    int seenInSlot = -1;
    // The lambda reads getValue at the moment of emission, which is how the order of signal and
    // store becomes visible.
    connect(&box, &OrvSpinBox::valueChanged, this, [&] { seenInSlot = box.getValue(); });

    box.setValue(4);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 4);
    QCOMPARE(seenInSlot, 0); // emitted before the value is stored

    // Values outside 0..10 are rejected outright rather than clamped, so the value stays at 4 and
    // nothing is emitted.
    box.setValue(11);
    box.setValue(-1);
    QCOMPARE(box.getValue(), 4);
    QCOMPARE(spy.count(), 1);

    // the same value rewrites the text but emits nothing
    editOf(box)->setText("9");
    // The editor shows 9 while the value is 4, so setValue(4) restores the text even though the
    // value does not change.
    box.setValue(4);
    QCOMPARE(editOf(box)->text(), QString("4"));
    QCOMPARE(spy.count(), 1);

    // With emitting turned off, setValue still stores the value but valueChanged stays silent.
    box.setEmitChanged(false);
    box.setValue(6);
    QCOMPARE(box.getValue(), 6);
    QCOMPARE(spy.count(), 1);
}

void TestSpinBox::buttonsStepAndStopAtBounds_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("expected");
    QTest::newRow("up by interval") << 3 << 5 << true << 8;
    // A button step is clamped rather than rejected: 9 + 5 = 14 exceeds 10, so the value becomes
    // 10.
    QTest::newRow("up stops at max") << 9 << 5 << true << 10;
    QTest::newRow("down by interval") << 8 << 5 << false << 3;
    QTest::newRow("down stops at min") << 1 << 5 << false << 0;
    // With interval INT_MAX, 5 + INT_MAX would overflow int; the expected 10 and 0 show that the
    // step reaches the bound without wrapping.
    QTest::newRow("huge interval no overflow") << 5 << INT_MAX << true << 10;
    QTest::newRow("huge interval down") << 5 << INT_MAX << false << 0;
}

void TestSpinBox::buttonsStepAndStopAtBounds()
{
    QFETCH(int, start);
    QFETCH(int, interval);
    QFETCH(bool, up);
    QFETCH(int, expected);
    OrvSpinBox box;
    box.setRange(0, 10);
    box.setValue(start);
    box.setInterval(interval);
    // Index 0 is the up button and 1 the down button; one click applies exactly one step.
    QTest::mouseClick(stepButton(box, up ? 0 : 1), Qt::LeftButton);
    QCOMPARE(box.getValue(), expected);
}

void TestSpinBox::upKeyInLineEditStepsOnce()
{
    OrvSpinBox box;
    box.setRange(0, 100);
    box.setInterval(7);
    // The window has to be active so that key events reach the focused editor; each Up or Down
    // press moves by 7 (0 to 7, then back to 0) and emits once.
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    editOf(box)->setFocus();
    QSignalSpy spy(&box, &OrvSpinBox::valueChanged);

    QTest::keyClick(editOf(box), Qt::Key_Up);
    QCOMPARE(box.getValue(), 7);
    QCOMPARE(spy.count(), 1);
    QTest::keyClick(editOf(box), Qt::Key_Down);
    QCOMPARE(box.getValue(), 0);
    QCOMPARE(spy.count(), 2);
}

void TestSpinBox::typedTextGoesToSetValue_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("expected");
    QTest::newRow("in range") << "42" << 42;
    // 500 lies above 0..100, so after Return the value stays at the earlier 3 instead of being
    // clamped to 100.
    QTest::newRow("above range keeps value") << "500" << 3;
}

void TestSpinBox::typedTextGoesToSetValue()
{
    QFETCH(QString, typed);
    QFETCH(int, expected);
    OrvSpinBox box;
    box.setRange(0, 100);
    box.setValue(3);
    QLineEdit *edit = editOf(box);
    // clear() empties the editor so that keyClicks types the whole number, and Return commits it.
    edit->clear();
    QTest::keyClicks(edit, typed);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(box.getValue(), expected);
}

void TestSpinBox::buttonsAndEditable()
{
    OrvSpinBox box;
    OrvButton *up = stepButton(box, 0);
    QCOMPARE(up->width(), 25);
    QVERIFY(up->autoRepeat());
    // Holding a step button repeats after 500 ms, then every 50 ms; the two labels are single
    // characters compared by code point.
    QCOMPARE(up->autoRepeatDelay(), 500);
    QCOMPARE(up->autoRepeatInterval(), 50);
    QCOMPARE(up->text(), QString(QChar(0xF0D8)));
    QCOMPARE(stepButton(box, 1)->text(), QString(QChar(0xF0D7)));

    // setEditable(false) disables only the editor, so the up button still moves 0 to 1 in the
    // default 0..1 range.
    box.setEditable(false);
    QVERIFY(!editOf(box)->isEnabled());
    QVERIFY(up->isEnabled());
    QTest::mouseClick(up, Qt::LeftButton);
    QCOMPARE(box.getValue(), 1);

    box.setTextColor(QColor(200, 10, 10));
    // The colour is checked in the palette's Inactive group, where the editor's text colour must
    // also be set.
    QCOMPARE(editOf(box)->palette().color(QPalette::Inactive, QPalette::Text), QColor(200, 10, 10));
}

QTEST_MAIN(TestSpinBox)
#include "tst_spin_box.moc"
