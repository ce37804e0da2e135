/*
 * Turns a navigation item into a page kind, and a page kind into a display name or the function
 * that builds its widget. The kind from route_for is the key under which register_page stores a
 * constructor and page_factory finds it. The constructors sit in one table for the whole process,
 * so a feature has to register before its kind is looked up.
 */
#include "page_registry.h"

#include <QHash>

namespace vexlo {

PageKind route_for(const NavItem &nav)
{
    if (nav.type == QLatin1String("about"))
        return PageKind::About;
    // Tested after the type, so an item of type "about" named 首页 still opens the about page. Both
    // tests win over page_type.
    if (nav.name == QStringLiteral("首页"))
        return PageKind::Home;
    static const QHash<QString, PageKind> by_page_type{
        {QStringLiteral("forum_list"), PageKind::ForumList},
        {QStringLiteral("remote_html"), PageKind::RemoteHtml},
        {QStringLiteral("game_center"), PageKind::GameCenter},
        {QStringLiteral("video_zone"), PageKind::VideoZone},
        {QStringLiteral("image_zone"), PageKind::ImageZone},
        {QStringLiteral("music_zone"), PageKind::MusicZone},
        {QStringLiteral("lucky_wheel"), PageKind::LuckyWheel},
        {QStringLiteral("workbench"), PageKind::Workbench},
        {QStringLiteral("software_zone"), PageKind::SoftwareZone},
    };
    // An empty or unlisted page_type falls back to Content.
    return by_page_type.value(nav.page_type, PageKind::Content);
}

QString page_kind_name(PageKind kind)
{
    switch (kind) {
    case PageKind::About: return QStringLiteral("AboutPage");
    case PageKind::Home: return QStringLiteral("HomePage");
    case PageKind::ForumList: return QStringLiteral("ForumListPage");
    case PageKind::RemoteHtml: return QStringLiteral("RemoteHtmlPage");
    case PageKind::GameCenter: return QStringLiteral("GameCenterPage");
    case PageKind::VideoZone: return QStringLiteral("VideoZonePage");
    case PageKind::ImageZone: return QStringLiteral("ImageZonePage");
    case PageKind::MusicZone: return QStringLiteral("MusicZonePage");
    case PageKind::LuckyWheel: return QStringLiteral("LuckyWheelPage");
    case PageKind::Workbench: return QStringLiteral("DlcWorkbenchPage");
    case PageKind::SoftwareZone: return QStringLiteral("SoftwareZonePage");
    case PageKind::Content: return QStringLiteral("ContentPage");
    case PageKind::SupportersWall: return QStringLiteral("ThanksWallPage");
    }
    // Reached only by a value outside the enum. Without a default label, compilers can warn about
    // a kind that has no name yet.
    return {};
}

namespace {
QHash<int, PageFactory> &factories()
{
    // Built on first use, so registration from another file's static initialiser also finds a live
    // table.
    static QHash<int, PageFactory> f;
    return f;
}
} // namespace

void register_page(PageKind kind, PageFactory factory)
{
    // A second registration for the same kind replaces the first.
    factories().insert(static_cast<int>(kind), std::move(factory));
}

PageFactory page_factory(PageKind kind)
{
    return factories().value(static_cast<int>(kind));
}

} // namespace vexlo
