/*
 * Filters the events of a frameless widget and of its native QWindow. Events on the widget only
 * keep the watched handle current, while mouse events on the handle drive the resize cursor and
 * the resize itself. A left press on a border hands the resize to the platform through
 * startSystemResize, or records the edges, press point and start geometry for a manual resize that
 * then takes every mouse event until the left release. The resizer starts disabled and acts only
 * after setEnabled(true).
 */
#include "frameless_resizer.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

FramelessResizer::FramelessResizer(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    // The native window appears when the widget is first shown.
    m_window->installEventFilter(this);
    // The widget may have no native window yet; m_handle then stays null until a Show or
    // WinIdChange event.
    watchWindowHandle();
}

void FramelessResizer::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled) {
        m_manualEdges = {};
        showZoneCursor(BorderZone::None);
    }
}

void FramelessResizer::watchWindowHandle()
{
    QWindow* handle = m_window->windowHandle();
    // Show comes on every showing, so an unchanged handle returns here and the filter is never
    // installed twice.
    if (handle == m_handle)
        return;
    if (m_handle)
        m_handle->removeEventFilter(this);
    m_handle = handle;
    if (m_handle)
        m_handle->installEventFilter(this);
}

bool FramelessResizer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
            watchWindowHandle();
        // False, so the widget still handles its own show and id events.
        return false;
    }
    if (watched != m_handle || !m_enabled)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return handleMouse(static_cast<QMouseEvent*>(event));
    case QEvent::Leave:
        if (!m_manualEdges)
            showZoneCursor(BorderZone::None);
        return false;
    default:
        return false;
    }
}

bool FramelessResizer::handleMouse(QMouseEvent* event)
{
    // During a manual resize every mouse event is consumed, so children see no moves or clicks
    // until the left release.
    if (m_manualEdges) {
        if (event->type() == QEvent::MouseMove) {
            // Each move is measured from the press and applied to the start geometry, so errors do
            // not add up: a press at (500, 300) and the pointer at (480, 300) give delta (-20, 0),
            // which moves a dragged left edge 20 pixels left.
            const QPoint delta = event->globalPos() - m_pressGlobal;
            m_window->setGeometry(resizedGeometry(m_startGeometry, m_manualEdges, delta, m_window->minimumSize()));
        } else if (event->type() == QEvent::MouseButtonRelease && event->button() == Qt::LeftButton) {
            m_manualEdges = {};
        }
        return true;
    }

    // A maximised window keeps its size.
    if (m_window->isMaximized() || m_window->isFullScreen())
        return false;

    const BorderZone zone = borderZoneAt(event->pos(), m_window->size());
    // Only a move with no button held updates the cursor, and the event still goes on to the
    // children.
    if (event->type() == QEvent::MouseMove && event->buttons() == Qt::NoButton) {
        showZoneCursor(zone);
        return false;
    }
    if (event->type() != QEvent::MouseButtonPress || event->button() != Qt::LeftButton
        || zone == BorderZone::None)
        return false;

    // Only from a press: a window manager asked at other times can be left
    // stuck in resize mode.
    const Qt::Edges edges = borderZoneEdges(zone);
    if (m_handle && m_handle->startSystemResize(edges))
        return true;
    // The platform refused, so later moves resize the window by hand.
    m_manualEdges = edges;
    m_pressGlobal = event->globalPos();
    m_startGeometry = m_window->geometry();
    return true;
}

void FramelessResizer::showZoneCursor(BorderZone zone)
{
    if (zone == BorderZone::None) {
        if (m_cursorSet) {
            m_window->unsetCursor();
            m_cursorSet = false;
        }
        return;
    }
    m_window->setCursor(borderZoneCursor(zone));
    m_cursorSet = true;
}
