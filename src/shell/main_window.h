// The program's one top-level window: frameless, with the top bar, the sidebar and a stack of
// pages (one per visited column, kept for the life of the window), the tray icon and autostart.
#pragma once

#include "core/nav_model.h"
#include "page_registry.h"
#include "search.h"

#include <QHash>
#include <QJsonObject>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <memory>
#include <vector>

class QDialog;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;

namespace vexlo {

class ConfigManager;
class Sidebar;
class TopBar;

constexpr int MAX_COLUMNS_PER_MODULE = 10;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(ConfigManager &config, QWidget *parent = nullptr);
    ~MainWindow() override;

    ConfigManager &config() const { return m_config; }
    TopBar *top_bar() const { return m_top_bar; }
    Sidebar *sidebar() const { return m_sidebar; }
    QStackedWidget *content_area() const { return m_stack; }
    QSystemTrayIcon *tray_icon() const { return m_tray; }

    // The page cached under `key` (a nav id or a reserved key), or null.
    QWidget *cached_page(const QString &key) const { return m_pages.value(key); }
    QStringList cached_keys() const { return m_pages.keys(); }
    // Adds a page under `key`, shows it, and keeps it for the life of the window.
    void cache_page(const QString &key, QWidget *page);
    // Removes and destroys the cached page of `key` (no-op when none).
    void drop_page(const QString &key);

    void show_page(const QString &nav_id);
    void switch_module(const QString &name);
    // Returns the new column, or null when the active module is full.
    NavItemPtr add_column(const QString &name);
    void rename_column(const QString &nav_id, const QString &name);
    // Applies a finished column sync: a map from category code to list response objects. The
    // software module's pages are rebuilt; one busy with work (it offers `bool is_busy()`) is kept
    // until it is idle.
    void apply_column_sync(const QJsonObject &result);

    // Writes or deletes the autostart entry according to the stored `autostart` switch.
    void apply_autostart();
    // After a theme change: every page and sidebar part that offers `refresh_theme` repaints.
    void refresh_theme_everywhere();
    // Before a style sheet is applied application-wide. Qt re-styles every existing widget at once,
    // hidden or not, which takes seconds once many columns have been visited; so the cached pages
    // out of sight are let go and built again on their next visit, as on a first visit. The page
    // shown, the home page and pages with work under way (`is_busy`) stay.
    void release_hidden_pages();
    // Opens the settings dialog (window-modal, without blocking the event loop).
    QDialog *open_settings();

    // Stores geometry and the maximised flag and saves the configuration.
    void store_window_state();
    // Restores the window from the tray: shown, un-minimised, raised; the tray icon goes once the
    // window is on screen.
    void restore_from_tray();
    // Stores state, hides the tray icon and quits the application.
    void quit_application();

    // Global search. The key under which the results page is cached.
    static const QString SEARCH_PAGE_KEY;
    // Where the posts of synced columns come from (the column sync's local copy).
    void set_synced_posts_lookup(SyncedPostsLookup lookup);
    // A further source of search hits (pages of later modules), searched after the navigation and
    // the cached pages that offer `collect_search_results`.
    void add_search_source(std::shared_ptr<SearchSource> source);
    QList<SearchResult> collect_search_results(const QString &text) const;
    // Enter in the search box: shows a new results page (an empty text does nothing).
    void submit_search(const QString &text);
    // Typing in the search box: filters the current page when it offers `filter_by_text`.
    void live_filter(const QString &text);
    // "📍 定位栏目" and "▶ 直接打开" of a result.
    void locate_result(const SearchResult &result);
    void open_result(const SearchResult &result);

    // The geometry block of the window as lowercase hex text.
    QString geometry_hex() const;
    bool restore_geometry_hex(const QString &hex);

Q_SIGNALS:
    // Emitted when entering the "软件工具" module asks for a fresh column sync.
    void column_sync_requested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray &type, void *message, long *result) override;
#endif

private:
    void build_ui();
    void build_tray();
    QWidget *create_page(const NavItemPtr &nav);
    QString current_nav_id() const;
    NavItemPtr first_column_of(const QString &module) const;
    void navigate_to_result(const SearchResult &result);
    void check_restored(int tries);
    static bool page_is_busy(QWidget *page);
    // Drops every cached page to be built again from the records; busy pages wait for their work.
    void rebuild_all_pages();
    // `even_if_shown`: rebuilt as soon as idle even when it is the page shown (its records changed);
    // otherwise once idle and out of sight (only its look is out of date).
    void mark_stale(const QString &key, bool even_if_shown);
    void rebuild_stale_pages();
    void call_page_later(const QString &nav_id, const char *method, const QString &arg1,
                         const QString &arg2 = QString());

    ConfigManager &m_config;
    TopBar *m_top_bar = nullptr;
    Sidebar *m_sidebar = nullptr;
    QStackedWidget *m_stack = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QTimer *m_geometry_timer = nullptr;
    QHash<QString, QWidget *> m_pages;
    QPointer<QWidget> m_home_page;
    bool m_frame_styled = false;
    std::shared_ptr<NavSearchSource> m_nav_source;
    std::vector<std::shared_ptr<SearchSource>> m_search_sources;
    // Pages the live filter has narrowed; they are reset when the search box is cleared.
    QList<QPointer<QWidget>> m_filtered_pages;
    // Pages waiting to be rebuilt once they are idle (key: page key; value: even when shown).
    QHash<QString, bool> m_stale_pages;
    bool m_stale_check_scheduled = false;
    // The column deleted while it was shown: an undo shows it again (another undo leaves the view).
    QString m_deleted_shown_column;
};

// The plain page shown for a column whose page kind is not available in this build.
QWidget *make_unavailable_page(const NavItemPtr &nav, QWidget *parent = nullptr);

} // namespace vexlo
