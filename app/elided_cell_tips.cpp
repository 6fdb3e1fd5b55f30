#include "elided_cell_tips.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

namespace {

// The width that the style gives the cell's text: its text rectangle less
// the margin that it keeps on each side.
int textRoom(const QStyleOptionViewItem& item)
{
    const QWidget* widget = item.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    return textRect.width() - 2 * margin;
}

// The text with its middle left out for "…" so that it fits `room`; the end
// keeps at least as many characters as the start. (Qt's own elision drops
// the ellipsis altogether in some fonts, the program's among them.)
QString elideMiddle(const QString& text, const QFontMetrics& metrics, int room)
{
    const QString ellipsis(QChar(0x2026));
    const auto fits = [&](int head, int tail) {
        return metrics.horizontalAdvance(text.left(head) + ellipsis + text.right(tail)) <= room;
    };
    int head = 0;
    int tail = 0;
    for (bool grown = true; grown && head + tail < text.size();) {
        grown = false;
        if (fits(head, tail + 1)) {
            ++tail;
            grown = true;
        }
        if (head + tail < text.size() && fits(head + 1, tail)) {
            ++head;
            grown = true;
        }
    }
    return text.left(head) + ellipsis + text.right(tail);
}

} // namespace

bool ElidedCellTips::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (textFits(option, index)) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(),
                       view->visualRect(index));
    return true;
}

bool ElidedCellTips::textFits(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    QStyledItemDelegate::initStyleOption(&item, index);
    return item.fontMetrics.horizontalAdvance(item.text) <= textRoom(item);
}

QString ElidedCellTips::shownText(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    return item.text;
}

void ElidedCellTips::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const int room = textRoom(*option);
    if (option->fontMetrics.horizontalAdvance(option->text) > room)
        option->text = elideMiddle(option->text, option->fontMetrics, room);
}
