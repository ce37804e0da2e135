#include "main_window.h"

#include "core/config_manager.h"
#include "core/ids.h"
#include "core/paths.h"
#include "library/content_types.h"
#include "platform/platform.h"
#include "search_page.h"
#include "settings_dialog.h"
#include "sidebar.h"
#include "top_bar.h"
#include "ui/theme.h"
#include "window_edges.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Resources of a static library are registered by name, outside any namespace.
static void init_shell_resources()
{
    Q_INIT_RESOURCE(shell);
}

namespace vexlo {

namespace {

const int INITIAL_WIDTH = 1358;
const int INITIAL_HEIGHT = 838;
const QString SOFTWARE_MODULE = QStringLiteral("软件工具");
const QString WORKBENCH_MODULE = QStringLiteral("游戏工作台");

bool offers(const QObject *page, const char *signature)
{
    return page && page->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature)) >= 0;
}

// A tray that embeds the icon itself (the X11 system tray protocol) gives it its place a moment
// after show(); a balloon shown before then points at the corner of the screen. The message waits
// for the place, checking every 50 ms for at most a second. Where the icon has no window of its own
// (Windows, a D-Bus tray) or already has its place, it is shown at once.
void show_tray_message(QSystemTrayIcon *tray, const QString &text, int tries = 20)
{
    if (!tray->isVisible())
        return; // the window came back meanwhile
    const QRect place = tray->geometry();
    if (tries > 0 && place.isValid() && place.topLeft().isNull()) {
        QTimer::singleShot(50, tray, [tray, text, tries] { show_tray_message(tray, text, tries - 1); });
        return;
    }
    tray->showMessage(QStringLiteral("Vexlo"), text, QSystemTrayIcon::Information, 3000);
}

bool is_item_type(const QString &type)
{
    return type != QLatin1String("column") && type != QLatin1String("post") &&
           type != QLatin1String("bookmark") && type != QLatin1String("dlc");
}

// Pages that search their own content offer `QVariantList collect_search_results(QString)`: one
// map per hit with the keys of the result record (type "dlc" and module "游戏工作台" when absent).
// Cached pages are asked in the order of their columns.
class PageSearchSource : public SearchSource
{
public:
    explicit PageSearchSource(const MainWindow *window) : m_window(window) {}
    void collect(SearchCollector &out) const override
    {
        for (const NavItemPtr &n : m_window->config().nav_items()) {
            QWidget *page = m_window->cached_page(n->id);
            if (!offers(page, "collect_search_results(QString)"))
                continue;
            QVariantList hits;
            if (!QMetaObject::invokeMethod(page, "collect_search_results", Qt::DirectConnection,
                                           Q_RETURN_ARG(QVariantList, hits),
                                           Q_ARG(QString, out.matcher().query())))
                continue;
            for (const QVariant &v : qAsConst(hits)) {
                if (out.full())
                    return;
                SearchResult r = SearchResult::from_variant(v.toMap());
                if (r.type.isEmpty())
                    r.type = QStringLiteral("dlc");
                if (r.module.isEmpty())
                    r.module = WORKBENCH_MODULE;
                if (r.nav_id.isEmpty())
                    r.nav_id = n->id;
                if (r.column.isEmpty())
                    r.column = n->name;
                // The page may match on more than the name; such hits count as plain hits.
                const TextMatcher::Match m = out.matcher().match(r.name);
                out.add(r, m == TextMatcher::NoMatch ? TextMatcher::Substring : m);
            }
        }
    }

private:
    const MainWindow *m_window;
};

QIcon app_icon()
{
    init_shell_resources();
    const QString ico = get_app_dir() + QStringLiteral("/168.ico");
    if (QFile::exists(ico))
        return QIcon(ico);
    return QIcon(QStringLiteral(":/icons/vexlo.svg"));
}

} // namespace

QWidget *make_unavailable_page(const NavItemPtr &nav, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("UnavailablePage"));
    auto *lay = new QVBoxLayout(page);
    lay->addStretch(1);
    auto *title = new QLabel(nav->icon + QLatin1Char(' ') + nav->name, page);
    title->setObjectName(QStringLiteral("UnavailableTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont f = title->font();
    f.setPointSize(20);
    f.setBold(true);
    title->setFont(f);
    auto *text = new QLabel(QStringLiteral("「%1」功能尚未开放，敬请期待。").arg(nav->name), page);
    text->setObjectName(QStringLiteral("UnavailableText"));
    text->setAlignment(Qt::AlignCenter);
    lay->addWidget(title);
    lay->addWidget(text);
    lay->addStretch(2);
    return page;
}

const QString MainWindow::SEARCH_PAGE_KEY = QStringLiteral("__search_results__");

MainWindow::MainWindow(ConfigManager &config, QWidget *parent) : QMainWindow(parent), m_config(config)
{
    m_nav_source = std::make_shared<NavSearchSource>([this] { return m_config.nav_items(); });
    m_search_sources.push_back(m_nav_source);
    m_search_sources.push_back(std::make_shared<PageSearchSource>(this));
    build_ui();

    // The program always starts on the home module.
    switch_module(QStringLiteral("首页"));

    const QString geometry = m_config.window_geometry();
    if (!geometry.isEmpty())
        restore_geometry_hex(geometry);
    if (m_config.window_maximized())
        setWindowState(windowState() | Qt::WindowMaximized);

    load_theme(this, m_config);

    build_tray();

    // Rewritten at every start so that it follows the executable if the program was moved.
    if (json_bool(m_config.value(QStringLiteral("autostart"))))
        apply_autostart();
}

void MainWindow::apply_autostart()
{
    platform::current().set_autostart(json_bool(m_config.value(QStringLiteral("autostart"))),
                                      executable_path());
}

QDialog *MainWindow::open_settings()
{
    auto *dlg = new SettingsDialog(
        m_config, get_app_dir(), [this] { apply_autostart(); }, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &SettingsDialog::theme_about_to_change, this, &MainWindow::release_hidden_pages);
    connect(dlg, &SettingsDialog::theme_applied, this, &MainWindow::refresh_theme_everywhere);
    connect(dlg, &SettingsDialog::data_imported, this, [this] {
        // Pages were built from the records before the import: build them anew. The window stays in
        // the module it shows (the imported settings may name another one); top bar, sidebar and
        // the stored active module agree again, as after a click on the module.
        const QString current = current_nav_id();
        QString module;
        for (const QString &name : TopBar::module_names())
            if (QPushButton *b = m_top_bar->module_button(name); b && b->isChecked())
                module = name;
        if (module.isEmpty())
            module = TopBar::module_names().contains(m_config.active_module())
                         ? m_config.active_module()
                         : TopBar::module_names().value(0);
        rebuild_all_pages();
        switch_module(module);
        const NavItemPtr nav = current.isEmpty() ? nullptr : m_config.get_nav(current);
        if (nav && nav->module == module)
            show_page(current);
    });
    dlg->open();
    return dlg;
}

void MainWindow::refresh_theme_everywhere()
{
    // Pages that paint with the palettes refresh when they offer it (the home page passes it on
    // to its widgets), and so do the parts of the sidebar (the account strip).
    QList<QWidget *> targets(m_pages.begin(), m_pages.end());
    targets += m_sidebar->findChildren<QWidget *>();
    for (QWidget *w : qAsConst(targets))
        if (offers(w, "refresh_theme()"))
            QMetaObject::invokeMethod(w, "refresh_theme");
}

void MainWindow::release_hidden_pages()
{
    QWidget *current = m_stack->currentWidget();
    const QStringList keys = m_pages.keys();
    for (const QString &key : keys) {
        QWidget *page = m_pages.value(key);
        if (page == current || page == m_home_page)
            continue;
        if (page_is_busy(page)) {
            // Kept with its work. Qt re-styles it with the new sheet; colours a page takes from the
            // palettes itself come back through refresh_theme, and a page that cannot repaint so is
            // built again once its work has ended.
            if (!offers(page, "refresh_theme()"))
                mark_stale(key, false);
            continue;
        }
        // Deleted now, not later: a page waiting for deletion would still be re-styled.
        m_pages.remove(key);
        m_stack->removeWidget(page);
        delete page;
    }
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
}

void MainWindow::build_ui()
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Vexlo"));
    setWindowIcon(app_icon());
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setMinimumSize(760, 500);
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.x() + (avail.width() - INITIAL_WIDTH) / 2,
             avail.y() + (avail.height() - INITIAL_HEIGHT) / 2);
    }

    auto *root = new QWidget(this);
    root->setObjectName(QStringLiteral("RootWidget"));
    auto *vbox = new QVBoxLayout(root);
    vbox->setContentsMargins(0, 0, 0, 0);
    vbox->setSpacing(0);
    m_top_bar = new TopBar(root);
    vbox->addWidget(m_top_bar);
    auto *hbox = new QHBoxLayout;
    hbox->setContentsMargins(0, 0, 0, 0);
    hbox->setSpacing(0);
    m_sidebar = new Sidebar(m_config, root);
    m_stack = new QStackedWidget(root);
    m_stack->setObjectName(QStringLiteral("ContentArea"));
    hbox->addWidget(m_sidebar);
    hbox->addWidget(m_stack, 1);
    vbox->addLayout(hbox, 1);
    setCentralWidget(root);

    connect(m_top_bar, &TopBar::module_clicked, this, &MainWindow::switch_module);
    connect(m_top_bar, &TopBar::settings_clicked, this, [this] { open_settings(); });
    connect(m_top_bar, &TopBar::search_submitted, this, &MainWindow::submit_search);
    connect(m_top_bar, &TopBar::search_changed, this, &MainWindow::live_filter);
    connect(m_sidebar, &Sidebar::nav_clicked, this, &MainWindow::show_page);
    connect(m_sidebar, &Sidebar::nav_renamed, this, &MainWindow::rename_column);
    connect(m_sidebar, &Sidebar::nav_added, this, [this](const QString &name) { add_column(name); });
    // Records the sidebar changed (imported bookmarks, fetched icons) show at once on a page that
    // is already built, when it can show them again.
    connect(m_sidebar, &Sidebar::nav_changed, this, [this](const QString &id) {
        QWidget *page = m_pages.value(id);
        if (offers(page, "reload()"))
            QMetaObject::invokeMethod(page, "reload");
    });
    connect(m_sidebar, &Sidebar::column_removed, this, [this](const QString &id, const QString &module) {
        const bool shown = current_nav_id() == id;
        m_deleted_shown_column = shown ? id : QString();
        m_stale_pages.remove(id);
        drop_page(id);
        if (shown && module == m_config.active_module())
            if (const NavItemPtr col = first_column_of(module))
                show_page(col->id);
    });
    connect(m_sidebar, &Sidebar::column_restored, this, [this](const QString &id) {
        const NavItemPtr nav = m_config.get_nav(id);
        if (nav && id == m_deleted_shown_column && nav->module == m_config.active_module())
            show_page(id);
        m_deleted_shown_column.clear();
    });

    m_geometry_timer = new QTimer(this);
    m_geometry_timer->setSingleShot(true);
    m_geometry_timer->setInterval(500);
    connect(m_geometry_timer, &QTimer::timeout, this, [this] {
        if (!isMaximized())
            m_config.set_window_geometry(geometry_hex());
    });

    // Resizing from the edges: the pages fill the window, so presses near its border arrive at
    // child widgets; the application-wide filter turns them into a system resize.
    qApp->installEventFilter(this);
}

void MainWindow::build_tray()
{
    m_tray = new QSystemTrayIcon(app_icon(), this);
    const QString host = m_config.product_host();
    m_tray->setToolTip(QStringLiteral("Vexlo · ") + host);
    auto *menu = new QMenu(this);
    QAction *show_action = menu->addAction(QStringLiteral("📋 显示Vexlo"));
    menu->addSeparator();
    QAction *quit_action = menu->addAction(QStringLiteral("✕ 退出"));
    connect(show_action, &QAction::triggered, this, &MainWindow::restore_from_tray);
    connect(quit_action, &QAction::triggered, this, &MainWindow::quit_application);
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            restore_from_tray();
    });
}

QString MainWindow::geometry_hex() const
{
    return QString::fromLatin1(saveGeometry().toHex());
}

bool MainWindow::restore_geometry_hex(const QString &hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    if (bytes.isEmpty())
        return false;
    return restoreGeometry(bytes);
}

void MainWindow::cache_page(const QString &key, QWidget *page)
{
    drop_page(key);
    m_pages.insert(key, page);
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
}

void MainWindow::drop_page(const QString &key)
{
    QWidget *page = m_pages.take(key);
    if (!page)
        return;
    m_stack->removeWidget(page);
    page->deleteLater();
}

QString MainWindow::current_nav_id() const
{
    QWidget *current = m_stack->currentWidget();
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it)
        if (it.value() == current)
            return it.key();
    return {};
}

NavItemPtr MainWindow::first_column_of(const QString &module) const
{
    NavItemPtr best;
    for (const NavItemPtr &n : m_config.nav_items())
        if (n->module == module && (!best || n->order < best->order))
            best = n;
    return best;
}

void MainWindow::switch_module(const QString &name)
{
    m_top_bar->set_active_module(name);
    m_config.set_active_module(name);
    m_sidebar->show_module(name);

    if (name == QStringLiteral("游戏工作台")) {
        m_sidebar->hide();
        if (const NavItemPtr col = first_column_of(name))
            show_page(col->id);
        return;
    }
    if (name == QStringLiteral("支持者们")) {
        m_sidebar->hide();
        if (QWidget *page = m_pages.value(QStringLiteral("supporters_wall"))) {
            m_stack->setCurrentWidget(page);
            return;
        }
        QTimer::singleShot(300, this, [this] {
            if (m_pages.contains(QStringLiteral("supporters_wall")))
                return;
            PageFactory f = page_factory(PageKind::SupportersWall);
            auto nav = std::make_shared<NavItem>();
            nav->id = QStringLiteral("supporters_wall");
            nav->name = QStringLiteral("支持者们");
            nav->icon = QStringLiteral("✨");
            QWidget *page = f ? f(nav, this, m_stack) : make_unavailable_page(nav, m_stack);
            if (!page)
                return;
            // The user may have gone to another module during the delay: the page waits in the
            // cache instead of taking over the view.
            QWidget *current = m_stack->currentWidget();
            cache_page(QStringLiteral("supporters_wall"), page);
            if (m_config.active_module() != QStringLiteral("支持者们") && current)
                m_stack->setCurrentWidget(current);
        });
        return;
    }
    m_sidebar->show();
    if (const NavItemPtr col = first_column_of(name))
        show_page(col->id);
    if (name == SOFTWARE_MODULE)
        Q_EMIT column_sync_requested();
}

QWidget *MainWindow::create_page(const NavItemPtr &nav)
{
    const PageKind kind = route_for(*nav);
    const PageFactory factory = page_factory(kind);
    if (!factory)
        return make_unavailable_page(nav, m_stack);
    if (kind != PageKind::Workbench && kind != PageKind::SoftwareZone)
        return factory(nav, this, m_stack);
    // Only these two constructions talk to the network while building; a failure leaves the
    // current page as it is.
    try {
        return factory(nav, this, m_stack);
    } catch (const std::exception &e) {
        const QString lead = kind == PageKind::Workbench
                                 ? QStringLiteral("游戏工作台加载失败，请检查网络后重试。")
                                 : QStringLiteral("软件下载区加载失败。");
        // Window-modal but not blocking: background results keep arriving while it is shown.
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("加载失败"),
                                    lead + QStringLiteral("\n\n错误: ") + QString::fromUtf8(e.what()),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("PageLoadFailedBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return nullptr;
    }
}

void MainWindow::show_page(const QString &nav_id)
{
    if (QWidget *page = m_pages.value(nav_id)) {
        m_stack->setCurrentWidget(page);
        m_sidebar->set_active_nav(nav_id);
        return;
    }
    const NavItemPtr nav = m_config.get_nav(nav_id);
    if (!nav)
        return;
    QWidget *page = create_page(nav);
    if (!page)
        return;
    if (route_for(*nav) == PageKind::Home)
        m_home_page = page;
    cache_page(nav_id, page);
    m_sidebar->set_active_nav(nav_id);
}

NavItemPtr MainWindow::add_column(const QString &name)
{
    const QString module = m_config.active_module();
    int count = 0;
    int max_order = -1;
    for (const NavItemPtr &n : m_config.nav_items()) {
        if (n->module != module)
            continue;
        ++count;
        max_order = std::max(max_order, n->order);
    }
    if (count >= MAX_COLUMNS_PER_MODULE)
        return nullptr;
    auto nav = std::make_shared<NavItem>();
    nav->id = new_id(QStringLiteral("nav-"));
    nav->name = name;
    nav->module = module;
    nav->order = max_order + 1;
    nav->icon = QStringLiteral("📄");
    nav->has_l3_tabs = true;
    QList<NavItemPtr> list = m_config.nav_items();
    list.append(nav);
    m_config.set_nav_items(list);
    m_sidebar->show_module(module);
    return nav;
}

void MainWindow::rename_column(const QString &nav_id, const QString &name)
{
    const NavItemPtr nav = m_config.get_nav(nav_id);
    if (!nav)
        return;
    nav->name = name;
    m_config.save();
}

void MainWindow::apply_column_sync(const QJsonObject &result)
{
    const QList<NavItemPtr> nav = m_config.nav_items();
    for (auto it = result.begin(); it != result.end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QString target = json_string(it.value().toObject().value(QLatin1String("_target")));
        for (const NavItemPtr &n : nav) {
            if (n->module != SOFTWARE_MODULE || n->name != target)
                continue;
            n->is_protected = true;
            n->has_l3_tabs = true;
            // The posts are read from the sync cache from now on.
            n->has_posts = false;
            n->posts = QJsonArray();
            break;
        }
    }
    m_config.save();

    for (const NavItemPtr &n : nav)
        if (n->module == SOFTWARE_MODULE && m_pages.contains(n->id))
            mark_stale(n->id, true);
    rebuild_stale_pages();
}

bool MainWindow::page_is_busy(QWidget *page)
{
    bool busy = false;
    if (offers(page, "is_busy()"))
        QMetaObject::invokeMethod(page, "is_busy", Qt::DirectConnection, Q_RETURN_ARG(bool, busy));
    return busy;
}

void MainWindow::rebuild_all_pages()
{
    // A page with work under way keeps it: it stays as it is, showing the records it was built
    // from, and is built anew from the current records once the work has ended.
    const QStringList keys = m_pages.keys();
    for (const QString &key : keys) {
        if (page_is_busy(m_pages.value(key)))
            mark_stale(key, true);
        else
            drop_page(key);
    }
    rebuild_stale_pages();
}

void MainWindow::mark_stale(const QString &key, bool even_if_shown)
{
    // A stronger mark wins: a page whose records changed is rebuilt even while shown.
    m_stale_pages[key] = m_stale_pages.value(key) || even_if_shown;
}

void MainWindow::rebuild_stale_pages()
{
    // A page with work under way (a download, an install, a copy, playback...) is kept until it is
    // idle: dropping it would cancel that work. It is rebuilt afterwards; one marked only for the
    // look waits until it is out of sight, so that it is not rebuilt under the user's eyes.
    const QString current = current_nav_id();
    const QStringList stale = m_stale_pages.keys();
    for (const QString &id : stale) {
        QWidget *page = m_pages.value(id);
        if (page && page_is_busy(page))
            continue;
        const bool even_if_shown = m_stale_pages.value(id);
        if (page && id == current && !even_if_shown)
            continue;
        m_stale_pages.remove(id);
        if (!page)
            continue;
        drop_page(id);
        if (id == current) {
            show_page(id);
            // Its column may be gone meanwhile (a data import): the module's first column instead.
            if (!m_pages.contains(id))
                if (const NavItemPtr col = first_column_of(m_config.active_module()))
                    show_page(col->id);
        }
    }
    if (!m_stale_pages.isEmpty() && !m_stale_check_scheduled) {
        m_stale_check_scheduled = true;
        QTimer::singleShot(1000, this, [this] {
            m_stale_check_scheduled = false;
            rebuild_stale_pages();
        });
    }
}

void MainWindow::set_synced_posts_lookup(SyncedPostsLookup lookup)
{
    m_nav_source->set_synced_posts(std::move(lookup));
}

void MainWindow::add_search_source(std::shared_ptr<SearchSource> source)
{
    if (source)
        m_search_sources.push_back(std::move(source));
}

QList<SearchResult> MainWindow::collect_search_results(const QString &text) const
{
    std::vector<const SearchSource *> sources;
    for (const auto &s : m_search_sources)
        sources.push_back(s.get());
    return vexlo::collect_search_results(text, sources);
}

void MainWindow::submit_search(const QString &text)
{
    const QString query = text.trimmed();
    if (query.isEmpty())
        return;
    auto *page = new SearchPage(query, collect_search_results(query), m_stack);
    connect(page, &SearchPage::result_locate, this, &MainWindow::locate_result);
    connect(page, &SearchPage::result_open, this, &MainWindow::open_result);
    // cache_page replaces (and destroys) the previous results page.
    cache_page(SEARCH_PAGE_KEY, page);
    m_sidebar->set_active_nav(QString());
}

void MainWindow::live_filter(const QString &text)
{
    const QString query = text.trimmed();
    if (query.isEmpty()) {
        // Clearing the box gives every narrowed page its full content back, not only the current one.
        for (const QPointer<QWidget> &p : qAsConst(m_filtered_pages))
            if (p)
                QMetaObject::invokeMethod(p, "filter_by_text", Q_ARG(QString, QString()));
        m_filtered_pages.clear();
    }
    QWidget *page = m_stack->currentWidget();
    if (!offers(page, "filter_by_text(QString)"))
        return;
    QMetaObject::invokeMethod(page, "filter_by_text", Q_ARG(QString, query));
    if (!query.isEmpty() && !m_filtered_pages.contains(page))
        m_filtered_pages.append(page);
}

void MainWindow::navigate_to_result(const SearchResult &result)
{
    m_top_bar->search_box()->clear();
    if (result.module != m_config.active_module())
        switch_module(result.module);
    show_page(result.nav_id);
}

void MainWindow::call_page_later(const QString &nav_id, const char *method, const QString &arg1,
                                 const QString &arg2)
{
    // The page has just been built and laid out; its cards exist once the event loop has turned.
    const QByteArray name(method);
    QTimer::singleShot(300, this, [this, nav_id, name, arg1, arg2] {
        QWidget *page = m_pages.value(nav_id);
        if (!page)
            return;
        if (name == "select_item_by_id" && offers(page, "select_item_by_id(QString,QString)"))
            QMetaObject::invokeMethod(page, "select_item_by_id", Q_ARG(QString, arg1), Q_ARG(QString, arg2));
        else if (name == "highlight_tool" && offers(page, "highlight_tool(QString)"))
            QMetaObject::invokeMethod(page, "highlight_tool", Q_ARG(QString, arg1));
        else if (name == "expand_post" && offers(page, "expand_post(QString)"))
            QMetaObject::invokeMethod(page, "expand_post", Q_ARG(QString, arg1));
    });
}

void MainWindow::locate_result(const SearchResult &result)
{
    navigate_to_result(result);
    QWidget *page = m_pages.value(result.nav_id);
    if (result.type == QLatin1String("dlc")) {
        if (offers(page, "select_item_by_id(QString,QString)"))
            QMetaObject::invokeMethod(page, "select_item_by_id", Q_ARG(QString, result.tab_key),
                                      Q_ARG(QString, result.item_id));
    } else if (result.type == QLatin1String("post")) {
        call_page_later(result.nav_id, "expand_post", result.item_id);
    } else if (is_item_type(result.type)) {
        // The item may sit in another tab than the one shown: switch the tab, then highlight.
        if (offers(page, "select_item_by_id(QString,QString)"))
            call_page_later(result.nav_id, "select_item_by_id", result.l3_id, result.item_id);
        else
            call_page_later(result.nav_id, "highlight_tool", result.item_id);
    }
}

void MainWindow::open_result(const SearchResult &result)
{
    m_top_bar->search_box()->clear();
    if (result.type == QLatin1String("dlc")) {
        locate_result(result);
    } else if (result.type == QLatin1String("post")) {
        QWidget *page = m_pages.value(result.nav_id);
        if (offers(page, "expand_post(QString)"))
            QMetaObject::invokeMethod(page, "expand_post", Q_ARG(QString, result.item_id));
    } else if (is_item_type(result.type)) {
        const NavItemPtr nav = m_config.get_nav(result.nav_id);
        if (!nav)
            return;
        for (const TabPtr &tab : nav->l3_tabs)
            for (const ItemPtr &item : tab->tools)
                if (item->id == result.item_id) {
                    open_content(item);
                    return;
                }
        // Hits of pages whose entries are not configuration items (the media zones): the page
        // opens them itself.
        if (nav->page_type.isEmpty())
            return;
        navigate_to_result(result);
        QWidget *page = m_pages.value(result.nav_id);
        if (offers(page, "open_item_by_id(QString,QString)"))
            QMetaObject::invokeMethod(page, "open_item_by_id", Q_ARG(QString, result.l3_id),
                                      Q_ARG(QString, result.item_id));
    }
}

void MainWindow::store_window_state()
{
    const bool maximized = isMaximized();
    QJsonObject w = m_config.value(QStringLiteral("window")).toObject();
    // The saved-geometry block keeps the normal geometry of a maximised window too.
    w.insert(QStringLiteral("geometry"), geometry_hex());
    w.insert(QStringLiteral("maximized"), maximized);
    m_config.set_value(QStringLiteral("window"), w);
    m_config.save();
}

void MainWindow::restore_from_tray()
{
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    showNormal();
    raise();
    activateWindow();
    check_restored(3);
}

void MainWindow::check_restored(int tries)
{
    // A window minimised once keeps the "start iconic" hint on X11 (Qt sets it when minimising and
    // never clears it), so the window manager may map it as an icon again; Qt learns that a moment
    // later. Un-minimise it then, and keep the tray icon (the only way back) until the window is
    // really on screen.
    QTimer::singleShot(300, this, [this, tries] {
        if (isVisible() && !isMinimized()) {
            m_tray->hide();
            return;
        }
        if (tries <= 0)
            return;
        showNormal();
        raise();
        activateWindow();
        check_restored(tries - 1);
    });
}

void MainWindow::quit_application()
{
    store_window_state();
    m_tray->hide();
    QApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    store_window_state();
    // Hiding with no tray to bring the window back would lock the user out.
    if (json_bool(m_config.value(QStringLiteral("close_to_tray"))) &&
        QSystemTrayIcon::isSystemTrayAvailable()) {
        event->ignore();
        hide();
        m_tray->show();
        show_tray_message(m_tray, QStringLiteral("已最小化到托盘，双击托盘图标恢复窗口"));
        return;
    }
    event->accept();
    m_tray->hide();
    QApplication::quit();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_geometry_timer)
        m_geometry_timer->start();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
#ifdef Q_OS_WIN
    if (!m_frame_styled) {
        const HWND hwnd = reinterpret_cast<HWND>(winId());
        const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
        if (style != 0 && SetWindowLongW(hwnd, GWL_STYLE, style | WS_THICKFRAME | WS_MINIMIZEBOX) != 0)
            m_frame_styled = true;
    }
#else
    m_frame_styled = true;
#endif
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
#ifndef Q_OS_WIN
    const QEvent::Type t = event->type();
    if ((t == QEvent::MouseButtonPress || t == QEvent::MouseMove) && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == this && !isMaximized()) {
        auto *me = static_cast<QMouseEvent *>(event);
        const QPoint p = mapFromGlobal(me->globalPos());
        const HitArea area = hit_test(p.x(), p.y(), width(), height());
        if (t == QEvent::MouseMove && me->buttons() == Qt::NoButton) {
            static const QHash<int, Qt::CursorShape> shapes{{int(HitArea::Left), Qt::SizeHorCursor},
                                                            {int(HitArea::Right), Qt::SizeHorCursor},
                                                            {int(HitArea::Top), Qt::SizeVerCursor},
                                                            {int(HitArea::Bottom), Qt::SizeVerCursor},
                                                            {int(HitArea::TopLeft), Qt::SizeFDiagCursor},
                                                            {int(HitArea::BottomRight), Qt::SizeFDiagCursor},
                                                            {int(HitArea::TopRight), Qt::SizeBDiagCursor},
                                                            {int(HitArea::BottomLeft), Qt::SizeBDiagCursor}};
            if (area == HitArea::None)
                unsetCursor();
            else
                setCursor(shapes.value(int(area)));
        } else if (t == QEvent::MouseButtonPress && me->button() == Qt::LeftButton && area != HitArea::None &&
                   windowHandle()) {
            if (windowHandle()->startSystemResize(edges_for(area)))
                return true;
        }
    }
#endif
    return QMainWindow::eventFilter(watched, event);
}

#ifdef Q_OS_WIN
bool MainWindow::nativeEvent(const QByteArray &type, void *message, long *result)
{
    if (type == "windows_generic_MSG") {
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_NCHITTEST) {
            const int gx = static_cast<short>(LOWORD(msg->lParam));
            const int gy = static_cast<short>(HIWORD(msg->lParam));
            const qreal dpr = devicePixelRatioF();
            const QPoint local = QPoint(qRound(gx / dpr), qRound(gy / dpr)) - frameGeometry().topLeft();
            const HitArea area = hit_test(local.x(), local.y(), width(), height());
            if (area != HitArea::None) {
                *result = static_cast<long>(area);
                return true;
            }
        }
    }
    return QMainWindow::nativeEvent(type, message, result);
}
#endif

} // namespace vexlo
