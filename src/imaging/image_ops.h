// Pixel operations of the image batch processor and the image editor: mode conversions, resampling,
// convolution filters, effects, enhancements, the strength blend, auto-crop, rounded corners and
// channel split. Pure functions on 8-bit images in one of three modes:
//   grey  = QImage::Format_Grayscale8
//   RGB   = QImage::Format_RGB888
//   RGBA  = QImage::Format_RGBA8888 (straight, not premultiplied alpha)
// Every function accepts any QImage (other formats are normalised first) and returns a new image in
// the mode its description names. They are safe to call from any thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace vexlo::imaging {

enum class Mode { Grey, RGB, RGBA };

// Images larger than this are refused before they are decoded (400 MB as RGBA).
constexpr qint64 MAX_PIXELS = 100'000'000;

Mode mode_of(const QImage &img);
bool has_alpha(const QImage &img);
// Any QImage to one of the three modes: indexed and other formats become RGBA when they carry
// alpha, RGB otherwise; grey stays grey.
QImage normalized(const QImage &img);
QImage to_rgb(const QImage &img);  // alpha dropped without compositing
QImage to_rgba(const QImage &img); // alpha 255 added where there was none
QImage to_grey(const QImage &img); // luma L = R*299/1000 + G*587/1000 + B*114/1000, rounded
QImage to_mode(const QImage &img, Mode mode);
int luma(int r, int g, int b);

// Reads an image file, refusing one above MAX_PIXELS before decoding it. When `at_least` is valid,
// a JPEG is decoded at 1/2, 1/4 or 1/8 of its size when that is still no smaller than `at_least` in
// either side, so that a later downscale reads and holds far less.
// Null image on failure with the reason in `error`.
QImage load_image(const QString &path, QString *error = nullptr, QSize at_least = QSize());
QSize image_file_size(const QString &path);

// ---- geometry -----------------------------------------------------------------------------------

// Lanczos-3 resampling (windowed sinc, support 3 source pixels, widened by the scale factor when
// shrinking). Colour is resampled premultiplied by alpha so that transparent pixels do not bleed.
QImage resize_lanczos(const QImage &img, QSize target);
// Nearest-neighbour resampling (pixel (x, y) of the result takes source pixel (x*w/W, y*h/H)).
QImage resize_nearest(const QImage &img, QSize target);
// Counter-clockwise rotation by `degrees`, the canvas enlarged to hold the whole result, bicubic
// sampling; uncovered corners are 0 (black, or transparent in RGBA). Quarter turns are exact.
QImage rotate_expand(const QImage &img, double degrees);
QImage flip_horizontal(const QImage &img);
QImage flip_vertical(const QImage &img);

// ---- filters ------------------------------------------------------------------------------------

extern const QStringList FILTERS; // index 0 "无" … 11 "细节增强"
// Applies filter `index` (1…11). For RGB and grey every channel is convolved. For RGBA the colour
// is convolved premultiplied by alpha (transparent pixels never bleed their hidden colour into the
// image); smoothing kernels convolve alpha with it, kernels with negative weights (sharpen, edges,
// emboss, contour, detail) leave alpha as it was so that an opaque picture stays opaque.
// Edge pixels repeat outward. Unknown index: the image unchanged.
QImage apply_filter(const QImage &img, int index);
QImage gaussian_blur(const QImage &img, double sigma);
QImage median3(const QImage &img);

// ---- effects ------------------------------------------------------------------------------------

extern const QStringList EFFECTS;     // index 0 "无" … 18 "🆕 马赛克"
extern const QStringList EFFECT_KEYS; // "" for index 0, then "grayscale" … "mosaic"
// Applies the effect named by `key` (no strength blend). Unknown key: the image unchanged.
QImage apply_effect_raw(const QImage &img, const QString &key);
// The effect, then the strength blend. `strength` 0–100.
QImage apply_effect(const QImage &img, const QString &key, int strength);
// before + s/100 × (result − before) per channel on RGB, truncated; RGBA again (alpha 255) when
// `before` was RGBA. At s = 100 `result` is returned as it is.
QImage blend_with_strength(const QImage &before, const QImage &result, int strength);

QImage effect_equalize(const QImage &img);
QImage effect_autocontrast(const QImage &img, double cutoff_percent = 2.0);
QImage effect_cartoon(const QImage &img);
QImage effect_sketch(const QImage &img);
QImage effect_coloring_book(const QImage &img);
QImage effect_vignette(const QImage &img);
QImage effect_focus(const QImage &img);
QImage effect_lens_flare(const QImage &img);
QImage effect_sharpen(const QImage &img); // unsharp mask: radius 2, 150 %, threshold 3
QImage effect_denoise(const QImage &img);
// `noise_seed` 0 draws from an unseeded generator; tests pass a seed.
QImage effect_vintage(const QImage &img, quint32 noise_seed = 0);
QImage effect_duotone(const QImage &img);
QImage effect_quantize(const QImage &img, int colours = 16);
QImage effect_mosaic(const QImage &img);

// Median-cut palette of at most `colours` entries for the RGB pixels of `img`.
QVector<QRgb> median_cut_palette(const QImage &img, int colours);

// ---- enhancements -------------------------------------------------------------------------------

extern const QStringList ENHANCEMENTS; // "亮度", "对比度", "饱和度", "锐度"
// D + f × (I − D) per channel with the degenerate image D of the enhancement; alpha unchanged.
QImage enhance(const QImage &img, int which, double factor);

// ---- shape operations ---------------------------------------------------------------------------

// Crops outer margins that are pure black or pure white (RGBA composited on white first). RGB.
QImage auto_crop(const QImage &img);
// RGBA whose alpha is 255 inside the rounded rectangle (0,0)–(w−1,h−1) and 0 outside. A radius
// above half the shorter side is reduced to it.
QImage rounded_corners(const QImage &img, int radius = 40);
// RGB with the chosen channel ("R", "G" or "B") in the red channel, green and blue 0.
QImage channel_split(const QImage &img, const QString &channel = QStringLiteral("R"));

} // namespace vexlo::imaging
