/*
 * Paints item-view cells with their text middle-elided to the width the style leaves for it, and
 * gives a tool tip only to cells whose text was shortened. paint() and shownText() both fill a
 * copy of the option from the index and pass it through fittedText(). The tip check therefore
 * compares exactly what painting shows with the model's display text.
 */
#include "elided_cell_tips.h"

#include "orv_elided_label.h"
#include "orv_tool_tip.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

namespace {

const QStyle* styleOf(const QStyleOptionViewItem& item)
{
    // An option without a widget falls back to the application's style.
    return item.widget ? item.widget->style() : QApplication::style();
}

// The width that the style gives the cell's text: its text rectangle less
// the margin that it keeps on each side.
int textRoom(const QStyleOptionViewItem& item)
{
    const QStyle* style = styleOf(item);
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
    // The margin is counted on both sides. For example, a 100 px text rectangle with a 2 px metric
    // leaves 100 − 2×3 = 94 px.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, item.widget) + 1;
    return textRect.width() - 2 * margin;
}

QString fittedText(const QStyleOptionViewItem& item)
{
    return OrvElidedLabel::elidedText(item.text, item.fontMetrics, textRoom(item), Qt::ElideMiddle);
}

} // namespace

void ElidedCellTips::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    item.text = fittedText(item);
    styleOf(item)->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
}

bool ElidedCellTips::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index)
{
    // Other help events, and tool tips over no item, keep the standard handling.
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (textFits(option, index)) {
        // Returning true marks the event handled, so the base never shows the model's tool-tip
        // role. Hiding clears a tip left over from another cell.
        QToolTip::hideText();
        return true;
    }
    OrvToolTip::showWholeText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(),
                              view->visualRect(index));
    return true;
}

bool ElidedCellTips::textFits(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return shownText(option, index) == index.data(Qt::DisplayRole).toString();
}

QString ElidedCellTips::shownText(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    return fittedText(item);
}
