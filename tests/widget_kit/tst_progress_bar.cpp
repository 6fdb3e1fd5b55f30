// OrvProgressBar: range rules, ring and pie painting, percentage text.
#include <QtTest>

#include <QPainter>
#include <QtMath>

#include <limits>

#include "orv_progress_bar.h"

namespace {

// Background ring, filled arc and text colours. The pixel checks compare against these exact
// values.
const QColor kBack(222, 227, 231);
const QColor kFront(47, 141, 237);
const QColor kText(68, 68, 68);

// What the bar itself paints, on a transparent image.
QImage paintOf(OrvProgressBar &bar)
{
    // Premultiplied ARGB filled with transparent, so any pixel the bar does not paint has alpha 0.
    QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only DrawChildren is passed, without DrawWindowBackground, so the widget's palette
    // background is not painted and only the bar's own drawing lands on the image.
    bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The percentage text alone, drawn the way the bar draws it.
QImage textOf(const QString &text, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Hints, font, pen and alignment must match the bar's own text drawing, or the image
    // comparison fails on single pixels.
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QFont font;
    font.setPixelSize(20);
    painter.setFont(font);
    painter.setPen(kText);
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, text);
    return image;
}

// The centre of a 100 x 100 bar holds only the text.
QImage centre(const QImage &image)
{
    // A 50 × 30 region covering x 25 to 74 and y 35 to 64, around the centre point (50, 50), which
    // the checks treat as holding only the text.
    return image.copy(25, 35, 50, 30);
}

// Point on the ring's centre line at a clock angle (0 = 12 o'clock, clockwise).
QPoint onRing(double clockDegrees, double radius = 42.5)
{
    // Clock angle to screen point: x = 50 + r·sin a, and y = 50 − r·cos a because y grows
    // downward. For example, 0° with r 42.5 gives (50, 8), since qRound(7.5) is 8.
    const double a = qDegreesToRadians(clockDegrees);
    return QPoint(qRound(50 + radius * qSin(a)), qRound(50 - radius * qCos(a)));
}

} // namespace

class TestProgressBar : public QObject
{
    Q_OBJECT
private slots:
    void defaults();
    void rangeRules();
    void notANumberChangesNothing();
    void ringFillsClockwiseFromTwelve();
    void ringOnShiftedRange();
    void text_data();
    void text();
    void pieStyle();
    void emptyRangePaintsWithoutDividing();
};

void TestProgressBar::defaults()
{
    OrvProgressBar bar;
    QCOMPARE(bar.size(), QSize(100, 100));
    QCOMPARE(bar.minimum(), 0.0);
    QCOMPARE(bar.maximum(), 100.0);
    QCOMPARE(bar.value(), 0.0);
    // A new bar shows "0%".
    QCOMPARE(centre(paintOf(bar)), centre(textOf("0%", 100)));
    // setRadius sets the widget to that square size: 150 gives 150 × 150.
    bar.setRadius(150);
    QCOMPARE(bar.size(), QSize(150, 150));
}

void TestProgressBar::rangeRules()
{
    OrvProgressBar bar;
    bar.setValue(150.0);
    QCOMPARE(bar.value(), 0.0); // out of range: refused
    bar.setValue(50);
    QCOMPARE(bar.value(), 50.0);
    bar.setRange(0, 10);
    QCOMPARE(bar.value(), 10.0); // lowered into the new range
    // A minimum above the maximum is refused as a whole. Neither bound changes.
    bar.setRange(10, 0);
    QCOMPARE(bar.minimum(), 0.0); // inverted: nothing changes
    QCOMPARE(bar.maximum(), 10.0);
    // Twenty is above the maximum of 10, and below, -1 is under the minimum of 0. Both are
    // refused.
    bar.setMinimum(20);
    QCOMPARE(bar.minimum(), 0.0);
    bar.setMaximum(-1);
    QCOMPARE(bar.maximum(), 10.0);
    // Raising the minimum to 5 leaves the value of 10 inside the range. Lowering the maximum to 7
    // then pulls the value down to 7.
    bar.setMinimum(5);
    QCOMPARE(bar.value(), 10.0);
    bar.setMaximum(7);
    QCOMPARE(bar.value(), 7.0);
    // The maximum is widened first so that a minimum of 50 is accepted. The value 7 is then raised
    // to it.
    bar.setMaximum(100);
    bar.setMinimum(50);
    QCOMPARE(bar.value(), 50.0); // raised to the new minimum
}

void TestProgressBar::notANumberChangesNothing()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    OrvProgressBar bar;
    bar.setValue(25);
    bar.setValue(nan);
    bar.setRange(nan, 50);
    bar.setRange(0, nan);
    // Infinite bounds are refused just like NaN.
    bar.setRange(-inf, inf);
    bar.setMinimum(nan);
    bar.setMaximum(inf);
    // A NaN start angle is ignored too. The arc still begins at 12 o'clock, as the pixel checks
    // below show.
    bar.setStartAngle(nan);
    QCOMPARE(bar.value(), 25.0);
    QCOMPARE(bar.minimum(), 0.0);
    QCOMPARE(bar.maximum(), 100.0);
    // Still the 25% ring from 12 o'clock, never "nan%".
    const QImage img = paintOf(bar);
    QCOMPARE(img.pixelColor(onRing(45)), kFront);
    QCOMPARE(img.pixelColor(onRing(135)), kBack);
    QCOMPARE(centre(img), centre(textOf("25%", 100)));
}

void TestProgressBar::ringFillsClockwiseFromTwelve()
{
    OrvProgressBar bar;
    bar.setValue(25);
    const QImage img = paintOf(bar);
    QCOMPARE(img.pixelColor(onRing(45)), kFront);  // between 12 and 3 o'clock
    QCOMPARE(img.pixelColor(onRing(135)), kBack);  // between 3 and 6
    QCOMPARE(img.pixelColor(onRing(315)), kBack);  // between 9 and 12
    QCOMPARE(img.pixelColor(2, 2).alpha(), 0);     // corners stay transparent
    QCOMPARE(img.pixelColor(50, 28).alpha(), 0);   // so does the hole above the text
    QCOMPARE(centre(img), centre(textOf("25%", 100)));
}

void TestProgressBar::ringOnShiftedRange()
{
    OrvProgressBar bar;
    // Moving the range to 50..150 raises the value from 0 to the new minimum.
    bar.setRange(50, 150);
    QCOMPARE(bar.value(), 50.0);
    // at the minimum no arc at all
    QImage img = paintOf(bar);
    for (double a : {10.0, 90.0, 170.0, 350.0})
        QCOMPARE(img.pixelColor(onRing(a)), kBack);

    // 100 in 50..150 is 50%, so the arc runs from 12 o'clock to 6 o'clock: 45° and 135° are
    // filled, and 225° and 315° are not.
    bar.setValue(100);
    img = paintOf(bar);
    QCOMPARE(img.pixelColor(onRing(45)), kFront);
    QCOMPARE(img.pixelColor(onRing(135)), kFront);
    QCOMPARE(img.pixelColor(onRing(225)), kBack);
    QCOMPARE(img.pixelColor(onRing(315)), kBack);
    QCOMPARE(centre(img), centre(textOf("50%", 100)));

    // the start angle moves where the arc begins: 0 is 3 o'clock
    bar.setStartAngle(0);
    img = paintOf(bar);
    // Half a turn clockwise from 3 o'clock covers 6 o'clock, so 135° and 225° are filled and 45°
    // is not.
    QCOMPARE(img.pixelColor(onRing(135)), kFront);
    QCOMPARE(img.pixelColor(onRing(225)), kFront);
    QCOMPARE(img.pixelColor(onRing(45)), kBack);
}

void TestProgressBar::text_data()
{
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");
    // With no decimals, 37.6 rounds up to 38.
    QTest::newRow("rounded up") << 100.0 << 37.6 << 0 << "38%";
    QTest::newRow("one decimal") << 100.0 << 37.6 << 1 << "37.6%";
    // One third of the range of 3 is 33.333…, shown with two decimals.
    QTest::newRow("a third") << 3.0 << 1.0 << 2 << "33.33%";
    // A negative count is shown like 0 decimals.
    QTest::newRow("negative decimals ignored") << 100.0 << 37.6 << -1 << "38%";
    QTest::newRow("full") << 100.0 << 100.0 << 0 << "100%";
}

void TestProgressBar::text()
{
    QFETCH(double, max);
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    OrvProgressBar bar;
    bar.setRange(0, max);
    bar.setValue(value);
    // Decimals are set after the value, and the painted text still reflects them.
    bar.setDecimals(decimals);
    QCOMPARE(centre(paintOf(bar)), centre(textOf(expected, 100)));
}

void TestProgressBar::pieStyle()
{
    OrvProgressBar bar;
    bar.setBarStyle(OrvProgressBar::PieStyle);
    // The bar width matters only for the ring style. The pie is filled from the centre out.
    bar.setBarWidth(40); // no effect on a pie
    bar.setValue(25);
    const QImage img = paintOf(bar);
    // Radius 30 samples inside the pie: the first quarter is filled and the second is not. Radius
    // 45 at 300° checks that the unfilled part is background too.
    QCOMPARE(img.pixelColor(onRing(45, 30)), kFront);
    QCOMPARE(img.pixelColor(onRing(135, 30)), kBack);
    QCOMPARE(img.pixelColor(onRing(300, 45)), kBack);
    QCOMPARE(img.pixelColor(1, 1).alpha(), 0);
}

void TestProgressBar::emptyRangePaintsWithoutDividing()
{
    OrvProgressBar bar;
    // Equal bounds are accepted, with the value at 5. The span is zero, so the bar paints no arc
    // and shows "0%".
    bar.setRange(5, 5);
    QCOMPARE(bar.value(), 5.0);
    const QImage img = paintOf(bar);
    QCOMPARE(img.pixelColor(onRing(45)), kBack);
    QCOMPARE(centre(img), centre(textOf("0%", 100)));
}

QTEST_MAIN(TestProgressBar)
#include "tst_progress_bar.moc"
