// Display rewriting of server HTML, the forum list page with its post cards, the remote HTML page
// and the link policy of the HTML view.
#include "core/config_manager.h"
#include "core/json_file.h"
#include "platform/fake_platform.h"
#include "remote/content_display.h"
#include "remote/content_rewrite.h"
#include "remote/forum_list_page.h"
#include "remote/remote_cache.h"
#include "remote/remote_html_page.h"
#include "remote/thanks_wall_page.h"
#include "local_http.h"
#include "test_box.h"
#include "ui/html_view.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QLabel>
#include <QtTest>

using namespace vexlo;

namespace {

// Creates the missing parent directories first, because opening a file for writing does not. A
// failed QVERIFY returns from this helper only: the test is marked as failed, but its caller runs
// on.
void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Leaving out the update time copies the creation time into it, which a card takes as never
// edited.
QJsonObject post(const QString &id, const QString &title, const QString &created, const QString &updated = {},
                 const QString &content = {})
{
    return QJsonObject{{"id", id},           {"title", title},          {"content", content}, {"tags", QJsonArray()},
                       {"created_at", created}, {"updated_at", updated.isEmpty() ? created : updated}};
}

// Serves one fixed HTML body at every address.
LocalHttp *html_server(const QByteArray &body)
{
    // The handler runs after this function has returned, so it captures the body by value. The
    // caller owns the returned server and has to keep it alive while a page is loading from it.
    return new LocalHttp([body](const QByteArray &, const QByteArray &) {
        LocalReply r;
        r.content_type = "text/html; charset=utf-8";
        r.body = body;
        return r;
    });
}

} // namespace

// A slot ending in _data supplies the rows for the slot of the same name. Tests that need files
// create their own temporary directory, so no test depends on what another one wrote.
class TestRemotePages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void process_content_urls_data();
    void process_content_urls();
    void local_picture_copy_is_shown();
    void strip_html_data();
    void strip_html();
    void posts_sorted_newest_first();
    void forum_page_reads_stored_or_synced_posts();
    void one_card_expanded_at_a_time();
    void expand_post_and_filter();
    void edited_line_only_when_changed();
    void html_view_link_policy_data();
    void html_view_link_policy();
    void html_view_first_show_keeps_the_top();
    void remote_page_result_data();
    void remote_page_result();
    void remote_page_fetches_in_background();
    void supporters_script_data();
    void supporters_script();
    void supporters_wall_renders_grid();
    void supporters_wall_loads_from_server();
};

void TestRemotePages::process_content_urls_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("must_contain");
    QTest::addColumn<QString>("must_not_contain");
    // Every string contains the empty string, so must_contain checks nothing in this row; the
    // exact comparison in the test does.
    QTest::newRow("empty stays empty") << "" << "" << "<a";
    // The label ends in an ellipsis even though this address is short enough to be shown whole.
    QTest::newRow("short bare jpg becomes a picture link ending in an ellipsis")
        << "看 http://x.cn/a.jpg 吧" << "<a href=\"http://x.cn/a.jpg\">📷 图片: http://x.cn/a.jpg…</a>" << "<img";
    // The upper-case extension still counts as a picture, and the query belongs to the address.
    QTest::newRow("picture with query") << "http://x.cn/p.PNG?w=1 end" << "📷 图片: http://x.cn/p.PNG?w=1…"
                                        << "<img";
    // The quote directly before the address marks it as an attribute value. Rewriting it would put
    // a link inside the img tag.
    QTest::newRow("address inside src stays") << "<img src=\"http://x.cn/a.jpg\">" << "<img src=\"http://x.cn/a.jpg\">"
                                              << "📷";
    QTest::newRow("address inside href stays") << "<a href='http://x.cn/a.png'>x</a>" << "<a href='http://x.cn/a.png'>x</a>"
                                               << "📷";
    // The result must be inline, a linked frame picture, which is why a div anywhere in the output
    // fails the row.
    QTest::newRow("bare mp4 becomes a frame link without div")
        << "see http://v.cn/clip.mp4 now" << "<a href=\"http://v.cn/clip.mp4\"><img src=" << "<div";
    QTest::newRow("bilibili page") << "https://www.bilibili.com/video/BV1xx" << "视频播放器框架图.png" << "<div";
    // The href survives, but the anchor's text gives way to the frame picture, so the old ">看</a>"
    // must be gone.
    QTest::newRow("anchor naming a video") << "<a href=\"https://youtu.be/abc\">看</a>"
                                           << "<a href=\"https://youtu.be/abc\"><img" << ">看</a>";
    QTest::newRow("plain text untouched") << "<p>你好</p>" << "<p>你好</p>" << "<a";
}

void TestRemotePages::process_content_urls()
{
    QFETCH(QString, html);
    QFETCH(QString, must_contain);
    QFETCH(QString, must_not_contain);
    // The picture rows expect links and not images, which relies on /box holding no local copy of
    // these pictures.
    const QString out = vexlo::process_content_urls(html, "/box");
    if (html.isEmpty())
        QCOMPARE(out, html);
    QVERIFY2(out.contains(must_contain), qPrintable(out));
    QVERIFY2(!out.contains(must_not_contain), qPrintable(out));
}

// A picture that has a copy in the box is shown from there as an img; without the copy the same
// kind of address would become a link.
void TestRemotePages::local_picture_copy_is_shown()
{
    QTemporaryDir box;
    const QString url = "https://cdn.example/pics/cover.webp?x=1";
    const QString name = display_picture_name(url);
    QVERIFY(name.endsWith(".webp"));
    // The name is 12 characters plus the 5 of ".webp", 17 in all; the query of the address does
    // not end up in the extension.
    QCOMPARE(name.size(), 12 + 5);
    // The content is no real picture, so the rewrite has to go by the file's presence and not by
    // decoding it.
    write_file(display_picture_dir(box.path()) + "/" + name, "img");
    // The spaces around the address matter: they end it before the text that follows.
    const QString out = vexlo::process_content_urls("图 " + url + " 完", box.path());
    QVERIFY2(out.contains("<img src=\"" + display_picture_dir(box.path()) + "/" + name + "\" style=\"max-width:100%;\">"),
             qPrintable(out));
    // An address without a known extension falls back to .png.
    QCOMPARE(display_picture_name("http://a/b/noext").right(4), QString(".png"));
    QCOMPARE(display_picture_name("http://a/b.gif/c.jpg").right(4), QString(".jpg")); // first in the list order
}

void TestRemotePages::strip_html_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("expected");
    // Tags have to go before entities are decoded. In the other order &lt;b&gt; would turn into
    // <b> and then be removed as a tag.
    QTest::newRow("tags and entities") << "<p>a&nbsp;&lt;b&gt; &amp;&quot;</p>" << 120 << "a <b> &\"";
    // The limit counts the kept characters and the ellipsis comes on top: six characters with a
    // limit of 4 give 4 plus the ellipsis.
    QTest::newRow("cut with ellipsis") << "<b>一二三四五六</b>" << 4 << "一二三四…";
    // The limit is inclusive, so text of exactly that length gets no ellipsis.
    QTest::newRow("exact length not cut") << "abcd" << 4 << "abcd";
    // Decoding &amp; before &lt; would turn this into a bare "<"; a single decoding step must
    // leave &lt;.
    QTest::newRow("decoding order keeps &amp;lt;") << "&amp;lt;" << 120 << "&lt;";
    QTest::newRow("an entity is decoded once") << "&amp;quot;&amp;amp;" << 120 << "&quot;&amp;";
    QTest::newRow("blank") << "  <br>  " << 120 << "";
}

void TestRemotePages::strip_html()
{
    QFETCH(QString, html);
    QFETCH(int, max);
    QFETCH(QString, expected);
    QCOMPARE(vexlo::strip_html(html, max), expected);
}

// Newer dates come first across a month boundary, an entry that is not an object is dropped (four
// go in, three come out), and a post without a date goes last.
void TestRemotePages::posts_sorted_newest_first()
{
    const QJsonArray sorted = sort_posts_newest_first(QJsonArray{post("a", "四月底", "2026-04-30 10:00"),
                                                                 post("b", "五月初", "2026-05-01 09:00"),
                                                                 QJsonValue("junk"), post("c", "无日期", "")});
    QCOMPARE(sorted.size(), 3);
    QCOMPARE(sorted.at(0).toObject().value("id").toString(), QString("b"));
    QCOMPARE(sorted.at(1).toObject().value("id").toString(), QString("a"));
    QCOMPARE(sorted.at(2).toObject().value("id").toString(), QString("c"));
}

// Covers three sources in one box: posts synced into the cache, posts stored in the navigation
// item itself, and neither of them.
void TestRemotePages::forum_page_reads_stored_or_synced_posts()
{
    QTemporaryDir box;
    QJsonObject response{{"_target", "软件资讯"},
                         {"columns", QJsonArray{QJsonObject{{"items", QJsonArray{QJsonObject{
                                                                {"id", 7}, {"title", "同步的文章"},
                                                                {"content", "<p>正文</p>"}, {"date", "2026-01-02"}}}}}}}};
    // The cache must be saved before the first page is built, because the cards are checked right
    // after construction.
    QVERIFY(save_cache(QJsonObject{{"36", response}}, box.path()));

    auto synced = std::make_shared<NavItem>();
    synced->name = "软件资讯";
    synced->page_type = "forum_list";
    ForumListPage from_cache(synced, box.path());
    QCOMPARE(from_cache.cards().size(), 1);
    // The numeric id 7 of a synced item becomes the text id "sync-7".
    QCOMPARE(from_cache.cards().first()->post_data().value("id").toString(), QString("sync-7"));

    // This item has the same name as the synced one and the cache is still in place, so the two
    // cards prove that stored posts win over synced ones.
    auto own = std::make_shared<NavItem>();
    own->name = "软件资讯";
    own->has_posts = true;
    own->posts = QJsonArray{post("p1", "自己的", "2026-01-01"), post("p2", "自己的2", "2026-01-03")};
    ForumListPage stored(own, box.path());
    QCOMPARE(stored.cards().size(), 2);
    // The posts were given oldest first; p2 from 3 January leads because the page sorts them.
    QCOMPARE(stored.cards().first()->post_data().value("id").toString(), QString("p2"));

    auto empty = std::make_shared<NavItem>();
    empty->name = "文章收藏";
    ForumListPage none(empty, box.path());
    QVERIFY(none.cards().isEmpty());
}

// Clicking a collapsed card opens it and closes the one that was open; clicking the open card
// closes it, which leaves none open.
void TestRemotePages::one_card_expanded_at_a_time()
{
    auto nav = std::make_shared<NavItem>();
    nav->name = "x";
    nav->posts = QJsonArray{post("1", "一", "2026-01-02", {}, "<p>第一篇的正文</p>"), post("2", "二", "2026-01-01")};
    QTemporaryDir box;
    ForumListPage page(nav, box.path());
    page.resize(800, 600);
    // The page must be shown, since a child of a hidden page is never visible and the preview
    // check below would then pass without proving anything.
    page.show();
    PostCard *first = page.cards().at(0);
    PostCard *second = page.cards().at(1);
    QSignalSpy clicks(first, &PostCard::clicked);
    QTest::mouseClick(first, Qt::LeftButton);
    QVERIFY(first->is_expanded());
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(first->findChild<QLabel *>("PostHint")->text(), QString("▼ 收起"));
    QVERIFY(first->findChild<HtmlView *>("PostFullText")->toPlainText().contains("第一篇的正文"));
    QVERIFY(!first->findChild<QLabel *>("PostPreview")->isVisible());
    // The first card gets no click here. Its collapse must come from the page, which reacts to the
    // second card opening.
    QTest::mouseClick(second, Qt::LeftButton);
    QVERIFY(second->is_expanded());
    QVERIFY(!first->is_expanded());
    QCOMPARE(first->findChild<QLabel *>("PostHint")->text(), QString("▶ 点击展开"));
    QTest::mouseClick(second, Qt::LeftButton);
    QVERIFY(!second->is_expanded());
}

// Filtering hides cards without removing them, so the indexes into cards() stay valid throughout
// the test.
void TestRemotePages::expand_post_and_filter()
{
    auto nav = std::make_shared<NavItem>();
    nav->name = "x";
    // The third post has a numeric id and the oldest date, so it is sorted to index 2, where the
    // test looks for it later.
    nav->posts = QJsonArray{post("a", "release notes", "2026-01-02"), post("b", "其他", "2026-01-01"),
                            QJsonObject{{"id", 42}, {"title", "数字编号"}, {"created_at", "2025"}}};
    QTemporaryDir box;
    ForumListPage page(nav, box.path());
    page.show();
    // The title is in lower case, so this match also proves that the filter ignores case.
    page.filter_by_text("RELEASE");
    QVERIFY(page.cards().at(0)->isVisible());
    QVERIFY(!page.cards().at(1)->isVisible());
    // An empty filter brings all cards back, which the test checks on the one hidden before.
    page.filter_by_text("");
    QVERIFY(page.cards().at(1)->isVisible());

    // The id is passed as text, although the post stores the number 42; the lookup has to treat
    // the two as equal.
    page.expand_post("42");
    PostCard *numbered = page.cards().at(2);
    QVERIFY(numbered->is_expanded());
    QVERIFY(numbered->styleSheet().contains("#FF9800"));
    // The highlight is temporary. The check polls for up to 4 seconds, because the colour goes
    // away only once the event loop has run for a while.
    QTRY_VERIFY_WITH_TIMEOUT(!numbered->styleSheet().contains("#FF9800"), 4000);
    // Expanding by id follows the same rule as a click: the card opened before is closed.
    page.expand_post("a");
    QVERIFY(page.cards().at(0)->is_expanded());
    QVERIFY(!numbered->is_expanded());
    page.expand_post("does-not-exist"); // nothing happens
    QVERIFY(page.cards().at(0)->is_expanded());
}

void TestRemotePages::edited_line_only_when_changed()
{
    QTemporaryDir box;
    // Both times are equal here, and the label must not exist at all, as findChild would also find
    // a hidden one.
    PostCard same(post("1", "t", "2026-01-01 10:00:00"), box.path());
    QVERIFY(!same.findChild<QLabel *>("PostEdited"));
    // The empty title becomes a placeholder, and both times are cut to the minute: 04:05:06 is
    // shown as 04:05.
    PostCard changed(post("1", "", "2026-01-01 10:00:00", "2026-02-03 04:05:06"), box.path());
    QLabel *edited = changed.findChild<QLabel *>("PostEdited");
    QVERIFY(edited);
    QCOMPARE(edited->text(), QString("最后编辑: 2026-02-03 04:05"));
    QCOMPARE(changed.findChild<QLabel *>("PostTitle")->text(), QString("无标题"));
    QCOMPARE(changed.findChild<QLabel *>("PostDate")->text(), QString("2026-01-01 10:00"));
}

void TestRemotePages::html_view_link_policy_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://example.com/a?b=1" << true;
    QTest::newRow("video file") << "http://v.cn/a.mp4" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("relative") << "other.html" << false;
    QTest::newRow("no host") << "http:///x" << false;
}

void TestRemotePages::html_view_link_policy()
{
    QFETCH(QString, href);
    QFETCH(bool, opened);
    // The fake records the addresses it is asked to open, so the test can count them without
    // starting a browser. It has to be installed before the link is activated.
    platform::FakePlatform fake;
    platform::set_current(&fake);
    HtmlView view;
    QSignalSpy spy(&view, &HtmlView::link_activated);
    // Emitting the signal directly avoids having to lay out a document and click on the right
    // spot.
    Q_EMIT view.anchorClicked(QUrl(href));
    // The signal is sent for refused links too; its second argument tells whether the link was
    // opened.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(1).toBool(), opened);
    QCOMPARE(fake.opened.size(), opened ? 1 : 0);
    // The fake is a local object, so the global pointer must not outlive this function.
    platform::set_current(nullptr);
}

void TestRemotePages::html_view_first_show_keeps_the_top()
{
    // Text set while the view is hidden and still small (as in a card that expands): showing it
    // must not scroll its first line out of sight.
    QWidget window;
    window.resize(400, 300);
    window.show();
    // The view is to be shown inside a window that is really on screen, so the test waits for that
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *view = new HtmlView(&window);
    // A height of 24 pixels is less than one line of the 40 pixel text, which makes any scrolling
    // on first show noticeable.
    view->setGeometry(0, 0, 300, 24);
    QString html = QStringLiteral("<p style=\"font-size: 40px\">第一行</p>");
    for (int i = 0; i < 40; ++i)
        html += QStringLiteral("<p>下文</p>");
    view->setHtml(html);
    view->show();
    // Without a scroll range the value would be 0 in any case, and the next check would prove
    // nothing.
    QVERIFY(view->verticalScrollBar()->maximum() > 0);
    QCOMPARE(view->verticalScrollBar()->value(), 0);
}

void TestRemotePages::remote_page_result_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fetched");
    QTest::addColumn<bool>("fallback_exists");
    QTest::addColumn<QString>("expected_part");
    // A fetched document wins even though a local one exists.
    QTest::newRow("fetched body") << QByteArray("<h1>日志</h1>") << true << true << "<h1>日志</h1>";
    QTest::newRow("failure without fallback") << QByteArray() << false << false << "暂无内容";
    QTest::newRow("failure with fallback") << QByteArray() << false << true << "本地日志";
    // A body of nothing but whitespace counts as no content, although the fetch itself succeeded.
    QTest::newRow("blank body with fallback") << QByteArray("  \n ") << true << true << "本地日志";
    // The placeholder text sent by the server must not hide a local document that has real
    // content.
    QTest::newRow("remote text saying nothing yet is replaced") << QByteArray("<p>暂无内容</p>") << true << true
                                                                << "本地日志";
}

void TestRemotePages::remote_page_result()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, fetched);
    QFETCH(bool, fallback_exists);
    QFETCH(QString, expected_part);
    QTemporaryDir box;
    const QString fallback = box.path() + "/updatelog.html";
    // In the other rows the path is still passed on but names no file, which is how a missing
    // fallback looks to the function.
    if (fallback_exists)
        write_file(fallback, "<p>本地日志</p>");
    QVERIFY(vexlo::remote_page_result(body, fetched, fallback).contains(expected_part));
}

// Runs the page once against a live local server and once against an unreachable address with a
// local file to fall back on.
void TestRemotePages::remote_page_fetches_in_background()
{
    std::unique_ptr<LocalHttp> server(html_server("<h2>更新日志 1.0</h2>"));
    QTemporaryDir box;
    auto nav = std::make_shared<NavItem>();
    nav->name = "更新日志";
    nav->remote_url = server->base() + "/updates/updatelog.html";
    RemoteHtmlPage page(nav, box.path());
    // The constructor returns at once with the loading text; the document arrives later.
    QVERIFY(page.view()->toPlainText().contains("加载中"));
    // The spy is attached after construction and still sees the signal, because the result is
    // delivered through the event loop and not from inside the constructor.
    QSignalSpy loaded(&page, &RemoteHtmlPage::loaded);
    QVERIFY(loaded.wait(10000));
    QVERIFY(page.view()->toPlainText().contains("更新日志 1.0"));

    auto offline = std::make_shared<NavItem>();
    offline->name = "更新日志";
    // Port 1 on the local machine is expected to refuse the connection, so the failure needs no
    // outside network.
    offline->remote_url = "http://127.0.0.1:1/none";
    // The fallback must be in the box before the page is built, under this name.
    write_file(box.path() + "/updatelog.html", "<p>离线日志</p>");
    RemoteHtmlPage fallback(offline, box.path());
    QSignalSpy loaded2(&fallback, &RemoteHtmlPage::loaded);
    QVERIFY(loaded2.wait(10000));
    QVERIFY(fallback.view()->toPlainText().contains("离线日志"));
}

void TestRemotePages::supporters_script_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first_name");
    // Counts three entries: an object with a name, one without, and a plain string. The keys, $d
    // included, have no quotes, so they need repair before the text can be parsed as JSON.
    QTest::newRow("relaxed json: bare keys, comment line, block comment, trailing commas")
        << QByteArray("var VXLO_SUPPORTERS = [\n  // 第一批\n  {name: \"张三\", date: \"2026-01\",},\n"
                      "  /* 匿名 */ {$d: 1, date: \"x\"},\n  \"李四\",\n];\n")
        << 3 << "张三";
    // The last closing bracket is the one in list[0], so the text taken as the array includes ";
    // render(list[0" and does not parse. The result is an empty list.
    QTest::newRow("array followed by more script: read up to the last bracket")
        << QByteArray("VXLO_SUPPORTERS = [{name: 'a'}]; render(list[0]);") << 0 << "";
    // Here the last closing bracket is the array's own, so the script after it is cut off and the
    // entry survives.
    QTest::newRow("more script, plain json inside")
        << QByteArray("window.VXLO_SUPPORTERS = [{\"name\": \"王五\"}];\nshow(x);\n") << 1 << "王五";
    QTest::newRow("not a list") << QByteArray("VXLO_SUPPORTERS = {\"name\": \"x\"};") << 0 << "";
    QTest::newRow("no assignment") << QByteArray("[1, 2]") << 0 << "";
    QTest::newRow("broken json") << QByteArray("VXLO_SUPPORTERS = [{name: }];") << 0 << "";
    // The literal is split because B is a hex digit: written in one piece, the escape \xfe would
    // swallow it.
    QTest::newRow("invalid utf-8 dropped") << QByteArray("VXLO_SUPPORTERS = [\"A\xff\xfe" "B\"];") << 1 << "AB";
}

void TestRemotePages::supporters_script()
{
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    QFETCH(QString, first_name);
    const QJsonArray list = parse_supporters_script(body);
    QCOMPARE(list.size(), count);
    if (count > 0) {
        const QJsonValue first = list.first();
        // An entry may be an object with a name or just the name as a string, so both forms are
        // reduced to text before comparing.
        QCOMPARE(first.isObject() ? first.toObject().value("name").toString() : first.toString(), first_name);
    }
}

void TestRemotePages::supporters_wall_renders_grid()
{
    QTemporaryDir box;
    ThanksWallPage page("http://127.0.0.1:1", box.path());
    QSignalSpy rendered(&page, &ThanksWallPage::rendered);
    QVERIFY(rendered.wait(10000)); // the unreachable server gives the empty message
    QCOMPARE(rendered.first().at(0).toInt(), 0);
    QVERIFY(page.findChild<QLabel *>("ThanksEmpty"));

    // Seven entries in three columns fill three rows. The last one, index 6, lands at row 2 (6 /
    // 3) and column 0 (6 % 3).
    page.render(QJsonArray{QJsonObject{{"name", "甲"}, {"date", "2026"}}, QJsonObject{{"date", "d"}}, "乙", "丙", "丁",
                           "戊", "己"});
    // The empty message has to be gone as soon as render returns; hiding it would not do, since
    // findChild also finds hidden widgets.
    QVERIFY(!page.findChild<QLabel *>("ThanksEmpty"));
    QGridLayout *grid = page.grid();
    QCOMPARE(grid->count(), 7);
    QCOMPARE(grid->rowCount(), 3);
    auto *last = qobject_cast<ThanksCard *>(grid->itemAtPosition(2, 0)->widget());
    QVERIFY(last);
    QCOMPARE(last->shown_name(), QString("己"));
    // The last row is not padded with placeholder cards.
    QVERIFY(!grid->itemAtPosition(2, 1));
    // The entry at index 1 has only a date, so its card shows the name for anonymous supporters.
    QCOMPARE(qobject_cast<ThanksCard *>(grid->itemAtPosition(0, 1)->widget())->shown_name(), QString("匿名支持者"));
    // The entry at index 2 is a plain string. Its card still has a date label, but an empty one.
    QCOMPARE(qobject_cast<ThanksCard *>(grid->itemAtPosition(0, 2)->widget())->findChild<QLabel *>("ThanksDate")->text(),
             QString());
    // Scrolling switches itself on shortly after a list is shown; the button toggles it.
    QTRY_VERIFY_WITH_TIMEOUT(page.auto_scrolling(), 3000);
    auto *button = page.findChild<QPushButton *>("AutoScrollButton");
    // The button names the action a press would take: stop while scrolling, start while standing
    // still.
    QCOMPARE(button->text(), QString("⏸ 停止"));
    page.toggle_auto();
    QVERIFY(!page.auto_scrolling());
    QCOMPARE(button->text(), QString("▶ 自动滚动"));
}

void TestRemotePages::supporters_wall_loads_from_server()
{
    // The script uses bare keys and a trailing comma, so the page must go through the relaxed
    // parser. The server answers every path alike, so this test does not pin down which address
    // the page asks for.
    std::unique_ptr<LocalHttp> server(
        html_server("var VXLO_SUPPORTERS = [{name: \"赵六\", date: \"2026-03-01\"}, \"钱七\",];"));
    QTemporaryDir box;
    ThanksWallPage page(server->base(), box.path());
    QSignalSpy rendered(&page, &ThanksWallPage::rendered);
    QVERIFY(rendered.wait(10000));
    // The signal carries the number of entries shown, here one object and one plain string.
    QCOMPARE(rendered.first().at(0).toInt(), 2);
    // The first entry of the script takes the top left place.
    QCOMPARE(qobject_cast<ThanksCard *>(page.grid()->itemAtPosition(0, 0)->widget())->shown_name(), QString("赵六"));
}

// The tests create widgets, so they need the full application object.
QTEST_MAIN(TestRemotePages)
#include "tst_remote_pages.moc"
