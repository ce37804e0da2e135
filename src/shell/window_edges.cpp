/*
 * Turns a pointer position into the resize band it lies in, and that band into the Qt edges a
 * resize should move.
 */
#include "window_edges.h"

namespace vexlo {

HitArea hit_test(int x, int y, int w, int h)
{
    const bool left = x < BORDER;
    const bool right = x > w - BORDER;
    const bool top = y < BORDER;
    const bool bottom = y > h - BORDER;
    // Corners come first because their points also pass the single-side tests: (2, 3) in a 100 by
    // 100 window is both top and left, and must give TopLeft.
    if (top && left)
        return HitArea::TopLeft;
    if (top && right)
        return HitArea::TopRight;
    if (bottom && left)
        return HitArea::BottomLeft;
    if (bottom && right)
        return HitArea::BottomRight;
    if (top)
        return HitArea::Top;
    if (bottom)
        return HitArea::Bottom;
    if (left)
        return HitArea::Left;
    if (right)
        return HitArea::Right;
    return HitArea::None;
}

Qt::Edges edges_for(HitArea area)
{
    switch (area) {
    case HitArea::Left: return Qt::LeftEdge;
    case HitArea::Right: return Qt::RightEdge;
    case HitArea::Top: return Qt::TopEdge;
    case HitArea::Bottom: return Qt::BottomEdge;
    case HitArea::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case HitArea::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case HitArea::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case HitArea::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    case HitArea::None: break;
    }
    return {};
}

} // namespace vexlo
