// Quick launch: each of the 21 entries asks the platform for its tool (recorded by the fake), tools
// the desktop lacks are disabled with "需要 Windows", a failed start is said. The Linux lookup finds
// tools through desktop entries (by id and by category) and PATH, with Exec lines parsed without a
// shell. The notepad says when an export fails.
#include "test_box.h"

#include "core/config_manager.h"
#include "home/home_widgets.h"
#include "home/notepad_widget.h"
#include "home/quick_launch_widget.h"
#include "home/widget_card.h"
#include "home/widget_registry.h"
#include "platform/desktop_apps.h"
#include "platform/fake_platform.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace vexlo;
using platform::DesktopTool;

// addColumn and QFETCH move DesktopTool through QVariant, so the enum has to be known as a meta
// type. The macro must stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(vexlo::platform::DesktopTool)

namespace {

// The id is "w-" plus at most eight letters of the type: "quicklaunch" gives "w-quicklau",
// "notepad" gives "w-notepad". Two records of one type would share an id, so each test makes just
// one.
WidgetRecordPtr record_of(const QString &type)
{
    auto r = std::make_shared<WidgetRecord>();
    r->id = QStringLiteral("w-") + type.left(8);
    r->type = type;
    return r;
}

// QVERIFY leaves by a bare return, so this helper has to return void. A failed open marks the test
// as failed, but the calling test carries on.
void write_file(const QString &path, const QByteArray &text, bool executable = false)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

} // namespace

// QTest runs a slot ending in _data first and then calls its namesake once per row, so the pairs
// are bound by name alone.
class TestQuickLaunch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { register_home_widgets(); }
    // Runs after each test function and each data row, also when a check returned early. The fakes
    // live on the test's stack, so the global pointer must not outlast them.
    void cleanup() { platform::set_current(nullptr); }

    void entries_launch_their_tool_data();
    void entries_launch_their_tool();
    void missing_tools_disabled_and_failures_said();
    void exec_lines_parsed_data();
    void exec_lines_parsed();
    void linux_lookup_by_id_category_and_path();
    void notepad_export_failure_is_said();
};

void TestQuickLaunch::entries_launch_their_tool_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<DesktopTool>("tool");
    // Rows stand in button order, because the row number becomes the button index. Inserting an
    // entry in the middle also shifts the fixed indices 5, 8, 17 and 18 used in the next test.
    const struct
    {
        const char *name;
        DesktopTool tool;
    } expected[] = {
        {"任务管理器", DesktopTool::TaskManager},
        {"控制面板", DesktopTool::ControlPanel},
        {"安全中心", DesktopTool::SecurityCenter},
        {"设备管理器", DesktopTool::DeviceManager},
        {"磁盘管理", DesktopTool::DiskManagement},
        {"服务", DesktopTool::Services},
        {"系统信息", DesktopTool::SystemInfo},
        {"系统配置", DesktopTool::SystemConfig},
        {"组策略", DesktopTool::GroupPolicy},
        {"PowerShell", DesktopTool::PowerShell},
        {"截图工具", DesktopTool::Screenshot},
        {"临时文件", DesktopTool::TempFolder},
        {"放大镜", DesktopTool::Magnifier},
        {"计算机管理", DesktopTool::ComputerManagement},
        {"资源监视器", DesktopTool::ResourceMonitor},
        {"磁盘清理", DesktopTool::DiskCleanup},
        {"字符映射表", DesktopTool::CharacterMap},
        {"计算器", DesktopTool::Calculator},
        {"画图", DesktopTool::Paint},
        {"程序卸载", DesktopTool::UninstallPrograms},
        {"网络信息", DesktopTool::NetworkInfo},
    };
    for (int i = 0; i < int(sizeof(expected) / sizeof(expected[0])); ++i)
        QTest::newRow(expected[i].name) << i << QString::fromUtf8(expected[i].name) << expected[i].tool;
}

void TestQuickLaunch::entries_launch_their_tool()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(DesktopTool, tool);
    TestBox box;
    platform::FakePlatform fake;
    // The fake is installed before the widget is built and declared ahead of it, so the widget is
    // destroyed first and never outlives the platform it asks.
    platform::set_current(&fake);
    std::unique_ptr<BaseContentWidget> w(create_widget(record_of(QStringLiteral("quicklaunch"))));
    auto *q = qobject_cast<QuickLaunchWidget *>(w.get());
    QVERIFY(q);
    // Guards the at(index) below as well as the count: the last row uses index 20.
    QCOMPARE(q->buttons().size(), 21);
    // Availability may settle only after construction, so this spins the event loop until it is
    // known; the button state means nothing earlier.
    QTRY_VERIFY(q->availability_known());
    QPushButton *b = q->buttons().at(index);
    QCOMPARE(b->text(), name);
    // click() does nothing on a disabled button, so checking this first separates a disabled entry
    // from one that launches the wrong tool.
    QVERIFY(b->isEnabled());
    b->click();
    // Comparing the whole list also catches a click that launches twice.
    QCOMPARE(fake.launched_tools, QList<DesktopTool>{tool});
    // Nothing goes through a program start of its own: the platform action is the only way out.
    QVERIFY(fake.started.isEmpty());
    QVERIFY(fake.opened.isEmpty());
}

void TestQuickLaunch::missing_tools_disabled_and_failures_said()
{
    TestBox box;
    platform::FakePlatform fake;
    fake.missing_tools = {DesktopTool::GroupPolicy, DesktopTool::Services, DesktopTool::Paint};
    platform::set_current(&fake);
    std::unique_ptr<BaseContentWidget> w(create_widget(record_of(QStringLiteral("quicklaunch"))));
    auto *q = static_cast<QuickLaunchWidget *>(w.get());
    QTRY_VERIFY(q->availability_known());
    // Indices follow the table above: 8 is GroupPolicy, 5 is Services, 18 is Paint and 17 is
    // Calculator.
    QPushButton *policy = q->buttons().at(8);
    QVERIFY(!policy->isEnabled());
    QCOMPARE(policy->toolTip(), QStringLiteral("需要 Windows"));
    QVERIFY(!q->buttons().at(5)->isEnabled());
    QCOMPARE(q->buttons().at(5)->toolTip(), QStringLiteral("需要 Windows"));
    // Calling launch directly bypasses the disabled button. It has to refuse by itself, before the
    // platform is reached, so the fake's list stays empty.
    QVERIFY(!q->launch(8));
    QVERIFY(fake.launched_tools.isEmpty());
    // Paint exists on Linux desktops but not on this one.
    QVERIFY(!q->buttons().at(18)->isEnabled());
    QCOMPARE(q->buttons().at(18)->toolTip(), QStringLiteral("本机未找到对应的程序"));
    // Calculator is the counterexample: not listed as missing, it stays enabled and carries no
    // tooltip.
    QVERIFY(q->buttons().at(17)->isEnabled());
    QVERIFY(q->buttons().at(17)->toolTip().isEmpty());

    // Set only now, so Calculator already counts as available and the failure comes from the start
    // itself. The fake records the attempt even though it fails, unlike the refused launch(8).
    fake.tool_launch_fails = true;
    QVERIFY(!q->launch(17));
    QCOMPARE(fake.launched_tools, QList<DesktopTool>{DesktopTool::Calculator});
    // The box must be a descendant of the widget and still exist once launch has returned; a
    // blocking exec() would never get this far.
    QMessageBox *box_shown = q->findChild<QMessageBox *>();
    QVERIFY(box_shown);
    QVERIFY(box_shown->text().contains(QStringLiteral("计算器")));
}

void TestQuickLaunch::exec_lines_parsed_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("args");
    // The field code vanishes entirely, leaving no empty argument behind.
    QTest::newRow("field codes dropped") << "gnome-calculator %U" << QStringList{"gnome-calculator"};
    QTest::newRow("quoted path with blank")
        << "\"/opt/My Apps/calc\" --mode=sci %f" << QStringList{"/opt/My Apps/calc", "--mode=sci"};
    // Without the C++ escaping the input is sh-free "say \"hi\" \$HOME". The backslashes go, and
    // $HOME stays as text because no variable is expanded.
    QTest::newRow("escaped quote and dollar")
        << "sh-free \"say \\\"hi\\\" \\$HOME\"" << QStringList{"sh-free", "say \"hi\" $HOME"};
    QTest::newRow("percent kept") << "tool --ratio=50%%" << QStringList{"tool", "--ratio=50%"};
    // The input holds a backslash and an s, which turn into a blank before splitting. Done the
    // other way round, the result would be the single argument "tool arg".
    QTest::newRow("string escape before splitting") << "tool\\sarg" << QStringList{"tool", "arg"};
    // A malformed line gives an empty list, not the part parsed so far, which would be "tool".
    QTest::newRow("unterminated quote") << "tool \"open" << QStringList{};
    QTest::newRow("semicolons stay literal") << "tool a;rm -rf x" << QStringList{"tool", "a;rm", "-rf", "x"};
}

void TestQuickLaunch::exec_lines_parsed()
{
    QFETCH(QString, exec);
    QFETCH(QStringList, args);
    QCOMPARE(platform::parse_desktop_exec(exec), args);
}

void TestQuickLaunch::linux_lookup_by_id_category_and_path()
{
    // Both search roots are temporary folders handed to the lookup, so tools installed on the
    // machine running the test cannot change the result.
    QTemporaryDir data;
    QTemporaryDir bin;
    QVERIFY(QDir().mkpath(data.path() + QStringLiteral("/applications")));
    const QString apps = data.path() + QStringLiteral("/applications/");
    write_file(bin.path() + QStringLiteral("/mycalc"), "#!/bin/true\n", true);
    write_file(bin.path() + QStringLiteral("/xterm"), "#!/bin/true\n", true);
    write_file(bin.path() + QStringLiteral("/gnome-disks"), "#!/bin/true\n", true);
    // A hidden calculator comes first by name but is skipped; the visible one by category wins.
    write_file(apps + QStringLiteral("a-hidden-calc.desktop"),
               "[Desktop Entry]\nType=Application\nExec=mycalc --hidden\nCategories=Utility;Calculator;\n"
               "NoDisplay=true\n");
    // The second Exec belongs to another group. A parser that ignored group headers could end up
    // with --other, so the --basic expected below shows that only the main group counts.
    write_file(apps + QStringLiteral("b-calc.desktop"),
               "[Desktop Entry]\nType=Application\nName=Calc\nExec=mycalc --basic %U\n"
               "Categories=Utility;Calculator;\n[Desktop Action x]\nExec=mycalc --other\n");
    // A known desktop id whose program is missing is passed over for PATH.
    write_file(apps + QStringLiteral("org.gnome.DiskUtility.desktop"),
               "[Desktop Entry]\nType=Application\nExec=/nonexistent/gnome-disks\n");

    const QStringList data_dirs{data.path()};
    const QStringList path_dirs{bin.path()};
    platform::ResolvedCommand calc =
        platform::resolve_linux_tool(DesktopTool::Calculator, data_dirs, path_dirs);
    // Exec names a bare "mycalc"; the result is the full path found through path_dirs, with %U
    // gone from the arguments.
    QCOMPARE(calc.program, bin.path() + QStringLiteral("/mycalc"));
    QCOMPARE(calc.args, QStringList{QStringLiteral("--basic")});

    // No desktop entry here offers a terminal, so this entry falls through to xterm on the path.
    platform::ResolvedCommand term =
        platform::resolve_linux_tool(DesktopTool::PowerShell, data_dirs, path_dirs);
    QCOMPARE(term.program, bin.path() + QStringLiteral("/xterm"));
    QVERIFY(term.args.isEmpty());

    platform::ResolvedCommand disks =
        platform::resolve_linux_tool(DesktopTool::DiskManagement, data_dirs, path_dirs);
    QCOMPARE(disks.program, bin.path() + QStringLiteral("/gnome-disks"));

    // Nothing laid out above matches Paint, so the command comes back invalid.
    QVERIFY(!platform::resolve_linux_tool(DesktopTool::Paint, data_dirs, path_dirs).isValid());
    QVERIFY(!platform::resolve_linux_tool(DesktopTool::GroupPolicy, data_dirs, path_dirs).isValid());
    // The temporary folder is flagged as something to open, not as a program to find.
    QVERIFY(platform::linux_tool_candidates(DesktopTool::TempFolder).open_temp_folder);
    QCOMPARE(platform::all_desktop_tools().size(), 21);
}

void TestQuickLaunch::notepad_export_failure_is_said()
{
    TestBox box;
    auto r = record_of(QStringLiteral("notepad"));
    // Set before the widget is created from the same shared record, so it starts out with this
    // text to export.
    r->settings.insert(QStringLiteral("content"), QStringLiteral("笔记"));
    WidgetCard card(r, create_widget(r));
    auto *n = static_cast<NotepadWidget *>(card.content_widget());
    // The caller owns the menu. It has to stay alive for both triggers below, since exp is one of
    // its actions.
    std::unique_ptr<QMenu> menu(card.build_menu());
    QAction *exp = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == QStringLiteral("💾  导出文本"))
            exp = a;
    QVERIFY(exp);

    // A good path writes the file and says nothing.
    exp->trigger();
    QFileDialog *dlg = n->findChild<QFileDialog *>();
    QVERIFY(dlg);
    const QString good = box.file(QStringLiteral("note.txt"));
    // Emitting the signal stands in for the user's choice, so no dialog has to be operated. The
    // file is checked right after, so the export must finish within the emit.
    Q_EMIT dlg->fileSelected(good);
    QVERIFY(!n->findChild<QMessageBox *>(QStringLiteral("NotepadExportFailed")));
    QFile f(good);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral("笔记"));
    dlg->close();

    // A folder that does not exist: the user is told.
    exp->trigger();
    QTRY_VERIFY(n->findChildren<QFileDialog *>().size() >= 1);
    // The closed first dialog may still be a child here, so the last one in the list is taken as
    // the new one.
    dlg = n->findChildren<QFileDialog *>().last();
    Q_EMIT dlg->fileSelected(box.file(QStringLiteral("missing/dir/note.txt")));
    // The same object name was checked as absent after the good export, so this box can only come
    // from the second one.
    QMessageBox *said = n->findChild<QMessageBox *>(QStringLiteral("NotepadExportFailed"));
    QVERIFY(said);
    QVERIFY(said->text().contains(QStringLiteral("导出失败")));
}

// Widgets need a QApplication, which this main creates. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestQuickLaunch)
#include "test_quick_launch.moc"
