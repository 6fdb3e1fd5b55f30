/*
 * Circular progress indicator, drawn either as a ring or as a pie in a square widget that is
 * m_radius wide and high. Setters store their value and repaint. setRange keeps m_minimum ≤
 * m_maximum with finite bounds and clamps the value into that range, while setValue rejects values
 * outside it. paintEvent turns the value's share of the range into a clockwise sweep from
 * m_startAngle and draws the base, the value and the percentage text, in that order.
 */
#include "orv_progress_bar.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

OrvProgressBar::OrvProgressBar(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(m_radius, m_radius);
}

void OrvProgressBar::setRadius(int radius)
{
    m_radius = radius;
    // The radius is used as the side length of the fixed square, not as half of it.
    setFixedSize(radius, radius);
}

void OrvProgressBar::setStartAngle(double angle)
{
    // The angle becomes a whole number of sixteenths of a degree.
    if (!std::isfinite(angle))
        return;
    m_startAngle = angle;
    update();
}

void OrvProgressBar::setBarStyle(BarStyle style)
{
    m_barStyle = style;
    update();
}

void OrvProgressBar::setBarWidth(int width)
{
    m_barWidth = width;
    update();
}

void OrvProgressBar::setDecimals(int decimals)
{
    if (decimals < 0)
        return;
    m_decimals = decimals;
    update();
}

void OrvProgressBar::setBarBackColor(const QColor &color)
{
    m_barBackColor = color;
    update();
}

void OrvProgressBar::setBarFrontColor(const QColor &color)
{
    m_barFrontColor = color;
    update();
}

void OrvProgressBar::setTextColor(const QColor &color)
{
    m_textColor = color;
    update();
}

void OrvProgressBar::setRange(double min, double max)
{
    // An infinite or undefined bound leaves no share of the range to show.
    if (!std::isfinite(min) || !std::isfinite(max) || min > max)
        return;
    // A refused range keeps the old bounds and leaves the value untouched.
    m_minimum = min;
    m_maximum = max;
    clampValue();
    update();
}

void OrvProgressBar::setMinimum(double min)
{
    setRange(min, m_maximum);
}

void OrvProgressBar::setMaximum(double max)
{
    setRange(m_minimum, max);
}

double OrvProgressBar::minimum() const
{
    return m_minimum;
}

double OrvProgressBar::maximum() const
{
    return m_maximum;
}

double OrvProgressBar::value() const
{
    return m_value;
}

void OrvProgressBar::setValue(double value)
{
    // NaN compares false with everything, so it is refused by name.
    if (std::isnan(value) || value < m_minimum || value > m_maximum)
        return;
    m_value = value;
    update();
}

void OrvProgressBar::setValue(int value)
{
    setValue(static_cast<double>(value));
}

void OrvProgressBar::clampValue()
{
    if (m_value < m_minimum)
        m_value = m_minimum;
    if (m_value > m_maximum)
        m_value = m_maximum;
}

double OrvProgressBar::fraction(double value) const
{
    const double span = m_maximum - m_minimum;
    // An empty range has no share to show: it reads as nothing done.
    if (!(span > 0.0))
        return 0.0;
    // Example: with a range of 0 to 200 and a value of 50, the share is 0.25.
    return (value - m_minimum) / span;
}

void OrvProgressBar::paintEvent(QPaintEvent *)
{
    // The widget is a fixed square, so its width is used as the side length.
    const int side = width();
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);

    const QRectF rect(0, 0, side, side);
    painter.fillRect(rect, Qt::transparent);

    QRectF ringRect;
    if (m_barStyle == RingStyle) {
        // The ring rectangle is inset by half the pen width, so the stroke stays inside the
        // widget. With side 100 and width 10, it is (5, 5, 90, 90).
        const double half = m_barWidth / 2.0;
        ringRect = QRectF(half, half, side - m_barWidth, side - m_barWidth);
    } else {
        // The pie style never uses the ring rectangle; it is given a zero size at the centre.
        ringRect = QRectF(side / 2.0, side / 2.0, 0, 0);
    }
    // A share of 0.25 gives a sweep of 90 degrees.
    const double sweep = fraction(m_value) * 360.0;

    drawBase(painter, rect, ringRect);
    drawValue(painter, rect, m_value, sweep, ringRect);
    drawText(painter, rect, m_value);
    painter.end();
}

void OrvProgressBar::drawBase(QPainter &painter, const QRectF &rect, const QRectF &ringRect)
{
    switch (m_barStyle) {
    case RingStyle: {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addEllipse(ringRect);
        painter.setBrush(Qt::NoBrush);
        // The base ring is the pen stroke of the ellipse outline, m_barWidth wide, with nothing
        // filled.
        painter.setPen(QPen(m_barBackColor, m_barWidth));
        painter.drawPath(path);
        break;
    }
    case PieStyle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_barBackColor);
        painter.drawEllipse(rect);
        break;
    }
}

void OrvProgressBar::drawValue(QPainter &painter, const QRectF &rect, double value, double sweep,
                               const QRectF &ringRect)
{
    // Nothing is drawn at the minimum, so the round cap does not leave a dot at the start angle.
    if (value == m_minimum)
        return;
    switch (m_barStyle) {
    case RingStyle: {
        QPen pen(m_barFrontColor, m_barWidth);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // drawArc takes sixteenths of a degree. Angle 0 points to three o'clock, and the negated
        // sweep runs clockwise.
        painter.drawArc(ringRect, static_cast<int>(m_startAngle * 16), static_cast<int>(-sweep * 16));
        break;
    }
    case PieStyle: {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.moveTo(rect.center());
        // The wedge goes from the centre, along the arc and back to the centre; unlike drawArc,
        // arcTo takes plain degrees.
        path.arcTo(rect, m_startAngle, -sweep);
        path.lineTo(rect.center());
        painter.setBrush(m_barFrontColor);
        painter.drawPath(path);
        break;
    }
    }
}

void OrvProgressBar::drawText(QPainter &painter, const QRectF &rect, double value)
{
    // The text is computed from the share of the range, not the raw value: 50 out of 0 to 200 with
    // 0 decimals shows "25%".
    const QString text = QString::number(fraction(value) * 100.0, 'f', m_decimals) + QLatin1Char('%');
    QFont font;
    font.setPixelSize(20);
    painter.setFont(font);
    painter.setPen(m_textColor);
    painter.drawText(rect, Qt::AlignCenter, text);
}
