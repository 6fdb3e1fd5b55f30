#include "orv_elided_label.h"

#include "orv_tool_tip.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>

namespace {

const QChar ellipsis(0x2026);

// No line that a screen can hold paints more characters than this: a longer
// text is cut without measuring it whole, so a value of megabytes costs no
// more to paint than a line's worth of it.
constexpr int maxPaintedChars = 4096;

} // namespace

OrvElidedLabel::OrvElidedLabel(QWidget* parent)
    : OrvElidedLabel(QString(), parent)
{
}

OrvElidedLabel::OrvElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    // Shown as it stands: a value or a name is never read as markup.
    setTextFormat(Qt::PlainText);
    setText(text);
}

void OrvElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    if (mode == m_elideMode)
        return;
    m_elideMode = mode;
    update();
}

QRect OrvElidedLabel::textArea() const
{
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString OrvElidedLabel::shownText() const
{
    return elidedText(text(), fontMetrics(), textArea().width(), m_elideMode);
}

bool OrvElidedLabel::isElided() const
{
    return shownText() != text();
}

QSize OrvElidedLabel::sizeHint() const
{
    if (text().size() <= maxPaintedChars)
        return QLabel::sizeHint();
    // QLabel lays out its whole text for its hint, at about half a second
    // per megabyte; a head wider than any screen gives the layout the same
    // answer. The sum is QLabel's own for a text without a shortcut.
    const QFontMetrics metrics = fontMetrics();
    const int align = QStyle::visualAlignment(layoutDirection(), alignment());
    int widthExtra = 2 * margin();
    int heightExtra = widthExtra;
    int textIndent = indent();
    if (textIndent < 0 && frameWidth() > 0)
        textIndent = metrics.horizontalAdvance(QLatin1Char('x')) - 2 * margin();
    if (textIndent > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight))
            widthExtra += textIndent;
        if (align & (Qt::AlignTop | Qt::AlignBottom))
            heightExtra += textIndent;
    }
    const int flags = align & ~(Qt::AlignVCenter | Qt::AlignHCenter);
    const QRect head = metrics.boundingRect(0, 0, 0, 2000, flags, text().left(maxPaintedChars));
    const QMargins contents = contentsMargins();
    return QSize(head.width() + widthExtra + contents.left() + contents.right(),
                 head.height() + heightExtra + contents.top() + contents.bottom())
        .expandedTo(minimumSize());
}

QSize OrvElidedLabel::minimumSizeHint() const
{
    // Without word wrap QLabel's minimum is its hint.
    const QSize whole = text().size() <= maxPaintedChars ? QLabel::minimumSizeHint() : sizeHint();
    const int frame = width() - textArea().width();
    return QSize(qMin(whole.width(), frame + fontMetrics().horizontalAdvance(ellipsis)), whole.height());
}

QString OrvElidedLabel::elidedText(const QString& text, const QFontMetrics& metrics, int width,
                                   Qt::TextElideMode mode)
{
    if (text.isEmpty() || mode == Qt::ElideNone
        || (text.size() <= maxPaintedChars && metrics.horizontalAdvance(text) <= width))
        return text;
    // The characters kept on each side when `kept` of them stay in all.
    const auto split = [mode](int kept, int* head, int* tail) {
        *head = mode == Qt::ElideRight ? kept : mode == Qt::ElideLeft ? 0 : kept / 2;
        *tail = kept - *head;
    };
    const auto cut = [&](int kept) {
        int head = 0;
        int tail = 0;
        split(kept, &head, &tail);
        if (head > 0 && text.at(head - 1).isHighSurrogate())
            --head;
        if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
            --tail;
        return text.left(head) + ellipsis + text.right(tail);
    };
    // The most characters that fit around the ellipsis, by halving: the
    // width grows with every character kept.
    int low = 0;
    int high = qMin(text.size() - 1, maxPaintedChars);
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(cut(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    return cut(low);
}

bool OrvElidedLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && isElided()) {
        OrvToolTip::showWholeText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this, rect());
        return true;
    }
    return QLabel::event(event);
}

void OrvElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const int flags = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, textArea(), flags, palette(), isEnabled(), shownText(), foregroundRole());
}
