#pragma once

#include "border_hit_test.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

class QMouseEvent;
class QWidget;
class QWindow;

// Resizing a frameless window at its 4-pixel border where no native
// non-client hit test exists. It watches the window's mouse events before
// they reach the child widgets: over a border it shows the resize cursor; a
// left press there asks the platform for a system resize, and where the
// platform refuses, resizes the window by hand until the release.
class FramelessResizer : public QObject
{
    Q_OBJECT
public:
    explicit FramelessResizer(QWidget* window);

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindowHandle();
    bool handleMouse(QMouseEvent* event);
    void showZoneCursor(BorderZone zone);

    QWidget* m_window;
    QPointer<QWindow> m_handle;
    bool m_enabled = false;
    bool m_cursorSet = false;
    Qt::Edges m_manualEdges;
    QPoint m_pressGlobal;
    QRect m_startGeometry;
};
