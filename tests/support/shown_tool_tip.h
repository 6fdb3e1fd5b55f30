#pragma once

// A widget's tool tip asked for and read as the user reads it (header only:
// widget tests of every folder include it without linking the fixtures
// library).

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>

namespace fusetta_test {

// Asks the widget for its tool tip, as resting the pointer on its centre does.
inline void askToolTip(QWidget* widget)
{
    const QPoint centre = widget->rect().center();
    QHelpEvent event(QEvent::ToolTip, centre, widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &event);
}

// The label that shows the tool tip, or null when none shows.
inline QLabel* shownToolTip()
{
    if (!QToolTip::isVisible())
        return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return qobject_cast<QLabel*>(widget);
    }
    return nullptr;
}

// The text of the tool tip on show, as its label lays it out (rich text or
// plain), read whole: its lines joined again, for a text without line breaks
// of its own. Empty when no tip shows.
inline QString toolTipText()
{
    const QLabel* tip = shownToolTip();
    if (!tip)
        return QString();
    QTextDocument document;
    if (Qt::mightBeRichText(tip->text()))
        document.setHtml(tip->text());
    else
        document.setPlainText(tip->text());
    return document.toPlainText().remove(QLatin1Char('\n'));
}

// Whether the tool tip on show lies within its screen's available width, at
// the width its text asks for: no line of it runs off the screen's side.
inline bool toolTipWithinScreenWidth()
{
    const QLabel* tip = shownToolTip();
    if (!tip || !tip->screen())
        return false;
    const QRect screen = tip->screen()->availableGeometry();
    const int width = qMax(tip->width(), tip->sizeHint().width());
    return tip->x() >= screen.left() && tip->x() + width <= screen.left() + screen.width();
}

} // namespace fusetta_test
