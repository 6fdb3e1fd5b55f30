#include "orv_group_box.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionGroupBox>

namespace {

// Room around the title's text, on every side.
const int titlePadding = 4;

} // namespace

OrvGroupBox::OrvGroupBox(QWidget* parent)
    : QGroupBox(parent)
{
    useStyle();
}

OrvGroupBox::OrvGroupBox(const QString& title, QWidget* parent)
    : QGroupBox(title, parent)
{
    useStyle();
}

OrvGroupBox::~OrvGroupBox() = default;

void OrvGroupBox::setStyleType(int type)
{
    m_styleType = type;
    useStyle();
}

void OrvGroupBox::setTitleColor(const QString& color)
{
    m_titleColor = color;
    useStyle();
}

void OrvGroupBox::setBorderColor(const QString& color)
{
    m_borderColor = color;
    useStyle();
}

void OrvGroupBox::setMarginTop(int margin)
{
    m_marginTop = margin;
    useStyle();
}

void OrvGroupBox::useStyle()
{
    if (m_styleType < 1) {
        setStyleSheet(QString());
        return;
    }
    QString frame = QStringLiteral("QGroupBox { margin-top: %1px; ").arg(m_marginTop);
    if (m_styleType == 2)
        frame += QStringLiteral("border: none; border-top: 1px solid %1; }").arg(m_borderColor);
    else
        frame += QStringLiteral("border: 1px solid %1; border-radius: 3px; }").arg(m_borderColor);
    const QString title = QStringLiteral(
                              "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                              " left: 10px; top: 0; padding: %1px; color: %2 }")
                              .arg(titlePadding)
                              .arg(m_titleColor);
    setStyleSheet(frame + QLatin1Char(' ') + title);
}

// The style sheet's title box is one font height tall and the style clips the
// text to it: a line that mixes fonts (CJK glyphs come from a fallback font)
// stands taller, and the style would cut off the tops of its glyphs. The
// style draws the frame around the title's box; the text is drawn here,
// unclipped.
void OrvGroupBox::paintEvent(QPaintEvent* event)
{
    if (m_styleType < 1 || title().isEmpty() || isCheckable()) {
        QGroupBox::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);

    painter.save();
    painter.setClipRegion(QRegion(rect())
                          - label.adjusted(-titlePadding, -titlePadding, titlePadding, titlePadding));
    option.text.clear();
    style()->drawComplexControl(QStyle::CC_GroupBox, &option, &painter, this);
    painter.restore();

    int flags = Qt::AlignCenter | Qt::TextDontClip | Qt::TextShowMnemonic;
    if (!style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this))
        flags |= Qt::TextHideMnemonic;
    painter.setPen(QColor(m_titleColor));
    painter.drawText(label, flags, title());
}
