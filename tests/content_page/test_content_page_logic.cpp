// Tab and item rules of the content page and the finishing step of its item dialog, without widgets.
#include "test_box.h"

#include "library/content_page_logic.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace vexlo;

namespace {

// Tabs named by single letters, with the given stored orders (positions when none are given).
QList<TabPtr> make_tabs(const QString &names, const QList<int> &orders = {})
{
    // Each id is "l3-" plus the letter, so a test can address a tab by its letter alone. When
    // orders are given they are read by position, so the list needs one entry per name: "ABC" with
    // {2, 0, 1} is stored as A, B, C but shown as BCA.
    QList<TabPtr> tabs;
    for (int i = 0; i < names.size(); ++i) {
        auto t = std::make_shared<Tab>();
        t->id = QStringLiteral("l3-%1").arg(names[i]);
        t->name = names[i];
        t->order = orders.isEmpty() ? i : orders[i];
        tabs << t;
    }
    return tabs;
}

// The names in the order the tab bar shows them (by `order`, stable).
QString shown(QList<TabPtr> tabs)
{
    // The list is taken by value, so sorting here leaves the caller's list order alone and a test
    // can still check that order afterwards. The sort must be stable because the stored orders may
    // be equal: with {0, 0, 0} the tabs have to come out in list order.
    std::stable_sort(tabs.begin(), tabs.end(),
                     [](const TabPtr &a, const TabPtr &b) { return a->order < b->order; });
    QString out;
    for (const TabPtr &t : tabs)
        out += t->name;
    return out;
}

// Builds a tab holding one item per letter, with ids such as "it-a". The items are appended in the
// order of the letters, which is the order item_names() reads back.
TabPtr tab_with_items(const QString &names)
{
    auto t = std::make_shared<Tab>();
    t->id = QStringLiteral("l3-items");
    for (const QChar c : names) {
        auto it = std::make_shared<Item>();
        it->id = QStringLiteral("it-") + c;
        it->name = c;
        t->tools << it;
    }
    return t;
}

// Items are read in list order. They are not sorted by a stored number as shown() does for tabs,
// so a moved item has to change its place in the list to show up here.
QString item_names(const Tab &t)
{
    QString out;
    for (const ItemPtr &it : t.tools)
        out += it->name;
    return out;
}

// A file that cannot be opened gives empty bytes, the same as an empty file. Comparing the result
// with text that is not empty therefore also proves that the file exists.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folder first, since QFile does not create folders. The file is closed when f
// goes out of scope, so the data has been flushed by the time the caller uses the path.
bool write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Handed to finish_item() in place of today's date. It becomes the name of the folder that new
// files go into, so the expected paths are the same on whatever day the tests run.
const QString DATE = QStringLiteral("20240102");

} // namespace

class TestContentPageLogic : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row.
    // The slot names are therefore part of the wiring: renaming one of a pair separates it from
    // its rows.
    void add_tab_data();
    void add_tab();
    void move_tab_data();
    void move_tab();
    void remove_tab_renumbers();
    void caption_and_tooltip_data();
    void caption_and_tooltip();
    void item_moves_data();
    void item_moves();
    void move_item_to_other_tab();
    void names_in_a_tab_data();
    void names_in_a_tab();
    void filter_data();
    void filter();

    // The tests from here on run finish_item() on a draft. Each sets up its own TestBox first, and
    // the files are expected beneath that box.
    void typed_text_becomes_a_file();
    void loaded_text_file_is_kept();
    void media_copies_data();
    void media_copies();
    void gallery_copies();
    void edit_keeps_id_and_drops_unknown_keys();
};

// The counts 9 and 10 sit on either side of the limit: nine tabs accept one more, ten refuse it.
// The blank name is tried with only three tabs, so the name alone must be the cause of the
// refusal.
void TestContentPageLogic::add_tab_data()
{
    QTest::addColumn<int>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("added");
    QTest::newRow("first tab") << 0 << QStringLiteral("常用") << true;
    QTest::newRow("tenth tab") << 9 << QStringLiteral("第十") << true;
    QTest::newRow("eleventh refused") << 10 << QStringLiteral("第十一") << false;
    QTest::newRow("blank name refused") << 3 << QStringLiteral("   ") << false;
    QTest::newRow("name trimmed") << 2 << QStringLiteral("  工具 ") << true;
}

// The library function is called as vexlo::add_tab because this slot has the same name and would
// hide it. The other slots that share a name with a library function do the same.
void TestContentPageLogic::add_tab()
{
    QFETCH(int, existing);
    QFETCH(QString, name);
    QFETCH(bool, added);
    // Taking the first letters gives exactly the wanted number of tabs. The string has ten
    // letters, so a row asking for more than ten existing tabs would silently get ten.
    QList<TabPtr> tabs = make_tabs(QStringLiteral("ABCDEFGHIJ").left(existing));
    const TabPtr tab = vexlo::add_tab(tabs, name, QStringLiteral(" 备注 "));
    // A refused tab comes back as a null pointer, and the next check makes sure that the list did
    // not grow in that case.
    QCOMPARE(bool(tab), added);
    QCOMPARE(tabs.size(), existing + (added ? 1 : 0));
    // Checked after refusals as well as additions. After the tenth tab is added the size has
    // reached the limit, so can_add_tab() must already say no.
    QCOMPARE(can_add_tab(tabs), tabs.size() < MAX_TABS);
    // The pointer is null after a refusal, so the checks below, which look inside the tab, would
    // crash.
    if (!added)
        return;
    QCOMPARE(tabs.last(), tab);
    QCOMPARE(tab->name, name.trimmed());
    QCOMPARE(tab->memo, QStringLiteral("备注"));
    // make_tabs() numbers from 0, so the next free order equals the old count: with nine tabs
    // holding 0 to 8, the new one gets 9.
    QCOMPARE(tab->order, existing);
    QVERIFY(tab->tools.isEmpty());
    // Only the form of the id can be checked: "l3-" and exactly eight lower-case hex digits. On
    // failure the id itself is printed.
    QVERIFY2(QRegularExpression(QStringLiteral("^l3-[0-9a-f]{8}$")).match(tab->id).hasMatch(),
             qPrintable(tab->id));
}

// An empty orders list means the plain positions 0, 1, 2. The "after" column is what shown()
// returns, so it describes the tab bar and not the list.
void TestContentPageLogic::move_tab_data()
{
    QTest::addColumn<QList<int>>("orders");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("moved");
    QTest::addColumn<QString>("after");
    QTest::newRow("first cannot go left") << QList<int>{} << "A" << -1 << false << "ABC";
    QTest::newRow("last cannot go right") << QList<int>{} << "C" << 1 << false << "ABC";
    QTest::newRow("middle left") << QList<int>{} << "B" << -1 << true << "BAC";
    QTest::newRow("first right") << QList<int>{} << "A" << 1 << true << "BAC";
    QTest::newRow("middle right") << QList<int>{} << "B" << 1 << true << "ACB";
    QTest::newRow("unknown tab") << QList<int>{} << "X" << 1 << false << "ABC";
    // Stored data may hold equal orders; a swap must not let a third tab jump ahead.
    QTest::newRow("equal stored orders") << QList<int>{0, 0, 0} << "A" << 1 << true << "BAC";
    // The list order may differ from the shown order; moves follow what the user sees.
    QTest::newRow("list out of order") << QList<int>{2, 0, 1} << "A" << -1 << true << "BAC";
    // The refused move is only half of this row. The orders 5, 9, 20 must still come out as 0, 1,
    // 2.
    QTest::newRow("sparse orders at the end") << QList<int>{5, 9, 20} << "C" << 1 << false << "ABC";
}

void TestContentPageLogic::move_tab()
{
    QFETCH(QList<int>, orders);
    QFETCH(QString, tab);
    QFETCH(int, step);
    QFETCH(bool, moved);
    QFETCH(QString, after);
    QList<TabPtr> tabs = make_tabs(QStringLiteral("ABC"), orders);
    QCOMPARE(vexlo::move_tab(tabs, QStringLiteral("l3-") + tab, step), moved);
    QCOMPARE(shown(tabs), after);
    // Holds for refused moves too. Position in the list and order must agree afterwards, so the
    // list itself is put into shown order: {2, 0, 1} is shown as BCA, and moving A left has to
    // leave the list as B, A, C with orders 0, 1, 2.
    for (int i = 0; i < tabs.size(); ++i)
        QCOMPARE(tabs[i]->order, i);
}

void TestContentPageLogic::remove_tab_renumbers()
{
    QList<TabPtr> tabs = make_tabs(QStringLiteral("ABCD"));
    // The items are shared pointers, so they outlive the temporary tab they were built in and now
    // belong to B.
    tabs[1]->tools = tab_with_items(QStringLiteral("xy"))->tools;
    QVERIFY(vexlo::remove_tab(tabs, QStringLiteral("l3-B")));
    QCOMPARE(shown(tabs), QStringLiteral("ACD"));
    // D started with order 3. Removing B must close the gap, otherwise later code that expects
    // orders to match positions would be off by one.
    QCOMPARE(tabs[2]->order, 2);
    // The id is gone after the first removal, so a second try must report that nothing was
    // removed.
    QVERIFY(!vexlo::remove_tab(tabs, QStringLiteral("l3-B")));
    // find_item() is given the whole list of tabs, so a null result shows that B's items left with
    // it and were not handed to another tab.
    QVERIFY(!find_item(tabs, QStringLiteral("it-x")));
}

// Eight and nine characters mark the edge of the caption's limit. The cut caption keeps eight
// characters and adds an ellipsis, so it is nine long. The tooltip keeps the full name, and the
// note's line appears only when there is a note.
void TestContentPageLogic::caption_and_tooltip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("eight characters stay")
        << QStringLiteral("一二三四五六七八") << QString() << QStringLiteral("一二三四五六七八")
        << QStringLiteral("一二三四五六七八");
    QTest::newRow("nine are cut") << QStringLiteral("一二三四五六七八九") << QString()
                                  << QStringLiteral("一二三四五六七八…")
                                  << QStringLiteral("一二三四五六七八九");
    QTest::newRow("note on a second line") << QStringLiteral("工具") << QStringLiteral("常用的")
                                           << QStringLiteral("工具") << QStringLiteral("工具\n备注: 常用的");
}

// The caption is made from the name alone while the tooltip needs the whole tab, because only the
// tooltip shows the note.
void TestContentPageLogic::caption_and_tooltip()
{
    QFETCH(QString, name);
    QFETCH(QString, memo);
    QFETCH(QString, caption);
    QFETCH(QString, tooltip);
    Tab t;
    t.name = name;
    t.memo = memo;
    QCOMPARE(tab_caption(name), caption);
    QCOMPARE(tab_tooltip(t), tooltip);
}

// The rows pair each end of the list with the direction that would leave it, then try a move that
// stays inside. Moving b up and moving a down both swap the same neighbours, so both give "bac".
void TestContentPageLogic::item_moves_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("after");
    QTest::newRow("first up") << "up"
                              << "a" << false << "abc";
    QTest::newRow("last down") << "down"
                               << "c" << false << "abc";
    QTest::newRow("middle up") << "up"
                               << "b" << true << "bac";
    QTest::newRow("first down") << "down"
                                << "a" << true << "bac";
    QTest::newRow("remove last") << "remove"
                                 << "c" << true << "ab";
    QTest::newRow("remove unknown") << "remove"
                                    << "z" << false << "abc";
}

void TestContentPageLogic::item_moves()
{
    QFETCH(QString, op);
    QFETCH(QString, item);
    QFETCH(bool, changed);
    QFETCH(QString, after);
    // A new tab is built for each row, so the result of one move cannot leak into the next row.
    const TabPtr tab = tab_with_items(QStringLiteral("abc"));
    const QString id = QStringLiteral("it-") + item;
    bool result = false;
    if (op == QLatin1String("up"))
        result = vexlo::move_item(*tab, id, -1);
    else if (op == QLatin1String("down"))
        result = vexlo::move_item(*tab, id, 1);
    else
        result = vexlo::remove_item(*tab, id);
    // The return value and the order are checked together. A refused move has to return false and
    // also leave "abc" untouched.
    QCOMPARE(result, changed);
    QCOMPARE(item_names(*tab), after);
}

void TestContentPageLogic::move_item_to_other_tab()
{
    const TabPtr from = tab_with_items(QStringLiteral("abc"));
    const TabPtr to = tab_with_items(QStringLiteral("xy"));
    // Taken before the move, so that the pointer found in the other tab can be compared with the
    // one that was here.
    const ItemPtr b = from->tools[1];
    QVERIFY(vexlo::move_item_to_tab(*from, *to, QStringLiteral("it-b")));
    QCOMPARE(item_names(*from), QStringLiteral("ac"));
    QCOMPARE(item_names(*to), QStringLiteral("xyb"));
    QCOMPARE(to->tools.last(), b); // the same live record, not a copy
    // The item has already left this tab, so looking for it here again must fail and must not add
    // a second copy to the other tab.
    QVERIFY(!vexlo::move_item_to_tab(*from, *to, QStringLiteral("it-b")));
    // Source and target are the same tab. The item does exist there, so the refusal comes from the
    // tabs being the same, and "xyb" shows that x was not sent to the end.
    QVERIFY(!vexlo::move_item_to_tab(*to, *to, QStringLiteral("it-x")));
    QCOMPARE(item_names(*to), QStringLiteral("xyb"));
}

// The "except" column is the id of the item being edited. It removes that one item from the
// comparison: b may keep its own name, but may not take the name c. Padding is ignored and case is
// not, so " b " is taken while "B" is free.
void TestContentPageLogic::names_in_a_tab_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("except");
    QTest::addColumn<bool>("taken");
    QTest::newRow("new name") << QStringLiteral("d") << QString() << false;
    QTest::newRow("another item's name") << QStringLiteral("b") << QString() << true;
    QTest::newRow("padded name") << QStringLiteral(" b ") << QString() << true;
    QTest::newRow("own name while editing") << QStringLiteral("b") << QStringLiteral("it-b") << false;
    QTest::newRow("other name while editing") << QStringLiteral("c") << QStringLiteral("it-b") << true;
    QTest::newRow("case differs") << QStringLiteral("B") << QString() << false;
}

void TestContentPageLogic::names_in_a_tab()
{
    QFETCH(QString, name);
    QFETCH(QString, except);
    QFETCH(bool, taken);
    // The temporary tab lives until the end of the whole call, so the reference passed to
    // name_taken() stays valid while it runs.
    QCOMPARE(name_taken(*tab_with_items(QStringLiteral("abc")), name, except), taken);
}

// The rows are matched against the one name set in filter(), which mixes Latin and Chinese text.
// Any part of the name may match, and an empty filter must match so that clearing the field brings
// the items back.
void TestContentPageLogic::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("empty shows all") << QString() << true;
    QTest::newRow("case-insensitive") << QStringLiteral("photo") << true;
    QTest::newRow("chinese part") << QStringLiteral("编辑") << true;
    QTest::newRow("no match") << QStringLiteral("video") << false;
}

void TestContentPageLogic::filter()
{
    QFETCH(QString, text);
    QFETCH(bool, matches);
    Item it;
    it.name = QStringLiteral("PhotoShop 编辑器");
    QCOMPARE(item_matches_filter(it, text), matches);
}

void TestContentPageLogic::typed_text_becomes_a_file()
{
    TestBox box;
    ItemDraft d;
    d.content_type = QStringLiteral("text");
    d.name = QStringLiteral("笔记");
    d.text = QStringLiteral("第一行 text");
    const FinishedItem first = finish_item(d, DATE);
    QVERIFY(first.ok);
    // The text lands in a folder named after the date, inside the folder for typed text. The
    // item's name becomes the file name with .txt added.
    const QString folder = box.file(QStringLiteral("用户文本/") + DATE);
    QCOMPARE(first.item.content, folder + QStringLiteral("/笔记.txt"));
    QCOMPARE(read_all(first.item.content), d.text.toUtf8());
    // The draft was given no id, so one has to be made up. A draft that does carry an id keeps it,
    // as the edit test at the end shows.
    QVERIFY2(QRegularExpression(QStringLiteral("^it-[0-9a-f]{8}$")).match(first.item.id).hasMatch(),
             qPrintable(first.item.id));

    // An item of the same name elsewhere must not overwrite the first one's text.
    d.text = QStringLiteral("other");
    // The same draft name and date lead to the same wanted path as before, which is now occupied.
    // The second result has to pick another path, and both texts are read back to prove that
    // neither was replaced.
    const FinishedItem second = finish_item(d, DATE);
    QVERIFY(second.ok);
    QVERIFY(second.item.content != first.item.content);
    QCOMPARE(read_all(first.item.content), QByteArray("第一行 text"));
    QCOMPARE(read_all(second.item.content), QByteArray("other"));

    // A name is never a path.
    d.name = QStringLiteral("../../escape");
    const FinishedItem third = finish_item(d, DATE);
    QVERIFY(third.ok);
    // Only the folder is compared. Followed literally, "../../escape" would climb two levels above
    // the dated folder, but the file must end up directly inside it, under whatever name is left.
    QCOMPARE(QFileInfo(third.item.content).absolutePath(), folder);

    // Text that names an existing file is kept as that path; empty text writes nothing.
    d.text = first.item.content;
    QCOMPARE(finish_item(d, DATE).item.content, first.item.content);
    d.text.clear();
    // Empty text gives an empty content field and not the path of an empty file.
    QCOMPARE(finish_item(d, DATE).item.content, QString());
    // Counts the files of the first, second and third results. The last two calls must have added
    // none, so a fourth file would mean that a kept path or empty text had been written out.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
}

void TestContentPageLogic::loaded_text_file_is_kept()
{
    TestBox box;
    const QString source = box.file(QStringLiteral("outside/readme.md"));
    QVERIFY(write_file(source, "# title\n"));
    ItemDraft d;
    d.content_type = QStringLiteral("text");
    d.name = QStringLiteral("说明");
    // Deliberately different from what the file holds. If the field's text were stored while the
    // source still exists, the result would be another path and the next check would fail.
    d.text = QStringLiteral("# title (shown head)");
    d.text_source = source;
    QCOMPARE(finish_item(d, DATE).item.content, source);
    // Even the folder must not appear: keeping a loaded file means that nothing is written at all.
    QVERIFY(!QFileInfo::exists(box.file(QStringLiteral("用户文本"))));

    // Once the loaded file is gone the field's text is stored instead.
    QFile::remove(source);
    // The draft still names the deleted source. The missing file is not treated as an error here,
    // as the typed text can take its place.
    const FinishedItem gone = finish_item(d, DATE);
    QCOMPARE(read_all(gone.item.content), d.text.toUtf8());
}

void TestContentPageLogic::media_copies_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("folder");
    QTest::newRow("video copied") << "video" << true << QStringLiteral("用户视频");
    QTest::newRow("music copied") << "music" << true << QStringLiteral("用户音乐");
    QTest::newRow("video path only") << "video" << false << QString();
}

void TestContentPageLogic::media_copies()
{
    QFETCH(QString, type);
    QFETCH(bool, copy);
    QFETCH(QString, folder);
    TestBox box;
    const QString src = box.file(QStringLiteral("in/clip.mp4"));
    const QString other = box.file(QStringLiteral("in2/clip.mp4"));
    // Both files are called clip.mp4 but lie in different folders and hold different bytes. They
    // compete for one name in the target folder, which the later checks depend on.
    QVERIFY(write_file(src, "first clip"));
    QVERIFY(write_file(other, "another, longer clip"));
    ItemDraft d;
    d.content_type = type;
    d.name = QStringLiteral("片段");
    d.path = src;
    d.copy_files = copy;
    const FinishedItem a = finish_item(d, DATE);
    QVERIFY(a.ok);
    // Without copying, the item points straight at the chosen file and there is no copy to check.
    if (!copy) {
        QCOMPARE(a.item.path, src);
        return;
    }
    const QString dir = box.file(folder + QLatin1Char('/') + DATE);
    QCOMPARE(a.item.path, dir + QStringLiteral("/clip.mp4"));
    QCOMPARE(read_all(a.item.path), QByteArray("first clip"));
    // The same file again is reused; another file of the same name gets its own copy.
    QCOMPARE(finish_item(d, DATE).item.path, a.item.path);
    d.path = other;
    const FinishedItem b = finish_item(d, DATE);
    // clip.mp4 is taken by other content, so the copy gets "_2" before the extension. Reusing the
    // name would replace the first clip, which an existing item still points to.
    QCOMPARE(b.item.path, dir + QStringLiteral("/clip_2.mp4"));
    QCOMPARE(read_all(b.item.path), QByteArray("another, longer clip"));
    QCOMPARE(read_all(a.item.path), QByteArray("first clip"));
    // A file that cannot be copied abandons the result.
    d.path = box.file(QStringLiteral("in/missing.mp4"));
    // Unlike loaded text, a missing media file has nothing to fall back on. The caller gets ok as
    // false with a message to show, and must not use the item.
    const FinishedItem failed = finish_item(d, DATE);
    QVERIFY(!failed.ok);
    QVERIFY(!failed.error.isEmpty());
}

// The list mixes a picture, a folder and an entry that does not exist, separated by semicolons
// with and without spaces, so one call covers the three ways an entry can be treated.
void TestContentPageLogic::gallery_copies()
{
    TestBox box;
    const QString a = box.file(QStringLiteral("pics/a.png"));
    const QString folder = box.file(QStringLiteral("album"));
    QVERIFY(write_file(a, "png bytes"));
    QVERIFY(QDir().mkpath(folder));
    ItemDraft d;
    d.content_type = QStringLiteral("gallery");
    d.name = QStringLiteral("相册");
    d.copy_files = true;
    d.image_paths =
        a + QStringLiteral(" ; ") + folder + QStringLiteral(";") + box.file(QStringLiteral("nothing.png"));
    const FinishedItem done = finish_item(d, DATE);
    QVERIFY(done.ok);
    const QString copied = box.file(QStringLiteral("用户图片/") + DATE + QStringLiteral("/a.png"));
    // The picture is replaced by the path of its copy, the folder stays where it is and the
    // missing entry is dropped. The rest is joined with a bare semicolon, without the spaces that
    // were typed. One missing entry does not fail the whole gallery.
    QCOMPARE(done.item.image_paths, copied + QLatin1Char(';') + folder);
    QCOMPARE(read_all(copied), QByteArray("png bytes"));

    // Nothing usable: the text stays as typed.
    d.image_paths = QStringLiteral("nowhere.png;also/nowhere");
    QCOMPARE(finish_item(d, DATE).item.image_paths, d.image_paths);
    // Without copying the entries stay as they are.
    d.copy_files = false;
    d.image_paths = a;
    QCOMPARE(finish_item(d, DATE).item.image_paths, a);
}

void TestContentPageLogic::edit_keeps_id_and_drops_unknown_keys()
{
    TestBox box;
    auto live = std::make_shared<Item>();
    live->id = QStringLiteral("it-0000abcd");
    live->content_type = QStringLiteral("website");
    live->name = QStringLiteral("旧");
    // Left over from before the edit. A website draft sets no content, so this value must be gone
    // at the end.
    live->content = QStringLiteral("stale");
    // A key that the item does not know is kept in extra. It is here to show that finishing an
    // edit drops it.
    live->extra.insert(QStringLiteral("legacy"), 1);
    ItemDraft d;
    // Carrying the id over is what makes this an edit: finish_item() then keeps it instead of
    // making a new one.
    d.id = live->id;
    d.content_type = QStringLiteral("website");
    d.name = QStringLiteral(" 新站 ");
    d.memo = QStringLiteral(" m ");
    d.url = QStringLiteral(" example.org ");
    d.icon_text = QStringLiteral("🌐");
    d.icon_url = QStringLiteral("/icons/x.ico");
    d.cover = QStringLiteral("/icons/x.ico");
    const FinishedItem done = finish_item(d, DATE);
    QVERIFY(done.ok);
    // The result is written into the existing record instead of replacing the pointer, so other
    // holders of the same record see the edit.
    assign_item(*live, done.item);
    const QJsonObject o = live->to_json();
    // The exact count catches a key that should have gone, such as "legacy", without naming it,
    // and also a known key that went missing. Adding a field to the saved item means changing this
    // number.
    QCOMPARE(o.size(), 11);
    QCOMPARE(o.value(QStringLiteral("id")).toString(), QStringLiteral("it-0000abcd"));
    QCOMPARE(o.value(QStringLiteral("name")).toString(), QStringLiteral("新站"));
    QCOMPARE(o.value(QStringLiteral("memo")).toString(), QStringLiteral("m"));
    QCOMPARE(o.value(QStringLiteral("url")).toString(), QStringLiteral("example.org"));
    QCOMPARE(o.value(QStringLiteral("icon_path")).toString(), QStringLiteral("/icons/x.ico"));
    QCOMPARE(o.value(QStringLiteral("icon_url")).toString(), QStringLiteral("/icons/x.ico"));
    QCOMPARE(o.value(QStringLiteral("content")).toString(), QString());
    QCOMPARE(o.value(QStringLiteral("icon_text")).toString(), QStringLiteral("🌐"));
}

// Starts the tests with a QCoreApplication, so they run without a display. The moc file is
// included because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestContentPageLogic)
#include "test_content_page_logic.moc"
