// The image zone: the waterfall's column assignment and width, the picture addresses of an article,
// the cache dropping records whose file is gone, thumbnails decoded at the reduced size, the page
// (auto-scroll limit, pictures held only near the visible part) and the full-screen viewer.
#include "entertainment/image_zone.h"
#include "entertainment/image_zone_page.h"
#include "entertainment/thread_reaper.h"
#include "test_box.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace vexlo;
using namespace vexlo::games;

namespace {

// Checks the image zone from its plain calculations up to the page and the viewer, on pictures
// generated for each test in a temporary folder. The helper here creates the folder, paints a
// colour pattern and returns the path, which a record then carries as its local file; an empty
// path stands for a picture that has not arrived. The tests share no members, so each builds its
// own folder and records. Rebuilding the page and showing a picture in the viewer finish later, so
// signal spies are set up before the action and waited on. Worker threads are joined once at the
// end.
QString make_picture(const QString &path, int w, int h, const char *format = "JPEG")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        // The row pointer is fetched for each line, because the image decides how its rows are
        // laid out. RGB32 uses four bytes per pixel, which is what the cast to QRgb relies on.
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb((x * 255) / w, (y * 255) / h, ((x ^ y) & 0xff));
    }
    img.save(path, format, 80);
    return path;
}

// The number fixes both the id and the address, so record(9, "") is the one that an arriving
// ".../p/9.jpg" belongs to.
QJsonObject record(int i, const QString &local)
{
    return QJsonObject{{"id", QString("1_%1").arg(i)},
                       {"url", QString("https://cms.example/p/%1.jpg").arg(i)},
                       {"title", QString("图 %1").arg(i)},
                       {"local", local}};
}

} // namespace

class TestImageZone : public QObject
{
    Q_OBJECT

private slots:
    // Page and viewer may leave threads behind when they close, so these are joined before the
    // program ends.
    void cleanupTestCase() { join_abandoned_threads(); }

    // The second column holds the target column of each picture in order. Each picture goes to the
    // column that is shorter so far, counting an 8 px gap after each picture, and a tie goes left.
    void waterfall_assignment_data()
    {
        QTest::addColumn<QVector<int>>("heights");
        QTest::addColumn<QVector<int>>("columns");
        QTest::newRow("empty") << QVector<int>{} << QVector<int>{};
        QTest::newRow("tie goes left") << QVector<int>{100, 100, 100, 100} << QVector<int>{0, 1, 0, 1};
        // The left column stands at 508 after the first picture, while the right one grows through
        // 108, 216 and 324 to 432, so it stays the shorter one to the end.
        QTest::newRow("tall first picture")
            << QVector<int>{500, 100, 100, 100, 100} << QVector<int>{0, 1, 1, 1, 1};
        // 0:300+8 | 1:100+8, 2 → right (108) → 216, 3 → right (216) → 424, 4 → left (308).
        QTest::newRow("catching up") << QVector<int>{300, 100, 100, 200, 50} << QVector<int>{0, 1, 1, 1, 0};
        // The gap counts: 100+8 against 104+8 → the next goes left.
        QTest::newRow("gap included") << QVector<int>{100, 104, 10} << QVector<int>{0, 1, 0};
        QTest::newRow("placeholders") << QVector<int>{160, 160, 60} << QVector<int>{0, 1, 0};
    }
    void waterfall_assignment()
    {
        QFETCH(QVector<int>, heights);
        QFETCH(QVector<int>, columns);
        QCOMPARE(waterfall_assign(heights), columns);
    }

    // The rows fit half of the page width less 24, rounded down, with a floor of 120: 1000 gives
    // 976 / 2 = 488, and 1001 gives 488 as well. A page of 200 would give 88 and is raised to 120,
    // while 264 reaches 120 exactly.
    void column_width_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("column");
        QTest::newRow("1000") << 1000 << 488;
        QTest::newRow("odd") << 1001 << 488;
        QTest::newRow("narrow") << 200 << 120;
        QTest::newRow("at the floor") << 264 << 120;
    }
    void column_width()
    {
        QFETCH(int, page);
        QFETCH(int, column);
        QCOMPARE(waterfall_column_width(page), column);
    }

    void cell_heights()
    {
        // The height follows the picture's proportions: 600 * 488 / 800 = 366. In the next case 50
        // * 488 / 800 is about 30, so the minimum applies.
        QCOMPARE(cell_height(QSize(800, 600), 488), 366);
        QCOMPARE(cell_height(QSize(800, 50), 488), 60); // at least 60
        QCOMPARE(cell_height(QSize(), 488), 160);       // placeholder
    }

    void addresses_of_html_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("expected");
        // The link comes first in the text but last in the result, because the kinds of address
        // are collected one after another. An address starting with // gets https, one starting
        // with / gets the base, the upper-case .PNG counts as a picture, and the link to page.html
        // is dropped.
        QTest::newRow("img, _src, href in that order")
            << "<a href=\"/big/1.PNG\">大图</a><img data-x='1' src='//img.example/a.jpg'>"
               "<div data_src=\"https://img.example/b.webp\"></div><a href=\"/page.html\">x</a>"
            << QStringList{"https://img.example/a.jpg", "https://img.example/b.webp",
                           "https://cms.example/big/1.PNG"};
        // This address has no picture extension, yet the api php form is accepted. The &amp; is
        // decoded to & and the address that occurs twice is listed once.
        QTest::newRow("api php and duplicates")
            << "<img src=\"https://cms.example/api/pic.php?id=3&amp;s=1\"><a "
               "href=\"https://cms.example/api/pic.php?id=3&amp;s=1\">"
            << QStringList{"https://cms.example/api/pic.php?id=3&s=1"};
        // Embedded data and an empty src cannot be downloaded, so neither gives an entry.
        QTest::newRow("no web address")
            << "<img src=\"data:image/png;base64,AAAA\"><img src=\"\">" << QStringList{};
    }
    void addresses_of_html()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, expected);
        QCOMPARE(image_addresses_of_html(html, "https://cms.example"), expected);
    }

    // The article contains the address of record 1 and a new one, so the list grows by one and the
    // existing record stays first.
    void records_from_answer_skip_known_addresses()
    {
        QJsonArray records{record(1, "")};
        const QJsonObject answer{
            {"columns", QJsonArray{QJsonObject{
                            {"items", QJsonArray{QJsonObject{
                                          {"id", 77},
                                          {"title", QString(40, QChar(0x56fe))},
                                          {"content", "<img src=\"https://cms.example/p/1.jpg\">"
                                                      "<img src=\"https://cms.example/p/9.jpg\">"}}}}}}}};
        append_image_records(records, answer, "https://cms.example");
        QCOMPARE(records.size(), 2);
        const QJsonObject added = records.at(1).toObject();
        QCOMPARE(added.value("url").toString(), QString("https://cms.example/p/9.jpg"));
        // The article's id is only a prefix, since one article can bring several pictures that
        // need separate ids.
        QVERIFY(added.value("id").toString().startsWith("77_"));
        // The title of 40 characters is cut to 30. The local path stays empty until the picture
        // has been downloaded.
        QCOMPARE(added.value("title").toString().size(), 30);
        QCOMPARE(added.value("local").toString(), QString());
    }

    // Of five records only the first survives saving and loading. The others fail for different
    // reasons: no such file, a file too small, a file outside the zone's folder and an empty path.
    void cache_drops_records_whose_file_is_gone()
    {
        TestBox box;
        const QString dir = image_zone_dir(box.path());
        const QString kept = make_picture(dir + "/aaaaaaaaaaaa.jpg", 100, 80);
        const QString gone = dir + "/bbbbbbbbbbbb.jpg";
        QDir().mkpath(dir);
        QFile small(dir + "/cccccccccccc.jpg");
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write(QByteArray(500, 'x')); // 500 bytes: not more than 500
        small.close();
        const QString outside = make_picture(box.file("elsewhere.jpg"), 100, 80);
        QVERIFY(save_image_zone_cache(box.path(), QJsonArray{record(1, kept), record(2, gone),
                                                             record(3, small.fileName()), record(4, outside),
                                                             record(5, "")}));
        const QJsonArray loaded = load_image_zone_cache(box.path());
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.at(0).toObject().value("local").toString(), kept);
    }

    // The file name comes from the hash of the address and not from its extension, so a .jpg
    // address finds a file that was stored as .png.
    void existing_file_found_under_any_extension()
    {
        QTemporaryDir dir;
        const QString url = "https://cms.example/x.jpg";
        QVERIFY(existing_image_file(dir.path(), url).isEmpty());
        const QString png = make_picture(dir.path() + "/" + address_hash(url) + ".png", 300, 300, "PNG");
        QCOMPARE(existing_image_file(dir.path(), url), png);
    }

    void thumbnail_of_a_large_picture()
    {
        QTemporaryDir dir;
        const QString big = make_picture(dir.path() + "/big.jpg", 4000, 3000);
        // True means that a thumbnail was written by this call. False covers both one that already
        // exists and a picture that cannot be read, as the later cases show.
        QVERIFY(ensure_thumb(big));
        const QString thumb = thumb_path(big);
        QCOMPARE(thumb, dir.path() + "/thumbs/big_t800.jpg");
        // The 4000 x 3000 picture is reduced by the factor 5 to fit 800, with its proportions
        // kept.
        QCOMPARE(QImageReader(thumb).size(), QSize(800, 600));
        QVERIFY(!ensure_thumb(big)); // already there: nothing new
        // A small picture keeps its size; a file that is no picture gives no thumbnail.
        const QString small = make_picture(dir.path() + "/small.png", 300, 500, "PNG");
        QVERIFY(ensure_thumb(small));
        QCOMPARE(QImageReader(thumb_path(small)).size(), QSize(300, 500));
        QFile junk(dir.path() + "/junk.jpg");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(2000, 'j'));
        junk.close();
        QVERIFY(!ensure_thumb(junk.fileName()));
        // Decoding at display size: the decoder is asked for the fitted size directly.
        QCOMPARE(decode_fitted(big, QSize(400, 400)).size(), QSize(400, 300));
        // The smaller of the two ratios decides: 800 / 4000 = 0.2 against 800 / 3000, which gives
        // 800 x 600 without reading the whole picture into a pixmap here.
        QCOMPARE(fitted_size(big, QSize(800, 800)), QSize(800, 600));
    }

    void page_auto_scroll_limit_and_lazy_pictures()
    {
        TestBox box;
        const QString dir = image_zone_dir(box.path());
        const QString pic = make_picture(dir + "/pic.jpg", 1600, 1200);
        // The thumbnail is made beforehand, so the cells have a known 800 x 600 picture to take
        // their height from.
        QVERIFY(ensure_thumb(pic));
        ImageZonePage page(nullptr, SyncEnv{"https://127.0.0.1:9", box.path()});
        page.resize(1000, 700);
        // Connected before show(), because the first show already leads to a rebuild that must not
        // be missed.
        QSignalSpy rebuilt(&page, &ImageZonePage::rebuilt);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The first show fetches; the server is unreachable and the cache empty: an empty list.
        QVERIFY(rebuilt.wait(10000));
        QCOMPARE(page.cells().size(), 0);

        QJsonArray eighty;
        // Records 9, 19 and so on up to 79 have no file and become placeholders. The others share
        // one picture, as the cells are told apart by their records.
        for (int i = 0; i < 80; ++i)
            eighty.append(record(i, i % 10 == 9 ? QString() : pic));
        page.set_records(eighty);
        QVERIFY(rebuilt.wait(5000));
        QCOMPARE(page.cells().size(), 80);
        QVERIFY(page.auto_scroll_allowed());
        QVERIFY(page.auto_scroll_running());
        // The width is taken from the viewport and not from the page, since a scroll bar may take
        // some of the space.
        QCOMPARE(page.column_width(), waterfall_column_width(page.scroll_area()->viewport()->width()));
        QCOMPARE(page.cells().at(9)->placeholder(), true);
        QCOMPARE(page.cells().at(9)->height(), 160);
        QCOMPARE(page.cells().at(0)->height(), cell_height(QSize(800, 600), page.column_width()));

        // Only the pictures near the visible part are held.
        QTRY_VERIFY_WITH_TIMEOUT(page.loaded_cells() > 0, 5000);
        QTest::qWait(200);
        // Counted after a short wait, so that loads still under way are included and the upper
        // bound means something.
        const int near_top = page.loaded_cells();
        // Cells of roughly 360 px in two columns put about three rows into a page 700 px high. The
        // bound of 30 leaves room for a margin around the visible part, but not for all 80.
        QVERIFY2(near_top < 30, qPrintable(QString::number(near_top)));
        QVERIFY(page.cells().first()->loaded());
        QVERIFY(!page.cells().last()->loaded());
        // The mouse over the page pauses the auto-scroll (it would jump back to the top at the end).
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&page, &enter);
        QVERIFY(!page.auto_scroll_running());
        page.scroll_area()->verticalScrollBar()->setValue(page.scroll_area()->verticalScrollBar()->maximum());
        // Cell 79 is a placeholder without a picture, so the end of the list is judged by 77 and
        // 78.
        QTRY_VERIFY_WITH_TIMEOUT(page.cells().at(78)->loaded() || page.cells().at(77)->loaded(), 5000);
        // Scrolling away must also release the pictures at the top, or memory would grow with the
        // distance scrolled.
        QVERIFY(!page.cells().first()->loaded());

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&page, &leave);
        QVERIFY(page.auto_scroll_running());

        QJsonArray many = eighty;
        // The 81st record passes the limit of 80. The mouse has already left the page, so the
        // limit alone has to keep the auto-scroll off.
        many.append(record(80, pic));
        page.set_records(many);
        QVERIFY(rebuilt.wait(5000));
        QVERIFY(!page.auto_scroll_allowed());
        QVERIFY(!page.auto_scroll_running());

        // A picture arriving later fills its one cell without a rebuild.
        const int rebuilds = rebuilt.size();
        // The cell is remembered by its pointer: a rebuild would put a new one in its place, so an
        // equal pointer shows that the existing cell was filled.
        ImageCell *cell = page.cells().at(9);
        page.apply_image(QString("https://cms.example/p/9.jpg"), pic);
        QCOMPARE(page.cells().at(9), cell);
        QVERIFY(!cell->placeholder());
        QCOMPARE(rebuilt.size(), rebuilds);
    }

    // The third record has no file, so the viewer is taken through a large picture, a small one
    // and a missing one.
    void viewer_wraps_and_waits_for_missing_pictures()
    {
        TestBox box;
        const QString dir = image_zone_dir(box.path());
        const QString a = make_picture(dir + "/a.jpg", 4000, 3000);
        const QString b = make_picture(dir + "/b.jpg", 300, 600);
        QWidget host;
        host.show();
        // Made with new because the viewer deletes itself when it is closed. The guarded pointer
        // turns null at that moment, which the last check waits for.
        auto *viewer = new ImageViewerDialog(QJsonArray{record(0, a), record(1, b), record(2, "")}, 0, &host);
        QPointer<ImageViewerDialog> guard(viewer);
        QSignalSpy shown(viewer, &ImageViewerDialog::picture_shown);
        viewer->show();
        QCOMPARE(viewer->windowTitle(), QString("图片浏览"));
        QVERIFY(shown.wait(5000));
        const QSize box_size = viewer->picture_box();
        const QSize first = viewer->picture_label()->pixmap(Qt::ReturnByValue).size();
        QVERIFY(first.width() <= box_size.width() && first.height() <= box_size.height());
        // Touching the box in one direction, while exceeding it in neither, shows that the picture
        // is as large as it can be without being cropped.
        QVERIFY(first.width() == box_size.width() || first.height() == box_size.height());
        QTest::keyClick(viewer, Qt::Key_Left); // wraps to the last, which has no file yet
        QCOMPARE(viewer->current(), 2);
        QCOMPARE(viewer->picture_label()->text(), QString("图片加载中…"));
        // One step right from index 2 leads back to 0, so the wrap works in both directions.
        QTest::keyClick(viewer, Qt::Key_Right);
        QCOMPARE(viewer->current(), 0);
        QTest::mouseClick(viewer, Qt::LeftButton); // clicks do nothing
        QVERIFY(guard && guard->isVisible());
        QTest::keyClick(viewer, Qt::Key_Escape);
        // Waited for, because the viewer is destroyed by the event loop some time after the key
        // press returns.
        QTRY_VERIFY(!guard);
    }
};

// Defines main() for this test class, so the file becomes a test program of its own.
QTEST_MAIN(TestImageZone)
#include "test_image_zone.moc"
