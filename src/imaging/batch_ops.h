// The image batch processor's work on files: its settings, output naming, watermark placement,
// borders and watermarks, the per-file chain, stitching and splitting, and writing in the chosen
// format. No widgets here; everything may run on a worker thread.
#pragma once

#include "image_ops.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace vexlo::imaging {

extern const QStringList FORMATS;   // "JPG", "PNG", "WebP", "BMP", "GIF"
extern const QStringList POSITIONS; // "左上" … "右下"
extern const QStringList IMG_EXTS;  // ".jpg" … ".tif"
QString format_extension(const QString &format);
// Formats this build can write (GIF through giflib).
bool can_write_format(const QString &format);

struct BatchSettings
{
    QString out_dir;
    QString format = QStringLiteral("JPG");
    int quality = 85;
    int resize_mode = 0;
    int resize_w = 800;
    int resize_h = 600;
    bool aspect_lock = true;
    int border_top = 0, border_right = 0, border_bottom = 0, border_left = 0;
    QStringList border_colors = {QStringLiteral("#000000"), QStringLiteral("#000000"),
                                 QStringLiteral("#000000"), QStringLiteral("#000000")};
    QString wm_text;
    int wm_font_size = 36;
    int wm_opacity = 50;
    QString wm_color = QStringLiteral("#ffffff");
    QString wm_position = QStringLiteral("右下");
    QString wm_img_path;
    int wm_img_scale = 30;
    int wm_img_opacity = 50;
    QString wm_img_position = QStringLiteral("右下");
    int filter_idx = 0;
    int effect_idx = 0;
    int enh[4] = {100, 100, 100, 100}; // 亮度, 对比度, 饱和度, 锐度
    int stitch_mode = 0;
    int stitch_gap = 0;
    int stitch_cols = 3;
    QString stitch_bg = QStringLiteral("#ffffff");
    int split_mode = 0;
    int split_count = 2;
    int split_rows = 2;
    int split_cols = 2;
    QString rename_prefix;
    QString rename_suffix;
    int rename_start = 1;
    int rename_digits = 3;
    bool overwrite = false;
    int rotate_custom = 0;

    // Not stored: back at these values whenever the full view is built.
    bool rot90 = false, rot180 = false, rot270 = false;
    bool flip_h = false, flip_v = false;
    int strength = 100;
    bool auto_crop = false;
    int corner_radius = 0;
    int channel = 0; // 0 off, 1 R, 2 G, 3 B

    // Reads every stored key through `get` (key, default) and clamps it to its control's range.
    static BatchSettings read(const std::function<QJsonValue(const QString &, const QJsonValue &)> &get);
    // The stored keys and their values.
    QJsonObject to_json() const;
};

// Names claimed during one run, so that two outputs of the same run never share a file.
class NameClaims
{
public:
    // True when `path` was free and is now claimed.
    bool claim(const QString &path);

private:
    QMutex m_mutex;
    QSet<QString> m_claimed;
};

// Target path by the naming rule (prefix/suffix numbering, output folder or the source's folder).
// Creates the output folder when missing.
QString output_path(const QString &src, const QString &ext, int idx, const BatchSettings &s);
// The overwrite rule: with overwriting off, an existing target (or one already claimed in this run,
// or one of `protect`) becomes `<name>_<unix seconds mod 100000><ext>`, then `_2`, `_3` … until
// free. With overwriting on, only `protect` paths are renamed.
QString resolve_target(const QString &target, bool overwrite, qint64 unix_seconds, NameClaims *claims,
                       const QStringList &protect = {});

QPoint calc_position(QSize image, QSize element, const QString &position);

QImage apply_border(const QImage &img, int top, int right, int bottom, int left, const QStringList &colors);
// The font for watermark text: a CJK family of the font database.
QString watermark_font_family();
QImage apply_text_watermark(const QImage &img, const QString &text, int font_px, int opacity_percent,
                            const QString &color, const QString &position);
QImage apply_image_watermark(const QImage &img, const QImage &mark, int scale_percent, int opacity_percent,
                             const QString &position);

// Steps 2–14 of the chain (rotation … channel split) on an image already decoded. `preview` runs
// the presets before the custom angle. `resize_target` (when valid) replaces the resize computed
// from the image, for an image decoded at reduced size.
QImage apply_chain(const QImage &img, const BatchSettings &s, bool preview, QSize resize_target = QSize());
// The size the resize step produces for an image of `source` size after the rotation steps, or an
// invalid size when the resize step is off.
QSize resize_target_for(QSize source, const BatchSettings &s);

// Writes `img` to `path` in `format` (one of FORMATS) through a temporary file; nothing is left
// behind on failure. JPG and WebP use `quality`. False with the reason in `error`.
bool write_image(const QImage &img, const QString &path, const QString &format, int quality, QString *error);

struct FileResult
{
    bool ok = false;
    QString target;
    QString error;
};

// The whole chain for one listed file: decode (at reduced size when the output is smaller), steps
// 2–14, format conversion, naming with the overwrite rule, writing.
FileResult process_one(const QString &src, int idx, const BatchSettings &s, NameClaims *claims,
                       qint64 unix_seconds);

struct StitchLayout
{
    QSize canvas;
    QList<QPoint> positions;
};
StitchLayout stitch_layout(const QList<QSize> &sizes, int mode, int gap, int cols);
// Stitches the listed files that exist; the result is never written over any source.
FileResult process_stitch(const QStringList &files, const BatchSettings &s, NameClaims *claims,
                          qint64 unix_seconds);

// The piece rectangles of an image of `size` for a split mode (1 horizontal bands, 2 vertical, 3 grid).
QList<QRect> split_rects(QSize size, int mode, int count, int rows, int cols);
// Splits one file into PNG pieces. Returns the written paths, or an error.
FileResult process_split_one(const QString &src, int idx, const BatchSettings &s, NameClaims *claims,
                             qint64 unix_seconds, QStringList *written = nullptr);

} // namespace vexlo::imaging
