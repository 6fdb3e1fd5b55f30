/*
 * Label that emits clicked when the left button is released and hover when the pointer enters or
 * leaves; it can also paint a solid background.
 */
#include "orv_label.h"

#include <QMouseEvent>
#include <QPalette>

OrvLabel::OrvLabel(QWidget* parent)
    : QLabel(parent)
{
}

OrvLabel::OrvLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
}

void OrvLabel::setBackgroundColor(const QColor& color)
{
    // A fresh palette replaces any palette set earlier. Auto-fill is needed for the Window brush
    // to be painted at all.
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(color));
    setAutoFillBackground(true);
    setPalette(palette);
}

bool OrvLabel::event(QEvent* event)
{
    // The click is emitted before the base class handles the release, and the label takes focus
    // first.
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        setFocus(Qt::OtherFocusReason);
        emit clicked();
    }
    return QLabel::event(event);
}

void OrvLabel::enterEvent(QEvent* event)
{
    emit hover(true);
    QLabel::enterEvent(event);
}

void OrvLabel::leaveEvent(QEvent* event)
{
    emit hover(false);
    QLabel::leaveEvent(event);
}
