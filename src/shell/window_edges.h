// Which resize band of a frameless window a point falls in. The band is BORDER pixels wide along
// each edge; corners win over sides. Codes match the Windows non-client hit-test results.
#pragma once

#include <Qt>

namespace vexlo {

constexpr int BORDER = 6;

enum class HitArea {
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

// (x, y) relative to the window's top-left corner; w and h the window's size.
HitArea hit_test(int x, int y, int w, int h);

// The window-system edges a resize from `area` moves (empty for None).
Qt::Edges edges_for(HitArea area);

} // namespace vexlo
