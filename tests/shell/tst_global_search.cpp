// Global search in the window: the results page replaces its predecessor, locate switches module,
// column and tab before highlighting, open acts without changing the view, pages that search
// themselves plug in, and the live filter narrows the current page and is undone when cleared.
#include "core/config_manager.h"
#include "core/resources.h"
#include "library/content_page.h"
#include "platform/fake_platform.h"
#include "shell/main_window.h"
#include "shell/page_registry.h"
#include "shell/search_page.h"
#include "shell/sidebar.h"
#include "shell/top_bar.h"
#include "test_box.h"
#include "ui/tool_card.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

using namespace vexlo;

namespace {

// A synced forum column's page: remembers which posts it was asked to expand.
class ProbeForum : public QWidget
{
    Q_OBJECT
public:
    // Gets one entry per call, so repeated requests for the same post show up in its size.
    QStringList expanded;
    // The window cannot know this class, which is local to the test, so the call has to go by name
    // through the meta-object. Name and parameter type must therefore match what the window asks
    // for.
    Q_INVOKABLE void expand_post(const QString &id) { expanded << id; }
};

// A page that searches its own content, as the workbench does.
class ProbeWorkbench : public QWidget
{
    Q_OBJECT
public:
    QStringList selected;
    Q_INVOKABLE QVariantList collect_search_results(const QString &text)
    {
        QVariantList out;
        // Matches a part of the name or exactly "kq", the pinyin initials of 考勤. The map gives
        // name, tab and item but no module, column or type; the test expects the window to add
        // those.
        if (QStringLiteral("考勤插件").contains(text) || text == QLatin1String("kq"))
            out << QVariantMap{
                {"name", QStringLiteral("考勤插件")}, {"tab_key", "tested"}, {"item_id", "dlc-7"}};
        return out;
    }
    // Joins tab and id, so that one comparison such as "tested/dlc-7" checks both arguments and
    // the number of calls.
    Q_INVOKABLE void select_item_by_id(const QString &tab, const QString &id) { selected << tab + "/" + id; }
};

ItemPtr item(const QString &id, const QString &name, const QString &type, const QString &url = QString())
{
    auto i = std::make_shared<Item>();
    i->id = id;
    i->name = name;
    i->content_type = type;
    i->url = url;
    return i;
}

} // namespace

// Each test builds its own MainWindow on the store of a fresh TestBox and drives it through the
// search box or submit_search. The page factories and the fake platform are shared by the tests,
// so columns a test needs are added to the store before its window is built.
class TestGlobalSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void empty_query_does_nothing();
    void second_search_replaces_the_first();
    void locate_item_switches_module_column_and_tab();
    void locate_column_of_module_without_button();
    void post_of_unopened_column();
    void open_website_item_keeps_the_view();
    void open_without_browser_tells_the_user();
    void pages_that_search_themselves();
    void live_filter_narrows_and_clearing_restores();

private:
    // Adds a column "测试工具" (module 软件工具) with two tabs; the second holds 考勤打卡.
    NavItemPtr add_tools_column();
    // Returns the first result with exactly this name, or an empty SearchResult. A caller can tell
    // a miss by the empty name.
    SearchResult find(MainWindow &w, const QString &query, const QString &name);

    std::unique_ptr<TestBox> m_box;
    platform::FakePlatform m_fake;
};

void TestGlobalSearch::initTestCase()
{
    init_resources();
    platform::set_current(&m_fake);
    register_content_page();
    // The probes take the place of the real pages for these kinds. Columns with items keep the
    // real content page, since tabs, cards and the filter are tested on it.
    register_page(PageKind::ForumList,
                  [](const NavItemPtr &, MainWindow *, QWidget *) { return new ProbeForum; });
    register_page(PageKind::Workbench,
                  [](const NavItemPtr &, MainWindow *, QWidget *) { return new ProbeWorkbench; });
    register_page(PageKind::Home, [](const NavItemPtr &, MainWindow *, QWidget *) { return new QWidget; });
}

void TestGlobalSearch::init()
{
    m_box = std::make_unique<TestBox>();
    // The fake outlives the single test, so addresses opened by the one before must be dropped or
    // the counts would be wrong.
    m_fake.opened.clear();
}

void TestGlobalSearch::cleanup()
{
    // A line edit's clear button fades with an animation of no parent that deletes itself at its
    // next step once the button is gone: let that step run, or the animation outlives the test.
    QTest::qWait(50);
    // Comes after the wait, so whatever still runs in the event loop finds the box in place.
    m_box.reset();
}

NavItemPtr TestGlobalSearch::add_tools_column()
{
    ConfigManager &cfg = ConfigManager::instance();
    auto n = std::make_shared<NavItem>();
    n->id = "nav-test0001";
    n->name = "测试工具";
    n->module = "软件工具";
    // An order of 99 sorts the column behind those with a lower number, so it is not the one a
    // module switch opens first.
    n->order = 99;
    n->has_l3_tabs = true;
    auto t1 = std::make_shared<Tab>();
    t1->id = "l3-t1";
    t1->name = "一";
    t1->tools << item("it-1", "网址收藏夹", "website", "https://one.example");
    auto t2 = std::make_shared<Tab>();
    t2->id = "l3-t2";
    t2->name = "二";
    t2->order = 1;
    // The item searched for lies in the second tab on purpose. In the first, locating it would
    // succeed without a change of tab.
    t2->tools << item("it-2", "考勤打卡", "website", "https://kq.example");
    n->l3_tabs << t1 << t2;
    // The store takes a whole list, so the present one is copied, extended and set again. The
    // returned pointer is the record put in that list, so a test can still add items through it
    // before it builds a window.
    QList<NavItemPtr> all = cfg.nav_items();
    all << n;
    cfg.set_nav_items(all);
    return n;
}

SearchResult TestGlobalSearch::find(MainWindow &w, const QString &query, const QString &name)
{
    for (const SearchResult &r : w.collect_search_results(query))
        if (r.name == name)
            return r;
    return {};
}

void TestGlobalSearch::empty_query_does_nothing()
{
    MainWindow w(ConfigManager::instance());
    QWidget *before = w.content_area()->currentWidget();
    // The blanks are cut off first, which leaves an empty query. Return must then neither change
    // the page nor leave a results page in the cache.
    w.top_bar()->search_box()->setText("   ");
    QTest::keyClick(w.top_bar()->search_box(), Qt::Key_Return);
    QCOMPARE(w.content_area()->currentWidget(), before);
    QVERIFY(!w.cached_page(MainWindow::SEARCH_PAGE_KEY));
}

void TestGlobalSearch::second_search_replaces_the_first()
{
    MainWindow w(ConfigManager::instance());
    w.switch_module("软件工具");
    // The blanks around the word are there to be removed: the page's query below is "软件" without
    // them.
    w.top_bar()->search_box()->setText("  软件 ");
    QTest::keyClick(w.top_bar()->search_box(), Qt::Key_Return);
    // A QPointer becomes null when its page is deleted, which is how the test later sees that the
    // first results page is gone.
    QPointer<SearchPage> first = qobject_cast<SearchPage *>(w.content_area()->currentWidget());
    QVERIFY(first);
    QCOMPARE(first->query(), QString("软件"));
    QVERIFY(!first->cards().isEmpty());
    // Every sidebar button is unchecked; module and sidebar stay as they were.
    for (QPushButton *b : w.sidebar()->buttons())
        QVERIFY(!b->isChecked());
    QCOMPARE(w.config().active_module(), QString("软件工具"));
    QVERIFY(w.top_bar()->module_button("软件工具")->isChecked());

    // The count has to stay the same over the second search: one results page enters the stack and
    // the old one leaves it at once, even before it is deleted.
    const int count = w.content_area()->count();
    w.submit_search("rj");
    auto *second = qobject_cast<SearchPage *>(w.content_area()->currentWidget());
    QVERIFY(second && second != first);
    QCOMPARE(w.content_area()->count(), count);
    // No event loop runs between these lines, so a page given to deleteLater would still exist.
    // Sending the deferred deletions by hand carries them out now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());
    // The pinyin query finds the same columns.
    QVERIFY(!second->cards().isEmpty());
    // "rj" are the pinyin initials of 软件, so a column with that word in its name is found without
    // typing Chinese.
    QCOMPARE(second->cards().first()->result().name, QString("关于软件"));
}

void TestGlobalSearch::locate_item_switches_module_column_and_tab()
{
    const NavItemPtr col = add_tools_column();
    MainWindow w(ConfigManager::instance());
    w.submit_search("kq");
    auto *page = qobject_cast<SearchPage *>(w.content_area()->currentWidget());
    QVERIFY(page);
    SearchResultCard *card = nullptr;
    // Picks the card by item id, because other entries may match the same query and the order of
    // the cards is not the subject here.
    for (SearchResultCard *c : page->cards())
        if (c->result().item_id == "it-2")
            card = c;
    QVERIFY(card);
    QCOMPARE(card->result().l3_id, QString("l3-t2"));
    // submit_search was called directly, so the box is filled by hand to show that locating
    // empties it.
    w.top_bar()->search_box()->setText("kq");
    card->locate_button()->click();

    QCOMPARE(w.config().active_module(), QString("软件工具"));
    QVERIFY(w.top_bar()->module_button("软件工具")->isChecked());
    QVERIFY(w.top_bar()->search_box()->text().isEmpty());
    auto *content = qobject_cast<ContentPage *>(w.content_area()->currentWidget());
    QVERIFY(content);
    QCOMPARE(content->nav()->id, col->id);
    QVERIFY(w.sidebar()->buttons().value(col->id)->isChecked());
    // The item lies in the second tab: the page switches to it and highlights the card.
    QTRY_COMPARE(content->current_tab_id(), QString("l3-t2"));
    QTRY_VERIFY(content->card_for("it-2") && !content->card_for("it-2")->styleSheet().isEmpty());
}

void TestGlobalSearch::locate_column_of_module_without_button()
{
    ConfigManager &cfg = ConfigManager::instance();
    auto n = std::make_shared<NavItem>();
    n->id = "nav-work0001";
    n->name = "工作相关";
    // Column and module share the name 工作相关, and the top bar has no button for this module. "gzxg"
    // are the pinyin initials of the name.
    n->module = "工作相关";
    QList<NavItemPtr> all = cfg.nav_items();
    all << n;
    cfg.set_nav_items(all);
    MainWindow w(cfg);
    const SearchResult r = find(w, "gzxg", "工作相关");
    QCOMPARE(r.type, QString("column"));
    QCOMPARE(r.detail, QString("工作相关 栏目"));
    w.submit_search("gzxg");
    w.locate_result(r);
    QCOMPARE(w.sidebar()->current_module(), QString("工作相关"));
    // The window is never shown in this test, so isVisible would be false in any case. isHidden
    // tells whether the sidebar itself was hidden.
    QVERIFY(!w.sidebar()->isHidden());
    // With no button for the module, a button left checked would point to the wrong one, so all of
    // them have to be off.
    for (const QString &m : TopBar::module_names())
        QVERIFY(!w.top_bar()->module_button(m)->isChecked());
    QCOMPARE(w.content_area()->currentWidget(), w.cached_page(n->id));
}

void TestGlobalSearch::post_of_unopened_column()
{
    MainWindow w(ConfigManager::instance());
    // Answers with a post for one column and with an empty array for the others, so a result can
    // belong to 软件资讯 alone.
    w.set_synced_posts_lookup([](const QString &column) {
        return column == QStringLiteral("软件资讯")
                   ? QJsonArray{QJsonObject{{"id", "p-5"}, {"title", QStringLiteral("新版发布说明")}}}
                   : QJsonArray();
    });
    // "xbfb" are the initials of 新版发布, the first four characters of the title, so a part of the
    // pinyin is enough to match.
    const SearchResult r = find(w, "xbfb", "新版发布说明");
    QCOMPARE(r.type, QString("post"));
    QCOMPARE(r.item_id, QString("p-5"));
    w.submit_search("xbfb");
    QWidget *results = w.content_area()->currentWidget();
    // Open: the column's page was never built, nothing visible happens.
    w.open_result(r);
    // With no page built, opening must not build one behind the user's back: the results stay in
    // view and the cache has no entry for the column.
    QCOMPARE(w.content_area()->currentWidget(), results);
    QVERIFY(!w.cached_page(r.nav_id));
    // Locate: the column opens and the post is expanded a moment later.
    w.locate_result(r);
    auto *forum = qobject_cast<ProbeForum *>(w.content_area()->currentWidget());
    QVERIFY(forum);
    // Still empty right after locate_result returns. The expansion is delayed, so the next line
    // waits for it.
    QVERIFY(forum->expanded.isEmpty());
    QTRY_COMPARE(forum->expanded, QStringList{"p-5"});
    // Open on a built page expands at once without changing the view.
    w.submit_search("xbfb");
    w.open_result(r);
    // One entry comes from locating and one from opening. No polling is needed, since on a page
    // already built the call is made at once.
    QCOMPARE(forum->expanded.size(), 2);
    QVERIFY(qobject_cast<SearchPage *>(w.content_area()->currentWidget()));
}

void TestGlobalSearch::open_website_item_keeps_the_view()
{
    add_tools_column();
    MainWindow w(ConfigManager::instance());
    w.submit_search("考勤");
    auto *page = qobject_cast<SearchPage *>(w.content_area()->currentWidget());
    QVERIFY(page && !page->cards().isEmpty());
    w.top_bar()->search_box()->setText("考勤");
    // The only item matching 考勤 is the one added above, so the first card is the right one.
    page->cards().first()->open_button()->click();
    // The fake notes the address instead of starting a browser, and the list of one proves that it
    // was asked once.
    QCOMPARE(m_fake.opened, QList<QUrl>{QUrl("https://kq.example")});
    QCOMPARE(w.content_area()->currentWidget(), page);
    QVERIFY(w.top_bar()->search_box()->text().isEmpty());
}

void TestGlobalSearch::open_without_browser_tells_the_user()
{
    add_tools_column();
    MainWindow w(ConfigManager::instance());
    w.show();
    m_fake.open_url_fails = true;
    w.open_result(find(w, "考勤", "考勤打卡"));
    // Switched off before the first check. The fake is shared, and a check that failed earlier
    // would leave the next tests without a browser.
    m_fake.open_url_fails = false;
    // A failing attempt is noted as well, so one entry means that the window tried once and did
    // not repeat it.
    QCOMPARE(m_fake.opened.size(), 1);
    // Finds the message box by object name among the top-level windows and passes over hidden
    // ones. Null means it is not there yet.
    auto no_browser_box = []() -> QMessageBox * {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == "NoBrowserBox" && top->isVisible())
                return qobject_cast<QMessageBox *>(top);
        return nullptr;
    };
    QMessageBox *box = nullptr;
    // The condition assigns on purpose. It is evaluated again until the box exists, and `box` then
    // holds it for the checks below.
    QTRY_VERIFY((box = no_browser_box()));
    QVERIFY(box->text().startsWith("无法打开网址：没有找到可用的浏览器。"));
    QVERIFY(box->text().contains("https://kq.example"));
    box->close();
}

void TestGlobalSearch::pages_that_search_themselves()
{
    MainWindow w(ConfigManager::instance());
    // Not built yet: nothing from the workbench.
    QVERIFY(find(w, "kq", "考勤插件").name.isEmpty());
    // Entering the module builds the page. From then on its results are included, even after the
    // switch back to 首页 has put it out of sight.
    w.switch_module("游戏工作台");
    auto *bench = qobject_cast<ProbeWorkbench *>(w.cached_page("nav-workbench"));
    QVERIFY(bench);
    w.switch_module("首页");
    const SearchResult r = find(w, "kq", "考勤插件");
    // The probe gave none of type, module, column id and pinyin mark. The window adds them, and a
    // later locate_result needs them to find its way back to the page.
    QCOMPARE(r.type, QString("dlc"));
    QCOMPARE(r.module, QString("游戏工作台"));
    QCOMPARE(r.nav_id, QString("nav-workbench"));
    QVERIFY(r.by_pinyin);
    w.locate_result(r);
    QCOMPARE(w.content_area()->currentWidget(), bench);
    QCOMPARE(bench->selected, QStringList{"tested/dlc-7"});
}

void TestGlobalSearch::live_filter_narrows_and_clearing_restores()
{
    const NavItemPtr col = add_tools_column();
    // Goes through the shared record into the first tab, beside "it-1", so that one tab holds a
    // card that matches and one that does not.
    col->l3_tabs.first()->tools << item("it-3", "考试报名", "website", "https://ks.example");
    MainWindow w(ConfigManager::instance());
    w.resize(1200, 800);
    // The window has to be on screen here, as isVisible is false for each child of a window never
    // shown.
    w.show();
    w.switch_module("软件工具");
    w.show_page(col->id);
    auto *content = qobject_cast<ContentPage *>(w.content_area()->currentWidget());
    QVERIFY(content);
    QLineEdit *box = w.top_bar()->search_box();
    // Real key strokes drive the live filter. "ks" fits 考试报名 by its initials and does not fit
    // 网址收藏夹.
    QTest::keyClicks(box, "ks");
    QVERIFY(content->card_for("it-3")->isVisible());
    QVERIFY(!content->card_for("it-1")->isVisible());
    // Submitting leaves the column for the results page; clearing the box there restores the
    // column that was narrowed.
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(qobject_cast<SearchPage *>(w.content_area()->currentWidget()));
    box->clear();
    // The column lies behind the results page, where isVisible is false for all its cards.
    // isHidden reads the card's own state, which is what the filter had changed.
    QVERIFY(!content->card_for("it-1")->isHidden());
}

QTEST_MAIN(TestGlobalSearch)
#include "tst_global_search.moc"
