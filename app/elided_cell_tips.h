#pragma once

#include <QStyledItemDelegate>

// Draws a table's cells as the standard delegate does, except that a text too
// long for its cell shows its start and its end around an ellipsis ("…"):
// chip IDs and values differ at their ends. Such a cell has the whole text as
// its tool tip; a cell that shows its whole text has none. Only painting
// shortens the text: a column sized to its contents is sized to whole texts.
class ElidedCellTips : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Whether the cell's whole text fits its place in the cell.
    bool textFits(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The text that the cell shows.
    QString shownText(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};
