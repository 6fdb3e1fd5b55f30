// OrvSlider: value texts in number bases and through handlers, typing,
// the signals of the refreshing setters, and the two layouts.
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "orv_slider.h"

namespace {

class HalvingHandler : public OrvSliderValueHandler
{
public:
    // Only toReal is overridden, so typed reals still go through the base class's toValue.
    double toReal(int value) override { return value / 2.0; }
};

class ScalingHandler : public OrvSliderValueHandler
{
public:
    // Scales values so far up that the text switches to exponent form.
    double toReal(int value) override { return value * 100000.0; }
};

QLineEdit *editOf(OrvSlider &s)
{
    // The slider's first line edit, which is its value input.
    return s.findChild<QLineEdit *>();
}

void type(OrvSlider &s, const QString &text)
{
    QLineEdit *edit = editOf(s);
    // Clears the edit, types the text and presses Return to commit it.
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Range labels of the two-row layout, in layout order.
QStringList rangeTexts(OrvSlider &s)
{
    QStringList texts;
    QSlider *inner = s.findChild<QSlider *>();
    for (QLabel *label : s.findChildren<QLabel *>()) {
        // Keeps labels that share the inner QSlider's parent but are not placed directly on the
        // OrvSlider. Only the two-row layout has such labels: the minimum and the maximum.
        if (label->parentWidget() == inner->parentWidget() && label->parentWidget() != &s)
            texts << label->text();
    }
    return texts;
}

} // namespace

class TestSlider : public QObject
{
    Q_OBJECT
private slots:
    void newSlider_data();
    void newSlider();
    void valueText_data();
    void valueText();
    void typing_data();
    void typing();
    void handlerTexts();
    void refreshingSettersEmit();
    void visibilityRules();
};

void TestSlider::newSlider_data()
{
    QTest::addColumn<bool>("twoRows");
    QTest::newRow("one row") << false;
    QTest::newRow("two rows") << true;
}

void TestSlider::newSlider()
{
    QFETCH(bool, twoRows);
    // The second argument selects the two-row layout.
    OrvSlider s(nullptr, twoRows);
    QCOMPARE(s.text(), QString("OrvSlider"));
    QCOMPARE(s.minValue(), 0);
    QCOMPARE(s.maxValue(), 10);
    QCOMPARE(s.value(), 0);
    QCOMPARE(editOf(s)->text(), QString("0"));
    QVERIFY(!editOf(s)->isHidden());
    QCOMPARE(editOf(s)->width(), 50);
    QCOMPARE(s.findChild<QSlider *>()->orientation(), Qt::Horizontal);
    // Range labels exist only in the two-row layout, showing 0 and 10.
    QCOMPARE(rangeTexts(s), twoRows ? QStringList({"0", "10"}) : QStringList());
    QCOMPARE(s.valueHandler() != nullptr, true);
}

void TestSlider::valueText_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("decimal") << 10 << 10 << "10";
    // Base 16 is shown upper-case with a 0x prefix, and the sign goes before the prefix. Bases 2
    // and 8 have no prefix.
    QTest::newRow("hex upper-case with prefix") << 16 << 255 << "0xFF";
    QTest::newRow("hex negative") << 16 << -16 << "-0x10";
    QTest::newRow("binary") << 2 << 5 << "101";
    QTest::newRow("octal") << 8 << 64 << "100";
}

void TestSlider::valueText()
{
    QFETCH(int, base);
    QFETCH(int, value);
    QFETCH(QString, expected);
    OrvSlider s;
    // A wide range, so every row's value fits without clamping.
    s.setRange(-1000, 1000);
    s.setBase(base);
    s.setValue(value);
    QCOMPARE(s.getValueTxt(value), expected);
    QCOMPARE(editOf(s)->text(), expected);
}

void TestSlider::typing_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("shown");
    QTest::newRow("hex with prefix") << 16 << "0x10" << 16 << "0x10";
    // Lower-case digits without a prefix are accepted, and the edit then shows them in the
    // slider's own form, 0x1F.
    QTest::newRow("hex lower-case") << 16 << "1f" << 31 << "0x1F";
    QTest::newRow("hex negative") << 16 << "-0x5" << -5 << "-0x5";
    QTest::newRow("decimal") << 10 << "42" << 42 << "42";
    // 5000 is clamped to the range's maximum of 100.
    QTest::newRow("clamped to max") << 10 << "5000" << 100 << "100";
    // Text with no number becomes 0. The start value of 7 makes this visible.
    QTest::newRow("no number is 0") << 10 << "abc" << 0 << "0";
}

void TestSlider::typing()
{
    QFETCH(int, base);
    QFETCH(QString, typed);
    QFETCH(int, expected);
    QFETCH(QString, shown);
    OrvSlider s;
    s.setRange(-100, 100);
    s.setBase(base);
    s.setValue(7);
    type(s, typed);
    QCOMPARE(s.value(), expected);
    QCOMPARE(editOf(s)->text(), shown);
}

void TestSlider::handlerTexts()
{
    HalvingHandler halving;
    OrvSlider s(nullptr, true);
    s.setValue(5);
    // The handler is set after the value: the edit shows 5 / 2 = 2.5, and the range labels show 0
    // and 10 / 2 = 5.
    s.setValueHandler(&halving);
    QCOMPARE(s.valueHandler(), &halving);
    QCOMPARE(editOf(s)->text(), QString("2.5"));
    QCOMPARE(rangeTexts(s), QStringList({"0", "5"}));

    // typed reals go through the default toValue: truncated toward zero
    type(s, "3.9");
    QCOMPARE(s.value(), 3);
    // 3.9 truncates to 3, which is shown as 3 / 2 = 1.5.
    QCOMPARE(editOf(s)->text(), QString("1.5"));
    s.setValueHandler(nullptr); // ignored
    QCOMPARE(s.valueHandler(), &halving);

    ScalingHandler scaling;
    s.setValueHandler(&scaling);
    s.setValue(12);
    s.setRange(0, 20);
    s.setValue(12);
    // After the range is widened to 0..20, 12 × 100000 = 1 200 000 is shown as 1.2e+06.
    QCOMPARE(editOf(s)->text(), QString("1.2e+06"));

    OrvSliderValueHandler plain;
    // The default toValue truncates toward zero and caps values too large for an int at INT_MAX.
    QCOMPARE(plain.toValue(2.9), 2);
    QCOMPARE(plain.toValue(-2.9), -2);
    QCOMPARE(plain.toValue(1e20), INT_MAX);
}

void TestSlider::refreshingSettersEmit()
{
    OrvSlider s;
    s.setRange(0, 100);
    s.setValue(50);
    // The spy is attached after the setup, so only the setter calls below are counted.
    QSignalSpy spy(&s, &OrvSlider::valueChanged);
    HalvingHandler halving;

    s.setBase(16);
    s.setValueHandler(&halving);
    s.setRange(0, 100);
    // Each of the three setters emits valueChanged once with the unchanged value 50, even when the
    // range passed in is the same as before.
    QCOMPARE(spy.count(), 3);
    for (const QList<QVariant> &args : spy)
        QCOMPARE(args.at(0).toInt(), 50);

    // a range that moves the value emits twice
    spy.clear();
    // Narrowing the range to 0..20 moves the value from 50 to 20 and emits twice, both times with
    // 20.
    s.setRange(0, 20);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toInt(), 20);
    QCOMPARE(spy.at(1).at(0).toInt(), 20);

    // a typed value the slider already has: no signal, typed text stays
    spy.clear();
    // Allocated here and deleted by the test itself at the end through valueHandler().
    s.setValueHandler(new OrvSliderValueHandler); // plain reals
    spy.clear();
    // 20.7 converts to 20, which the slider already holds. No signal is emitted, and the edit
    // keeps the typed "20.7" instead of reformatting it.
    type(s, "20.7");
    QCOMPARE(spy.count(), 0);
    QCOMPARE(editOf(s)->text(), QString("20.7"));
    delete s.valueHandler();
}

void TestSlider::visibilityRules()
{
    OrvSlider one;
    // The children are taken in creation order: index 0 is the title and index 1 is the value
    // label.
    auto *valueLabel = one.findChildren<QLabel *>().at(1);
    // A slider that is not editable hides its input and shows the value label instead.
    one.setEditable(false);
    QVERIFY(editOf(one)->isHidden());
    QVERIFY(!valueLabel->isHidden());
    one.setValueTextWidth(60);
    QCOMPARE(valueLabel->width(), 60);
    QCOMPARE(valueLabel->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    one.setInputWidth(80);
    QCOMPARE(editOf(one)->width(), 80);

    // one row: setEditVisable changes nothing
    const int childCount = one.findChildren<QWidget *>().count();
    one.setEditVisable(false);
    QVERIFY(!valueLabel->isHidden());
    QCOMPARE(one.findChildren<QWidget *>().count(), childCount);

    auto *title = one.findChildren<QLabel *>().at(0);
    // An empty title text hides the title label.
    one.setText("");
    QVERIFY(title->isHidden());

    OrvSlider two(nullptr, true);
    two.setEditVisable(false);
    // isVisibleTo is used because the slider is never shown. In the two-row layout the input is
    // hidden and the inner QSlider stays visible.
    QVERIFY(!editOf(two)->isVisibleTo(&two));
    QVERIFY(two.findChild<QSlider *>()->isVisibleTo(&two));
}

QTEST_MAIN(TestSlider)
#include "tst_slider.moc"
