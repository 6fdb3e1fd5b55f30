#pragma once

#include "orvui_export.h"

class QPoint;
class QRect;
class QString;
class QWidget;

// The tool tip through which a widget that shows only part of a text (a
// label, a combo box, a table cell) lets the user read the text whole.
class ORVUI_EXPORT OrvToolTip
{
public:
    // Shows `text` as QToolTip::showText(globalPos, text, widget, rect) does,
    // except that the tip never runs off the side of the screen at
    // `globalPos`: its lines break at word boundaries where they can and
    // inside a word where they must, at the screen's width less a margin. A
    // text of more than two thousand characters shows its first part and
    // "…". The text is shown as it stands, never read as markup.
    static void showWholeText(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect);
};
