// The image editor's tools (see editor_ops.h).
#include "editor_ops.h"

#include "image_ops.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>

namespace vexlo::imaging {

// Here r is screen pixels per image pixel: with r = 2, a left edge at 30 maps to column 15. Edges
// are clamped to the image before the size test, so a rectangle wholly outside it gives a null
// image, as does one 10 pixels wide or less.
QImage crop_screen_rect(const QImage &src, const QRect &screen, double r)
{
    if (screen.width() <= 10 || r <= 0)
        return QImage();
    const QImage img = to_rgba(src);
    const int w = img.width(), h = img.height();
    const int left = int(std::max(0.0, screen.left() / r));
    const int top = int(std::max(0.0, screen.top() / r));
    const int right = int(std::min(double(w), screen.right() / r));
    const int bottom = int(std::min(double(h), screen.bottom() / r));
    if (right <= left || bottom <= top)
        return QImage();
    return img.copy(left, top, right - left, bottom - top);
}

// Scales the points to image coordinates, rasterises the polygon into a mask the size of its
// bounding box, then copies colours with alpha taken from the mask. The box isn't clamped, so the
// result may reach past the image.
QImage lasso_crop(const QImage &src, const QVector<QPoint> &screen_points, double r)
{
    if (screen_points.size() < 3 || r <= 0)
        return QImage();
    const QImage img = to_rgba(src);
    QPolygon poly;
    for (const QPoint &p : screen_points)
        poly << QPoint(int(p.x() / r), int(p.y() / r));
    int x0 = poly[0].x(), y0 = poly[0].y(), x1 = x0, y1 = y0;
    for (const QPoint &p : poly) {
        x0 = std::min(x0, p.x());
        y0 = std::min(y0, p.y());
        x1 = std::max(x1, p.x());
        y1 = std::max(y1, p.y());
    }
    if (x1 <= x0 || y1 <= y0)
        return QImage();
    // Mask of the polygon in box coordinates.
    QImage mask(x1 - x0, y1 - y0, QImage::Format_Grayscale8);
    // A new QImage holds uninitialised bytes, and the polygon writes only its inside.
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(poly.translated(-x0, -y0));
    }
    QImage out(x1 - x0, y1 - y0, QImage::Format_RGBA8888);
    out.fill(Qt::transparent);
    for (int y = 0; y < out.height(); ++y) {
        const int sy = y + y0;
        uchar *o = out.scanLine(y);
        const uchar *m = mask.constScanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            const int sx = x + x0;
            if (sx < 0 || sy < 0 || sx >= img.width() || sy >= img.height())
                continue; // past the image: stays transparent
            const uchar *s = img.constScanLine(sy) + sx * 4;
            o[x * 4] = s[0];
            o[x * 4 + 1] = s[1];
            o[x * 4 + 2] = s[2];
            o[x * 4 + 3] = m[x] ? 255 : 0;
        }
    }
    return out;
}

// Integer line walk with both ends included: (0,0) to (3,1) gives (0,0), (1,0), (2,1), (3,1), and
// equal ends give one point.
QVector<QPoint> bresenham(QPoint a, QPoint b)
{
    QVector<QPoint> pts;
    int x0 = a.x(), y0 = a.y();
    const int x1 = b.x(), y1 = b.y();
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        pts << QPoint(x0, y0);
        if (x0 == x1 && y0 == y1)
            break;
        // Taken before either step so both tests judge the same error; when both pass, the move is
        // diagonal.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    return pts;
}

void paint_stroke(QImage *img, QPoint from, bool has_from, QPoint to, double rho, bool erase,
                  const QColor &pen)
{
    if (img->format() != QImage::Format_RGBA8888)
        *img = to_rgba(*img);
    // Stamping a disc on each pixel of the line leaves no gaps, however far apart the two points
    // are.
    const QVector<QPoint> pts = (has_from && from != to) ? bresenham(from, to) : QVector<QPoint>{to};
    const int reach = int(rho) + 1;
    const int w = img->width(), h = img->height();
    for (const QPoint &c : pts)
        for (int dy = -reach; dy <= reach; ++dy) {
            const int y = c.y() + dy;
            if (y < 0 || y >= h)
                continue;
            uchar *row = img->scanLine(y);
            for (int dx = -reach; dx <= reach; ++dx) {
                const int x = c.x() + dx;
                if (x < 0 || x >= w)
                    continue;
                const double d = std::sqrt(double(dx * dx + dy * dy));
                if (d > rho + 0.5)
                    continue;
                uchar *p = row + x * 4;
                if (erase) {
                    // k fades from 1 to 0 across the rim: with rho = 5, d = 5 gives k = 0.5 and
                    // takes 127 from alpha. Discs overlap along a line, so a pixel may lose alpha
                    // several times.
                    const double k = std::clamp(rho - d + 0.5, 0.0, 1.0);
                    p[3] = uchar(std::max(0, int(p[3]) - int(255 * k)));
                } else {
                    p[0] = uchar(pen.red());
                    p[1] = uchar(pen.green());
                    p[2] = uchar(pen.blue());
                    p[3] = 255;
                }
            }
        }
}

// Clears alpha on every matching pixel, connected to `at` or not. Tolerance applies per channel:
// 10 against a red of 200 accepts 190 to 210.
void make_transparent(QImage *img, QPoint at, int tolerance)
{
    if (img->format() != QImage::Format_RGBA8888)
        *img = to_rgba(*img);
    if (!img->rect().contains(at))
        return;
    const uchar *ref = img->constScanLine(at.y()) + at.x() * 4;
    // Copied out because scanLine() may detach a shared image and move its pixels.
    const int r0 = ref[0], g0 = ref[1], b0 = ref[2];
    for (int y = 0; y < img->height(); ++y) {
        uchar *row = img->scanLine(y);
        for (int x = 0; x < img->width(); ++x) {
            uchar *p = row + x * 4;
            if (std::abs(p[0] - r0) <= tolerance && std::abs(p[1] - g0) <= tolerance &&
                std::abs(p[2] - b0) <= tolerance)
                p[3] = 0;
        }
    }
}

} // namespace vexlo::imaging
