/*
 * Converts the navigation tree between JSON objects and shared records, with lenient readers for
 * values of an unexpected type. Each from_json picks out the keys it knows and keeps the rest in a
 * leftover object, and to_json lays the known fields over that object, so foreign keys survive a
 * load and save. The second half writes the same text straight from the records by merging two
 * sorted key sequences. A field added to a record therefore has to be handled in its from_json,
 * its to_json and its write function alike, or the two outputs differ.
 */
#include "nav_model.h"

#include "json_writer.h"
#include "nav_json.h"

#include <atomic>

namespace vexlo {

// Numbers are cut toward zero, so 3.7 and the string " 3.7 " both give 3. The fallback covers
// unparseable text as well as null, arrays, objects and missing keys.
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
        // Whole numbers are printed as integers, so an id stored as 1234567 becomes "1234567" and
        // not 1.23457e+06.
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
    // Text is compared without regard to case or surrounding spaces. An empty string counts as
    // false, whereas an unknown word such as "yes" drops through to the fallback.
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

// Takes the object by value, so the removals act on a copy and the caller's object keeps its keys.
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
    // The default applies when the key is missing or holds null, an array or an object; an empty
    // string in the file stays empty.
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
    // This list has to name exactly the keys read above. A key left out would stay in `extra` as a
    // second, stale copy, and one listed but not read would be lost on the next save.
    it->extra = without(o, {"id", "content_type", "name", "memo", "icon_text", "icon_path", "path", "url",
                            "icon_url", "content", "image_paths"});
    return it;
}

QJsonObject Item::to_json() const
{
    // Starting from the leftovers lets the inserts below overwrite any key of the same name, so
    // the record's own fields win.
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
    // Entries that are not objects are skipped, and so are not written back. The order of the
    // others is kept.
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
    // The array is rebuilt from the live records, so edits to a tool reach the output. The list
    // may hold no null pointers, since each entry is dereferenced.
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
    // Accepts "title" in place of an empty name and, below, "link" in place of an empty url.
    // {"title": "A", "link": "B"} loads as name A and url B.
    if (b->name.isEmpty())
        b->name = json_string(o.value(QLatin1String("title")));
    if (b->name.isEmpty())
        b->name = QStringLiteral("书签");
    b->url = json_string(o.value(QLatin1String("url")));
    if (b->url.isEmpty())
        b->url = json_string(o.value(QLatin1String("link")));
    b->memo = json_string(o.value(QLatin1String("memo")));
    b->icon_path = json_string(o.value(QLatin1String("icon_path")));
    // A bookmark without a usable order gets 999 instead of the default that the other records
    // use.
    b->order = json_int(o.value(QLatin1String("order")), 999);
    // "title" and "link" are not listed, so they stay in `extra` and are written back beside name
    // and url. On the next load the non-empty name and url take precedence over them.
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
    // A widget is shown unless the file clearly says otherwise: a missing key or an unrecognised
    // word counts as visible.
    w->visible = json_bool(o.value(QLatin1String("visible")), true);
    // Everything but the four common fields becomes the widget's settings, kept flat in the same
    // object. A setting named like one of those four is overwritten when the record is written.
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
    // Remembers that the key was there, since is_protected alone cannot tell an explicit false
    // from a missing key. to_json() uses it to write that false again.
    n->has_protected = o.contains(QLatin1String("protected"));
    n->is_protected = json_bool(o.value(QLatin1String("protected")));
    n->remote_url = json_string(o.value(QLatin1String("remote_url")));
    // Tells an empty array from a missing one, so "l3_tabs": [] is still there after a load and
    // save. The flags for widgets, bookmarks and posts do the same. A value of another type reads
    // as absent, and as the key is also stripped from `extra`, it is not written back.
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
    // Posts stay raw JSON: no records are made from them, and entries that are not objects are
    // kept too.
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
    // Empty optional strings are left out, so a file with "memo": "" comes back without that key.
    // The five fields above are written even when empty.
    if (!type.isEmpty())
        o.insert(QStringLiteral("type"), type);
    if (!page_type.isEmpty())
        o.insert(QStringLiteral("page_type"), page_type);
    if (!memo.isEmpty())
        o.insert(QStringLiteral("memo"), memo);
    // The first half covers a record protected after loading, the second an explicit false from
    // the file.
    if (is_protected || has_protected)
        o.insert(QStringLiteral("protected"), is_protected);
    if (!remote_url.isEmpty())
        o.insert(QStringLiteral("remote_url"), remote_url);
    // The list test catches tabs added to a record that was loaded without the key. The flag keeps
    // an array that has since been emptied.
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
    // Depends on the flag alone, unlike the three lists above: posts put into a record are written
    // only when has_posts is set as well.
    if (has_posts)
        o.insert(QStringLiteral("posts"), posts);
    return o;
}

TabPtr NavItem::find_tab(const QString &tab_id) const
{
    // Returns the first match when several tabs share an id, and null when none has it.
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
    // File order is list order; the `order` fields are carried along but not used for sorting
    // here.
    QJsonArray a;
    for (const NavItemPtr &n : items)
        a.append(n->to_json());
    return a;
}

// ---- Writing straight from the records

namespace {

// Writes one object whose members are the record's own keys (`keys`, sorted as QJsonObject sorts
// them) merged with the keys it keeps from elsewhere (`extra`). As in to_json(), a present record key
// wins over an extra key of the same name, and an absent one leaves the extra key as it is.
// `present(i)` says whether record key i is written, `write(i)` writes its value.
template <int N, typename Present, typename Write>
void write_record(JsonWriter &w, const QLatin1String (&keys)[N], const QJsonObject &extra, Present present,
                  Write write)
{
    // A merge of two sorted sequences. With record keys id and memo, memo absent, and extras color
    // and memo: color sorts before id and goes first, then id is written, then the extra memo
    // takes the place of the absent one. Were memo present, the extra would be passed over and the
    // record's value written.
    w.begin_object();
    auto e = extra.constBegin();
    const auto e_end = extra.constEnd();
    for (int i = 0; i < N; ++i) {
        while (e != e_end) {
            const QString k = e.key();
            // Case-sensitive comparison goes by UTF-16 code units, which is also how QJsonObject
            // orders its keys. A locale-aware or case-blind comparison would break the merge.
            const int c = QString::compare(k, keys[i], Qt::CaseSensitive);
            // This extra belongs after the current record key; it stays at `e` for the next round.
            if (c > 0)
                break;
            if (c < 0 || !present(i)) {
                w.key(k);
                w.value(e.value());
            }
            // Advances even when the extra was not written. Otherwise the overridden key would
            // still be waiting and would appear as a duplicate after the record's own.
            ++e;
            // Keys within one object are unique, so the extras that follow an equal one all sort
            // after keys[i].
            if (c == 0)
                break;
        }
        if (present(i)) {
            w.key(keys[i]);
            write(i);
        }
    }
    // What is left sorts after the last record key. When the record keys all sort later than the
    // extras, nothing remains here.
    for (; e != e_end; ++e) {
        w.key(e.key());
        w.value(e.value());
    }
    w.end_object();
}

void write_item(JsonWriter &w, const Item &it)
{
    // Sorted by code unit, as write_record requires; a prefix comes before the longer key, hence
    // content before content_type. A new key has to go in at its sorted place, not at the end.
    static const QLatin1String keys[] = {
        QLatin1String("content"),     QLatin1String("content_type"), QLatin1String("icon_path"),
        QLatin1String("icon_text"),   QLatin1String("icon_url"),     QLatin1String("id"),
        QLatin1String("image_paths"), QLatin1String("memo"),         QLatin1String("name"),
        QLatin1String("path"),        QLatin1String("url")};
    // Runs parallel to `keys`: entry i is the value of key i, so both arrays change together.
    // Pointers avoid copying the strings and stay valid because the item outlives the call.
    const QString *const values[] = {&it.content,  &it.content_type, &it.icon_path,   &it.icon_text,
                                     &it.icon_url, &it.id,           &it.image_paths, &it.memo,
                                     &it.name,     &it.path,         &it.url};
    write_record(
        w, keys, it.extra, [](int) { return true; }, [&](int i) { w.value(*values[i]); });
}

void write_tab(JsonWriter &w, const Tab &t)
{
    static const QLatin1String keys[] = {QLatin1String("id"), QLatin1String("memo"), QLatin1String("name"),
                                         QLatin1String("order"), QLatin1String("tools")};
    write_record(
        w, keys, t.extra, [](int) { return true; },
        [&](int i) {
            // The case numbers are positions in `keys`, so a key inserted there shifts every case
            // after it. The default stands for "tools", the last position.
            switch (i) {
            case 0:
                w.value(t.id);
                break;
            case 1:
                w.value(t.memo);
                break;
            case 2:
                w.value(t.name);
                break;
            case 3:
                w.value(t.order);
                break;
            default:
                w.begin_array();
                // Nested items are streamed into the same writer, whose container stack gives them
                // the right indentation.
                for (const ItemPtr &it : t.tools)
                    write_item(w, *it);
                w.end_array();
            }
        });
}

void write_bookmark(JsonWriter &w, const Bookmark &b)
{
    // Sorted, and so in another order than the inserts of to_json(). The tree sorts itself, while
    // this text has to be in order from the start.
    static const QLatin1String keys[] = {QLatin1String("icon_path"), QLatin1String("id"),
                                         QLatin1String("memo"),      QLatin1String("name"),
                                         QLatin1String("order"),     QLatin1String("url")};
    write_record(
        w, keys, b.extra, [](int) { return true; },
        [&](int i) {
            switch (i) {
            case 0:
                w.value(b.icon_path);
                break;
            case 1:
                w.value(b.id);
                break;
            case 2:
                w.value(b.memo);
                break;
            case 3:
                w.value(b.name);
                break;
            case 4:
                w.value(b.order);
                break;
            default:
                w.value(b.url);
            }
        });
}

void write_widget(JsonWriter &w, const WidgetRecord &r)
{
    static const QLatin1String keys[] = {QLatin1String("id"), QLatin1String("order"), QLatin1String("type"),
                                         QLatin1String("visible")};
    write_record(
        w, keys, r.settings, [](int) { return true; },
        [&](int i) {
            switch (i) {
            case 0:
                w.value(r.id);
                break;
            case 1:
                w.value(r.order);
                break;
            case 2:
                w.value(r.type);
                break;
            default:
                w.value(r.visible);
            }
        });
}

void write_nav_item(JsonWriter &w, const NavItem &n)
{
    // Each enumerator is the index of its key in `keys` below, so both lists need the same entries
    // in the same sorted order. Memo comes before Module because e sorts before o.
    enum Key {
        Bookmarks,
        Icon,
        Id,
        L3Tabs,
        Memo,
        Module,
        Name,
        Order,
        PageType,
        Posts,
        Protected,
        RemoteUrl,
        Type,
        Widgets
    };
    static const QLatin1String keys[] = {
        QLatin1String("bookmarks"), QLatin1String("icon"),      QLatin1String("id"),
        QLatin1String("l3_tabs"),   QLatin1String("memo"),      QLatin1String("module"),
        QLatin1String("name"),      QLatin1String("order"),     QLatin1String("page_type"),
        QLatin1String("posts"),     QLatin1String("protected"), QLatin1String("remote_url"),
        QLatin1String("type"),      QLatin1String("widgets")};
    // Repeats the conditions of to_json() key by key; a change in one has to be made in the other.
    // The default covers icon, id, module, name and order, which are written unconditionally.
    auto present = [&](int i) {
        switch (i) {
        case Bookmarks:
            return n.has_bookmarks || !n.bookmarks.isEmpty();
        case L3Tabs:
            return n.has_l3_tabs || !n.l3_tabs.isEmpty();
        case Memo:
            return !n.memo.isEmpty();
        case PageType:
            return !n.page_type.isEmpty();
        case Posts:
            return n.has_posts;
        case Protected:
            return n.is_protected || n.has_protected;
        case RemoteUrl:
            return !n.remote_url.isEmpty();
        case Type:
            return !n.type.isEmpty();
        case Widgets:
            return n.has_widgets || !n.widgets.isEmpty();
        default:
            return true;
        }
    };
    // Called only for keys that present() accepted, right after the key itself, so each case has
    // to write exactly one value. A case that wrote none would leave the key without one.
    auto write = [&](int i) {
        switch (i) {
        case Bookmarks:
            w.begin_array();
            for (const BookmarkPtr &b : n.bookmarks)
                write_bookmark(w, *b);
            w.end_array();
            break;
        case Icon:
            w.value(n.icon);
            break;
        case Id:
            w.value(n.id);
            break;
        case L3Tabs:
            w.begin_array();
            for (const TabPtr &t : n.l3_tabs)
                write_tab(w, *t);
            w.end_array();
            break;
        case Memo:
            w.value(n.memo);
            break;
        case Module:
            w.value(n.module);
            break;
        case Name:
            w.value(n.name);
            break;
        case Order:
            w.value(n.order);
            break;
        case PageType:
            w.value(n.page_type);
            break;
        case Posts:
            // Raw JSON goes through the writer's tree overload, which gives it the same form as
            // the rest of the text.
            w.value(QJsonValue(n.posts));
            break;
        case Protected:
            w.value(n.is_protected);
            break;
        case RemoteUrl:
            w.value(n.remote_url);
            break;
        case Type:
            w.value(n.type);
            break;
        case Widgets:
            w.begin_array();
            for (const WidgetRecordPtr &r : n.widgets)
                write_widget(w, *r);
            w.end_array();
            break;
        }
    };
    write_record(w, keys, n.extra, present, write);
}

} // namespace

QByteArray nav_items_json_text(const QList<NavItemPtr> &items)
{
    // The previous size is a good guess for the next one: the buffer then grows at most once.
    static std::atomic<int> last_size{0};
    QByteArray out;
    // Reserves the last size plus an eighth and 4096 bytes: after a text of 80000 bytes that is
    // 80000 + 10000 + 4096 = 94096. The first call starts with 4096 alone. The estimate affects
    // speed only, never the text.
    out.reserve(last_size.load() + last_size.load() / 8 + 4096);
    JsonWriter w(&out);
    w.begin_array();
    // As in nav_items_to_json(), the list may hold no null pointers. An empty list gives [] and a
    // newline.
    for (const NavItemPtr &n : items)
        write_nav_item(w, *n);
    w.end_array();
    w.finish();
    last_size = out.size();
    return out;
}

} // namespace vexlo
