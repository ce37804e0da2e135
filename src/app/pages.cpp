/*
 * Ties page kinds to the code that builds their pages. Some kinds are registered by helper
 * functions of their own areas, the rest right here through small lambdas. No page is built during
 * registration: a lambda makes one only when it is called with a navigation item, the main window
 * and a parent widget. Settings such as the content base are therefore read from the window's
 * configuration at that moment, not when the program registers its pages.
 */
#include "pages.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "entertainment/game_center_page.h"
#include "entertainment/image_zone_page.h"
#include "entertainment/lucky_wheel.h"
#include "entertainment/music_zone_page.h"
#include "entertainment/video_converter_widget.h"
#include "entertainment/video_zone_page.h"
#include "home/home_page.h"
#include "imaging/image_batch_widget.h"
#include "library/content_page.h"
#include "remote/forum_list_page.h"
#include "remote/remote_html_page.h"
#include "remote/thanks_wall_page.h"
#include "shell/main_window.h"
#include "shell/page_registry.h"
#include "software/software_zone_page.h"
#include "tools/tool_widgets.h"
#include "update/about_page.h"
#include "workbench/dlc_workbench_page.h"

namespace vexlo {

void register_pages()
{
    register_tool_widgets();
    register_imaging_widgets();
    games::register_entertainment_widgets();
    register_home_page();
    register_content_page();
    // The lambda captures nothing, so it can be kept after this function returns. Spelling out
    // QWidget * gives the lambdas here one common result type, whichever page class they create.
    register_page(PageKind::SoftwareZone,
                  [](const NavItemPtr &nav, MainWindow *, QWidget *parent) -> QWidget * {
                      return new SoftwareZonePage(nav, QString(), parent);
                  });
    // The window must not be null for this kind, because config() is read before the page exists.
    // The same holds for the other lambdas that name the window parameter.
    register_page(PageKind::About,
                  [](const NavItemPtr &nav, MainWindow *window, QWidget *parent) -> QWidget * {
                      return new AboutPage(nav, window->config(), QString(), parent);
                  });
    register_page(PageKind::ForumList, [](const NavItemPtr &nav, MainWindow *, QWidget *parent) -> QWidget * {
        return new ForumListPage(nav, QString(), parent);
    });
    register_page(PageKind::RemoteHtml,
                  [](const NavItemPtr &nav, MainWindow *, QWidget *parent) -> QWidget * {
                      return new RemoteHtmlPage(nav, QString(), parent);
                  });
    // Unlike the other pages registered in this function, this one is not given the navigation
    // item; it gets the content base instead.
    register_page(PageKind::SupportersWall,
                  [](const NavItemPtr &, MainWindow *window, QWidget *parent) -> QWidget * {
                      return new ThanksWallPage(window->config().content_base(), QString(), parent);
                  });
    register_page(PageKind::Workbench,
                  [](const NavItemPtr &nav, MainWindow *window, QWidget *parent) -> QWidget * {
                      return new workbench::DlcWorkbenchPage(nav, window->config().content_base(), parent);
                  });
    // SyncEnv pairs the content base with the application folder and is built anew for each page;
    // the image zone below does the same.
    register_page(PageKind::GameCenter,
                  [](const NavItemPtr &nav, MainWindow *window, QWidget *parent) -> QWidget * {
                      return new games::GameCenterPage(
                          nav, games::SyncEnv{window->config().content_base(), get_app_dir()}, parent);
                  });
    register_page(PageKind::LuckyWheel,
                  [](const NavItemPtr &nav, MainWindow *window, QWidget *parent) -> QWidget * {
                      return new games::LuckyWheelPage(nav, window->config().content_base(), parent);
                  });
    // Needs only the application folder, so the window parameter stays unnamed and unused.
    register_page(PageKind::VideoZone, [](const NavItemPtr &nav, MainWindow *, QWidget *parent) -> QWidget * {
        return new games::VideoZonePage(nav, get_app_dir(), parent);
    });
    register_page(PageKind::ImageZone,
                  [](const NavItemPtr &nav, MainWindow *window, QWidget *parent) -> QWidget * {
                      return new games::ImageZonePage(
                          nav, games::SyncEnv{window->config().content_base(), get_app_dir()}, parent);
                  });
    register_page(
        PageKind::MusicZone, [](const NavItemPtr &nav, MainWindow *window, QWidget *parent) -> QWidget * {
            return new games::MusicZonePage(nav, window->config().content_base(), get_app_dir(), parent);
        });
}

} // namespace vexlo
