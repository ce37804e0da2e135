#include "pages.h"

#include "remote/forum_list_page.h"
#include "remote/remote_html_page.h"
#include "shell/main_window.h"
#include "shell/page_registry.h"

namespace vexlo {

void register_pages()
{
    register_page(PageKind::ForumList,
                  [](const NavItemPtr &nav, MainWindow *) -> QWidget * { return new ForumListPage(nav); });
    register_page(PageKind::RemoteHtml,
                  [](const NavItemPtr &nav, MainWindow *) -> QWidget * { return new RemoteHtmlPage(nav); });
}

} // namespace vexlo
