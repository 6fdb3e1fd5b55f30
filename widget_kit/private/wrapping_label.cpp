#include "wrapping_label.h"

#include "cut_text.h"
#include "wrapped_text.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace {

// The width a plain word-wrapped label prefers, in average characters.
const int preferredChars = 80;
// The narrowest it asks for when a single word is longer: it breaks words.
const int minimumChars = 20;

} // namespace

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
}

void WrappingLabel::setText(const QString& text)
{
    QLabel::setText(orvui::cutText(text, maxLength));
}

QSize WrappingLabel::extraSize() const
{
    return size() - contentsRect().size() + QSize(2 * margin(), 2 * margin());
}

int WrappingLabel::heightForWidth(int width) const
{
    QTextLayout layout(QString(), font(), const_cast<WrappingLabel*>(this));
    const QSize extra = extraSize();
    const qreal height = orvui::layoutWrappedText(layout, text(), width - extra.width(), alignment(),
                                                  layoutDirection());
    return int(std::ceil(height)) + extra.height();
}

QSize WrappingLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    QTextLayout layout(QString(), font(), const_cast<WrappingLabel*>(this));
    orvui::layoutWrappedText(layout, text(), QWIDGETSIZE_MAX);
    const int natural = int(std::ceil(layout.maximumWidth()));
    const int width = qMin(natural, preferredChars * metrics.averageCharWidth()) + extraSize().width();
    return QSize(width, heightForWidth(width));
}

// As a plain word-wrapped label: as high as the text unwrapped (its given
// lines), as wide as its longest word, but no wider than a short line.
QSize WrappingLabel::minimumSizeHint() const
{
    const int width = qMin(QLabel::minimumSizeHint().width(),
                           minimumChars * fontMetrics().averageCharWidth() + extraSize().width());
    return QSize(width, heightForWidth(QWIDGETSIZE_MAX));
}

void WrappingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    QTextLayout layout(QString(), font(), this);
    const qreal height = orvui::layoutWrappedText(layout, text(), area.width(), alignment(), layoutDirection());
    qreal top = area.top();
    if (alignment() & Qt::AlignBottom)
        top += area.height() - height;
    else if (!(alignment() & Qt::AlignTop))
        top += (area.height() - height) / 2;
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(area.left(), top));
}
