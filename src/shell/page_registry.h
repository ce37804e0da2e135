// Which page renders a column, and the constructors of the page kinds that exist. Each feature
// registers its page constructor at start-up; a kind without one gets a plain placeholder page.
#pragma once

#include "core/nav_model.h"

#include <QString>
#include <functional>

class QWidget;

namespace vexlo {

class MainWindow;

enum class PageKind {
    About,
    Home,
    ForumList,
    RemoteHtml,
    GameCenter,
    VideoZone,
    ImageZone,
    MusicZone,
    LuckyWheel,
    Workbench,
    SoftwareZone,
    Content,
    // Not a column: the supporters page of the top bar's last module.
    SupportersWall,
};

// The routing table: tests on the nav item, first match wins.
PageKind route_for(const NavItem &nav);
QString page_kind_name(PageKind kind);

// The page is built as a child of `parent` (the window's page stack): a page built without a
// parent and moved into the stack afterwards has its whole tree styled a second time.
using PageFactory = std::function<QWidget *(const NavItemPtr &nav, MainWindow *window, QWidget *parent)>;

void register_page(PageKind kind, PageFactory factory);
// The registered constructor, or an empty function.
PageFactory page_factory(PageKind kind);

} // namespace vexlo
