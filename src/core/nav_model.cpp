#include "nav_model.h"

namespace vexlo {

int json_int(const QJsonValue &v, int fallback)
{
    if (v.isDouble())
        return static_cast<int>(v.toDouble());
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? static_cast<int>(d) : fallback;
    }
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    return fallback;
}

QString json_string(const QJsonValue &v, const QString &fallback)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d)))
            return QString::number(static_cast<qint64>(d));
        return QString::number(d);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return fallback;
}

bool json_bool(const QJsonValue &v, bool fallback)
{
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0;
    if (v.isString()) {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("1"))
            return true;
        if (s == QLatin1String("false") || s == QLatin1String("0") || s.isEmpty())
            return false;
    }
    return fallback;
}

namespace {

QJsonObject without(QJsonObject o, std::initializer_list<const char *> keys)
{
    for (const char *k : keys)
        o.remove(QLatin1String(k));
    return o;
}

} // namespace

// ---- Item

ItemPtr Item::from_json(const QJsonObject &o)
{
    auto it = std::make_shared<Item>();
    it->id = json_string(o.value(QLatin1String("id")));
    it->content_type = json_string(o.value(QLatin1String("content_type")), QStringLiteral("tool"));
    it->name = json_string(o.value(QLatin1String("name")));
    it->memo = json_string(o.value(QLatin1String("memo")));
    it->icon_text = json_string(o.value(QLatin1String("icon_text")));
    it->icon_path = json_string(o.value(QLatin1String("icon_path")));
    it->path = json_string(o.value(QLatin1String("path")));
    it->url = json_string(o.value(QLatin1String("url")));
    it->icon_url = json_string(o.value(QLatin1String("icon_url")));
    it->content = json_string(o.value(QLatin1String("content")));
    it->image_paths = json_string(o.value(QLatin1String("image_paths")));
    it->extra = without(o, {"id", "content_type", "name", "memo", "icon_text", "icon_path", "path", "url",
                            "icon_url", "content", "image_paths"});
    return it;
}

QJsonObject Item::to_json() const
{
    QJsonObject o = extra;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("content_type"), content_type);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("memo"), memo);
    o.insert(QStringLiteral("icon_text"), icon_text);
    o.insert(QStringLiteral("icon_path"), icon_path);
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("url"), url);
    o.insert(QStringLiteral("icon_url"), icon_url);
    o.insert(QStringLiteral("content"), content);
    o.insert(QStringLiteral("image_paths"), image_paths);
    return o;
}

// ---- Tab

TabPtr Tab::from_json(const QJsonObject &o)
{
    auto t = std::make_shared<Tab>();
    t->id = json_string(o.value(QLatin1String("id")));
    t->name = json_string(o.value(QLatin1String("name")));
    t->memo = json_string(o.value(QLatin1String("memo")));
    t->order = json_int(o.value(QLatin1String("order")));
    const QJsonArray tools = o.value(QLatin1String("tools")).toArray();
    for (const QJsonValue &v : tools)
        if (v.isObject())
            t->tools.append(Item::from_json(v.toObject()));
    t->extra = without(o, {"id", "name", "memo", "order", "tools"});
    return t;
}

QJsonObject Tab::to_json() const
{
    QJsonObject o = extra;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("memo"), memo);
    o.insert(QStringLiteral("order"), order);
    QJsonArray a;
    for (const ItemPtr &it : tools)
        a.append(it->to_json());
    o.insert(QStringLiteral("tools"), a);
    return o;
}

// ---- Bookmark

BookmarkPtr Bookmark::from_json(const QJsonObject &o)
{
    auto b = std::make_shared<Bookmark>();
    b->id = json_string(o.value(QLatin1String("id")));
    b->name = json_string(o.value(QLatin1String("name")));
    if (b->name.isEmpty())
        b->name = json_string(o.value(QLatin1String("title")));
    if (b->name.isEmpty())
        b->name = QStringLiteral("书签");
    b->url = json_string(o.value(QLatin1String("url")));
    if (b->url.isEmpty())
        b->url = json_string(o.value(QLatin1String("link")));
    b->memo = json_string(o.value(QLatin1String("memo")));
    b->icon_path = json_string(o.value(QLatin1String("icon_path")));
    b->order = json_int(o.value(QLatin1String("order")), 999);
    b->extra = without(o, {"id", "name", "url", "memo", "icon_path", "order"});
    return b;
}

QJsonObject Bookmark::to_json() const
{
    QJsonObject o = extra;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("url"), url);
    o.insert(QStringLiteral("memo"), memo);
    o.insert(QStringLiteral("icon_path"), icon_path);
    o.insert(QStringLiteral("order"), order);
    return o;
}

// ---- WidgetRecord

WidgetRecordPtr WidgetRecord::from_json(const QJsonObject &o)
{
    auto w = std::make_shared<WidgetRecord>();
    w->id = json_string(o.value(QLatin1String("id")));
    w->type = json_string(o.value(QLatin1String("type")));
    w->order = json_int(o.value(QLatin1String("order")));
    w->visible = json_bool(o.value(QLatin1String("visible")), true);
    w->settings = without(o, {"id", "type", "order", "visible"});
    return w;
}

QJsonObject WidgetRecord::to_json() const
{
    QJsonObject o = settings;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("type"), type);
    o.insert(QStringLiteral("order"), order);
    o.insert(QStringLiteral("visible"), visible);
    return o;
}

// ---- NavItem

NavItemPtr NavItem::from_json(const QJsonObject &o)
{
    auto n = std::make_shared<NavItem>();
    n->id = json_string(o.value(QLatin1String("id")));
    n->name = json_string(o.value(QLatin1String("name")));
    n->module = json_string(o.value(QLatin1String("module")));
    n->order = json_int(o.value(QLatin1String("order")));
    n->icon = json_string(o.value(QLatin1String("icon")), QStringLiteral("📄"));
    n->type = json_string(o.value(QLatin1String("type")));
    n->page_type = json_string(o.value(QLatin1String("page_type")));
    n->memo = json_string(o.value(QLatin1String("memo")));
    n->has_protected = o.contains(QLatin1String("protected"));
    n->is_protected = json_bool(o.value(QLatin1String("protected")));
    n->remote_url = json_string(o.value(QLatin1String("remote_url")));
    n->has_l3_tabs = o.value(QLatin1String("l3_tabs")).isArray();
    for (const QJsonValue &v : o.value(QLatin1String("l3_tabs")).toArray())
        if (v.isObject())
            n->l3_tabs.append(Tab::from_json(v.toObject()));
    n->has_widgets = o.value(QLatin1String("widgets")).isArray();
    for (const QJsonValue &v : o.value(QLatin1String("widgets")).toArray())
        if (v.isObject())
            n->widgets.append(WidgetRecord::from_json(v.toObject()));
    n->has_bookmarks = o.value(QLatin1String("bookmarks")).isArray();
    for (const QJsonValue &v : o.value(QLatin1String("bookmarks")).toArray())
        if (v.isObject())
            n->bookmarks.append(Bookmark::from_json(v.toObject()));
    n->has_posts = o.value(QLatin1String("posts")).isArray();
    n->posts = o.value(QLatin1String("posts")).toArray();
    n->extra = without(o, {"id", "name", "module", "order", "icon", "type", "page_type", "memo", "protected",
                           "remote_url", "l3_tabs", "widgets", "bookmarks", "posts"});
    return n;
}

QJsonObject NavItem::to_json() const
{
    QJsonObject o = extra;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("module"), module);
    o.insert(QStringLiteral("order"), order);
    o.insert(QStringLiteral("icon"), icon);
    if (!type.isEmpty())
        o.insert(QStringLiteral("type"), type);
    if (!page_type.isEmpty())
        o.insert(QStringLiteral("page_type"), page_type);
    if (!memo.isEmpty())
        o.insert(QStringLiteral("memo"), memo);
    if (is_protected || has_protected)
        o.insert(QStringLiteral("protected"), is_protected);
    if (!remote_url.isEmpty())
        o.insert(QStringLiteral("remote_url"), remote_url);
    if (has_l3_tabs || !l3_tabs.isEmpty()) {
        QJsonArray a;
        for (const TabPtr &t : l3_tabs)
            a.append(t->to_json());
        o.insert(QStringLiteral("l3_tabs"), a);
    }
    if (has_widgets || !widgets.isEmpty()) {
        QJsonArray a;
        for (const WidgetRecordPtr &w : widgets)
            a.append(w->to_json());
        o.insert(QStringLiteral("widgets"), a);
    }
    if (has_bookmarks || !bookmarks.isEmpty()) {
        QJsonArray a;
        for (const BookmarkPtr &b : bookmarks)
            a.append(b->to_json());
        o.insert(QStringLiteral("bookmarks"), a);
    }
    if (has_posts)
        o.insert(QStringLiteral("posts"), posts);
    return o;
}

TabPtr NavItem::find_tab(const QString &tab_id) const
{
    for (const TabPtr &t : l3_tabs)
        if (t->id == tab_id)
            return t;
    return nullptr;
}

QList<NavItemPtr> nav_items_from_json(const QJsonArray &a)
{
    QList<NavItemPtr> out;
    for (const QJsonValue &v : a)
        if (v.isObject())
            out.append(NavItem::from_json(v.toObject()));
    return out;
}

QJsonArray nav_items_to_json(const QList<NavItemPtr> &items)
{
    QJsonArray a;
    for (const NavItemPtr &n : items)
        a.append(n->to_json());
    return a;
}

} // namespace vexlo
