/*
 * Paints an on/off switch whose fixed size initSize derives from the wider of the two texts, the
 * font height and the padding. A left-button release flips m_checked, repaints, takes focus and
 * emits clicked. paintEvent draws the track in the state colour (grey when disabled), the knob at
 * the right end when on and at the left end when off, and the state text in the part the knob
 * leaves free.
 */
#include "orv_switch.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

OrvSwitch::OrvSwitch(QWidget *parent)
    : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    initSize();
}

void OrvSwitch::initSize()
{
    const QFontMetrics metrics(font());
    m_textWidth = qMax(metrics.horizontalAdvance(m_onText), metrics.horizontalAdvance(m_offText));
    m_textHeight = metrics.height();
    m_height = m_textHeight + 2 * m_padding;
    // Example: texts 24 and 30 pixels wide, font height 16 and padding 5 give a height of 26 and a
    // width of 30 + 39 = 69.
    m_width = m_textWidth + (3 * m_height) / 2;
    setFixedSize(m_width, m_height);
}

bool OrvSwitch::checked() const
{
    return m_checked;
}

void OrvSwitch::setChecked(bool checked)
{
    m_checked = checked;
    update();
}

void OrvSwitch::setOnText(const QString &text)
{
    m_onText = text;
    initSize();
    update();
}

void OrvSwitch::setOffText(const QString &text)
{
    m_offText = text;
    initSize();
    update();
}

void OrvSwitch::setPadding(int padding)
{
    m_padding = padding;
    initSize();
    update();
}

void OrvSwitch::setOnColor(const QColor &color)
{
    m_onColor = color;
    update();
}

void OrvSwitch::setOffColor(const QColor &color)
{
    m_offColor = color;
}

QString OrvSwitch::currentText() const
{
    return m_checked ? m_onText : m_offText;
}

QColor OrvSwitch::currentColor() const
{
    return m_checked ? m_onColor : m_offColor;
}

void OrvSwitch::paintEvent(QPaintEvent *)
{
    const int r = m_height / 2;
    // When on, the text starts at r, to the left of the knob at the right end; when off, it starts
    // one full height in, to the right of the knob.
    const int textLeft = m_checked ? r : m_height;
    const int knobCentreX = m_checked ? m_width - r : r;
    const QColor track = isEnabled() ? currentColor() : QColor(210, 210, 210);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    painter.setBrush(track);
    painter.drawRoundedRect(QRect(0, 0, m_width, m_height), r, r);

    // The knob's diameter is the text height, so it sits about the padding inside the track.
    // Example: height 26 gives r 13 and k 8, so the knob spans 5 to 21.
    const int k = m_textHeight / 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRect(knobCentreX - k, r - k, 2 * k, 2 * k));

    painter.setPen(Qt::white);
    painter.drawText(QRect(textLeft, 0, m_textWidth, m_height), Qt::AlignCenter, currentText());
}

void OrvSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_checked = !m_checked;
        update();
        setFocus();
        emit clicked(m_checked);
    }
    QWidget::mouseReleaseEvent(event);
}
