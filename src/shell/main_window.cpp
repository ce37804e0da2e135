#include "main_window.h"

#include "core/config_manager.h"
#include "core/ids.h"
#include "core/paths.h"
#include "platform/platform.h"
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
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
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

MainWindow::MainWindow(ConfigManager &config, QWidget *parent) : QMainWindow(parent), m_config(config)
{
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
    connect(dlg, &SettingsDialog::theme_applied, this, [this] {
        // Pages that paint with the palettes refresh when they offer it.
        for (QWidget *page : qAsConst(m_pages))
            if (page->metaObject()->indexOfMethod("refresh_theme()") >= 0)
                QMetaObject::invokeMethod(page, "refresh_theme");
    });
    connect(dlg, &SettingsDialog::data_imported, this, [this] {
        // Pages were built from the records before the import: build them anew.
        const QString current = current_nav_id();
        const QStringList keys = m_pages.keys();
        for (const QString &key : keys)
            drop_page(key);
        m_sidebar->show_module(m_config.active_module());
        if (!current.isEmpty() && m_config.get_nav(current))
            show_page(current);
        else if (const NavItemPtr first = first_column_of(m_config.active_module()))
            show_page(first->id);
    });
    dlg->open();
    return dlg;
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
    connect(m_sidebar, &Sidebar::nav_clicked, this, &MainWindow::show_page);
    connect(m_sidebar, &Sidebar::nav_renamed, this, &MainWindow::rename_column);
    connect(m_sidebar, &Sidebar::nav_added, this, [this](const QString &name) { add_column(name); });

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
            QWidget *page = f ? f(nav, this) : make_unavailable_page(nav);
            if (page)
                cache_page(QStringLiteral("supporters_wall"), page);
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
        return make_unavailable_page(nav);
    if (kind != PageKind::Workbench && kind != PageKind::SoftwareZone)
        return factory(nav, this);
    // Only these two constructions talk to the network while building; a failure leaves the
    // current page as it is.
    try {
        return factory(nav, this);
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

    const QString current = current_nav_id();
    bool current_dropped = false;
    for (const NavItemPtr &n : nav) {
        if (n->module != SOFTWARE_MODULE || !m_pages.contains(n->id))
            continue;
        current_dropped = current_dropped || n->id == current;
        drop_page(n->id);
    }
    if (current_dropped)
        show_page(current);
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
    showNormal();
    activateWindow();
    raise();
    m_tray->hide();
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
        m_tray->showMessage(QStringLiteral("Vexlo"), QStringLiteral("已最小化到托盘，双击托盘图标恢复窗口"),
                            QSystemTrayIcon::Information, 3000);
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
