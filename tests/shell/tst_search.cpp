// Global search without a window: pinyin matching, the collection over the navigation (limit,
// order, record fields, synced posts, sources added later) and the results page.
#include "core/pinyin.h"
#include "shell/search.h"
#include "shell/search_page.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace vexlo;

namespace {

// An omitted type becomes "tool", while an explicitly passed "" is stored as it is, so a caller
// can build an item with no type at all. The path stays empty unless given.
ItemPtr item(const QString &id, const QString &name, const QString &type = QStringLiteral("tool"),
             const QString &path = QString())
{
    auto i = std::make_shared<Item>();
    i->id = id;
    i->name = name;
    i->content_type = type;
    i->path = path;
    return i;
}

// A tab is made only when items are given. A column without items therefore has an empty l3_tabs,
// and has_l3_tabs is left as NavItem sets it. The list is taken by value and copied into the tab,
// so a caller that changes its own list later doesn't alter a column already built.
NavItemPtr column(const QString &id, const QString &name, const QString &module, QList<ItemPtr> items = {},
                  const QString &tab_id = QStringLiteral("l3-1"))
{
    auto n = std::make_shared<NavItem>();
    n->id = id;
    n->name = name;
    n->module = module;
    n->icon = QStringLiteral("📁");
    if (!items.isEmpty()) {
        auto t = std::make_shared<Tab>();
        t->id = tab_id;
        t->name = QStringLiteral("常用");
        t->tools = items;
        n->l3_tabs << t;
        n->has_l3_tabs = true;
    }
    return n;
}

BookmarkPtr bookmark(const QString &id, const QString &name, const QString &url)
{
    auto b = std::make_shared<Bookmark>();
    b->id = id;
    b->name = name;
    b->url = url;
    return b;
}

// Only id and title are set, which is why record_fields() expects an empty detail for a post.
QJsonObject post(const QString &id, const QString &title)
{
    return QJsonObject{{"id", id}, {"title", title}};
}

// A small navigation: the home column with bookmarks, a tools column with two tabs, a synced
// forum column, a column of a module without a top-bar button.
QList<NavItemPtr> fixture()
{
    NavItemPtr home = column("nav-home", "首页", "首页");
    home->has_bookmarks = true;
    home->bookmarks << bookmark("bm-1", "网址收藏", "https://example.org/links")
                    << bookmark("bm-2", "Photo Gallery", "https://photos.example.org");
    NavItemPtr tools =
        column("nav-tools", "常用工具", "软件工具",
               {item("it-1", "Photoshop", "tool", "C:/ps/ps.exe"), item("it-2", "考勤打卡", "website"),
                item("it-3", "整理脚本", "tool", "x/Tidy.PYW"), item("it-4", "银行账单", "text")});
    // column() has already made tab "l3-1", so this one comes second in the order of results.
    // "it-5" gets an empty type on purpose: collect_data() and record_fields() expect it to be
    // reported as "tool".
    auto second = std::make_shared<Tab>();
    second->id = "l3-2";
    second->tools << item("it-5", "行李清单", "") << item("it-6", "重庆地图", "gallery");
    tools->l3_tabs << second;
    // This column carries no posts itself. Its posts come from synced_posts(), which is asked by
    // the column's name, so the name here and the string compared there must stay equal.
    NavItemPtr forum = column("nav-news", "软件资讯", "软件工具");
    forum->page_type = "forum_list";
    // The name is one that synced_posts() also answers for, so this column has two possible
    // origins of posts and the tests can tell which one was used.
    NavItemPtr stored = column("nav-notes", "笔记", "软件工具");
    stored->has_posts = true;
    stored->posts = QJsonArray{post("p-9", "考试安排")};
    // This icon is a file reference and not a character, unlike the one column() sets.
    // record_fields() expects a picture glyph in its place.
    NavItemPtr work = column("nav-work", "工作相关", "工作相关");
    work->icon = "file:icons/work.png";
    return {home, tools, forum, stored, work};
}

// Stands in for the sync cache, with the column's name as its key. A name it doesn't know gives an
// empty array, so such a column adds no posts.
QJsonArray synced_posts(const QString &name)
{
    if (name == QStringLiteral("软件资讯"))
        return QJsonArray{post("p-1", "新版发布说明"), post("p-2", "Photoshop 快捷键")};
    // Stored posts win over the sync cache; this must never be read.
    if (name == QStringLiteral("笔记"))
        return QJsonArray{post("p-x", "不应出现")};
    return {};
}

// Joins type and name, as in "tool:Photoshop", so one list comparison checks the kind of each hit,
// its name and the order together.
QStringList names_of(const QList<SearchResult> &results)
{
    QStringList out;
    for (const SearchResult &r : results)
        out << r.type + QLatin1Char(':') + r.name;
    return out;
}

// A source added later (a page of another module).
class FixedSource : public SearchSource
{
public:
    // Each name is offered together with a function that builds its record. That function captures
    // the name by reference, and the list of names lives only as long as this loop, so the
    // function must not be kept and run afterwards. "Other" matches none of the queries used with
    // this source and must stay out of the results.
    void collect(SearchCollector &out) const override
    {
        for (const QString &name : {QStringLiteral("考勤插件"), QStringLiteral("Other")})
            out.offer(name, [&] {
                SearchResult r;
                r.name = name;
                r.type = "dlc";
                r.module = "游戏工作台";
                return r;
            });
    }
};

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data isn't a test itself:
// it fills the table for the slot of the same name without the suffix, which then runs once for
// each row. The names and types in QFETCH must agree with those in addColumn.
class TestSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readings_come_from_the_table();
    void matcher_data();
    void matcher();
    void collect_data();
    void collect();
    void record_fields();
    void limit_and_order_of_pinyin_hits();
    void later_sources_follow_the_navigation();
    void page_header_count_and_cards_data();
    void page_header_count_and_cards();
    void page_badges_data();
    void page_badges();
    void page_buttons_emit_the_result();
    void page_live_filter();
};

void TestSearch::readings_come_from_the_table()
{
    QCOMPARE(pinyin_readings(U'网'), QStringList{"wang"});
    // Polyphonic characters carry every reading, the common one first.
    const QStringList hang = pinyin_readings(U'行');
    // QVERIFY leaves the function when it fails, so first() below is never called on an empty
    // list.
    QVERIFY(hang.contains("xing") && hang.contains("hang"));
    QCOMPARE(hang.first(), QString("xing"));
    // ü is written v and also u.
    const QStringList lv = pinyin_readings(U'绿');
    QVERIFY(lv.contains("lv") && lv.contains("lu"));
    // A Latin letter has no reading in the table. The matcher has to compare such letters
    // directly, as the "QQ音乐" row shows.
    QVERIFY(pinyin_readings(U'a').isEmpty());
    // Outside the basic plane too.
    QVERIFY(!pinyin_readings(0x20000).isEmpty());
}

void TestSearch::matcher_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("match");
    // The enum values are held as int because the column is declared as int, and matcher() casts
    // the actual result to the same type.
    const int none = TextMatcher::NoMatch, sub = TextMatcher::Substring, py = TextMatcher::Pinyin;
    QTest::newRow("chinese substring") << "网址收藏"
                                       << "收藏" << sub;
    QTest::newRow("latin substring any case") << "Photoshop CS6"
                                              << "SHOP" << sub;
    // One letter for each character: wang, zhi, shou, cang gives w, z, s, c.
    QTest::newRow("initials") << "网址收藏"
                              << "wzsc" << py;
    QTest::newRow("full pinyin prefix") << "网址收藏"
                                        << "wangzhi" << py;
    QTest::newRow("full pinyin whole") << "网址收藏"
                                       << "wangzhishoucang" << py;
    // Each character may use up either a full reading or just its initial: "wang" + "z" + "s" +
    // "c".
    QTest::newRow("mixed full and initials") << "网址收藏"
                                             << "wangzsc" << py;
    // A match may begin at a later character; here it starts at the third one.
    QTest::newRow("inside the name") << "网址收藏"
                                     << "shoucang" << py;
    QTest::newRow("two-letter initials") << "考勤"
                                         << "kq" << py;
    QTest::newRow("upper case query") << "考勤"
                                      << "KQ" << py;
    QTest::newRow("spaces in query ignored") << "考勤打卡"
                                             << "kao qin" << py;
    // 行 is read hang here and xing in the next row, so the matcher must try each reading and not
    // just the first.
    QTest::newRow("polyphone reading one") << "银行账单"
                                           << "yinhang" << py;
    QTest::newRow("polyphone reading two") << "行李清单"
                                           << "xingli" << py;
    QTest::newRow("polyphone initials") << "重庆地图"
                                        << "cq" << py;
    QTest::newRow("polyphone other initial") << "重庆地图"
                                             << "zq" << py;
    QTest::newRow("u with diaeresis as v") << "绿色软件"
                                           << "lvse" << py;
    QTest::newRow("u with diaeresis as u") << "绿色软件"
                                           << "luse" << py;
    // The letters match themselves and the characters match by initial: q, q, then y for yin and y
    // for yue.
    QTest::newRow("latin and chinese mixed") << "QQ音乐"
                                             << "qqyy" << py;
    QTest::newRow("punctuation skipped") << "网址·收藏"
                                         << "wzsc" << py;
    QTest::newRow("order matters") << "网址收藏"
                                   << "scwz" << none;
    // The query leaves out 址. Characters between the first and the last match can't be skipped, in
    // contrast to the punctuation two rows above.
    QTest::newRow("not contiguous") << "网址收藏"
                                    << "wsc" << none;
    QTest::newRow("wrong initial") << "考勤"
                                   << "kx" << none;
    QTest::newRow("tones not typed") << "考勤"
                                     << "kao3" << none;
    // Chinese characters in a query match only as a literal substring, and 址 stands between these
    // two in the name.
    QTest::newRow("chinese query has no pinyin path") << "网址收藏"
                                                      << "网收" << none;
    QTest::newRow("digits only no pinyin path") << "一二三"
                                                << "123" << none;
    // "kaoqin" uses up both characters and "daka" is left over, so a query that is only partly
    // used is no match.
    QTest::newRow("query longer than name") << "考勤"
                                            << "kaoqindaka" << none;
    // An empty query counts as a substring hit, not as a miss. page_live_filter() expects the same
    // of the page, where clearing the text brings a hidden card back.
    QTest::newRow("empty query matches") << "anything"
                                         << "" << sub;
}

void TestSearch::matcher()
{
    QFETCH(QString, name);
    QFETCH(QString, query);
    QFETCH(int, match);
    QCOMPARE(int(TextMatcher(query).match(name)), match);
}

void TestSearch::collect_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    // Three columns of the fixture have 工具 in their module name, yet just the one with it in its
    // own name is expected: the module isn't searched.
    QTest::newRow("column name") << "工具" << QStringList{"column:常用工具"};
    QTest::newRow("bookmark and item, navigation order")
        << "photo" << QStringList{"bookmark:Photo Gallery", "tool:Photoshop", "post:Photoshop 快捷键"};
    QTest::newRow("synced posts of a forum column") << "发布" << QStringList{"post:新版发布说明"};
    QTest::newRow("stored posts win over the sync cache") << "考试" << QStringList{"post:考试安排"};
    QTest::newRow("stored posts hide synced ones") << "不应" << QStringList{};
    QTest::newRow("pinyin initials") << "wzsc" << QStringList{"bookmark:网址收藏"};
    // 快捷 is kuai qie as well as kuai jie: a polyphone matches by any reading.
    QTest::newRow("pinyin kq finds item") << "kq" << QStringList{"website:考勤打卡", "post:Photoshop 快捷键"};
    // 单 is read dan. The two hits lie in different tabs, and the second is the item without a
    // type, listed as "tool".
    QTest::newRow("items of every tab") << "dan" << QStringList{"text:银行账单", "tool:行李清单"};
    // "Photoshop" holds "sh"; 首页, 收藏, 单 (also read shan), 说明 and 考试 only by pinyin.
    QTest::newRow("substring hits before pinyin hits")
        << "sh"
        << QStringList{"tool:Photoshop", "post:Photoshop 快捷键", "column:首页",       "bookmark:网址收藏",
                       "text:银行账单",  "tool:行李清单",         "post:新版发布说明", "post:考试安排"};
    QTest::newRow("module without top-bar button") << "工作" << QStringList{"column:工作相关"};
    QTest::newRow("nothing") << "zzzz" << QStringList{};
}

void TestSearch::collect()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    const QList<NavItemPtr> nav = fixture();
    // The source gets its navigation from a function, not as a list. Here the lambda holds its own
    // copy of the list, whose pointers share the same columns.
    NavSearchSource source([nav] { return nav; }, synced_posts);
    QCOMPARE(names_of(collect_search_results(query, {&source})), expected);
}

void TestSearch::record_fields()
{
    const QList<NavItemPtr> nav = fixture();
    NavSearchSource source([nav] { return nav; }, synced_posts);
    // Gives the first hit, or a default record when there is none, so a miss shows up as a failed
    // comparison of fields and not as first() on an empty list. Queries are full names, because
    // substring hits come first.
    auto one = [&](const QString &q) {
        const QList<SearchResult> r = collect_search_results(q, {&source});
        return r.isEmpty() ? SearchResult() : r.first();
    };
    SearchResult c = one("常用工具");
    QCOMPARE(c.detail, QString("软件工具 栏目"));
    QCOMPARE(c.icon, QString("📁"));
    QCOMPARE(c.nav_id, QString("nav-tools"));
    QVERIFY(c.item_id.isEmpty());
    // The fixture gives this column "file:icons/work.png"; the record carries a glyph instead of
    // the path.
    QCOMPARE(one("工作相关").icon, QString("🖼️"));

    // The path is "x/Tidy.PYW", so the extension is recognised in upper case too. It changes icon
    // and detail, while the type stays "tool".
    SearchResult py = one("整理脚本");
    QCOMPARE(py.icon, QString("🐍"));
    QCOMPARE(py.detail, QString("Python脚本"));
    QCOMPARE(py.type, QString("tool"));
    QCOMPARE(py.l3_id, QString("l3-1"));
    QCOMPARE(py.item_id, QString("it-3"));

    SearchResult web = one("考勤打卡");
    QCOMPARE(web.icon, QString("🌐"));
    QCOMPARE(web.detail, QString("website"));
    QCOMPARE(web.module, QString("软件工具"));
    QCOMPARE(web.column, QString("常用工具"));

    // An empty content type is reported as "tool". The l3_id shows that the record names the tab
    // that holds the item and not the column's first tab.
    SearchResult untyped = one("行李清单");
    QCOMPARE(untyped.type, QString("tool"));
    QCOMPARE(untyped.icon, QString("⚙"));
    QCOMPARE(untyped.l3_id, QString("l3-2"));

    QCOMPARE(one("重庆地图").icon, QString("🖼"));
    QCOMPARE(one("银行账单").icon, QString("📝"));

    SearchResult bm = one("网址收藏");
    QCOMPARE(bm.detail, QString("https://example.org/links"));
    QCOMPARE(bm.icon, QString("🔖"));
    QCOMPARE(bm.item_id, QString("bm-1"));
    QCOMPARE(bm.nav_id, QString("nav-home"));

    SearchResult p = one("新版发布说明");
    QCOMPARE(p.icon, QString("📝"));
    QVERIFY(p.detail.isEmpty());
    QCOMPARE(p.item_id, QString("p-1"));
    QVERIFY(!p.by_pinyin);
    // The initials of 新版发布 (xin ban fa bu) find the same post, this time flagged as a pinyin hit.
    QVERIFY(one("xbfb").by_pinyin);

    // The record survives the map form that pages hand back.
    QCOMPARE(SearchResult::from_variant(py.to_variant()), py);
}

void TestSearch::limit_and_order_of_pinyin_hits()
{
    // Column A holds 20 pinyin-only hits ("工具" = gong ju), then column B 40 substring hits.
    QList<ItemPtr> a, b;
    for (int i = 0; i < 20; ++i)
        a << item(QString("it-a%1").arg(i), QString("工具%1").arg(i));
    for (int i = 0; i < 40; ++i)
        b << item(QString("it-b%1").arg(i), QString("gj-%1").arg(i));
    QList<NavItemPtr> nav{column("nav-a", "甲", "首页", a), column("nav-b", "乙", "首页", b)};
    // nav is captured by reference, unlike in the other tests, so the list assigned to it further
    // down is seen by this same source.
    NavSearchSource source([&nav] { return nav; });
    QList<SearchResult> r = collect_search_results("gj", {&source});
    // Substring hits fill the limit; pinyin-only hits never push them out.
    QCOMPARE(r.size(), SEARCH_LIMIT);
    for (const SearchResult &x : r)
        QVERIFY2(x.name.startsWith("gj-"), qPrintable(x.name));
    // Of gj-0 to gj-39 the first 30 are kept, in the order found, although column A is visited
    // first.
    QCOMPARE(r.first().name, QString("gj-0"));
    QCOMPARE(r.last().name, QString("gj-29"));

    // With 25 substring hits, 5 pinyin hits follow them in the order found.
    b = b.mid(0, 25);
    // The old column still holds its own copy of all 40 items, so shortening b isn't enough and
    // the columns have to be built again.
    nav = {column("nav-a", "甲", "首页", a), column("nav-b", "乙", "首页", b)};
    r = collect_search_results("gj", {&source});
    QCOMPARE(r.size(), SEARCH_LIMIT);
    // The 25 substring hits take places 0 to 24. That leaves 30 - 25 = 5 places, 25 to 29, for 工具0
    // to 工具4.
    QCOMPARE(r.at(24).name, QString("gj-24"));
    QCOMPARE(r.at(25).name, QString("工具0"));
    QCOMPARE(r.at(29).name, QString("工具4"));
    QVERIFY(r.at(25).by_pinyin);
}

void TestSearch::later_sources_follow_the_navigation()
{
    const QList<NavItemPtr> nav = fixture();
    NavSearchSource source([nav] { return nav; }, synced_posts);
    FixedSource later;
    // The expected list stands in extra parentheses because the preprocessor would otherwise split
    // the macro's arguments at the comma inside the braces. The second check swaps the two
    // sources, and the order of its hits swaps with them.
    QCOMPARE(names_of(collect_search_results("考勤", {&source, &later})),
             (QStringList{"website:考勤打卡", "dlc:考勤插件"}));
    // Pinyin hits of every source come after all substring hits.
    QCOMPARE(names_of(collect_search_results("kq", {&later, &source})),
             (QStringList{"dlc:考勤插件", "website:考勤打卡", "post:Photoshop 快捷键"}));
}

void TestSearch::page_header_count_and_cards_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("title");
    QTest::newRow("none") << "abc" << 0 << "🔍  搜索结果: \"abc\"";
    QTest::newRow("thirty") << "工具" << 30 << "🔍  搜索结果: \"工具\"";
    // The query runs from a to y, 25 letters. The title keeps the 20 up to t and adds "…".
    QTest::newRow("25 characters cut to 20")
        << "abcdefghijklmnopqrstuvwxy" << 1 << "🔍  搜索结果: \"abcdefghijklmnopqrst…\"";
}

void TestSearch::page_header_count_and_cards()
{
    QFETCH(QString, query);
    QFETCH(int, count);
    QFETCH(QString, title);
    QList<SearchResult> results;
    // The records are made by hand, without a search, so the page is tested for what it shows and
    // not for what matches.
    for (int i = 0; i < count; ++i) {
        SearchResult r;
        r.name = QString("名称%1").arg(i);
        r.type = "tool";
        r.module = "首页";
        r.column = "常用";
        results << r;
    }
    SearchPage page(query, results);
    QCOMPARE(page.objectName(), QString("SearchPage"));
    QCOMPARE(page.title_label()->text(), title);
    QCOMPARE(page.count_label()->text(), QString("共 %1 条").arg(count));
    QCOMPARE(page.cards().size(), count);
    // The label exists only when there are no results; otherwise the pointer is null, which is why
    // its text is read under the check below.
    QCOMPARE(page.empty_label() != nullptr, count == 0);
    if (count == 0)
        QCOMPARE(page.empty_label()->text(), QString("  未找到匹配结果"));
}

void TestSearch::page_badges_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("color");
    QTest::newRow("column") << "column"
                            << "栏目"
                            << "#4CAF50";
    QTest::newRow("tool") << "tool"
                          << "软件工具"
                          << "#4CAF50";
    QTest::newRow("website") << "website"
                             << "网站"
                             << "#2196F3";
    QTest::newRow("text") << "text"
                          << "文本"
                          << "#FF9800";
    QTest::newRow("gallery") << "gallery"
                             << "图库"
                             << "#9C27B0";
    QTest::newRow("video") << "video"
                           << "视频"
                           << "#f44336";
    QTest::newRow("music") << "music"
                           << "音乐"
                           << "#00BCD4";
    QTest::newRow("post") << "post"
                          << "帖子"
                          << "#607D8B";
    QTest::newRow("bookmark") << "bookmark"
                              << "书签"
                              << "#795548";
    // The type FixedSource uses. The badge shows the type string itself, in the same green as a
    // column or tool.
    QTest::newRow("dlc") << "dlc"
                         << "dlc"
                         << "#4CAF50";
}

void TestSearch::page_badges()
{
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QString, color);
    SearchResult r;
    // 45 and 60 characters are longer than the 40 and 50 that the card keeps, so both texts must
    // be cut.
    r.name = QString(45, QChar(u'长'));
    r.detail = QString(60, QChar('d'));
    r.type = type;
    SearchResultCard card(r);
    QCOMPARE(card.badge()->text(), text);
    QVERIFY(card.badge()->styleSheet().contains("color: " + color));
    // Qt reads a colour of eight digits as #AARRGGBB. For "#4CAF50" the style must hold
    // "#184CAF50", the same colour with an alpha of 0x18, or 24 of 255.
    QVERIFY(card.badge()->styleSheet().contains("#18" + color.mid(1)));
    // Long names and details are cut with "…".
    const auto labels = card.findChildren<QLabel *>();
    bool name_cut = false, detail_cut = false;
    for (QLabel *l : labels) {
        // The name is compared by its end, which allows other text before it in the label, while
        // the detail must be the whole text of its label.
        name_cut = name_cut || l->text().endsWith(QString(40, QChar(u'长')) + "…");
        detail_cut = detail_cut || l->text() == QString(50, QChar('d')) + "…";
    }
    QVERIFY(name_cut);
    QVERIFY(detail_cut);
}

void TestSearch::page_buttons_emit_the_result()
{
    SearchResult r;
    r.name = "考勤打卡";
    r.type = "website";
    r.item_id = "it-2";
    SearchPage page("kq", {r});
    // The spies must be connected before the clicks, since they record only what is emitted
    // afterwards. click() emits at once, so no waiting is needed. One signal in each spy shows
    // that neither button triggers the other's signal.
    QSignalSpy locate(&page, &SearchPage::result_locate);
    QSignalSpy open(&page, &SearchPage::result_open);
    page.cards().first()->locate_button()->click();
    page.cards().first()->open_button()->click();
    QCOMPARE(locate.size(), 1);
    QCOMPARE(open.size(), 1);
    // The first first() picks the emission and the second its first argument, a QVariant from
    // which the whole record is read back.
    QCOMPARE(locate.first().first().value<SearchResult>().item_id, QString("it-2"));
    QCOMPARE(page.cards().first()->locate_button()->text(), QString("📍 定位栏目"));
    QCOMPARE(page.cards().first()->open_button()->text(), QString("▶ 直接打开"));
}

void TestSearch::page_live_filter()
{
    SearchResult a, b;
    a.name = "考勤打卡";
    b.name = "网址收藏";
    SearchPage page("x", {a, b});
    // isVisible() is false for a child of a window that isn't shown, so without this call the
    // checks for visible cards would fail.
    page.show();
    // "wz" fits the initials of 网址 but not k, q, d, k of 考勤打卡. The filter hides a card and leaves
    // it in cards(), so the positions 0 and 1 stay valid.
    page.filter_by_text("wz");
    QVERIFY(!page.cards().at(0)->isVisible());
    QVERIFY(page.cards().at(1)->isVisible());
    page.filter_by_text("");
    QVERIFY(page.cards().at(0)->isVisible());
}

// Creates the application object that the widgets in the page tests need, then runs the slots. The
// .moc include below is required because a class with Q_OBJECT is declared in this .cpp and not in
// a header.
QTEST_MAIN(TestSearch)
#include "tst_search.moc"
