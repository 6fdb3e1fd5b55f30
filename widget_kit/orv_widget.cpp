/*
 * Supplies a style sheet for a borderless scroll area with a thin, rounded vertical scroll bar
 * whose arrow buttons are hidden.
 */
#include "orv_widget.h"

QString OrvWidget::scrollBarStyleSheet()
{
    // The arrow sub-controls get zero height, so only the 10 px track with its handle shows, and
    // the page areas beside the handle stay unpainted.
    return QStringLiteral(
        "QScrollArea { border: none; background: #f5f5f7; }"
        "QScrollBar:vertical { border: none; background: transparent; width: 10px; margin: 0; border-radius: 5px; }"
        "QScrollBar::handle:vertical { background: #aaa; min-height: 20px; border-radius: 5px; border: none; }"
        "QScrollBar::handle:vertical:hover { background: #999; }"
        "QScrollBar::add-line:vertical { border: 0px solid grey; background: #32cc99; height: 0px;"
        " subcontrol-position: bottom; subcontrol-origin: margin; }"
        "QScrollBar::sub-line:vertical { border: 0px solid grey; background: #32cc99; height: 0px;"
        " subcontrol-position: top; subcontrol-origin: margin; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; width: 0px; height: 0px; }");
}
