// Column management rules of the sidebar.
#include "sidebar_rules.h"

#include "core/paths.h"

#include <QFileInfo>
#include <algorithm>

namespace vexlo {

const char *const ABOUT_COLUMN_NAME = "关于软件";
const char *const BOOKMARK_COLUMN_NAME = "网址收藏";

// The list is built on the first call and shared from then on, so the returned reference stays
// valid for the rest of the run.
const QStringList &protected_names()
{
    static const QStringList names = {QStringLiteral("首页"), QString::fromUtf8(ABOUT_COLUMN_NAME),
                                      QStringLiteral("快速启动"), QString::fromUtf8(BOOKMARK_COLUMN_NAME)};
    return names;
}

bool is_protected_name(const QString &name)
{
    return protected_names().contains(name);
}

bool is_protected(const NavItem &nav)
{
    return is_protected_name(nav.name) || nav.is_protected;
}

static bool is_about(const NavItem &nav)
{
    return nav.name == QString::fromUtf8(ABOUT_COLUMN_NAME);
}

QList<NavItemPtr> module_columns(const QList<NavItemPtr> &all, const QString &module)
{
    QList<NavItemPtr> cols;
    for (const NavItemPtr &n : all)
        if (n && n->module == module)
            cols << n;
    // The name test comes before the order test: an about column with order 0 still sorts after a
    // column with order 5. Equal orders compare as neither smaller, which leaves ties to the
    // stable sort.
    std::stable_sort(cols.begin(), cols.end(), [](const NavItemPtr &a, const NavItemPtr &b) {
        const bool aa = is_about(*a), ab = is_about(*b);
        if (aa != ab)
            return !aa;
        return a->order < b->order;
    });
    return cols;
}

bool module_closed(const QList<NavItemPtr> &all, const QString &module)
{
    for (const NavItemPtr &n : all)
        if (n && n->module == module && is_protected(*n))
            return true;
    return false;
}

bool can_add_column(const QList<NavItemPtr> &all, const QString &module)
{
    return !module_closed(all, module) && module_columns(all, module).size() < MAX_COLUMNS;
}

bool can_delete_column(const QList<NavItemPtr> &all, const QString &id)
{
    NavItemPtr nav;
    // The loop runs to the end, so if two records shared an id the last one would decide. An
    // unknown id leaves nav null, which the return below tests before using it.
    for (const NavItemPtr &n : all)
        if (n && n->id == id)
            nav = n;
    return nav && !is_protected(*nav) && module_columns(all, nav->module).size() > 1;
}

QString deleted_column_text(const NavItem &nav)
{
    const int tabs = int(nav.l3_tabs.size());
    if (tabs == 0)
        return QStringLiteral("已删除栏目「%1」").arg(nav.name);
    return QStringLiteral("已删除栏目「%1」及其 %2 个标签").arg(nav.name).arg(tabs);
}

bool move_column(QList<NavItemPtr> &all, const QString &id, int direction)
{
    NavItemPtr moving;
    for (const NavItemPtr &n : all)
        if (n && n->id == id)
            moving = n;
    // Only the name counts here: a column protected by its flag alone can be moved, though
    // can_delete_column refuses it.
    if (!moving || is_protected_name(moving->name) || (direction != -1 && direction != 1))
        return false;
    const QString module = moving->module;
    QList<NavItemPtr> cols;
    for (const NavItemPtr &n : all)
        if (n && n->module == module)
            cols << n;
    std::stable_sort(cols.begin(), cols.end(),
                     [](const NavItemPtr &a, const NavItemPtr &b) { return a->order < b->order; });
    const int pos = int(cols.indexOf(moving));
    const int target = pos + direction;
    if (pos < 0 || target < 0 || target >= cols.size())
        return false;
    // This refers to a slot of cols, not to a fixed column; after the swap below the same slot
    // holds the moved column, so the target must be judged before it.
    const NavItemPtr &other = cols.at(target);
    if (is_protected_name(other->name) || is_about(*other))
        return false;
    cols.swapItemsAt(pos, target);
    // Numbering by position makes the move hold even where the old orders were equal or had gaps:
    // orders 0, 3, 7 with the last moved up become 0, 1, 2.
    for (int i = 0; i < cols.size(); ++i)
        cols[i]->order = is_about(*cols.at(i)) ? 999 : i;
    QList<NavItemPtr> result;
    // Null entries are kept with the other modules' columns. With A1, B1, A2 in the list, moving
    // A2 up gives B1, A2, A1.
    for (const NavItemPtr &n : all)
        if (!n || n->module != module)
            result << n;
    result << cols;
    all = result;
    return true;
}

ColumnLabel column_label(const NavItem &nav)
{
    const QString two = QStringLiteral("  ");
    // An icon without the "file:" prefix is itself the glyph to print; with it, mid(5) drops those
    // five characters and leaves the path.
    if (!nav.icon.startsWith(QLatin1String("file:")))
        return {two + nav.icon + two + nav.name, QString()};
    const QString path = resolve_box_path(nav.icon.mid(5));
    if (!path.isEmpty() && QFileInfo(path).isFile())
        return {two + nav.name, path};
    // The image file can't be found, so a picture glyph stands in its place.
    return {two + QStringLiteral("🖼️") + two + nav.name, QString()};
}

QString add_entry_text(int count)
{
    if (count >= MAX_COLUMNS)
        return QStringLiteral("已达上限 (%1个)").arg(MAX_COLUMNS);
    return QStringLiteral("＋ 添加栏目 (还可添加%1个)").arg(MAX_COLUMNS - count);
}

QString add_entry_text(const QList<NavItemPtr> &all, const QString &module)
{
    // Tested before the count, so a closed module gives this reason even when it is also full.
    if (module_closed(all, module))
        return QStringLiteral("此模块禁止添加栏目");
    return add_entry_text(int(module_columns(all, module).size()));
}

} // namespace vexlo
