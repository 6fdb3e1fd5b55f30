#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

// Border zones of a frameless window. The values are the non-client hit-test
// codes of Windows, so the native handler can answer with them directly.
enum class BorderZone : int {
    None = 0,
    Left = 10,
    Right = 11,
    Top = 12,
    TopLeft = 13,
    TopRight = 14,
    Bottom = 15,
    BottomLeft = 16,
    BottomRight = 17,
};

// The zone under a point given relative to the window's top-left corner.
// Each border is 4 pixels wide (1..4 and size-4..size-1); column 0 and row 0
// belong to no border.
inline BorderZone borderZoneAt(QPoint pos, QSize size)
{
    const int x = pos.x();
    const int y = pos.y();
    const int w = size.width();
    const int h = size.height();
    const bool left = 0 < x && x < 5;
    const bool right = w - 5 < x && x < w;
    const bool top = 0 < y && y < 5;
    const bool bottom = h - 5 < y && y < h;

    if (top && left)
        return BorderZone::TopLeft;
    if (top && right)
        return BorderZone::TopRight;
    if (bottom && left)
        return BorderZone::BottomLeft;
    if (bottom && right)
        return BorderZone::BottomRight;
    if (left)
        return BorderZone::Left;
    if (right)
        return BorderZone::Right;
    if (top)
        return BorderZone::Top;
    if (bottom)
        return BorderZone::Bottom;
    return BorderZone::None;
}

inline Qt::Edges borderZoneEdges(BorderZone zone)
{
    switch (zone) {
    case BorderZone::Left: return Qt::LeftEdge;
    case BorderZone::Right: return Qt::RightEdge;
    case BorderZone::Top: return Qt::TopEdge;
    case BorderZone::Bottom: return Qt::BottomEdge;
    case BorderZone::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case BorderZone::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case BorderZone::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case BorderZone::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    case BorderZone::None: break;
    }
    return {};
}

inline Qt::CursorShape borderZoneCursor(BorderZone zone)
{
    switch (zone) {
    case BorderZone::Left:
    case BorderZone::Right: return Qt::SizeHorCursor;
    case BorderZone::Top:
    case BorderZone::Bottom: return Qt::SizeVerCursor;
    case BorderZone::TopLeft:
    case BorderZone::BottomRight: return Qt::SizeFDiagCursor;
    case BorderZone::TopRight:
    case BorderZone::BottomLeft: return Qt::SizeBDiagCursor;
    case BorderZone::None: break;
    }
    return Qt::ArrowCursor;
}

// The geometry a manual resize gives for the pointer moved by delta from the
// press, keeping the minimum size on the dragged edges.
inline QRect resizedGeometry(const QRect& start, Qt::Edges edges, QPoint delta, QSize minimum)
{
    QRect geometry = start;
    if (edges & Qt::LeftEdge)
        geometry.setLeft(qMin(start.left() + delta.x(), start.right() + 1 - minimum.width()));
    if (edges & Qt::RightEdge)
        geometry.setRight(qMax(start.right() + delta.x(), start.left() + minimum.width() - 1));
    if (edges & Qt::TopEdge)
        geometry.setTop(qMin(start.top() + delta.y(), start.bottom() + 1 - minimum.height()));
    if (edges & Qt::BottomEdge)
        geometry.setBottom(qMax(start.bottom() + delta.y(), start.top() + minimum.height() - 1));
    return geometry;
}
