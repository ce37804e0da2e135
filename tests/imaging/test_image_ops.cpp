// Pixel operations: exact values on small synthetic images, alpha handling, clamping.
#include "imaging/image_ops.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vexlo::imaging;

namespace {

// The alpha flag picks the pixel format, and through it the RGB or RGBA path of the operation
// under test.
QImage solid(int w, int h, QColor c, bool alpha = false)
{
    QImage img(w, h, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    img.fill(c);
    return img;
}

// Operations may return other formats than they were given. Reading through normalized() lets the
// tests compare plain QColor values whatever comes back.
QColor px(const QImage &img, int x, int y)
{
    return normalized(img).pixelColor(x, y);
}

} // namespace

// Qt Test calls these slots in turn, feeding a slot from its _data partner where there is one.
// Inputs are small and mostly flat, so the expected values can be worked out by hand and compared
// exactly.
class TestImageOps : public QObject
{
    Q_OBJECT
private slots:
    void point_effects_data();
    void point_effects();
    void strength_zero_keeps_image_data();
    void strength_zero_keeps_image();
    void strength_blends_halfway();
    void mosaic_of_small_image_is_one_colour();
    void auto_crop_data();
    void auto_crop();
    void channel_split_moves_value_to_red();
    void equalize_clamps_at_255();
    void autocontrast_stretches();
    void filters_keep_alpha_apart();
    void edge_filter_keeps_opaque_image_opaque();
    void emboss_of_flat_image_is_mid_grey();
    void enhancements_data();
    void enhancements();
    void rounded_corners_mask();
    void resize_lanczos_sizes_and_colours();
    void resize_does_not_bleed_transparent_colour();
    void quarter_turns_are_exact();
    void free_rotation_enlarges_canvas();
    void quantize_limits_colours();
    void vintage_is_sepia_with_bounded_noise();
    void load_refuses_huge_image();
};

void TestImageOps::point_effects_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QColor>("in");
    QTest::addColumn<QColor>("out");
    // Solarize inverts from 128 up: 127 stays, while 128 becomes 255 − 128 = 127.
    QTest::newRow("solarize 127 stays") << "solarize" << QColor(127, 127, 127) << QColor(127, 127, 127);
    QTest::newRow("solarize 128 to 127") << "solarize" << QColor(128, 128, 128) << QColor(127, 127, 127);
    // Three high bits remain: 255 & 0xe0 = 224, and 31, which has only low bits, falls to 0.
    QTest::newRow("posterize 255 to 224") << "posterize" << QColor(255, 255, 255) << QColor(224, 224, 224);
    QTest::newRow("posterize 31 to 0") << "posterize" << QColor(31, 31, 31) << QColor(0, 0, 0);
    QTest::newRow("invert") << "invert" << QColor(10, 200, 255) << QColor(245, 55, 0);
    // Luma weights red by 0.299: 0.299 × 255 = 76.2, stored as 76.
    QTest::newRow("grayscale luma") << "grayscale" << QColor(255, 0, 0) << QColor(76, 76, 76);
    // The two duotone rows fix the ends of the colour ramp, for luma 0 and luma 255.
    QTest::newRow("duotone black") << "duotone" << QColor(0, 0, 0) << QColor(20, 20, 60);
    QTest::newRow("duotone white") << "duotone" << QColor(255, 255, 255) << QColor(255, 220, 180);
    QTest::newRow("unknown key unchanged") << "nope" << QColor(1, 2, 3) << QColor(1, 2, 3);
}

void TestImageOps::point_effects()
{
    QFETCH(QString, key);
    QFETCH(QColor, in);
    QFETCH(QColor, out);
    // Full strength returns the effect itself, with nothing of the input mixed in. Two opposite
    // corners are then checked, so the last row and column are covered too.
    const QImage r = apply_effect(solid(4, 3, in), key, 100);
    QCOMPARE(r.size(), QSize(4, 3));
    QCOMPARE(px(r, 0, 0), out);
    QCOMPARE(px(r, 3, 2), out);
}

void TestImageOps::strength_zero_keeps_image_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("alpha");
    // Takes the keys from EFFECT_KEYS, so a new effect is tested without a new row here. The empty
    // key names no effect and is skipped.
    for (const QString &k : EFFECT_KEYS) {
        if (k.isEmpty())
            continue;
        QTest::newRow(qPrintable(k + " rgb")) << k << false;
        QTest::newRow(qPrintable(k + " rgba")) << k << true;
    }
}

void TestImageOps::strength_zero_keeps_image()
{
    QFETCH(QString, key);
    QFETCH(bool, alpha);
    QImage img = solid(40, 30, QColor(90, 140, 30), alpha);
    // A single odd pixel on a flat ground: an effect that blurs, shifts or averages would change
    // it, so strength 0 must really give back the input.
    img.setPixelColor(5, 5, QColor(250, 10, 10));
    const QImage r = apply_effect(img, key, 0);
    // The mode must survive as well: an RGB input may not gain an alpha channel, nor an RGBA one
    // lose it.
    QCOMPARE(mode_of(r), alpha ? Mode::RGBA : Mode::RGB);
    QCOMPARE(px(r, 5, 5), QColor(250, 10, 10));
    QCOMPARE(px(r, 20, 20), QColor(90, 140, 30));
}

void TestImageOps::strength_blends_halfway()
{
    // The other channels meet at the same value, 0 + 0.5 × 255 = 127.5 and 200 − 0.5 × 145 =
    // 127.5. Truncation is thus checked for rising and falling values; rounding up would give 128.
    const QImage r = apply_effect(solid(2, 2, QColor(100, 0, 200)), QStringLiteral("invert"), 50);
    // 100 + 0.5 × (155 − 100) = 127.5 → 127 (truncated)
    QCOMPARE(px(r, 0, 0), QColor(127, 127, 127));
}

void TestImageOps::mosaic_of_small_image_is_one_colour()
{
    QImage img(30, 10, QImage::Format_RGB888);
    // A gradient without repeats: x × 8 ends at 232 and y × 20 at 180, so nothing clips and any
    // second mosaic block would show as another colour.
    for (int x = 0; x < 30; ++x)
        for (int y = 0; y < 10; ++y)
            img.setPixelColor(x, y, QColor(x * 8, y * 20, 0));
    const QImage r = apply_effect(img, QStringLiteral("mosaic"), 100);
    QCOMPARE(r.size(), img.size());
    const QColor c = px(r, 0, 0);
    for (int x = 0; x < 30; ++x)
        for (int y = 0; y < 10; ++y)
            QCOMPARE(px(r, x, y), c);
}

void TestImageOps::auto_crop_data()
{
    QTest::addColumn<QColor>("frame");
    QTest::addColumn<bool>("has_photo");
    QTest::addColumn<QSize>("expected");
    // The photo covers columns 10…39 and rows 10…29, so 30 × 20 remains once the frame is gone.
    QTest::newRow("white frame removed") << QColor(Qt::white) << true << QSize(30, 20);
    QTest::newRow("black frame removed") << QColor(Qt::black) << true << QSize(30, 20);
    // With no content to find, the whole picture must come back rather than an empty crop.
    QTest::newRow("all white unchanged") << QColor(Qt::white) << false << QSize(50, 40);
}

void TestImageOps::auto_crop()
{
    QFETCH(QColor, frame);
    QFETCH(bool, has_photo);
    QFETCH(QSize, expected);
    QImage img = solid(50, 40, frame);
    if (has_photo)
        for (int x = 10; x < 40; ++x)
            for (int y = 10; y < 30; ++y)
                img.setPixelColor(x, y, QColor(100, 120, 140));
    // The full name is needed: inside the class, auto_crop means the test slot itself, which takes
    // no arguments.
    const QImage r = vexlo::imaging::auto_crop(img);
    QCOMPARE(r.size(), expected);
    QCOMPARE(mode_of(r), Mode::RGB);
}

void TestImageOps::channel_split_moves_value_to_red()
{
    // The chosen channel's value is written to red and the other two become 0, so a pure green
    // picture turns pure red.
    QCOMPARE(px(channel_split(solid(3, 3, QColor(0, 255, 0)), QStringLiteral("G")), 1, 1), QColor(255, 0, 0));
    QCOMPARE(px(channel_split(solid(3, 3, QColor(10, 20, 30)), QStringLiteral("B")), 1, 1), QColor(30, 0, 0));
}

void TestImageOps::equalize_clamps_at_255()
{
    // 300 pixels at 10 and 10 at 200: step 1, the upper value maps to 300 without a clamp.
    QImage img(31, 10, QImage::Format_RGB888);
    img.fill(QColor(10, 10, 10));
    for (int y = 0; y < 10; ++y)
        img.setPixelColor(30, y, QColor(200, 200, 200));
    // The integer step is (310 − 10) / 255 = 1, leaving out the pixels of the brightest level.
    // Level 10 has no pixels below it and maps to 0; level 200 has 300 below it. Stored in 8 bits
    // without the clamp, 300 would wrap to 44 and turn the brightest pixels dark.
    const QImage r = effect_equalize(img);
    QCOMPARE(px(r, 30, 0), QColor(255, 255, 255));
    QCOMPARE(px(r, 0, 0), QColor(0, 0, 0));
}

void TestImageOps::autocontrast_stretches()
{
    QImage img(100, 1, QImage::Format_RGB888);
    for (int x = 0; x < 100; ++x)
        img.setPixelColor(x, 0, QColor(50 + x, 50 + x, 50 + x));
    // The slope is 255 / (147 − 52) ≈ 2.68, so 50 would land near −5 and 149 near 260. The
    // outermost pixels therefore check the clamp at both ends.
    const QImage r = effect_autocontrast(img);
    // 2 % cut at each end: 52 → 0 and 147 → 255.
    QCOMPARE(px(r, 2, 0).red(), 0);
    QCOMPARE(px(r, 97, 0).red(), 255);
    QCOMPARE(px(r, 0, 0).red(), 0);
    QCOMPARE(px(r, 99, 0).red(), 255);
}

void TestImageOps::filters_keep_alpha_apart()
{
    // Opaque red on the left, fully transparent green on the right: smoothing filters must not tint
    // the red with the hidden green.
    QImage img(20, 10, QImage::Format_RGBA8888);
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 10; ++y)
            img.setPixelColor(x, y, x < 10 ? QColor(255, 0, 0, 255) : QColor(0, 255, 0, 0));
    for (int f : {1, 2, 9, 10}) {
        const QImage r = apply_filter(img, f);
        for (int x = 0; x < 20; ++x) {
            const QColor c = px(r, x, 5);
            // Where alpha is 0 the colour is invisible and may be anything, so only pixels that
            // can be seen are checked.
            if (c.alpha() > 0)
                QVERIFY2(c.green() == 0,
                         qPrintable(QStringLiteral("filter %1 x %2 green %3").arg(f).arg(x).arg(c.green())));
        }
        // Column 9 is the last opaque one. Its neighbours at alpha 0 must pull it below 255, which
        // proves that the filter ran on alpha and did not just copy it.
        QVERIFY(px(r, 9, 5).alpha() < 255); // alpha itself is softened at the edge
    }
}

void TestImageOps::edge_filter_keeps_opaque_image_opaque()
{
    const QImage img = solid(8, 8, QColor(30, 60, 90), true);
    // Some of these filters turn a flat area into 0. Applied to alpha in the same way, they would
    // make an opaque picture vanish, so alpha has to stay out of them.
    for (int f = 3; f <= 8; ++f) {
        const QImage r = apply_filter(img, f);
        QCOMPARE(px(r, 4, 4).alpha(), 255);
    }
    // 查找边缘 on a flat picture: 0 everywhere; 轮廓 adds 255.
    QCOMPARE(px(apply_filter(solid(5, 5, QColor(80, 80, 80)), 6), 2, 2), QColor(0, 0, 0));
    QCOMPARE(px(apply_filter(solid(5, 5, QColor(80, 80, 80)), 8), 2, 2), QColor(255, 255, 255));
}

void TestImageOps::emboss_of_flat_image_is_mid_grey()
{
    // Emboss adds 128 to the difference between a pixel and its upper-left neighbour. On a flat
    // picture that difference is 0 in each channel, so the input colour plays no part.
    QCOMPARE(px(apply_filter(solid(5, 5, QColor(200, 10, 90)), 7), 2, 2), QColor(128, 128, 128));
    // A vertical step: the pixel right of the step sees its upper-left neighbour darker.
    QImage img = solid(6, 6, QColor(0, 0, 0));
    for (int x = 3; x < 6; ++x)
        for (int y = 0; y < 6; ++y)
            img.setPixelColor(x, y, QColor(100, 100, 100));
    // The pixel is 100 and its neighbour at (2, 2) is 0: 100 − 0 + 128 = 228. Looking the other
    // way would give the flat 128, as (4, 4) is also 100.
    QCOMPARE(px(apply_filter(img, 7), 3, 3), QColor(228, 228, 228));
}

void TestImageOps::enhancements_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<double>("factor");
    QTest::addColumn<QColor>("in");
    QTest::addColumn<QColor>("out");
    QTest::newRow("brightness half") << 0 << 0.5 << QColor(200, 100, 50) << QColor(100, 50, 25);
    // 200 × 2 = 400 is cut to 255, while 100 and 50 double normally.
    QTest::newRow("brightness clips") << 0 << 2.0 << QColor(200, 100, 50) << QColor(255, 200, 100);
    QTest::newRow("saturation 0 is grey") << 2 << 0.0 << QColor(255, 0, 0) << QColor(76, 76, 76);
    // Contrast 0 leaves only the picture's mean grey. For a flat red picture that is its own luma,
    // 76, the same as saturation 0.
    QTest::newRow("contrast 0 flat is mean") << 1 << 0.0 << QColor(255, 0, 0) << QColor(76, 76, 76);
    QTest::newRow("factor 1 keeps") << 3 << 1.0 << QColor(12, 34, 56) << QColor(12, 34, 56);
}

void TestImageOps::enhancements()
{
    QFETCH(int, which);
    QFETCH(double, factor);
    QFETCH(QColor, in);
    QFETCH(QColor, out);
    QCOMPARE(px(enhance(solid(4, 4, in), which, factor), 2, 2), out);
    // Alpha is left alone.
    QImage a = solid(4, 4, in, true);
    // Factors such as 0.5 or 0.0 would change the 77 at once if they were applied to the alpha
    // channel too.
    a.setPixelColor(1, 1, QColor(in.red(), in.green(), in.blue(), 77));
    QCOMPARE(px(enhance(a, which, factor), 1, 1).alpha(), 77);
}

void TestImageOps::rounded_corners_mask()
{
    const QImage r = rounded_corners(solid(100, 60, QColor(Qt::blue)), 20);
    // The input has no alpha, so the function must add a channel to cut the corners.
    QCOMPARE(mode_of(r), Mode::RGBA);
    QCOMPARE(px(r, 0, 0).alpha(), 0);
    QCOMPARE(px(r, 99, 59).alpha(), 0);
    QCOMPARE(px(r, 50, 0).alpha(), 255);
    QCOMPARE(px(r, 20, 20).alpha(), 255);
    // The arc's centre is (20, 20). Pixel (6, 6) is 14 × √2 ≈ 19.8 away, just within the radius of
    // 20; pixel (4, 4) is 16 × √2 ≈ 22.6 away and must be cleared.
    QCOMPARE(px(r, 6, 6).alpha(), 255); // inside the arc
    QCOMPARE(px(r, 4, 4).alpha(), 0);
    // A radius far above half the side still leaves the centre opaque.
    QCOMPARE(px(rounded_corners(solid(10, 10, QColor(Qt::blue)), 500), 5, 5).alpha(), 255);
}

void TestImageOps::resize_lanczos_sizes_and_colours()
{
    // Neither 300 / 97 nor 200 / 31 is whole, so the filter weights differ from pixel to pixel.
    // They must still sum to 1 each time, or a flat colour would drift.
    const QImage r = resize_lanczos(solid(300, 200, QColor(40, 80, 120)), QSize(97, 31));
    QCOMPARE(r.size(), QSize(97, 31));
    QCOMPARE(px(r, 50, 15), QColor(40, 80, 120));
    // A fine checkerboard shrinks to its mean.
    QImage cb(64, 64, QImage::Format_Grayscale8);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            cb.setPixelColor(x, y, (x + y) % 2 ? Qt::white : Qt::black);
    const QImage s = resize_lanczos(cb, QSize(8, 8));
    // Half black and half white average 127.5. The margin of 2 leaves room for rounding in the two
    // directions.
    QVERIFY(qAbs(px(s, 4, 4).red() - 128) <= 2);
    // A side of 0 gives a null image.
    QVERIFY(resize_lanczos(cb, QSize(0, 5)).isNull());
    // Enlarging keeps a flat colour flat.
    QCOMPARE(px(resize_lanczos(solid(3, 3, QColor(9, 99, 199)), QSize(10, 10)), 7, 2), QColor(9, 99, 199));
}

void TestImageOps::resize_does_not_bleed_transparent_colour()
{
    QImage img(40, 4, QImage::Format_RGBA8888);
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 4; ++y)
            img.setPixelColor(x, y, x < 20 ? QColor(255, 255, 255, 255) : QColor(0, 0, 0, 0));
    // Shrinks 4 to 1, and the filter reaches over the edge at column 20. Without weighting by
    // alpha, the hidden black would darken the white there, to about 128 at an even mix.
    const QImage r = resize_lanczos(img, QSize(10, 1));
    for (int x = 0; x < 10; ++x) {
        const QColor c = px(r, x, 0);
        // At very low alpha, turning the weighted colour back into a plain one magnifies rounding
        // errors, so those nearly invisible pixels are not judged.
        if (c.alpha() > 8)
            QVERIFY2(c.red() >= 250, qPrintable(QString::number(c.red())));
    }
}

void TestImageOps::quarter_turns_are_exact()
{
    // Unequal sides and one marked corner tell the turns apart: a wrong direction puts the red
    // pixel in another place or swaps the size.
    QImage img(3, 2, QImage::Format_RGB888);
    img.fill(Qt::black);
    img.setPixelColor(2, 0, Qt::red); // top-right corner
    const QImage ccw = rotate_expand(img, 90);
    QCOMPARE(ccw.size(), QSize(2, 3));
    QCOMPARE(px(ccw, 0, 0), QColor(Qt::red)); // top-right goes to top-left
    QCOMPARE(px(rotate_expand(img, 180), 0, 1), QColor(Qt::red));
    // Angles count counter-clockwise, so 270 is a clockwise quarter turn: (x, y) goes to (height −
    // 1 − y, x), and (2, 0) to (1, 2). An angle of −90 must land on the same pixel.
    QCOMPARE(px(rotate_expand(img, 270), 1, 2), QColor(Qt::red));
    QCOMPARE(px(rotate_expand(img, -90), 1, 2), QColor(Qt::red));
    QCOMPARE(px(flip_horizontal(img), 0, 0), QColor(Qt::red));
    QCOMPARE(px(flip_vertical(img), 2, 1), QColor(Qt::red));
}

void TestImageOps::free_rotation_enlarges_canvas()
{
    const QImage r = rotate_expand(solid(100, 50, QColor(200, 0, 0), true), 45);
    // The box of the turned picture is (100 + 50) × 0.707 ≈ 106.1 on both sides, rounded up to
    // 107; the margin allows for other rounding.
    QVERIFY(qAbs(r.width() - 107) <= 1);
    QVERIFY(qAbs(r.height() - 107) <= 1);
    QCOMPARE(px(r, 0, 0).alpha(), 0);                                  // corner uncovered
    QCOMPARE(px(r, r.width() / 2, r.height() / 2), QColor(200, 0, 0)); // centre kept
    // Without an alpha channel the uncovered corners cannot be transparent, so they are filled
    // with black.
    const QImage rgb = rotate_expand(solid(100, 50, QColor(200, 0, 0)), 30);
    QCOMPARE(px(rgb, 0, 0), QColor(0, 0, 0));
}

void TestImageOps::quantize_limits_colours()
{
    QImage img(64, 64, QImage::Format_RGB888);
    // Red and green alone differ for each pixel, which gives 64 × 64 = 4096 colours to reduce.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            img.setPixelColor(x, y, QColor(x * 4, y * 4, (x * y) % 256));
    const QImage r = effect_quantize(img, 16);
    QSet<QRgb> colours;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            colours.insert(r.pixel(x, y));
    QVERIFY(colours.size() <= 16);
    // The lower bound catches a palette that has collapsed to a few entries, which the upper bound
    // alone would accept.
    QVERIFY(colours.size() >= 8);
}

void TestImageOps::vintage_is_sepia_with_bounded_noise()
{
    // The odd side puts a pixel exactly at the centre, (100, 100), where the vignette is weakest.
    // The usual sepia weights sum to 1.351, 1.203 and 0.937 for red, green and blue, which turns
    // grey 100 into the values below. Without a vignette the corner's red could not fall under
    // about 125.
    const QImage r = effect_vintage(solid(201, 201, QColor(100, 100, 100)), 7);
    // Centre: the vignette barely darkens; sepia of 100 grey = (135, 120, 93), noise within ±10.
    for (int x = 99; x <= 101; ++x) {
        const QColor c = px(r, x, 100);
        // 10 for the noise and 1 for rounding or the slight darkening.
        QVERIFY(qAbs(c.red() - 135) <= 11);
        QVERIFY(qAbs(c.green() - 120) <= 11);
        QVERIFY(qAbs(c.blue() - 93) <= 11);
        // Shared noise cancels out in the difference, leaving 135 − 120 = 15. Separate noise for
        // each channel could shift it by up to 20.
        QVERIFY(qAbs((c.red() - c.green()) - 15) <= 1); // the same noise on every channel
    }
    // Corners are darkened by the vignette before the sepia.
    QVERIFY(px(r, 0, 0).red() < 80);
}

void TestImageOps::load_refuses_huge_image()
{
    // A small PNG whose header claims 20000 × 20000 pixels: refused before decoding.
    QImage small(2, 2, QImage::Format_RGB888);
    small.fill(Qt::red);
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    QVERIFY(small.save(&buf, "PNG"));
    // Writes a number with its highest byte first, as PNG stores it: 20000 is 0x4e20, so the bytes
    // are 00 00 4e 20.
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char((v >> (8 * (3 - i))) & 0xff);
    };
    // The 8-byte signature, the chunk length and the chunk type take 4 + 4 bytes more, so the
    // header's data starts at byte 16 with the width.
    put32(16, 20000); // IHDR width
    put32(20, 20000); // IHDR height
    // The header was changed, so its checksum must be made anew. Otherwise the file would be
    // refused as damaged, not for its size, and the test would prove nothing.
    quint32 crc = 0xffffffffu;
    for (int i = 12; i < 29; ++i) { // CRC over "IHDR" and its 13 data bytes
        // The cast keeps bytes above 127 from being sign-extended and flipping the upper bits of
        // the checksum.
        crc ^= quint8(png[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // The standard inverts the final value. The 13 data bytes end at 28, so the checksum takes
    // bytes 29 to 32.
    put32(29, ~crc);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.png"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(png);
    f.close();
    // The size can still be read from the header alone, so a caller can learn the dimensions of a
    // picture that load_image() refuses.
    QCOMPARE(image_file_size(path), QSize(20000, 20000));
    QString error;
    QVERIFY(load_image(path, &error).isNull());
    // The text must speak of the size, which tells this refusal from a failure to decode the
    // patched file.
    QVERIFY2(error.contains(QStringLiteral("过大")), qPrintable(error));
    QVERIFY(load_image(dir.filePath(QStringLiteral("missing.png")), &error).isNull());
    QVERIFY(!error.isEmpty());
}

// Defines a main() of its own, so this file cannot be linked into one program with another test
// that does the same.
QTEST_MAIN(TestImageOps)
#include "test_image_ops.moc"
