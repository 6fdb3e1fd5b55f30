/*
 * Builds a frameless, translucent dialog from a zero-margin vertical layout that holds an optional
 * title bar (close button only at first) and a stretching content widget for the caller's layout
 * and style. Drag-resizing is a flag read on two paths: on Windows nativeEvent answers
 * WM_NCHITTEST with the border zone, and elsewhere a FramelessResizer, made when resizing is first
 * turned on, watches the border. closeEvent hands the close event to listeners through closed.
 */
#include "orv_dialog.h"

#include "private/border_hit_test.h"
#include "private/frameless_resizer.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

OrvDialog::OrvDialog(QWidget* parent, bool hasTitleBar)
    : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    // Translucent, so the area outside the content's rounded bottom corners stays see-through.
    setAttribute(Qt::WA_TranslucentBackground);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    if (hasTitleBar) {
        m_titleBar = new OrvTitleBar(this);
        m_titleBar->setButtonType(OrvTitleBar::CloseOnly);
        layout->addWidget(m_titleBar);
    }

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("dialog_content"));
    setContentStyleSheet(QStringLiteral(
        "#dialog_content { background: #fcfcfc; border-bottom-left-radius: 4px; border-bottom-right-radius: 4px;"
        " border: 1px solid #83a6d9; border-top: none; }"));
    // With stretch 1, the content takes all the height below the title bar.
    layout->addWidget(m_content, 1);

    setLayout(layout);
}

OrvDialog::~OrvDialog() = default;

void OrvDialog::setTitle(const QString& title)
{
    if (m_titleBar)
        m_titleBar->setTitleText(title);
}

void OrvDialog::setTitleButtonType(OrvTitleBar::ButtonType type)
{
    if (m_titleBar)
        m_titleBar->setButtonType(type);
}

void OrvDialog::setContentLayout(QLayout* layout)
{
    m_content->setLayout(layout);
}

void OrvDialog::setContentStyleSheet(const QString& styleSheet)
{
    m_content->setStyleSheet(styleSheet);
}

void OrvDialog::setDragResizable(bool resizable)
{
    m_dragResizable = resizable;
#ifndef Q_OS_WIN
    // Without a native hit test, the resizer watches the border itself.
    if (resizable && !m_resizer)
        m_resizer = new FramelessResizer(this);
    // Turning resizing off keeps the resizer but disables it.
    if (m_resizer)
        m_resizer->setEnabled(resizable);
#endif
}

void OrvDialog::closeEvent(QCloseEvent* event)
{
    // The request stays accepted: the dialog hides (and deletes itself when
    // it has the delete-on-close attribute); the result is left alone.
    emit closed(event);
}

bool OrvDialog::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
#ifdef Q_OS_WIN
    auto* msg = static_cast<MSG*>(message);
    if (m_dragResizable && msg->message == WM_NCHITTEST) {
        // Cast to short first, because screen coordinates can be negative to the left of or above
        // the primary screen; a low word of 0xFFF6 becomes -10.
        const int screenX = static_cast<short>(LOWORD(msg->lParam));
        const int screenY = static_cast<short>(HIWORD(msg->lParam));
        const QPoint pos(screenX - geometry().x(), screenY - geometry().y());
        const BorderZone zone = borderZoneAt(pos, size());
        if (zone != BorderZone::None) {
            *result = static_cast<long>(zone);
            return true;
        }
        // Returning false leaves hit-testing of points inside the border to the normal handling.
        return false;
    }
#endif
    return QWidget::nativeEvent(eventType, message, result);
}
