// Per-file work of the image batch processor (see batch_ops.h).
#include "batch_ops.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImageWriter>
#include <QJsonArray>
#include <QPainter>
#include <QSaveFile>

#include <gif_lib.h>

#include <algorithm>
#include <cmath>

namespace vexlo::imaging {

// Turns image files into processed, stitched or split output files according to one BatchSettings
// value. Settings are read with each number clamped and each choice checked, and the later steps
// rely on those ranges. For a single file the path is load, apply_chain, conversion for the
// format, choice of a free name and write; stitching and splitting replace the chain with their
// own layout step. Jobs that share a NameClaims object do not get the same output name. Failures
// come back as text in a FileResult.
const QStringList FORMATS = {QStringLiteral("JPG"), QStringLiteral("PNG"), QStringLiteral("WebP"),
                             QStringLiteral("BMP"), QStringLiteral("GIF")};
// The order is row by row from the top left, and calc_position switches on the index, so the two
// must change together. The strings themselves are also what the settings store.
const QStringList POSITIONS = {QStringLiteral("左上"), QStringLiteral("中上"), QStringLiteral("右上"),
                               QStringLiteral("左中"), QStringLiteral("中心"), QStringLiteral("右中"),
                               QStringLiteral("左下"), QStringLiteral("中下"), QStringLiteral("右下")};
const QStringList IMG_EXTS = {QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".png"),
                              QStringLiteral(".webp"), QStringLiteral(".bmp"),  QStringLiteral(".gif"),
                              QStringLiteral(".ico"),  QStringLiteral(".tiff"), QStringLiteral(".tif")};

// The local list runs parallel to FORMATS, so a format added there needs its extension at the same
// index here. An unknown format gets ".jpg".
QString format_extension(const QString &format)
{
    const int i = FORMATS.indexOf(format);
    static const QStringList exts = {QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".webp"),
                                     QStringLiteral(".bmp"), QStringLiteral(".gif")};
    return i >= 0 ? exts[i] : QStringLiteral(".jpg");
}

bool can_write_format(const QString &format)
{
    if (format == QLatin1String("GIF"))
        return true; // giflib
    // The format names are lowered to match Qt's list, and "jpg" is looked up as "jpeg", the same
    // name write_image passes to the writer. What else is available depends on the image plugins
    // installed.
    const QByteArray f = format.toLower().toLatin1();
    return QImageWriter::supportedImageFormats().contains(f == "jpg" ? QByteArray("jpeg") : f);
}

namespace {

// Accepts a number or a string holding one, so "90" reads as 90. A number with a fraction, a
// string that does not parse or another type gives the fallback. The fallback is clamped as well,
// so the result lies within lo and hi in every case; lo must not exceed hi.
int clamp_int(const QJsonValue &v, int fallback, int lo, int hi)
{
    int n = fallback;
    if (v.isDouble())
        n = v.toInt(fallback);
    else if (v.isString()) {
        bool ok = false;
        const int p = v.toString().toInt(&ok);
        if (ok)
            n = p;
    }
    return std::clamp(n, lo, hi);
}

QString color_or(const QJsonValue &v, const QString &fallback)
{
    const QString s = v.toString();
    return QColor::isValidColor(s) ? s : fallback;
}

// The comparison is exact, including case: "png" is not "PNG" and gives the fallback.
QString one_of(const QJsonValue &v, const QStringList &allowed, const QString &fallback)
{
    const QString s = v.toString();
    return allowed.contains(s) ? s : fallback;
}

} // namespace

// Fields not read here, such as strength, rot90, flip_h, auto_crop, corner_radius and channel,
// keep the values BatchSettings starts with. to_json leaves them out too, so they do not survive a
// round trip through the stored settings.
BatchSettings BatchSettings::read(const std::function<QJsonValue(const QString &, const QJsonValue &)> &get)
{
    BatchSettings s;
    // A null default is passed on purpose: a missing key then reaches the helpers as null, and
    // each of them supplies its own fallback.
    auto g = [&](const char *key) { return get(QString::fromUtf8(key), QJsonValue()); };
    s.out_dir = g("out_dir").toString();
    s.format = one_of(g("format"), FORMATS, s.format);
    s.quality = clamp_int(g("quality"), 85, 1, 100);
    s.resize_mode = clamp_int(g("resize_mode"), 0, 0, 2);
    // resize_mode has to be read before the sizes because it decides their unit. In mode 2 they
    // are percentages up to 500, otherwise pixels up to 20000, so a stored 800 becomes 500 in mode
    // 2.
    const int hi = s.resize_mode == 2 ? 500 : 20000;
    s.resize_w = clamp_int(g("resize_w"), 800, 1, hi);
    s.resize_h = clamp_int(g("resize_h"), 600, 1, hi);
    s.aspect_lock = g("aspect_lock").isBool() ? g("aspect_lock").toBool() : true;
    s.border_top = clamp_int(g("border_top"), 0, 0, 200);
    s.border_right = clamp_int(g("border_right"), 0, 0, 200);
    s.border_bottom = clamp_int(g("border_bottom"), 0, 0, 200);
    s.border_left = clamp_int(g("border_left"), 0, 0, 200);
    // The list may be shorter than four or hold invalid colours; each such place keeps its
    // default. Entries past the fourth are ignored.
    const QJsonArray bc = g("border_colors").toArray();
    for (int i = 0; i < 4 && i < bc.size(); ++i)
        s.border_colors[i] = color_or(bc[i], s.border_colors[i]);
    s.wm_text = g("wm_text").toString();
    s.wm_font_size = clamp_int(g("wm_font_size"), 36, 8, 300);
    s.wm_opacity = clamp_int(g("wm_opacity"), 50, 10, 100);
    s.wm_color = color_or(g("wm_color"), s.wm_color);
    s.wm_position = one_of(g("wm_position"), POSITIONS, s.wm_position);
    s.wm_img_path = g("wm_img_path").toString();
    s.wm_img_scale = clamp_int(g("wm_img_scale"), 30, 5, 200);
    s.wm_img_opacity = clamp_int(g("wm_img_opacity"), 50, 10, 100);
    s.wm_img_position = one_of(g("wm_img_position"), POSITIONS, s.wm_img_position);
    // The upper limit follows the list's length, so an index stored when the list was longer ends
    // up on the last entry instead of outside it.
    s.filter_idx = clamp_int(g("filter_idx"), 0, 0, int(FILTERS.size()) - 1);
    s.effect_idx = clamp_int(g("effect_idx"), 0, 0, int(EFFECTS.size()) - 1);
    // Each of the four enhancements has its own key, made of "enh_" and its name, so renaming an
    // entry of ENHANCEMENTS loses the stored value. 100 means unchanged.
    for (int i = 0; i < 4; ++i)
        s.enh[i] = clamp_int(get(QStringLiteral("enh_") + ENHANCEMENTS[i], QJsonValue()), 100, 0, 200);
    s.stitch_mode = clamp_int(g("stitch_mode"), 0, 0, 3);
    s.stitch_gap = clamp_int(g("stitch_gap"), 0, 0, 200);
    s.stitch_cols = clamp_int(g("stitch_cols"), 3, 2, 20);
    s.stitch_bg = color_or(g("stitch_bg"), s.stitch_bg);
    s.split_mode = clamp_int(g("split_mode"), 0, 0, 3);
    s.split_count = clamp_int(g("split_count"), 2, 2, 100);
    s.split_rows = clamp_int(g("split_rows"), 2, 2, 20);
    s.split_cols = clamp_int(g("split_cols"), 2, 2, 20);
    s.rename_prefix = g("rename_prefix").toString();
    s.rename_suffix = g("rename_suffix").toString();
    s.rename_start = clamp_int(g("rename_start"), 1, 0, 99999);
    s.rename_digits = clamp_int(g("rename_digits"), 3, 1, 10);
    s.overwrite = g("overwrite").toBool(false);
    s.rotate_custom = clamp_int(g("rotate_custom"), 0, -360, 360);
    return s;
}

// Writes the same keys that read() looks up. A key changed in only one of the two makes its
// setting fall back to the default at the next load.
QJsonObject BatchSettings::to_json() const
{
    QJsonObject o;
    o.insert(QStringLiteral("out_dir"), out_dir);
    o.insert(QStringLiteral("format"), format);
    o.insert(QStringLiteral("quality"), quality);
    o.insert(QStringLiteral("resize_mode"), resize_mode);
    o.insert(QStringLiteral("resize_w"), resize_w);
    o.insert(QStringLiteral("resize_h"), resize_h);
    o.insert(QStringLiteral("aspect_lock"), aspect_lock);
    o.insert(QStringLiteral("border_top"), border_top);
    o.insert(QStringLiteral("border_right"), border_right);
    o.insert(QStringLiteral("border_bottom"), border_bottom);
    o.insert(QStringLiteral("border_left"), border_left);
    o.insert(QStringLiteral("border_colors"), QJsonArray::fromStringList(border_colors));
    o.insert(QStringLiteral("wm_text"), wm_text);
    o.insert(QStringLiteral("wm_font_size"), wm_font_size);
    o.insert(QStringLiteral("wm_opacity"), wm_opacity);
    o.insert(QStringLiteral("wm_color"), wm_color);
    o.insert(QStringLiteral("wm_position"), wm_position);
    o.insert(QStringLiteral("wm_img_path"), wm_img_path);
    o.insert(QStringLiteral("wm_img_scale"), wm_img_scale);
    o.insert(QStringLiteral("wm_img_opacity"), wm_img_opacity);
    o.insert(QStringLiteral("wm_img_position"), wm_img_position);
    o.insert(QStringLiteral("filter_idx"), filter_idx);
    o.insert(QStringLiteral("effect_idx"), effect_idx);
    for (int i = 0; i < 4; ++i)
        o.insert(QStringLiteral("enh_") + ENHANCEMENTS[i], enh[i]);
    o.insert(QStringLiteral("stitch_mode"), stitch_mode);
    o.insert(QStringLiteral("stitch_gap"), stitch_gap);
    o.insert(QStringLiteral("stitch_cols"), stitch_cols);
    o.insert(QStringLiteral("stitch_bg"), stitch_bg);
    o.insert(QStringLiteral("split_mode"), split_mode);
    o.insert(QStringLiteral("split_count"), split_count);
    o.insert(QStringLiteral("split_rows"), split_rows);
    o.insert(QStringLiteral("split_cols"), split_cols);
    o.insert(QStringLiteral("rename_prefix"), rename_prefix);
    o.insert(QStringLiteral("rename_suffix"), rename_suffix);
    o.insert(QStringLiteral("rename_start"), rename_start);
    o.insert(QStringLiteral("rename_digits"), rename_digits);
    o.insert(QStringLiteral("overwrite"), overwrite);
    o.insert(QStringLiteral("rotate_custom"), rotate_custom);
    return o;
}

// Checks and records a path in one step under the lock, so that of several threads asking for the
// same path just one gets true. Paths are compared in absolute form. A claim is not released
// again, even if the write that follows fails.
bool NameClaims::claim(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    const QString key = QFileInfo(path).absoluteFilePath();
    if (m_claimed.contains(key))
        return false;
    m_claimed.insert(key);
    return true;
}

// Gives the wished name only; resolve_target then deals with collisions. A non-empty output folder
// is created here as a side effect, otherwise the result goes next to the source.
QString output_path(const QString &src, const QString &ext, int idx, const BatchSettings &s)
{
    const QFileInfo fi(src);
    QString base = fi.completeBaseName();
    const QString prefix = s.rename_prefix.trimmed(), suffix = s.rename_suffix.trimmed();
    // The number is added only if there is a prefix or suffix. With prefix "a-", start 1, 3 digits
    // and idx 4, "cat.jpg" becomes "a-cat_005". Padding does not shorten: 1000 stays "1000" at 3
    // digits. The sum is made in 64 bits so that it cannot overflow an int.
    if (!prefix.isEmpty() || !suffix.isEmpty())
        base =
            prefix + base + suffix + QLatin1Char('_') +
            QString::number(qint64(s.rename_start) + idx).rightJustified(s.rename_digits, QLatin1Char('0'));
    const QString out = s.out_dir.trimmed();
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        return QDir(out).filePath(base + ext);
    }
    return fi.dir().filePath(base + ext);
}

// Returns the wished path if it is free, else a variant with a number from the clock, else an
// empty string, which the callers report as an error. `overwrite` lifts only the check for an
// existing file: protected paths and names already claimed in this run are still refused. So with
// overwrite on, "a.png" and "a.bmp" both converted to JPG end in two files.
QString resolve_target(const QString &target, bool overwrite, qint64 unix_seconds, NameClaims *claims,
                       const QStringList &protect)
{
    auto is_protected = [&](const QString &p) {
        const QString abs = QFileInfo(p).absoluteFilePath();
        return std::any_of(protect.begin(), protect.end(),
                           [&](const QString &q) { return QFileInfo(q).absoluteFilePath() == abs; });
    };
    auto taken = [&](const QString &p, bool check_disk) {
        return (check_disk && QFileInfo::exists(p)) || is_protected(p);
    };
    // The claim comes last in the condition, so a path refused for another reason is not marked as
    // claimed.
    if (!taken(target, !overwrite) && (!claims || claims->claim(target)))
        return target;
    const QFileInfo fi(target);
    // The last five digits of the time make the suffix: at 1700012345, "cat.png" turns into
    // "cat_12345.png" and then "cat_12345_2.png". These variants are checked against the disk even
    // when overwriting, since the user did not ask for them to be replaced.
    const QString stem =
        fi.dir().filePath(fi.completeBaseName()) + QLatin1Char('_') + QString::number(unix_seconds % 100000);
    const QString ext = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    for (int k = 1; k < 100000; ++k) {
        const QString candidate = k == 1 ? stem + ext : stem + QLatin1Char('_') + QString::number(k) + ext;
        if (!taken(candidate, true) && (!claims || claims->claim(candidate)))
            return candidate;
    }
    return QString();
}

// Returns the top-left corner for the element, with a margin of 20 pixels at the edges and none
// for centred axes. An element larger than the image gives negative coordinates, so it is cut off
// when drawn. A position not in POSITIONS is treated as bottom right.
QPoint calc_position(QSize image, QSize element, const QString &position)
{
    const int m = 20;
    const int iw = image.width(), ih = image.height(), ew = element.width(), eh = element.height();
    // Rounds down for negative values as well, where plain division would round towards zero: -5
    // gives -3, not -2.
    auto floordiv = [](int a) { return a >= 0 ? a / 2 : -((-a + 1) / 2); };
    const int cx = floordiv(iw - ew), cy = floordiv(ih - eh);
    const int right = iw - ew - m, bottom = ih - eh - m;
    const int i = POSITIONS.indexOf(position);
    switch (i) {
    case 0:
        return {m, m};
    case 1:
        return {cx, m};
    case 2:
        return {right, m};
    case 3:
        return {m, cy};
    case 4:
        return {cx, cy};
    case 5:
        return {right, cy};
    case 6:
        return {m, bottom};
    case 7:
        return {cx, bottom};
    default:
        return {right, bottom};
    }
}

// The canvas grows by the border widths, so the picture itself loses no pixels. Colours are taken
// in the order top, right, bottom, left, with black for a missing one.
QImage apply_border(const QImage &img, int top, int right, int bottom, int left, const QStringList &colors)
{
    const QImage src = to_rgba(img);
    QImage out(src.width() + left + right, src.height() + top + bottom, QImage::Format_RGBA8888);
    out.fill(Qt::transparent);
    auto col = [&](int i) { return QColor(i < colors.size() ? colors[i] : QStringLiteral("#000000")); };
    const int W = out.width(), H = out.height();
    QPainter p(&out);
    // Source mode makes each band replace what lies below it, so a translucent colour does not mix
    // with the band painted before. The right and left bands are painted after the top and bottom
    // ones over the full height and therefore own the corners.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (top > 0)
        p.fillRect(0, 0, W, top, col(0));
    if (right > 0)
        p.fillRect(W - right, 0, right, H, col(1));
    if (bottom > 0)
        p.fillRect(0, H - bottom, W, bottom, col(2));
    if (left > 0)
        p.fillRect(0, 0, left, H, col(3));
    // Back to normal blending for the picture. The middle of the canvas is still transparent, so
    // translucent pixels of the source keep their alpha.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(left, top, src);
    p.end();
    return out;
}

// Takes the first installed family of the preferred list, then the first one that supports
// Simplified Chinese. The search runs once per process, so fonts installed later are not noticed.
QString watermark_font_family()
{
    static const QString family = [] {
        QFontDatabase db;
        const QStringList families = db.families();
        for (const char *name : {"Microsoft YaHei", "SimHei", "Noto Sans CJK SC", "Noto Sans SC",
                                 "WenQuanYi Micro Hei", "Source Han Sans SC"})
            if (families.contains(QString::fromUtf8(name)))
                return QString::fromUtf8(name);
        const QStringList cjk = db.families(QFontDatabase::SimplifiedChinese);
        return cjk.isEmpty() ? QString() : cjk.first();
    }();
    return family;
}

QImage apply_text_watermark(const QImage &img, const QString &text, int font_px, int opacity_percent,
                            const QString &color, const QString &position)
{
    QImage out = to_rgba(img).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QFont font(watermark_font_family());
    font.setPixelSize(std::max(1, font_px));
    const QFontMetrics fm(font);
    // The tight box holds the drawn ink rather than the line height, so the margins look even. Its
    // top is usually negative: for a box at (2, -30) to be placed at (20, 20), the baseline starts
    // at (18, 50).
    const QRect box = fm.tightBoundingRect(text); // relative to the baseline origin
    const QPoint at = calc_position(out.size(), box.size(), position);
    QColor c(color);
    // Replaces any alpha contained in the colour itself; 50 percent becomes 127.
    c.setAlpha(int(opacity_percent / 100.0 * 255));
    QPainter p(&out);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(c);
    // Place the ink box at the computed position.
    p.drawText(at.x() - box.left(), at.y() - box.top(), text);
    p.end();
    return out.convertToFormat(QImage::Format_RGBA8888);
}

QImage apply_image_watermark(const QImage &img, const QImage &mark_src, int scale_percent,
                             int opacity_percent, const QString &position)
{
    QImage mark = to_rgba(mark_src);
    // The scale refers to the width of the picture, not of the mark, so the mark covers the same
    // share of every picture. At 30 percent on a 1000 pixel wide picture, a 600×200 mark becomes
    // 300×100. Each side is kept at 1 or more.
    const int nw = std::max(1, int(img.width() * scale_percent / 100.0));
    const int nh = mark.width() > 0 ? std::max(1, int(mark.height() * double(nw) / mark.width())) : nw;
    mark = resize_lanczos(mark, QSize(nw, nh));
    const int cap = int(opacity_percent / 100.0 * 255);
    for (int y = 0; y < mark.height(); ++y) {
        uchar *row = mark.scanLine(y);
        // Opacity is an upper limit, not a factor: with a cap of 127 opaque pixels drop to 127,
        // while a pixel of alpha 60 stays at 60. The index relies on four bytes per pixel with
        // alpha last.
        for (int x = 0; x < mark.width(); ++x)
            row[x * 4 + 3] = uchar(std::min<int>(row[x * 4 + 3], cap));
    }
    QImage out = to_rgba(img).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QPoint at = calc_position(out.size(), mark.size(), position);
    QPainter p(&out);
    p.drawImage(at, mark);
    p.end();
    return out.convertToFormat(QImage::Format_RGBA8888);
}

// Mode 1 takes the sizes as pixels, mode 2 as a percentage of each side, and other modes give an
// invalid size. Percentages are cut to whole pixels, so a side of 5 at 10 percent becomes 0;
// callers must test for that. aspect_lock plays no part here.
QSize resize_target_for(QSize source, const BatchSettings &s)
{
    if (s.resize_mode == 1)
        return QSize(s.resize_w, s.resize_h);
    if (s.resize_mode == 2)
        return QSize(int(source.width() * s.resize_w / 100.0), int(source.height() * s.resize_h / 100.0));
    return QSize();
}

// Applies the steps in a fixed order, each on the result of the one before. Borders precede the
// watermarks, so watermark positions count from the bordered edge, while cropping and rounding
// come after and can affect the marks. A null image means failure: a target side of 0 or a
// watermark file that cannot be loaded.
QImage apply_chain(const QImage &input, const BatchSettings &s, bool preview, QSize resize_target)
{
    QImage img = normalized(input);
    // The flags are independent and add up, so rot90 with rot180 turns by 270 degrees. They run
    // before the free rotation in a preview and after it otherwise.
    auto presets = [&] {
        if (s.rot90)
            img = rotate_expand(img, 90);
        if (s.rot180)
            img = rotate_expand(img, 180);
        if (s.rot270)
            img = rotate_expand(img, 270);
    };
    if (preview)
        presets();
    if (s.rotate_custom != 0)
        img = rotate_expand(img, s.rotate_custom);
    if (!preview)
        presets();
    if (s.flip_h)
        img = flip_horizontal(img);
    if (s.flip_v)
        img = flip_vertical(img);
    if (s.resize_mode != 0) {
        // A valid target from the caller wins over one computed here. It is needed when the input
        // was decoded at a reduced size, because a percentage would then be taken of the wrong
        // size.
        const QSize target = resize_target.isValid() ? resize_target : resize_target_for(img.size(), s);
        if (target.width() <= 0 || target.height() <= 0)
            return QImage(); // a side of 0: the caller reports it
        if (target != img.size())
            img = resize_lanczos(img, target);
    }
    // The filter's result is mixed with the unfiltered image by strength, whereas an effect
    // receives the strength as a parameter. Index 0 means none for both.
    if (s.filter_idx > 0)
        img = blend_with_strength(img, apply_filter(img, s.filter_idx), s.strength);
    if (s.effect_idx > 0 && s.effect_idx < EFFECT_KEYS.size())
        img = apply_effect(img, EFFECT_KEYS[s.effect_idx], s.strength);
    for (int i = 0; i < 4; ++i)
        if (s.enh[i] != 100)
            img = enhance(img, i, s.enh[i] / 100.0);
    if (s.border_top > 0 || s.border_right > 0 || s.border_bottom > 0 || s.border_left > 0)
        img =
            apply_border(img, s.border_top, s.border_right, s.border_bottom, s.border_left, s.border_colors);
    if (!s.wm_text.trimmed().isEmpty())
        img = apply_text_watermark(img, s.wm_text.trimmed(), s.wm_font_size, s.wm_opacity, s.wm_color,
                                   s.wm_position);
    const QString mark_path = s.wm_img_path.trimmed();
    // A path that does not lead to a file is skipped without an error. A file that exists but
    // cannot be decoded fails the whole chain.
    if (!mark_path.isEmpty() && QFileInfo(mark_path).isFile()) {
        const QImage mark = load_image(mark_path);
        if (mark.isNull())
            return QImage();
        img = apply_image_watermark(img, mark, s.wm_img_scale, s.wm_img_opacity, s.wm_img_position);
    }
    if (s.auto_crop)
        img = auto_crop(img);
    if (s.corner_radius > 0)
        img = rounded_corners(img, s.corner_radius);
    if (s.channel >= 1 && s.channel <= 3)
        img = channel_split(
            img, QStringList{QStringLiteral("R"), QStringLiteral("G"), QStringLiteral("B")}[s.channel - 1]);
    return img;
}

namespace {

bool write_gif(const QImage &src, QIODevice *dev, QString *error)
{
    // One frame with a median-cut palette of up to 255 colours; pixels under half opacity take the
    // transparent index 255.
    const QImage rgba = to_rgba(src);
    // The palette is limited to 255 entries so that index 255 stays free for transparent pixels.
    const QVector<QRgb> pal = median_cut_palette(rgba, 255);
    const int w = rgba.width(), h = rgba.height();
    bool any_transparent = false;
    std::vector<GifByteType> indices(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar *row = rgba.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uchar *p = row + x * 4;
            if (p[3] < 128) {
                indices[size_t(y) * size_t(w) + size_t(x)] = 255;
                any_transparent = true;
                continue;
            }
            // Picks the palette entry with the smallest squared distance in RGB; on a tie the
            // lower index wins. For (250,10,10) the entry (255,0,0) has distance 225 and beats
            // (200,0,0) with 2700. Every opaque pixel is compared with the whole palette, so the
            // time grows with both.
            int best = 0, bestd = INT_MAX;
            for (int k = 0; k < pal.size(); ++k) {
                const int dr = p[0] - qRed(pal[k]), dg = p[1] - qGreen(pal[k]), db = p[2] - qBlue(pal[k]);
                const int d = dr * dr + dg * dg + db * db;
                if (d < bestd) {
                    bestd = d;
                    best = k;
                }
            }
            indices[size_t(y) * size_t(w) + size_t(x)] = GifByteType(best);
        }
    }
    // giflib wants a colour count that is a power of two, hence the full 256 entries; those beyond
    // the palette stay black.
    GifColorType colours[256] = {};
    for (int k = 0; k < pal.size(); ++k)
        colours[k] =
            GifColorType{GifByteType(qRed(pal[k])), GifByteType(qGreen(pal[k])), GifByteType(qBlue(pal[k]))};
    ColorMapObject *map = GifMakeMapObject(256, colours);
    int err = 0;
    // giflib hands its output to this callback and finds the device in UserData. A count other
    // than the one requested, such as -1 from a failed write, makes the giflib call fail.
    GifFileType *gif = EGifOpen(
        dev,
        [](GifFileType *g, const GifByteType *data, int len) -> int {
            return int(
                static_cast<QIODevice *>(g->UserData)->write(reinterpret_cast<const char *>(data), len));
        },
        &err);
    bool ok = gif != nullptr;
    if (ok) {
        // Graphics control extensions belong to GIF89, so the version is set before the header
        // goes out with the screen descriptor. The extension must also come before the image
        // descriptor it applies to.
        EGifSetGifVersion(gif, true);
        ok = EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
        if (ok && any_transparent) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            gcb.TransparentColor = 255;
            GifByteType ext[4];
            const size_t n = EGifGCBToExtension(&gcb, ext);
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < h; ++y)
            ok = EGifPutLine(gif, &indices[size_t(y) * size_t(w)], w) == GIF_OK;
        // The file is closed after a failure too, since closing frees giflib's structure. Closing
        // also writes the end of the stream, so an error here counts as a failed write.
        if (EGifCloseFile(gif, &err) != GIF_OK)
            ok = false;
    }
    GifFreeMapObject(map);
    if (!ok && error)
        *error = QStringLiteral("GIF 写入失败");
    return ok;
}

} // namespace

// Writes through a QSaveFile, so the target appears or is replaced only at commit(), and a failed
// write leaves an existing file as it was. GIF goes through write_gif, the other formats through
// Qt's writer.
bool write_image(const QImage &img, const QString &path, const QString &format, int quality, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("无法写入：%1").arg(file.errorString());
        return false;
    }
    bool ok;
    if (format == QLatin1String("GIF")) {
        ok = write_gif(img, &file, error);
    } else {
        const QByteArray fmt =
            format == QLatin1String("JPG") ? QByteArray("jpeg") : format.toLower().toLatin1();
        QImageWriter writer(&file, fmt);
        // Quality is handed over for JPG and WebP alone. For the other formats the argument has no
        // effect, which is why the split can pass 0 for PNG.
        if (format == QLatin1String("JPG") || format == QLatin1String("WebP"))
            writer.setQuality(quality);
        if (format == QLatin1String("JPG"))
            writer.setOptimizedWrite(true);
        ok = writer.write(img);
        if (!ok && error)
            *error = QStringLiteral("无法写入：%1").arg(writer.errorString());
    }
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("无法写入：%1").arg(file.errorString());
        return false;
    }
    return true;
}

namespace {

// Brings the pixels into the form the format is written in: grey images stay grey for JPG, WebP
// and BMP, and others go through to_rgb. GIF is passed on unchanged because write_gif deals with
// transparency itself.
QImage for_format(const QImage &img, const QString &format)
{
    if (format == QLatin1String("JPG") || format == QLatin1String("WebP") || format == QLatin1String("BMP"))
        return mode_of(img) == Mode::Grey ? img : to_rgb(img);
    if (format == QLatin1String("PNG"))
        return to_rgba(img);
    return img;
}

} // namespace

// The index serves only the numbering in output_path. `target` in the result may be set even if
// the write failed, so callers have to look at `ok`.
FileResult process_one(const QString &src, int idx, const BatchSettings &s, NameClaims *claims,
                       qint64 unix_seconds)
{
    FileResult r;
    // Decode at reduced size when the chain only shrinks: the resize target is known from the file's
    // size when no free rotation changes the geometry first.
    QSize target;
    QSize at_least;
    if (s.resize_mode != 0 && s.rotate_custom == 0) {
        QSize size = image_file_size(src);
        if (size.isValid()) {
            // A quarter turn swaps the sides before the resize step, so the target must be
            // computed from the swapped size. With both turns set they cancel out and nothing is
            // swapped.
            if ((int(s.rot90) + int(s.rot270)) % 2 == 1)
                size.transpose();
            target = resize_target_for(size, s);
            if (target.isValid() && target.width() > 0 && target.height() > 0 &&
                target.width() < size.width() && target.height() < size.height()) {
                // The decoder reduces by a power of two, never below the target; the final
                // Lanczos step does the rest.
                QSize want = target;
                // The decoder works in the file's own orientation, so the size is swapped back. A
                // 4000×3000 file turned by 90 degrees at 25 percent has the target 750×1000 and is
                // decoded at no less than 1000×750.
                if ((int(s.rot90) + int(s.rot270)) % 2 == 1)
                    want.transpose();
                at_least = want;
            }
        }
    }
    QString error;
    const QImage img = load_image(src, &error, at_least);
    if (img.isNull()) {
        r.error = error.isEmpty() ? QStringLiteral("无法读取图片") : error;
        return r;
    }
    // If the target could not be determined beforehand it is still invalid here, and the chain
    // computes it from the image it has reached.
    QImage out = apply_chain(img, s, false, target);
    if (out.isNull()) {
        r.error = s.resize_mode != 0 && (!target.isValid() || target.width() <= 0 || target.height() <= 0)
                      ? QStringLiteral("缩放后的尺寸为 0")
                      : QStringLiteral("处理失败（水印图片无法读取？）");
        return r;
    }
    out = for_format(out, s.format);
    const QString ext = format_extension(s.format);
    r.target = resolve_target(output_path(src, ext, idx, s), s.overwrite, unix_seconds, claims);
    if (r.target.isEmpty()) {
        r.error = QStringLiteral("找不到可用的输出文件名");
        return r;
    }
    r.ok = write_image(out, r.target, s.format, s.quality, &r.error);
    return r;
}

// Returns the canvas size and one top-left position per input, in input order; no input gives an
// empty layout. The gap lies between images and not around them.
StitchLayout stitch_layout(const QList<QSize> &sizes, int mode, int gap, int cols)
{
    StitchLayout l;
    const int n = sizes.size();
    if (n == 0)
        return l;
    int max_w = 0, max_h = 0, sum_w = 0, sum_h = 0;
    for (const QSize &s : sizes) {
        max_w = std::max(max_w, s.width());
        max_h = std::max(max_h, s.height());
        sum_w += s.width();
        sum_h += s.height();
    }
    // One row, with each image centred vertically. Sizes 100×50 and 200×80 with a gap of 10 give a
    // 310×80 canvas and the positions (0, 15) and (110, 0).
    if (mode == 1) {
        l.canvas = QSize(sum_w + gap * (n - 1), max_h);
        int x = 0;
        for (const QSize &s : sizes) {
            l.positions.append(QPoint(x, (max_h - s.height()) / 2));
            x += s.width() + gap;
        }
    } else if (mode == 2) {
        l.canvas = QSize(max_w, sum_h + gap * (n - 1));
        int y = 0;
        for (const QSize &s : sizes) {
            l.positions.append(QPoint((max_w - s.width()) / 2, y));
            y += s.height() + gap;
        }
    } else {
        cols = std::max(1, cols);
        // Rounds up, so 5 images in 3 columns take 2 rows. Each cell has the largest width and the
        // largest height found, and images are centred in it. The canvas spans all columns even if
        // there are fewer images than columns.
        const int rows = (n + cols - 1) / cols;
        l.canvas = QSize(max_w * cols + gap * (cols - 1), max_h * rows + gap * (rows - 1));
        for (int i = 0; i < n; ++i) {
            const int r = i / cols, c = i % cols;
            l.positions.append(QPoint(c * (max_w + gap) + (max_w - sizes[i].width()) / 2,
                                      r * (max_h + gap) + (max_h - sizes[i].height()) / 2));
        }
    }
    return l;
}

// Entries that are not files are skipped, but one that exists and cannot be decoded stops the
// stitch. The result is named after the first entry of the list. The images are all held in memory
// at once.
FileResult process_stitch(const QStringList &files, const BatchSettings &s, NameClaims *claims,
                          qint64 unix_seconds)
{
    FileResult r;
    QList<QImage> images;
    QStringList used;
    for (const QString &f : files) {
        if (!QFileInfo(f).isFile())
            continue;
        QString error;
        const QImage img = load_image(f, &error);
        if (img.isNull()) {
            r.error = QStringLiteral("%1：%2").arg(QFileInfo(f).fileName(), error);
            return r;
        }
        images.append(to_rgba(img));
        used.append(f);
    }
    if (images.isEmpty()) {
        r.error = QStringLiteral("没有可拼接的图片");
        return r;
    }
    QList<QSize> sizes;
    for (const QImage &i : images)
        sizes.append(i.size());
    const StitchLayout l = stitch_layout(sizes, s.stitch_mode, s.stitch_gap, s.stitch_cols);
    // The product is formed in 64 bits, as two int sides could overflow, and it is tested before
    // the canvas is allocated.
    if (qint64(l.canvas.width()) * l.canvas.height() > MAX_PIXELS) {
        r.error = QStringLiteral("拼接结果过大（%1×%2）").arg(l.canvas.width()).arg(l.canvas.height());
        return r;
    }
    QImage canvas(l.canvas, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor(s.stitch_bg));
    {
        // The painter lives in its own block so that it has ended before the canvas is converted.
        QPainter p(&canvas);
        for (int i = 0; i < images.size(); ++i)
            p.drawImage(l.positions[i], images[i]);
    }
    // A stitch is saved as PNG when GIF is selected, and the extension follows this local format
    // rather than the setting.
    QString format = s.format == QLatin1String("GIF") ? QStringLiteral("PNG") : s.format;
    QImage out = for_format(canvas.convertToFormat(QImage::Format_RGBA8888), format);
    const QString ext = format_extension(format);
    // A stitch never replaces one of its sources, whatever the overwrite setting.
    r.target =
        resolve_target(output_path(files.first(), ext, 0, s), s.overwrite, unix_seconds, claims, files);
    if (r.target.isEmpty()) {
        r.error = QStringLiteral("找不到可用的输出文件名");
        return r;
    }
    // The quality is fixed for a stitch; the quality setting is not used.
    const int quality = format == QLatin1String("WebP") ? 80 : 75;
    r.ok = write_image(out, r.target, format, quality, &r.error);
    return r;
}

// Cuts into strips from top to bottom (mode 1), from left to right (mode 2) or into a grid row by
// row (mode 3); another mode gives an empty list. The counts must be above 0 because they are
// divisors, and read() keeps them at 2 or more. The last part takes the remainder, so a height of
// 100 in 3 gives 33, 33 and 34.
QList<QRect> split_rects(QSize size, int mode, int count, int rows, int cols)
{
    QList<QRect> rects;
    const int iw = size.width(), ih = size.height();
    if (mode == 1) {
        const int ph = ih / count;
        for (int k = 0; k < count; ++k)
            rects.append(QRect(0, k * ph, iw, (k == count - 1 ? ih : (k + 1) * ph) - k * ph));
    } else if (mode == 2) {
        const int pw = iw / count;
        for (int k = 0; k < count; ++k)
            rects.append(QRect(k * pw, 0, (k == count - 1 ? iw : (k + 1) * pw) - k * pw, ih));
    } else if (mode == 3) {
        const int pw = iw / cols, ph = ih / rows;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const int x0 = c * pw, y0 = r * ph;
                const int x1 = c == cols - 1 ? iw : (c + 1) * pw, y1 = r == rows - 1 ? ih : (r + 1) * ph;
                rects.append(QRect(x0, y0, x1 - x0, y1 - y0));
            }
    }
    return rects;
}

// Parts are written one after the other and added to `written` as they succeed. If a later part
// fails, the earlier files remain and are listed there. `target` ends up as the last part written.
FileResult process_split_one(const QString &src, int idx, const BatchSettings &s, NameClaims *claims,
                             qint64 unix_seconds, QStringList *written)
{
    FileResult r;
    QString error;
    const QImage img = load_image(src, &error);
    if (img.isNull()) {
        r.error = QStringLiteral("%1：%2").arg(QFileInfo(src).fileName(), error);
        return r;
    }
    const QList<QRect> rects =
        split_rects(img.size(), s.split_mode, s.split_count, s.split_rows, s.split_cols);
    const QFileInfo fi(src);
    for (int k = 0; k < rects.size(); ++k) {
        // With fewer pixels than parts, the whole-number division gives parts of size 0. The first
        // part is then already empty, so the split stops before writing anything.
        if (rects[k].width() <= 0 || rects[k].height() <= 0) {
            r.error = QStringLiteral("%1：图片太小，无法分割成 %2 份").arg(fi.fileName()).arg(rects.size());
            return r;
        }
        // Each source has a block of 100 numbers: with start 1, idx 2 and k 3 the number is 204.
        // Unlike in output_path, the number is added even without a prefix or suffix, because the
        // parts would otherwise share one name.
        const qint64 number = qint64(s.rename_start) + qint64(idx) * 100 + k;
        const QString base = s.rename_prefix.trimmed() + fi.completeBaseName() + s.rename_suffix.trimmed() +
                             QLatin1Char('_') +
                             QString::number(number).rightJustified(s.rename_digits, QLatin1Char('0'));
        const QString out_dir = s.out_dir.trimmed();
        if (!out_dir.isEmpty())
            QDir().mkpath(out_dir);
        const QString path =
            (out_dir.isEmpty() ? fi.dir() : QDir(out_dir)).filePath(base + QStringLiteral(".png"));
        // The source is protected, so a part whose name matches it gets a variant name even with
        // overwrite on.
        const QString target = resolve_target(path, s.overwrite, unix_seconds, claims, {src});
        if (target.isEmpty() ||
            !write_image(img.copy(rects[k]), target, QStringLiteral("PNG"), 0, &r.error)) {
            if (r.error.isEmpty())
                r.error = QStringLiteral("找不到可用的输出文件名");
            r.error = QStringLiteral("%1：%2").arg(fi.fileName(), r.error);
            return r;
        }
        if (written)
            written->append(target);
        r.target = target;
    }
    r.ok = true;
    return r;
}

} // namespace vexlo::imaging
