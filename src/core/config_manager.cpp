/*
 * Keeps the program's settings and its navigation columns in memory and stores them as two JSON
 * files in one folder. Construction runs load(), which settles the settings first, then the
 * navigation, fills gaps from default files or the built-in seed, adds required columns, and
 * rewrites stored addresses and paths. The setters change the in-memory state and call save()
 * straight away, so there is no separate commit step. The navigation list lives outside the
 * settings object, and a flag records whether one has been obtained. Navigation records are held
 * by pointer, so a change made through a returned record reaches the disk with the next save().
 */
#include "config_manager.h"

#include "crash_log.h"
#include "ids.h"
#include "json_file.h"
#include "nav_json.h"
#include "paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <cstdio>
#include <memory>

namespace vexlo {

// Both defaults are written without a trailing slash, the form that base_setting gives to stored
// values, so the two can be compared and extended with "/..." directly.
const char *const DEFAULT_CONTENT_BASE = "https://localhost:47321";
const char *const DEFAULT_PRODUCT_BASE = "https://localhost:47321";

namespace {

// The static sits inside a function so that it is built on first use, and it holds a pointer
// rather than the manager itself so that reset_instance can empty it.
std::unique_ptr<ConfigManager> &instance_storage()
{
    static std::unique_ptr<ConfigManager> inst;
    return inst;
}

void report(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// The arguments are UTF-8 literals with Chinese text and emoji, hence fromUtf8; a Latin-1
// conversion would garble them.
QJsonObject module(const char *name, const char *icon, const char *type)
{
    return QJsonObject{{QStringLiteral("name"), QString::fromUtf8(name)},
                       {QStringLiteral("icon"), QString::fromUtf8(icon)},
                       {QStringLiteral("type"), QString::fromUtf8(type)}};
}

// Each call draws a fresh id, so two columns with the same name, such as the two called "默认栏目" in
// seed, stay distinct. Columns that must be found again by id overwrite it afterwards.
QJsonObject column(const char *name, const char *module_name, int order, const char *icon)
{
    return QJsonObject{{QStringLiteral("id"), new_id(QStringLiteral("nav-"))},
                       {QStringLiteral("name"), QString::fromUtf8(name)},
                       {QStringLiteral("module"), QString::fromUtf8(module_name)},
                       {QStringLiteral("order"), order},
                       {QStringLiteral("icon"), QString::fromUtf8(icon)}};
}

QJsonObject grid_column(const char *name, const char *module_name, int order, const char *icon)
{
    QJsonObject c = column(name, module_name, order, icon);
    c.insert(QStringLiteral("l3_tabs"), QJsonArray());
    return c;
}

// The insert of "id" replaces the random one from column(), because inserting an existing key in a
// QJsonObject overwrites its value.
QJsonObject game_center_column()
{
    QJsonObject c = column("游戏中心", "娱乐中心", 0, "🎮");
    c.insert(QStringLiteral("id"), QStringLiteral("nav-gamecenter"));
    c.insert(QStringLiteral("page_type"), QStringLiteral("game_center"));
    c.insert(QStringLiteral("videos"), QJsonArray());
    return c;
}

// The fixed id is what ensure_video_zone searches for. If it changed here alone, that check would
// miss the column and append another at each load.
QJsonObject video_zone_column()
{
    QJsonObject c = column("视频区", "娱乐中心", 1, "🎬");
    c.insert(QStringLiteral("id"), QStringLiteral("nav-videozone"));
    c.insert(QStringLiteral("page_type"), QStringLiteral("video_zone"));
    return c;
}

} // namespace

// Columns refer to their module by this name text, not by an id, so a name changed here must also
// change in the column calls of seed and in the two entertainment columns above.
QJsonArray ConfigManager::builtin_modules()
{
    return QJsonArray{module("首页", "🏠", "home"), module("软件工具", "🔧", "module"),
                      module("娱乐中心", "🎮", "module"), module("工作相关", "💼", "module"),
                      module("Vexlo推荐", "✨", "module")};
}

// Builds settings and navigation as one object, with the columns under "nav_items";
// take_settings_object later splits them. The update log address is derived from product_base, in
// the form that follow_product_base recognises.
QJsonObject ConfigManager::seed(const QString &product_base)
{
    QJsonArray nav;
    QJsonObject home = grid_column("首页", "首页", 0, "🏠");
    home.insert(QStringLiteral("widgets"),
                QJsonArray{QJsonObject{{QStringLiteral("id"), new_id(QStringLiteral("w-"))},
                                       {QStringLiteral("type"), QStringLiteral("datedisplay")},
                                       {QStringLiteral("order"), 0}}});
    home.insert(QStringLiteral("bookmarks"), QJsonArray());
    nav.append(home);
    nav.append(grid_column("私人区域", "首页", 1, "🔒"));
    nav.append(grid_column("常用工具", "首页", 2, "🔧"));
    nav.append(grid_column("常用网站", "首页", 3, "🌐"));
    nav.append(grid_column("工作相关", "首页", 4, "💼"));
    nav.append(grid_column("游戏启动", "首页", 5, "🎮"));
    nav.append(grid_column("我的仓库", "首页", 6, "📦"));
    nav.append(grid_column("我的收藏", "首页", 7, "⭐"));
    nav.append(grid_column("学习参考", "首页", 8, "📖"));
    QJsonObject about = grid_column("关于软件", "首页", 9, "ℹ️");
    about.insert(QStringLiteral("type"), QStringLiteral("about"));
    nav.append(about);
    // The order numbers count within a module, not over the whole list: this loop gives 0 and 1,
    // the next one 2 and 3, and the update log takes 4, all in "软件工具".
    for (auto [name, order, icon] : {std::tuple{"Vexlo自制", 0, "🛠️"}, std::tuple{"好用推荐", 1, "⭐"}}) {
        QJsonObject c = grid_column(name, "软件工具", order, icon);
        c.insert(QStringLiteral("page_type"), QStringLiteral("grid"));
        nav.append(c);
    }
    for (auto [name, order, icon] : {std::tuple{"文章收藏", 2, "📡"}, std::tuple{"软件资讯", 3, "📰"}}) {
        QJsonObject c = column(name, "软件工具", order, icon);
        c.insert(QStringLiteral("page_type"), QStringLiteral("forum_list"));
        c.insert(QStringLiteral("posts"), QJsonArray());
        nav.append(c);
    }
    QJsonObject log = column("更新日志", "软件工具", 4, "📋");
    log.insert(QStringLiteral("page_type"), QStringLiteral("remote_html"));
    log.insert(QStringLiteral("remote_url"), product_base + QStringLiteral("/updates/updatelog.html"));
    nav.append(log);
    nav.append(game_center_column());
    nav.append(video_zone_column());
    nav.append(grid_column("默认栏目", "工作相关", 0, "💼"));
    nav.append(grid_column("默认栏目", "Vexlo推荐", 0, "✨"));

    return QJsonObject{{QStringLiteral("version"), 2},
                       {QStringLiteral("theme"), QStringLiteral("green")},
                       {QStringLiteral("window"), QJsonObject{{QStringLiteral("geometry"), QJsonValue::Null},
                                                              {QStringLiteral("maximized"), false}}},
                       {QStringLiteral("modules"), builtin_modules()},
                       {QStringLiteral("click_mode"), QStringLiteral("double")},
                       {QStringLiteral("active_module"), QStringLiteral("首页")},
                       {QStringLiteral("nav_items"), nav}};
}

// Constructing a manager can already write to config_dir, since load() saves whenever it had to
// create or repair something.
ConfigManager::ConfigManager(const QString &config_dir, const QStringList &default_dirs)
    : m_dir(config_dir), m_default_dirs(default_dirs)
{
    load();
}

// The folder itself comes before the embedded resources in the default list, so a default file
// placed beside the settings takes precedence over the built-in one.
ConfigManager &ConfigManager::instance()
{
    auto &inst = instance_storage();
    if (!inst) {
        const QString dir = vexlo::config_dir();
        inst = std::make_unique<ConfigManager>(dir, QStringList{dir, QStringLiteral(":/config")});
    }
    return *inst;
}

// Destroys the manager without saving, and references obtained from instance() must not be used
// afterwards. The next instance() call reads the files again.
void ConfigManager::reset_instance()
{
    instance_storage().reset();
}

QString ConfigManager::settings_path() const
{
    return m_dir + QStringLiteral("/settings.json");
}

QString ConfigManager::nav_items_path() const
{
    return m_dir + QStringLiteral("/nav_items.json");
}

// The first folder that has the file decides. If that copy cannot be read, the result is Undefined
// and later folders are not tried; callers test for the type they need, which Undefined fails.
QJsonValue ConfigManager::read_default(const QString &name) const
{
    for (const QString &d : m_default_dirs) {
        const JsonReadResult r = read_json_file(d + QLatin1Char('/') + name);
        if (r.exists)
            return r.ok ? r.value : QJsonValue(QJsonValue::Undefined);
    }
    return QJsonValue(QJsonValue::Undefined);
}

// take() removes "nav_items" from the settings as it reads it, so the list is not written back
// into settings.json. A missing or non-array value leaves an empty list and m_has_nav false.
void ConfigManager::take_settings_object(const QJsonObject &o)
{
    m_settings = o;
    const QJsonValue nav = m_settings.take(QStringLiteral("nav_items"));
    m_has_nav = nav.isArray();
    m_nav = nav_items_from_json(nav.toArray());
}

void ConfigManager::load()
{
    bool need_save = false;
    const QString settings_file = settings_path();
    const JsonReadResult s = read_json_file(settings_file);
    if (s.exists) {
        if (!s.ok || !s.value.isObject()) {
            const QString err = s.ok ? QStringLiteral("not a JSON object") : s.error;
            report(QStringLiteral("[Vexlo] 配置文件 ") + settings_file +
                   QStringLiteral(" 损坏，已恢复默认: ") + err);
            // The broken file is set aside before anything is saved, because the save at the end
            // of load writes to this same path.
            const QString kept = set_aside_broken_file(settings_file);
            if (!kept.isEmpty())
                report(QStringLiteral("[Vexlo] 损坏的配置文件已另存为 ") + kept);
            take_settings_object(seed());
            need_save = true;
        } else if (!s.value.toObject().contains(QLatin1String("modules"))) {
            // Only the module list is missing: the user's other keys stay, the built-in modules are
            // added.
            QJsonObject kept = s.value.toObject();
            kept.insert(QStringLiteral("modules"), builtin_modules());
            take_settings_object(kept);
            need_save = true;
        } else {
            take_settings_object(s.value.toObject());
        }
    } else {
        // With no settings file, a default file is preferred and the seed is the last resort.
        // Either may bring a navigation list along, which then keeps the navigation defaults below
        // from being read.
        const QJsonValue def = read_default(QStringLiteral("settings_default.json"));
        if (def.isObject())
            take_settings_object(def.toObject());
        else
            take_settings_object(seed());
        need_save = true;
    }

    const QString nav_file = nav_items_path();
    const JsonReadResult n = read_json_file(nav_file);
    if (n.exists) {
        // A readable array replaces whatever list the settings brought, even when the array is
        // empty. A broken file leaves that earlier list in place.
        if (n.ok && n.value.isArray()) {
            m_nav = nav_items_from_json(n.value.toArray());
            m_has_nav = true;
        } else {
            const QString err = n.ok ? QStringLiteral("not a JSON array") : n.error;
            report(QStringLiteral("[Vexlo] 导航数据 ") + nav_file + QStringLiteral(" 损坏，已跳过: ") + err);
            const QString kept = set_aside_broken_file(nav_file);
            if (!kept.isEmpty())
                report(QStringLiteral("[Vexlo] 损坏的导航数据已另存为 ") + kept);
        }
    } else if (m_nav.isEmpty()) {
        // Reached only when there is neither a navigation file nor a list from the settings.
        const QJsonValue def = read_default(QStringLiteral("nav_items_default.json"));
        if (def.isArray()) {
            m_nav = nav_items_from_json(def.toArray());
            m_has_nav = true;
            need_save = true;
        }
    }

    // These three save on their own when they change something, so they do not report back through
    // need_save.
    ensure_game_center();
    ensure_video_zone();
    ensure_wf_batch_tool();
    // The call stands on the left of || on purpose: with need_save first, a true value would
    // short-circuit and the rewriting would be skipped. The same holds for the next line.
    need_save = follow_product_base() || need_save;
    need_save = relativize_record_paths() || need_save;

    if (need_save)
        save();
    // Covers settings that still contain the navigation list while nav_items.json does not exist
    // and nothing else asked for a save: this writes the list to its own file and the settings
    // without it.
    if (!QFile::exists(nav_file) && m_has_nav)
        save();
}

bool ConfigManager::follow_product_base()
{
    // The addresses written from `product_base` at first start (the update log column, the home
    // bookmark of the product site) follow the setting when the user changes it, as long as they
    // still point at the base they were derived from; addresses the user edited are left alone.
    const QString key = QStringLiteral("product_base_applied");
    const QString base = product_base();
    QString applied = json_string(m_settings.value(key)).trimmed();
    if (applied.isEmpty())
        applied = QString::fromLatin1(DEFAULT_PRODUCT_BASE);
    // Brings the recorded base to the same form as product_base(), so that a mere trailing slash
    // does not count as a change.
    while (applied.endsWith(QLatin1Char('/')))
        applied.chop(1);
    if (applied == base)
        return false;
    // With applied "A" and base "B", "A/updates/updatelog.html" loses its first applied.size()
    // characters and becomes "B/updates/updatelog.html". Bookmarks must equal "A" or "A/" exactly,
    // and the slash is kept if present; "A/other" stays as it is.
    const QString updates = applied + QStringLiteral("/updates/");
    for (const NavItemPtr &n : qAsConst(m_nav)) {
        if (n->remote_url.startsWith(updates))
            n->remote_url = base + n->remote_url.mid(applied.size());
        for (const BookmarkPtr &b : qAsConst(n->bookmarks))
            if (b->url == applied || b->url == applied + QLatin1Char('/'))
                b->url = base + b->url.mid(applied.size());
    }
    // Recorded even when no address matched, so the next load compares against this base and
    // returns early.
    m_settings.insert(key, base);
    return true;
}

bool ConfigManager::relativize_record_paths()
{
    // Relative paths are read against the box directory, so only the box's own configuration can
    // be rewritten; a store kept elsewhere (tests, tools) is left as it is.
    const QString box = get_app_dir();
    // Both sides are cleaned first, so differences such as "." parts or doubled separators do not
    // make the box's own folder look foreign.
    if (QDir::cleanPath(QDir(m_dir).absolutePath()) != QDir::cleanPath(box + QStringLiteral("/config")))
        return false;
    bool changed = false;
    // Sets changed only when the text really differs, so a load that finds the paths already
    // relative does not cause a save.
    const auto fix = [&](QString &stored) {
        const QString rel = box_relative_path(stored, box);
        if (rel != stored) {
            stored = rel;
            changed = true;
        }
    };
    for (const NavItemPtr &n : qAsConst(m_nav)) {
        // A column icon is often an emoji, as in the seed, so only a value with the "file:" prefix
        // is treated as a path.
        if (n->icon.startsWith(QLatin1String("file:")))
            fix(n->icon);
        for (const TabPtr &t : qAsConst(n->l3_tabs)) {
            for (const ItemPtr &it : qAsConst(t->tools)) {
                fix(it->icon_path);
                fix(it->path);
                fix(it->image_paths);
                // A text item's content is its file when it is one line.
                if (!it->content.contains(QLatin1Char('\n')))
                    fix(it->content);
            }
        }
        for (const BookmarkPtr &b : qAsConst(n->bookmarks))
            fix(b->icon_path);
    }
    return changed;
}

// Recognises the column by module and page type rather than by id, so one with a different id also
// counts. A missing one goes to the front of the list.
void ConfigManager::ensure_game_center()
{
    for (const NavItemPtr &n : m_nav)
        if (n->module == QStringLiteral("娱乐中心") && n->page_type == QLatin1String("game_center"))
            return;
    m_nav.prepend(NavItem::from_json(game_center_column()));
    m_has_nav = true;
    save();
}

void ConfigManager::ensure_video_zone()
{
    for (const NavItemPtr &n : m_nav)
        if (n->id == QLatin1String("nav-videozone"))
            return;
    m_nav.append(NavItem::from_json(video_zone_column()));
    m_has_nav = true;
    save();
}

// Works only inside the tab "Vexlo自制工具" of a column "Vexlo自制"; without such a tab nothing is
// added. An existing item is matched by name and only its path is corrected, so other edits to it
// survive. The first matching tab ends the search.
void ConfigManager::ensure_wf_batch_tool()
{
    const QString tool_path = QStringLiteral("apps/wf_batch/main.py");
    for (const NavItemPtr &n : m_nav) {
        if (n->name != QStringLiteral("Vexlo自制"))
            continue;
        for (const TabPtr &t : n->l3_tabs) {
            if (t->name != QStringLiteral("Vexlo自制工具"))
                continue;
            for (const ItemPtr &it : t->tools) {
                if (it->name == QStringLiteral("Vexlo文件批处理")) {
                    if (it->path != tool_path) {
                        it->path = tool_path;
                        save();
                    }
                    return;
                }
            }
            auto it = std::make_shared<Item>();
            it->id = QStringLiteral("it-9f2a7c31");
            it->content_type = QStringLiteral("tool");
            it->name = QStringLiteral("Vexlo文件批处理");
            it->memo = QStringLiteral("重命名/移动/复制/删除/压缩解压 批量操作");
            it->icon_text = QStringLiteral("⚙️");
            it->icon_path = QStringLiteral("用户图标/20260810/Vexlo文件批处理.png");
            it->path = tool_path;
            t->tools.append(it);
            save();
            return;
        }
    }
}

namespace {

// The settings text last written to each settings file by this process, with the file's time then.
struct WrittenSettings
{
    QByteArray text;
    QDateTime at;
};

// The table lives as long as the process, so it outlasts reset_instance, and it is keyed by path
// so that managers on different folders do not mix their entries.
QHash<QString, WrittenSettings> &written_settings()
{
    static QHash<QString, WrittenSettings> table;
    return table;
}

} // namespace

// Writes the two files independently: a failure of the first is logged and the second is still
// attempted, and the result is true only if neither failed. The navigation is written on every
// call, so changing the theme writes both files, while a column edit normally writes just the
// navigation.
bool ConfigManager::save()
{
    QString err;
    bool ok = true;
    // The settings rarely change with an edit of the navigation: an unchanged text is not written
    // again, as long as the file is still the one written last (same size and time).
    const QString path = settings_path();
    const QByteArray settings_text = to_json_text(m_settings);
    const QFileInfo settings_file(path);
    const auto last = written_settings().constFind(path);
    // The first save of a process finds no entry and therefore writes. Comparing size and time as
    // well as text means that a file deleted or changed from outside is written again.
    const bool settings_current = last != written_settings().constEnd() && last->text == settings_text &&
                                  settings_file.isFile() && settings_file.size() == settings_text.size() &&
                                  settings_file.lastModified() == last->at;
    if (settings_current) {
        // Nothing to write.
    } else if (!write_json_text_file(path, settings_text, &err)) {
        // After a failed write the state of the file is uncertain, so the entry is dropped and the
        // next save tries again even with the same text.
        written_settings().remove(path);
        const QString line = QStringLiteral("[Vexlo] 保存配置失败 ") + path + QStringLiteral(": ") + err;
        report(line);
        append_crash_log(line);
        ok = false;
    } else {
        // A new QFileInfo is needed here, because settings_file caches what it read before the
        // write and would give the old time.
        written_settings().insert(path, WrittenSettings{settings_text, QFileInfo(path).lastModified()});
    }
    if (!write_json_text_file(nav_items_path(), nav_items_json_text(m_nav), &err)) {
        const QString line =
            QStringLiteral("[Vexlo] 保存导航数据失败 ") + nav_items_path() + QStringLiteral(": ") + err;
        report(line);
        append_crash_log(line);
        ok = false;
    }
    return ok;
}

// load() checks only that the key exists, not its type, so a value that is not an array is caught
// here.
QJsonArray ConfigManager::modules() const
{
    const QJsonValue v = m_settings.value(QLatin1String("modules"));
    return v.isArray() ? v.toArray() : builtin_modules();
}

QString ConfigManager::active_module() const
{
    return json_string(m_settings.value(QLatin1String("active_module")), QStringLiteral("首页"));
}

// The name is stored as given, without a check that such a module exists.
void ConfigManager::set_active_module(const QString &name)
{
    m_settings.insert(QStringLiteral("active_module"), name);
    save();
}

QString ConfigManager::click_mode() const
{
    return json_string(m_settings.value(QLatin1String("click_mode")), QStringLiteral("double"));
}

void ConfigManager::set_click_mode(const QString &mode)
{
    m_settings.insert(QStringLiteral("click_mode"), mode);
    save();
}

QString ConfigManager::music_source() const
{
    return json_string(m_settings.value(QLatin1String("music_source")), QStringLiteral("remote"));
}

void ConfigManager::set_music_source(const QString &source)
{
    m_settings.insert(QStringLiteral("music_source"), source);
    save();
}

// Unlike click_mode and music_source, this names no fallback, so callers must be prepared for
// settings without a theme.
QString ConfigManager::theme() const
{
    return json_string(m_settings.value(QLatin1String("theme")));
}

void ConfigManager::set_theme(const QString &theme)
{
    m_settings.insert(QStringLiteral("theme"), theme);
    save();
}

// Replaces the whole list. The records stay shared with the caller, so later changes to them also
// show here but reach the disk only with another save.
void ConfigManager::set_nav_items(const QList<NavItemPtr> &items)
{
    m_nav = items;
    m_has_nav = true;
    save();
}

QString ConfigManager::window_geometry() const
{
    const QJsonValue w = m_settings.value(QLatin1String("window"));
    if (!w.isObject())
        return {};
    return json_string(w.toObject().value(QLatin1String("geometry")));
}

// The nested object is a copy, so it has to be inserted again after the change. Starting from the
// stored one keeps "maximized"; a "window" value that is not an object starts over as empty. An
// empty string is stored as null, as in the seed.
void ConfigManager::set_window_geometry(const QString &hex)
{
    QJsonObject w = m_settings.value(QLatin1String("window")).toObject();
    w.insert(QStringLiteral("geometry"), hex.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(hex));
    m_settings.insert(QStringLiteral("window"), w);
    save();
}

bool ConfigManager::window_maximized() const
{
    const QJsonValue w = m_settings.value(QLatin1String("window"));
    if (!w.isObject())
        return false;
    return json_bool(w.toObject().value(QLatin1String("maximized")));
}

void ConfigManager::set_window_maximized(bool maximized)
{
    QJsonObject w = m_settings.value(QLatin1String("window")).toObject();
    w.insert(QStringLiteral("maximized"), maximized);
    m_settings.insert(QStringLiteral("window"), w);
    save();
}

// Returns the first match in list order, or null when the id is unknown.
NavItemPtr ConfigManager::get_nav(const QString &id) const
{
    for (const NavItemPtr &n : m_nav)
        if (n->id == id)
            return n;
    return nullptr;
}

// The home column has a random id in the seed, so it is found by its name; a list without a column
// of that name has no home.
NavItemPtr ConfigManager::get_home_nav() const
{
    for (const NavItemPtr &n : m_nav)
        if (n->name == QStringLiteral("首页"))
            return n;
    return nullptr;
}

// An empty list can mean either a home column without widgets or no home column at all.
QList<WidgetRecordPtr> ConfigManager::get_home_widgets() const
{
    const NavItemPtr home = get_home_nav();
    return home ? home->widgets : QList<WidgetRecordPtr>();
}

// Without a home column the widgets are dropped silently and nothing is saved.
void ConfigManager::set_home_widgets(const QList<WidgetRecordPtr> &widgets)
{
    const NavItemPtr home = get_home_nav();
    if (!home)
        return;
    home->widgets = widgets;
    home->has_widgets = true;
    save();
}

QList<BookmarkPtr> ConfigManager::get_home_bookmarks() const
{
    const NavItemPtr home = get_home_nav();
    return home ? home->bookmarks : QList<BookmarkPtr>();
}

void ConfigManager::set_home_bookmarks(const QList<BookmarkPtr> &bookmarks)
{
    const NavItemPtr home = get_home_nav();
    if (!home)
        return;
    home->bookmarks = bookmarks;
    home->has_bookmarks = true;
    save();
}

namespace {
// Blanks around the value are removed before the test for emptiness, so a setting of spaces alone
// uses the fallback. Trailing slashes are then cut, "host//" becoming "host", because users of the
// base append paths that begin with "/".
QString base_setting(const QJsonObject &s, const char *key, const char *fallback)
{
    QString v = json_string(s.value(QLatin1String(key))).trimmed();
    if (v.isEmpty())
        v = QString::fromLatin1(fallback);
    while (v.endsWith(QLatin1Char('/')))
        v.chop(1);
    return v;
}
} // namespace

QString ConfigManager::content_base() const
{
    return base_setting(m_settings, "content_base", DEFAULT_CONTENT_BASE);
}

QString ConfigManager::product_base() const
{
    return base_setting(m_settings, "product_base", DEFAULT_PRODUCT_BASE);
}

QString ConfigManager::product_host() const
{
    // A server on another port is another site: the port is part of the name shown.
    const QUrl url(product_base());
    // QUrl::port() gives -1 when the address names no port, and then the host stands alone. With
    // the default base, the host is followed by ":47321".
    return url.port() >= 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

} // namespace vexlo
