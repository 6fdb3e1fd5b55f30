/*
 * Draws a radio button as three concentric discs at the left and shows its text in a child QLabel
 * beside them. init creates the label and calls initSize; every setter that changes text, font,
 * gap or indicator size calls initSize again. initSize recomputes the fixed widget size, the label
 * position and m_indicatorTop, which paintEvent reads. Hover changes only the colour of an
 * unchecked button.
 */
#include "orv_radio_button.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>

OrvRadioButton::OrvRadioButton(QWidget* parent)
    : QRadioButton(parent)
{
    init();
}

OrvRadioButton::OrvRadioButton(const QString& text, QWidget* parent)
    : QRadioButton(text, parent)
{
    init();
}

void OrvRadioButton::init()
{
    setCursor(Qt::PointingHandCursor);
    // The button's text is read once here; after this the label alone carries the visible text.
    m_textLabel = new QLabel(QRadioButton::text(), this);
    // Presses on the label fall through to the button.
    m_textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    initSize();
}

void OrvRadioButton::initSize()
{
    m_textLabel->move(m_indicatorSize + m_distance, 0);
    const QFontMetrics metrics(m_textLabel->font());
    const int textWidth = metrics.horizontalAdvance(m_textLabel->text());
    const int lineHeight = metrics.height();
    // A taller indicator stretches the label to its height and centres the text on it; otherwise
    // the indicator moves down by half the spare height. Example: line height 20 and indicator 14
    // give m_indicatorTop 3 and a widget 20 high; with a gap of 5 and text 40 wide, the width is
    // 14 + 5 + 40 = 59.
    if (m_indicatorSize > lineHeight) {
        m_textLabel->setFixedHeight(m_indicatorSize);
        m_textLabel->setAlignment(Qt::AlignCenter);
        m_indicatorTop = 0;
    } else {
        m_indicatorTop = (lineHeight - m_indicatorSize) / 2;
        update();
    }
    // The taller of indicator and text line sets the height.
    setFixedSize(m_indicatorSize + m_distance + textWidth, qMax(m_indicatorSize, lineHeight));
    // The label sits outside any layout, and a fixed height keeps Qt from
    // sizing it when shown: size it to its text so that nothing is clipped
    // and the centred text stays beside the indicator.
    m_textLabel->adjustSize();
}

void OrvRadioButton::setText(const QString& text)
{
    m_textLabel->setText(text);
    initSize();
}

void OrvRadioButton::setDistance(int distance)
{
    m_distance = distance;
    initSize();
}

void OrvRadioButton::setIndicatorSize(int size)
{
    m_indicatorSize = size;
    initSize();
}

// A default QFont carries the application font, so only the point size differs from it.
void OrvRadioButton::setFontSize(int size)
{
    QFont font;
    font.setPointSize(size);
    m_textLabel->setFont(font);
    initSize();
}

void OrvRadioButton::setCheckedColor(QColor color)
{
    m_checkedColor = color;
    update();
}

void OrvRadioButton::setUnCheckedColor(QColor color)
{
    m_unCheckedColor = color;
    update();
}

// The colour reaches the label as a style sheet, which replaces any earlier sheet on the label.
// Only red, green and blue go into it, so alpha is not passed on. Size does not depend on colour,
// so initSize is not called.
void OrvRadioButton::setTextColor(QColor color)
{
    m_textLabel->setStyleSheet(QStringLiteral("color: rgb(%1, %2, %3);")
                                   .arg(color.red())
                                   .arg(color.green())
                                   .arg(color.blue()));
}

void OrvRadioButton::enterEvent(QEvent* event)
{
    // paintEvent prefers the checked colour, so hover shows only while the button is unchecked.
    m_hover = true;
    update();
    QRadioButton::enterEvent(event);
}

void OrvRadioButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QRadioButton::leaveEvent(event);
}

bool OrvRadioButton::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void OrvRadioButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const QColor color = isChecked() ? m_checkedColor : (m_hover ? m_hoverColor : m_unCheckedColor);
    // Integer halving drops a pixel for odd sizes: 19 gives half 9 and an 18-pixel disc.
    const int half = m_indicatorSize / 2;
    const QPointF centre(half, m_indicatorTop + half);

    painter.setBrush(color);
    painter.drawEllipse(QRect(0, m_indicatorTop, 2 * half, 2 * half));
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, 0.85 * half, 0.85 * half);
    painter.setBrush(color);
    painter.drawEllipse(centre, 0.45 * half, 0.45 * half);
}
