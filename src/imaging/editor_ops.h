// The image editor's tools as functions on the full image (RGBA), in the image's own coordinates
// unless a parameter says "screen": `r` is displayed width / image width.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QVector>

namespace vexlo::imaging {

// Rectangle crop from a normalised screen rectangle. Null when the rectangle is 10 screen pixels
// wide or less, or when nothing of the image is left.
QImage crop_screen_rect(const QImage &img, const QRect &screen, double r);
// Lasso crop from screen points (at least 3): the polygon's bounding box, transparent outside the
// polygon and past the image. Null for fewer than 3 points or an empty box.
QImage lasso_crop(const QImage &img, const QVector<QPoint> &screen_points, double r);
// The points of the Bresenham line from `a` to `b`, both included.
QVector<QPoint> bresenham(QPoint a, QPoint b);
// Paints along the line from `from` (when `has_from`) to `to` with brush radius `rho` image pixels:
// erase lowers alpha by 255 × clamp(ρ − δ + 0.5, 0, 1); draw sets the pen colour with alpha 255.
void paint_stroke(QImage *img, QPoint from, bool has_from, QPoint to, double rho, bool erase,
                  const QColor &pen);
// Sets alpha 0 on every pixel whose colour is within `tolerance` of the pixel at `at` on each channel.
void make_transparent(QImage *img, QPoint at, int tolerance);

} // namespace vexlo::imaging
