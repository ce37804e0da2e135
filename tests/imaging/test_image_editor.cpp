// The image editor's tools and dialog, and the single-image tools: crops, lasso, strokes with undo,
// colour-to-transparent, saving, the 3 × 3 cut, EXIF listing and stripping, blending.
#include "imaging/editor_ops.h"
#include "imaging/image_editor_dialog.h"
#include "imaging/image_ops.h"
#include "imaging/single_image_tools.h"

#include <QDir>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <exiv2/exiv2.hpp>

using namespace vexlo;
using namespace vexlo::imaging;

namespace {

// Makes an image that has an alpha channel although each caller passes an opaque colour, so a test
// can set or read alpha in place without converting first.
QImage opaque(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGBA8888);
    img.fill(c);
    return img;
}

} // namespace

// Qt Test runs the private slots one after another and pairs a slot with the one of the same name
// plus _data, which supplies its rows. Each test builds its own images and temporary folder, so
// none depends on the order or on files left by another.
class TestImageEditor : public QObject
{
    Q_OBJECT
private slots:
    void crop_width_threshold_data();
    void crop_width_threshold();
    void lasso_masks_outside_polygon();
    void bresenham_includes_both_ends();
    void erase_and_draw();
    void transparent_tolerance_zero_is_exact();
    void strokes_and_undo_in_dialog();
    void save_formats();
    void nine_cut_sizes_and_names();
    void exif_lists_thirty_of_forty();
    void strip_exif_keeps_pixels_and_refuses_alpha();
    void blend_takes_greater_sides();
};

// The two rows sit on both sides of the limit: a 10 pixel wide drag counts as a slip, 11 is the
// first width that crops.
void TestImageEditor::crop_width_threshold_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("crops");
    QTest::newRow("10 px ignored") << 10 << false;
    QTest::newRow("11 px crops") << 11 << true;
}

void TestImageEditor::crop_width_threshold()
{
    QFETCH(int, width);
    QFETCH(bool, crops);
    const QImage img = opaque(200, 100, Qt::blue);
    // QRect edges are inclusive, so for width 11 right() is 10 + 11 − 1 = 20 and bottom() is 10 +
    // 20 − 1 = 29. Divided by 0.5 they give 40 and 58, used as exclusive ends: 40 − 20 = 20
    // columns and 58 − 20 = 38 rows, not 22 × 40. A drag that is too narrow gives a null image.
    const QImage r = crop_screen_rect(img, QRect(10, 10, width, 20), 0.5);
    QCOMPARE(!r.isNull(), crops);
    if (crops) // screen 10…20 at r = 0.5 → image columns 20 … 39, rows 20 … 57
        QCOMPARE(r.size(), QSize(20, 38));
}

void TestImageEditor::lasso_masks_outside_polygon()
{
    const QImage img = opaque(100, 100, Qt::green);
    // A triangle, its box reaching past the right edge.
    const QImage r = lasso_crop(img, {QPoint(50, 0), QPoint(150, 0), QPoint(50, 100)}, 1.0);
    // The result keeps the polygon's whole box, x 50…150 and y 0…100, and is not clipped to the
    // image. Result pixel (x, y) is therefore image pixel (50 + x, y).
    QCOMPARE(r.size(), QSize(100, 100));
    QCOMPARE(r.pixelColor(5, 5).alpha(), 255); // inside, on the image
    // This is image point (140, 90). The slanted side runs along x + y = 150, and 230 lies beyond
    // it.
    QCOMPARE(r.pixelColor(90, 90).alpha(), 0); // outside the polygon
    // This is image point (110, 2): 112 is within the slanted side, but the image ends at column
    // 99, so there is nothing to copy and the pixel stays transparent.
    QCOMPARE(r.pixelColor(60, 2).alpha(), 0);  // inside the polygon but past the image
    // Two points enclose no area, so the lasso returns a null image.
    QVERIFY(lasso_crop(img, {QPoint(1, 1), QPoint(5, 5)}, 1.0).isNull());
}

void TestImageEditor::bresenham_includes_both_ends()
{
    const QVector<QPoint> pts = bresenham(QPoint(0, 0), QPoint(5, 2));
    QCOMPARE(pts.first(), QPoint(0, 0));
    QCOMPARE(pts.last(), QPoint(5, 2));
    // One point for each step along the longer axis plus the start: 5 + 1 = 6. A start equal to
    // the end still yields one point, not an empty list.
    QCOMPARE(pts.size(), 6);
    QCOMPARE(bresenham(QPoint(3, 3), QPoint(3, 3)).size(), 1);
}

void TestImageEditor::erase_and_draw()
{
    QImage img = opaque(40, 40, Qt::white);
    // The first dab of a stroke has no earlier point, so QPoint() is only a filler and false says
    // so. The later call passes true with a real start.
    paint_stroke(&img, QPoint(), false, QPoint(20, 20), 3.0, true, Qt::red);
    QCOMPARE(img.pixelColor(20, 20).alpha(), 0);   // centre fully erased
    QCOMPARE(img.pixelColor(30, 30).alpha(), 255); // far away untouched
    // This pixel is 3 away from the centre, just the size passed in, so it must be partly erased
    // rather than cut hard.
    QVERIFY(img.pixelColor(23, 20).alpha() > 0 && img.pixelColor(23, 20).alpha() < 255); // soft edge
    paint_stroke(&img, QPoint(0, 5), true, QPoint(39, 5), 1.0, false, QColor(0, 0, 255));
    // Samples columns 0, 7, … 35 to catch gaps along the line. QColor equality includes alpha, so
    // the pen must cover fully and not mix with the white below.
    for (int x = 0; x < 40; x += 7)
        QCOMPARE(img.pixelColor(x, 5), QColor(0, 0, 255));
}

void TestImageEditor::transparent_tolerance_zero_is_exact()
{
    QImage img = opaque(10, 10, Qt::white);
    // Differs from white by 1 in red alone, so it survives only if tolerance 0 demands equality.
    img.setPixelColor(3, 3, QColor(254, 255, 255));
    img.setPixelColor(4, 4, QColor(0, 0, 0));
    make_transparent(&img, QPoint(0, 0), 0);
    QCOMPARE(img.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(img.pixelColor(9, 9).alpha(), 0);
    QCOMPARE(img.pixelColor(3, 3).alpha(), 255);
    QCOMPARE(img.pixelColor(4, 4).alpha(), 255);
    // Clearing sets alpha only. The format is not premultiplied, so the hidden red is still there
    // to read; in a premultiplied one it would come back as 0.
    QCOMPARE(img.pixelColor(9, 9).red(), 255); // colour kept
}

void TestImageEditor::strokes_and_undo_in_dialog()
{
    const QImage original = opaque(300, 200, QColor(10, 200, 30));
    // The test never creates that file: the pixels come from the second argument.
    ImageEditorDialog dlg(QStringLiteral("/tmp/x.png"), original);
    dlg.resize(800, 600);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // At ratio 1.0 canvas positions equal image pixels, and the pixel checks and crop size below
    // rely on it.
    dlg.set_zoom(1.0);
    QCOMPARE(dlg.ratio(), 1.0);
    dlg.set_mode(QString::fromLatin1(ImageEditorDialog::MODE_DRAW));
    // Press, move and release together must make one undo step, so three strokes give a history of
    // 3, not 9.
    for (int i = 0; i < 3; ++i) {
        dlg.canvas_press(QPoint(20 + 40 * i, 20));
        dlg.canvas_move(QPoint(30 + 40 * i, 60));
        dlg.canvas_release(QPoint(30 + 40 * i, 60));
    }
    QCOMPARE(dlg.history_size(), 3);
    // No colour was chosen, so this also fixes red as the starting pen colour.
    QCOMPARE(dlg.image().pixelColor(20, 20), QColor(255, 0, 0));
    for (int i = 0; i < 3; ++i)
        dlg.undo();
    // QImage equality also compares the format, so the original is converted to the dialog's RGBA
    // before the comparison.
    QCOMPARE(dlg.image(), to_rgba(original));
    dlg.undo(); // empty history: nothing happens
    QCOMPARE(dlg.image(), to_rgba(original));
    // A crop through the mouse path, then the history bound.
    dlg.set_mode(QString::fromLatin1(ImageEditorDialog::MODE_CROP));
    dlg.canvas_press(QPoint(10, 10));
    dlg.canvas_move(QPoint(110, 60));
    dlg.canvas_release(QPoint(110, 60));
    // The release point is exclusive: 110 − 10 = 100 and 60 − 10 = 50, the same edge rule as in
    // crop_width_threshold().
    QCOMPARE(dlg.image().size(), QSize(100, 50));
    dlg.set_mode(QString::fromLatin1(ImageEditorDialog::MODE_TRANS));
    // In this mode a press alone is a full step, even on a spot that is already transparent. With
    // the crop that makes MAX_UNDO + 6 steps, of which the history keeps MAX_UNDO.
    for (int i = 0; i < ImageEditorDialog::MAX_UNDO + 5; ++i)
        dlg.canvas_press(QPoint(5, 5));
    QCOMPARE(dlg.history_size(), int(ImageEditorDialog::MAX_UNDO));
}

void TestImageEditor::save_formats()
{
    QImage img = opaque(20, 20, Qt::red);
    // One fully transparent pixel shows which formats keep alpha: PNG must, JPEG cannot.
    img.setPixelColor(0, 0, QColor(0, 0, 0, 0));
    ImageEditorDialog dlg(QStringLiteral("/tmp/x.png"), img);
    QTemporaryDir dir;
    QString error;
    QVERIFY(dlg.save_to(dir.filePath(QStringLiteral("a.png")), &error));
    QCOMPARE(QImage(dir.filePath(QStringLiteral("a.png"))).pixelColor(0, 0).alpha(), 0);
    QVERIFY(dlg.save_to(dir.filePath(QStringLiteral("a.jpg")), &error));
    QVERIFY(!QImage(dir.filePath(QStringLiteral("a.jpg"))).hasAlphaChannel());
    // The file extension picks the format. An unknown one must return false, set the error and
    // leave no file behind.
    QVERIFY(!dlg.save_to(dir.filePath(QStringLiteral("a.xyz")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("a.xyz"))));
}

void TestImageEditor::nine_cut_sizes_and_names()
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("pic.png"));
    opaque(100, 100, Qt::yellow).save(src);
    // Both folders empty: beside the source.
    const QString folder = single_output_folder(QString(), QString(), src);
    QCOMPARE(folder, QFileInfo(src).absolutePath());
    QStringList written;
    const QString grid = cut_nine(src, folder, &written);
    // The pieces go to a subfolder named after the source, inside the folder passed in.
    QCOMPARE(grid, QDir(dir.path()).filePath(QStringLiteral("pic_九宫格")));
    QCOMPARE(written.size(), 9);
    QCOMPARE(QFileInfo(written.first()).fileName(), QStringLiteral("pic_11.png"));
    QCOMPARE(QFileInfo(written.last()).fileName(), QStringLiteral("pic_33.png"));
    // 100 does not divide by 3, so the last row and column take the remainder: 33 + 33 + 34. No
    // pixel is lost.
    QCOMPARE(QImageReader(written.first()).size(), QSize(33, 33));
    QCOMPARE(QImageReader(written.last()).size(), QSize(34, 34));
    QVERIFY(cut_nine(dir.filePath(QStringLiteral("missing.png")), folder).isEmpty());
    // The first folder wins over the second and is trimmed; the second is used only when the first
    // is empty.
    QCOMPARE(single_output_folder(QStringLiteral(" /a "), QStringLiteral("/b"), src), QStringLiteral("/a"));
    QCOMPARE(single_output_folder(QString(), QStringLiteral("/b"), src), QStringLiteral("/b"));
}

void TestImageEditor::exif_lists_thirty_of_forty()
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("photo.jpg"));
    opaque(64, 48, Qt::gray).convertToFormat(QImage::Format_RGB888).save(src, "JPEG");
    {
        auto image = Exiv2::ImageFactory::open(src.toStdString());
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "VexloCam";
        exif["Exif.Image.Model"] = "Test 1";
        exif["Exif.Photo.UserComment"] = "charset=Ascii hello";
        // Longer than the listing shows: of the 120 characters the first 80 remain, followed by
        // three dots.
        exif["Exif.Image.ImageDescription"] = std::string(120, 'x');
        for (int i = 0; i < 36; ++i) // private tags fill the count to 40
            exif[QStringLiteral("Exif.Image.0x%1").arg(0xc000 + i, 4, 16).toStdString()] = std::to_string(i);
        image->setExifData(exif);
        image->writeMetadata();
    }
    // 4 named tags and 36 private ones, 0xc000 to 0xc023, make 40, so the limit of 30 must cut the
    // list.
    const ExifListing l = read_exif_lines(src, 30);
    QVERIFY2(l.ok, qPrintable(l.error));
    QCOMPARE(l.lines.size(), 30);
    QVERIFY(l.lines.join('\n').contains(QStringLiteral("Make: VexloCam")));
    for (const QString &line : l.lines)
        if (line.startsWith(QLatin1String("ImageDescription")))
            QCOMPARE(line, QStringLiteral("ImageDescription: ") + QString(80, 'x') + QStringLiteral("..."));
    // A picture without EXIF lists nothing; a file that is not a picture fails.
    const QString plain = dir.filePath(QStringLiteral("plain.png"));
    opaque(4, 4, Qt::red).save(plain);
    const ExifListing none = read_exif_lines(plain);
    QVERIFY(none.ok);
    QVERIFY(none.lines.isEmpty());
    QFile junk(dir.filePath(QStringLiteral("junk.jpg")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("nope");
    // Closing flushes the bytes to disk; before that the reader could find an empty file.
    junk.close();
    QVERIFY(!read_exif_lines(junk.fileName()).ok);
}

void TestImageEditor::strip_exif_keeps_pixels_and_refuses_alpha()
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("p.jpg"));
    QImage img(32, 32, QImage::Format_RGB888);
    img.fill(QColor(200, 100, 50));
    img.save(src, "JPEG", 95);
    {
        auto image = Exiv2::ImageFactory::open(src.toStdString());
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Secret";
        image->setExifData(exif);
        image->writeMetadata();
    }
    QString out, error;
    QVERIFY2(strip_exif(src, &out, &error), qPrintable(error));
    QCOMPARE(QFileInfo(out).fileName(), QStringLiteral("p_noexif.jpg"));
    QVERIFY(read_exif_lines(out).lines.isEmpty());
    const QColor c = QImage(out).pixelColor(16, 16);
    // JPEG is lossy, so the colours may drift by a few levels; the margin of 8 allows for that.
    QVERIFY(qAbs(c.red() - 200) < 8 && qAbs(c.green() - 100) < 8 && qAbs(c.blue() - 50) < 8);
    const QString alpha = dir.filePath(QStringLiteral("t.png"));
    QImage t(8, 8, QImage::Format_RGBA8888);
    // Partly transparent pixels would be lost in a JPEG, so stripping must refuse and say why.
    t.fill(QColor(1, 2, 3, 100));
    t.save(alpha);
    QVERIFY(!strip_exif(alpha, &out, &error));
    QVERIFY(!error.isEmpty());
}

void TestImageEditor::blend_takes_greater_sides()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.png")), b = dir.filePath(QStringLiteral("b.png"));
    opaque(200, 100, QColor(200, 0, 0)).save(a);
    opaque(100, 300, QColor(0, 0, 200)).save(b);
    const QString out = dir.filePath(QStringLiteral("a_blend.jpg"));
    QString error;
    QVERIFY2(blend_images(a, b, out, &error), qPrintable(error));
    // Each side is the greater of the two: max(200, 100) × max(100, 300).
    QCOMPARE(QImageReader(out).size(), QSize(200, 300));
    // Row 150 lies below the first picture's 100 rows and column 100 is past the second's last
    // column, 99, so both must have been scaled to the canvas. Equal parts then give red 200 / 2 =
    // 100 and blue 200 / 2 = 100.
    const QColor c = QImage(out).pixelColor(100, 150);
    QVERIFY(qAbs(c.red() - 100) < 8 && qAbs(c.blue() - 100) < 8);
    QVERIFY(!blend_images(a, dir.filePath(QStringLiteral("none.png")), out + QStringLiteral("x"), &error));
}

// Defines main() for this class, so each test file with such a line builds into its own program.
QTEST_MAIN(TestImageEditor)
#include "test_image_editor.moc"
