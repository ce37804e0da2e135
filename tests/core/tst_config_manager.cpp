// Loading, migrating and saving the configuration store over temporary box directories.
#include "core/config_manager.h"
#include "core/json_file.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace vexlo;

namespace {

void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that is missing or cannot be parsed gives a null value. The isObject() and isArray()
// checks of the callers then fail cleanly, and toObject() gives an empty object.
QJsonValue read_json(const QString &path)
{
    const JsonReadResult r = read_json_file(path);
    return r.ok ? r.value : QJsonValue();
}

// An entry without a name adds an empty string, so the list always has as many elements as the
// array and a lost name shows up in a comparison.
QStringList names_of(const QJsonArray &nav)
{
    QStringList out;
    for (const QJsonValue &v : nav)
        out << v.toObject().value(QLatin1String("name")).toString();
    return out;
}

QByteArray nav_json(const QJsonArray &a)
{
    return QJsonDocument(a).toJson();
}

// The page_type key is left out altogether when not given, so tests can tell an absent key from an
// empty one. The order value is the same for all columns and cannot by itself produce the sequence
// a test expects.
QJsonObject col(const QString &id, const QString &name, const QString &module, const QString &page_type = {})
{
    QJsonObject o{{"id", id}, {"name", name}, {"module", module}, {"order", 0}, {"icon", "📄"}};
    if (!page_type.isEmpty())
        o.insert("page_type", page_type);
    return o;
}

// The built-in columns in their order. Other tests reach into the list by position: 2 is 常用工具, 12
// is 文章收藏 and 14 is 更新日志. The last two names are equal, so a name does not identify a column.
const QStringList SEED_NAMES{"首页",     "私人区域", "常用工具", "常用网站", "工作相关", "游戏启动", "我的仓库",
                             "我的收藏", "学习参考", "关于软件", "Vexlo自制", "好用推荐", "文章收藏", "软件资讯",
                             "更新日志", "游戏中心", "视频区",   "默认栏目", "默认栏目"};

} // namespace

// Constructing a ConfigManager on a folder loads, migrates and writes the files there. The tests
// therefore often just construct one, let it go and inspect the folder or construct a second one.
// Each test has its own temporary folder and no state is shared.
class TestConfigManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void load_data();
    void load();
    void seed_ids_are_fresh_and_well_formed();
    void nav_items_are_live_records();
    void derived_addresses_follow_product_base();
    void record_edits_reach_the_saved_file();
    void unknown_keys_survive_a_round_trip();
    void settings_without_modules_keep_the_users_keys();
    void tool_seed_changes_only_the_path();
    void tool_seed_appends_the_item();
    void failed_save_keeps_the_old_file();
    void settings_file_follows_every_save();
    void written_format();
    void accessors_defaults();
};

// Each row prepares the config folder, loads a store, and checks the files it leaves behind.
void TestConfigManager::load_data()
{
    QTest::addColumn<QByteArray>("settings");     // "" = no file
    QTest::addColumn<QByteArray>("nav");          // "" = no file
    QTest::addColumn<bool>("with_defaults");      // packaged defaults present
    QTest::addColumn<QStringList>("expect_names");
    QTest::addColumn<QString>("expect_theme");
    QTest::addColumn<int>("broken_files");        // files set aside as .broken-*

    // Holds three columns despite its name. Both columns that migration would add are present, so
    // the list must come back unchanged, with the game center left in second place.
    const QByteArray two = nav_json(QJsonArray{col("nav-00000001", "首页", "首页"),
                                               col("nav-gamecenter", "游戏中心", "娱乐中心", "game_center"),
                                               col("nav-videozone", "视频区", "娱乐中心", "video_zone")});
    const QByteArray custom_settings = R"({"modules": [], "theme": "dark", "custom": 7})";

    // With neither files nor packaged defaults, the built-in settings and columns are used.
    QTest::newRow("first start, no files") << QByteArray() << QByteArray() << false << SEED_NAMES << "green" << 0;
    // Packaged defaults win over the built-in ones but go through the same migrations: they lack a
    // game center, so one is put in front of their three columns.
    QTest::newRow("first start, packaged defaults")
        << QByteArray() << QByteArray() << true << QStringList{"游戏中心", "首页", "工具箱", "视频区"} << "blue" << 0;
    QTest::newRow("valid files") << custom_settings << two << false
                                 << QStringList{"首页", "游戏中心", "视频区"} << "dark" << 0;
    QTest::newRow("settings without modules: user's keys and navigation kept")
        << QByteArray(R"({"theme": "dark"})") << two << false << QStringList{"首页", "游戏中心", "视频区"}
        << "dark" << 0;
    // The cut-off JSON cannot be read, so the theme falls back to the built-in green, while the
    // sound navigation file is kept as it is.
    QTest::newRow("corrupt settings set aside") << QByteArray("{\"theme\": ") << two << false
                                                << QStringList{"首页", "游戏中心", "视频区"} << "green" << 1;
    // Well-formed JSON of the wrong kind is treated like a corrupt file and set aside too.
    QTest::newRow("settings not an object") << QByteArray("[1, 2]") << two << false
                                            << QStringList{"首页", "游戏中心", "视频区"} << "green" << 1;
    // Valid settings mean this is no first start, so the lost navigation is not replaced by the
    // built-in columns. It starts empty and receives just the two that migration guarantees.
    QTest::newRow("corrupt navigation set aside, migrations add two columns")
        << custom_settings << QByteArray("[{\"id\": ") << false << QStringList{"游戏中心", "视频区"} << "dark" << 1;
    QTest::newRow("no game center: inserted first")
        << custom_settings << nav_json(QJsonArray{col("nav-00000001", "首页", "首页"),
                                                  col("nav-videozone", "视频区", "娱乐中心", "video_zone")})
        << false << QStringList{"游戏中心", "首页", "视频区"} << "dark" << 0;
    // The same id, name and page type in another module do not satisfy the migration. A second
    // game center is put in front, so the name appears twice.
    QTest::newRow("game center in another module does not count")
        << custom_settings << nav_json(QJsonArray{col("nav-gamecenter", "游戏中心", "首页", "game_center")})
        << false << QStringList{"游戏中心", "游戏中心", "视频区"} << "dark" << 0;
    // A missing video zone goes to the end, unlike the game center, which goes to the front.
    QTest::newRow("no video zone: appended")
        << custom_settings << nav_json(QJsonArray{col("nav-gamecenter", "游戏中心", "娱乐中心", "game_center"),
                                                  col("nav-00000001", "首页", "首页")})
        << false << QStringList{"游戏中心", "首页", "视频区"} << "dark" << 0;
    // An older layout with the columns inside the settings. The video zone has no page_type here
    // and must still be recognised, or a second one would be added. The theme is expected to be
    // empty because defaults are not filled into a settings file that has its module list.
    QTest::newRow("settings with its own nav list and no nav file")
        << QByteArray(R"({"modules": [], "nav_items": [{"id": "nav-gamecenter", "name": "游戏中心",
             "module": "娱乐中心", "page_type": "game_center"}, {"id": "nav-videozone", "name": "视频区",
             "module": "娱乐中心"}]})")
        << QByteArray() << false << QStringList{"游戏中心", "视频区"} << "" << 0;
}

void TestConfigManager::load()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, nav);
    QFETCH(bool, with_defaults);
    QFETCH(QStringList, expect_names);
    QFETCH(QString, expect_theme);
    QFETCH(int, broken_files);

    QTemporaryDir box;
    const QString dir = box.path() + "/config";
    const QString defaults = box.path() + "/defaults";
    // An empty column value stands for a file that does not exist, so nothing is written. That
    // differs from a file that exists and is empty.
    if (!settings.isEmpty())
        write_file(dir + "/settings.json", settings);
    if (!nav.isEmpty())
        write_file(dir + "/nav_items.json", nav);
    if (with_defaults) {
        write_file(defaults + "/settings_default.json", R"({"modules": [], "theme": "blue"})");
        write_file(defaults + "/nav_items_default.json",
                   nav_json(QJsonArray{col("nav-00000001", "首页", "首页"), col("nav-00000002", "工具箱", "首页"),
                                       col("nav-videozone", "视频区", "娱乐中心", "video_zone")}));
    }

    {
        // The store lives only in this block, so the checks after it see what is on disk and not
        // what is in memory.
        ConfigManager cfg(dir, {defaults});
        QCOMPARE(cfg.theme(), expect_theme);
        QStringList loaded;
        for (const NavItemPtr &n : cfg.nav_items())
            loaded << n->name;
        QCOMPARE(loaded, expect_names);
    }

    // Whatever the starting point, the folder must end up in one layout: settings as an object
    // with a module list and without columns, and the columns as an array in their own file.
    const QJsonValue s = read_json(dir + "/settings.json");
    QVERIFY(s.isObject());
    QVERIFY(s.toObject().contains("modules"));
    QVERIFY(!s.toObject().contains("nav_items"));
    const QJsonValue n = read_json(dir + "/nav_items.json");
    QVERIFY(n.isArray());
    QCOMPARE(names_of(n.toArray()), expect_names);
    // An unreadable file is renamed, not deleted, so the user's data can still be recovered. The
    // count also proves that sound files are left alone.
    const QStringList broken = QDir(dir).entryList({"*.broken-*"}, QDir::Files);
    QCOMPARE(broken.size(), broken_files);

    // A second start over the written files changes nothing.
    ConfigManager again(dir, {defaults});
    // Migration must recognise its own work. If it did not, each start would add another game
    // center or video zone.
    QStringList reloaded;
    for (const NavItemPtr &it : again.nav_items())
        reloaded << it->name;
    QCOMPARE(reloaded, expect_names);
}

void TestConfigManager::seed_ids_are_fresh_and_well_formed()
{
    QTemporaryDir a, b;
    ConfigManager one(a.path(), {});
    ConfigManager two(b.path(), {});
    // Generated ids are a prefix and eight lower-case hexadecimal digits.
    const QRegularExpression id_form("^nav-[0-9a-f]{8}$");
    QSet<QString> ids;
    for (const NavItemPtr &n : one.nav_items()) {
        // These two columns carry fixed ids instead of generated ones and are exempt from the
        // pattern.
        if (n->id != "nav-gamecenter" && n->id != "nav-videozone")
            QVERIFY2(id_form.match(n->id).hasMatch(), qPrintable(n->id));
        ids.insert(n->id);
    }
    // Nineteen different ids for nineteen columns: the two with equal names must differ here.
    QCOMPARE(ids.size(), 19);
    // Two new stores must not share ids, so the ids cannot be constants in the built-in list.
    QVERIFY(one.nav_items().first()->id != two.nav_items().first()->id);
    const NavItemPtr home = one.get_home_nav();
    QVERIFY(home);
    QCOMPARE(one.get_home_widgets().size(), 1);
    QCOMPARE(one.get_home_widgets().first()->type, QString("datedisplay"));
    QVERIFY(QRegularExpression("^w-[0-9a-f]{8}$").match(one.get_home_widgets().first()->id).hasMatch());
    // Position 14 is the update log. Its address is built from the product base, which has no
    // slash at the end.
    const NavItemPtr log = one.nav_items().at(14);
    QCOMPARE(log->remote_url, QString(DEFAULT_PRODUCT_BASE) + "/updates/updatelog.html");
    // Position 12 shows posts in place of tabs, so exactly one of the two flags is set.
    QVERIFY(!one.nav_items().at(12)->has_l3_tabs);
    QVERIFY(one.nav_items().at(12)->has_posts);
}

void TestConfigManager::nav_items_are_live_records()
{
    QTemporaryDir box;
    ConfigManager cfg(box.path(), {});
    QList<NavItemPtr> first = cfg.nav_items();
    const QList<NavItemPtr> second = cfg.nav_items();
    // The sizes are compared first because the loop indexes both lists.
    QCOMPARE(first.size(), second.size());
    for (int i = 0; i < first.size(); ++i)
        QVERIFY(first.at(i).get() == second.at(i).get());
    first.removeFirst(); // editing the list does not edit the store
    QCOMPARE(cfg.nav_items().size(), second.size());
    // Lookup by id must hand out the same record as the list, not an equal copy, or edits made
    // through one would be lost to the other.
    QVERIFY(cfg.get_nav(second.at(3)->id).get() == second.at(3).get());
}

void TestConfigManager::record_edits_reach_the_saved_file()
{
    QTemporaryDir box;
    QString tab_id;
    {
        ConfigManager cfg(box.path(), {});
        // The column is held by shared pointer, so what is appended to it below changes the store
        // without any call to put it back.
        const NavItemPtr nav = cfg.nav_items().at(2);
        auto tab = std::make_shared<Tab>();
        tab->id = "l3-0000abcd";
        tab->name = "常用";
        auto item = std::make_shared<Item>();
        item->id = "it-00000001";
        item->name = "记事本";
        tab->tools << item;
        nav->l3_tabs << tab;
        QVERIFY(cfg.save());
        tab_id = tab->id;
        // Edit the item through a holder obtained earlier, then persist through another accessor.
        item->memo = "改过的备注";
        // The bookmark is added through the column and named through a second accessor. Both must
        // reach the same record, or the name would be missing after the reload.
        cfg.get_home_nav()->bookmarks << std::make_shared<Bookmark>();
        cfg.get_home_bookmarks().last()->name = "书签一";
        // No save() follows. Writing through this setter has to carry the memo and the bookmark
        // along with the active module, since they are edits to the same store.
        cfg.set_active_module("娱乐中心");
    }
    // A new store on the same folder shares nothing with the first one, so each value found below
    // came from disk.
    ConfigManager reloaded(box.path(), {});
    const TabPtr tab = reloaded.nav_items().at(2)->find_tab(tab_id);
    QVERIFY(tab);
    QCOMPARE(tab->tools.size(), 1);
    QCOMPARE(tab->tools.first()->memo, QString("改过的备注"));
    QCOMPARE(reloaded.get_home_bookmarks().size(), 1);
    QCOMPARE(reloaded.get_home_bookmarks().first()->name, QString("书签一"));
    QCOMPARE(reloaded.active_module(), QString("娱乐中心"));
}

// A settings file that lacks only the module list gets the built-in modules; everything else the
// user had (addresses, choices, unknown keys, a navigation list of its own) stays.
void TestConfigManager::settings_without_modules_keep_the_users_keys()
{
    QTemporaryDir box;
    const QString dir = box.path() + "/config";
    // The modules key is the one thing left out on purpose. The theme, click mode and address are
    // known keys, "custom" is unknown to the store, and the columns sit inside the settings as in
    // the older layout.
    write_file(dir + "/settings.json", R"({"theme": "dark", "click_mode": "single",
        "content_base": "https://cms.example", "custom": {"list": [1, "文字"], "empty": {}},
        "nav_items": [{"id": "nav-00000007", "name": "我的栏目", "module": "首页"}]})");
    QStringList names;
    {
        ConfigManager cfg(dir, {});
        QCOMPARE(cfg.theme(), QStringLiteral("dark"));
        QCOMPARE(cfg.click_mode(), QStringLiteral("single"));
        QCOMPARE(cfg.content_base(), QStringLiteral("https://cms.example"));
        QCOMPARE(cfg.modules(), ConfigManager::builtin_modules());
        // The names are collected for a membership test and not compared as a whole, because
        // migration also adds its own columns.
        for (const NavItemPtr &n : cfg.nav_items())
            names << n->name;
    }
    QVERIFY(names.contains(QStringLiteral("我的栏目")));
    QVERIFY(!names.contains(QStringLiteral("私人区域"))); // not replaced by the built-in navigation

    // Reads the file again, since the accessors could return the right values without their having
    // been written.
    const QJsonObject saved = read_json(dir + "/settings.json").toObject();
    QCOMPARE(saved.value("modules").toArray(), ConfigManager::builtin_modules());
    QCOMPARE(saved.value("theme").toString(), QStringLiteral("dark"));
    QCOMPARE(saved.value("click_mode").toString(), QStringLiteral("single"));
    QCOMPARE(saved.value("content_base").toString(), QStringLiteral("https://cms.example"));
    // Nested unknown data must come back complete, including the mixed array and the empty object.
    // Comparing QJsonObject values ignores the order of keys.
    QCOMPARE(saved.value("custom").toObject(),
             (QJsonObject{{"list", QJsonArray{1, QStringLiteral("文字")}}, {"empty", QJsonObject()}}));
}

void TestConfigManager::unknown_keys_survive_a_round_trip()
{
    QTemporaryDir box;
    const QString dir = box.path();
    QJsonObject gc = col("nav-gamecenter", "游戏中心", "娱乐中心", "game_center");
    // Unknown keys are planted at every level of the records: column, widget, tab and item here,
    // and at the top of the settings below.
    gc.insert("future_key", QJsonObject{{"a", 1}});
    QJsonObject home = col("nav-00000001", "首页", "首页");
    home.insert("widgets", QJsonArray{QJsonObject{{"id", "w-00000001"}, {"type", "notepad"}, {"order", 2},
                                                  {"text", "保留的内容"}}});
    home.insert("l3_tabs", QJsonArray{QJsonObject{
                               {"id", "l3-00000001"},
                               {"name", "t"},
                               {"tools", QJsonArray{QJsonObject{{"id", "it-00000001"}, {"name", "x"}, {"extra", true}}}},
                               {"tab_extra", "y"}}});
    write_file(dir + "/settings.json", R"({"modules": [], "vxlo_user": {"name": "u"}})");
    write_file(dir + "/nav_items.json",
               nav_json(QJsonArray{gc, home, col("nav-videozone", "视频区", "娱乐中心", "video_zone")}));
    {
        ConfigManager cfg(dir, {});
        // The explicit save makes sure that what is checked was written from the records and is
        // not just the input file left untouched.
        QVERIFY(cfg.save());
    }
    const QJsonArray nav = read_json(dir + "/nav_items.json").toArray();
    QCOMPARE(nav.at(0).toObject().value("future_key").toObject().value("a").toInt(), 1);
    const QJsonObject w = nav.at(1).toObject().value("widgets").toArray().at(0).toObject();
    QCOMPARE(w.value("text").toString(), QString("保留的内容"));
    QCOMPARE(w.value("order").toInt(), 2);
    const QJsonObject t = nav.at(1).toObject().value("l3_tabs").toArray().at(0).toObject();
    QCOMPARE(t.value("tab_extra").toString(), QString("y"));
    const QJsonObject it = t.value("tools").toArray().at(0).toObject();
    QCOMPARE(it.value("extra").toBool(), true);
    // The input item had three keys, so the missing known ones are written with their default
    // values.
    QCOMPARE(it.keys().size(), 12); // the eleven item keys plus the unknown one
    // Columns behave differently from items: a list that was absent from the input stays absent
    // and is not written as empty.
    QVERIFY(!nav.at(0).toObject().contains("l3_tabs"));
    QCOMPARE(read_json(dir + "/settings.json").toObject().value("vxlo_user").toObject().value("name").toString(),
             QString("u"));
}

namespace {
// Builds a navigation with the tool column in second place. Both migrated columns are already
// there, so index 1 stays valid after loading. The empty first tab shows whether an item lands in
// the wrong tab.
QByteArray tool_nav(const QJsonArray &tools)
{
    QJsonObject c = col("nav-00000011", "Vexlo自制", "软件工具", "grid");
    c.insert("l3_tabs", QJsonArray{QJsonObject{{"id", "l3-00000001"}, {"name", "其他"}, {"tools", QJsonArray()}},
                                   QJsonObject{{"id", "l3-00000002"}, {"name", "Vexlo自制工具"}, {"tools", tools}}});
    return nav_json(QJsonArray{col("nav-gamecenter", "游戏中心", "娱乐中心", "game_center"), c,
                               col("nav-videozone", "视频区", "娱乐中心", "video_zone")});
}
} // namespace

void TestConfigManager::tool_seed_changes_only_the_path()
{
    QTemporaryDir box;
    // The id differs from the one a newly added item gets, so the existing item must be found by
    // its name. The memo, icon and id are the user's and have to survive.
    const QJsonObject old{{"id", "it-11111111"}, {"content_type", "tool"}, {"name", "Vexlo文件批处理"},
                          {"memo", "我的备注"},  {"icon_text", "🔧"},       {"icon_path", "a.png"},
                          {"path", "old/place.py"}};
    write_file(box.path() + "/settings.json", R"({"modules": []})");
    write_file(box.path() + "/nav_items.json", tool_nav(QJsonArray{old}));
    // Loading alone applies the change. There is no call to save(), and the file read further down
    // must already hold the new path.
    ConfigManager cfg(box.path(), {});
    const TabPtr tab = cfg.nav_items().at(1)->l3_tabs.at(1);
    // Still one tool: the item was updated in place and no second one added.
    QCOMPARE(tab->tools.size(), 1);
    const ItemPtr it = tab->tools.first();
    QCOMPARE(it->path, QString("apps/wf_batch/main.py"));
    QCOMPARE(it->id, QString("it-11111111"));
    QCOMPARE(it->memo, QString("我的备注"));
    QCOMPARE(it->icon_path, QString("a.png"));
    const QJsonObject saved = read_json(box.path() + "/nav_items.json")
                                  .toArray().at(1).toObject().value("l3_tabs").toArray().at(1).toObject()
                                  .value("tools").toArray().at(0).toObject();
    QCOMPARE(saved.value("path").toString(), QString("apps/wf_batch/main.py"));
}

void TestConfigManager::tool_seed_appends_the_item()
{
    QTemporaryDir box;
    write_file(box.path() + "/settings.json", R"({"modules": []})");
    // The tab already holds an item with a different name, so the tool is missing and has to be
    // added after it.
    write_file(box.path() + "/nav_items.json", tool_nav(QJsonArray{QJsonObject{{"id", "it-22222222"}, {"name", "别的"}}}));
    ConfigManager cfg(box.path(), {});
    const QList<ItemPtr> tools = cfg.nav_items().at(1)->l3_tabs.at(1)->tools;
    QCOMPARE(tools.size(), 2);
    // The added item has a fixed id, unlike the columns, whose ids are generated for each store.
    QCOMPARE(tools.at(1)->id, QString("it-9f2a7c31"));
    QCOMPARE(tools.at(1)->icon_path, QString("用户图标/20260810/Vexlo文件批处理.png"));
    // The first tab must remain untouched; the target is the tab with the matching name, not
    // simply the first.
    QVERIFY(cfg.nav_items().at(1)->l3_tabs.at(0)->tools.isEmpty());
}

void TestConfigManager::failed_save_keeps_the_old_file()
{
    QTemporaryDir box;
    // The first load writes both files, which gives the test something to protect.
    ConfigManager cfg(box.path(), {});
    const QByteArray before = [&] {
        QFile f(cfg.nav_items_path());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    QVERIFY(!before.isEmpty());
    // A folder cannot be replaced by the atomic rename, so the write fails.
    QVERIFY(QFile::remove(cfg.settings_path()));
    // A folder now occupies the path of the settings file, which makes the failure reproducible
    // without depending on file permissions or the user running the test.
    QVERIFY(QDir().mkpath(cfg.settings_path()));
    cfg.nav_items().first()->name = "改名";
    // One failed file is enough for a false result, even though the navigation was written.
    const bool ok = cfg.save();
    QVERIFY(!ok);
    QVERIFY(QFileInfo(cfg.settings_path()).isDir());
    // The other file is still written whole.
    QFile f(cfg.nav_items_path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(QJsonDocument::fromJson(f.readAll()).isArray());
    // A failed atomic write must also clear away its temporary file.
    QVERIFY(QDir(box.path()).entryList({"*.tmp", "*~"}, QDir::Files).isEmpty());
}

// An unchanged settings text is not written again with every navigation edit; the file on disk
// still always ends up holding the current settings.
void TestConfigManager::settings_file_follows_every_save()
{
    QTemporaryDir box;
    ConfigManager cfg(box.path(), {});
    // Keeps the exact bytes from the first start, to be compared once the file has been recreated.
    // A file that cannot be opened yields empty text, which the next check catches.
    const QByteArray first = [&] {
        QFile f(cfg.settings_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(!first.isEmpty());

    QVERIFY(QFile::remove(cfg.settings_path())); // removed behind the program's back
    // Only the navigation changes, so the settings text equals the one written before. Skipping
    // the write on that ground alone would leave the removed file missing.
    cfg.nav_items().first()->name = QStringLiteral("改名");
    QVERIFY(cfg.save());
    // The lambda fits inside the macro because it has no comma outside parentheses; the
    // preprocessor would take one between braces as the start of another argument.
    QCOMPARE([&] {
        QFile f(cfg.settings_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }(),
             first);

    // Edited behind its back: the next save writes the store's settings again, as it always has.
    write_file(cfg.settings_path(), R"({"modules": [], "theme": "other"})");
    cfg.nav_items().first()->name = QStringLiteral("再改名");
    QVERIFY(cfg.save());
    // The store's own green replaces the foreign value. The decision to skip a write must
    // therefore take the file on disk into account and not just the text last written.
    QCOMPARE(read_json(cfg.settings_path()).toObject().value("theme").toString(), QStringLiteral("green"));
    QCOMPARE(read_json(cfg.nav_items_path()).toArray().first().toObject().value("name").toString(),
             QStringLiteral("再改名"));
    // The setter saves by itself, so the file is read straight away.
    cfg.set_theme(QStringLiteral("blue"));
    QCOMPARE(read_json(cfg.settings_path()).toObject().value("theme").toString(), QStringLiteral("blue"));
}

void TestConfigManager::written_format()
{
    QTemporaryDir box;
    ConfigManager cfg(box.path(), {});
    QFile f(cfg.settings_path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Objects are indented by two spaces, which differs from the four that Qt's own JSON writer
    // uses.
    QVERIFY(text.startsWith("{\n  \""));
    QVERIFY(text.contains("\"首页\""));   // non-ASCII written as is
    QVERIFY(!text.contains("\\u"));
    // A value that is not set is written as null and not left out; the accessor reports it as an
    // empty string.
    QVERIFY(text.contains("\"geometry\": null"));
    // Pins the whole format in one value: one array element per line, whole numbers without a
    // decimal point, quotes and line breaks escaped, an empty object kept on one line as {}, and a
    // line break at the end.
    QCOMPARE(to_json_text(QJsonObject{{"a", QJsonArray{1, 2.5, "x\"\n"}}, {"b", QJsonObject()}}),
             QByteArray("{\n  \"a\": [\n    1,\n    2.5,\n    \"x\\\"\\n\"\n  ],\n  \"b\": {}\n}\n"));
}

void TestConfigManager::accessors_defaults()
{
    QTemporaryDir box;
    // The window entry is a string where an object is expected, so its accessors must fall back to
    // their defaults. The address ends in a slash to check that it is cut off.
    write_file(box.path() + "/settings.json", R"({"modules": [], "window": "junk", "content_base": "https://cms.example/"})");
    // This column is in the 首页 module but has another name, and that does not make it the home
    // column.
    write_file(box.path() + "/nav_items.json", nav_json(QJsonArray{col("nav-00000001", "其他", "首页")}));
    ConfigManager cfg(box.path(), {});
    QCOMPARE(cfg.active_module(), QString("首页"));
    QCOMPARE(cfg.click_mode(), QString("double"));
    QCOMPARE(cfg.music_source(), QString("remote"));
    QCOMPARE(cfg.window_geometry(), QString());
    QCOMPARE(cfg.window_maximized(), false);
    // An empty module list is a valid choice and is kept. Only a missing key brings in the
    // built-in modules.
    QCOMPARE(cfg.modules(), QJsonArray());
    QVERIFY(!cfg.get_home_nav());
    QVERIFY(cfg.get_home_widgets().isEmpty());
    cfg.set_home_widgets({std::make_shared<WidgetRecord>()}); // no home column: nothing happens
    QVERIFY(cfg.get_home_widgets().isEmpty());
    QCOMPARE(cfg.content_base(), QString("https://cms.example"));
    QCOMPARE(cfg.product_base(), QString(DEFAULT_PRODUCT_BASE));
    // The first setter has to replace the unusable string with a proper object, and the second
    // must add to that object without losing the maximized flag.
    cfg.set_window_maximized(true);
    cfg.set_window_geometry("01ab");
    // The first store is still alive here, so the values can only be found if the setters wrote
    // them at once.
    ConfigManager again(box.path(), {});
    QCOMPARE(again.window_geometry(), QString("01ab"));
    QCOMPARE(again.window_maximized(), true);
}

void TestConfigManager::derived_addresses_follow_product_base()
{
    QTemporaryDir box;
    // Returns the shared pointer by value, so the record stays valid after the temporary list is
    // gone. Both return statements must have the same type, hence the explicit empty pointer at
    // the end.
    auto find_log = [](const ConfigManager &c) {
        for (const NavItemPtr &n : c.nav_items())
            if (n->name == QStringLiteral("更新日志"))
                return n;
        return NavItemPtr();
    };
    {
        ConfigManager cfg(box.path(), {});
        QVERIFY(find_log(cfg));
        QVERIFY(find_log(cfg)->remote_url.startsWith(QString::fromLatin1(DEFAULT_PRODUCT_BASE) + "/updates/"));
        NavItemPtr home = cfg.get_home_nav();
        home->has_bookmarks = true;
        auto site = std::make_shared<Bookmark>();
        site->id = "bm-site0001";
        // This is exactly the product's front page, an address the program derives from the base.
        // The other bookmark lies under the same base but is a page of the user's own and must not
        // be moved.
        site->url = QString::fromLatin1(DEFAULT_PRODUCT_BASE) + "/";
        auto own = std::make_shared<Bookmark>();
        own->id = "bm-own00001";
        own->url = QString::fromLatin1(DEFAULT_PRODUCT_BASE) + "/my/page";
        // The order matters: the checks below find the derived bookmark second from the end and
        // the user's own last.
        home->bookmarks << site << own;
        QVERIFY(cfg.save());
    }
    // Changes the base in the file between two stores, as a user editing the settings would. The
    // remaining keys are read and written back, so the next load is no first start.
    auto set_base = [&box](const QString &base) {
        const QString file = box.path() + "/settings.json";
        QJsonObject s = QJsonDocument::fromJson([&] {
                            QFile f(file);
                            f.open(QIODevice::ReadOnly);
                            return f.readAll();
                        }()).object();
        s.insert("product_base", base);
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(s).toJson());
    };
    // Two changes in a row are needed. In the second round the stored addresses begin with the
    // first replacement, so recognising only the default base would leave them behind.
    for (const QString &base : {QStringLiteral("https://example.net:8443"), QStringLiteral("https://other.org")}) {
        // The slash added here must be dropped on loading; otherwise the expected addresses would
        // contain two in a row.
        set_base(base + "/");
        ConfigManager cfg(box.path(), {});
        QCOMPARE(find_log(cfg)->remote_url, base + "/updates/updatelog.html");
        const QList<BookmarkPtr> marks = cfg.get_home_nav()->bookmarks;
        QCOMPARE(marks.at(marks.size() - 2)->url, base + "/");
        // An address the user made stays as it is.
        QCOMPARE(marks.last()->url, QString::fromLatin1(DEFAULT_PRODUCT_BASE) + "/my/page");
    }
    // The file still holds the last base from the loop, so the host is that of the second address,
    // without scheme or slash.
    ConfigManager cfg(box.path(), {});
    QCOMPARE(cfg.product_host(), QString("other.org"));
    // The store above is still alive but makes no further change, so it does not write its older
    // base over this edit.
    set_base("https://example.net:8443");
    ConfigManager cfg2(box.path(), {});
    // Another port is another site: the name shown keeps it.
    QCOMPARE(cfg2.product_host(), QString("example.net:8443"));
}

// This variant creates a QCoreApplication only, which is enough because no widgets are used, and
// lets the test run without a display.
QTEST_GUILESS_MAIN(TestConfigManager)
#include "tst_config_manager.moc"
