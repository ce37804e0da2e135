// The sidebar widget on a real configuration store: buttons, menus, operations and saving.
#include "test_box.h"

#include "core/json_file.h"
#include "core/paths.h"
#include "shell/sidebar.h"
#include "ui/action_toast.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace vexlo;

namespace {

// Reads the names from the store through each button's nav_id property. The store must still hold
// every column that has a button, since the result of get_nav is used without a null check.
QStringList button_names(Sidebar &s, ConfigManager &config)
{
    // Buttons are created in display order each time the list is rebuilt.
    QStringList out;
    for (QPushButton *b :
         s.findChildren<QPushButton *>(QStringLiteral("SidebarBtn"), Qt::FindDirectChildrenOnly))
        out << config.get_nav(b->property("nav_id").toString())->name;
    return out;
}

// Turns a menu into plain texts: "--" for a separator, and " [off]" after a disabled entry, so
// that order, wording and enabled state are checked in one comparison.
QStringList action_texts(QMenu *m)
{
    QStringList out;
    for (QAction *a : m->actions())
        out << (a->isSeparator() ? QStringLiteral("--")
                                 : a->text() + (a->isEnabled() ? QString() : QStringLiteral(" [off]")));
    return out;
}

// A known navigation: the home module (with its protected columns) and an open module of five.
ConfigManager &store()
{
    // The configuration manager is one instance for the whole program. Replacing its navigation
    // here gives each test the same twelve columns, whatever the test before it renamed or
    // deleted.
    ConfigManager &config = ConfigManager::instance();
    QJsonArray a;
    auto add = [&a](const char *name, const char *module, int order, const char *icon) {
        a.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("nav-%1").arg(a.size(), 8, 10, QLatin1Char('0'))},
            {QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("module"), QString::fromUtf8(module)},
            {QStringLiteral("order"), order},
            {QStringLiteral("icon"), QString::fromUtf8(icon)},
            {QStringLiteral("l3_tabs"), QJsonArray()}});
    };
    // Has order 0 like 首页 and comes first in the array, yet the tests expect it last: its place
    // must not come from its order.
    add("关于软件", "首页", 0, "ℹ️");
    add("首页", "首页", 0, "🏠");
    add("常用工具", "首页", 1, "🔧");
    add("常用网站", "首页", 2, "🌐");
    add("快速启动", "首页", 3, "🚀");
    add("网址收藏", "首页", 4, "🔖");
    add("我的收藏", "首页", 5, "⭐");
    add("游戏中心", "娱乐中心", 0, "🎮");
    add("视频区", "娱乐中心", 1, "🎬");
    add("图片区", "娱乐中心", 2, "🖼️");
    add("音乐区", "娱乐中心", 3, "🎵");
    add("随机游戏", "娱乐中心", 4, "🎲");
    // Goes through the JSON reader, so the columns are made the same way as those read from a
    // file.
    config.set_nav_items(nav_items_from_json(a));
    // Writes the file at once, so that tests reading it back have a known starting state.
    config.save();
    return config;
}

// Returns null when no column has the name, and the callers use the result directly, so they must
// ask for a name that exists at that moment. The shared pointer keeps a column alive even after it
// leaves the store.
NavItemPtr by_name(ConfigManager &config, const QString &name)
{
    for (const NavItemPtr &n : config.nav_items())
        if (n->name == name)
            return n;
    return nullptr;
}

} // namespace

class TestSidebarWidget : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void buttons_and_clicks();
    void menus();
    void rename_and_note();
    void move_saves_order();
    void icon_copy_keeps_chosen_file();
    void import_twice_adds_nothing();
    void delete_column_and_undo();
};

void TestSidebarWidget::buttons_and_clicks()
{
    TestBox box;
    ConfigManager &config = store();
    Sidebar s(config);
    s.resize(220, 800);
    s.show_module(QStringLiteral("首页"));
    s.show();
    // The six ordinary columns follow their orders 0 to 5, with 关于软件 behind them.
    QCOMPARE(button_names(s, config),
             (QStringList{"首页", "常用工具", "常用网站", "快速启动", "网址收藏", "我的收藏", "关于软件"}));
    // The column has no note, so its tooltip below is expected to be its name.
    const NavItemPtr tools = by_name(config, QStringLiteral("常用工具"));
    QPushButton *b = s.buttons().value(tools->id);
    QCOMPARE(b->objectName(), QStringLiteral("SidebarBtn"));
    QCOMPARE(b->text(), QStringLiteral("  🔧  常用工具"));
    QCOMPARE(b->toolTip(), QStringLiteral("常用工具"));
    // Must exist before the click, since a spy records just the signals sent after it was made.
    QSignalSpy clicked(&s, &Sidebar::nav_clicked);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.at(0).at(0).toString(), tools->id);
    // Adds up the checked buttons: a result of 1 shows that the click checked one button and that
    // no other stayed checked.
    int checked = 0;
    for (QPushButton *x : s.buttons())
        checked += x->isChecked();
    QCOMPARE(checked, 1);
    // Switching modules replaces the buttons: five remain, not the seven of the home module plus
    // five.
    s.show_module(QStringLiteral("娱乐中心"));
    QCOMPARE(s.buttons().size(), 5);
    QCOMPARE(s.current_module(), QStringLiteral("娱乐中心"));
}

void TestSidebarWidget::menus()
{
    TestBox box;
    ConfigManager &config = store();
    Sidebar s(config);
    s.show_module(QStringLiteral("首页"));
    // Protected columns have no menu; the bookmark column has its own.
    QVERIFY(!s.build_column_menu(by_name(config, QStringLiteral("快速启动"))->id));
    // The caller owns the menu. The menus are declared after the sidebar, so they are destroyed
    // before it.
    std::unique_ptr<QMenu> bm(s.build_column_menu(by_name(config, QStringLiteral("网址收藏"))->id));
    QVERIFY(bm);
    QCOMPARE(action_texts(bm.get()),
             (QStringList{"📥 导入书签…", "📤 导出书签", "--", "🖼️ 一键拉取全部图标"}));
    // The home module holds protected columns: nothing can be added from either menu, and the
    // add entry says so instead of offering a count it cannot keep. Its own columns can go.
    std::unique_ptr<QMenu> col(s.build_column_menu(by_name(config, QStringLiteral("常用工具"))->id));
    // The entry for adding is shown but disabled. 常用工具 itself has no protection, so its own
    // entries carry no [off] mark.
    QCOMPARE(action_texts(col.get()),
             (QStringList{"✏️ 重命名", "🖼️ 更换图标", "📝 备注", "⬆ 上移", "⬇ 下移",
                          "🗑️ 删除", "--", "此模块禁止添加栏目 [off]"}));
    std::unique_ptr<QMenu> area(s.build_area_menu());
    QCOMPARE(action_texts(area.get()), QStringList{"此模块禁止添加栏目 [off]"});

    s.show_module(QStringLiteral("娱乐中心"));
    area.reset(s.build_area_menu());
    // Five columns of ten are used, and none has a protected name or flag, so the entry offers 10
    // - 5 = 5.
    QCOMPARE(action_texts(area.get()), QStringList{"＋ 添加栏目 (还可添加5个)"});
    col.reset(s.build_column_menu(by_name(config, QStringLiteral("视频区"))->id));
    QCOMPARE(action_texts(col.get()),
             (QStringList{"✏️ 重命名", "🖼️ 更换图标", "📝 备注", "⬆ 上移", "⬇ 下移",
                          "🗑️ 删除", "--", "＋ 添加栏目 (还可添加5个)"}));
    // Once the sync marks a column protected, the whole module refuses new columns.
    by_name(config, QStringLiteral("游戏中心"))->is_protected = true;
    // The flag was set directly on the column, without showing the module again. A newly built
    // menu must therefore read the current state and not one remembered by the sidebar.
    area.reset(s.build_area_menu());
    QCOMPARE(action_texts(area.get()), QStringList{"此模块禁止添加栏目 [off]"});
}

void TestSidebarWidget::rename_and_note()
{
    TestBox box;
    ConfigManager &config = store();
    Sidebar s(config);
    s.show_module(QStringLiteral("首页"));
    // Taken before renaming, because by_name finds nothing under the old name afterwards. The id
    // stays the same.
    const QString id = by_name(config, QStringLiteral("常用网站"))->id;
    QSignalSpy renamed(&s, &Sidebar::nav_renamed);
    // A name of blanks is ignored: no signal is sent, and the column keeps its old name.
    s.rename_column(id, QStringLiteral("   "));
    QCOMPARE(renamed.count(), 0);
    s.rename_column(id, QStringLiteral("  好站  "));
    QCOMPARE(renamed.count(), 1);
    // The signal carries the trimmed name, not the text as it was typed.
    QCOMPARE(renamed.at(0).at(1).toString(), QStringLiteral("好站"));
    QCOMPARE(s.buttons().value(id)->text(), QStringLiteral("  🌐  好站"));

    // No save is called here, so the file read below shows that setting a note writes the
    // configuration by itself.
    s.set_column_note(id, QStringLiteral("第一行\n第二行"));
    const JsonReadResult r = read_json_file(config.nav_items_path());
    QVERIFY(r.ok);
    // Without this the test would pass if the column were missing from the file, as the comparison
    // in the loop would never run.
    bool found = false;
    for (const QJsonValue &v : r.value.toArray())
        if (v.toObject().value(QStringLiteral("id")).toString() == id) {
            QCOMPARE(v.toObject().value(QStringLiteral("memo")).toString(), QStringLiteral("第一行\n第二行"));
            found = true;
        }
    QVERIFY(found);
    // The tooltip is checked after the module's buttons have been set up again. A note takes the
    // place of the column name there, with its line break kept.
    s.show_module(QStringLiteral("首页"));
    QCOMPARE(s.buttons().value(id)->toolTip(), QStringLiteral("第一行\n第二行"));
}

void TestSidebarWidget::move_saves_order()
{
    TestBox box;
    ConfigManager &config = store();
    Sidebar s(config);
    s.show_module(QStringLiteral("娱乐中心"));
    s.show();
    QSignalSpy reordered(&s, &Sidebar::columns_reordered);
    // This is the sidebar's own move, with a column id and a step, and not the QWidget one that
    // places the widget. The step -1 moves the column up.
    s.move(by_name(config, QStringLiteral("图片区"))->id, -1);
    QCOMPARE(reordered.count(), 1);
    QCOMPARE(button_names(s, config), (QStringList{"游戏中心", "图片区", "视频区", "音乐区", "随机游戏"}));
    // Saved: the file holds the new order.
    const JsonReadResult r = read_json_file(config.nav_items_path());
    QVERIFY(r.ok);
    QStringList names;
    // Collects this module's columns in file order with their numbers attached, such as 图片区1, so
    // both the sequence and the saved orders are checked: 图片区 went from 2 to 1 and 视频区 from 1 to
    // 2.
    for (const QJsonValue &v : r.value.toArray())
        if (v.toObject().value(QStringLiteral("module")).toString() == QStringLiteral("娱乐中心"))
            names << v.toObject().value(QStringLiteral("name")).toString() +
                         QString::number(v.toObject().value(QStringLiteral("order")).toInt());
    QCOMPARE(names, (QStringList{"游戏中心0", "图片区1", "视频区2", "音乐区3", "随机游戏4"}));
}

void TestSidebarWidget::icon_copy_keeps_chosen_file()
{
    TestBox box;
    ConfigManager &config = store();
    Sidebar s(config);
    s.show_module(QStringLiteral("娱乐中心"));
    const NavItemPtr nav = by_name(config, QStringLiteral("音乐区"));
    // The sides differ, so a copy that was scaled or made square would show in the size check
    // below.
    QImage img(40, 20, QImage::Format_ARGB32);
    img.fill(Qt::red);
    const QString picked = box.file(QStringLiteral("pick.jpg"));
    QVERIFY(img.save(picked, "JPG"));
    QVERIFY(s.set_column_icon(nav->id, picked));
    // The file is named after the column's id, so a later rename of the column does not separate
    // it from its icon.
    const QString target = box.file(QStringLiteral("icons/") + nav->id + QStringLiteral(".png"));
    // Stored relative to the box, so that it moves with the box.
    QCOMPARE(nav->icon, QStringLiteral("file:icons/") + nav->id + QStringLiteral(".png"));
    // The chosen file is copied, not moved.
    QVERIFY(QFile::exists(picked));
    QCOMPARE(QImage(target).size(), QSize(40, 20)); // byte copy under the .png name
    // The picture sign from the column's text icon must be gone once a real picture is set.
    QVERIFY(s.buttons().value(nav->id)->text() == QStringLiteral("  音乐区"));
    QVERIFY(!s.buttons().value(nav->id)->icon().isNull());

    // Choosing the stored icon itself again must not destroy it.
    const QByteArray before = [&] {
        QFile f(target);
        // If opening fails, readAll gives an empty array; the check at the end of this part
        // catches that, as two empty contents would compare equal.
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Source and target are the same path here. Removing the old target before copying would
    // delete the source as well.
    QVERIFY(s.set_column_icon(nav->id, target));
    QFile after(target);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
    QVERIFY(!before.isEmpty());

    // What the dialog does: the copy runs in the background, the icon is set when it is done.
    const NavItemPtr other = by_name(config, QStringLiteral("视频区"));
    // Made before the copy starts, so its result cannot be missed.
    QSignalSpy set(&s, &Sidebar::column_icon_set);
    s.set_column_icon_async(other->id, picked);
    // Runs the event loop until the signal arrives, as the result comes after the call has
    // returned.
    QTRY_COMPARE(set.size(), 1);
    QCOMPARE(set.first().at(1).toBool(), true);
    QCOMPARE(other->icon, QStringLiteral("file:icons/") + other->id + QStringLiteral(".png"));
    // A file that does not exist must still end in a signal, with false as its second value;
    // otherwise whoever waits for the result would wait for ever.
    s.set_column_icon_async(other->id, box.file(QStringLiteral("missing.png")));
    QTRY_COMPARE(set.size(), 2);
    QCOMPARE(set.last().at(1).toBool(), false);
}

void TestSidebarWidget::import_twice_adds_nothing()
{
    TestBox box;
    ConfigManager &config = store();
    // Icon jobs would go to the network; the bookmarks point at a closed local port so they fail fast.
    Sidebar s(config);
    s.show_module(QStringLiteral("首页"));
    const NavItemPtr nav = by_name(config, QStringLiteral("网址收藏"));
    const QString file = box.file(QStringLiteral("bm.html"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<DT><H3>Dev</H3><DL><p><DT><A HREF=\"http://127.0.0.1:9/a\">A</A>"
            "<DT><A HREF=\"http://127.0.0.1:9/b\">B</A></DL>");
    f.close();
    // Made before the imports, because these start the icon jobs whose end it has to record.
    QSignalSpy done(&s, &Sidebar::icon_jobs_finished);
    // The result is the number of bookmarks added. The second import meets the same two addresses
    // and adds none, which dev->tools.size() confirms below.
    QCOMPARE(s.import_bookmarks(nav->id, file), 2);
    QCOMPARE(s.import_bookmarks(nav->id, file), 0);
    // The icon jobs run on after the import returns. Waiting here keeps the sidebar and the box
    // alive until they report their end.
    QVERIFY(done.wait(15000));
    QCOMPARE(done.at(0).at(1).toInt(), 0);
    // The heading Dev becomes a new tab behind the existing ones.
    const TabPtr dev = nav->l3_tabs.last();
    QCOMPARE(dev->name, QStringLiteral("Dev"));
    QCOMPARE(dev->tools.size(), 2);
    // Saved through the store.
    const JsonReadResult r = read_json_file(config.nav_items_path());
    QVERIFY(r.ok);
    QVERIFY(QString::fromUtf8(to_json_text(r.value)).contains(QStringLiteral("http://127.0.0.1:9/b")));
    // A file that cannot be read gives -1, so the caller can tell it from an import that found
    // nothing new, which gives 0.
    QCOMPARE(s.import_bookmarks(nav->id, box.file(QStringLiteral("missing.json"))), -1);
}

void TestSidebarWidget::delete_column_and_undo()
{
    TestBox box;
    ConfigManager &config = store();
    // The column to delete holds tabs with items (icons, unknown keys) that must come back whole.
    const NavItemPtr fav = by_name(config, QStringLiteral("我的收藏"));
    // Two tabs with one item each. The number of tabs appears in the toast text further down.
    for (int t = 0; t < 2; ++t) {
        auto tab = std::make_shared<Tab>();
        tab->id = QStringLiteral("l3-tab%1").arg(t);
        tab->name = QStringLiteral("标签%1").arg(t);
        tab->order = t;
        auto item = std::make_shared<Item>();
        item->id = QStringLiteral("it-item%1").arg(t);
        item->name = QStringLiteral("项目%1").arg(t);
        item->icon_path = QStringLiteral("用户图标/20240101/i%1.png").arg(t);
        // A key the program does not know, kept in "extra". It must survive deleting, undoing and
        // saving.
        item->extra.insert(QStringLiteral("kept"), t);
        tab->tools << item;
        fav->l3_tabs << tab;
    }
    fav->has_l3_tabs = true;
    fav->icon = QStringLiteral("file:icons/fav.png");
    // Writes the added tabs first, so that the contents read next are the complete state the undo
    // has to restore.
    config.save();
    // Reads the file anew on every call and gives an empty array when that fails. The check for a
    // non-empty start is needed, since two failed reads would compare equal after the undo.
    const auto saved = [&config] {
        const JsonReadResult r = read_json_file(config.nav_items_path());
        return r.ok ? r.value.toArray() : QJsonArray();
    };
    const QJsonArray before = saved();
    QVERIFY(!before.isEmpty());

    QWidget window;
    window.resize(900, 700);
    // The window is the parent and deletes the sidebar, so there is no delete here.
    auto *s = new Sidebar(config, &window);
    s->show_module(QStringLiteral("首页"));
    window.show();
    // Makes a column other than the deleted one active, so that rebuilding the buttons can be seen
    // to keep the checked one.
    s->set_active_nav(by_name(config, QStringLiteral("常用工具"))->id);
    QSignalSpy removed(s, &Sidebar::column_removed);
    QSignalSpy restored(s, &Sidebar::column_restored);

    // Through the menu entry, as the user does it.
    std::unique_ptr<QMenu> menu(s->build_column_menu(fav->id));
    QAction *remove = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == QStringLiteral("🗑️ 删除"))
            remove = a;
    // The null check comes first, so a missing entry fails the test instead of crashing it.
    QVERIFY(remove && remove->isEnabled());
    remove->trigger();
    QCOMPARE(removed.count(), 1);
    // The column has left the store by now, but fav still holds it, so its id can be compared.
    QCOMPARE(removed.at(0).at(0).toString(), fav->id);
    QCOMPARE(removed.at(0).at(1).toString(), QStringLiteral("首页"));
    QVERIFY(!config.get_nav(fav->id));
    // One entry less in the file shows that the deletion is saved at once and does not wait for
    // the toast to close.
    QCOMPARE(saved().size(), before.size() - 1);
    QVERIFY(!button_names(*s, config).contains(QStringLiteral("我的收藏")));
    // The column checked before stays checked.
    QVERIFY(s->buttons().value(by_name(config, QStringLiteral("常用工具"))->id)->isChecked());

    // The toast offers the undo; its button is the way back that is tested here.
    ActionToast *toast = ActionToast::current();
    QVERIFY(toast);
    QCOMPARE(toast->label()->text(), QStringLiteral("已删除栏目「我的收藏」及其 2 个标签"));
    QTest::mouseClick(toast->button(), Qt::LeftButton);
    QCOMPARE(restored.count(), 1);
    // Compares the whole file contents: the column's place and order, its tabs and items, and the
    // unknown keys.
    QCOMPARE(saved(), before);
    // Compares pointers: the same object is put back, not a copy, so pointers held elsewhere stay
    // valid for this column.
    QCOMPARE(config.get_nav(fav->id), fav);
    QCOMPARE(button_names(*s, config),
             (QStringList{"首页", "常用工具", "常用网站", "快速启动", "网址收藏", "我的收藏", "关于软件"}));
    QVERIFY(s->buttons().value(by_name(config, QStringLiteral("常用工具"))->id)->isChecked());

    // Protected columns and the last column of a module cannot be deleted.
    QVERIFY(!s->remove_column(by_name(config, QStringLiteral("快速启动"))->id));
    QVERIFY(!s->remove_column(by_name(config, QStringLiteral("网址收藏"))->id));
    s->show_module(QStringLiteral("娱乐中心"));
    // Removes four of the five columns, which leaves 游戏中心 as the last one of its module.
    for (const QString &name : {QStringLiteral("视频区"), QStringLiteral("图片区"), QStringLiteral("音乐区"),
                                QStringLiteral("随机游戏")})
        QVERIFY(s->remove_column(by_name(config, name)->id));
    const QString last = by_name(config, QStringLiteral("游戏中心"))->id;
    QVERIFY(!s->remove_column(last));
    // Built again for the remaining column, because the earlier menu belongs to another one.
    menu.reset(s->build_column_menu(last));
    for (QAction *a : menu->actions())
        if (a->text() == QStringLiteral("🗑️ 删除"))
            QVERIFY(!a->isEnabled());
    // One deletion through the menu and four here. The refused attempts must not send the signal.
    QCOMPARE(removed.count(), 5);
}

QTEST_MAIN(TestSidebarWidget)
#include "test_sidebar_widget.moc"
