#include "button_only_closing.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

ButtonOnlyClosing::ButtonOnlyClosing(QWidget* dialog, QAbstractButton* button)
    : QObject(dialog)
{
    dialog->installEventFilter(this);
    connect(button, &QAbstractButton::clicked, this, [this, dialog] {
        m_closingByButton = true;
        dialog->close();
        // A delete-on-close dialog is deleted later, with this filter.
        m_closingByButton = false;
    });
}

bool ButtonOnlyClosing::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Close:
        // Every close request (close(), the title bar's button, the window
        // system) arrives here; an ignored one leaves the dialog open.
        if (m_closingByButton)
            break;
        event->ignore();
        return true;
    case QEvent::KeyPress:
        // QDialog rejects on this key, which hides it without a close
        // request.
        if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel))
            return true;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
