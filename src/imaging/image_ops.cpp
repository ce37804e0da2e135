// Pixel operations on 8-bit grey, RGB and RGBA images (see image_ops.h for the exact rules).
#include "image_ops.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace vexlo::imaging {

namespace {

// Implements image conversion, loading, scaling, rotation, filters, effects and tone changes. Most
// operations unpack a QImage into a Buf of tightly packed 8-bit channels, compute on that and pack
// the result into a new QImage; Lanczos scaling reads and writes QImage rows directly.
// normalized() comes first on these paths and reduces the input to grey, RGB or RGBA with straight
// alpha, so the pixel loops handle one, three or four channels. Filters that mix neighbouring RGBA
// pixels weight colour by alpha, so hidden colour in transparent pixels does not bleed out.
// Effects are chosen by key and then blended with the input by strength.
constexpr double PI = 3.14159265358979323846;

// An image as interleaved 8-bit channels without row padding: the working form of every operation.
struct Buf
{
    int w = 0, h = 0, c = 0;
    // Rows follow each other with no gap: channel ch of pixel (x, y) is at (y * w + x) * c + ch.
    std::vector<uint8_t> px;

    Buf() = default;
    // The fill value goes into every channel, alpha included: 0 makes an RGBA buffer fully
    // transparent and 255 makes it opaque white. Negative sizes allocate nothing.
    Buf(int w_, int h_, int c_, uint8_t fill = 0)
        : w(w_), h(h_), c(c_), px(size_t(std::max(0, w_)) * size_t(std::max(0, h_)) * size_t(c_), fill)
    {
    }
    // Coordinates are not checked; callers clamp or test them first.
    uint8_t *at(int x, int y) { return px.data() + (size_t(y) * size_t(w) + size_t(x)) * size_t(c); }
    const uint8_t *at(int x, int y) const
    {
        return px.data() + (size_t(y) * size_t(w) + size_t(x)) * size_t(c);
    }
};

QImage::Format format_for(int channels)
{
    return channels == 1 ? QImage::Format_Grayscale8
                         : (channels == 3 ? QImage::Format_RGB888 : QImage::Format_RGBA8888);
}

Buf from_image(const QImage &src)
{
    // After this there are only three valid formats, so testing two of them settles the channel
    // count. A null image ends up as an empty four-channel buffer.
    const QImage img = normalized(src);
    const int c =
        img.format() == QImage::Format_Grayscale8 ? 1 : (img.format() == QImage::Format_RGB888 ? 3 : 4);
    Buf b(img.width(), img.height(), c);
    const size_t row = size_t(img.width()) * size_t(c);
    // Copied row by row because QImage aligns each row to 4 bytes: five RGB pixels use 15 bytes,
    // but the next row starts at byte 16.
    for (int y = 0; y < img.height(); ++y)
        std::copy_n(img.constScanLine(y), row, b.px.data() + size_t(y) * row);
    return b;
}

QImage to_image(const Buf &b)
{
    QImage img(b.w, b.h, format_for(b.c));
    // QImage is null for an empty size or a failed allocation; returning here avoids asking for
    // scan lines that do not exist.
    if (img.isNull())
        return img;
    const size_t row = size_t(b.w) * size_t(b.c);
    for (int y = 0; y < b.h; ++y)
        std::copy_n(b.px.data() + size_t(y) * row, row, img.scanLine(y));
    return img;
}

// Truncates instead of rounding: 12.9 gives 12. Use round8() where the nearest value is wanted.
inline uint8_t clip8(double v)
{
    return v <= 0 ? 0 : (v >= 255 ? 255 : uint8_t(v));
}
inline uint8_t clip8i(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}
// Rounds halves up and then clamps, so 127.5 gives 128, and the overshoot of sharpening or cubic
// weights stays in 0 to 255.
inline uint8_t round8(double v)
{
    return clip8(std::floor(v + 0.5));
}

// Grey is repeated into all three colours, colour becomes grey through luma(), a missing alpha
// becomes 255, and a dropped alpha is discarded without blending onto a background. Compositing
// has to be done before this call if it is wanted.
Buf convert(const Buf &b, int channels)
{
    if (b.c == channels)
        return b;
    Buf out(b.w, b.h, channels);
    const size_t n = size_t(b.w) * size_t(b.h);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *s = b.px.data() + i * size_t(b.c);
        uint8_t *d = out.px.data() + i * size_t(channels);
        uint8_t r, g, bl, a = 255;
        if (b.c == 1) {
            r = g = bl = s[0];
        } else {
            r = s[0];
            g = s[1];
            bl = s[2];
            if (b.c == 4)
                a = s[3];
        }
        if (channels == 1) {
            d[0] = uint8_t(luma(r, g, bl));
        } else {
            d[0] = r;
            d[1] = g;
            d[2] = bl;
            if (channels == 4)
                d[3] = a;
        }
    }
    return out;
}

// ---- convolution ----------------------------------------------------------------------------------

struct Kernel
{
    int size = 3;
    std::vector<int> w; // row-major, size × size
    // The weighted sum is divided by this before offset is added. Where it equals the sum of the
    // weights, flat areas keep their value.
    double divisor = 1;
    double offset = 0;
    // Tells convolve() how to treat alpha. No negative weight means a blur, where alpha is blurred
    // too; otherwise the pixel keeps its own alpha.
    bool smoothing() const
    {
        return std::all_of(w.begin(), w.end(), [](int v) { return v >= 0; });
    }
};

// Builds a symmetric 3 × 3 kernel from three weights. For example (32, -2, -2, 16) sums to 32 - 16
// = 16, equal to its divisor, so it sharpens without changing brightness.
Kernel make3(int centre, int edge, int corner, double div, double off = 0)
{
    return Kernel{3, {corner, edge, corner, edge, centre, edge, corner, edge, corner}, div, off};
}

// The index is the position in FILTERS. Slots 0 and 2 have no weights and must not be requested:
// apply_filter() handles both itself. The table is built once, on first use.
const Kernel &kernel_for(int index)
{
    static const std::array<Kernel, 12> k = [] {
        std::array<Kernel, 12> t;
        // 模糊: 1 on the outer ring of 5 × 5, 0 inside.
        Kernel blur{5, std::vector<int>(25, 1), 16, 0};
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 4; ++x)
                blur.w[size_t(y * 5 + x)] = 0;
        t[1] = blur;
        t[3] = make3(32, -2, -2, 16);
        t[4] = make3(10, -1, -1, 2);
        t[5] = make3(9, -1, -1, 1);
        // The weights sum to 0, so flat areas turn black and only differences between neighbours
        // remain. effect_coloring_book() relies on this.
        t[6] = make3(8, -1, -1, 1);
        // Pixel minus its upper-left neighbour, plus 128: flat areas become mid-grey, and slopes
        // turn lighter or darker with their direction.
        t[7] = Kernel{3, {-1, 0, 0, 0, 1, 0, 0, 0, 0}, 1, 128};
        // The same weights as slot 6 but lifted by 255, so flat areas are white and edges that
        // come out negative are dark.
        t[8] = make3(8, -1, -1, 1, 255);
        t[9] = make3(5, 1, 1, 13);
        Kernel smooth_more{5, std::vector<int>(25, 1), 100, 0};
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 4; ++x)
                smooth_more.w[size_t(y * 5 + x)] = 5;
        // Index 12 is the centre of the 5 × 5. The sum is 16 × 1 + 8 × 5 + 44 = 100, matching the
        // divisor.
        smooth_more.w[12] = 44;
        t[10] = smooth_more;
        t[11] = make3(10, -1, 0, 6);
        return t;
    }();
    return k[size_t(index)];
}

// Applies the kernel to every pixel, writing to a second buffer so that neighbours are read in
// their original state. Colour and grey images take the plain weighted sum; RGBA takes one of two
// alpha-aware paths chosen by smoothing().
Buf convolve(const Buf &b, const Kernel &k)
{
    Buf out(b.w, b.h, b.c);
    const int r = k.size / 2;
    const bool rgba = b.c == 4;
    const bool smooth = k.smoothing();
    std::vector<double> acc(size_t(b.c));
    for (int y = 0; y < b.h; ++y) {
        for (int x = 0; x < b.w; ++x) {
            std::fill(acc.begin(), acc.end(), 0.0);
            for (int ky = 0; ky < k.size; ++ky) {
                // Positions outside the image use the nearest edge pixel, so borders do not
                // darken.
                const int sy = std::clamp(y + ky - r, 0, b.h - 1);
                for (int kx = 0; kx < k.size; ++kx) {
                    const int wgt = k.w[size_t(ky * k.size + kx)];
                    if (!wgt)
                        continue;
                    const int sx = std::clamp(x + kx - r, 0, b.w - 1);
                    const uint8_t *s = b.at(sx, sy);
                    if (rgba) {
                        const double a = s[3];
                        // Colour is summed multiplied by its alpha, so a fully transparent
                        // neighbour adds nothing to the colour.
                        acc[0] += wgt * s[0] * a;
                        acc[1] += wgt * s[1] * a;
                        acc[2] += wgt * s[2] * a;
                        acc[3] += wgt * a;
                    } else {
                        for (int ch = 0; ch < b.c; ++ch)
                            acc[size_t(ch)] += wgt * s[ch];
                    }
                }
            }
            uint8_t *d = out.at(x, y);
            if (!rgba) {
                for (int ch = 0; ch < b.c; ++ch)
                    d[ch] = round8(acc[size_t(ch)] / k.divisor + k.offset);
                continue;
            }
            if (smooth) {
                // Colour and alpha blurred together, then un-premultiplied by the blurred alpha.
                const double a = acc[3];
                d[3] = round8(a / k.divisor);
                // Dividing by the summed alpha undoes the weighting, and the divisor cancels out.
                // The offset is not applied here; the smoothing kernels in the table all have
                // offset 0.
                for (int ch = 0; ch < 3; ++ch)
                    d[ch] = a > 0 ? round8(acc[size_t(ch)] / a) : 0;
            } else {
                // Alpha kept; colour from premultiplied neighbours divided by the pixel's own alpha.
                const int a = b.at(x, y)[3];
                d[3] = uint8_t(a);
                // With equal alpha everywhere the alpha cancels and the result matches the RGB
                // path. A fully transparent pixel gets colour 0, which also avoids a division by
                // zero.
                for (int ch = 0; ch < 3; ++ch)
                    d[ch] = a > 0 ? round8(acc[size_t(ch)] / k.divisor / a + k.offset) : 0;
            }
        }
    }
    return out;
}

// Separable Gaussian blur; RGBA premultiplied (alpha blurred with the colour).
Buf gaussian(const Buf &b, double sigma)
{
    // Nothing to blur, and a sigma of 0 would divide by zero in the exponent below.
    if (sigma <= 0 || b.w == 0 || b.h == 0)
        return b;
    // Beyond three sigma the weights are negligible. Sigma 2 gives radius 6 and 13 taps; work
    // grows with the radius per pass, not with its square, because rows and columns are done
    // separately.
    const int radius = int(std::ceil(3 * sigma));
    std::vector<double> kw(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kw[size_t(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
    // Normalised to a sum of 1, so the cut-off tails do not darken the image.
    for (double &v : kw)
        v /= sum;
    const int c = b.c;
    const bool rgba = c == 4;
    const size_t n = size_t(b.w) * size_t(b.h);
    // Floats hold the result between the two passes; rounding to 8 bits there would lose precision
    // twice.
    std::vector<float> src(n * size_t(c)), tmp(n * size_t(c));
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *s = b.px.data() + i * size_t(c);
        // Scales alpha to 0 to 1 for the multiplication, while the alpha channel itself stays in 0
        // to 255. The division at the end of the vertical pass reverses exactly this.
        const float a = rgba ? s[3] / 255.f : 1.f;
        for (int ch = 0; ch < c; ++ch)
            src[i * size_t(c) + size_t(ch)] = (rgba && ch < 3) ? s[ch] * a : s[ch];
    }
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x)
            for (int ch = 0; ch < c; ++ch) {
                double acc = 0;
                for (int i = -radius; i <= radius; ++i) {
                    const int sx = std::clamp(x + i, 0, b.w - 1);
                    acc += kw[size_t(i + radius)] *
                           src[(size_t(y) * size_t(b.w) + size_t(sx)) * size_t(c) + size_t(ch)];
                }
                tmp[(size_t(y) * size_t(b.w) + size_t(x)) * size_t(c) + size_t(ch)] = float(acc);
            }
    Buf out(b.w, b.h, c);
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (int i = -radius; i <= radius; ++i) {
                const int sy = std::clamp(y + i, 0, b.h - 1);
                const float *s = &tmp[(size_t(sy) * size_t(b.w) + size_t(x)) * size_t(c)];
                for (int ch = 0; ch < c; ++ch)
                    acc[ch] += kw[size_t(i + radius)] * s[ch];
            }
            uint8_t *d = out.at(x, y);
            if (rgba) {
                const double a = acc[3];
                d[3] = round8(a);
                // Removes the alpha weighting. Nearly zero alpha gives black instead of noise
                // blown up by a tiny divisor.
                for (int ch = 0; ch < 3; ++ch)
                    d[ch] = a > 0.0001 ? round8(acc[ch] / (a / 255.0)) : 0;
            } else {
                for (int ch = 0; ch < c; ++ch)
                    d[ch] = round8(acc[ch]);
            }
        }
    return out;
}

// Each channel is handled on its own, so the three medians may come from different pixels. Border
// pixels are repeated to fill the 3 × 3 window.
Buf median(const Buf &b)
{
    Buf out(b.w, b.h, b.c);
    std::array<uint8_t, 9> v{};
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x)
            for (int ch = 0; ch < b.c; ++ch) {
                int k = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        v[size_t(k++)] =
                            b.at(std::clamp(x + dx, 0, b.w - 1), std::clamp(y + dy, 0, b.h - 1))[ch];
                // Only the fifth smallest of nine values is needed, so a partial ordering is
                // enough. It permutes the array, which is refilled for each channel.
                std::nth_element(v.begin(), v.begin() + 4, v.end());
                out.at(x, y)[ch] = v[4];
            }
    return out;
}

// Applies one function to every byte. Converting to three channels first keeps it away from alpha,
// so the result is always RGB.
template <class F> Buf map_rgb(const Buf &src, F f)
{
    Buf b = convert(src, 3);
    for (uint8_t &v : b.px)
        v = f(v);
    return b;
}

// PIL-style alpha compositing of `over` onto `base`, both RGBA.
Buf alpha_composite(const Buf &base, const Buf &over)
{
    // Both buffers must be RGBA and of equal size; they are walked with one index and not checked.
    Buf out(base.w, base.h, 4);
    const size_t n = size_t(base.w) * size_t(base.h);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *d = base.px.data() + i * 4;
        const uint8_t *s = over.px.data() + i * 4;
        uint8_t *o = out.px.data() + i * 4;
        const double sa = s[3] / 255.0, da = d[3] / 255.0;
        // Coverage of the top layer plus what it lets through of the bottom one. Black with alpha
        // 128 over opaque 200 gives coverage 1 and colour 200 × (1 - 128 / 255), rounded to 100.
        const double oa = sa + da * (1 - sa);
        // Both pixels are fully transparent: there is no colour to recover, and the division below
        // would be by zero.
        if (oa <= 0) {
            o[0] = o[1] = o[2] = o[3] = 0;
            continue;
        }
        for (int ch = 0; ch < 3; ++ch)
            o[ch] = round8((s[ch] * sa + d[ch] * da * (1 - sa)) / oa);
        o[3] = round8(oa * 255);
    }
    return out;
}

// Lays black over the image with an alpha that rises from the centre to the corners, then returns
// RGB. effect_vintage() starts from this result too.
Buf vignette_rgb(const Buf &src)
{
    Buf img = convert(src, 4);
    Buf layer(img.w, img.h, 4, 0);
    const double cx = img.w / 2.0, cy = img.h / 2.0;
    const double R = std::sqrt(cx * cx + cy * cy);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            const double ratio = R > 0 ? d / R : 0;
            // The alpha reaches its cap of 180 at 180 / 220, about 82% of the way to a corner.
            // There an opaque image keeps 1 - 180 / 255, about 29%, of its brightness.
            layer.at(x, y)[3] = uint8_t(int(std::min(180.0, ratio * 220)));
        }
    return convert(alpha_composite(img, layer), 3);
}

double lanczos3(double x)
{
    x = std::fabs(x);
    // The formula is 0 / 0 at the centre, where its limit is 1.
    if (x < 1e-9)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For output position i, the inputs first[i] to first[i] + count[i] - 1 contribute, with weights
// starting at w[i * stride].
struct Weights
{
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> w; // count[i] weights per output, padded to `stride`
    // The fixed spacing of the weight rows, which is also the upper limit of any count.
    // resize_rows() uses it as the depth of its row ring.
    int stride = 0;
};

Weights lanczos_weights(int in, int out)
{
    Weights ws;
    const double scale = double(in) / out;
    // When shrinking, the filter is widened by the scale so that every source pixel contributes
    // and fine detail does not alias. When enlarging it stays at its natural width.
    const double ss = std::max(scale, 1.0);
    const double support = 3.0 * ss;
    ws.stride = int(std::ceil(support)) * 2 + 2;
    ws.first.resize(size_t(out));
    ws.count.resize(size_t(out));
    ws.w.assign(size_t(out) * size_t(ws.stride), 0.f);
    for (int i = 0; i < out; ++i) {
        // The output pixel's centre in source coordinates. Going from 100 to 50, scale is 2 and
        // support 6, so output 10 has centre 21 and reads inputs 15 to 26.
        const double centre = (i + 0.5) * scale;
        int lo = std::max(int(centre - support + 0.5), 0);
        int hi = std::min(int(centre + support + 0.5), in);
        // Holds the window to the space reserved for it, so the writes below stay inside this
        // output's row of weights.
        if (hi - lo > ws.stride)
            hi = lo + ws.stride;
        double sum = 0;
        float *w = &ws.w[size_t(i) * size_t(ws.stride)];
        for (int j = lo; j < hi; ++j)
            sum += w[j - lo] = float(lanczos3((j - centre + 0.5) / ss));
        // Windows cut off at the border have lost part of their weight; dividing by the sum makes
        // them add up to 1 again and keeps edges at full brightness.
        if (sum != 0)
            for (int j = 0; j < hi - lo; ++j)
                w[j] = float(w[j] / sum);
        ws.first[size_t(i)] = lo;
        ws.count[size_t(i)] = hi - lo;
    }
    return ws;
}

} // namespace

// ---- modes ----------------------------------------------------------------------------------------

int luma(int r, int g, int b)
{
    // The weights sum to 1000, so white stays 255, and the 500 rounds to nearest. Pure red gives
    // (76245 + 500) / 1000 = 76.
    return (r * 299 + g * 587 + b * 114 + 500) / 1000;
}

// Reports the mode the image would have once normalised, not its stored format. A null image falls
// through to RGBA.
Mode mode_of(const QImage &img)
{
    const QImage n = normalized(img);
    return n.format() == QImage::Format_Grayscale8
               ? Mode::Grey
               : (n.format() == QImage::Format_RGB888 ? Mode::RGB : Mode::RGBA);
}

bool has_alpha(const QImage &img)
{
    return mode_of(img) == Mode::RGBA;
}

// Every operation counts on this: the result is 8-bit grey, RGB or straight-alpha RGBA, or a null
// image for a null input. An image already in one of these formats is returned without conversion.
QImage normalized(const QImage &img)
{
    switch (img.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_RGBA8888:
        return img;
    case QImage::Format_Invalid:
        return QImage();
    case QImage::Format_Grayscale16:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        if (img.format() != QImage::Format_Grayscale16)
            return img.convertToFormat(QImage::Format_Grayscale8);
        return img.convertToFormat(QImage::Format_Grayscale8);
    default:
        // Palette, 16-bit colour, premultiplied and other formats end up here. Only the presence
        // of an alpha channel decides the target, so a palette image of greys becomes RGB.
        return img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    }
}

QImage to_rgb(const QImage &img)
{
    return to_image(convert(from_image(img), 3));
}
QImage to_rgba(const QImage &img)
{
    return to_image(convert(from_image(img), 4));
}
QImage to_grey(const QImage &img)
{
    return to_image(convert(from_image(img), 1));
}
QImage to_mode(const QImage &img, Mode mode)
{
    return mode == Mode::Grey ? to_grey(img) : (mode == Mode::RGB ? to_rgb(img) : to_rgba(img));
}

// Asks the reader for the size without decoding the pixels. The size is invalid if the reader
// cannot tell it.
QSize image_file_size(const QString &path)
{
    QImageReader reader(path);
    return reader.size();
}

// Refuses oversized images, decodes the rest and returns them normalised. On failure it returns a
// null image and, if the pointer is given, sets the error text. With at_least set, a JPEG may come
// back smaller than its file size, but not smaller than asked.
QImage load_image(const QString &path, QString *error, QSize at_least)
{
    QImageReader reader(path);
    // Orientation tags are ignored, so width and height from reader.size() match those of the
    // decoded image.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    // Checked from the reported size, before memory for the pixels is allocated. The product is
    // computed in 64 bits because two large sides would overflow an int.
    if (size.isValid() && qint64(size.width()) * size.height() > MAX_PIXELS) {
        if (error)
            *error = QStringLiteral("图片过大（%1×%2，上限 %3 万像素）")
                         .arg(size.width())
                         .arg(size.height())
                         .arg(MAX_PIXELS / 10000);
        return QImage();
    }
    const QByteArray format = reader.format().toLower();
    if (at_least.isValid() && size.isValid() && (format == "jpeg" || format == "jpg")) {
        // JPEG decodes at 1/2, 1/4 or 1/8 of its size for almost nothing: take the smallest that is
        // still at least as large as asked, at exactly the decoder's size so that Qt adds no
        // resampling of its own.
        for (int n : {8, 4, 2}) {
            const QSize reduced((size.width() + n - 1) / n, (size.height() + n - 1) / n);
            if (reduced.width() >= at_least.width() && reduced.height() >= at_least.height()) {
                reader.setScaledSize(reduced);
                break;
            }
        }
    }
    QImage img;
    if (!reader.read(&img)) {
        if (error)
            *error = size.isValid() ? QStringLiteral("无法解码图片：%1").arg(reader.errorString())
                                    : QStringLiteral("不是可识别的图片文件");
        return QImage();
    }
    // Repeated on the decoded image, because some files do not report a size beforehand and then
    // skip the first check.
    if (qint64(img.width()) * img.height() > MAX_PIXELS) {
        if (error)
            *error = QStringLiteral("图片过大");
        return QImage();
    }
    return normalized(img);
}

// ---- geometry -------------------------------------------------------------------------------------

namespace {

// The two passes with the channel count fixed at compile time so that the inner loops unroll; the
// vertical pass runs along whole rows, which vectorises.
template <int C> void resize_rows(const QImage &src, QImage *out, const Weights &wx, const Weights &wy)
{
    constexpr bool rgba = C == 4;
    const int iw = src.width(), ow = out->width(), oh = out->height();
    // Rows filtered horizontally are kept in a ring just deep enough for one vertical window, so
    // the memory needed is a few rows, not a whole intermediate image.
    const int cap = std::max(1, wy.stride);
    std::vector<float> ring(size_t(cap) * size_t(ow) * C);
    std::vector<int> ring_row(size_t(cap), -1);
    std::vector<float> row(size_t(iw) * C);
    std::vector<float> acc(size_t(ow) * C);
    // Returns source row y scaled to the output width, computing it only if its slot holds another
    // row. Windows move downward, so rows still needed are found in the ring. The pointer is good
    // only until the slot is reused.
    auto filtered_row = [&](int y) -> const float * {
        const size_t slot = size_t(y % cap);
        float *t = &ring[slot * size_t(ow) * C];
        if (ring_row[slot] == y)
            return t;
        const uchar *s = src.constScanLine(y);
        for (int x = 0; x < iw; ++x) {
            if constexpr (rgba) {
                // Colour is multiplied by alpha before filtering and divided by it after the
                // vertical pass, so transparent pixels do not tint their neighbours.
                const float a = s[x * 4 + 3] / 255.f;
                row[size_t(x) * 4] = s[x * 4] * a;
                row[size_t(x) * 4 + 1] = s[x * 4 + 1] * a;
                row[size_t(x) * 4 + 2] = s[x * 4 + 2] * a;
                row[size_t(x) * 4 + 3] = s[x * 4 + 3];
            } else {
                for (int ch = 0; ch < C; ++ch)
                    row[size_t(x) * C + ch] = s[x * C + ch];
            }
        }
        for (int x = 0; x < ow; ++x) {
            const float *w = &wx.w[size_t(x) * size_t(wx.stride)];
            const float *p = &row[size_t(wx.first[size_t(x)]) * C];
            const int n = wx.count[size_t(x)];
            float a[C] = {};
            // The window was already limited to the source width when the weights were made, so no
            // clamping is needed in this loop.
            for (int j = 0; j < n; ++j)
                for (int ch = 0; ch < C; ++ch)
                    a[ch] += w[j] * p[j * C + ch];
            for (int ch = 0; ch < C; ++ch)
                t[x * C + ch] = a[ch];
        }
        ring_row[slot] = y;
        return t;
    };
    const size_t len = size_t(ow) * C;
    for (int y = 0; y < oh; ++y) {
        const float *w = &wy.w[size_t(y) * size_t(wy.stride)];
        const int first = wy.first[size_t(y)], n = wy.count[size_t(y)];
        // One accumulator row is reused for all output rows, so it has to start from zero each
        // time.
        std::fill(acc.begin(), acc.end(), 0.f);
        for (int j = 0; j < n; ++j) {
            // The restrict qualifiers promise that ring row and accumulator do not overlap, which
            // lets the loop below be vectorised.
            const float *__restrict p = filtered_row(first + j);
            const float wj = w[j];
            float *__restrict a = acc.data();
            for (size_t i = 0; i < len; ++i)
                a[i] += wj * p[i];
        }
        uchar *d = out->scanLine(y);
        if constexpr (rgba) {
            for (int x = 0; x < ow; ++x) {
                // Negative Lanczos lobes can push alpha out of range, so it is clamped before it
                // is stored and used as a divisor.
                const float al = std::clamp(acc[size_t(x) * 4 + 3], 0.f, 255.f);
                d[x * 4 + 3] = round8(al);
                for (int ch = 0; ch < 3; ++ch)
                    d[x * 4 + ch] = al > 0.001f ? round8(acc[size_t(x) * 4 + ch] * 255.f / al) : 0;
            }
        } else {
            for (size_t i = 0; i < len; ++i)
                d[i] = round8(acc[i]);
        }
    }
}

} // namespace

// An empty target or a null image gives a null result. Otherwise the two sets of weights are
// independent, so width and height may be scaled by different factors; keeping the aspect ratio is
// up to the caller.
QImage resize_lanczos(const QImage &img, QSize target)
{
    if (target.width() <= 0 || target.height() <= 0)
        return QImage();
    const QImage src = normalized(img);
    if (src.isNull())
        return QImage();
    if (src.size() == target)
        return src;
    QImage out(target, src.format());
    if (out.isNull())
        return out;
    const Weights wx = lanczos_weights(src.width(), target.width());
    const Weights wy = lanczos_weights(src.height(), target.height());
    // Picks the version compiled for the channel count. The default case is RGBA, the only format
    // left after normalized().
    switch (src.format()) {
    case QImage::Format_Grayscale8:
        resize_rows<1>(src, &out, wx, wy);
        break;
    case QImage::Format_RGB888:
        resize_rows<3>(src, &out, wx, wy);
        break;
    default:
        resize_rows<4>(src, &out, wx, wy);
        break;
    }
    return out;
}

QImage resize_nearest(const QImage &img, QSize target)
{
    if (target.width() <= 0 || target.height() <= 0)
        return QImage();
    const Buf b = from_image(img);
    Buf out(target.width(), target.height(), b.c);
    for (int y = 0; y < out.h; ++y) {
        // Samples at the centre of the output pixel. Shrinking 4 rows to 2 takes int(0.5 × 2) = 1
        // and int(1.5 × 2) = 3. The min guards the last row.
        const int sy = std::min(b.h - 1, int((y + 0.5) * b.h / out.h));
        for (int x = 0; x < out.w; ++x) {
            const int sx = std::min(b.w - 1, int((x + 0.5) * b.w / out.w));
            std::copy_n(b.at(sx, sy), b.c, out.at(x, y));
        }
    }
    return to_image(out);
}

QImage flip_horizontal(const QImage &img)
{
    return normalized(img).mirrored(true, false);
}

QImage flip_vertical(const QImage &img)
{
    return normalized(img).mirrored(false, true);
}

// Turns counter-clockwise and enlarges the canvas to hold all corners. Multiples of 90 degrees
// only move pixels and lose nothing; other angles are resampled with a 4 × 4 cubic filter.
QImage rotate_expand(const QImage &img, double degrees)
{
    const Buf b = from_image(img);
    double deg = std::fmod(degrees, 360.0);
    // fmod keeps the sign, so -90 becomes 270 and takes the same path as three quarter turns.
    if (deg < 0)
        deg += 360.0;
    if (deg == 0)
        return to_image(b);
    if (std::fmod(deg, 90.0) == 0) {
        const int turns = int(deg / 90.0);
        // An odd number of quarter turns exchanges width and height.
        const bool swap = turns % 2 == 1;
        Buf out(swap ? b.h : b.w, swap ? b.w : b.h, b.c);
        for (int y = 0; y < out.h; ++y)
            for (int x = 0; x < out.w; ++x) {
                int sx, sy;
                if (turns == 1) { // counter-clockwise quarter: the right edge becomes the top
                    sx = b.w - 1 - y;
                    sy = x;
                } else if (turns == 2) {
                    sx = b.w - 1 - x;
                    sy = b.h - 1 - y;
                } else {
                    sx = y;
                    sy = b.h - 1 - x;
                }
                std::copy_n(b.at(sx, sy), b.c, out.at(x, y));
            }
        return to_image(out);
    }
    const double th = deg * PI / 180.0;
    const double cs = std::cos(th), sn = std::sin(th);
    // The bounding box of the turned image: 100 × 50 at 30 degrees needs 86.6 + 25 = 111.6, so 112
    // columns. The small subtraction stops floating-point noise from adding an empty column.
    const int nw = int(std::ceil(std::fabs(b.w * cs) + std::fabs(b.h * sn) - 1e-6));
    const int nh = int(std::ceil(std::fabs(b.w * sn) + std::fabs(b.h * cs) - 1e-6));
    // The corners the turned image does not reach keep this fill: transparent in RGBA, black in
    // grey and RGB.
    Buf out(nw, nh, b.c, 0);
    const double icx = b.w / 2.0, icy = b.h / 2.0, ocx = nw / 2.0, ocy = nh / 2.0;
    const bool rgba = b.c == 4;
    auto cubic = [](double t) {
        // Catmull-Rom weights for the four taps around t in [0, 1).
        std::array<double, 4> w;
        const double a = -0.5;
        auto k = [a](double x) {
            x = std::fabs(x);
            if (x <= 1)
                return (a + 2) * x * x * x - (a + 3) * x * x + 1;
            if (x < 2)
                return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
            return 0.0;
        };
        // The weights sum to 1. At t = 0 only the second tap counts, so exact positions are
        // copied; at t = 0.5 they are -0.0625, 0.5625, 0.5625 and -0.0625.
        w[0] = k(1 + t);
        w[1] = k(t);
        w[2] = k(1 - t);
        w[3] = k(2 - t);
        return w;
    };
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x) {
            // Output pixel centre rotated back onto the source (inverse of the counter-clockwise turn).
            const double dx = x + 0.5 - ocx, dy = y + 0.5 - ocy;
            const double sx = dx * cs - dy * sn + icx - 0.5;
            const double sy = dx * sn + dy * cs + icy - 0.5;
            // More than half a pixel beyond the outermost pixel centres is outside the source, and
            // the output keeps its fill.
            if (sx < -0.5 || sy < -0.5 || sx > b.w - 0.5 || sy > b.h - 0.5)
                continue;
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            const auto wxs = cubic(sx - x0), wys = cubic(sy - y0);
            double acc[4] = {0, 0, 0, 0};
            for (int j = 0; j < 4; ++j) {
                // Taps that reach past the border repeat the edge pixel, so the outline of the
                // image does not fade.
                const int py = std::clamp(y0 - 1 + j, 0, b.h - 1);
                for (int i = 0; i < 4; ++i) {
                    const int pxx = std::clamp(x0 - 1 + i, 0, b.w - 1);
                    const double wgt = wxs[size_t(i)] * wys[size_t(j)];
                    const uint8_t *s = b.at(pxx, py);
                    const double a = rgba ? s[3] / 255.0 : 1.0;
                    for (int ch = 0; ch < b.c; ++ch)
                        acc[ch] += wgt * ((rgba && ch < 3) ? s[ch] * a : s[ch]);
                }
            }
            uint8_t *d = out.at(x, y);
            if (rgba) {
                // The negative cubic weights can overshoot, so alpha is clamped before dividing.
                // Almost transparent pixels get colour 0.
                const double a = std::clamp(acc[3], 0.0, 255.0);
                d[3] = round8(a);
                for (int ch = 0; ch < 3; ++ch)
                    d[ch] = a > 0.001 ? round8(acc[ch] * 255.0 / a) : 0;
            } else {
                for (int ch = 0; ch < b.c; ++ch)
                    d[ch] = round8(acc[ch]);
            }
        }
    return to_image(out);
}

// ---- filters --------------------------------------------------------------------------------------

const QStringList FILTERS = {
    QStringLiteral("无"),       QStringLiteral("模糊"),     QStringLiteral("高斯模糊"),
    QStringLiteral("锐化"),     QStringLiteral("边缘增强"), QStringLiteral("边缘增强+"),
    QStringLiteral("查找边缘"), QStringLiteral("浮雕"),     QStringLiteral("轮廓"),
    QStringLiteral("平滑"),     QStringLiteral("平滑+"),    QStringLiteral("细节增强")};

// The index is a position in FILTERS; 0 and anything out of range return the image without a
// filter.
QImage apply_filter(const QImage &img, int index)
{
    if (index <= 0 || index >= FILTERS.size())
        return normalized(img);
    // Slot 2 of the kernel table is empty because this filter runs as two separate passes.
    if (index == 2)
        return gaussian_blur(img, 2.0);
    return to_image(convolve(from_image(img), kernel_for(index)));
}

QImage gaussian_blur(const QImage &img, double sigma)
{
    return to_image(gaussian(from_image(img), sigma));
}

QImage median3(const QImage &img)
{
    return to_image(median(from_image(img)));
}

// ---- effects --------------------------------------------------------------------------------------

const QStringList EFFECTS = {
    QStringLiteral("无"),         QStringLiteral("灰度"),       QStringLiteral("反色"),
    QStringLiteral("色调分离"),   QStringLiteral("曝光"),       QStringLiteral("均衡化"),
    QStringLiteral("自动对比度"), QStringLiteral("🆕 卡通"),     QStringLiteral("🆕 素描"),
    QStringLiteral("🆕 填色本"),   QStringLiteral("🆕 晕映"),     QStringLiteral("🆕 聚焦"),
    QStringLiteral("🆕 镜头光晕"), QStringLiteral("🆕 专业锐化"), QStringLiteral("🆕 降噪"),
    QStringLiteral("🆕 老照片"),   QStringLiteral("🆕 双色调"),   QStringLiteral("🆕 颜色量化"),
    QStringLiteral("🆕 马赛克")};

// Entries match EFFECTS by position, so both lists must be changed together. A key also needs a
// branch in apply_effect_raw(), or the effect leaves the image unchanged.
const QStringList EFFECT_KEYS = {QString(),
                                 QStringLiteral("grayscale"),
                                 QStringLiteral("invert"),
                                 QStringLiteral("posterize"),
                                 QStringLiteral("solarize"),
                                 QStringLiteral("equalize"),
                                 QStringLiteral("autocontrast"),
                                 QStringLiteral("cartoon"),
                                 QStringLiteral("sketch"),
                                 QStringLiteral("coloring_book"),
                                 QStringLiteral("vignette"),
                                 QStringLiteral("focus"),
                                 QStringLiteral("lens_flare"),
                                 QStringLiteral("sharpen"),
                                 QStringLiteral("denoise"),
                                 QStringLiteral("vintage"),
                                 QStringLiteral("duotone"),
                                 QStringLiteral("quantize"),
                                 QStringLiteral("mosaic")};

// Spreads each colour channel separately over the full range, using the running total of its
// histogram as a lookup table. The result is RGB.
QImage effect_equalize(const QImage &img)
{
    Buf b = convert(from_image(img), 3);
    const size_t n = size_t(b.w) * size_t(b.h);
    for (int ch = 0; ch < 3; ++ch) {
        std::array<qint64, 256> h{};
        for (size_t i = 0; i < n; ++i)
            ++h[b.px[i * 3 + size_t(ch)]];
        int nonempty = 0, last = -1;
        for (int v = 0; v < 256; ++v)
            if (h[size_t(v)]) {
                ++nonempty;
                last = v;
            }
        // A channel with a single value has nothing to spread.
        if (nonempty < 2)
            continue;
        // The number of pixels per output level, leaving out the brightest bin so that this bin
        // lands on 255. With 1000 pixels and 235 in the last bin, step is 765 / 255 = 3. Fewer
        // than 255 other pixels give 0, and the channel is left alone.
        const qint64 step = (qint64(n) - h[size_t(last)]) / 255;
        if (step == 0)
            continue;
        std::array<uint8_t, 256> lut{};
        qint64 cum = 0;
        for (int v = 0; v < 256; ++v) {
            // The total counts only darker pixels, so the darkest level present maps to 0 when
            // step is 1 or 2 / 2 rounds below it. With step 3 the last bin gets (1 + 765) / 3 =
            // 255.
            lut[size_t(v)] = uint8_t(std::min<qint64>(255, (step / 2 + cum) / step));
            cum += h[size_t(v)];
        }
        for (size_t i = 0; i < n; ++i)
            b.px[i * 3 + size_t(ch)] = lut[b.px[i * 3 + size_t(ch)]];
    }
    return to_image(b);
}

// Stretches each channel so that its darkest and brightest remaining values reach 0 and 255, after
// ignoring cutoff_percent of the pixels at each end. One percent of 10,000 pixels drops 100 on
// either side.
QImage effect_autocontrast(const QImage &img, double cutoff_percent)
{
    Buf b = convert(from_image(img), 3);
    const size_t n = size_t(b.w) * size_t(b.h);
    for (int ch = 0; ch < 3; ++ch) {
        std::array<qint64, 256> h{};
        for (size_t i = 0; i < n; ++i)
            ++h[b.px[i * 3 + size_t(ch)]];
        const qint64 cut = qint64(double(n) * cutoff_percent / 100.0);
        // Leave out `cut` pixels from each end of the histogram.
        std::array<qint64, 256> hh = h;
        qint64 rest = cut;
        for (int v = 0; v < 256 && rest > 0; ++v) {
            const qint64 take = std::min(rest, hh[size_t(v)]);
            hh[size_t(v)] -= take;
            rest -= take;
        }
        rest = cut;
        for (int v = 255; v >= 0 && rest > 0; --v) {
            const qint64 take = std::min(rest, hh[size_t(v)]);
            hh[size_t(v)] -= take;
            rest -= take;
        }
        int lo = 0, hi = 255;
        while (lo < 256 && hh[size_t(lo)] == 0)
            ++lo;
        while (hi >= 0 && hh[size_t(hi)] == 0)
            --hi;
        // Either one value is left or the cut removed everything, in which case lo is 256 and hi
        // is -1. The channel stays unchanged.
        if (hi <= lo)
            continue;
        std::array<uint8_t, 256> lut{};
        for (int v = 0; v < 256; ++v)
            lut[size_t(v)] = clip8i(int((v - lo) * 255.0 / (hi - lo)));
        for (size_t i = 0; i < n; ++i)
            b.px[i * 3 + size_t(ch)] = lut[b.px[i * 3 + size_t(ch)]];
    }
    return to_image(b);
}

QImage effect_cartoon(const QImage &img)
{
    // Clearing the low four bits leaves 16 levels per channel, so 200 becomes 192. The edge kernel
    // then strengthens the steps between the flat areas.
    const Buf b = map_rgb(from_image(img), [](uint8_t v) { return uint8_t(v & 0xF0); });
    return to_image(convolve(b, kernel_for(5)));
}

// Divides the grey image by the inverse of its own blurred negative. Flat areas come out near
// white, while pixels darker than their surroundings stay as pencil-like lines.
QImage effect_sketch(const QImage &img)
{
    const Buf g = convert(from_image(img), 1);
    Buf inv = g;
    for (uint8_t &v : inv.px)
        v = uint8_t(255 - v);
    const Buf bl = gaussian(inv, 8.0);
    Buf out(g.w, g.h, 1);
    for (size_t i = 0; i < g.px.size(); ++i) {
        const int b = bl.px[i];
        // In a flat area of grey 100 the blurred negative is 155, giving 100 × 255 / 100 = 255. A
        // line of 50 in it with the same blur gives 127. The test for 255 prevents a division by
        // zero.
        out.px[i] = b >= 255 ? 255 : uint8_t(std::min(g.px[i] * 255 / (255 - b), 255));
    }
    return to_image(convert(out, 3));
}

QImage effect_coloring_book(const QImage &img)
{
    Buf e = convolve(convert(from_image(img), 1), kernel_for(6));
    // The edge response is inverted and thresholded: 226 and above gives a black line, 225 and
    // below gives white paper.
    for (uint8_t &v : e.px)
        v = (255 - v) < 30 ? 0 : 255;
    return to_image(convert(e, 3));
}

QImage effect_vignette(const QImage &img)
{
    return to_image(vignette_rgb(from_image(img)));
}

// Mixes the sharp image with a blurred one by distance from the centre, then drops alpha.
QImage effect_focus(const QImage &img)
{
    const Buf u = convert(from_image(img), 4);
    const Buf bl = gaussian(u, 6.0);
    Buf out(u.w, u.h, 4);
    const double cx = u.w / 2.0, cy = u.h / 2.0;
    const double R = std::sqrt(cx * cx + cy * cy);
    for (int y = 0; y < u.h; ++y)
        for (int x = 0; x < u.w; ++x) {
            // Reaches 1, fully blurred, halfway to the corners. Squaring keeps the middle sharp
            // for longer: a quarter of the way out t is 0.5, and only 25% of the blur is used.
            double t = R > 0 ? std::min(1.0, std::hypot(x - cx, y - cy) / (0.5 * R)) : 0.0;
            t *= t;
            for (int ch = 0; ch < 4; ++ch)
                out.at(x, y)[ch] = clip8i(int(bl.at(x, y)[ch] * t + u.at(x, y)[ch] * (1 - t)));
        }
    return to_image(convert(out, 3));
}

// Draws discs and rays on a transparent layer and composites it once at the end. Within the layer,
// later drawing replaces earlier pixels instead of blending with them, so the order of discs and
// rays matters.
QImage effect_lens_flare(const QImage &img)
{
    const Buf base = convert(from_image(img), 4);
    const int w = base.w, h = base.h;
    Buf over(w, h, 4, 0);
    const int cx = int(0.7 * w), cy = int(0.3 * h);
    const int m = std::min(w, h);
    struct Layer
    {
        double radius;
        int peak;
        int r, g, b;
    };
    const Layer layers[] = {{0.3 * m, 15, 255, 255, 200},
                            {0.12 * m, 30, 255, 255, 220},
                            {0.04 * m, 80, 255, 255, 250},
                            {0.015 * m, 180, 255, 255, 255}};
    for (const Layer &l : layers) {
        const int r = int(l.radius);
        // On small images the inner discs vanish: with a shorter side of 60 the last radius is
        // 0.9, cut to 0.
        if (r <= 0)
            continue;
        const int lowest = std::max(0, r - 60) + 1;
        // Circles are painted from radius r down to `lowest`, each replacing the pixels it covers:
        // a pixel ends with the smallest circle that contains it.
        for (int y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x) {
                const double d = std::hypot(x - cx, y - cy);
                if (d > r)
                    continue;
                const int i = std::max(lowest, int(std::ceil(d)));
                uint8_t *p = over.at(x, y);
                p[0] = uint8_t(l.r);
                p[1] = uint8_t(l.g);
                p[2] = uint8_t(l.b);
                // Alpha falls by 1/60 of the peak for each pixel inward from the rim. With radius
                // 100 and peak 80, a pixel at distance 70 gets 80 × (1 - 30 / 60) = 40.
                p[3] = clip8i(int(l.peak * (1 - (r - i) / 60.0)));
            }
    }
    // Twelve rays, one every 30 degrees, whose reach follows width and height separately.
    for (int k = 0; k < 12; ++k) {
        const double a = k * 30 * PI / 180.0;
        const int ex = int(cx + 0.6 * w * std::cos(a)), ey = int(cy + 0.6 * h * std::sin(a));
        // One step per pixel along the longer axis leaves no gaps. A ray of length 0 still runs
        // once, with t set to 0.
        const int steps = std::max(std::abs(ex - cx), std::abs(ey - cy));
        for (int s = 0; s <= steps; ++s) {
            const double t = steps ? double(s) / steps : 0;
            const int x = int(std::lround(cx + (ex - cx) * t)), y = int(std::lround(cy + (ey - cy) * t));
            // A 2 × 2 block makes the ray two pixels wide; parts beyond the image are skipped.
            for (int oy = 0; oy < 2; ++oy)
                for (int ox = 0; ox < 2; ++ox) {
                    const int px = x + ox, py = y + oy;
                    if (px < 0 || py < 0 || px >= w || py >= h)
                        continue;
                    uint8_t *p = over.at(px, py);
                    p[0] = 255;
                    p[1] = 255;
                    p[2] = 240;
                    p[3] = 20;
                }
        }
    }
    return to_image(convert(alpha_composite(base, over), 3));
}

// Unsharp mask: adds 1.5 times the difference from a blurred copy. Alpha is copied from the input.
QImage effect_sharpen(const QImage &img)
{
    const Buf b = from_image(img);
    const Buf bl = gaussian(b, 2.0);
    Buf out = b;
    const int colour = b.c == 4 ? 3 : b.c;
    for (size_t i = 0; i < size_t(b.w) * size_t(b.h); ++i)
        for (int ch = 0; ch < colour; ++ch) {
            const size_t k = i * size_t(b.c) + size_t(ch);
            const int diff = int(b.px[k]) - int(bl.px[k]);
            // Differences below 3 are taken as noise and left alone. A pixel of 100 over a blur of
            // 90 becomes 100 + 15 = 115.
            if (std::abs(diff) >= 3)
                out.px[k] = clip8i(int(b.px[k]) + diff * 150 / 100);
        }
    return to_image(out);
}

QImage effect_denoise(const QImage &img)
{
    return to_image(median(convert(from_image(img), 3)));
}

QImage effect_vintage(const QImage &img, quint32 noise_seed)
{
    Buf b = vignette_rgb(from_image(img));
    // A non-zero seed makes the grain repeatable; 0 draws a new seed on each call.
    std::mt19937 gen(noise_seed ? noise_seed : std::random_device{}());
    std::uniform_int_distribution<int> noise(-10, 10);
    for (size_t i = 0; i < size_t(b.w) * size_t(b.h); ++i) {
        uint8_t *p = &b.px[i * 3];
        const int r = p[0], g = p[1], bl = p[2];
        // One random value is shared by the three channels, so the grain varies in brightness and
        // not in colour.
        const int n = noise(gen);
        const int nr = std::min(255, int(0.393 * r + 0.769 * g + 0.189 * bl));
        const int ng = std::min(255, int(0.349 * r + 0.686 * g + 0.168 * bl));
        const int nb = std::min(255, int(0.272 * r + 0.534 * g + 0.131 * bl));
        p[0] = clip8i(nr + n);
        p[1] = clip8i(ng + n);
        p[2] = clip8i(nb + n);
    }
    return to_image(b);
}

// Uses grey as the position between two fixed colours: 0 gives the dark one, 255 the light one,
// and 128 gives (137, 120, 120).
QImage effect_duotone(const QImage &img)
{
    const Buf g = convert(from_image(img), 1);
    Buf out(g.w, g.h, 3);
    const int dark[3] = {20, 20, 60}, light[3] = {255, 220, 180};
    for (size_t i = 0; i < g.px.size(); ++i)
        for (int ch = 0; ch < 3; ++ch)
            out.px[i * 3 + size_t(ch)] = uint8_t(dark[ch] + g.px[i] * (light[ch] - dark[ch]) / 255);
    return to_image(out);
}

// Starts with one box holding all distinct colours, keeps splitting the box with the widest
// channel, and returns each box's average. The palette may be shorter than asked if the image has
// fewer colours, and is empty for an empty image.
QVector<QRgb> median_cut_palette(const QImage &img, int colours)
{
    const Buf b = convert(from_image(img), 3);
    // Colour histogram of the distinct RGB values.
    std::vector<std::pair<quint32, quint32>> hist; // (rgb, count)
    {
        std::vector<quint32> all;
        all.reserve(size_t(b.w) * size_t(b.h));
        for (size_t i = 0; i < size_t(b.w) * size_t(b.h); ++i)
            all.push_back(quint32(b.px[i * 3]) << 16 | quint32(b.px[i * 3 + 1]) << 8 | b.px[i * 3 + 2]);
        // Sorting brings equal colours together, so one pass can count them.
        std::sort(all.begin(), all.end());
        for (size_t i = 0; i < all.size();) {
            size_t j = i;
            while (j < all.size() && all[j] == all[i])
                ++j;
            hist.emplace_back(all[i], quint32(j - i));
            i = j;
        }
    }
    struct Box
    {
        // Half-open. The boxes always divide hist into separate ranges, so sorting one box does
        // not disturb another.
        size_t lo, hi; // range in hist
    };
    auto chan = [](quint32 rgb, int ch) { return int((rgb >> (16 - 8 * ch)) & 0xff); };
    std::vector<Box> boxes{{0, hist.size()}};
    while (int(boxes.size()) < colours) {
        // Split the box with the widest channel range that holds more than one colour.
        int best = -1, best_range = -1, best_ch = 0;
        for (size_t k = 0; k < boxes.size(); ++k) {
            if (boxes[k].hi - boxes[k].lo < 2)
                continue;
            for (int ch = 0; ch < 3; ++ch) {
                int mn = 255, mx = 0;
                for (size_t i = boxes[k].lo; i < boxes[k].hi; ++i) {
                    mn = std::min(mn, chan(hist[i].first, ch));
                    mx = std::max(mx, chan(hist[i].first, ch));
                }
                if (mx - mn > best_range) {
                    best_range = mx - mn;
                    best = int(k);
                    best_ch = ch;
                }
            }
        }
        // Every box holds a single colour, so no further split is possible.
        if (best < 0)
            break;
        Box box = boxes[size_t(best)];
        std::sort(
            hist.begin() + long(box.lo), hist.begin() + long(box.hi),
            [&](const auto &a, const auto &c) { return chan(a.first, best_ch) < chan(c.first, best_ch); });
        quint64 total = 0;
        for (size_t i = box.lo; i < box.hi; ++i)
            total += hist[i].second;
        quint64 run = 0;
        // The cut is always after the first colour and before the last, so neither half is empty.
        // Counts 1, 1 and 6 never reach half of 8 before the final colour, and the split becomes
        // {1, 1} and {6}.
        size_t cut = box.lo + 1;
        for (size_t i = box.lo; i < box.hi - 1; ++i) {
            run += hist[i].second;
            cut = i + 1;
            if (run * 2 >= total)
                break;
        }
        boxes[size_t(best)] = {box.lo, cut};
        boxes.push_back({cut, box.hi});
    }
    QVector<QRgb> palette;
    for (const Box &box : boxes) {
        quint64 sum[3] = {0, 0, 0}, total = 0;
        for (size_t i = box.lo; i < box.hi; ++i) {
            for (int ch = 0; ch < 3; ++ch)
                sum[ch] += quint64(chan(hist[i].first, ch)) * hist[i].second;
            total += hist[i].second;
        }
        // The average is weighted by pixel count; adding half the total rounds to nearest. A box
        // without pixels, possible only for an empty image, adds no colour.
        if (total)
            palette.push_back(qRgb(int((sum[0] + total / 2) / total), int((sum[1] + total / 2) / total),
                                   int((sum[2] + total / 2) / total)));
    }
    return palette;
}

// Replaces each pixel with the palette colour at the smallest squared RGB distance. On a tie the
// earlier palette entry wins. Work grows with pixels times colours.
QImage effect_quantize(const QImage &img, int colours)
{
    Buf b = convert(from_image(img), 3);
    const QVector<QRgb> pal = median_cut_palette(img, colours);
    if (pal.isEmpty())
        return to_image(b);
    for (size_t i = 0; i < size_t(b.w) * size_t(b.h); ++i) {
        uint8_t *p = &b.px[i * 3];
        int best = 0, bestd = INT_MAX;
        for (int k = 0; k < pal.size(); ++k) {
            const int dr = p[0] - qRed(pal[k]), dg = p[1] - qGreen(pal[k]), db = p[2] - qBlue(pal[k]);
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestd) {
                bestd = d;
                best = k;
            }
        }
        p[0] = uint8_t(qRed(pal[best]));
        p[1] = uint8_t(qGreen(pal[best]));
        p[2] = uint8_t(qBlue(pal[best]));
    }
    return to_image(b);
}

QImage effect_mosaic(const QImage &img)
{
    const QImage n = normalized(img);
    // One sample per block of about 20 pixels. A width of 205 gives 10 blocks of 20.5 pixels, and
    // a side under 20 still gives one. Enlarging with the same nearest method keeps the blocks
    // sharp.
    const QImage small = resize_nearest(n, QSize(std::max(1, n.width() / 20), std::max(1, n.height() / 20)));
    return resize_nearest(small, n.size());
}

// Runs the effect at full strength. The output mode depends on the effect: most return RGB, while
// sharpen and mosaic keep the input's mode. An unknown key returns the normalised image.
QImage apply_effect_raw(const QImage &img, const QString &key)
{
    const QString k = key;
    if (k == QLatin1String("grayscale"))
        return to_rgb(to_grey(img));
    if (k == QLatin1String("invert"))
        return to_image(map_rgb(from_image(img), [](uint8_t v) { return uint8_t(255 - v); }));
    // Keeps the top three bits, which leaves 8 levels: 100 becomes 96.
    if (k == QLatin1String("posterize"))
        return to_image(map_rgb(from_image(img), [](uint8_t v) { return uint8_t(v & 0xE0); }));
    if (k == QLatin1String("solarize"))
        return to_image(map_rgb(from_image(img), [](uint8_t v) { return v >= 128 ? uint8_t(255 - v) : v; }));
    if (k == QLatin1String("equalize"))
        return effect_equalize(img);
    if (k == QLatin1String("autocontrast"))
        return effect_autocontrast(img);
    if (k == QLatin1String("cartoon"))
        return effect_cartoon(img);
    if (k == QLatin1String("sketch"))
        return effect_sketch(img);
    if (k == QLatin1String("coloring_book"))
        return effect_coloring_book(img);
    if (k == QLatin1String("vignette"))
        return effect_vignette(img);
    if (k == QLatin1String("focus"))
        return effect_focus(img);
    if (k == QLatin1String("lens_flare"))
        return effect_lens_flare(img);
    if (k == QLatin1String("sharpen"))
        return effect_sharpen(img);
    if (k == QLatin1String("denoise"))
        return effect_denoise(img);
    if (k == QLatin1String("vintage"))
        return effect_vintage(img);
    if (k == QLatin1String("duotone"))
        return effect_duotone(img);
    if (k == QLatin1String("quantize"))
        return effect_quantize(img);
    if (k == QLatin1String("mosaic"))
        return effect_mosaic(img);
    return normalized(img);
}

QImage blend_with_strength(const QImage &before, const QImage &result, int strength)
{
    // At full strength the result is passed on with its own mode and alpha; the RGB blend below is
    // not used.
    if (strength >= 100)
        return normalized(result);
    const Buf a = convert(from_image(before), 3);
    const Buf r = convert(from_image(result), 3);
    // Pixels can be paired only if the sizes match; otherwise the result wins unblended.
    if (a.w != r.w || a.h != r.h)
        return normalized(result);
    Buf out(a.w, a.h, 3);
    const double s = std::max(0, strength) / 100.0;
    // Moves from the old value toward the new one: 100 and 200 at strength 50 give 150. Negative
    // strengths count as 0.
    for (size_t i = 0; i < out.px.size(); ++i)
        out.px[i] = clip8(a.px[i] + s * (int(r.px[i]) - int(a.px[i])));
    // The blend was done in RGB; converting back restores the RGBA mode with alpha 255.
    if (has_alpha(before))
        return to_image(convert(out, 4));
    return to_image(out);
}

// The entry point for named effects: checks the key, runs the effect and blends it with the input.
QImage apply_effect(const QImage &img, const QString &key, int strength)
{
    if (!EFFECT_KEYS.contains(key) || key.isEmpty())
        return normalized(img);
    return blend_with_strength(img, apply_effect_raw(img, key), strength);
}

// ---- enhancements ---------------------------------------------------------------------------------

const QStringList ENHANCEMENTS = {QStringLiteral("亮度"), QStringLiteral("对比度"), QStringLiteral("饱和度"),
                                  QStringLiteral("锐度")};

// Builds a reduced version d of the image and moves away from or toward it by factor: 0 gives d, 1
// gives the input, and more than 1 exaggerates the difference. An unknown value of which returns
// the image unchanged.
QImage enhance(const QImage &img, int which, double factor)
{
    const Buf b = from_image(img);
    const int colour = b.c == 4 ? 3 : b.c;
    const size_t n = size_t(b.w) * size_t(b.h);
    Buf d(b.w, b.h, b.c, 0);
    switch (which) {
    case 0: // black
        break;
    case 1: { // grey at the mean luma
        const Buf g = convert(b, 1);
        double sum = 0;
        for (uint8_t v : g.px)
            sum += v;
        const uint8_t mean = n ? uint8_t(int(sum / double(n) + 0.5)) : 0;
        // Alpha is overwritten here too, but the final loop uses only the colour channels of d.
        std::fill(d.px.begin(), d.px.end(), mean);
        break;
    }
    case 2: // greyscale in the image's own mode
        d = convert(convert(b, 1), b.c);
        break;
    case 3:
        d = convolve(b, kernel_for(9));
        break;
    default:
        return to_image(b);
    }
    // Starting from a copy of the input keeps its alpha, since the loop writes colour only.
    Buf out = b;
    for (size_t i = 0; i < n; ++i)
        for (int ch = 0; ch < colour; ++ch) {
            const size_t k = i * size_t(b.c) + size_t(ch);
            // With 100 in the image, 60 in d and factor 1.5, the result is 60 + 1.5 × 40 = 120.
            out.px[k] = round8(d.px[k] + factor * (int(b.px[k]) - int(d.px[k])));
        }
    return to_image(out);
}

// ---- shape operations -----------------------------------------------------------------------------

QImage auto_crop(const QImage &img)
{
    Buf b = from_image(img);
    if (b.c == 4) {
        Buf white(b.w, b.h, 4, 255);
        // Laid over white, transparent margins become white and are cropped like a white border.
        // The returned image is this flattened RGB version.
        b = alpha_composite(white, b);
    }
    b = convert(b, 3);
    // Starting with the limits reversed lets the first content pixel set all four; r stays -1 if
    // there is none.
    int l = b.w, t = b.h, r = -1, btm = -1;
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x) {
            const uint8_t *p = b.at(x, y);
            const bool black = !p[0] && !p[1] && !p[2];
            const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
            // Only exact black and exact white count as border; a margin with slight noise is
            // kept. Such pixels inside the content do not matter, as only the outer limits are
            // recorded.
            if (black || white)
                continue;
            l = std::min(l, x);
            t = std::min(t, y);
            r = std::max(r, x);
            btm = std::max(btm, y);
        }
    const QImage whole = to_image(b);
    // Either no content was found or it already touches all four sides, so there is nothing to
    // cut.
    if (r < 0 || (l == 0 && t == 0 && r == b.w - 1 && btm == b.h - 1))
        return whole;
    return whole.copy(l, t, r - l + 1, btm - t + 1);
}

QImage rounded_corners(const QImage &img, int radius)
{
    Buf b = convert(from_image(img), 4);
    // Limited so that opposite corner arcs do not overlap: a 100 × 40 image allows at most 19.
    const int rad = std::clamp(radius, 0, std::max(0, (std::min(b.w, b.h) - 1) / 2));
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x) {
            bool inside = true;
            // The nearest point on the inner rectangle of arc centres. Only in a corner square do
            // both coordinates differ from the pixel, and only there is the distance tested. With
            // radius 10, pixel (3, 3) gives 49 + 49 = 98 and stays, while (0, 0) gives 200 and
            // goes.
            const int cx = x < rad ? rad : (x > b.w - 1 - rad ? b.w - 1 - rad : x);
            const int cy = y < rad ? rad : (y > b.h - 1 - rad ? b.h - 1 - rad : y);
            if (cx != x && cy != y)
                inside = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad;
            // Alpha is set outright and not combined with the earlier value, and the edge is hard,
            // with no intermediate levels.
            b.at(x, y)[3] = inside ? 255 : 0;
        }
    return to_image(b);
}

QImage channel_split(const QImage &img, const QString &channel)
{
    Buf b = convert(from_image(img), 3);
    // Any name other than G or B selects red.
    const int ch = channel == QLatin1String("G") ? 1 : (channel == QLatin1String("B") ? 2 : 0);
    for (size_t i = 0; i < size_t(b.w) * size_t(b.h); ++i) {
        uint8_t *p = &b.px[i * 3];
        // The chosen channel is moved into the red position. This must come before the zeroing,
        // which may clear the channel being read.
        p[0] = p[ch];
        p[1] = 0;
        p[2] = 0;
    }
    return to_image(b);
}

} // namespace vexlo::imaging
