// Workbench articles cut into add-on records, HTML reduced to text, list answers and paging counts,
// description filtering, search matching, the picture cache names and article HTML preparation.
#include "workbench/workbench_data.h"

#include "test_box.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using namespace vexlo;
using namespace vexlo::workbench;

namespace {

// One article in the shape the site's answer has. The id is a number here but text in the records,
// and the default date carries a time so that cutting it down to the day can be checked.
QJsonObject item(int id, const QString &content, const QString &date = QStringLiteral("2024-06-01 10:00:00"))
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("title"), QStringLiteral("文章 %1").arg(id)},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("date"), date},
                       {QStringLiteral("ico"), QStringLiteral("https://x/c.jpg")},
                       {QStringLiteral("url"), QStringLiteral("https://x/a.html")}};
}

// Puts the articles at columns[0].items, the nesting that both dlc_page_from_json and
// waterfall_posts_from_json read.
QJsonObject answer(const QList<QJsonObject> &items)
{
    QJsonArray arr;
    for (const QJsonObject &i : items)
        arr.append(i);
    return QJsonObject{{QStringLiteral("columns"), QJsonArray{QJsonObject{{QStringLiteral("items"), arr}}}}};
}

} // namespace

// Articles are built as JSON by item() and answer(), then cut into records, which the description
// and search tests take as plain maps. Only cache_names needs a folder on disk.
class TestWorkbenchData : public QObject
{
    Q_OBJECT

private slots:
    void strip_html_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        // Each closing p ends a line, and the newline after the last one is trimmed away.
        QTest::newRow("paragraphs") << QStringLiteral("<p>a</p><p>b</p>") << QStringLiteral("a\nb");
        // A br counts in any case, with or without a slash. With a blank right after the bracket
        // it is still removed as a tag but breaks no line, so "d< br>e" gives "de".
        QTest::newRow("br forms") << QStringLiteral("a<br>b<BR/>c<br />d< br>e")
                                  << QStringLiteral("a\nb\nc\nde");
        // Decoding comes first, so the escaped b tags turn into real ones and are removed. The
        // arrow survives because its bracket has no opening partner. In the other order the text
        // would still show the tags, and step lines depend on the arrow being left whole.
        QTest::newRow("entities before tags")
            << QStringLiteral("x &lt;b&gt;bold&lt;/b&gt; -&gt; y&amp;z") << QStringLiteral("x bold -> y&z");
        // Decimal and hexadecimal forms both count: 65 is A, hex 42 is B and 39 is the apostrophe.
        QTest::newRow("numeric entities") << QStringLiteral("&#65;&#x42;&#39;") << QStringLiteral("AB'");
        QTest::newRow("unknown entity kept")
            << QStringLiteral("a &bogus; b") << QStringLiteral("a &bogus; b");
        // Unlike br, the closing p is matched by case, so only the lower-case form ends a line.
        QTest::newRow("upper-case </P> is only removed") << QStringLiteral("a</P>b") << QStringLiteral("ab");
        // The nbsp has to be decoded before trimming, and trimming has to treat it as a blank, or
        // it would stay in front of the t.
        QTest::newRow("trimmed, nbsp") << QStringLiteral("&nbsp; <div>t</div>\n ") << QStringLiteral("t");
    }
    void strip_html()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        // The qualified name is needed: inside the class, the slot of the same name hides the free
        // function.
        QCOMPARE(workbench::strip_html(html), text);
    }

    void parse_article_lines_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // Without a title line an article gives no record at all, so the rows start with this one
        // unless they bring their own.
        const QString t = QStringLiteral("<p>标题：T</p>");
        QTest::newRow("AppID full-width") << t + QStringLiteral("<p>AppID：  123</p>") << "appid"
                                          << "123";
        // The label matches in any case and with either colon, and the number ends at the first
        // character that is no digit.
        QTest::newRow("appid ascii") << t + QStringLiteral("<p>appid:456abc</p>") << "appid"
                                     << "456";
        QTest::newRow("ID") << t + QStringLiteral("<p>ID：789</p>") << "appid"
                            << "789";
        QTest::newRow("ID letters sets nothing") << t + QStringLiteral("<p>ID：abc</p>") << "appid"
                                                 << "";
        // Within one section a repeated label overwrites the earlier value.
        QTest::newRow("later line wins") << t + QStringLiteral("<p>AppID：1</p><p>AppID：2</p>") << "appid"
                                         << "2";
        // 游戏标题 with an ASCII colon opens a section as well. The remarks value proves it, because
        // without a section there would be no record to hold it.
        QTest::newRow("game title") << QStringLiteral("<p>游戏标题: G</p><p>备注：r</p>") << "remarks"
                                    << "r";
        // The link ends at the first blank, so the extraction code behind it is left out.
        QTest::newRow("quark link") << t + QStringLiteral("<p>夸克：https://q/1 提取码 x</p>") << "pan_quark"
                                    << "https://q/1";
        // The QR label begins with the drive's own name, so it has to be told apart from the link
        // label. Otherwise a picture address would end up as the download link; the next row shows
        // where it belongs.
        QTest::newRow("quark QR is not the link")
            << t + QStringLiteral("<p>夸克二维码：https://q/qr.png</p>") << "pan_quark"
            << "";
        QTest::newRow("quark QR") << t + QStringLiteral("<p>夸克二维码：https://q/qr.png</p>") << "qr_quark"
                                  << "https://q/qr.png";
        QTest::newRow("baidu pan") << t + QStringLiteral("<p>百度网盘: http://b/1</p>") << "pan_baidu"
                                   << "http://b/1";
        QTest::newRow("baidu pan QR")
            << t + QStringLiteral("<p>百度网盘二维码：https://b/q</p>") << "qr_baidu"
            << "https://b/q";
        QTest::newRow("link without http") << t + QStringLiteral("<p>迅雷：ftp://x</p>") << "pan_xunlei"
                                           << "";
        QTest::newRow("xunlei QR") << t + QStringLiteral("<p>迅雷二维码：https://x/q</p>") << "qr_xunlei"
                                   << "https://x/q";
        QTest::newRow("update time") << t + QStringLiteral("<p>更新时间：2024-05-01</p>") << "update_time"
                                     << "2024-05-01";
        QTest::newRow("video") << t + QStringLiteral("<p>视频:https://v/1.mp4</p>") << "video_url"
                               << "https://v/1.mp4";
        // content keeps the step lines only, with their spelling and blanks unchanged. The 操作
        // heading and the prose line are left out.
        QTest::newRow("step lines, any case, blanks before colon")
            << t + QStringLiteral("<p>操作：</p><p>Copy : a -&gt; b</p><p>mkdir:{game}x</p><p>说明文字</p>")
            << "content"
            << "Copy : a -> b\nmkdir:{game}x";
        // Labels such as AppID take either colon, but a step needs the ASCII one.
        QTest::newRow("full-width colon is no step")
            << t + QStringLiteral("<p>copy：a -&gt; b</p>") << "content"
            << "";
        // full_content starts after the title, so 前言 and the title line itself are missing, while
        // label lines and steps stay in. dlc_description later filters this text.
        QTest::newRow("full text keeps every line after the title")
            << QStringLiteral("<p>前言</p>") + t +
                   QStringLiteral("<p>AppID：1</p><p>说明</p><p>copy: a -&gt; b</p>")
            << "full_content"
            << "AppID：1\n说明\ncopy: a -> b";
    }
    void parse_article_lines()
    {
        QFETCH(QString, body);
        QFETCH(QString, field);
        QFETCH(QString, value);
        const DlcRecords records = dlc_records_from_item(item(7, body));
        // The count comes first because first() on an empty list is not allowed.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(field), value);
    }

    void sections_and_ids()
    {
        // No title line: no records, whatever the tab.
        QVERIFY(dlc_records_from_item(item(1, QStringLiteral("<p>AppID：1</p><p>copy: a -&gt; b</p>")))
                    .isEmpty());
        // The lead text holds a copy step of its own. It stands before the first title, so it must
        // not show up in the first section's content.
        const QString body = QStringLiteral("<p>开头被忽略 copy: x -&gt; y</p>"
                                            "<p>标题：Same</p><p>AppID：1</p><p>copy: a -&gt; b</p>"
                                            "<p>标题：Same</p><p>AppID：2</p>"
                                            "<p>标题：Other</p>");
        const DlcRecords r = dlc_records_from_item(item(42, body, QStringLiteral("2024-06-01 10:00:00")));
        QCOMPARE(r.size(), 3);
        QCOMPARE(r.at(0).value(QStringLiteral("content")), QStringLiteral("copy: a -> b"));
        QCOMPARE(r.at(1).value(QStringLiteral("content")), QString()); // fields start empty per section
        QCOMPARE(r.at(1).value(QStringLiteral("appid")), QStringLiteral("2"));
        // Same title, same id; the id is the item id and 6 hex digits of the title's MD5.
        QCOMPARE(r.at(0).value(QStringLiteral("id")), r.at(1).value(QStringLiteral("id")));
        QVERIFY(QRegularExpression(QStringLiteral("^42_[0-9a-f]{6}$"))
                    .match(r.at(2).value(QStringLiteral("id")))
                    .hasMatch());
        QVERIFY(r.at(2).value(QStringLiteral("id")) != r.at(0).value(QStringLiteral("id")));
        // Only the day is kept from the article's date and time, and every section of an article
        // carries the article's date and cover.
        QCOMPARE(r.at(0).value(QStringLiteral("date")), QStringLiteral("2024-06-01"));
        QCOMPARE(r.at(0).value(QStringLiteral("cover_url")), QStringLiteral("https://x/c.jpg"));
    }

    void paging_counts_items()
    {
        const QString three = QStringLiteral("<p>标题：a</p><p>标题：b</p><p>标题：c</p>");
        QList<QJsonObject> fifty;
        // 40 articles with three titles each give 120 records, and 10 without content give none,
        // so the two counts differ clearly.
        for (int i = 0; i < 50; ++i)
            fifty << item(i, i < 40 ? three : QString());
        const DlcPage page = dlc_page_from_json(answer(fifty));
        // item_count counts articles, not records. Paging goes by full pages of articles, so
        // neither the 120 records nor the empty articles may change it.
        QCOMPARE(page.item_count, 50);
        QCOMPARE(page.records.size(), 120);
        fifty.removeLast();
        QCOMPARE(dlc_page_from_json(answer(fifty)).item_count, 49);
        // A null where the columns array belongs counts as an empty page, not as an error.
        QCOMPARE(dlc_page_from_json(QJsonObject{{QStringLiteral("columns"), QJsonValue::Null}}).item_count,
                 0);
    }

    void waterfall_posts()
    {
        QJsonObject a = item(5, QStringLiteral("<p>x</p>"));
        a.insert(QStringLiteral("ext_newsdownload1"), QStringLiteral("https://d/2"));
        a.insert(QStringLiteral("ext_ext_downloadlink4"), QStringLiteral("https://q.png"));
        // A copy that then changes on its own: a keeps only the second-choice link and a real
        // date, while b gets the first-choice link and a null date.
        QJsonObject b = a;
        b.insert(QStringLiteral("ext_downloadlink1"), QStringLiteral("https://d/1"));
        b.insert(QStringLiteral("date"), QJsonValue::Null);
        const DlcRecords posts = waterfall_posts_from_json(answer({a, b}));
        QCOMPARE(posts.size(), 2);
        // xunlei_dl takes ext_downloadlink1 if it is there and falls back to ext_newsdownload1, so
        // a gives d/2 and b gives d/1.
        QCOMPARE(posts.at(0).value(QStringLiteral("xunlei_dl")), QStringLiteral("https://d/2"));
        QCOMPARE(posts.at(1).value(QStringLiteral("xunlei_dl")), QStringLiteral("https://d/1"));
        // The doubled ext_ in the key ext_ext_downloadlink4 is what is read, so it must not be
        // tidied up here.
        QCOMPARE(posts.at(0).value(QStringLiteral("quark_qr")), QStringLiteral("https://q.png"));
        QCOMPARE(posts.at(1).value(QStringLiteral("date")), QString());
        // A post's id is the bare article number, without the title hash that add-on records
        // carry.
        QCOMPARE(posts.at(0).value(QStringLiteral("id")), QStringLiteral("5"));
    }

    void description_drops_meta_lines()
    {
        DlcRecord r;
        r[QStringLiteral("full_content")] = QStringLiteral(
            "AppID：1\n介绍一\n夸克：https://q\n夸克二维码：https://qr\n百度网盘二维码：https://b\n"
            "迅雷:https://x\n更新时间：x\n\n介绍二\nCOPY : a -> b\n备注：r\n操作：\n夸克二号说明");
        // Label and step lines go, the blank line between the paragraphs stays. The last line
        // begins with 夸克 too but has no colon after it, so it is ordinary text and is kept.
        QCOMPARE(dlc_description(r), QStringLiteral("介绍一\n\n介绍二\n夸克二号说明"));
        // One long line without labels: 3000 characters are cut to 2000.
        r[QStringLiteral("full_content")] = QString(3000, QLatin1Char('x'));
        QCOMPARE(dlc_description(r).size(), 2000);
    }

    void matching()
    {
        DlcRecord r;
        r[QStringLiteral("title")] = QStringLiteral("Alpha DLC");
        r[QStringLiteral("pan_baidu")] = QStringLiteral("https://pan.example/BaiduOnly");
        r[QStringLiteral("qr_quark")] = QStringLiteral("https://qr/secretword");
        // An empty search matches every record, so clearing the field shows the whole list again.
        QVERIFY(match_dlc(r, QString()));
        QVERIFY(match_dlc(r, QStringLiteral("alpha")));
        // Link addresses are searched as well as titles, and case doesn't matter on either side.
        QVERIFY(match_dlc(r, QStringLiteral("baiduonly")));
        QVERIFY(!match_dlc(r, QStringLiteral("secretword"))); // QR addresses are not searched
        QVERIFY(!match_dlc(r, QStringLiteral("beta")));
    }

    void cache_names()
    {
        // img_path points below the box's config folder, so the box has to exist before the path
        // is asked for.
        TestBox box;
        const QString a = img_cache_name(QStringLiteral("https://h/x/cover.PNG?w=1"));
        const QString b = img_cache_name(QStringLiteral("https://h/y/cover.PNG?w=1"));
        // The name is 32 hex digits and a lower-case extension. The extension is taken from the
        // path without the query, so cover.PNG?w=1 gives .png.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}\\.png$")).match(a).hasMatch());
        QVERIFY(a != b); // named by the whole address, never by the server's file name
        // An extension that is no picture type becomes .jpg. Only the extension is taken from the
        // address, so dots, slashes or characters such as : and < can't reach the file name.
        QVERIFY(img_cache_name(QStringLiteral("https://h/../../evil.exe")).endsWith(QLatin1String(".jpg")));
        QVERIFY(img_cache_name(QStringLiteral("https://h/a:b<c>.gif")).endsWith(QLatin1String(".gif")));
        QCOMPARE(QFileInfo(img_path(QStringLiteral("https://h/c.jpg"))).absolutePath(),
                 box.file(QStringLiteral("config/dlc_img_cache")));
        // A failed download leaves nothing behind and reports the empty string.
        QCOMPARE(download_img(QStringLiteral("http://127.0.0.1:1/none.jpg")), QString());
        QVERIFY(!QFileInfo::exists(img_path(QStringLiteral("http://127.0.0.1:1/none.jpg"))));
    }

    void urls_and_html()
    {
        const QString base = QStringLiteral("https://site.test/");
        QCOMPARE(fix_url(QString(), base), QString());
        // A double slash names another host and only lacks the scheme. It has to be told apart
        // from a single slash, or the host would be appended to the base as a path.
        QCOMPARE(fix_url(QStringLiteral("//cdn/x.png"), base), QStringLiteral("https://cdn/x.png"));
        // The base ends in a slash and the path begins with one, yet the result has just one
        // between them. A path without a leading slash is returned unchanged.
        QCOMPARE(fix_url(QStringLiteral("/up/x.png"), base), QStringLiteral("https://site.test/up/x.png"));
        QCOMPARE(fix_url(QStringLiteral("rel/x.png"), base), QStringLiteral("rel/x.png"));
        QVERIFY(looks_like_html(QStringLiteral("a <p>b")));
        // A lone bracket followed by a blank doesn't make text HTML, so plain descriptions with a
        // comparison in them stay plain.
        QVERIFY(!looks_like_html(QStringLiteral("1 < 2 and plain")));
        QStringList asked;
        const QString html =
            prepare_html(QStringLiteral("<p><img src=\"/up/a.png\"><a href=\"//o/x\">x</a></p>"), base,
                         [&](const QString &url) {
                             // prepare_html hands over the completed picture address and puts the
                             // returned local path into the page as a file address. Recording the
                             // calls shows that the link's href is completed too but never passed
                             // on as a picture.
                             asked << url;
                             return QStringLiteral("/cache/a.png");
                         });
        QCOMPARE(asked, QStringList{QStringLiteral("https://site.test/up/a.png")});
        QVERIFY(html.contains(QStringLiteral("src=\"file:///cache/a.png\"")));
        QVERIFY(html.contains(QStringLiteral("href=\"https://o/x\"")));
        QVERIFY(html.startsWith(QStringLiteral("<style>")));
    }

    void tabs()
    {
        QCOMPARE(tab_config().size(), 5);
        // Position matters in these checks: adding or moving a tab means changing the size and the
        // index 3 below.
        QCOMPARE(tab_config().first().key, QStringLiteral("dlc_tested"));
        QCOMPARE(tab_config().at(3).scode, 42);
        QVERIFY(is_waterfall_tab(QStringLiteral("cheat_zone")));
        QVERIFY(!is_waterfall_tab(QStringLiteral("game_saves")));
    }
};

QTEST_GUILESS_MAIN(TestWorkbenchData)
#include "test_workbench_data.moc"
