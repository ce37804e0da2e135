// The content page on a real configuration store: what a column shows, tab and item operations
// through the page and its dialogs (checked in the saved nav_items.json), the live filter and the
// highlight, and background results (icon fetches, file copies) coming back to the page.
#include "local_http.h"
#include "test_box.h"

#include "core/paths.h"
#include "library/content_page.h"
#include "library/content_page_item_dialog.h"
#include "library/content_page_tab_dialog.h"
#include "platform/fake_platform.h"
#include "ui/action_toast.h"
#include "ui/flow_layout.h"
#include "ui/theme.h"
#include "ui/tool_card.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace vexlo;

namespace {

// Runs ContentPage against a real configuration store in a temporary directory. A test describes
// its tabs in a short layout string, turns it into a Column, opens a page on that column's record,
// and acts through page methods, menus and dialogs. Results are checked on two sides: the widgets
// on the page, and the JSON read back from disk. The page edits the same record that the store
// holds, so the Column is built before the page and must outlive it. Icon fetches and file copies
// end later in the event loop, so tests attach a signal spy before starting them and then poll.
const QString NAV_ID = QStringLiteral("nav-c0ffee01");

// Builds an item with the full set of eleven keys. Tests that save an item through the dialog
// compare the number of keys in the file with this set, so a key added to the saved form must be
// added here and in those counts.
QJsonObject item_json(const QString &id, const QString &name, const QString &type = QStringLiteral("tool"))
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("content_type"), type},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("memo"), QString()},
                       {QStringLiteral("icon_text"), QStringLiteral("⚙️")},
                       {QStringLiteral("icon_path"), QString()},
                       {QStringLiteral("path"), QString()},
                       {QStringLiteral("url"), QString()},
                       {QStringLiteral("icon_url"), QString()},
                       {QStringLiteral("content"), QString()},
                       {QStringLiteral("image_paths"), QString()}};
}

// "a,b|c" is two tabs: T1 with items a and b, T2 with item c (ids "it-<name>", "l3-t<n>").
QJsonArray tabs_json(const QString &layout)
{
    QJsonArray tabs;
    // A null string gives no tabs at all. An empty string that is not null goes on to the split,
    // which returns one empty part, and so gives one tab without items.
    if (layout.isNull())
        return tabs;
    const QStringList parts = layout.split(QLatin1Char('|'));
    for (int i = 0; i < parts.size(); ++i) {
        QJsonArray tools;
        // Skipping empty parts lets a trailing bar stand for an empty tab: "a|" gives T1 with item
        // a and T2 with nothing, not T2 with a nameless item.
        for (const QString &name : parts[i].split(QLatin1Char(','), Qt::SkipEmptyParts))
            tools.append(item_json(QStringLiteral("it-") + name, name));
        tabs.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("l3-t%1").arg(i + 1)},
                                {QStringLiteral("name"), QStringLiteral("T%1").arg(i + 1)},
                                {QStringLiteral("memo"), QString()},
                                {QStringLiteral("order"), i},
                                {QStringLiteral("tools"), tools}});
    }
    return tabs;
}

// A store holding one ordinary column with the given tabs.
struct Column
{
    // The member order matters. The box must redirect the configuration directory and drop the old
    // store before the next member asks for the instance. On destruction the box goes last and
    // resets the store that config refers to.
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    NavItemPtr nav;

    explicit Column(const QJsonArray &tabs)
    {
        QJsonObject o{{QStringLiteral("id"), NAV_ID},
                      {QStringLiteral("name"), QStringLiteral("常用工具")},
                      {QStringLiteral("module"), QStringLiteral("首页")},
                      {QStringLiteral("order"), 1}};
        // The key is left out when there are no tabs, so that a test can tell a record that never
        // had a tab list from one with an empty list.
        if (!tabs.isEmpty())
            o.insert(QStringLiteral("l3_tabs"), tabs);
        // The record goes through the store's own JSON reader and is saved at once, so the file
        // exists before the page is opened. The pointer is then fetched from the store, which
        // makes nav the shared live record and not a private copy.
        config.set_nav_items(nav_items_from_json(QJsonArray{o}));
        config.save();
        nav = config.get_nav(NAV_ID);
    }

    // The column as written to nav_items.json.
    QJsonObject saved() const
    {
        // Reads the file afresh on each call, so a change that was made in memory but not saved
        // does not show up here. A file that cannot be opened, or a missing record, gives an empty
        // object, which then fails the comparisons in the caller.
        QFile f(config.nav_items_path());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array())
            if (v.toObject().value(QStringLiteral("id")).toString() == NAV_ID)
                return v.toObject();
        return {};
    }
    QJsonArray saved_tabs() const { return saved().value(QStringLiteral("l3_tabs")).toArray(); }
    QStringList saved_tab_names() const
    {
        QStringList out;
        for (const QJsonValue &t : saved_tabs())
            out << t.toObject().value(QStringLiteral("name")).toString();
        return out;
    }
    QJsonArray saved_items(int tab) const
    {
        // A tab index past the end yields an undefined value and so an empty list, not a crash.
        return saved_tabs().at(tab).toObject().value(QStringLiteral("tools")).toArray();
    }
    QStringList saved_item_names(int tab) const
    {
        QStringList out;
        for (const QJsonValue &it : saved_items(tab))
            out << it.toObject().value(QStringLiteral("name")).toString();
        return out;
    }
};

// Lists the entries in menu order with "--" for a separator, so that one comparison covers texts,
// order and grouping.
QStringList action_texts(const QMenu *m)
{
    QStringList out;
    for (QAction *a : m->actions())
        out << (a->isSeparator() ? QStringLiteral("--") : a->text());
    return out;
}

QStringList card_names(const ContentPage &page)
{
    QStringList out;
    for (ToolCard *c : page.cards())
        out << c->item()->name;
    return out;
}

// Uses isHidden, not isVisible: in the filter test the page itself is never shown, so isVisible
// would be false for every card, filtered or not.
QStringList visible_card_names(const ContentPage &page)
{
    QStringList out;
    for (ToolCard *c : page.cards())
        if (!c->isHidden())
            out << c->item()->name;
    return out;
}

// Clicks the button the way a user would, so the dialog's own checks run. A failed QVERIFY in a
// helper only returns from the helper; the test is marked as failed but its next lines still run.
void click_ok(QDialog *d)
{
    auto *ok = d->findChild<QPushButton *>(QStringLiteral("ok_button"));
    QVERIFY(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
}

// Copies made by the page are expected in a folder named after the current day, below the folder
// for their kind, so expected paths are put together with this value.
QString today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
}

QByteArray png_bytes(int w, int h)
{
    // Noise keeps the file above the 100-byte minimum of a favicon answer.
    QImage img(w, h, QImage::Format_ARGB32);
    // The fixed seed gives the same pixels on every run. The multiplication wraps modulo 2^32,
    // which is well defined for an unsigned type, and the colour is taken from the three upper
    // bytes of the result. Such pixels hardly compress, so even a small PNG stays large enough.
    quint32 seed = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            img.setPixel(x, y, qRgba(seed >> 24, seed >> 16, seed >> 8, 255));
        }
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// Serves one icon at /favicon.ico; everything else is a 404.
class IconServer : public LocalHttp
{
public:
    // The handler captures this and runs on the server's thread when a request arrives. The base
    // class starts listening before the icon member is set up; the tests ask for the address only
    // once construction is over.
    IconServer()
        : LocalHttp([this](const QByteArray &target, const QByteArray &) {
              LocalReply r;
              r.content_type = "image/png";
              if (target == "/favicon.ico") {
                  // The handler runs on the server's thread while set_icon is called from the test
                  // thread, so both take this mutex.
                  QMutexLocker lock(&m_icon_mutex);
                  r.body = m_icon;
              } else {
                  // Every other address fails, page addresses included, so an icon can only come
                  // from the site's root and not from a link inside a page.
                  r.status = 404;
                  r.body = "not found";
              }
              return r;
          })
    {
    }
    // Changes the answer for later requests, which lets one test go from a site with an icon to
    // one without while the address stays the same.
    void set_icon(const QByteArray &bytes)
    {
        QMutexLocker lock(&m_icon_mutex);
        m_icon = bytes;
    }

private:
    QMutex m_icon_mutex;
    QByteArray m_icon = png_bytes(32, 32);
};

} // namespace

class TestContentPage : public QObject
{
    Q_OBJECT
private slots:
    void column_without_tabs();
    void local_icon_copied_in_the_background();
    void tab_bar_limit_data();
    void tab_bar_limit();
    void add_tab_through_dialog();
    void tab_operations_data();
    void tab_operations();
    void tab_menu();
    void view_toggle();
    void theme_refresh_keeps_state();

    void dialog_rows_data();
    void dialog_rows();
    void add_item_through_dialog();
    void duplicate_name_only_within_a_tab();
    void typed_text_item_is_stored_as_file();
    void edit_updates_the_live_record();
    void item_operations();
    void item_menu_data();
    void item_menu();

    void filter_keeps_places();
    void highlight_and_select();

    void website_icon_fetched_in_background();
    void dialog_icon_buttons();
    void result_for_a_closed_page_is_dropped();
    void undo_restores_what_was_deleted_data();
    void undo_restores_what_was_deleted();
    void tabs_added_to_the_record_show_at_once();
    void missing_tool_offers_to_pick_the_file();
};

void TestContentPage::column_without_tabs()
{
    Column col{QJsonArray()};
    ContentPage page(col.nav);
    QCOMPARE(page.objectName(), QStringLiteral("GenericTabPage"));
    QCOMPARE(page.heading()->text(), QStringLiteral("  常用工具"));
    QVERIFY(page.tab_buttons().isEmpty());
    QVERIFY(page.add_tab_button());
    QCOMPARE(page.view_toggle_button()->text(), QStringLiteral("🖼️ 封面模式"));
    QVERIFY(page.cards().isEmpty());
    // With no tab there is nowhere to put an item, so the add tile, both add menus and the item
    // dialog are all refused with a null result.
    QVERIFY(!page.add_tile());
    QVERIFY(!page.build_grid_menu());
    QVERIFY(!page.build_type_menu());
    QVERIFY(!page.open_item_dialog(QStringLiteral("tool")));
    // The record gets its tab list at the first save.
    QVERIFY(!col.saved().contains(QStringLiteral("l3_tabs")));
    // Opening the page alone wrote nothing. Adding the first tab saves the list and makes the tile
    // for adding items appear.
    QVERIFY(page.add_tab(QStringLiteral("第一")));
    QCOMPARE(col.saved_tab_names(), QStringList{QStringLiteral("第一")});
    QVERIFY(page.add_tile());
}

void TestContentPage::tab_bar_limit_data()
{
    QTest::addColumn<int>("tabs");
    QTest::addColumn<bool>("can_add");
    QTest::newRow("nine tabs") << 9 << true;
    QTest::newRow("ten tabs") << 10 << false;
}

void TestContentPage::tab_bar_limit()
{
    QFETCH(int, tabs);
    QFETCH(bool, can_add);
    QStringList layout;
    // Joining n empty names gives n - 1 bars, which split again into n empty tabs: nine names give
    // "||||||||" and T1 to T9.
    for (int i = 0; i < tabs; ++i)
        layout << QString();
    Column col(tabs_json(layout.join(QLatin1Char('|'))));
    ContentPage page(col.nav);
    QCOMPARE(page.tab_buttons().size(), tabs);
    QCOMPARE(bool(page.add_tab_button()), can_add);
    QCOMPARE(page.current_tab_id(), QStringLiteral("l3-t1"));
    QVERIFY(page.tab_buttons().first()->isChecked());
    // With nine tabs this adds the tenth; with ten it is refused. Both rows therefore end with ten
    // saved tabs, and the checks that follow hold for either.
    QCOMPARE(bool(page.add_tab(QStringLiteral("再来一个"))), can_add);
    QCOMPARE(col.saved_tabs().size(), 10);
    // Whatever was possible, the bar is full now.
    QVERIFY(!page.add_tab_button());
    QVERIFY(!page.open_add_tab_dialog());
}

void TestContentPage::add_tab_through_dialog()
{
    Column col(tabs_json(QStringLiteral("a")));
    ContentPage page(col.nav);

    // Held by a guarded pointer, since the page and not the test owns the dialog. Rejecting it
    // must leave the saved tabs as they were, even with a name typed in.
    QPointer<ContentTabDialog> cancelled = page.open_add_tab_dialog();
    QVERIFY(cancelled);
    cancelled->name_edit()->setText(QStringLiteral("不要"));
    cancelled->reject();
    QCOMPARE(col.saved_tabs().size(), 1);

    ContentTabDialog *d = page.open_add_tab_dialog();
    QCOMPARE(d->windowTitle(), QStringLiteral("新增子栏目"));
    QCOMPARE(d->size(), QSize(360, 180));
    // The blanks around the name and the note are there to show that both are trimmed before they
    // are saved.
    d->name_edit()->setText(QStringLiteral("  网站收藏 "));
    d->memo_edit()->setText(QStringLiteral(" 常去的 "));
    click_ok(d);
    const QJsonObject tab = col.saved_tabs().at(1).toObject();
    // The id is generated, so only its form can be checked: the prefix and eight lower case hex
    // digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^l3-[0-9a-f]{8}$"))
                 .match(tab.value(QStringLiteral("id")).toString())
                 .hasMatch(),
             qPrintable(tab.value(QStringLiteral("id")).toString()));
    QCOMPARE(tab.value(QStringLiteral("name")).toString(), QStringLiteral("网站收藏"));
    QCOMPARE(tab.value(QStringLiteral("memo")).toString(), QStringLiteral("常去的"));
    QCOMPARE(tab.value(QStringLiteral("order")).toInt(), 1);
    QCOMPARE(tab.value(QStringLiteral("tools")).toArray().size(), 0);
    QCOMPARE(page.tab_buttons().size(), 2);
    QCOMPARE(page.tab_buttons().at(1)->toolTip(), QStringLiteral("网站收藏\n备注: 常去的"));
    // The page edits the store's own record.
    QCOMPARE(col.config.get_nav(NAV_ID)->l3_tabs.size(), 2);
}

void TestContentPage::tab_operations_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("rename") << "rename" << QStringList{"T1", "T2", "改名"};
    // The operation name starts with "rename" too, so it takes the same dialog branch below and
    // differs only in the text it enters.
    QTest::newRow("blank rename keeps the name") << "rename-blank" << QStringList{"T1", "T2", "T3"};
    QTest::newRow("note") << "memo" << QStringList{"T1", "T2", "T3"};
    QTest::newRow("left") << "left" << QStringList{"T1", "T3", "T2"};
    QTest::newRow("right at the end") << "right" << QStringList{"T1", "T2", "T3"};
    QTest::newRow("delete with its items") << "delete" << QStringList{"T1", "T2"};
}

void TestContentPage::tab_operations()
{
    QFETCH(QString, op);
    QFETCH(QStringList, names);
    Column col(tabs_json(QStringLiteral("a|b|c,d")));
    ContentPage page(col.nav);
    const QString third = QStringLiteral("l3-t3");
    // Starts from the last tab in cover mode, which is neither the first tab nor the default mode,
    // so that the return to both at the end of the test is a visible change.
    page.select_tab(third);
    page.toggle_view_mode();
    QCOMPARE(page.current_tab_id(), third);
    QCOMPARE(card_names(page), (QStringList{"c", "d"}));
    QCOMPARE(page.view_mode(), QStringLiteral("cover"));

    if (op.startsWith(QLatin1String("rename")) || op == QLatin1String("memo")) {
        auto *d = qobject_cast<QInputDialog *>(op == QLatin1String("memo") ? page.open_memo_dialog(third)
                                                                           : page.open_rename_dialog(third));
        // The cast gives null for any other dialog class as well as for a null result, so this one
        // check covers both.
        QVERIFY(d);
        QCOMPARE(d->textValue(), op == QLatin1String("memo") ? QString() : QStringLiteral("T3"));
        // The padded texts must come out trimmed. The text made only of blanks becomes empty once
        // trimmed, and the data table expects the old name to stay in that case.
        d->setTextValue(op == QLatin1String("rename") ? QStringLiteral(" 改名 ")
                        : op == QLatin1String("memo") ? QStringLiteral(" 说明 ")
                                                      : QStringLiteral("   "));
        d->accept();
    } else if (op == QLatin1String("left")) {
        QVERIFY(page.move_tab(third, -1));
    } else if (op == QLatin1String("right")) {
        // T3 is already last, so the move is refused and nothing changes in the file. The checks
        // below still expect the first tab to be current and the mode to be back to icons.
        QVERIFY(!page.move_tab(third, 1));
    } else {
        QVERIFY(page.remove_tab(third));
        // The tab's items go with it: item c can no longer be found in any remaining tab.
        QVERIFY(!find_item(page.tabs(), QStringLiteral("it-c")));
    }
    QCOMPARE(col.saved_tab_names(), names);
    // The saved order numbers must match the positions after every operation. After "left" T3 has
    // 1 and T2 has 2; after "delete" the two tabs left have 0 and 1.
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(col.saved_tabs().at(i).toObject().value(QStringLiteral("order")).toInt(), i);
    if (op == QLatin1String("memo"))
        QCOMPARE(col.saved_tabs().at(2).toObject().value(QStringLiteral("memo")).toString(),
                 QStringLiteral("说明"));
    // Every tab operation rebuilds the bar: the first tab is current again, in icon mode.
    QCOMPARE(page.current_tab_id(), QStringLiteral("l3-t1"));
    QCOMPARE(page.view_mode(), QStringLiteral("icon"));
    QCOMPARE(page.view_toggle_button()->text(), QStringLiteral("🖼️ 封面模式"));
    QCOMPARE(card_names(page), QStringList{"a"});
    QStringList shown;
    for (QPushButton *b : page.tab_buttons())
        shown << b->text();
    QCOMPARE(shown, names);
}

void TestContentPage::tab_menu()
{
    Column col(tabs_json(QStringLiteral("a|b")));
    ContentPage page(col.nav);
    // The builder hands the menu to the caller, so it is kept in a smart pointer. An unknown tab
    // id gives no menu at all, as the last check of this test shows.
    std::unique_ptr<QMenu> m(page.build_tab_menu(QStringLiteral("l3-t2")));
    QVERIFY(m);
    QCOMPARE(action_texts(m.get()), (QStringList{"✏️ 重命名", "📝 备注", "🗑️ 删除", "--",
                                                 "⬅️ 左移", "➡️ 右移"}));
    // The separator counts as an action, so index 4 is the move to the left and not the entry
    // after it.
    m->actions().at(4)->trigger();
    QCOMPARE(col.saved_tab_names(), (QStringList{"T2", "T1"}));
    QVERIFY(!page.build_tab_menu(QStringLiteral("l3-none")));
}

void TestContentPage::view_toggle()
{
    Column col(tabs_json(QStringLiteral("a,b")));
    ContentPage page(col.nav);
    QCOMPARE(page.add_tile()->size(), QSize(130, 170));
    page.toggle_view_mode();
    // The button names the mode a click would lead to, not the current one: in cover mode it
    // offers icon mode, and the other way round.
    QCOMPARE(page.view_toggle_button()->text(), QStringLiteral("📋 图标模式"));
    QCOMPARE(page.cards().size(), 2);
    // The switch must reach every card of the tab as well as the add tile, whose size goes from
    // 130 by 170 to 250 by 340.
    for (ToolCard *c : page.cards())
        QCOMPARE(c->view_mode(), QStringLiteral("cover"));
    QCOMPARE(page.add_tile()->size(), QSize(250, 340));
    page.toggle_view_mode();
    QCOMPARE(page.view_toggle_button()->text(), QStringLiteral("🖼️ 封面模式"));
    QCOMPARE(page.cards().first()->view_mode(), QStringLiteral("icon"));
}

void TestContentPage::theme_refresh_keeps_state()
{
    Column col(tabs_json(QStringLiteral("a|b")));
    ContentPage page(col.nav);
    page.select_tab(QStringLiteral("l3-t2"));
    page.toggle_view_mode();
    // The accent is looked up in the theme table and not written out, so a changed palette does
    // not break the test. The check that follows makes sure the colour is not there beforehand, or
    // finding it later would prove nothing.
    const QString red_accent = tc(QStringLiteral("red")).value(QStringLiteral("accent"));
    QVERIFY(!page.tab_buttons().first()->styleSheet().contains(red_accent));
    set_current_theme_value(QStringLiteral("red"));
    QVERIFY(QMetaObject::invokeMethod(&page, "refresh_theme"));
    // The theme is a process-wide value, so it is set to green before the checks: a failing check
    // leaves the test at once and would otherwise pass red on to the tests after it. The style
    // sheets are already built with red and keep it.
    set_current_theme_value(QStringLiteral("green"));
    QVERIFY(page.tab_buttons().first()->styleSheet().contains(red_accent));
    QVERIFY(page.add_tile()->styleSheet().contains(red_accent));
    QCOMPARE(page.current_tab_id(), QStringLiteral("l3-t2"));
    QCOMPARE(page.view_mode(), QStringLiteral("cover"));
}

void TestContentPage::dialog_rows_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>(
        "rows"); // u url, p path, t text, i images, c copy box (+ checked), k cover row, w site icon
    QTest::addColumn<bool>("default_cover");
    QTest::newRow("tool") << "tool" << QStringLiteral("添加工具") << "pk" << false;
    QTest::newRow("website") << "website" << QStringLiteral("添加网站") << "uw" << false;
    QTest::newRow("text") << "text" << QStringLiteral("添加文本") << "tk" << true;
    QTest::newRow("gallery") << "gallery" << QStringLiteral("添加图库") << "ic+k" << false;
    QTest::newRow("video") << "video" << QStringLiteral("添加视频") << "pck" << true;
    QTest::newRow("music") << "music" << QStringLiteral("添加音乐") << "pck" << true;
    // An empty type must behave exactly like "tool", with the same title and the same rows.
    QTest::newRow("no type is a tool") << "" << QStringLiteral("添加工具") << "pk" << false;
}

void TestContentPage::dialog_rows()
{
    QFETCH(QString, type);
    QFETCH(QString, title);
    QFETCH(QString, rows);
    QFETCH(bool, default_cover);
    Column col(tabs_json(QStringLiteral("")));
    ContentPage page(col.nav);
    ContentItemDialog *d = page.open_item_dialog(type);
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), title);
    QCOMPARE(d->size(), QSize(450, 350));
    // A row that the type does not have is never created, and its accessor returns null. Comparing
    // in both directions catches missing rows as well as extra ones.
    QCOMPARE(bool(d->url_edit()), rows.contains(QLatin1Char('u')));
    QCOMPARE(bool(d->path_edit()), rows.contains(QLatin1Char('p')));
    QCOMPARE(bool(d->text_edit()), rows.contains(QLatin1Char('t')));
    QCOMPARE(bool(d->images_edit()), rows.contains(QLatin1Char('i')));
    QCOMPARE(bool(d->copy_box()), rows.contains(QLatin1Char('c')));
    if (d->copy_box())
        QCOMPARE(d->copy_box()->isChecked(), rows.contains(QLatin1Char('+')));
    QCOMPARE(bool(d->cover_marker()), rows.contains(QLatin1Char('k')));
    QCOMPARE(bool(d->icon_path_field()), rows.contains(QLatin1Char('w')));
    // The button has no accessor here, so the dialog's buttons are searched for its text. Only
    // tools, and the empty type that counts as one, are expected to have it.
    const bool has_extract = [d] {
        for (QPushButton *b : d->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("提取图标"))
                return true;
        return false;
    }();
    QCOMPARE(has_extract, type.isEmpty() || type == QLatin1String("tool"));
    // An empty cover path is not a file, so this one check covers both cases: no default cover,
    // and a default cover that really exists on disk.
    QCOMPARE(QFileInfo(d->cover()).isFile(), default_cover);
    if (d->cover_marker())
        QCOMPARE(d->cover_marker()->text(), default_cover ? QStringLiteral("有封面") : QStringLiteral("无"));
    d->reject();
}

void TestContentPage::add_item_through_dialog()
{
    Column col(tabs_json(QStringLiteral("a")));
    ContentPage page(col.nav);
    std::unique_ptr<QMenu> types(page.build_type_menu());
    QCOMPARE(action_texts(types.get()), (QStringList{"⚙️ 添加工具", "🌐 添加网站", "📝 添加文本",
                                                     "🖼️ 添加图库", "🎬 添加视频", "🎵 添加音乐"}));
    std::unique_ptr<QMenu> grid(page.build_grid_menu());
    QCOMPARE(grid->actions().size(), 1);
    QCOMPARE(grid->actions().first()->text(), QStringLiteral("＋ 添加"));
    // The grid menu holds a single entry whose submenu must offer the same types in the same order
    // as the type menu.
    QCOMPARE(action_texts(grid->actions().first()->menu()), action_texts(types.get()));

    // The menu entry opens the dialog of its type.
    types->actions().at(1)->trigger();
    // Triggering an action returns nothing, so the dialog is looked up among the page's children.
    // This is clear only while a single item dialog is open.
    ContentItemDialog *d = page.findChild<ContentItemDialog *>();
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), QStringLiteral("添加网站"));
    QVERIFY(d->url_edit() && d->icon_path_field() && !d->path_edit() && !d->cover_marker());
    d->url_edit()->setText(QStringLiteral("example.org"));
    d->name_edit()->setText(QStringLiteral(" 示例站 "));
    d->memo_edit()->setText(QStringLiteral("备注"));
    // The spy is attached before the click, so the signal is counted even if the item is stored
    // before the click returns.
    QSignalSpy stored(&page, &ContentPage::item_stored);
    click_ok(d);
    QTRY_COMPARE(stored.size(), 1);
    QCOMPARE(stored.first().at(1).toBool(), true);

    const QJsonArray items = col.saved_items(0);
    // The new item is appended after a, and the second argument of the signal reports that it was
    // stored.
    QCOMPARE(items.size(), 2);
    const QJsonObject it = items.at(1).toObject();
    QCOMPARE(it.size(), 11);
    QVERIFY(QRegularExpression(QStringLiteral("^it-[0-9a-f]{8}$"))
                .match(it.value(QStringLiteral("id")).toString())
                .hasMatch());
    QCOMPARE(it.value(QStringLiteral("content_type")).toString(), QStringLiteral("website"));
    QCOMPARE(it.value(QStringLiteral("name")).toString(), QStringLiteral("示例站"));
    QCOMPARE(it.value(QStringLiteral("url")).toString(), QStringLiteral("example.org"));
    QCOMPARE(it.value(QStringLiteral("icon_text")).toString(), QStringLiteral("🌐"));
    QCOMPARE(card_names(page), (QStringList{"a", "示例站"}));
}

void TestContentPage::local_icon_copied_in_the_background()
{
    Column col(tabs_json(QStringLiteral("工具一|")));
    ContentPage page(col.nav);
    ContentItemDialog *d = page.open_item_dialog(QStringLiteral("website"));
    d->name_edit()->setText(QStringLiteral("图标工具"));
    // The source picture lies inside the temporary box, outside the icon folder, so a result path
    // in that folder can only come from the copy.
    const QString src = col.box.file(QStringLiteral("pick.png"));
    QFile f(src);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(png_bytes(64, 64));
    f.close();
    d->set_local_icon_file(src);
    // The copy ends later, on its own thread; then the dialog shows the copied file.
    QTRY_VERIFY(!d->icon_path_field()->text().isEmpty());
    const QString copied = d->icon_path_field()->text();
    QVERIFY(copied.contains(QStringLiteral("用户图标")));
    // The copy takes its base name from the item name and its ending from the source: pick.png
    // becomes 图标工具.png. Equal file sizes then show that the content was copied and not encoded
    // again.
    QVERIFY(copied.endsWith(QStringLiteral("/图标工具.png")));
    QCOMPARE(QFileInfo(copied).size(), QFileInfo(src).size());
    // A missing file is reported, not taken.
    d->set_local_icon_file(col.box.file(QStringLiteral("missing.png")));
    // Only the start of the warning is compared, as the rest carries the reason of the failure.
    // The path copied earlier must survive the failed attempt.
    QTRY_VERIFY(d->last_warning().startsWith(QStringLiteral("图标复制失败: ")));
    QCOMPARE(d->icon_path_field()->text(), copied);
    d->reject();
}

void TestContentPage::duplicate_name_only_within_a_tab()
{
    Column col(tabs_json(QStringLiteral("工具一|")));
    ContentPage page(col.nav);
    ContentItemDialog *d = page.open_item_dialog(QStringLiteral("tool"));
    QCOMPARE(d->windowTitle(), QStringLiteral("添加工具"));
    d->name_edit()->setText(QStringLiteral("工具一"));
    click_ok(d);
    // A refused name keeps the dialog open with its input intact, and the name is selected so that
    // typing replaces it.
    QVERIFY(d->isVisible());
    QCOMPARE(d->last_warning(), QStringLiteral("名称 \"工具一\" 已存在，请重新输入。"));
    QCOMPARE(d->name_edit()->selectedText(), QStringLiteral("工具一"));
    // An empty name does nothing at all.
    d->name_edit()->setText(QStringLiteral("  "));
    click_ok(d);
    QVERIFY(d->isVisible());
    d->reject();

    // Names have to be unique only inside one tab. The second tab is empty, so the name refused
    // above is accepted here, and each tab ends up with its own item of that name.
    page.select_tab(QStringLiteral("l3-t2"));
    QSignalSpy stored(&page, &ContentPage::item_stored);
    d = page.open_item_dialog(QStringLiteral("tool"));
    d->name_edit()->setText(QStringLiteral("工具一"));
    d->path_edit()->setText(QStringLiteral("apps/x.exe"));
    click_ok(d);
    QTRY_COMPARE(stored.size(), 1);
    QCOMPARE(col.saved_item_names(0), QStringList{"工具一"});
    QCOMPARE(col.saved_item_names(1), QStringList{"工具一"});
    QCOMPARE(col.saved_items(1).at(0).toObject().value(QStringLiteral("path")).toString(),
             QStringLiteral("apps/x.exe"));
}

void TestContentPage::typed_text_item_is_stored_as_file()
{
    Column col(tabs_json(QStringLiteral("")));
    ContentPage page(col.nav);
    ContentItemDialog *d = page.open_item_dialog(QStringLiteral("text"));
    QVERIFY(d->text_edit() && d->cover_marker() && !d->url_edit());
    // The text type starts with its default cover.
    const QString cover = d->cover();
    // The file must exist, not just a path to it, because the item is later saved with this very
    // path as its icon.
    QVERIFY(QFileInfo(cover).isFile());
    QCOMPARE(d->cover_marker()->text(), QStringLiteral("有封面"));
    d->name_edit()->setText(QStringLiteral("便签"));
    d->text_edit()->setText(QStringLiteral("记得买牛奶"));
    QSignalSpy stored(&page, &ContentPage::item_stored);
    click_ok(d);
    QTRY_COMPARE(stored.size(), 1);
    const QJsonObject it = col.saved_items(0).at(0).toObject();
    // The typed text does not go into the record itself. The content field holds the path of a
    // file that was written with it, below the day's folder for texts.
    const QString content = it.value(QStringLiteral("content")).toString();
    QCOMPARE(QFileInfo(content).absolutePath(), col.box.file(QStringLiteral("用户文本/") + today()));
    QFile f(content);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral("记得买牛奶"));
    QCOMPARE(it.value(QStringLiteral("icon_path")).toString(), cover);
}

void TestContentPage::edit_updates_the_live_record()
{
    // Prepares a website with leftovers: a content value that this type has no row for, and a key
    // the page does not know. Saving the edit must clear the first and drop the second.
    QJsonObject site =
        item_json(QStringLiteral("it-5173abcd"), QStringLiteral("旧站"), QStringLiteral("website"));
    site.insert(QStringLiteral("url"), QStringLiteral("old.example"));
    site.insert(QStringLiteral("icon_url"), QStringLiteral("/old/icon.ico"));
    site.insert(QStringLiteral("icon_path"), QStringLiteral("/old/icon.ico"));
    site.insert(QStringLiteral("content"), QStringLiteral("stale"));
    site.insert(QStringLiteral("legacy_key"), true);
    QJsonArray tabs = tabs_json(QStringLiteral("x"));
    // JSON values are copied when taken out of an array, so the changed tab has to be put back
    // with replace to have any effect.
    QJsonObject tab = tabs.at(0).toObject();
    tab.insert(QStringLiteral("tools"), QJsonArray{site});
    tabs.replace(0, tab);
    Column col(tabs);
    ContentPage page(col.nav);
    // Keeps the shared pointer from before the edit. Comparing it afterwards shows that the record
    // was changed in place, so other holders of it see the new values.
    const ItemPtr live = col.nav->l3_tabs.first()->tools.first();

    std::unique_ptr<QMenu> menu(page.build_item_menu(live->id));
    QSignalSpy stored(&page, &ContentPage::item_stored);
    menu->actions().at(1)->trigger(); // "✏️ 编辑"
    ContentItemDialog *d = page.findChild<ContentItemDialog *>();
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), QStringLiteral("编辑网站"));
    QCOMPARE(d->name_edit()->text(), QStringLiteral("旧站"));
    QCOMPARE(d->url_edit()->text(), QStringLiteral("old.example"));
    QCOMPARE(d->icon_path_field()->text(), QStringLiteral("/old/icon.ico"));
    // Its own name is not a clash.
    d->url_edit()->setText(QStringLiteral("https://new.example"));
    d->memo_edit()->setText(QStringLiteral("新备注"));
    click_ok(d);
    QTRY_COMPARE(stored.size(), 1);

    QCOMPARE(col.nav->l3_tabs.first()->tools.first(), live);
    QCOMPARE(live->url, QStringLiteral("https://new.example"));
    QCOMPARE(live->memo, QStringLiteral("新备注"));
    const QJsonObject saved = col.saved_items(0).at(0).toObject();
    QCOMPARE(saved.size(), 11);
    QCOMPARE(saved.value(QStringLiteral("id")).toString(), QStringLiteral("it-5173abcd"));
    QCOMPARE(saved.value(QStringLiteral("url")).toString(), QStringLiteral("https://new.example"));
    // The icon field was left alone, so the stored icon address must come through the edit
    // unchanged.
    QCOMPARE(saved.value(QStringLiteral("icon_url")).toString(), QStringLiteral("/old/icon.ico"));
    QCOMPARE(saved.value(QStringLiteral("content")).toString(), QString());
    QVERIFY(!saved.contains(QStringLiteral("legacy_key")));
}

void TestContentPage::item_operations()
{
    Column col(tabs_json(QStringLiteral("a,b,c|x")));
    ContentPage page(col.nav);
    QCOMPARE(card_names(page), (QStringList{"a", "b", "c"}));
    // Moves past either end are refused: a is first and c is last.
    QVERIFY(!page.move_item(QStringLiteral("it-a"), -1));
    QVERIFY(!page.move_item(QStringLiteral("it-c"), 1));
    QVERIFY(page.move_item(QStringLiteral("it-b"), -1));
    QCOMPARE(col.saved_item_names(0), (QStringList{"b", "a", "c"}));
    QCOMPARE(card_names(page), (QStringList{"b", "a", "c"}));
    // The moved item goes to the end of the target tab, after x, and leaves no gap in the tab it
    // came from.
    QVERIFY(page.move_item_to_tab(QStringLiteral("it-c"), QStringLiteral("l3-t2")));
    QCOMPARE(col.saved_item_names(0), (QStringList{"b", "a"}));
    QCOMPARE(col.saved_item_names(1), (QStringList{"x", "c"}));
    QVERIFY(page.remove_item(QStringLiteral("it-b")));
    QCOMPARE(col.saved_item_names(0), QStringList{"a"});
    QCOMPARE(card_names(page), QStringList{"a"});
    // Operations act on the tab shown; an item of another tab is not touched.
    QVERIFY(!page.remove_item(QStringLiteral("it-x")));
    QCOMPARE(col.saved_item_names(1), (QStringList{"x", "c"}));
}

void TestContentPage::item_menu_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<QStringList>("entries");
    const QStringList head{"▶ 打开", "✏️ 编辑"};
    const QStringList moves{"--", "⬆ 上移", "⬇ 下移"};
    const QStringList tail{"--", "🗑️ 删除"};
    // The layout "it" is one tab with an item named it, which gives the id "it-it" used in
    // item_menu().
    QTest::newRow("tool, one tab") << "tool"
                                   << ""
                                   << "it" << head + moves + tail;
    // The address adds the entry for fetching an icon, and the second tab adds the submenu for
    // moving. The rows with a single tab and no address must have neither.
    QTest::newRow("website with address, two tabs")
        << "website"
        << "example.org"
        << "it|y" << head + QStringList{"🖼️ 拉取图标"} + moves + QStringList{"📁 移动到"} + tail;
    QTest::newRow("website without address") << "website"
                                             << ""
                                             << "it" << head + moves + tail;
}

void TestContentPage::item_menu()
{
    QFETCH(QString, type);
    QFETCH(QString, url);
    QFETCH(QString, tabs);
    QFETCH(QStringList, entries);
    Column col(tabs_json(tabs));
    // Type and address are set on the live record before the page is built, so the page sees them
    // from the start.
    col.nav->l3_tabs.first()->tools.first()->content_type = type;
    col.nav->l3_tabs.first()->tools.first()->url = url;
    ContentPage page(col.nav);
    std::unique_ptr<QMenu> m(page.build_item_menu(QStringLiteral("it-it")));
    QVERIFY(m);
    QCOMPARE(action_texts(m.get()), entries);
    for (QAction *a : m->actions()) {
        if (!a->menu())
            continue;
        // The submenu lists only the other tabs, so T1, which holds the item, must not appear.
        // Triggering T2 appends the item after y and leaves the tab on screen without cards.
        QCOMPARE(action_texts(a->menu()), QStringList{"T2"});
        a->menu()->actions().first()->trigger();
        QCOMPARE(col.saved_item_names(1), (QStringList{"y", "it"}));
        QCOMPARE(page.cards().size(), 0);
    }
}

void TestContentPage::filter_keeps_places()
{
    Column col(tabs_json(QStringLiteral("Photo 编辑,Video,PHOTO viewer")));
    ContentPage page(col.nav);
    // The lower case text must match both "Photo" and "PHOTO", so the comparison ignores case.
    page.filter_by_text(QStringLiteral("photo"));
    QCOMPARE(visible_card_names(page), (QStringList{"Photo 编辑", "PHOTO viewer"}));
    QVERIFY(!page.add_tile()->isHidden());
    // Hidden cards stay in the layout, so the others keep their places.
    QCOMPARE(page.grid_layout()->count(), 4);
    // A rebuild while the filter is on keeps it.
    QVERIFY(page.move_item(QStringLiteral("it-Video"), 1));
    QCOMPARE(visible_card_names(page), (QStringList{"Photo 编辑", "PHOTO viewer"}));
    page.filter_by_text(QString());
    // Clearing the filter shows the card again, now last: the move made while it was hidden did
    // take effect.
    QCOMPARE(visible_card_names(page), (QStringList{"Photo 编辑", "PHOTO viewer", "Video"}));
    // Invocable by name, as the shell calls optional page operations.
    QVERIFY(QMetaObject::invokeMethod(&page, "filter_by_text", Q_ARG(QString, QStringLiteral("编辑"))));
    QCOMPARE(visible_card_names(page), QStringList{"Photo 编辑"});
}

void TestContentPage::highlight_and_select()
{
    Column col(tabs_json(QStringLiteral("a,b|c")));
    ContentPage page(col.nav);
    ToolCard *b = page.card_for(QStringLiteral("it-b"));
    // The style is remembered so that the test can check that the highlight ends by itself and
    // restores exactly what was there before.
    const QString before = b->styleSheet();
    QVERIFY(QMetaObject::invokeMethod(&page, "highlight_tool", Q_ARG(QString, QStringLiteral("it-b"))));
    QVERIFY(b->styleSheet().contains(QLatin1String("#FFEB3B")));
    QVERIFY(!page.card_for(QStringLiteral("it-a"))->styleSheet().contains(QLatin1String("#FFEB3B")));
    QTRY_COMPARE_WITH_TIMEOUT(b->styleSheet(), before, 3000);

    // An item of a tab not shown is not found by the highlight...
    page.highlight_tool(QStringLiteral("it-c"));
    // The highlight looks only at the cards on screen and must not switch tabs by itself.
    QCOMPARE(page.current_tab_id(), QStringLiteral("l3-t1"));
    // ...but selecting it by tab and id shows that tab first.
    page.select_item_by_id(QStringLiteral("l3-t2"), QStringLiteral("it-c"));
    QCOMPARE(page.current_tab_id(), QStringLiteral("l3-t2"));
    // The bar must follow the switch made in code: the button of T2 becomes checked and that of T1
    // is released.
    QVERIFY(page.tab_buttons().at(1)->isChecked());
    QVERIFY(!page.tab_buttons().at(0)->isChecked());
    QVERIFY(page.card_for(QStringLiteral("it-c"))->styleSheet().contains(QLatin1String("#FFEB3B")));
}

void TestContentPage::website_icon_fetched_in_background()
{
    IconServer server;
    Column col(tabs_json(QStringLiteral("site")));
    const ItemPtr site = col.nav->l3_tabs.first()->tools.first();
    site->content_type = QStringLiteral("website");
    // The address points at a page below the root, for which the server answers 404. The icon can
    // be found only if the request goes to the root of the site.
    site->url = server.base() + QStringLiteral("/some/page");
    ContentPage page(col.nav);
    QSignalSpy fetched(&page, &ContentPage::item_icon_fetched);
    page.fetch_item_icon(site->id);
    // The fetch runs over a real socket on another thread, so the result is polled with a generous
    // limit rather than expected at once.
    QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, 10000);
    QCOMPARE(fetched.first().at(1).toBool(), true);
    // The file is named after the item and ends in .ico, although the server sends a PNG. The
    // record, its icon address and the saved file must all hold this same path.
    const QString expected =
        col.box.file(QStringLiteral("用户图标/") + today() + QStringLiteral("/site.ico"));
    QCOMPARE(site->icon_path, expected);
    QCOMPARE(site->icon_url, expected);
    QCOMPARE(col.saved_items(0).at(0).toObject().value(QStringLiteral("icon_path")).toString(), expected);
    // Loading the file shows that a usable picture arrived and not just some bytes.
    QVERIFY(!QImage(expected).isNull());
}

void TestContentPage::dialog_icon_buttons()
{
    IconServer server;
    Column col(tabs_json(QStringLiteral("taken")));
    ContentPage page(col.nav);

    ContentItemDialog *d = page.open_item_dialog(QStringLiteral("website"));
    QCOMPARE(d->icon_preview()->text(), QStringLiteral("无"));
    // The conditions are checked in a fixed order, and each failure is reported by itself: first
    // an empty name, then a name already used in the tab, then a missing address. No fetch starts
    // until all three are met.
    d->fetch_site_icon();
    QCOMPARE(d->last_warning(), QStringLiteral("请先填写名称。"));
    d->name_edit()->setText(QStringLiteral("taken"));
    d->fetch_site_icon();
    QCOMPARE(d->last_warning(), QStringLiteral("名称 \"taken\" 已存在，请重新输入名称。"));
    d->name_edit()->setText(QStringLiteral("站点"));
    d->fetch_site_icon();
    QCOMPARE(d->last_warning(), QStringLiteral("请先输入网站地址。"));
    d->url_edit()->setText(server.base());
    // Made before the second call, which is the first one that really starts a job; the refused
    // calls above are not part of its count.
    QSignalSpy done(d, &ContentItemDialog::icon_job_finished);
    d->fetch_site_icon();
    // The dialog stays responsive while the fetch runs.
    QVERIFY(d->busy());
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
    QCOMPARE(d->site_icon(),
             col.box.file(QStringLiteral("用户图标/") + today() + QStringLiteral("/站点.ico")));
    // One fetched file serves several places: the cover, the path field, the preview and the draft
    // that would be stored must all agree on it.
    QCOMPARE(d->cover(), d->site_icon());
    QCOMPARE(d->icon_path_field()->text(), d->site_icon());
    QVERIFY(!d->icon_preview()->pixmap().isNull());
    QCOMPARE(d->draft().icon_url, d->site_icon());
    d->reject();

    // A site without an icon.
    server.set_icon("tiny");
    // The server now answers with four bytes, far below the minimum size of an icon, so the fetch
    // ends normally but without a usable result. The finished signal must still come, or the
    // dialog would wait for ever.
    d = page.open_item_dialog(QStringLiteral("website"));
    d->name_edit()->setText(QStringLiteral("无图标"));
    d->url_edit()->setText(server.base());
    QSignalSpy none(d, &ContentItemDialog::icon_job_finished);
    d->fetch_site_icon();
    QTRY_COMPARE_WITH_TIMEOUT(none.size(), 1, 10000);
    QCOMPARE(d->icon_preview()->text(), QStringLiteral("拉取失败，请手动添加图标"));
    QVERIFY(d->site_icon().isEmpty());
    d->reject();

    // Tool icons: nothing to extract from, and a file that carries no icon.
    d = page.open_item_dialog(QStringLiteral("tool"));
    QCOMPARE(d->cover_marker()->text(), QStringLiteral("无"));
    QCOMPARE(d->cover_preview()->text(), QStringLiteral("无封面"));
    // With no program chosen the answer is given at once and no job is started.
    d->extract_icon();
    QCOMPARE(d->cover_marker()->text(), QStringLiteral("先选程序"));
    const QString not_exe = col.box.file(QStringLiteral("plain.exe"));
    QFile f(not_exe);
    // The file has the right ending but no program in it, so the extraction starts and then fails
    // in the background.
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write("not a program") > 0);
    f.close();
    d->path_edit()->setText(not_exe);
    QSignalSpy extracted(d, &ContentItemDialog::icon_job_finished);
    d->extract_icon();
    // Checked before the event loop runs again, so the text for the running job is still there.
    // The failure text replaces it when the result is delivered.
    QCOMPARE(d->cover_marker()->text(), QStringLiteral("提取中..."));
    QTRY_COMPARE(extracted.size(), 1);
    QCOMPARE(d->cover_marker()->text(), QStringLiteral("提取失败"));

    // A chosen cover is copied into the icon folder.
    const QString picture = col.box.file(QStringLiteral("cover.png"));
    QVERIFY(QImage::fromData(png_bytes(120, 60)).save(picture));
    d->name_edit()->setText(QStringLiteral("我的工具"));
    d->set_cover_file(picture);
    // Compared without waiting, so the cover must be in place when set_cover_file returns, unlike
    // the copy started by set_local_icon_file. The name comes from the item and the ending from
    // the picture.
    QCOMPARE(d->cover(),
             col.box.file(QStringLiteral("用户图标/") + today() + QStringLiteral("/我的工具.png")));
    QCOMPARE(d->cover_marker()->text(), QStringLiteral("已选"));
    // The picture is scaled down with its proportions kept: 120 by 60 becomes 76 wide, and 60 * 76
    // / 120 = 38 high.
    QCOMPARE(d->cover_preview()->pixmap().size(), QSize(76, 38));
    d->reject();
}

void TestContentPage::result_for_a_closed_page_is_dropped()
{
    Column col(tabs_json(QStringLiteral("")));
    const QString clip = col.box.file(QStringLiteral("clip.mp4"));
    QFile f(clip);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(256 * 1024, 'v')) > 0);
    f.close();
    // Created on the heap so that the test can delete the page while its copy job is still
    // pending.
    auto *page = new ContentPage(col.nav);
    ItemDraft d;
    d.content_type = QStringLiteral("video");
    d.name = QStringLiteral("片段");
    d.path = clip;
    // This flag asks for the file to be copied into the box, which is what makes storing the item
    // a background job.
    d.copy_files = true;
    page->store_item(d, QStringLiteral("l3-t1"));
    delete page;
    // No signal can announce that nothing happened, so the test lets the event loop run for a
    // fixed time. A late result would be delivered in this span and would show up in the record or
    // in the file.
    QTest::qWait(300);
    QCOMPARE(col.saved_items(0).size(), 0);
    QVERIFY(col.nav->l3_tabs.first()->tools.isEmpty());

    // The same draft with the page alive arrives and is stored with the copy's path.
    ContentPage alive(col.nav);
    QSignalSpy stored(&alive, &ContentPage::item_stored);
    alive.store_item(d, QStringLiteral("l3-t1"));
    // The counterpart with a living page: it shows that the draft itself is valid, so the empty
    // result above is due to the closed page and not to a bad draft.
    QTRY_COMPARE(stored.size(), 1);
    QCOMPARE(col.saved_items(0).at(0).toObject().value(QStringLiteral("path")).toString(),
             col.box.file(QStringLiteral("用户视频/") + today() + QStringLiteral("/clip.mp4")));
}

void TestContentPage::undo_restores_what_was_deleted_data()
{
    QTest::addColumn<QString>("kind"); // "tab" or "item"
    QTest::addColumn<QString>("tab_id");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("tabs_left");
    QTest::addColumn<QStringList>("cards_left");
    // The tabs behind these rows are T1 with a, b, c, then T2 with x, y, then T3 with z, and T4
    // without items. For a tab row the tab to select and the target are the same.
    QTest::newRow("middle tab with its items") << "tab"
                                               << "l3-t2"
                                               << "l3-t2" << QStringLiteral("已删除标签「T2」及其 2 个项目")
                                               << QStringList{"T1", "T3", "T4"} << QStringList{"a", "b", "c"};
    QTest::newRow("first tab") << "tab"
                               << "l3-t1"
                               << "l3-t1" << QStringLiteral("已删除标签「T1」及其 3 个项目")
                               << QStringList{"T2", "T3", "T4"} << QStringList{"x", "y"};
    // With no items lost, the message leaves out the count instead of naming zero.
    QTest::newRow("empty tab") << "tab"
                               << "l3-t4"
                               << "l3-t4" << QStringLiteral("已删除标签「T4」")
                               << QStringList{"T1", "T2", "T3"} << QStringList{"a", "b", "c"};
    QTest::newRow("item in the middle") << "item"
                                        << "l3-t1"
                                        << "it-b" << QStringLiteral("已删除项目「b」")
                                        << QStringList{"T1", "T2", "T3", "T4"} << QStringList{"a", "c"};
    QTest::newRow("item of another tab") << "item"
                                         << "l3-t2"
                                         << "it-x" << QStringLiteral("已删除项目「x」")
                                         << QStringList{"T1", "T2", "T3", "T4"} << QStringList{"y"};
}

void TestContentPage::undo_restores_what_was_deleted()
{
    QFETCH(QString, kind);
    QFETCH(QString, tab_id);
    QFETCH(QString, target);
    QFETCH(QString, message);
    QFETCH(QStringList, tabs_left);
    QFETCH(QStringList, cards_left);

    // Items carry their own icons and unknown keys: all of it must come back, not a look-alike.
    QJsonArray tabs = tabs_json(QStringLiteral("a,b,c|x,y|z|"));
    // Objects taken from a JSON array are copies, so each level is changed and then written back,
    // from the item up to the tab.
    QJsonObject t2 = tabs[1].toObject();
    QJsonArray t2_items = t2.value(QStringLiteral("tools")).toArray();
    QJsonObject x = t2_items[0].toObject();
    x.insert(QStringLiteral("icon_path"), QStringLiteral("用户图标/20240101/x.png"));
    x.insert(QStringLiteral("kept_key"), 7);
    t2_items[0] = x;
    t2.insert(QStringLiteral("tools"), t2_items);
    t2.insert(QStringLiteral("memo"), QStringLiteral("说明"));
    tabs[1] = t2;
    Column col(tabs);
    // Taken from disk before anything is deleted; the undo is later compared with this whole
    // object, so order numbers, notes and unknown keys all count.
    const QJsonObject before = col.saved();

    // The page sits in a window that is really shown, because the message with the undo button has
    // to be visible and is clicked.
    QWidget window;
    window.resize(900, 600);
    auto *page = new ContentPage(col.nav, &window);
    page->resize(window.size());
    window.show();
    page->select_tab(tab_id);
    if (kind == QLatin1String("tab"))
        QVERIFY(page->remove_tab(target));
    else
        QVERIFY(page->remove_item(target));

    // Deleted at once and saved.
    QCOMPARE(col.saved_tab_names(), tabs_left);
    if (kind == QLatin1String("item"))
        QCOMPARE(card_names(*page), cards_left);
    // Guards the final comparison: if the deletion had not been saved, a matching file after the
    // undo would mean nothing.
    QVERIFY(col.saved() != before);

    ActionToast *toast = ActionToast::current();
    QVERIFY(toast);
    QVERIFY(toast->isVisible());
    QCOMPARE(toast->label()->text(), message);
    QCOMPARE(toast->button()->text(), QStringLiteral("撤销"));
    // The user looks at another tab meanwhile; the undo still puts things back where they were.
    page->select_tab(QStringLiteral("l3-t3"));
    QTest::mouseClick(toast->button(), Qt::LeftButton);

    // The whole column must match the snapshot, so what came back is at its old position with its
    // old ids and keys, not appended at the end.
    QCOMPARE(col.saved(), before);
    QStringList shown_tabs;
    for (QPushButton *b : page->tab_buttons())
        shown_tabs << b->text();
    QCOMPARE(shown_tabs, (QStringList{"T1", "T2", "T3", "T4"}));
    // What came back is on screen.
    QCOMPARE(page->current_tab_id(), tab_id);
    // Reads the tab id from the checked button itself, since the page's idea of the current tab
    // and the button shown as checked could differ.
    const QString checked = [&] {
        for (QPushButton *b : page->tab_buttons())
            if (b->isChecked())
                return b->property("tab_id").toString();
        return QString();
    }();
    QCOMPARE(checked, tab_id);
    if (kind == QLatin1String("item"))
        QVERIFY(page->card_for(target));
    // The undo can be used once: the message goes away with the click, so it cannot put the same
    // thing back twice.
    QVERIFY(!ActionToast::current());
}

void TestContentPage::tabs_added_to_the_record_show_at_once()
{
    Column col(tabs_json(QStringLiteral("a,b|c")));
    ContentPage page(col.nav);
    // Leaves the first tab and the default mode on purpose, so that the reload further down has a
    // choice to keep.
    page.select_tab(QStringLiteral("l3-t2"));
    page.toggle_view_mode();
    // What a bookmark import does to the live record while the page is built.
    auto tab = std::make_shared<Tab>();
    tab->id = QStringLiteral("l3-import");
    tab->name = QStringLiteral("导入的书签");
    tab->order = 2;
    auto item = std::make_shared<Item>();
    item->id = QStringLiteral("it-new");
    item->name = QStringLiteral("new");
    item->content_type = QStringLiteral("website");
    tab->tools << item;
    col.nav->l3_tabs << tab;
    // The item is copied into a new object before it gets its own id and name. Sharing one object
    // between the two tabs would rename the item in both.
    col.nav->l3_tabs[1]->tools << std::make_shared<Item>(*item);
    col.nav->l3_tabs[1]->tools.last()->id = QStringLiteral("it-new2");
    col.nav->l3_tabs[1]->tools.last()->name = QStringLiteral("d");

    // Locating an item of the new tab names that tab in the bar.
    page.select_item_by_id(QStringLiteral("l3-import"), QStringLiteral("it-new"));
    // The page was built before this tab existed, so the selection must look in the live record
    // and add the missing button to the bar.
    QCOMPARE(page.current_tab_id(), QStringLiteral("l3-import"));
    QCOMPARE(card_names(page), QStringList{"new"});
    QStringList names;
    QString checked;
    for (QPushButton *b : page.tab_buttons()) {
        names << b->text();
        if (b->isChecked())
            checked = b->property("tab_id").toString();
    }
    QCOMPARE(names, (QStringList{"T1", "T2", "导入的书签"}));
    QCOMPARE(checked, QStringLiteral("l3-import"));

    // A reload shows the record again and stays on the tab and in the mode the user chose.
    page.select_tab(QStringLiteral("l3-t2"));
    // Unlike the tab operations of the page, which go back to the first tab in icon mode, a reload
    // keeps both choices. It also picks up item d, which was added to T2 behind the page's back.
    page.reload();
    QCOMPARE(page.current_tab_id(), QStringLiteral("l3-t2"));
    QCOMPARE(page.view_mode(), QStringLiteral("cover"));
    QCOMPARE(card_names(page), (QStringList{"c", "d"}));
    QCOMPARE(page.tab_buttons().size(), 3);
    // A tab that went away falls back to the first.
    col.nav->l3_tabs.removeAt(1);
    page.reload();
    // T2 was the current tab and is gone from the record, so there is no choice left to keep.
    QCOMPARE(page.current_tab_id(), QStringLiteral("l3-t1"));
    QCOMPARE(card_names(page), (QStringList{"a", "b"}));
}

void TestContentPage::missing_tool_offers_to_pick_the_file()
{
    Column col(tabs_json(QStringLiteral("a")));
    const ItemPtr item = col.nav->l3_tabs[0]->tools[0];
    item->path = QStringLiteral("gone/tool.exe");
    col.config.save();
    platform::FakePlatform fake;
    // Replaces the process-wide platform with one that records starts instead of running programs.
    // It must be taken out again before the local object is destroyed, which the last line of the
    // test does.
    platform::set_current(&fake);
    // The argument only carries a type: callers pass a null pointer of the wanted class, and it is
    // never followed. The result lists the visible top-level windows of that class, as the page
    // does not hand out its message boxes.
    const auto visible = [](auto *type_tag) {
        using T = std::remove_pointer_t<decltype(type_tag)>;
        QList<T *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
                out << t;
        return out;
    };

    ContentPage page(col.nav);
    page.open_item(QStringLiteral("it-a"));
    // The missing file is noticed before anything is started.
    QVERIFY(fake.started.isEmpty());
    const QList<QMessageBox *> boxes = visible(static_cast<QMessageBox *>(nullptr));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]->text(), QStringLiteral("文件不存在: gone/tool.exe"));
    QVERIFY(boxes[0]->windowTitle().endsWith(QStringLiteral("提示")));
    // The button is found by its text; the null check that follows stops the test if the box does
    // not offer it.
    QAbstractButton *pick = nullptr;
    for (QAbstractButton *b : boxes[0]->buttons())
        if (b->text() == QStringLiteral("重新选择文件…"))
            pick = b;
    QVERIFY(pick);
    QTest::mouseClick(pick, Qt::LeftButton);
    QTRY_VERIFY(visible(static_cast<QMessageBox *>(nullptr)).isEmpty());

    // Looked up only after the message box is gone. The test reaches this line while the dialog is
    // open, so the dialog must not block its caller.
    const QList<QFileDialog *> dialogs = visible(static_cast<QFileDialog *>(nullptr));
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs[0]->windowTitle(), QStringLiteral("重新选择文件"));
    // The file is created for real, though empty, so that opening the item again finds something
    // at the new path.
    const QString file = col.box.file(QStringLiteral("bin/tool.exe"));
    QVERIFY(QDir().mkpath(col.box.file(QStringLiteral("bin"))));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // Stands in for the user's choice by sending the dialog's own signal, which avoids driving its
    // file list. Whatever the page connected to that signal runs right here, so the record can be
    // checked without waiting.
    Q_EMIT dialogs[0]->fileSelected(file);
    dialogs[0]->close();

    // The live record and the saved file point at the new file, and the item starts it.
    QCOMPARE(item->path, file);
    QCOMPARE(col.saved_items(0).at(0).toObject().value(QStringLiteral("path")).toString(), file);
    page.open_item(QStringLiteral("it-a"));
    QCOMPARE(fake.started.size(), 1);
    // The platform receives the new path in full, and no second message box appears.
    QCOMPARE(fake.started[0].program, file);
    QVERIFY(visible(static_cast<QMessageBox *>(nullptr)).isEmpty());
    platform::set_current(nullptr);
}

QTEST_MAIN(TestContentPage)
#include "test_content_page.moc"
