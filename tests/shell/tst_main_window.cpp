// The main window: routing, page cache, module switching, column limit, column-sync application,
// geometry persistence, the close path and the resize bands.
#include "core/config_manager.h"
#include "core/json_file.h"
#include "core/resources.h"
#include "library/content_page.h"
#include "platform/fake_platform.h"
#include "shell/main_window.h"
#include "shell/page_registry.h"
#include "shell/settings_dialog.h"
#include "shell/sidebar.h"
#include "shell/top_bar.h"
#include "shell/window_edges.h"
#include "test_box.h"
#include "ui/action_toast.h"

#include <QPointer>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QtTest>

using namespace vexlo;

// addColumn and QFETCH carry their values in a QVariant, which needs these types known to the
// meta-type system.
Q_DECLARE_METATYPE(vexlo::HitArea)
Q_DECLARE_METATYPE(vexlo::PageKind)
Q_DECLARE_METATYPE(vexlo::NavItemPtr)

namespace {

// Makes a record with just the three fields that routing looks at. It has no module and is not
// added to the store.
NavItemPtr nav(const QString &name, const QString &type, const QString &page_type)
{
    auto n = std::make_shared<NavItem>();
    n->name = name;
    n->type = type;
    n->page_type = page_type;
    return n;
}

// A software page with work under way while `busy` is set.
class BusyPage : public QLabel
{
    Q_OBJECT
public:
    explicit BusyPage(const NavItemPtr &n) : QLabel(n->name) {}
    // Called by name through the meta-object, as the window cannot know this class. The tests
    // start and end the "work" by setting `busy`.
    Q_INVOKABLE bool is_busy() const { return busy; }
    bool busy = false;
};

// A page that remembers which column built it.
class ProbePage : public QLabel
{
public:
    // Has no Q_OBJECT, so qobject_cast cannot tell it from a plain QLabel. Tests that need nav_id
    // use static_cast, or dynamic_cast where the type itself is in question.
    explicit ProbePage(const NavItemPtr &n, QWidget *parent = nullptr)
        : QLabel(n->name, parent), nav_id(n->id)
    {
    }
    QString nav_id;
};

// Counts content and forum pages. The home factory leaves it alone, and init sets it back to 0
// before each test.
int built_pages = 0;
// The parent the last content page was built under.
QPointer<QWidget> built_under;

} // namespace

// Each test builds its window on the store of a fresh TestBox, whose columns are the packaged
// ones, and reads results from the store, the files on disk and the page stack. Page factories are
// registered for the whole program, so a test that changes one must put it back before it ends.
// Kinds without a factory show the placeholder page.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void routing_data();
    void routing();
    void hit_test_data();
    void hit_test();
    void starts_on_home_module();
    void pages_are_built_once_and_cached();
    void unknown_page_kind_shows_placeholder();
    void module_switching_data();
    void module_switching();
    void column_limit();
    void rename_column();
    void column_sync_rebuilds_visible_software_page();
    void guarded_page_failure_keeps_current_page();
    void geometry_round_trip_and_maximised();
    void close_without_tray_quits();
    void tray_restore_un_minimises();
    void column_sync_keeps_busy_page_until_idle();
    void late_supporters_page_does_not_take_over();
    void data_import_rebuilds_in_the_module_shown();
    void theme_change_releases_hidden_pages();
    void imported_bookmarks_show_on_the_open_page();
    void deleted_column_leaves_and_undo_brings_it_back();

private:
    std::unique_ptr<TestBox> m_box;
    platform::FakePlatform m_fake;
};

void TestMainWindow::initTestCase()
{
    // The store starts from the packaged default navigation, as the program does.
    init_resources();
    platform::set_current(&m_fake);
    // Passes `parent` on and notes it, so a test can check that content pages are created directly
    // inside the stack.
    register_page(PageKind::Content, [](const NavItemPtr &n, MainWindow *, QWidget *parent) {
        ++built_pages;
        built_under = parent;
        return new ProbePage(n, parent);
    });
    register_page(PageKind::ForumList, [](const NavItemPtr &n, MainWindow *, QWidget *) {
        ++built_pages;
        return new ProbePage(n);
    });
    register_page(PageKind::Home,
                  [](const NavItemPtr &n, MainWindow *, QWidget *) { return new ProbePage(n); });
}

void TestMainWindow::init()
{
    m_box = std::make_unique<TestBox>();
    // The factories count for the whole run, so each test starts again from 0.
    built_pages = 0;
}

void TestMainWindow::cleanup()
{
    m_box.reset();
}

void TestMainWindow::routing_data()
{
    QTest::addColumn<NavItemPtr>("item");
    QTest::addColumn<PageKind>("kind");
    // The rows fix the order of the rules: the type "about" is asked first, then the name 首页, then
    // page_type. That is why this row is About in spite of its name.
    QTest::newRow("about wins over home name") << nav("首页", "about", "") << PageKind::About;
    // The name wins over "forum_list", so the home column goes to its own page even with a
    // page_type of another kind.
    QTest::newRow("home by name") << nav("首页", "", "forum_list") << PageKind::Home;
    QTest::newRow("forum list") << nav("软件资讯", "", "forum_list") << PageKind::ForumList;
    QTest::newRow("remote html") << nav("x", "", "remote_html") << PageKind::RemoteHtml;
    QTest::newRow("game center") << nav("x", "", "game_center") << PageKind::GameCenter;
    QTest::newRow("video zone") << nav("x", "", "video_zone") << PageKind::VideoZone;
    QTest::newRow("image zone") << nav("x", "", "image_zone") << PageKind::ImageZone;
    QTest::newRow("music zone") << nav("x", "", "music_zone") << PageKind::MusicZone;
    QTest::newRow("lucky wheel") << nav("x", "", "lucky_wheel") << PageKind::LuckyWheel;
    QTest::newRow("workbench") << nav("x", "", "workbench") << PageKind::Workbench;
    QTest::newRow("software zone") << nav("x", "", "software_zone") << PageKind::SoftwareZone;
    QTest::newRow("grid") << nav("x", "", "grid") << PageKind::Content;
    QTest::newRow("absent") << nav("x", "", "") << PageKind::Content;
    // Neither value is known, and the column still gets a content page. Records with a page_type
    // this program does not know stay usable.
    QTest::newRow("unknown") << nav("x", "module", "something_new") << PageKind::Content;
}

void TestMainWindow::routing()
{
    QFETCH(NavItemPtr, item);
    QFETCH(PageKind, kind);
    QCOMPARE(route_for(*item), kind);
}

void TestMainWindow::hit_test_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    // The bands are 6 pixels wide. A point is at the left with x < 6 and at the right with x >
    // 794, and the same holds for y with 6 and 594. Where two bands meet the answer is the corner.
    QTest::addColumn<HitArea>("area");
    // Window 800 x 600.
    QTest::newRow("5 from left, 3 from top") << 5 << 3 << HitArea::TopLeft;
    // 6 is not less than 6, so this is the first column of pixels inside. The row with 794 tests
    // the matching limit on the right, as 794 is not greater than 800 - 6.
    QTest::newRow("exactly 6 from left") << 6 << 300 << HitArea::None;
    QTest::newRow("left") << 0 << 300 << HitArea::Left;
    QTest::newRow("right band starts past w-6") << 795 << 300 << HitArea::Right;
    QTest::newRow("w-6 is inside") << 794 << 300 << HitArea::None;
    QTest::newRow("top right") << 799 << 0 << HitArea::TopRight;
    // 2 lies below 6 and 598 above 594, so both bands apply and give the corner.
    QTest::newRow("bottom left") << 2 << 598 << HitArea::BottomLeft;
    QTest::newRow("bottom right") << 799 << 599 << HitArea::BottomRight;
    QTest::newRow("top") << 400 << 5 << HitArea::Top;
    QTest::newRow("bottom") << 400 << 595 << HitArea::Bottom;
    QTest::newRow("inside") << 400 << 300 << HitArea::None;
}

void TestMainWindow::hit_test()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(HitArea, area);
    // The qualified name is needed: inside the class, plain hit_test would mean this test method.
    QCOMPARE(vexlo::hit_test(x, y, 800, 600), area);
}

void TestMainWindow::starts_on_home_module()
{
    ConfigManager &cfg = ConfigManager::instance();
    // Stores another module first. The window must not take it up but go back to 首页 and store
    // that.
    cfg.set_active_module("娱乐中心");
    MainWindow w(cfg);
    QCOMPARE(cfg.active_module(), QString("首页"));
    QCOMPARE(w.sidebar()->current_module(), QString("首页"));
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w.objectName(), QString("MainWindow"));
    QCOMPARE(w.content_area()->objectName(), QString("ContentArea"));
    // The home column (lowest order of the module) is shown.
    auto *page = qobject_cast<QLabel *>(w.content_area()->currentWidget());
    QVERIFY(page);
    QCOMPARE(page->text(), QString("首页"));
    // The icon belongs to a window put away in the tray, so it stays hidden while the program
    // starts normally.
    QVERIFY(!w.tray_icon()->isVisible());
}

void TestMainWindow::pages_are_built_once_and_cached()
{
    ConfigManager &cfg = ConfigManager::instance();
    MainWindow w(cfg);
    const NavItemPtr tools = cfg.nav_items().at(2);
    // Read after the window is built, so pages built at the start do not count.
    const int before = built_pages;
    w.show_page(tools->id);
    w.show_page(cfg.nav_items().at(3)->id);
    w.show_page(tools->id);
    // Three visits to two columns make two pages; the third visit takes the first page from the
    // cache.
    QCOMPARE(built_pages, before + 2);
    QCOMPARE(static_cast<ProbePage *>(w.content_area()->currentWidget())->nav_id, tools->id);
    // Built in place: a page moved into the stack after its construction is styled twice.
    QCOMPARE(built_under.data(), static_cast<QWidget *>(w.content_area()));
    const int count = w.content_area()->count();
    // An id that no column has is passed over: no page is added to the stack, not even a
    // placeholder.
    w.show_page("nav-doesnotexist");
    QCOMPARE(w.content_area()->count(), count);
}

void TestMainWindow::unknown_page_kind_shows_placeholder()
{
    ConfigManager &cfg = ConfigManager::instance();
    MainWindow w(cfg);
    // No factory is registered for this column's kind, which is the case the test needs.
    w.show_page("nav-gamecenter");
    QWidget *page = w.content_area()->currentWidget();
    QCOMPARE(page->objectName(), QString("UnavailablePage"));
    const QList<QLabel *> labels = page->findChildren<QLabel *>();
    bool names_column = false;
    // The name may stand in one of several labels, so a single one that contains it is enough.
    for (QLabel *l : labels)
        names_column = names_column || l->text().contains("游戏中心");
    QVERIFY(names_column);
    // The placeholder is cached like a real page, so another visit does not build it again.
    QCOMPARE(w.cached_page("nav-gamecenter"), page);
}

void TestMainWindow::module_switching_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<bool>("sidebar_visible");
    QTest::addColumn<QString>("shown_name"); // "" = nothing new shown
    QTest::newRow("entertainment shows its lowest order") << "娱乐中心" << true << "游戏中心";
    QTest::newRow("software tools") << "软件工具" << true << "Vexlo自制";
    // This module has no columns, so there is nothing to open and the page shown before stays,
    // while module and sidebar still change.
    QTest::newRow("module of the configuration without columns") << "工作相关" << true << "";
    QTest::newRow("workbench hides the sidebar") << "游戏工作台" << false << "游戏工作台";
}

void TestMainWindow::module_switching()
{
    QFETCH(QString, module);
    QFETCH(bool, sidebar_visible);
    QFETCH(QString, shown_name);
    ConfigManager &cfg = ConfigManager::instance();
    MainWindow w(cfg);
    w.show();
    QWidget *home = w.content_area()->currentWidget();
    // Set up before the switch, since the signal may be sent during the call.
    QSignalSpy sync(&w, &MainWindow::column_sync_requested);
    w.switch_module(module);
    QCOMPARE(cfg.active_module(), module);
    // A second manager reads the folder of the settings file from disk, so the value proves to be
    // saved and not just held in memory. section cuts the file name off: "/a/b/x.json" gives
    // "/a/b".
    QCOMPARE(ConfigManager(cfg.settings_path().section('/', 0, -2), {}).active_module(), module); // saved
    QCOMPARE(w.sidebar()->isVisible(), sidebar_visible);
    QWidget *current = w.content_area()->currentWidget();
    if (shown_name.isEmpty()) {
        QCOMPARE(current, home);
    } else {
        // A module may open on the placeholder, whose title is a child label, or on a probe page,
        // which is a label itself. Both cases end in one text to compare.
        auto *label = current->findChild<QLabel *>("UnavailableTitle");
        const QString text = label ? label->text() : qobject_cast<QLabel *>(current)->text();
        QVERIFY2(text.contains(shown_name), qPrintable(text));
    }
    // Only 软件工具 among these modules asks for a column sync, once for each call, whether or not it
    // is shown already.
    QCOMPARE(sync.count(), module == "软件工具" ? 1 : 0);
    if (module == "软件工具") {
        w.switch_module(module); // entering again asks again
        QCOMPARE(sync.count(), 2);
    }
}

void TestMainWindow::column_limit()
{
    ConfigManager &cfg = ConfigManager::instance();
    MainWindow w(cfg);
    w.switch_module("娱乐中心");
    int count = 0;
    // Begins at -1, so that even a first column with order 0 raises it.
    int max_order = -1;
    for (const NavItemPtr &n : cfg.nav_items())
        if (n->module == "娱乐中心") {
            ++count;
            max_order = std::max(max_order, n->order);
        }
    // Makes sure the loop below adds at least one column. With a full module it would be skipped
    // and prove nothing.
    QVERIFY(count > 0 && count < MAX_COLUMNS_PER_MODULE);
    while (count < MAX_COLUMNS_PER_MODULE) {
        const NavItemPtr n = w.add_column(QString("新栏目%1").arg(count));
        QVERIFY(n);
        // A new column goes behind the highest order in its module, not behind the number of
        // columns. With orders 0, 2 and 5 the next is 6. The increment keeps the expected value in
        // step for the next round.
        QCOMPARE(n->order, ++max_order);
        QCOMPARE(n->module, QString("娱乐中心"));
        QCOMPARE(n->icon, QString("📄"));
        QVERIFY(n->id.startsWith("nav-"));
        ++count;
    }
    const int total = cfg.nav_items().size();
    // At the limit the window returns a null pointer and adds nothing, so the total below is
    // unchanged.
    QVERIFY(!w.add_column("第十一个"));
    QCOMPARE(cfg.nav_items().size(), total);
    // Saved, and the new column is not opened.
    const JsonReadResult r = read_json_file(cfg.nav_items_path());
    QCOMPARE(r.value.toArray().size(), total);
    QVERIFY(!w.cached_page(cfg.nav_items().last()->id));
}

void TestMainWindow::rename_column()
{
    ConfigManager &cfg = ConfigManager::instance();
    MainWindow w(cfg);
    const NavItemPtr n = cfg.nav_items().at(4);
    // Emitting the sidebar's signal stands for the finished edit in the sidebar. The window has to
    // pass the new name to the record and save it.
    Q_EMIT w.sidebar()->nav_renamed(n->id, "改名后");
    QCOMPARE(n->name, QString("改名后"));
    const JsonReadResult r = read_json_file(cfg.nav_items_path());
    // Reads the file at the same position, which shows too that a rename does not reorder the
    // list.
    QCOMPARE(r.value.toArray().at(4).toObject().value("name").toString(), QString("改名后"));
}

void TestMainWindow::column_sync_rebuilds_visible_software_page()
{
    ConfigManager &cfg = ConfigManager::instance();
    MainWindow w(cfg);
    w.switch_module("软件工具");
    NavItemPtr news;
    for (const NavItemPtr &n : cfg.nav_items())
        if (n->name == "软件资讯")
            news = n;
    // The column must have posts at first, or the later check that the flag is gone would mean
    // nothing.
    QVERIFY(news && news->has_posts);
    w.show_page(news->id);
    QPointer<QWidget> old_page = w.content_area()->currentWidget();
    const NavItemPtr tools = cfg.nav_items().at(2); // a home column stays cached
    w.show_page(tools->id);
    QPointer<QWidget> home_column_page = w.cached_page(tools->id);
    w.show_page(news->id);

    // Just the first entry can be applied. The second names a column that does not exist and the
    // third is no object; both must be passed over without stopping the rest.
    const QJsonObject result{{"36", QJsonObject{{"_target", "软件资讯"}, {"list", QJsonArray()}}},
                             {"62", QJsonObject{{"_target", "不存在"}}},
                             {"x", QJsonValue("not an object")}};
    w.apply_column_sync(result);
    // A synced column becomes protected and changes from posts to tabs, in memory here and in the
    // saved file below.
    QVERIFY(news->is_protected);
    QVERIFY(news->has_l3_tabs);
    QVERIFY(!news->has_posts);
    const JsonReadResult r = read_json_file(cfg.nav_items_path());
    for (const QJsonValue &v : r.value.toArray()) {
        if (v.toObject().value("id").toString() == news->id) {
            // The key itself has to be absent from the file, not merely empty.
            QVERIFY(!v.toObject().contains("posts"));
            QCOMPARE(v.toObject().value("protected").toBool(), true);
        }
    }
    QWidget *fresh = w.cached_page(news->id);
    QVERIFY(fresh && fresh != old_page.data());
    QCOMPARE(w.content_area()->currentWidget(), fresh);
    // The new page is in place at once, while the old one is deleted later by the event loop, so
    // this line waits.
    QTRY_VERIFY(old_page.isNull()); // destroyed
    QVERIFY(!home_column_page.isNull());
    // The same page object as before: columns of other modules are not touched by the sync.
    QCOMPARE(w.cached_page(tools->id), home_column_page.data());
}

void TestMainWindow::guarded_page_failure_keeps_current_page()
{
    // The return type is written out because a body that only throws gives the compiler none to
    // deduce. The exception's text must turn up in the message box.
    register_page(PageKind::SoftwareZone, [](const NavItemPtr &, MainWindow *, QWidget *) -> QWidget * {
        throw std::runtime_error("目录不可用");
    });
    ConfigManager &cfg = ConfigManager::instance();
    auto zone = std::make_shared<NavItem>();
    zone->id = "nav-5aaa0001";
    zone->name = "软件下载";
    zone->module = "软件工具";
    zone->page_type = "software_zone";
    QList<NavItemPtr> list = cfg.nav_items();
    list << zone;
    // Stored before the window is built, so the window knows the column from its start.
    cfg.set_nav_items(list);
    MainWindow w(cfg);
    QWidget *current = w.content_area()->currentWidget();
    w.show_page(zone->id);
    QCOMPARE(w.content_area()->currentWidget(), current);
    QVERIFY(!w.cached_page(zone->id));
    // show_page has already returned while the box is open, so it is a child that does not block.
    // It is looked up by its object name.
    auto *box = w.findChild<QMessageBox *>("PageLoadFailedBox");
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QString("加载失败"));
    QCOMPARE(box->text(), QString("软件下载区加载失败。\n\n错误: 目录不可用"));
    box->close();
    // An empty factory takes the place of the throwing one, so later tests do not run into it.
    register_page(PageKind::SoftwareZone, {});
}

void TestMainWindow::geometry_round_trip_and_maximised()
{
    ConfigManager &cfg = ConfigManager::instance();
    // Outlives the block, at whose end the first window is destroyed. The second window can then
    // learn the size from the store alone.
    QRect normal;
    {
        MainWindow w(cfg);
        w.show();
        w.setGeometry(120, 80, 900, 640);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Read back after the window is exposed, since the window system may have changed the size
        // asked for.
        normal = w.geometry();
        // The debounced store after a resize.
        QTRY_VERIFY_WITH_TIMEOUT(!cfg.window_geometry().isEmpty(), 3000);
        // Follows the wait on purpose: the normal geometry must have been stored before the window
        // is maximised, or there would be no size to return to.
        w.showMaximized();
        QTRY_VERIFY(w.isMaximized());
        w.close();
    }
    QVERIFY(cfg.window_maximized());
    MainWindow again(cfg);
    again.show();
    QTRY_VERIFY(again.isMaximized());
    again.showNormal();
    // Compares the size and not the position, which the window system may choose for itself.
    QTRY_COMPARE(again.geometry().size(), normal.size());
    // A malformed stored value is ignored.
    QVERIFY(!again.restore_geometry_hex("zz-not-hex"));
}

void TestMainWindow::close_without_tray_quits()
{
    ConfigManager &cfg = ConfigManager::instance();
    cfg.set_value("close_to_tray", true); // no tray offscreen: closing must still end the program
    MainWindow w(cfg);
    w.show();
    // The test depends on there being no tray. On a platform with one, closing to it would be the
    // right outcome and the checks below would not apply.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QCloseEvent ev;
    // The event is sent directly so its answer can be read: accepted means that the window lets
    // itself be closed in spite of the setting.
    QApplication::sendEvent(&w, &ev);
    QVERIFY(ev.isAccepted());
    QVERIFY(!w.tray_icon()->isVisible());
    // The window state was stored on the way out.
    QVERIFY(!ConfigManager(cfg.settings_path().section('/', 0, -2), {}).window_geometry().isEmpty());
}

void TestMainWindow::tray_restore_un_minimises()
{
    // Minimised, then hidden to the tray: the icon stays until the window is on screen again.
    MainWindow w(ConfigManager::instance());
    w.show();
    // The order matters. The window is minimised first and then hidden, so that merely showing it
    // again would bring it back minimised.
    w.showMinimized();
    w.hide();
    // Shown by hand, as the window was hidden here without the close path that leads to the tray.
    w.tray_icon()->show();
    w.restore_from_tray();
    QVERIFY(w.isVisible());
    QVERIFY(!w.isMinimized());
    QVERIFY(!w.isMaximized());
    // The icon goes a little after the window has returned, so this is polled, unlike the window's
    // own state.
    QTRY_VERIFY(!w.tray_icon()->isVisible());
}

void TestMainWindow::column_sync_keeps_busy_page_until_idle()
{
    register_page(PageKind::SoftwareZone,
                  [](const NavItemPtr &n, MainWindow *, QWidget *) { return new BusyPage(n); });
    ConfigManager &cfg = ConfigManager::instance();
    MainWindow w(cfg);
    w.switch_module("软件工具");
    w.show_page("nav-3c1f0a15");
    QPointer<BusyPage> page = qobject_cast<BusyPage *>(w.content_area()->currentWidget());
    QVERIFY(page);
    // Stands for a running download. The window asks is_busy before it replaces the page.
    page->busy = true;
    // A sync lands while a download runs: the page and its work stay, still shown.
    w.apply_column_sync(QJsonObject{{"36", QJsonObject{{"_target", "软件资讯"}}}});
    // Carries out deletions already queued, so a page wrongly given up by the sync would be gone
    // here and not somewhere later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(page);
    QCOMPARE(w.content_area()->currentWidget(), page.data());
    // Gives the window time to look at the page again while it is still busy. It must keep it each
    // time.
    QTest::qWait(1200);
    QVERIFY(page);
    // Once the work has ended the page is rebuilt from the synced record.
    page->busy = false;
    // The test calls nothing after the work ends. The window has to notice that by itself and
    // replace the page. The sync named 软件资讯, yet this other column of the same module is rebuilt
    // too.
    QTRY_VERIFY(page.isNull());
    auto *fresh = qobject_cast<BusyPage *>(w.content_area()->currentWidget());
    QVERIFY(fresh);
    QCOMPARE(w.cached_page("nav-3c1f0a15"), fresh);
    register_page(PageKind::SoftwareZone, PageFactory());
}

void TestMainWindow::theme_change_releases_hidden_pages()
{
    register_page(PageKind::SoftwareZone,
                  [](const NavItemPtr &n, MainWindow *, QWidget *) { return new BusyPage(n); });
    ConfigManager &cfg = ConfigManager::instance();
    MainWindow w(cfg);
    QPointer<QWidget> home = w.content_area()->currentWidget();
    // Makes sure the home page comes from its factory and is not the placeholder.
    QVERIFY(dynamic_cast<ProbePage *>(home.data()));
    const NavItemPtr tools = cfg.nav_items().at(2);
    const NavItemPtr sites = cfg.nav_items().at(3);
    w.show_page(sites->id);
    // The steps up to the release set up four cases: the home page, a hidden page with nothing to
    // do, a hidden page that is busy and the page in view. Only the second may go.
    QPointer<QWidget> hidden = w.content_area()->currentWidget();
    w.switch_module("软件工具");
    w.show_page("nav-3c1f0a15");
    QPointer<BusyPage> busy = qobject_cast<BusyPage *>(w.content_area()->currentWidget());
    QVERIFY(busy);
    busy->busy = true;
    w.switch_module("首页");
    w.show_page(tools->id);
    QPointer<QWidget> current = w.content_area()->currentWidget();
    // If the page in view were one of the others, the checks below would overlap and could pass
    // for the wrong reason.
    QVERIFY(current != home && current != hidden);

    w.release_hidden_pages();
    // Gone at once (a page waiting for deletion would still be re-styled with the new sheet).
    QVERIFY(hidden.isNull());
    QVERIFY(!w.cached_page(sites->id));
    // The page shown, the home page and the page with work under way stay.
    QVERIFY(home && busy && current);
    QCOMPARE(w.content_area()->currentWidget(), current.data());
    QCOMPARE(w.cached_page("nav-3c1f0a15"), busy.data());
    // A released page is built again at its next visit.
    const int before = built_pages;
    w.show_page(sites->id);
    // One more build shows that the page was really dropped from the cache, and the next line that
    // it belongs to the right column.
    QCOMPARE(built_pages, before + 1);
    QCOMPARE(static_cast<ProbePage *>(w.content_area()->currentWidget())->nav_id, sites->id);
    register_page(PageKind::SoftwareZone, PageFactory());
}

void TestMainWindow::late_supporters_page_does_not_take_over()
{
    ConfigManager &cfg = ConfigManager::instance();
    MainWindow w(cfg);
    QWidget *home = w.content_area()->currentWidget();
    w.switch_module("支持者们");
    // Follows the first switch without a turn of the event loop, so the user has left the module
    // before its page is built.
    w.switch_module("首页");
    // The page is still completed and cached. What it may not do is bring itself to the front.
    QTRY_VERIFY(w.cached_page("supporters_wall"));
    QCOMPARE(w.content_area()->currentWidget(), w.cached_page(cfg.nav_items().first()->id));
    QVERIFY(home);
    // Going there again shows the page built meanwhile.
    w.switch_module("支持者们");
    // Checked without waiting, since the page is in the cache by now.
    QCOMPARE(w.content_area()->currentWidget(), w.cached_page("supporters_wall"));
}

// After an import of another machine's data (the settings dialog reloads the store from the files the
// import wrote) the window rebuilds its pages from the new records and stays in the module it shows,
// even though the imported settings name another one: top bar, sidebar and stored module agree.
void TestMainWindow::data_import_rebuilds_in_the_module_shown()
{
    ConfigManager &cfg = ConfigManager::instance();
    MainWindow w(cfg);
    w.switch_module("软件工具");
    QList<NavItemPtr> software;
    for (const NavItemPtr &n : cfg.nav_items())
        if (n->module == "软件工具")
            software << n;
    // The store's list need not be in the order shown. Sorting by `order` makes first() the column
    // the module falls back to and last() another one.
    std::sort(software.begin(), software.end(),
              [](const NavItemPtr &a, const NavItemPtr &b) { return a->order < b->order; });
    // Two columns are needed: one is shown and later taken out, and the other must remain to be
    // shown instead.
    QVERIFY(software.size() >= 2);
    const QString shown = software.last()->id;
    w.show_page(shown);
    QPointer<QWidget> old_page = w.content_area()->currentWidget();
    QVERIFY(old_page);

    // Writes both files to disk behind the back of the running store, which still holds the old
    // records until the dialog reloads it. The settings name another module on purpose.
    const auto import_files = [&cfg](const QJsonArray &nav) {
        QJsonObject settings = read_json_file(cfg.settings_path()).value.toObject();
        settings.insert("active_module", "娱乐中心");
        QVERIFY(write_json_file(cfg.settings_path(), settings));
        QVERIFY(write_json_file(cfg.settings_path().section('/', 0, -2) + "/nav_items.json", nav));
    };
    // Collects every checked button, so comparing with a list of one proves that the right button
    // is on and the others are off.
    const auto module_of_top_bar = [&w] {
        QStringList checked;
        for (const QString &name : TopBar::module_names())
            if (w.top_bar()->module_button(name)->isChecked())
                checked << name;
        return checked;
    };
    QJsonArray nav =
        read_json_file(cfg.settings_path().section('/', 0, -2) + "/nav_items.json").value.toArray();
    QVERIFY(!nav.isEmpty());
    // A column the window has never seen. Its button in the sidebar later shows that the new
    // records were taken over.
    nav.append(QJsonObject{{"id", "nav-imported"},
                           {"name", "导入的栏目"},
                           {"module", "软件工具"},
                           {"order", 99},
                           {"type", "content"},
                           {"page_type", "normal"}});
    import_files(nav);
    // open_settings returns while the dialog is open, and the same dialog serves both imports.
    auto *dlg = qobject_cast<SettingsDialog *>(w.open_settings());
    QVERIFY(dlg);
    dlg->take_imported_data();
    QCOMPARE(module_of_top_bar(), QStringList{"软件工具"});
    QCOMPARE(cfg.active_module(), QString("软件工具"));
    // Read from disk again: the import had put 娱乐中心 there, and the window must have written the
    // module it shows over it.
    QCOMPARE(ConfigManager(cfg.settings_path().section('/', 0, -2), {}).active_module(), QString("软件工具"));
    QCOMPARE(w.sidebar()->current_module(), QString("软件工具"));
    QVERIFY(w.sidebar()->buttons().contains("nav-imported"));
    QVERIFY(w.cached_page(shown) && w.cached_page(shown) != old_page); // built anew from the imported records
    QCOMPARE(w.content_area()->currentWidget(), w.cached_page(shown));
    // The replaced page is deleted by the event loop, after its successor is already in view.
    QTRY_VERIFY(!old_page);
    QVERIFY(w.sidebar()->buttons().value(shown)->isChecked());

    // The column shown is not in the imported data: the module's first column is shown.
    QJsonArray without;
    for (const QJsonValue &v : qAsConst(nav))
        if (v.toObject().value("id").toString() != shown)
            without.append(v);
    import_files(without);
    dlg->take_imported_data();
    QCOMPARE(module_of_top_bar(), QStringList{"软件工具"});
    QVERIFY(!w.cached_page(shown));
    // The column in view is gone from the records, so the module's lowest order is shown and the
    // module itself is kept.
    QVERIFY(w.content_area()->currentWidget() == w.cached_page(software.first()->id));
    QVERIFY(w.sidebar()->buttons().value(software.first()->id)->isChecked());
    dlg->close();
}

namespace {

// Finds a packaged column without relying on its position. Null means there is none, so callers
// check before use.
NavItemPtr column_named(ConfigManager &cfg, const QString &name)
{
    for (const NavItemPtr &n : cfg.nav_items())
        if (n->name == name)
            return n;
    return nullptr;
}

// The real content page for one test; the probe page comes back afterwards.
struct RealContentPages
{
    // A test declares this before its window, so the window and its pages go first and the probe
    // factory comes back last. Being in the destructor, that also happens when a failing check
    // leaves the test early.
    RealContentPages() { register_content_page(); }
    ~RealContentPages()
    {
        register_page(PageKind::Content, [](const NavItemPtr &n, MainWindow *, QWidget *parent) {
            ++built_pages;
            built_under = parent;
            return new ProbePage(n, parent);
        });
    }
};

} // namespace

void TestMainWindow::imported_bookmarks_show_on_the_open_page()
{
    RealContentPages real;
    ConfigManager &cfg = ConfigManager::instance();
    MainWindow w(cfg);
    const NavItemPtr bookmarks = column_named(cfg, QStringLiteral("网址收藏"));
    QVERIFY(bookmarks);
    w.show_page(bookmarks->id);
    auto *page = qobject_cast<ContentPage *>(w.content_area()->currentWidget());
    QVERIFY(page);
    // Counted before the import, as the packaged column may already have tabs.
    const int tabs_before = page->tab_buttons().size();

    // Addresses on a closed local port: the icon jobs fail fast.
    const QString file = m_box->file(QStringLiteral("bm.html"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // One folder with two links: the folder becomes the tab "Dev" and the links its two items.
    f.write("<DT><H3>Dev</H3><DL><p><DT><A HREF=\"http://127.0.0.1:9/a\">A</A>"
            "<DT><A HREF=\"http://127.0.0.1:9/b\">B</A></DL>");
    // Closing writes out what is still buffered, so the import reads the whole file.
    f.close();
    // Created before the import, because the icon jobs start there and may end soon.
    QSignalSpy done(w.sidebar(), &Sidebar::icon_jobs_finished);
    QCOMPARE(w.sidebar()->import_bookmarks(bookmarks->id, file), 2);
    // Closes the message boxes that are open after the import, so none stays in front of the
    // window during the rest of the test.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(top))
            box->close();

    // The page on screen shows the new tab at once, with its bar, and locating an item works.
    QCOMPARE(w.content_area()->currentWidget(), page);
    QCOMPARE(page->tab_buttons().size(), tabs_before + 1);
    QCOMPARE(page->tab_buttons().last()->text(), QStringLiteral("Dev"));
    const TabPtr dev = bookmarks->l3_tabs.last();
    // The new tab has to be known to the page and not just drawn in its bar: selecting must switch
    // to it, build the card and check the button.
    page->select_item_by_id(dev->id, dev->tools.first()->id);
    QCOMPARE(page->current_tab_id(), dev->id);
    QVERIFY(page->card_for(dev->tools.first()->id));
    QVERIFY(page->tab_buttons().last()->isChecked());
    // Lets the icon jobs end while the window still exists, and expects exactly one signal for the
    // whole import.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 15000);
}

void TestMainWindow::deleted_column_leaves_and_undo_brings_it_back()
{
    RealContentPages real;
    ConfigManager &cfg = ConfigManager::instance();
    MainWindow w(cfg);
    w.show();
    // An ordinary column of the home module, shown, with a tab.
    const NavItemPtr added = w.add_column(QStringLiteral("临时栏目"));
    QVERIFY(added);
    w.show_page(added->id);
    QPointer<QWidget> page = w.content_area()->currentWidget();
    QVERIFY(qobject_cast<ContentPage *>(page));
    // Gives the column something to lose, so the toast has a tab to count and the undo has one to
    // bring back.
    QVERIFY(qobject_cast<ContentPage *>(page)->add_tab(QStringLiteral("工具")));

    QVERIFY(w.sidebar()->remove_column(added->id));
    // The cache entry must go at once, while the page itself is deleted a little later by the
    // event loop.
    QVERIFY(!w.cached_keys().contains(added->id));
    QTRY_VERIFY(!page);
    // The module's first column is shown instead.
    QCOMPARE(w.cached_page(column_named(cfg, QStringLiteral("首页"))->id), w.content_area()->currentWidget());
    QVERIFY(!w.sidebar()->buttons().contains(added->id));

    // The deletion announces itself through this toast, which also carries the way back.
    ActionToast *toast = ActionToast::current();
    QVERIFY(toast);
    QCOMPARE(toast->parentWidget(), &w);
    QCOMPARE(toast->label()->text(), QStringLiteral("已删除栏目「临时栏目」及其 1 个标签"));
    // Does what a click on the toast's button would do, that is, it undoes the deletion.
    toast->trigger();
    // Compares pointers: the very same record returns to the store, not a copy, so pointers held
    // elsewhere stay good.
    QCOMPARE(cfg.get_nav(added->id), added);
    auto *back = qobject_cast<ContentPage *>(w.content_area()->currentWidget());
    QVERIFY(back);
    QCOMPARE(back->nav(), added);
    // The page is a new one built from the restored record, and its single tab shows that the
    // content came back with the column.
    QCOMPARE(back->tab_buttons().size(), 1);
    QVERIFY(w.sidebar()->buttons().value(added->id)->isChecked());
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
