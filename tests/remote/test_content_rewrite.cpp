// Article rewriting: video frame links for iframes, video elements, bare addresses and video links;
// picture localisation; cache names of pictures; post records.
#include "remote/cms_api.h"
#include "remote/content_rewrite.h"

#include <QTest>

using namespace vexlo;

namespace {

const QString FRAME = QStringLiteral("/box/icons/视频播放器框架图.png");

// The frame link as it must appear for an address (written out here, not taken from the code).
QString shell(const QString &url)
{
    // The address goes in as it is, so a row that expects escaping has to pass the escaped text
    // itself, as the "&quot;" row does.
    return QStringLiteral("<div style=\"margin:6px;\"><a href=\"") + url + QStringLiteral("\"><img src=\"") +
           FRAME +
           QStringLiteral("\" style=\"max-width:100%;border-radius:8px;border:1px solid #444;\"></a></div>");
}

} // namespace

// The table-driven tests run one or two rewriting passes on their own, so a failing row points at
// the pass concerned. whole_article then runs them together, where the output of one pass becomes
// the input of another.
class TestContentRewrite : public QObject
{
    Q_OBJECT

private slots:
    void bare_addresses_data();
    void bare_addresses();
    void elements_data();
    void elements();
    void anchors_data();
    void anchors();
    void img_sources_data();
    void img_sources();
    void whole_article();
    void cache_names_data();
    void cache_names();
    void posts();
    void list_urls();
};

void TestContentRewrite::bare_addresses_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    // The plain "&" before "t=5" must reach the href unchanged; this pass does not escape it.
    const QString yt = "https://www.youtube.com/watch?v=abc_123&t=5";
    QTest::newRow("youtube watch") << "看 " + yt + " 吧"
                                   << "看 " + shell(yt) + " 吧";
    // The address ends at the "<" of the closing tag, which must stay outside the link.
    QTest::newRow("youtube embed") << "<p>http://youtube.com/embed/xyz</p>"
                                   << "<p>" + shell("http://youtube.com/embed/xyz") + "</p>";
    QTest::newRow("youtube short") << "https://youtu.be/q1" << shell("https://youtu.be/q1");
    QTest::newRow("bilibili") << "<br>https://www.bilibili.com/video/BV1xx?p=2<br>"
                              << "<br>" + shell("https://www.bilibili.com/video/BV1xx?p=2") + "<br>";
    // The extension is judged at the end of the path, before "?", but the query still belongs to
    // the address: the link keeps "?sig=1".
    QTest::newRow("mp4 with query") << "x https://cdn.example.com/v/a.mp4?sig=1 y"
                                    << "x " + shell("https://cdn.example.com/v/a.mp4?sig=1") + " y";
    // The extension matches in any case, and a ">" in front marks the address as text, unlike a
    // quote.
    QTest::newRow("upper-case extension") << ">http://h/clip.MOV<"
                                          << ">" + shell("http://h/clip.MOV") + "<";
    QTest::newRow("webm") << "http://h/c.webm" << shell("http://h/c.webm");
    // An address right after a quote is an attribute value. Putting a link there would place
    // markup inside the href and break the tag.
    QTest::newRow("inside an attribute") << "<a href=\"https://h/a.mp4\">x</a>"
                                         << "<a href=\"https://h/a.mp4\">x</a>";
    QTest::newRow("single-quoted attribute") << "<source src='https://youtu.be/q1'>"
                                             << "<source src='https://youtu.be/q1'>";
    // The extension has to end the path. In "a.mp4.html" and "a.mp4x" more characters follow
    // ".mp4", so neither is a video file.
    QTest::newRow("path not ending in a video extension") << "https://h/a.mp4.html and https://h/a.mp4x"
                                                          << "https://h/a.mp4.html and https://h/a.mp4x";
    QTest::newRow("ordinary page") << "https://example.com/watch"
                                   << "https://example.com/watch";
    // The space ends the first address, so this gives two links, unlike the unbroken runs below.
    QTest::newRow("two addresses") << "https://youtu.be/a https://h/b.mp4"
                                   << shell("https://youtu.be/a") + " " + shell("https://h/b.mp4");
    // One run of address characters is one address: the link made for it is never rewritten again
    // (an address inside its href would break the markup).
    QTest::newRow("video file address inside a site address")
        << "x https://youtu.be/ahttps://h/b.mp4?s=1 y"
        << "x " + shell("https://youtu.be/ahttps://h/b.mp4?s=1") + " y";
    // The reverse nesting of the row above: the file address comes first and the site address sits
    // in its query. Still one link, with the whole run as its address.
    QTest::newRow("site address inside a video file's query")
        << "x https://h/b.mp4?u=https://youtu.be/a y"
        << "x " + shell("https://h/b.mp4?u=https://youtu.be/a") + " y";
}

void TestContentRewrite::bare_addresses()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(process_video_urls(html, FRAME), expected);
}

void TestContentRewrite::elements_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    // The whole element goes, with its closing tag and other attributes such as width, while the
    // text on both sides stays.
    QTest::newRow("iframe") << "a<iframe width=\"5\" src=\"https://player.example/v/1\"></iframe>b"
                            << "a" + shell("https://player.example/v/1") + "b";
    // An address starting with "//" has no scheme of its own and gets "https:", since the link is
    // no longer read within a web page.
    QTest::newRow("protocol-relative") << "<iframe src=\"//player.bilibili.com/x?aid=1\"></iframe>"
                                       << shell("https://player.bilibili.com/x?aid=1");
    QTest::newRow("single quotes, upper case, across lines")
        << "<IFRAME\n  SRC='https://p/v'\n  allowfullscreen>\n</IFrame>" << shell("https://p/v");
    // Without quotes the value ends at the next space, so frameborder must not become part of the
    // address.
    QTest::newRow("unquoted") << "<iframe src=https://p/v frameborder=0></iframe>" << shell("https://p/v");
    // With no address to link to, the element is left exactly as it was.
    QTest::newRow("without a source") << "<iframe data-x=\"1\"></iframe>"
                                      << "<iframe data-x=\"1\"></iframe>";
    // The attribute name must match in full; finding "src=" inside "data-src=" would be wrong.
    QTest::newRow("data-src is not the source") << "<iframe data-src=\"https://p/v\"></iframe>"
                                                << "<iframe data-src=\"https://p/v\"></iframe>";
    // Each match has to stop at the nearest closing tag. One that ran on to the last would swallow
    // the "-" and the second iframe.
    QTest::newRow("two iframes")
        << "<iframe src=\"https://p/1\"></iframe>-<iframe src=\"https://p/2\"></iframe>"
        << shell("https://p/1") + "-" + shell("https://p/2");
    QTest::newRow("video with nested source")
        << "<video controls><source src=\"https://h/a.mp4\" type=\"video/mp4\"></video>"
        << shell("https://h/a.mp4");
    // A single-quoted value may contain double quotes, but the link's href is double-quoted.
    // Unescaped, the first quote would end the href and the rest would become an onmouseover
    // attribute of the link.
    QTest::newRow("quote in the address is escaped") << "<iframe src='https://p/v\"onmouseover=\"x'></iframe>"
                                                     << shell("https://p/v&quot;onmouseover=&quot;x");
}

void TestContentRewrite::elements()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    // The video pass runs on the output of the iframe pass, so the rows also show that it leaves
    // finished frame links alone.
    QCOMPARE(replace_video_tags(replace_iframes(html, FRAME), FRAME), expected);
}

void TestContentRewrite::anchors_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    // The link text is replaced along with the anchor; only the address is kept.
    QTest::newRow("bilibili link") << "<p><a href=\"https://www.bilibili.com/video/BV1\">看视频</a></p>"
                                   << "<p>" + shell("https://www.bilibili.com/video/BV1") + "</p>";
    QTest::newRow("single quotes, short host")
        << "<a class='v' href='https://youtu.be/x'>\nclip</A>" << shell("https://youtu.be/x");
    QTest::newRow("ordinary link") << "<a href=\"https://example.com/page\">page</a>"
                                   << "<a href=\"https://example.com/page\">page</a>";
    // "<article" also begins with "<a", so the tag name must be complete before it counts. The
    // address has no video extension, yet it is still taken for a video link.
    QTest::newRow("only the tag a itself") << "<article><a href=\"https://h/video/1\">x</a></article>"
                                           << "<article>" + shell("https://h/video/1") + "</article>";
    // Both tags start with "a" and mention a video word or file, so a loose match on either would
    // change them.
    QTest::newRow("abbr and audio are not anchors")
        << "<abbr title=\"video\">v</abbr><audio src=\"https://h/a.mp4\"></audio>"
        << "<abbr title=\"video\">v</abbr><audio src=\"https://h/a.mp4\"></audio>";
    // Earlier passes leave anchors of this form with video addresses in them. Replacing one again
    // would put a second div inside the first.
    QTest::newRow("already a frame link") << shell("https://h/a.mp4") << shell("https://h/a.mp4");
}

void TestContentRewrite::anchors()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(replace_video_anchors(html, FRAME), expected);
}

void TestContentRewrite::img_sources_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("sources");
    QTest::newRow("quotes") << "<img src=\"a.png\"><IMG alt='x' SRC='b.jpg'/>"
                            << QStringList{"a.png", "b.jpg"};
    // The lazy address comes first in the tag, so a search for the first "src=" would return the
    // wrong one.
    QTest::newRow("data-src skipped")
        << "<img data-src=\"lazy.png\" src=\"real.png\">" << QStringList{"real.png"};
    // Neither a longer tag name starting with "img" nor another tag's src may be reported.
    QTest::newRow("not an img tag") << "<imgx src=\"a.png\"><iframe src=\"b\">" << QStringList();
    QTest::newRow("across lines") << "<img\nclass=\"c\"\nsrc=\"c.gif\">" << QStringList{"c.gif"};
}

void TestContentRewrite::img_sources()
{
    QFETCH(QString, html);
    QFETCH(QStringList, sources);
    QCOMPARE(find_img_sources(html), sources);
}

void TestContentRewrite::whole_article()
{
    const QString pic = "https://cdn.example.com/p/1.png?w=100";
    const QString html =
        "<p><img src=\"" + pic + "\"></p><img src='/rel/2.png'><img src=\"https://gone/3.png\">" +
        "<p>again: <img src=\"" + pic + "\"></p>" + "<iframe src=\"//player.example/v\"></iframe>" +
        "<p>https://h/clip.mp4</p><a href=\"https://youtu.be/k\">k</a>";
    QStringList asked;
    // Stands in for the download: it records each address asked for and returns a local path for
    // one picture. The empty string for the others means that their address is to be kept.
    const QString out = rewrite_article(html, FRAME, [&](const QString &url) {
        asked << url;
        return url == pic ? QStringLiteral("/box/用户图标/sync_cache/abc.png") : QString();
    });
    // Only absolute addresses are localised, each once.
    QCOMPARE(asked, (QStringList{pic, "https://gone/3.png"}));
    // The picture is replaced in both places although it was asked for once. The iframe, the bare
    // address and the anchor each end up as exactly one frame link, so no pass has wrapped the
    // result of another.
    QCOMPARE(out,
             "<p><img src=\"/box/用户图标/sync_cache/abc.png\"></p><img src='/rel/2.png'>"
             "<img src=\"https://gone/3.png\"><p>again: <img src=\"/box/用户图标/sync_cache/abc.png\"></p>" +
                 shell("https://player.example/v") + "<p>" + shell("https://h/clip.mp4") + "</p>" +
                 shell("https://youtu.be/k"));
}

// In the name column a null string and an empty one differ: null means that the test works out the
// name itself, while "" means that no name may be given.
void TestContentRewrite::cache_names_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    // The length covers the 8 signature bytes and 4 filler bytes.
    const QByteArray png("\x89PNG\r\n\x1a\n....", 12);
    const QByteArray jpeg("\xff\xd8\xff\xe0....", 8);
    const QByteArray gif("GIF89a....");
    const QByteArray html("<!DOCTYPE html><html>not a picture</html>");
    // The name is written out as a literal, so a change in how the hash is made shows up here. The
    // rows that compute it with image_cache_base would not notice. ".PNG" must come out in lower
    // case.
    QTest::newRow("extension from the address, query cut")
        << "https://a/b/pic.PNG?x=1" << png << "66801df0c6c8.png";
    // The only dot in the path is in the folder "b.c", which must not be read as an extension. The
    // JPEG bytes decide.
    QTest::newRow("no extension: from the bytes") << "https://a/b.c/pic" << jpeg << QString();
    QTest::newRow("script extension: from the bytes") << "https://a/img.php?id=1" << gif << QString();
    // The address promises a picture but the bytes are HTML, so the result must be empty.
    QTest::newRow("not a picture") << "https://a/b/pic.png" << html << "";
    // Neither the encoded "../" nor ".exe" may reach the file name: it is the hash plus the
    // extension found in the bytes.
    QTest::newRow("server text never names the file") << "https://a/..%2F..%2Fevil.exe" << png << QString();
}

void TestContentRewrite::cache_names()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    const QString got = image_cache_name(url, bytes);
    if (name.isNull()) {
        // Named by hash, extension from the bytes.
        QCOMPARE(got, image_cache_base(url) + image_extension_from_bytes(bytes));
        // The comparison above relies on the same helpers as the code, so the shape is checked on
        // its own: 12 hex digits and a known picture extension, which also rules out path
        // separators.
        QVERIFY(QRegularExpression("^[0-9a-f]{12}\\.(png|jpg|gif)$").match(got).hasMatch());
    } else {
        QCOMPARE(got, name);
    }
}

void TestContentRewrite::posts()
{
    const QJsonObject resp{
        {"_target", "软件资讯"},
        {"columns",
         QJsonArray{
             QJsonObject{
                 {"items",
                  QJsonArray{QJsonObject{
                      {"id", 7}, {"title", "T"}, {"content", "<p>c</p>"}, {"date", "2024-05-06 07:08:09"}}}}},
             QJsonObject{{"items", QJsonArray{QJsonObject{{"title", "no id"}}, QJsonValue("junk")}}}}}};
    const QJsonArray posts = posts_from_response(resp);
    // Of the three entries two remain: the string is dropped, while the object without an id is
    // kept.
    QCOMPARE(posts.size(), 2);
    // The whole object is compared, so an added or missing key fails too. The numeric id 7 becomes
    // "sync-7", and the one date fills both time fields.
    QCOMPARE(posts.at(0).toObject(), (QJsonObject{{"id", "sync-7"},
                                                  {"title", "T"},
                                                  {"content", "<p>c</p>"},
                                                  {"tags", QJsonArray()},
                                                  {"tags_str", ""},
                                                  {"source_url", ""},
                                                  {"created_at", "2024-05-06 07:08:09"},
                                                  {"updated_at", "2024-05-06 07:08:09"}}));
    // A missing id leaves just the prefix, so several such posts would share the id "sync-".
    QCOMPARE(posts.at(1).toObject().value("id").toString(), QStringLiteral("sync-"));
    QCOMPARE(posts.at(1).toObject().value("content").toString(), QString(""));
}

void TestContentRewrite::list_urls()
{
    // A null category leaves out the query altogether, rather than sending an empty scode.
    QCOMPARE(cms_list_url("https://h", QString()).toString(), QStringLiteral("https://h/api.php"));
    // A slash at the end of the base must not be doubled.
    QCOMPARE(cms_list_url("https://h/", "36").toString(), QStringLiteral("https://h/api.php?scode=36"));
    // The commas between categories stay unencoded, and with no page passed none is sent.
    QCOMPARE(cms_list_url("https://h", "2,3,4,5,61", 20).toString(),
             QStringLiteral("https://h/api.php?scode=2,3,4,5,61&num=20"));
    QCOMPARE(cms_list_url("https://h", "69", 50, 2).toString(),
             QStringLiteral("https://h/api.php?scode=69&num=50&page=2"));
}

QTEST_GUILESS_MAIN(TestContentRewrite)
#include "test_content_rewrite.moc"
