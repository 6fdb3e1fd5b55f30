/*
 * Push button with the kit's blue style. Both constructors apply the style sheet and hand cursor
 * through initButton. The enter and leave handlers emit hover before passing the event on.
 */
#include "orv_button.h"

OrvButton::OrvButton(QWidget* parent)
    : QPushButton(parent)
{
    initButton();
}

OrvButton::OrvButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    initButton();
}

void OrvButton::initButton()
{
    // Selectors name OrvButton, so subclasses match too; the hover and disabled rules replace the
    // normal background and border.
    setStyleSheet(QStringLiteral(
        "OrvButton {"
        " height: 25px; line-height: 25px; padding: 0 5px;"
        " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #e1ecf9, stop: 0.5 #d0e0f4, stop: 0.6 #bad1f0, stop: 1 #d4ecfb);"
        " border-radius: 2px; border: 1px solid #83a6d9; outline: none;"
        "}"
        "OrvButton:hover {"
        " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #fffdde, stop: 0.5 #ffe798, stop: 0.6 #ffd656, stop: 1 #ffe89f);"
        " border: 1px solid #ddcf9b;"
        "}"
        "OrvButton:disabled {"
        " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #f7f7f7, stop: 0.5 #e8e8e8, stop: 0.6 #d6d6d6, stop: 1 #e3e3e3);"
        " color: #8d8d8d; border: 1px solid #d3d4d9;"
        "}"));
    setCursor(Qt::PointingHandCursor);
}

void OrvButton::enterEvent(QEvent* event)
{
    // Emitted before the base handler runs, so listeners see the entry first.
    emit hover(true);
    QPushButton::enterEvent(event);
}

void OrvButton::leaveEvent(QEvent* event)
{
    // hover(false) pairs with each hover(true) sent on entry.
    emit hover(false);
    QPushButton::leaveEvent(event);
}
