#pragma once

#include <QString>
#include <Qt>

class QTextLayout;

namespace orvui {

// Lays text out in `layout` (made with the font to use) in lines no wider
// than `width`: at word boundaries where it can, and inside a word that is
// longer than a line, so that no text runs past the width. "\n" starts a new
// line. The lines follow each other as QPainter::drawText places them; the
// result is their height.
qreal layoutWrappedText(QTextLayout& layout, const QString& text, qreal width,
                        Qt::Alignment alignment = Qt::AlignLeft,
                        Qt::LayoutDirection direction = Qt::LeftToRight);

} // namespace orvui
