/*
 * Animates a ring of m_dotCount dots. initDots places them on a circle with growing radii, and
 * each timer tick shifts every radius one dot on and repaints, so the size pattern travels round
 * the ring. The widget's fixed size follows from the ring and dot radii, and paintEvent draws with
 * the origin moved to its centre, where dot positions are measured from.
 */
#include "orv_loading.h"

#include <QPainter>
#include <QTimer>
#include <QtMath>

OrvLoading::OrvLoading(QWidget* parent)
    : QWidget(parent)
{
    initDots();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] {
        rotateDots();
        update();
    });
    // Started in the constructor, so the spinner turns as soon as it exists.
    m_timer->start(m_interval);
}

void OrvLoading::setColor(QColor color)
{
    m_color = color;
}

void OrvLoading::setInterval(int msec)
{
    if (msec <= 0)
        return;
    m_interval = msec;
    m_timer->stop();
    // Restarting applies the new interval at once.
    m_timer->start(m_interval);
}

void OrvLoading::setRadius(int radius)
{
    if (radius <= 0)
        return;
    m_ringRadius = radius;
    // Rebuilding resets the radii, and so the animation's phase, and resizes the widget.
    initDots();
}

void OrvLoading::initDots()
{
    m_dots.clear();
    for (int i = 0; i < m_dotCount; ++i) {
        const double angle = i * 2 * M_PI / m_dotCount;
        // Truncated toward zero: with radius 50, the dot at 45° sits at (35, 35); y grows
        // downward, so the dots run clockwise.
        m_dots.append({static_cast<int>(std::cos(angle) * m_ringRadius),
                       static_cast<int>(std::sin(angle) * m_ringRadius),
                       m_baseDotRadius + i});
    }
    // Ring radius plus the largest dot's radius.
    m_halfSide = m_ringRadius + m_dotCount + m_baseDotRadius - 1;
    // With the defaults, 50 + 8 + 1 - 1 = 58, a 116-pixel square.
    setFixedSize(2 * m_halfSide, 2 * m_halfSide);
}

void OrvLoading::rotateDots()
{
    // m_dots is never empty here, as m_dotCount is a constant 8.
    const int last = m_dots.last().radius;
    for (int i = m_dots.size() - 1; i > 0; --i)
        m_dots[i].radius = m_dots[i - 1].radius;
    m_dots[0].radius = last;
}

void OrvLoading::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.translate(m_halfSide, m_halfSide);
    QPen pen(m_color, 1, Qt::CustomDashLine);
    painter.setPen(pen);
    painter.setBrush(QBrush(m_color, Qt::SolidPattern));
    for (const Dot& dot : m_dots)
        painter.drawEllipse(QRect(dot.x - dot.radius, dot.y - dot.radius, 2 * dot.radius, 2 * dot.radius));
}
