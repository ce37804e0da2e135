// The batch processor's file work: naming and the overwrite rule, watermark placement, stitch and
// split geometry, borders, writing every format, and whole runs with a broken file and a cancel.
#include "imaging/batch_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace vexlo::imaging;

namespace {

// Pins down the batch processor in layers, from pure geometry and naming helpers, through single
// calls of process_one, process_stitch and process_split_one, to complete BatchRun runs. Sources
// are drawn by make_image into a QTemporaryDir, and results are read back from disk instead of
// being taken from the return value alone. A BatchRun goes through start() and wait() before its
// outputs and errors are examined. Where a name may need a time suffix, the number it is cut from
// is passed in, which makes the expected names predictable.
QString make_image(const QString &path, QSize size, QColor c = QColor(90, 120, 150))
{
    // No alpha channel, so the same picture can be saved as JPEG or PNG. The format follows from
    // the suffix of the path.
    QImage img(size, QImage::Format_RGB888);
    img.fill(c);
    img.save(path);
    return path;
}

} // namespace

class TestImageBatch : public QObject
{
    Q_OBJECT
private slots:
    void settings_read_defaults_and_ranges();
    void naming_data();
    void naming();
    void overwrite_rule();
    void two_outputs_never_share_a_name();
    void calc_position_data();
    void calc_position();
    void stitch_layout_geometry();
    void split_sizes_data();
    void split_sizes();
    void border_sides_and_corners();
    void text_watermark_lands_at_position();
    void write_formats_data();
    void write_formats();
    void process_one_resizes_from_reduced_decode();
    void stitch_never_replaces_a_source();
    void stitch_gif_writes_png();
    void split_pieces_numbered();
    void run_with_broken_file_and_missing_file();
    void run_cancel_stops_between_files();
};

void TestImageBatch::settings_read_defaults_and_ranges()
{
    // Each entry tests one repair: 300 is cut to 100, the unknown format falls back to JPG, and
    // both the unreadable colour and the two absent ones become black, so the list has four
    // entries again.
    QJsonObject stored{
        {QStringLiteral("quality"), 300},
        {QStringLiteral("format"), QStringLiteral("TGA")},
        {QStringLiteral("wm_position"), QStringLiteral("中心")},
        {QStringLiteral("enh_亮度"), 150},
        {QStringLiteral("border_colors"), QJsonArray{QStringLiteral("#ff0000"), QStringLiteral("bad")}}};
    // read asks for each value through a function taking a key and a default; returning the
    // default stands for a key that was never stored.
    const BatchSettings s = BatchSettings::read(
        [&](const QString &k, const QJsonValue &d) { return stored.contains(k) ? stored.value(k) : d; });
    QCOMPARE(s.quality, 100);
    QCOMPARE(s.format, QStringLiteral("JPG"));
    QCOMPARE(s.wm_position, QStringLiteral("中心"));
    QCOMPARE(s.enh[0], 150);
    QCOMPARE(s.enh[1], 100);
    QCOMPARE(s.border_colors, (QStringList{QStringLiteral("#ff0000"), QStringLiteral("#000000"),
                                           QStringLiteral("#000000"), QStringLiteral("#000000")}));
    // Round trip through the stored form.
    const QJsonObject j = s.to_json();
    // Reading the cleaned values again must change nothing; otherwise settings would drift with
    // each save and load.
    const BatchSettings t = BatchSettings::read(
        [&](const QString &k, const QJsonValue &d) { return j.contains(k) ? j.value(k) : d; });
    QCOMPARE(t.to_json(), j);
}

// The number is idx + 1, padded to three digits, so idx 2 gives 003. It is added only when a
// prefix or suffix is set; idx 5 without either leaves pic.png.
void TestImageBatch::naming_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("idx");
    QTest::addColumn<QString>("expected");
    QTest::newRow("prefix a first") << "a"
                                    << "" << 0 << "apic_001.png";
    QTest::newRow("prefix a third") << "a"
                                    << "" << 2 << "apic_003.png";
    QTest::newRow("no rename") << ""
                               << "" << 5 << "pic.png";
    QTest::newRow("suffix only") << ""
                                 << "_x" << 0 << "pic_x_001.png";
    // The prefix is trimmed before the check, so blanks alone do not switch numbering on.
    QTest::newRow("blank prefix is none") << "  "
                                          << "" << 0 << "pic.png";
}

void TestImageBatch::naming()
{
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    QFETCH(int, idx);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    BatchSettings s;
    s.rename_prefix = prefix;
    s.rename_suffix = suffix;
    // The source file does not exist here: the name is worked out from the path alone, and the
    // suffix comes from the argument, not from the source.
    const QString out = output_path(dir.filePath(QStringLiteral("pic.jpg")), QStringLiteral(".png"), idx, s);
    QCOMPARE(QFileInfo(out).fileName(), expected);
    QCOMPARE(QFileInfo(out).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    // Neither of the two nested folders exists yet; output_path creates them while building the
    // name, which the isDir check below confirms.
    s.out_dir = dir.filePath(QStringLiteral("输出/子"));
    const QString in_out =
        output_path(dir.filePath(QStringLiteral("pic.jpg")), QStringLiteral(".png"), idx, s);
    QCOMPARE(QFileInfo(in_out).absolutePath(), QFileInfo(s.out_dir).absoluteFilePath());
    QVERIFY(QFileInfo(s.out_dir).isDir());
}

void TestImageBatch::overwrite_rule()
{
    QTemporaryDir dir;
    const QString src = make_image(dir.filePath(QStringLiteral("base.jpg")), QSize(10, 10));
    // Overwriting off: the source itself is protected by the time suffix.
    const QString t = resolve_target(src, false, 1234567, nullptr);
    // The suffix is the last five digits of the number passed in: 1234567 gives 34567.
    QCOMPARE(QFileInfo(t).fileName(), QStringLiteral("base_34567.jpg"));
    // Overwriting on: the same path.
    QCOMPARE(resolve_target(src, true, 1234567, nullptr), src);
    // The fallback taken too: a counter follows.
    make_image(dir.filePath(QStringLiteral("base_34567.jpg")), QSize(2, 2));
    // The counter starts at 2, the first name with the suffix counting as number one.
    QCOMPARE(QFileInfo(resolve_target(src, false, 1234567, nullptr)).fileName(),
             QStringLiteral("base_34567_2.jpg"));
    // A protected path is renamed even with overwriting on.
    QVERIFY(resolve_target(src, true, 1, nullptr, {src}) != src);
}

void TestImageBatch::two_outputs_never_share_a_name()
{
    // Two sources with the same base name from different folders into one output folder.
    QTemporaryDir dir;
    // QImage::save does not create folders, so they have to exist before the images are written.
    QDir(dir.path()).mkpath(QStringLiteral("a"));
    QDir(dir.path()).mkpath(QStringLiteral("b"));
    const QString a = make_image(dir.filePath(QStringLiteral("a/p.png")), QSize(8, 8), Qt::red);
    const QString b = make_image(dir.filePath(QStringLiteral("b/p.png")), QSize(8, 8), Qt::green);
    BatchSettings s;
    s.format = QStringLiteral("PNG");
    s.out_dir = dir.filePath(QStringLiteral("out"));
    BatchRun run({a, b}, s, 2);
    run.start();
    run.wait();
    QVERIFY(run.errors().isEmpty());
    // Both files would be called p.png in the output folder. The list and the folder are both
    // checked, since distinct names alone would not show that two files were written.
    const QStringList outs = run.outputs();
    QCOMPARE(outs.size(), 2);
    QVERIFY(outs[0] != outs[1]);
    QCOMPARE(QDir(s.out_dir).entryList(QDir::Files).size(), 2);
}

void TestImageBatch::calc_position_data()
{
    QTest::addColumn<QString>("pos");
    QTest::addColumn<QPoint>("expected");
    // With a 20 px margin: 800 − 100 − 20 = 680 and 600 − 30 − 20 = 550.
    QTest::newRow("右下") << "右下" << QPoint(680, 550);
    QTest::newRow("左上") << "左上" << QPoint(20, 20);
    // Centred without a margin: (800 − 100) / 2 = 350 and (600 − 30) / 2 = 285.
    QTest::newRow("中心") << "中心" << QPoint(350, 285);
    QTest::newRow("中上") << "中上" << QPoint(350, 20);
    QTest::newRow("左下") << "左下" << QPoint(20, 550);
    QTest::newRow("unknown is 右下") << "别处" << QPoint(680, 550);
}

void TestImageBatch::calc_position()
{
    QFETCH(QString, pos);
    QFETCH(QPoint, expected);
    // The qualified name is needed because the unqualified one finds this test method. In the
    // second check (50 − 101) / 2 = −25.5 has to round down to −26, whereas integer division would
    // give −25.
    QCOMPARE(vexlo::imaging::calc_position(QSize(800, 600), QSize(100, 30), pos), expected);
    // An element larger than the image gives negative coordinates.
    QCOMPARE(vexlo::imaging::calc_position(QSize(50, 50), QSize(101, 10), QStringLiteral("中心")).x(), -26);
}

void TestImageBatch::stitch_layout_geometry()
{
    // Mode 1 puts the images side by side: 1000 + 10 + 800 = 1810 wide and as high as the tallest.
    // The lower image is centred, at y = (600 − 500) / 2 = 50.
    const StitchLayout h = stitch_layout({QSize(1000, 500), QSize(800, 600)}, 1, 10, 3);
    QCOMPARE(h.canvas, QSize(1810, 600));
    QCOMPARE(h.positions[0], QPoint(0, 50));
    QCOMPARE(h.positions[1], QPoint(1010, 0));
    // Mode 2 stacks them: 50 + 5 + 40 = 95 high. The narrower image is centred at x = (100 − 60) /
    // 2 = 20 and starts below the gap, at y = 50 + 5.
    const StitchLayout v = stitch_layout({QSize(100, 50), QSize(60, 40)}, 2, 5, 3);
    QCOMPARE(v.canvas, QSize(100, 95));
    QCOMPARE(v.positions[1], QPoint(20, 55));
    const StitchLayout g = stitch_layout(QVector<QSize>(5, QSize(10, 20)).toList(), 3, 2, 3);
    // 3 × 10 + 2 × 2 = 34 wide and 2 × 20 + 2 = 42 high.
    QCOMPARE(g.canvas, QSize(34, 42));        // 3 columns, 2 rows
    // Index 4 falls in row 1, column 1, so x = 10 + 2 and y = 20 + 2.
    QCOMPARE(g.positions[4], QPoint(12, 22)); // last row holds two
}

void TestImageBatch::split_sizes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<int>>("lengths");
    // 100 / 3 is 33, and the last piece takes the remainder, 100 − 66 = 34, so that no pixel row
    // is lost.
    QTest::newRow("horizontal 100 in 3") << 1 << QSize(50, 100) << QList<int>{33, 33, 34};
    QTest::newRow("vertical 10 in 3") << 2 << QSize(10, 5) << QList<int>{3, 3, 4};
}

void TestImageBatch::split_sizes()
{
    QFETCH(int, mode);
    QFETCH(QSize, size);
    QFETCH(QList<int>, lengths);
    // Modes 1 and 2 go by the count of 3; the two values of 2 after it are the rows and columns of
    // mode 3.
    const QList<QRect> r = split_rects(size, mode, 3, 2, 2);
    QCOMPARE(r.size(), lengths.size());
    for (int i = 0; i < r.size(); ++i)
        QCOMPARE(mode == 1 ? r[i].height() : r[i].width(), lengths[i]);
    // Two rows and three columns: cells are 11 / 3 = 3 wide and 7 / 2 = 3 high. The last one
    // starts at (6, 3) and stretches to 11 − 6 = 5 by 7 − 3 = 4.
    const QList<QRect> grid = split_rects(QSize(11, 7), 3, 0, 2, 3);
    QCOMPARE(grid.size(), 6);
    QCOMPARE(grid.last(), QRect(6, 3, 5, 4)); // the last column and row reach the edges
}

void TestImageBatch::border_sides_and_corners()
{
    QImage img(4, 4, QImage::Format_RGB888);
    img.fill(Qt::white);
    // Widths and colours run top, right, bottom, left, so the result is 4 + 3 + 5 = 12 wide and 4
    // + 2 + 4 = 10 high.
    const QImage b = apply_border(img, 2, 3, 4, 5,
                                  {QStringLiteral("#ff0000"), QStringLiteral("#00ff00"),
                                   QStringLiteral("#0000ff"), QStringLiteral("#ffff00")});
    QCOMPARE(b.size(), QSize(12, 10));
    // The four corners together fit painting in the order top, right, bottom, left, each band over
    // the earlier ones; another order changes at least one corner.
    QCOMPARE(b.pixelColor(0, 0), QColor(255, 255, 0));   // left wins the top-left corner
    QCOMPARE(b.pixelColor(11, 0), QColor(0, 255, 0));    // right wins top-right
    QCOMPARE(b.pixelColor(11, 9), QColor(0, 0, 255));    // bottom wins bottom-right
    QCOMPARE(b.pixelColor(0, 9), QColor(255, 255, 0));   // left wins bottom-left
    QCOMPARE(b.pixelColor(6, 0), QColor(255, 0, 0));     // top band
    // The picture starts at (5, 2), so this is its pixel (1, 1).
    QCOMPARE(b.pixelColor(6, 3), QColor(255, 255, 255)); // the image
}

void TestImageBatch::text_watermark_lands_at_position()
{
    QImage img(400, 300, QImage::Format_RGB888);
    img.fill(Qt::black);
    const QImage r = apply_text_watermark(img, QStringLiteral("水印Test"), 40, 100, QStringLiteral("#ffffff"),
                                          QStringLiteral("右下"));
    // Ink only inside the lower-right region, ending 20 px from the edges.
    int max_x = -1, max_y = -1, min_x = 1000, min_y = 1000;
    // White text on black: a red value above 128 counts as ink, which leaves out the faint pixels
    // of smoothed edges.
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
            if (r.pixelColor(x, y).red() > 128) {
                max_x = qMax(max_x, x);
                max_y = qMax(max_y, y);
                min_x = qMin(min_x, x);
                min_y = qMin(min_y, y);
            }
    // max_x is still −1 if nothing was drawn, so this catches a missing watermark before the
    // position is judged.
    QVERIFY(max_x >= 0);
    // The font's measured ink box is slightly wider than the drawn ink: allow a few pixels.
    QVERIFY(max_x <= 380 && max_x >= 370);
    // The margin puts the last ink row at 300 − 20 − 1 = 279; the same sum for the width gives
    // 379.
    QVERIFY(qAbs(max_y - 279) <= 2);
    QVERIFY(min_x > 150 && min_y > 200);
}

void TestImageBatch::write_formats_data()
{
    QTest::addColumn<QString>("format");
    // Rows are made from the program's own list, so a format added there is tested without a
    // change here.
    for (const QString &f : FORMATS)
        QTest::newRow(qPrintable(f)) << f;
}

void TestImageBatch::write_formats()
{
    QFETCH(QString, format);
    // A listed format that this Qt installation cannot write fails here, ahead of any file work.
    QVERIFY(can_write_format(format));
    QTemporaryDir dir;
    // Opaque pixels in a format with alpha: writers without transparency have to cope with the
    // extra channel.
    QImage img(32, 16, QImage::Format_RGBA8888);
    img.fill(QColor(200, 40, 40, 255));
    const QString path = dir.filePath(QStringLiteral("out") + format_extension(format));
    QString error;
    QVERIFY2(write_image(img, path, format, 85, &error), qPrintable(error));
    QImageReader reader(path);
    const QImage back = reader.read();
    QVERIFY2(!back.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(back.size(), img.size());
    const QColor c = back.pixelColor(16, 8);
    // Lossy compression and palette formats shift colours slightly, hence the tolerance around red
    // 200 and green 40.
    QVERIFY(qAbs(c.red() - 200) <= 6 && c.green() <= 50);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1); // no temporary left behind
}

void TestImageBatch::process_one_resizes_from_reduced_decode()
{
    QTemporaryDir dir;
    const QString src = make_image(dir.filePath(QStringLiteral("big.jpg")), QSize(1600, 1200));
    BatchSettings s;
    s.resize_mode = 1;
    s.resize_w = 200;
    s.resize_h = 150;
    // The turn comes before the resize: 1600x1200 becomes 1200x1600 and is then brought to exactly
    // 200x150. The other order would end at 150x200.
    s.rot90 = true;
    s.format = QStringLiteral("PNG");
    const FileResult r = process_one(src, 0, s, nullptr, 42);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(QImageReader(r.target).size(), QSize(200, 150));
    // A resize to a side of 0 is an error, not a crash.
    s.resize_mode = 2;
    // Mode 2 takes percentages: 1 % of 20 px is 0.2, which leaves no whole pixel.
    s.resize_w = 1;
    s.resize_h = 1;
    const FileResult tiny =
        process_one(make_image(dir.filePath(QStringLiteral("t.png")), QSize(20, 20)), 0, s, nullptr, 42);
    QVERIFY(!tiny.ok);
    QVERIFY(!tiny.error.isEmpty());
}

void TestImageBatch::stitch_never_replaces_a_source()
{
    QTemporaryDir dir;
    const QString a = make_image(dir.filePath(QStringLiteral("a.png")), QSize(10, 10), Qt::red);
    const QString b = make_image(dir.filePath(QStringLiteral("b.png")), QSize(10, 10), Qt::blue);
    // The bytes are taken before the run because a source could be rewritten under an unchanged
    // path.
    const QByteArray before = [&] {
        QFile f(a);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    BatchSettings s;
    s.stitch_mode = 1;
    s.format = QStringLiteral("PNG");
    // Overwriting is on and the output format equals that of the sources, so an output named after
    // a source would land right on it.
    s.overwrite = true;
    const FileResult r = process_stitch({a, b}, s, nullptr, 99);
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(r.target != a);
    QFile f(a);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    // Two 10 px images side by side with the default gap give a width of 20, so that gap is 0.
    QCOMPARE(QImageReader(r.target).size(), QSize(20, 10));
}

void TestImageBatch::stitch_gif_writes_png()
{
    QTemporaryDir dir;
    const QString a = make_image(dir.filePath(QStringLiteral("a.png")), QSize(10, 10));
    BatchSettings s;
    s.stitch_mode = 2;
    s.format = QStringLiteral("GIF");
    s.out_dir = dir.filePath(QStringLiteral("o"));
    // The second source does not exist. The stitch still succeeds with the one that is left, so a
    // missing file here is not fatal.
    const FileResult r = process_stitch({a, dir.filePath(QStringLiteral("gone.png"))}, s, nullptr, 1);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(QFileInfo(r.target).suffix(), QStringLiteral("png"));
}

void TestImageBatch::split_pieces_numbered()
{
    QTemporaryDir dir;
    const QString a = make_image(dir.filePath(QStringLiteral("s.png")), QSize(30, 100));
    BatchSettings s;
    s.split_mode = 1;
    s.split_count = 3;
    QStringList written;
    // The file index 1 appears as the hundreds digit and the piece number, counted from 1, as the
    // last two: 101, 102, 103. The written paths arrive in piece order.
    const FileResult r = process_split_one(a, 1, s, nullptr, 1, &written);
    QVERIFY2(r.ok, qPrintable(r.error));
    QStringList names;
    for (const QString &w : written)
        names << QFileInfo(w).fileName();
    QCOMPARE(names, (QStringList{QStringLiteral("s_101.png"), QStringLiteral("s_102.png"),
                                 QStringLiteral("s_103.png")}));
    // 100 − 2 × 33 = 34 rows remain for the last piece.
    QCOMPARE(QImageReader(written.last()).size(), QSize(30, 34));
}

void TestImageBatch::run_with_broken_file_and_missing_file()
{
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < 4; ++i)
        files << make_image(dir.filePath(QStringLiteral("ok%1.png").arg(i)), QSize(40, 30));
    QFile broken(dir.filePath(QStringLiteral("broken.jpg")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // The first bytes are a JPEG signature, so the file looks like a JPEG from its start and fails
    // only on decoding. The blank after \xe0 also ends the hex escape.
    broken.write("\xff\xd8\xff\xe0 not really a jpeg");
    // Closing flushes the bytes to disk before the run reads the file.
    broken.close();
    // The broken file sits between good ones, so the outputs show that the run carries on after a
    // failure.
    files.insert(2, broken.fileName());
    files << dir.filePath(QStringLiteral("missing.png"));
    BatchSettings s;
    s.format = QStringLiteral("WebP");
    // Looked up by key, so reordering the list of effects does not change what is tested.
    s.effect_idx = EFFECT_KEYS.indexOf(QStringLiteral("sketch"));
    s.out_dir = dir.filePath(QStringLiteral("out"));
    BatchRun run(files, s, 2);
    run.start();
    run.wait();
    QVERIFY(run.finished());
    const QStringList errors = run.errors();
    QCOMPARE(errors.size(), 2);
    // The messages are joined because their order is not part of the check.
    QVERIFY(errors.join('\n').contains(QStringLiteral("broken.jpg：")));
    QVERIFY(errors.join('\n').contains(QStringLiteral("文件不存在：")));
    // Six inputs less the broken and the missing one.
    QCOMPARE(run.outputs().size(), 4);
    QCOMPARE(QDir(s.out_dir).entryList({QStringLiteral("*.webp")}, QDir::Files).size(), 4);
}

void TestImageBatch::run_cancel_stops_between_files()
{
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < 40; ++i)
        files << make_image(dir.filePath(QStringLiteral("c%1.png").arg(i)), QSize(300, 300));
    BatchSettings s;
    s.format = QStringLiteral("PNG");
    s.effect_idx = EFFECT_KEYS.indexOf(QStringLiteral("focus")); // slow enough to cancel mid-run
    s.out_dir = dir.filePath(QStringLiteral("out"));
    BatchRun run(files, s, 1);
    run.start();
    // Cancelling before anything is finished could leave the folder empty and fail the lower bound
    // below.
    QTRY_VERIFY_WITH_TIMEOUT(run.progress() > 0, 20000);
    run.cancel();
    // cancel() does not stand in for wait(): the folder is counted only after the run has ended,
    // when no file can be added.
    run.wait();
    QVERIFY(run.cancelled());
    const int written = QDir(s.out_dir).entryList(QDir::Files).size();
    QVERIFY(written >= 1);
    // Holds only if the effect takes long enough for some of the 40 files to be still waiting when
    // the cancel arrives.
    QVERIFY(written < 40);
    QCOMPARE(written, run.outputs().size()); // nothing half-written
}

QTEST_MAIN(TestImageBatch)
#include "test_image_batch.moc"
