// Column management rules: protection, listing order, adding limits, moving, button labels.
#include "test_box.h"

#include "shell/sidebar_rules.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace vexlo;

namespace {

// Builds a column in memory without the configuration store. The module is just a string on the
// column, so a module exists as soon as one column names it.
NavItemPtr col(const QString &id, const QString &name, const QString &module, int order, bool prot = false)
{
    auto n = std::make_shared<NavItem>();
    n->id = id;
    n->name = name;
    n->module = module;
    n->order = order;
    n->is_protected = prot;
    return n;
}

// Two modules interleaved in the list, so that the rebuilt list order is visible.
QList<NavItemPtr> fixture()
{
    // Every call makes new objects, so a test may change orders or flags without touching the next
    // one. Module N is protected through the name 快速启动, module P through the flag on "news", and M
    // and X have no protected column.
    return {
        col(QStringLiteral("x1"), QStringLiteral("X1"), QStringLiteral("X"), 0),
        col(QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("M"), 2),
        col(QStringLiteral("about"), QStringLiteral("关于软件"), QStringLiteral("M"), 999),
        col(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("M"), 0),
        col(QStringLiteral("x2"), QStringLiteral("X2"), QStringLiteral("X"), 1),
        col(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("M"), 1),
        col(QStringLiteral("quick"), QStringLiteral("快速启动"), QStringLiteral("N"), 0),
        col(QStringLiteral("d"), QStringLiteral("D"), QStringLiteral("N"), 1),
        col(QStringLiteral("news"), QStringLiteral("软件资讯"), QStringLiteral("P"), 0, true),
        col(QStringLiteral("e"), QStringLiteral("E"), QStringLiteral("P"), 1),
    };
}

// Writes each column as "id:order", such as "b:1", so one comparison checks both the place in the
// list and the number.
QStringList ids(const QList<NavItemPtr> &l)
{
    QStringList out;
    for (const NavItemPtr &n : l)
        out << n->id + QLatin1Char(':') + QString::number(n->order);
    return out;
}

} // namespace

class TestSidebarRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void move_data();
    void move();
    void listing_order();
    void adding_data();
    void adding();
    void deleting_data();
    void deleting();
    void labels();
};

void TestSidebarRules::move_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("moved");
    // After a move: other modules in their previous sequence, then the module's columns renumbered.
    QTest::addColumn<QStringList>("after");
    // Holds the list sequence as well as the orders: a refused move must not regroup or renumber
    // anything.
    const QStringList unchanged = ids(fixture());
    // M is listed as a, b, c, about. Moving b up gives b, a, c with orders 0, 1, 2, while the
    // about column keeps its 999.
    QTest::newRow("B up") << "b" << -1 << true << QStringList{"x1:0", "x2:1", "quick:0", "d:1", "news:0",
                                                              "e:1",  "b:0",  "a:1",     "c:2", "about:999"};
    QTest::newRow("B down") << "b" << 1 << true << QStringList{"x1:0", "x2:1", "quick:0", "d:1", "news:0",
                                                               "e:1",  "a:0",  "c:1",     "b:2", "about:999"};
    QTest::newRow("first up") << "a" << -1 << false << unchanged;
    // c is the last ordinary column of M, and its lower neighbour is pinned to the end, so there
    // is nothing to change places with.
    QTest::newRow("onto the about column") << "c" << 1 << false << unchanged;
    QTest::newRow("about itself") << "about" << -1 << false << unchanged;
    // d stands just below 快速启动 in N, so a move up would push the pinned column out of its place.
    QTest::newRow("onto a protected name") << "d" << -1 << false << unchanged;
    QTest::newRow("protected name moves not") << "quick" << 1 << false << unchanged;
    // x2 is the last column of X. The columns that follow it in the list belong to other modules
    // and are no neighbours.
    QTest::newRow("last down") << "x2" << 1 << false << unchanged;
    // Only the protected names are pinned; a column protected by its flag may be passed.
    QTest::newRow("past a flag-protected column")
        << "e" << -1 << true
        << QStringList{"x1:0", "c:2", "about:999", "a:0", "x2:1", "b:1", "quick:0", "d:1", "e:0", "news:1"};
    QTest::newRow("unknown id") << "zz" << 1 << false << unchanged;
    // b could take one step down, so it is the step of 2 that is refused here.
    QTest::newRow("bad direction") << "b" << 2 << false << unchanged;
}

void TestSidebarRules::move()
{
    QFETCH(QString, id);
    QFETCH(int, direction);
    QFETCH(bool, moved);
    QFETCH(QStringList, after);
    // move_column changes the list it is given, so each row starts from its own fixture.
    QList<NavItemPtr> all = fixture();
    QCOMPARE(move_column(all, id, direction), moved);
    QCOMPARE(ids(all), after);
}

void TestSidebarRules::listing_order()
{
    QList<NavItemPtr> all = fixture();
    all[2]->order = -5; // the about column is last whatever its order says
    QStringList names;
    // In the list M's columns stand as c, about, a, b with orders 2, -5, 0, 1, so neither the list
    // sequence nor a plain sort by order gives the expected result.
    for (const NavItemPtr &n : module_columns(all, QStringLiteral("M")))
        names << n->name;
    QCOMPARE(names, (QStringList{"A", "B", "C", "关于软件"}));
}

void TestSidebarRules::adding_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<int>("extra_columns");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("can_add");
    QTest::addColumn<QString>("entry");
    // The entry as the menu shows it: a count only where adding is possible, else the reason.
    QTest::addColumn<QString>("menu_entry");
    const QString closed_text = QStringLiteral("此模块禁止添加栏目");
    // N has two columns, so the plain count text offers 10 - 2 = 8. The menu text gives the reason
    // instead, because 快速启动 closes the module.
    QTest::newRow("protected name closes")
        << "N" << 0 << true << false << "＋ 添加栏目 (还可添加8个)" << closed_text;
    QTest::newRow("protected flag closes")
        << "P" << 0 << true << false << "＋ 添加栏目 (还可添加8个)" << closed_text;
    QTest::newRow("open module") << "X" << 0 << false << true << "＋ 添加栏目 (还可添加8个)"
                                 << "＋ 添加栏目 (还可添加8个)";
    // X has two columns of its own; with seven more it has nine, which leaves one place.
    QTest::newRow("nine columns") << "X" << 7 << false << true << "＋ 添加栏目 (还可添加1个)"
                                  << "＋ 添加栏目 (还可添加1个)";
    // 2 + 8 = 10 reaches the limit. Adding is refused although the module is not closed, so the
    // two conditions have to be checked separately.
    QTest::newRow("ten columns") << "X" << 8 << false << false << "已达上限 (10个)"
                                 << "已达上限 (10个)";
    // When both reasons hold, the menu names the closed module and not the limit.
    QTest::newRow("closed and full") << "N" << 8 << true << false << "已达上限 (10个)" << closed_text;
    // No column names module Z. It counts as open, with all ten places free.
    QTest::newRow("empty module") << "Z" << 0 << false << true << "＋ 添加栏目 (还可添加10个)"
                                  << "＋ 添加栏目 (还可添加10个)";
}

void TestSidebarRules::adding()
{
    QFETCH(QString, module);
    QFETCH(int, extra_columns);
    QFETCH(bool, closed);
    QFETCH(bool, can_add);
    QFETCH(QString, entry);
    QList<NavItemPtr> all = fixture();
    // The added columns have unprotected names and no flag, so they change the count but never
    // whether the module is closed. Their orders start at 10, behind the fixture's ordinary
    // columns.
    for (int i = 0; i < extra_columns; ++i)
        all << col(QStringLiteral("n%1").arg(i), QStringLiteral("N%1").arg(i), module, 10 + i);
    QCOMPARE(module_closed(all, module), closed);
    QCOMPARE(can_add_column(all, module), can_add);
    // This overload knows just a number, so it can speak of the limit but not of a closed module.
    // The one with the list and module below checks for closing too.
    QCOMPARE(add_entry_text(int(module_columns(all, module).size())), entry);
    QFETCH(QString, menu_entry);
    QCOMPARE(add_entry_text(all, module), menu_entry);
}

void TestSidebarRules::deleting_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("ordinary column") << "b" << true;
    // Protection covers the protected column alone when deleting: d may go although 快速启动 closes
    // its module for adding.
    QTest::newRow("beside a protected column") << "d" << true;
    QTest::newRow("beside a flagged column") << "e" << true;
    QTest::newRow("about column") << "about" << false;
    QTest::newRow("protected name") << "quick" << false;
    QTest::newRow("protected flag") << "news" << false;
    QTest::newRow("last column of its module") << "solo" << false;
    QTest::newRow("unknown id") << "nope" << false;
}

void TestSidebarRules::deleting()
{
    QFETCH(QString, id);
    QFETCH(bool, allowed);
    QList<NavItemPtr> all = fixture();
    // The sole column of module S, without a protected name or flag, so its refusal comes from
    // being the last one.
    all << col(QStringLiteral("solo"), QStringLiteral("Solo"), QStringLiteral("S"), 0);
    QCOMPARE(can_delete_column(all, id), allowed);
}

void TestSidebarRules::labels()
{
    // Created first, because the relative icon paths below are resolved against this box.
    TestBox box;
    QDir().mkpath(box.file(QStringLiteral("icons")));
    QFile f(box.file(QStringLiteral("icons/x.png")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // These bytes are no valid image. The label is expected to name the file all the same, so it
    // must not depend on decoding it.
    f.write("png");
    f.close();
    NavItem n;
    n.name = QStringLiteral("工具");
    n.icon = QStringLiteral("🔧");
    // A text icon becomes part of the label: two blanks, the icon, two blanks, the name.
    QCOMPARE(column_label(n).text, QStringLiteral("  🔧  工具"));
    QVERIFY(column_label(n).icon_file.isEmpty());
    n.icon = QStringLiteral("file:icons/x.png"); // relative to the box directory
    // With an icon file the text keeps just its leading blanks and the name; the picture is given
    // separately as icon_file.
    QCOMPARE(column_label(n).text, QStringLiteral("  工具"));
    QCOMPARE(column_label(n).icon_file, box.file(QStringLiteral("icons/x.png")));
    // An absolute path after "file:" is accepted too and gives the same result as the relative
    // one.
    n.icon = QStringLiteral("file:") + box.file(QStringLiteral("icons/x.png"));
    QCOMPARE(column_label(n).icon_file, box.file(QStringLiteral("icons/x.png")));
    // A missing file falls back to a picture sign in the text and an empty icon_file, so the
    // button is not left without an icon.
    n.icon = QStringLiteral("file:icons/gone.png");
    QCOMPARE(column_label(n).text, QStringLiteral("  🖼️  工具"));
    QVERIFY(column_label(n).icon_file.isEmpty());
    // The name alone decides here, without a column or its flag.
    QVERIFY(is_protected_name(QStringLiteral("网址收藏")));
    QVERIFY(!is_protected_name(QStringLiteral("常用工具")));
}

QTEST_MAIN(TestSidebarRules)
#include "test_sidebar_rules.moc"
