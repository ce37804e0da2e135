// The entertainment center's plain logic: address and HTML rewriters, slide records, cache naming,
// the category cache under concurrent writers, the size watch's plan, marquee geometry, article
// splitting, the favourites' pager and introduction, ffmpeg argument lists and progress reading.
#include "entertainment/article_dialog.h"
#include "entertainment/ffmpeg_tool.h"
#include "entertainment/game_cache.h"
#include "entertainment/game_cards.h"
#include "entertainment/game_favs.h"
#include "entertainment/inline_video_player.h"
#include "entertainment/video_pipeline.h"
#include "remote/content_rewrite.h"
#include "test_box.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

using namespace vexlo;
using namespace vexlo::games;

namespace {
const QString BASE = QStringLiteral("https://cms.example");
// Only a prefix for expected path strings; tests that need real files make a TestBox or a
// QTemporaryDir.
const QString BOX = QStringLiteral("/box");
// A function: the frame picture's name is a static of another unit, not ready during static init.
QString frame()
{
    return video_frame_picture(BOX);
}
// One article record as the server sends it, uneven on purpose of coverage: a numeric id beside a
// textual scode, a date with a clock time, a picture list with stray blanks and an empty entry, an
// empty first video field, and addresses in root-relative, protocol-relative and absolute form.
// slide_record() traces each of these through slide_from_item().
const QByteArray ITEM_JSON =
    "{\"id\": 77, \"title\": \"新游\", \"date\": \"2024-06-01 12:00:00\", \"ico\": \"/media/pic/c.jpg\","
    " \"content\": \"<img src=\\\"/media/pic/a.png\\\">\", \"url\": \"https://cms.example/?a/77.html\","
    " \"pics\": \" /media/pic/s1.png ,, https://x.example/s2.png\", \"scode\": \"44\","
    " \"ext_gamevideo\": \"\", \"ext_newsvideo\": \"//v.example/t.m3u8\","
    " \"ext_ext_downloadlink6\": \"/media/pic/qr_b.png\", \"ext_ext_downloadlink4\": "
    "\"/media/pic/qr_q.png\"}";
} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name without that ending, which then runs once per row, so the two must
// agree on column names and types.
class TestGameLogic : public QObject
{
    Q_OBJECT

private slots:
    // Each row is an address and the exact result expected when BASE is the site it belongs to.
    void norm_url_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("protocol-relative") << "//img.example/a.png"
                                           << "https://img.example/a.png";
        QTest::newRow("root-relative") << "/media/a.png"
                                       << "https://cms.example/media/a.png";
        // The outer blanks go, and the slash behind them still marks the address as root-relative.
        QTest::newRow("blanks") << "  /media/a.png "
                                << "https://cms.example/media/a.png";
        QTest::newRow("absolute") << "http://x/a.png"
                                  << "http://x/a.png";
        QTest::newRow("empty") << ""
                               << "";
        // Blanks alone trim to nothing and must stay empty; joining them to BASE would turn a
        // missing picture into the address of the site itself.
        QTest::newRow("blank") << "   "
                               << "";
        // With neither a scheme nor a leading slash there is nothing to complete, so the name
        // passes through.
        QTest::newRow("relative name stays") << "a.png"
                                             << "a.png";
    }
    void norm_url()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        // The qualifier is needed: inside the class the plain name finds this slot first, and the
        // slot takes no arguments.
        QCOMPARE(games::norm_url(in, BASE), out);
    }

    // Each row holds a piece of HTML, a fragment the result must contain and one it must no longer
    // contain. The fragments include quotes or neighbouring text where the address alone could not
    // tell old from new.
    void rewriters_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("must_contain");
        QTest::addColumn<QString>("must_not_contain");
        // The forbidden text starts with the quote, because the completed address still contains
        // /p/a.png; only the quote directly before the slash shows that the old value is left.
        QTest::newRow("img double quotes") << "<img src=\"/p/a.png\">"
                                           << "src=\"https://cms.example/p/a.png\""
                                           << "\"/p/a.png";
        // The author's quote style is kept, and an attribute standing before src does not hide it.
        QTest::newRow("img single quotes") << "<img alt='x' src='//c.example/a.png'>"
                                           << "src='https://c.example/a.png'"
                                           << "'//c.example";
        // Only media addresses are completed here; a link to an ordinary page keeps its relative
        // address.
        QTest::newRow("link href untouched") << "<a href=\"/page\">x</a>"
                                             << "href=\"/page\""
                                             << "cms.example/page";
        // Tag names match in either case, and a line break may separate the name from src. The
        // forbidden text matches the lowercase closing tag, so the whole element has to be
        // replaced, not just its opening.
        QTest::newRow("iframe with closing tag") << "<IFRAME\nsrc=\"//v.example/a.mp4\"></iframe>"
                                                 << "href=\"https://v.example/a.mp4\""
                                                 << "iframe";
        // There is no closing tag to look for, so the element has to end at its own "/>" and the
        // paragraph around it goes on.
        QTest::newRow("self-closing iframe") << "<p><iframe src=\"//v.example/b.mp4\" /></p>"
                                             << "href=\"https://v.example/b.mp4\""
                                             << "<iframe";
        // With no src there is no address to link to, so the element is left exactly as it came
        // and no player frame takes its place.
        QTest::newRow("iframe without source stays") << "<iframe></iframe>"
                                                     << "<iframe></iframe>"
                                                     << "视频播放器框架图";
        QTest::newRow("video element") << "<video controls src=\"https://v.example/c.webm\"></video>"
                                       << "href=\"https://v.example/c.webm\""
                                       << "<video";
        // An address standing in plain text becomes a link too. The forbidden text is the word
        // before it followed directly by the address, which is how it looked while still bare.
        QTest::newRow("bare address") << "<p>看 https://v.example/d.mp4 吧</p>"
                                      << "href=\"https://v.example/d.mp4\""
                                      << "看 https";
        // A link that already leads to a video keeps its href, but its text gives way to a
        // picture, so it looks like the other players.
        QTest::newRow("anchor to video") << "<a href=\"https://v.example/e.mp4\">预告</a>"
                                         << "href=\"https://v.example/e.mp4\"><img"
                                         << "预告";
    }
    void rewriters()
    {
        QFETCH(QString, html);
        QFETCH(QString, must_contain);
        QFETCH(QString, must_not_contain);
        const QString out = prepare_article_html(html, BASE, BOX);
        QVERIFY2(out.contains(must_contain), qPrintable(out));
        QVERIFY2(!out.contains(must_not_contain), qPrintable(out));
        // Preparing twice changes nothing more: the viewer prepares records that were prepared already.
        QCOMPARE(prepare_article_html(out, BASE, BOX), out);
        // A picture already cached stays local.
        const QString local =
            QStringLiteral("<img src=\"/box/用户图标/game_center_cache/0123456789ab.png\">");
        // The local path starts with a slash just like a root-relative address, so the rewriter
        // needs the box folder to tell them apart; joined to BASE, the picture would be fetched
        // from the server again.
        QCOMPARE(prepare_article_html(local, BASE, BOX), local);
    }

    // Follows one server record into a slide and from there into a favourite. The last argument of
    // slide_from_item() decides whether the slide gets its "pics" list.
    void slide_record()
    {
        const QJsonObject item = QJsonDocument::fromJson(ITEM_JSON).object();
        const QJsonObject s =
            slide_from_item(item, QStringLiteral("最新资讯"), SyncEnv{BASE, QStringLiteral("/box")}, true);
        // The server sends the text "44"; the slide holds a number, and toInt() on a JSON string
        // would give 0 here.
        QCOMPARE(s.value("scode").toInt(), 44);
        QCOMPARE(s.value("column").toString(), QStringLiteral("最新资讯"));
        QCOMPARE(s.value("id").toInt(), 77);
        // Only the day is kept from "2024-06-01 12:00:00".
        QCOMPARE(s.value("date").toString(), QStringLiteral("2024-06-01"));
        QCOMPARE(s.value("cover_url").toString(), QStringLiteral("https://cms.example/media/pic/c.jpg"));
        // ext_gamevideo is empty, so the address comes from ext_newsvideo, and its leading "//" is
        // completed to https.
        QCOMPARE(s.value("video").toString(), QStringLiteral("https://v.example/t.m3u8"));
        QCOMPARE(s.value("pics").toArray().size(), 2);
        QCOMPARE(s.value("pics").toArray().at(0).toString(),
                 QStringLiteral("https://cms.example/media/pic/s1.png"));
        QCOMPARE(s.value("pics").toArray().at(1).toString(), QStringLiteral("https://x.example/s2.png"));
        QVERIFY(
            s.value("content").toString().contains(QStringLiteral("https://cms.example/media/pic/a.png")));
        // The untouched server HTML travels beside the rewritten copy, because
        // favourite_from_slide() needs it later.
        QCOMPARE(s.value("content_orig").toString(), item.value("content").toString());
        // Download labels in their fixed order, empty ones left out.
        QCOMPARE(s.value("dl_order").toArray(),
                 (QJsonArray{QStringLiteral("夸克下载"), QStringLiteral("百度下载")}));
        // The picture from ext_ext_downloadlink6 comes out under this label, with its address
        // completed like the others.
        QCOMPARE(s.value("dl_imgs").toObject().value(QStringLiteral("百度下载")).toString(),
                 QStringLiteral("https://cms.example/media/pic/qr_b.png"));
        const QJsonObject no_pics =
            slide_from_item(item, QString(), SyncEnv{BASE, QStringLiteral("/box")}, false);
        // The key itself is absent, not present with an empty list.
        QVERIFY(!no_pics.contains("pics"));
        // A favourite carries the server's HTML, not the rewritten copy.
        QJsonObject localised = s;
        // Imitates a slide after a sync, whose HTML points at files in the picture cache of this
        // computer.
        localised.insert("content", QStringLiteral("<img src=\"/box/用户图标/game_center_cache/abc.png\">"));
        QCOMPARE(favourite_from_slide(localised).value("content").toString(),
                 item.value("content").toString());
        // The slide's number 77 becomes the text "77", the form in which is_fav() and fav_del()
        // take an id.
        QCOMPARE(favourite_from_slide(localised).value("id").toString(), QStringLiteral("77"));
    }

    // The extension is read from the end of the address path, without the query and in lower case.
    // What is not a known picture or video type falls back to .jpg or .mp4, so each address gets a
    // usable name in both caches.
    void cache_naming_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("picture_ext");
        QTest::addColumn<QString>("video_ext");
        QTest::newRow("png") << "https://x/a/b.PNG?x=1"
                             << ".png"
                             << ".mp4";
        QTest::newRow("no extension") << "https://x/a/b"
                                      << ".jpg"
                                      << ".mp4";
        QTest::newRow("script name") << "https://x/a.php?id=1"
                                     << ".jpg"
                                     << ".mp4";
        // The query plays no part in choosing the extension, so neither "../.." nor ".exe" turns
        // up in the file name.
        QTest::newRow("path-like query") << "https://x/a?f=../../evil.exe"
                                         << ".jpg"
                                         << ".mp4";
        // A video extension means nothing to the picture cache, which falls back to .jpg, while
        // the video cache keeps .webm.
        QTest::newRow("webm") << "https://x/v.webm"
                              << ".jpg"
                              << ".webm";
        // A playlist is not stored as such: its cache name already ends in .mp4, the same path
        // that converted_video_path() gives.
        QTest::newRow("hls") << "https://x/v/index.m3u8"
                             << ".jpg"
                             << ".mp4";
        QTest::newRow("executable") << "https://x/v.exe"
                                    << ".jpg"
                                    << ".mp4";
    }
    void cache_naming()
    {
        QFETCH(QString, url);
        QFETCH(QString, picture_ext);
        QFETCH(QString, video_ext);
        const QString hash = address_hash(url);
        // The names are a fixed twelve characters plus an extension, however long the address is.
        QCOMPARE(hash.size(), 12);
        QCOMPARE(cached_path("/box", url),
                 QStringLiteral("/box/用户图标/game_center_cache/") + hash + picture_ext);
        QCOMPARE(video_cache_path("/box", url),
                 QStringLiteral("/box/用户视频/游戏预告缓存/") + hash + video_ext);
        // The result of a conversion is .mp4 whatever the source was. For the webm row the two
        // video paths therefore differ, with the same hash before .webm and .mp4.
        QCOMPARE(converted_video_path("/box", url),
                 QStringLiteral("/box/用户视频/游戏预告缓存/") + hash + ".mp4");
    }

    // Five categories written by five threads at once keep five keys.
    void category_cache_concurrent()
    {
        TestBox box;
        std::vector<std::thread> threads;
        for (const QString &code : category_scodes()) {
            // The code is copied into the thread, since the loop's reference ends with its
            // iteration; the box may be captured by reference because the threads are joined
            // before it goes away.
            threads.emplace_back([&box, code] {
                // Ten writes per thread make it likely that they overlap. Each write replaces the
                // category's whole list, but must keep what the other threads have stored under
                // their own keys.
                for (int round = 0; round < 10; ++round)
                    store_category(box.path(), code,
                                   QJsonArray{QJsonObject{{"id", code + QString::number(round)}}});
            });
        }
        for (auto &t : threads)
            t.join();
        const QJsonObject all = load_category_cache(box.path());
        // QJsonObject::keys() returns sorted keys, so this also relies on category_scodes() being
        // in ascending order.
        QCOMPARE(all.keys(), category_scodes());
        // Within one thread the writes keep their order, so round 9 is the last for category 46
        // and leaves "46" + "9".
        QCOMPARE(all.value("46").toArray().at(0).toObject().value("id").toString(), QStringLiteral("469"));
    }

    // cleanup_order() only works out which files to remove and in what order. It is given sizes,
    // times and the video flag in plain records, so no file needs to exist.
    void cleanup_plan()
    {
        // Taken once, so that the ages of the files differ by exact days.
        const QDateTime t0 = QDateTime::currentDateTime();
        const qint64 MB = 1048576;
        QList<WatchedFile> files = {
            {"/c/pic_old.jpg", 100 * MB, t0.addDays(-9), false},
            {"/c/new.mp4", 200 * MB, t0, true},
            {"/c/old.webm", 100 * MB, t0.addDays(-5), true},
            {"/c/mid.part", 100 * MB, t0.addDays(-2), true},
            {"/c/pic_new.png", 100 * MB, t0, false},
        };
        QCOMPARE(total_size(files), 600 * MB);
        // Videos oldest first, stop once at or below 500 MB: only the oldest video goes.
        QList<WatchedFile> plan = cleanup_order(files, 500 * MB);
        // Removing old.webm gives 600 - 100 = 500 MB, which meets the limit exactly, so the plan
        // ends there. pic_old.jpg is older, at nine days, but pictures wait until the videos are
        // used up.
        QCOMPARE(plan.size(), 1);
        QCOMPARE(plan.at(0).path, QStringLiteral("/c/old.webm"));
        // A file in use is never chosen; the next one is taken instead.
        plan = cleanup_order(files, 500 * MB, [](const QString &p) { return p == "/c/old.webm"; });
        // The skipped file still counts towards the total: 600 MB is over the limit, and taking
        // mid.part brings it to 500.
        QCOMPARE(plan.size(), 1);
        QCOMPARE(plan.at(0).path, QStringLiteral("/c/mid.part"));
        // Every video before any picture.
        plan = cleanup_order(files, 50 * MB);
        QStringList order;
        for (const WatchedFile &f : plan)
            order << f.path;
        // With a limit of 50 MB the total falls 600, 500, 400, 200, 100, 0. At 100 it is still
        // above the limit, so even today's picture goes. Each of the two groups runs from oldest
        // to newest.
        QCOMPARE(order, (QStringList{"/c/old.webm", "/c/mid.part", "/c/new.mp4", "/c/pic_old.jpg",
                                     "/c/pic_new.png"}));
        // A total equal to the limit is not over it, so nothing is planned.
        QVERIFY(cleanup_order(files, 600 * MB).isEmpty());
        // The five extra bytes disappear in the rounding to whole megabytes.
        QCOMPARE(cache_notice_text(600 * MB + 5, 500),
                 QStringLiteral("缓存文件已占用 600 MB（阈值 500 MB）\n可在设置中开启自动清理或调整阈值。"));
    }

    // The registry works on path strings alone; no such file is created. Marking a ".part" file
    // also covers the finished name it will get.
    void in_use_registry()
    {
        mark_in_use("/tmp/x/a.mp4.part");
        QVERIFY(is_in_use("/tmp/x/a.mp4.part"));
        QVERIFY(is_in_use("/tmp/x/a.mp4")); // the target of a job under way
        // A second mark on the same path is counted, so the first release below leaves the file in
        // use and only the second frees it, together with its target name.
        mark_in_use("/tmp/x/a.mp4.part");
        release_in_use("/tmp/x/a.mp4.part");
        QVERIFY(is_in_use("/tmp/x/a.mp4.part"));
        release_in_use("/tmp/x/a.mp4.part");
        QVERIFY(!is_in_use("/tmp/x/a.mp4"));
    }

    // Settings come from config/settings.json in the box, and a missing file is reported through
    // readable.
    void cache_settings()
    {
        TestBox box;
        QVERIFY(!read_cache_settings(box.path()).readable);
        // QFile::open() creates the file but not the folder it goes in.
        QDir().mkpath(box.file("config"));
        QFile f(box.file("config/settings.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The value types are mixed: 1 has to count as true and "300" as the number 300. The key
        // for automatic cleaning is left out, so its default shows.
        f.write(
            R"({"pre_cache_videos": true, "cache_monitor_enabled": 1, "cache_threshold_mb": "300", "cache_notify": false})");
        // Closing writes out the buffered text, which read_cache_settings() then reads through a
        // handle of its own.
        f.close();
        const CacheSettings s = read_cache_settings(box.path());
        QVERIFY(s.readable && s.pre_cache_videos && s.monitor && !s.notify && !s.autoclean);
        QCOMPARE(s.threshold_mb, 300);
    }

    // Cards stand MARQUEE_STEP pixels apart on a strip that runs round in a circle. The offset
    // says how far the strip has moved left; the card count, drawing position and hit test all
    // follow from it.
    void marquee_geometry()
    {
        // One slide on a 1000 px marquee: max(1, 1256 / 270 + 2) = 6 cards.
        QCOMPARE(marquee_card_count(1, 1000), 6);
        // Twenty slides are more than the six cards the width needs, so there is one card per
        // slide and no repetition.
        QCOMPARE(marquee_card_count(20, 1000), 20);
        QCOMPARE(marquee_card_count(0, 1000), 0);
        // With a step of 270 the strip is 6 * 270 = 1620 px long, and card 2 starts at 540.
        const int n = 6, strip = n * MARQUEE_STEP;
        QCOMPARE(marquee_card_x(0, 0, n), 0);
        QCOMPARE(marquee_card_x(2, 0, n), 540);
        // Card 0 leaves on the left and re-enters at the end of the strip.
        QCOMPARE(marquee_card_x(0, 300, n), -300 + strip);
        // Positions are rounded to whole pixels, -269.6 to -270. The card has not been sent to the
        // end of the strip yet, as it is at offset 300.
        QCOMPARE(marquee_card_x(0, 269.6, n), -270);
        // The offset wraps in both directions.
        QCOMPARE(marquee_wrap(strip - 0.5, MARQUEE_SPEED, n), 0.4);
        // One card back from 0 would be -270; it comes round to 1620 - 270 = 1350, so the offset
        // stays within the strip.
        QCOMPARE(marquee_wrap(0, -MARQUEE_STEP, n), double(strip - MARQUEE_STEP));
        QCOMPARE(marquee_card_at(10, 0, n), 0);
        // Card 1 starts at 270, so a click at 260 falls between two cards and must not open
        // either.
        QCOMPARE(marquee_card_at(260, 0, n), -1); // the gap
        // At offset 300, x = 10 is place 310 on the strip, 40 px into card 1, which begins at 270.
        QCOMPARE(marquee_card_at(10, 300, n), 1);
        QCOMPARE(row_card_size(560), QSize(180, 139));
        QCOMPARE(row_card_size(200), QSize(120, 92));
        QCOMPARE(cover_band_height(198), 138);
        QCOMPARE(cover_band_height(100), 60);
    }

    // Cuts prepared HTML into pieces for the viewer. A video piece holds the bare address in text;
    // any other piece holds HTML. The inputs are built with video_shell(), as the splitter has to
    // recognise that markup.
    void split_article_pieces()
    {
        const QString a = video_shell(QStringLiteral("https://v.example/a.mp4"), frame());
        // An upper-case extension followed by a query must still count as a video that can play
        // inline.
        const QString b = video_shell(QStringLiteral("https://v.example/b.M3U8?t=1"), frame());
        const QString bili = video_shell(QStringLiteral("https://www.bilibili.com/video/BV1"), frame());
        const QString mov = video_shell(QStringLiteral("https://v.example/c.mov"), frame());
        QList<ArticlePiece> p =
            split_article(QStringLiteral("<p>一</p>") + a + QStringLiteral("<p>二</p>") + b);
        QCOMPARE(p.size(), 4);
        QVERIFY(!p[0].video && p[1].video && !p[2].video && p[3].video);
        QCOMPARE(p[1].text, QStringLiteral("https://v.example/a.mp4"));
        QCOMPARE(p[3].text, QStringLiteral("https://v.example/b.M3U8?t=1"));
        // Empty HTML between players is dropped; other frame links stay in the HTML.
        p = split_article(a + QStringLiteral("<p>&nbsp; </p>") + bili + mov);
        // The first piece is the player. The web page and the .mov link do not play inline, so
        // they stay together in a single HTML piece instead of cutting the text further.
        QCOMPARE(p.size(), 2);
        QVERIFY(p[0].video);
        QVERIFY(p[1].text.contains(QStringLiteral("bilibili")));
        QVERIFY(p[1].text.contains(QStringLiteral("c.mov")));
        // Ending in .mp4 is not enough: the scheme counts as well, so a local file or a script
        // address is refused.
        QVERIFY(!is_inline_video(QStringLiteral("file:///etc/a.mp4")));
        QVERIFY(!is_inline_video(QStringLiteral("javascript:a.mp4")));
    }

    // A saved size is used only if it is an array of exactly two numbers in range. A third
    // element, a text or a negative width gives the default of 1200 x 1030 as a whole; the valid
    // 600 is not kept on its own.
    void dialog_size()
    {
        QCOMPARE(article_dialog_size(QJsonArray{800, 600}), QSize(800, 600));
        QCOMPARE(article_dialog_size(QJsonArray{800, 600, 1}), QSize(1200, 1030));
        QCOMPARE(article_dialog_size(QJsonValue("800x600")), QSize(1200, 1030));
        QCOMPARE(article_dialog_size(QJsonArray{-5, 600}), QSize(1200, 1030));
    }

    // A page holds twelve favourites, so the thirteenth opens page 2. An empty list still has one
    // page, which keeps the label and the clamping meaningful.
    void fav_pages()
    {
        QCOMPARE(fav_page_count(0), 1);
        QCOMPARE(fav_page_count(12), 1);
        QCOMPARE(fav_page_count(13), 2);
        // Pages count from 1. A request past the end lands on the last page and 0 lands on the
        // first.
        QCOMPARE(clamp_fav_page(5, 13), 2);
        QCOMPARE(clamp_fav_page(0, 13), 1);
        QCOMPARE(fav_page_label(2, 13), QStringLiteral("  第 2 / 2 页 · 共 13 个收藏"));
        // Tags go, entities are decoded and each run of blanks or line breaks shrinks to one
        // space.
        QCOMPARE(fav_intro(QStringLiteral("<p>A&amp;B</p><p>  C\n\nD</p>")), QStringLiteral("A&B C D"));
        // Fifty characters are cut to forty, and the ellipsis comes on top of those.
        QCOMPARE(fav_intro(QString(50, QLatin1Char('x'))),
                 QString(40, QLatin1Char('x')) + QStringLiteral("…"));
    }

    // The input is in milliseconds and fractions are cut off, not rounded: 61999 is 61 whole
    // seconds. There is no hour field, so 3723 seconds read 62:03.
    void clock_text()
    {
        QCOMPARE(format_clock(0), QStringLiteral("00:00"));
        QCOMPARE(format_clock(61999), QStringLiteral("01:01"));
        QCOMPARE(format_clock(3723000), QStringLiteral("62:03"));
    }

    // ffmpeg accepts much more than web addresses as an input, so the check admits only http or
    // https with a host, and local files that exist.
    void ffmpeg_inputs_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://cms.example/v/index.m3u8" << true;
        QTest::newRow("http") << "http://cms.example/v.mp4" << true;
        // concat and subfile are protocols of ffmpeg that open other files named inside the
        // address.
        QTest::newRow("concat") << "concat:/etc/passwd|/etc/hosts" << false;
        QTest::newRow("subfile") << "subfile,,start,0,end,10,,:/etc/passwd" << false;
        QTest::newRow("ftp") << "ftp://cms.example/v.mp4" << false;
        // A leading hyphen would be read as an option on the command line.
        QTest::newRow("option-like") << "-filter_complex" << false;
        QTest::newRow("missing local file") << "/no/such/file.mp4" << false;
        // Unlike norm_url(), this check does not trim; the address must already be in its final
        // form.
        QTest::newRow("leading blank") << " https://cms.example/v.mp4" << false;
        QTest::newRow("no host") << "https:///v.mp4" << false;
    }
    void ffmpeg_inputs()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(is_allowed_ffmpeg_input(address), allowed);
    }

    void ffmpeg_arguments()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath("a:b.mp4");
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Opening and closing leaves an empty file, which is enough because the check looks for
        // the file and not at its content.
        f.close();
        QVERIFY(is_allowed_ffmpeg_input(local));
        // A colon in a local name is never read as a protocol.
        QCOMPARE(ffmpeg_input_argument(local), QStringLiteral("file:") + local);

        // The third argument chooses between copying the streams (false) and encoding them anew
        // (true); the last one names the certificate file for https.
        const QStringList copy =
            ffmpeg_convert_args("https://cms.example/v.m3u8", "/out/x.mp4.part", false, "/ca.pem");
        const int i = copy.indexOf("-i");
        QVERIFY(i > 0);
        QCOMPARE(copy.at(i + 1), QStringLiteral("https://cms.example/v.m3u8"));
        // If the option were missing, indexOf() would give -1 and at(0) would return the first
        // argument, so the comparison would still fail.
        QCOMPARE(copy.at(copy.indexOf("-protocol_whitelist") + 1), ffmpeg_protocol_allow_list());
        // ffmpeg applies an option to the next file named after it, so the protocol list only
        // governs the input if it stands before -i.
        QVERIFY(copy.indexOf("-protocol_whitelist") < i);
        QCOMPARE(copy.at(copy.indexOf("-tls_verify") + 1), QStringLiteral("1"));
        QCOMPARE(copy.at(copy.indexOf("-ca_file") + 1), QStringLiteral("/ca.pem"));
        // AAC in HLS segments usually carries ADTS headers, which MP4 does not use; this filter
        // converts them when the audio is copied without encoding.
        QVERIFY(copy.contains("copy") && copy.contains("aac_adtstoasc") && !copy.contains("libx264"));
        // The output comes last and has the "file:" prefix as well, so its name cannot be taken
        // for a protocol either.
        QCOMPARE(copy.last(), QStringLiteral("file:/out/x.mp4.part"));
        // pipe:1 is standard output, where the progress keys can be read line by line.
        QCOMPARE(copy.at(copy.indexOf("-progress") + 1), QStringLiteral("pipe:1"));
        const QStringList h264 = ffmpeg_convert_args("http://cms.example/v.m3u8", "/out/x.mp4.part", true);
        // Encoding replaces the copy, and a plain http input gets no TLS options.
        QVERIFY(h264.contains("libx264") && h264.contains("ultrafast") && !h264.contains("-tls_verify"));
        for (const QString &p : ffmpeg_protocol_allow_list().split(','))
            QVERIFY2(QStringList({"file", "http", "https", "tcp", "tls", "crypto"}).contains(p),
                     qPrintable(p));

        // The search order is the program's own folder, then the box, then the PATH folders. The
        // checks use startsWith() because the file ending depends on the platform.
        ArchiverSearchContext ctx;
        ctx.exe_dir = "/opt/vexlo";
        ctx.box_dir = "/home/u/box";
        ctx.path_dirs = QStringList{QStringLiteral("/usr/bin")};
        const QStringList c = ffmpeg_candidates(ctx);
        QCOMPARE(c.size(), 3);
        QVERIFY(c.at(0).startsWith("/opt/vexlo/tools/ffmpeg"));
        QVERIFY(c.at(1).startsWith("/home/u/box/tools/ffmpeg"));
        QVERIFY(c.at(2).startsWith("/usr/bin/ffmpeg"));
    }

    // The text is what ffmpeg prints when given an input but no output. Its closing complaint
    // about the output file is therefore expected and does not spoil the reading.
    void probe_output()
    {
        const ProbeInfo p = parse_probe_output(QStringLiteral(
            "Input #0, hls, from 'x':\n  Duration: 00:01:02.50, start: 1.4, bitrate: 0 kb/s\n"
            "    Stream #0:0: Video: h264 (Constrained Baseline), yuv420p, 640x360\n"
            "    Stream #0:1: Audio: aac (LC), 44100 Hz\nAt least one output file must be specified\n"));
        // 00:01:02.50 is 60 + 2.5 seconds; the start time of 1.4 on the same line is not added.
        QCOMPARE(p.duration, 62.5);
        QVERIFY(p.has_video);
        const ProbeInfo audio =
            parse_probe_output(QStringLiteral("  Duration: N/A\n  Stream #0:0: Audio: aac\n"));
        // -1 stands for an unknown length, so it cannot be confused with a real length of 0.
        QCOMPARE(audio.duration, -1.0);
        QVERIFY(!audio.has_video);
        QCOMPARE(parse_clock("01:00:00.25"), 3600.25);
        QCOMPARE(parse_clock("N/A"), -1.0);
        // A negative time is treated as unknown too, not returned as a small negative number.
        QCOMPARE(parse_clock("-00:00:01.0"), -1.0);
    }

    // The progress codes of one conversion's output, in order.
    void progress_reading_data()
    {
        QTest::addColumn<double>("probe");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QList<int>>("codes");
        const int H = PROGRESS_HEARTBEAT;
        // Every line gives a heartbeat, and a percentage follows only when the time reaches a new
        // whole second. With 10 seconds in total, 1.0 gives 10, 1.5 is still second 1 and adds
        // nothing, and 5.2 gives 52.
        QTest::newRow("duration from the input report")
            << -1.0
            << QStringList{"  Duration: 00:00:10.00, start: 0", "out_time=00:00:01.000000",
                           "out_time=00:00:01.500000", "out_time=00:00:05.200000", "progress=continue"}
            << QList<int>{H, H, 10, H, H, 52, H};
        // Both keys count in microseconds, despite the "ms" in one name: 2000000 is 2 of 20
        // seconds, or 10 percent. 19999999 is just short of the end and is cut to 99. N/A leaves
        // only the heartbeat.
        QTest::newRow("duration from a probe; microsecond keys")
            << 20.0 << QStringList{"out_time_us=2000000", "out_time_ms=19999999", "out_time=N/A"}
            << QList<int>{H, 10, H, 99, H};
        // Without a length no percentage can be worked out, so each new whole second gives
        // PROGRESS_SECOND instead; 3.5 is still second 3 and adds nothing.
        QTest::newRow("unknown duration")
            << -1.0 << QStringList{"out_time=00:00:01.2", "out_time=00:00:03.0", "out_time=00:00:03.5"}
            << QList<int>{H, PROGRESS_SECOND, H, PROGRESS_SECOND, H};
        // Opening a segment counts as a sign of life of its own, before the first time arrives and
        // between two times.
        QTest::newRow("opening segments while time stands")
            << 10.0
            << QStringList{"[hls @ 0x1] Opening 'https://x/seg_001.ts' for reading", "out_time=00:00:02.0",
                           "[hls @ 0x1] Opening 'https://x/seg_002.ts' for reading"}
            << QList<int>{H, PROGRESS_OPENING, H, 20, H, PROGRESS_OPENING};
        // "-progress" prints no "duration=" key; such a line must not be taken for the input's length.
        QTest::newRow("a duration= key is not a duration")
            << -1.0 << QStringList{"duration=5", "out_time=00:00:01.0"} << QList<int>{H, H, PROGRESS_SECOND};
    }
    void progress_reading()
    {
        QFETCH(double, probe);
        QFETCH(QStringList, lines);
        QFETCH(QList<int>, codes);
        ConvertProgress p;
        // The rows use -1 for "no probe"; then the length has to come from the lines themselves or
        // stay unknown.
        if (probe > 0)
            p.set_duration(probe);
        QList<int> got;
        // One line may give several codes, which are appended in order, so the expected list is
        // flat.
        for (const QString &l : lines)
            got += p.feed_line(l);
        QCOMPARE(got, codes);
    }

    void failure_text()
    {
        ConvertProgress p;
        QCOMPARE(p.failure_text(), QStringLiteral("ffmpeg 转换失败: 未知错误"));
        for (int i = 0; i < 60; ++i)
            p.feed_line(QStringLiteral("line %1").arg(i));
        QCOMPARE(p.tail().size(), 50);
        QVERIFY(p.failure_text().startsWith(QStringLiteral("ffmpeg 转换失败: line 50\nline 51")));
        QVERIFY(p.failure_text().endsWith(QStringLiteral("line 59")));
    }

    // The kind depends on the extension of the path, in either case and without the query, so
    // ".m3u" behind the question mark does not make an .mp4 a playlist. Pages and formats the
    // player does not take, such as .avi, go to the browser.
    void classify()
    {
        QCOMPARE(classify_video("https://x/a/INDEX.M3U8?k=1"), VideoKind::Hls);
        QCOMPARE(classify_video("https://x/a.mp4?x=.m3u"), VideoKind::File);
        QCOMPARE(classify_video("https://x/a.webm"), VideoKind::File);
        QCOMPARE(classify_video("https://www.youtube.com/watch?v=abc"), VideoKind::Browser);
        QCOMPARE(classify_video("https://x/a.avi"), VideoKind::Browser);
    }
};

QTEST_MAIN(TestGameLogic)
#include "test_game_logic.moc"
