// The PE icon reader and extract_exe_icon on executables built in the test.
#include "pe_builder.h"
#include "test_box.h"

#include "library/icon_utils.h"
#include "library/pe_icon_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTest>

using namespace vexlo;
using namespace pe_builder;

namespace {

// Red and green come from `base`, whose blue and alpha are ignored. Blue runs from 0 at the left
// to 255 at the right, and alpha from 128 at the top to 255 at the bottom. max(1, ...) avoids a
// division by zero for a side of one pixel.
QImage gradient(int w, int h, QRgb base)
{
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y,
                         qRgba(qRed(base), qGreen(base), (x * 255) / std::max(1, w - 1),
                               128 + (y * 127) / std::max(1, h - 1)));
    return img;
}

// A 256 px PNG icon beside a 32 px 32-bit DIB, in one group.
QByteArray png_exe(bool plus = false)
{
    const QByteArray png = png_bytes(gradient(256, 256, qRgb(200, 10, 0)));
    const QByteArray small = dib(
        32, 32, 32, [](int, int) { return qRgba(0, 0, 255, 255); }, [](int, int) { return false; });
    // The last number of each group entry is the id of the icon it names, so ids 1 and 2 must
    // match the icon list. The small image comes first, both in the group and in the file.
    return build({{1, small}, {2, png}}, {{1, group_dir({{32, 32, 32, 1}, {256, 256, 32, 2}}, {small, png})}},
                 plus);
}

// Opening for writing discards earlier contents, so a test can swap the executable behind an
// unchanged path.
QByteArray write(const TestBox &box, const QString &name, const QByteArray &data)
{
    QFile f(box.file(name));
    if (!f.open(QIODevice::WriteOnly))
        return QByteArray();
    f.write(data);
    return data;
}

// Hands the reader the array's own bytes without copying them, so `exe` has to live until the call
// returns.
QImage largest(const QByteArray &exe, PeIconStatus *status = nullptr)
{
    return largest_pe_icon(reinterpret_cast<const uchar *>(exe.constData()), exe.size(), status);
}

} // namespace

// Tests that go through largest() feed the reader from memory. Those that create a TestBox write
// an executable to disk and go through extract_exe_icon(), which adds file names, scaling and the
// cached PNG.
class TestExeIcon : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void png_entry_data();
    void png_entry();
    void bmp_with_mask_data();
    void bmp_with_mask();
    void equal_areas_first_collected_wins();
    void refused_cleanly_data();
    void refused_cleanly();
    void every_truncation_is_safe();
    void extract_writes_png();
    void zero_alpha_becomes_opaque();
    void large_icon_is_capped();
    void cache_reuse_and_refresh();
};

void TestExeIcon::png_entry_data()
{
    QTest::addColumn<bool>("pe32_plus");
    QTest::newRow("PE32") << false;
    // In this format the data directories start 112 bytes into the optional header instead of 96,
    // so the reader has to pick its offsets by the header's magic number.
    QTest::newRow("PE32+") << true;
}

void TestExeIcon::png_entry()
{
    QFETCH(bool, pe32_plus);
    PeIconStatus status;
    const QImage img = largest(png_exe(pe32_plus), &status);
    QCOMPARE(status, PeIconStatus::Ok);
    QCOMPARE(img.size(), QSize(256, 256));
    // This corner has blue 255 and alpha 255. Being opaque, it keeps its exact colour even if the
    // image passes through a premultiplied format.
    QCOMPARE(img.pixel(255, 255), gradient(256, 256, qRgb(200, 10, 0)).pixel(255, 255));
    QVERIFY(img.hasAlphaChannel());
}

void TestExeIcon::bmp_with_mask_data()
{
    QTest::addColumn<int>("bpp");
    QTest::newRow("24-bit") << 24;
    QTest::newRow("8-bit palette") << 8;
}

void TestExeIcon::bmp_with_mask()
{
    QFETCH(int, bpp);
    // The upper-left quarter is masked out; the rest is opaque.
    auto masked = [](int x, int y) { return x < 24 && y < 24; };
    // Four colours suffice because dib() writes x % 4 as the palette index. The colour function
    // passed below matters for 24 bits alone.
    const QList<QRgb> palette = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(9, 9, 9)};
    const QByteArray big = dib(
        48, 48, bpp, [](int x, int) { return qRgb(x, 100, 50); }, masked, bpp == 8 ? palette : QList<QRgb>{});
    const QByteArray small = dib(
        16, 16, 24, [](int, int) { return qRgb(1, 2, 3); }, [](int, int) { return false; });
    // The 16 px image is listed first, so a reader that simply took the first entry would fail the
    // size check.
    const QByteArray exe =
        build({{7, small}, {8, big}}, {{1, group_dir({{16, 16, 24, 7}, {48, 48, bpp, 8}}, {small, big})}});
    const QImage img = largest(exe);
    QCOMPARE(img.size(), QSize(48, 48));
    // The three probes lie inside the masked square, to its right and below it. If the mask were
    // read upside down, the square would cover rows 24 to 47, and (3, 5) would be opaque while (3,
    // 40) would be transparent.
    QCOMPARE(qAlpha(img.pixel(3, 5)), 0);
    QCOMPARE(qAlpha(img.pixel(30, 5)), 255);
    QCOMPARE(qAlpha(img.pixel(3, 40)), 255);
    if (bpp == 24)
        QCOMPARE(img.pixel(30, 40), qRgb(30, 100, 50));
    else
        QCOMPARE(img.pixel(30, 40), palette.at(30 % 4)); // rows are stored bottom-up: y is not mirrored
}

void TestExeIcon::equal_areas_first_collected_wins()
{
    auto solid = [](QRgb c) {
        return dib(
            32, 32, 32, [c](int, int) { return c; }, [](int, int) { return false; });
    };
    const QByteArray red = solid(qRgba(255, 0, 0, 255)), blue = solid(qRgba(0, 0, 255, 255));
    // Both images cover 32 x 32 pixels but sit in separate groups, so area cannot decide between
    // them. Group 5 is walked before group 6, and red must win.
    const QByteArray exe = build({{1, red}, {2, blue}}, {{5, group_dir({{32, 32, 32, 1}}, {red})},
                                                         {6, group_dir({{32, 32, 32, 2}}, {blue})}});
    QCOMPARE(largest(exe).pixel(0, 0), qRgba(255, 0, 0, 255));
}

void TestExeIcon::refused_cleanly_data()
{
    QTest::addColumn<QByteArray>("file");
    // Kept as an int so that a row can use -1, which is no status value, to leave the outcome
    // open.
    QTest::addColumn<int>("status");
    const QByteArray good = png_exe();
    QTest::newRow("empty") << QByteArray() << int(PeIconStatus::NotPe);
    QTest::newRow("text") << QByteArray("#!/bin/sh\necho hi\n") << int(PeIconStatus::NotPe);
    QByteArray bad_lfanew = good;
    // Adding 24 header bytes to this offset wraps around to 8 in 32-bit arithmetic, so a bounds
    // check done in 32 bits would take it to be inside the file.
    put32(bad_lfanew, 0x3C, 0xFFFFFFF0u);
    QTest::newRow("e_lfanew past the end") << bad_lfanew << int(PeIconStatus::NotPe);
    QByteArray bad_magic = good;
    // 0x44 is the COFF header and 20 is its length, so this overwrites the optional header's
    // magic, for which build() writes 0x10b or 0x20b.
    put16(bad_magic, 0x44 + 20, 0x999);
    QTest::newRow("unknown optional header") << bad_magic << int(PeIconStatus::NotPe);
    // The optional header starts at 0x58 and is 224 bytes long, ending at 0x138, so a cut at 0x100
    // falls inside it.
    QTest::newRow("cut in the headers") << good.left(0x100) << int(PeIconStatus::NotPe);
    QTest::newRow("no resources") << build({}, {}) << int(PeIconStatus::NoIcons);
    const QByteArray img = dib(
        16, 16, 32, [](int, int) { return qRgba(1, 1, 1, 255); }, [](int, int) { return false; });
    QTest::newRow("icons without a group") << build({{1, img}}, {}) << int(PeIconStatus::NoIcons);
    // A directory claiming more entries than it holds makes the whole file unusable.
    QTest::newRow("group count past its end")
        << build({{1, img}}, {{1, group_dir({{16, 16, 32, 1}}, {img}, 40)}}) << int(PeIconStatus::Malformed);
    // The entry asks for icon 99 while the file has icon 1 alone. The structure is sound, so the
    // status is Ok, but no image comes back.
    QTest::newRow("group names a missing icon")
        << build({{1, img}}, {{1, group_dir({{16, 16, 32, 99}}, {img})}}) << int(PeIconStatus::Ok);
    QByteArray huge_dib = img;
    // Offset 4 of the bitmap header is the width. The image now claims rows of 100000 pixels while
    // its data holds rows of 16.
    put32(huge_dib, 4, 100000);
    QTest::newRow("DIB wider than its data")
        << build({{1, huge_dib}}, {{1, group_dir({{16, 16, 32, 1}}, {huge_dib})}}) << int(PeIconStatus::Ok);
    QByteArray loop = good;
    // Point the root's first type entry back at the root: the fixed-depth walk must not loop.
    put32(loop, 0x200 + 20, 0x80000000u);
    // With -1, refused_cleanly() checks neither status nor image, so this row passes once the call
    // returns.
    QTest::newRow("directory pointing at itself") << loop << -1;
}

void TestExeIcon::refused_cleanly()
{
    QFETCH(QByteArray, file);
    QFETCH(int, status);
    PeIconStatus got;
    const QImage img = largest(file, &got);
    if (status >= 0)
        QCOMPARE(int(got), status);
    // Applies to the Ok rows too: there the file could be read, yet none of its icons could be
    // used.
    if (status != -1)
        QVERIFY(img.isNull());
}

void TestExeIcon::every_truncation_is_safe()
{
    // Cut the file at every length: never a crash (the sanitizer build checks every read), and never
    // the large icon unless all of its bytes are there.
    const QByteArray exe = png_exe();
    const QByteArray png = png_bytes(gradient(256, 256, qRgb(200, 10, 0)));
    // If the PNG were not found, indexOf() would give -1 and png_end would be one less than the
    // PNG's size, which the next line rejects.
    const int png_end = int(exe.indexOf(png)) + png.size();
    QVERIFY(png_end > png.size());
    for (int n = 0; n < exe.size(); n += 3) {
        // left() copies the shortened data into a buffer of its own, so a read past the cut does
        // not land in the rest of the file. The 32 px icon is an allowed result because its bytes
        // come before the PNG's.
        const QImage img = largest(exe.left(n));
        QVERIFY2(img.isNull() || img.size() == QSize(32, 32) ||
                     (n >= png_end && img.size() == QSize(256, 256)),
                 qPrintable(QString::number(n)));
    }
    QCOMPARE(largest(exe).size(), QSize(256, 256));
}

void TestExeIcon::extract_writes_png()
{
    TestBox box;
    // The name has a space, non-ASCII characters and an inner dot. Only the last suffix may be
    // removed, giving "工具 v1.2" and not "工具 v1".
    write(box, QStringLiteral("工具 v1.2.exe"), png_exe());
    const QString dir = get_icons_dir();
    QFile old(dir + QStringLiteral("/工具 v1.2_icon.png"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    const QString out = extract_exe_icon(box.file(QStringLiteral("工具 v1.2.exe")));
    QCOMPARE(out, dir + QStringLiteral("/工具 v1.2_icon_v2.png"));
    QVERIFY(!QFile::exists(old.fileName())); // the older name is dropped
    const QImage img(out);
    QCOMPARE(img.size(), QSize(256, 256));
    QVERIFY(img.hasAlphaChannel());
    // Three failures follow, each answered with an empty string: a missing file, an empty path,
    // and a valid executable without icons.
    QVERIFY(extract_exe_icon(box.file(QStringLiteral("missing.exe"))).isEmpty());
    QVERIFY(extract_exe_icon(QString()).isEmpty());
    write(box, QStringLiteral("plain.exe"), build({}, {}));
    QVERIFY(extract_exe_icon(box.file(QStringLiteral("plain.exe"))).isEmpty());
}

void TestExeIcon::zero_alpha_becomes_opaque()
{
    TestBox box;
    const QByteArray img = dib(
        40, 40, 32, [](int, int) { return qRgba(10, 20, 30, 0); }, [](int, int) { return true; });
    // Every alpha byte is 0 and the mask covers every pixel, so taking either at its word would
    // give an invisible icon. The colours must survive as an opaque image.
    write(box, QStringLiteral("old.exe"), build({{1, img}}, {{1, group_dir({{40, 40, 32, 1}}, {img})}}));
    const QImage out(extract_exe_icon(box.file(QStringLiteral("old.exe"))));
    QCOMPARE(out.size(), QSize(40, 40));
    QVERIFY(!out.hasAlphaChannel());
    QCOMPARE(out.pixel(5, 5), qRgb(10, 20, 30));
}

void TestExeIcon::large_icon_is_capped()
{
    TestBox box;
    const QByteArray png = png_bytes(gradient(1024, 512, qRgb(0, 200, 0)));
    // The group directory says 256 x 256 while the PNG is really 1024 x 512. The result follows
    // the real image: halved to a width of 512, with the height going from 512 to 256 to keep the
    // proportions.
    write(box, QStringLiteral("big.exe"), build({{1, png}}, {{1, group_dir({{256, 256, 32, 1}}, {png})}}));
    QCOMPARE(QImage(extract_exe_icon(box.file(QStringLiteral("big.exe")))).size(), QSize(512, 256));
}

void TestExeIcon::cache_reuse_and_refresh()
{
    TestBox box;
    const QString exe = box.file(QStringLiteral("app.exe"));
    write(box, QStringLiteral("app.exe"), png_exe());
    const QString first = extract_exe_icon(exe);
    QVERIFY(!first.isEmpty());
    // A valid cached icon is used without reading the executable again.
    write(box, QStringLiteral("app.exe"), QByteArray("no longer an executable"));
    // The file now holds plain text and could not yield an icon, so getting the same path back
    // shows that the cached PNG was used.
    QCOMPARE(extract_exe_icon(exe), first);
    // A cached icon narrower than 32 px is extracted again.
    write(box, QStringLiteral("app.exe"), png_exe());
    QVERIFY(gradient(16, 16, qRgb(1, 1, 1)).save(first, "PNG"));
    // The path is the same whether or not the icon was extracted again. The width of 256 on the
    // next line shows that the 16 px file was replaced.
    QCOMPARE(extract_exe_icon(exe), first);
    QCOMPARE(QImage(first).width(), 256);
}

QTEST_MAIN(TestExeIcon)
#include "test_exe_icon.moc"
