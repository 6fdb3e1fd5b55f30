/*
 * Wraps text in a QTextLayout by stacking lines top to bottom, with the font's leading between
 * consecutive lines, and returns the total height.
 */
#include "wrapped_text.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

namespace orvui {

qreal layoutWrappedText(QTextLayout& layout, const QString& text, qreal width, Qt::Alignment alignment,
                        Qt::LayoutDirection direction)
{
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(lines);
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    layout.setTextOption(option);

    const qreal leading = QFontMetricsF(layout.font()).leading();
    // Starting at minus the leading puts the first line at 0 and adds leading only between lines;
    // with no lines, the result clamps to 0.
    qreal height = -leading;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(qMax<qreal>(width, 0));
        height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return qMax<qreal>(height, 0);
}

} // namespace orvui
