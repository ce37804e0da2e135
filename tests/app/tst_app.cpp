// The executable's entry: tool mode, the single-instance guard, first-run set-up and the desktop
// launcher it writes. Runs the real program as a child process where the behaviour is per process.
#include "app/first_run.h"
#include "app/tool_mode.h"
#include "core/paths.h"
#include "platform/desktop_entry.h"
#include "platform/fake_platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace vexlo;

namespace {

// The exit code starts at -1 and stays there when the program does not start, hangs or crashes, so
// a comparison with 0, 1 or 3 cannot pass by accident.
struct RunResult
{
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// Points the home, settings, runtime and box folders of a child below one temporary folder, so it
// neither sees nor changes the real user's files. Calling it again for the same home is fine:
// existing folders are kept, and both children then share one user's surroundings. Variables not
// set here, XDG_DATA_HOME among them, are inherited.
QProcessEnvironment child_env(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VEXLO_BOX_DIR", home.path() + "/box");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/cfg");
    env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
    // Lets the windows be built on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QDir().mkpath(home.path() + "/box");
    QDir().mkpath(home.path() + "/run");
    // The runtime folder is meant to be open to its owner alone (mode 0700), which a freshly made
    // folder usually is not.
    QFile::setPermissions(home.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return env;
}

RunResult run_vexlo(const QTemporaryDir &home, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(child_env(home));
    p.start(VEXLO_BIN, args);
    RunResult r;
    // Waiting also collects the child's output, so a talkative script does not block on a full
    // pipe. After a time-out the child is killed and waited for once more, as a QProcess must not
    // be destroyed while its program runs.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode() means nothing after a crash, so a crash is reported as -1.
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The file is flushed and closed when f goes out of scope on return, so the script is complete
// before a child reads it. An existing file of that name is replaced.
QString write_script(const QString &dir, const QString &name, const QByteArray &code)
{
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(code);
    return path;
}

// A missing file reads as empty, so the contains() checks on it fail in the normal way.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Two kinds of test share this class. Those on tool mode and the single-instance guard start the
// built program in a temporary home and judge it by exit code, output and the files it leaves;
// those on the switch, first-run set-up and quoting call the functions directly, with FakePlatform
// where a shortcut would be written.
class TestApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tool_mode_switch_data();
    void tool_mode_switch();
    void tool_script_exit_status_and_arguments();
    void tool_script_error_goes_to_crash_log();
    void tool_mode_touches_no_configuration();
    void tool_script_loads_extension_modules();
    void tool_module_missing_is_reported();
    void gui_executable_does_not_link_python();
    void second_instance_is_refused();
    void first_run_with_existing_shortcut_sets_flag();
    void first_run_failure_leaves_flag_unset();
    void desktop_exec_quote_data();
    void desktop_exec_quote();
    void linux_launcher_with_awkward_path();
};

void TestApp::tool_mode_switch_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("tool");
    QTest::newRow("script") << QStringList{"vexlo", "--run-tool", "a.py"} << true;
    QTest::newRow("script and args") << QStringList{"vexlo", "--run-tool", "a.py", "x"} << true;
    QTest::newRow("switch without script") << QStringList{"vexlo", "--run-tool"} << false;
    // The switch counts only as the very first argument; further back it belongs to the normal
    // start.
    QTest::newRow("switch not first") << QStringList{"vexlo", "-style", "--run-tool", "a.py"} << false;
    QTest::newRow("nothing") << QStringList{"vexlo"} << false;
}

void TestApp::tool_mode_switch()
{
    QFETCH(QStringList, args);
    QFETCH(bool, tool);
    // Owns the bytes that argv points into, so it has to outlive the call. The second loop goes by
    // reference for the same reason: data() of a copy would point to bytes that vanish with each
    // pass.
    QList<QByteArray> storage;
    QVector<char *> argv;
    for (const QString &a : args)
        storage << a.toUtf8();
    for (QByteArray &b : storage)
        argv << b.data();
    QCOMPARE(is_tool_mode(argv.size(), argv.data()), tool);
}

void TestApp::tool_script_exit_status_and_arguments()
{
    QTemporaryDir home;
    const QString dir = home.path() + "/my tools";
    const QString script = write_script(dir, "show.py", R"PY(
import sys, os
print("ARGV=" + "|".join(sys.argv))
print("PATH0=" + sys.path[0])
print("PATH1=" + sys.path[1])
print("NAME=" + __name__)
print("COUNT=" + str(sys.path.count(sys.path[0])))
sys.exit(3)
)PY");
    // The blank in the folder, the blank in an argument and the Chinese text each have to arrive
    // in one piece. The script sees itself as sys.argv[0], without the program's name or the
    // switch.
    const RunResult r = run_vexlo(home, {"--run-tool", script, "第一", "two words"});
    QCOMPARE(r.exit_code, 3);
    const QString out = QString::fromUtf8(r.out);
    QVERIFY2(out.contains("ARGV=" + script + "|第一|two words"), qPrintable(out));
    // The line break in the pattern pins the end of the path, so a longer path with the same
    // beginning does not match. The script's own folder comes first, then the box folder, and
    // COUNT=1 shows that the first was not entered twice.
    QVERIFY2(out.contains("PATH0=" + dir + "\n"), qPrintable(out));
    QVERIFY2(out.contains("PATH1=" + home.path() + "/box\n"), qPrintable(out));
    QVERIFY(out.contains("NAME=__main__"));
    QVERIFY(out.contains("COUNT=1"));

    const QString ok_script = write_script(dir, "ok.py", "import sys\nsys.exit(0)\n");
    QCOMPARE(run_vexlo(home, {"--run-tool", ok_script}).exit_code, 0);
    // A script that simply reaches its end has to give 0 just like an explicit sys.exit(0).
    const QString plain = write_script(dir, "plain.py", "x = 1\n");
    QCOMPARE(run_vexlo(home, {"--run-tool", plain}).exit_code, 0);
}

void TestApp::tool_script_error_goes_to_crash_log()
{
    QTemporaryDir home;
    const QString log = home.path() + "/box/crash_log.txt";
    QDir().mkpath(home.path() + "/box");
    {
        // The inner block closes the file, so the earlier line is on disk before the child appends
        // to it.
        QFile f(log);
        f.open(QIODevice::WriteOnly);
        f.write("earlier content\n");
    }
    const QString script = write_script(home.path(), "bad.py", "def f():\n    raise ValueError('坏了')\nf()\n");
    const RunResult r = run_vexlo(home, {"--run-tool", script});
    QCOMPARE(r.exit_code, 1);
    const QString text = QString::fromUtf8(read_all(log));
    QVERIFY(text.startsWith("earlier content\n")); // appended, never truncated
    // The match starts at the line break before the header. Its position must be above 0 because
    // the earlier content comes first; the next checks then require the order header, traceback,
    // message, and a missing part gives -1 and fails.
    const int header = text.indexOf(QRegularExpression("\n===== \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d =====\n"));
    QVERIFY(header > 0);
    const int trace = text.indexOf("Traceback (most recent call last)");
    QVERIFY2(trace > header, qPrintable(text));
    QVERIFY(text.indexOf("ValueError: 坏了", trace) > trace);
    QVERIFY(r.err.contains("ValueError")); // the default handling still prints it
}

void TestApp::tool_mode_touches_no_configuration()
{
    QTemporaryDir home;
    const QString script = write_script(home.path(), "t.py", "print('hi')\n");
    QCOMPARE(run_vexlo(home, {"--run-tool", script}).exit_code, 0);
    // Tool mode has to branch off before the configuration is loaded and the first-run set-up
    // runs: no config folder, no launcher, and no file in the runtime folder.
    QVERIFY(!QDir(home.path() + "/box/config").exists());
    QVERIFY(!QFile::exists(home.path() + "/Desktop/vexlo.desktop"));
    QVERIFY(QDir(home.path() + "/run").entryList(QDir::Files).isEmpty());
}

void TestApp::tool_script_loads_extension_modules()
{
    // The interpreter comes from a module loaded at run time; the standard library's compiled
    // modules (the GBK codec here) need its symbols to be visible to them.
    QTemporaryDir home;
    const QString script = write_script(home.path(), "gbk.py", R"PY(
import math
print("GBK=" + "中文".encode("gbk").hex())
print("SQRT=%d" % math.isqrt(1 << 40))
)PY");
    const RunResult r = run_vexlo(home, {"--run-tool", script});
    QVERIFY2(r.exit_code == 0, r.err.constData());
    // Two characters of two bytes each in GBK: d6d0 and cec4. The second value is the root of
    // 2^40, which is 2^20 = 1048576.
    QVERIFY2(r.out.contains("GBK=d6d0cec4"), r.out.constData());
    QVERIFY(r.out.contains("SQRT=1048576"));
}

void TestApp::tool_module_missing_is_reported()
{
    // A copy of the executable without the interpreter module beside it (nor installed).
    QTemporaryDir home;
    // The module is expected beside the executable, so a copy in a folder of its own cannot find
    // it. The process is started by hand here because run_vexlo() always takes the original.
    const QString exe = home.path() + "/bin/vexlo";
    QDir().mkpath(home.path() + "/bin");
    QVERIFY(QFile::copy(VEXLO_BIN, exe));
    const QString script = write_script(home.path(), "t.py", "print('ran')\n");
    QProcess p;
    p.setProcessEnvironment(child_env(home));
    p.start(exe, {"--run-tool", script});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(!p.readAllStandardOutput().contains("ran"));
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("Python 工具模块无法加载"));
    // The message goes to the crash log as well as to stderr, since a tool started from the window
    // may have no terminal to show it.
    QVERIFY(QString::fromUtf8(read_all(home.path() + "/box/crash_log.txt")).contains("Python 工具模块无法加载"));
}

void TestApp::gui_executable_does_not_link_python()
{
#ifdef Q_OS_LINUX
    // Every start would otherwise load and relocate the interpreter that only tool mode uses.
    const auto needed = [](const QString &file) {
        QProcess ldd;
        ldd.start("ldd", {file});
        return ldd.waitForFinished(30000) ? ldd.readAllStandardOutput() : QByteArray("ldd failed");
    };
    const QByteArray gui = needed(VEXLO_BIN);
    // This check has to come first: if ldd fails, its output names no Python library either, and
    // the next line alone would pass.
    QVERIFY2(gui.contains("libQt5Widgets"), gui.constData());
    QVERIFY2(!gui.contains("libpython"), gui.constData());
    const QByteArray module = needed(QFileInfo(VEXLO_BIN).absolutePath() + "/vexlo-python.so");
    QVERIFY2(module.contains("libpython"), module.constData());
#else
    QSKIP("ldd is a Linux tool");
#endif
}

void TestApp::second_instance_is_refused()
{
    QTemporaryDir home;
    QProcess first;
    first.setProcessEnvironment(child_env(home));
    first.start(VEXLO_BIN, QStringList{});
    QVERIFY(first.waitForStarted());
    // The first instance writes its configuration once its window is built.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.path() + "/box/config/nav_items.json"), 20000);

    QTemporaryDir other_box;
    // Same home and runtime folder but another box folder: the guard must hold for the user, not
    // for one box, and the separate box later shows whether the second instance wrote anything.
    QProcessEnvironment env = child_env(home);
    env.insert("VEXLO_BOX_DIR", other_box.path());
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(VEXLO_BIN, QStringList{});
    QVERIFY(second.waitForStarted());
    QByteArray err;
    // Each read empties the buffer and a message may arrive in pieces, so the output is collected
    // and the whole of it searched every time.
    const auto refused = [&] {
        err += second.readAllStandardError();
        return err.contains("Vexlo已在运行中。");
    };
    QTRY_VERIFY_WITH_TIMEOUT(refused(), 20000);
    // It hands over to the running window (which confirms) and ends by itself, without a message
    // box to click away.
    // Waited for with the event loop running: the first instance's output must keep being read,
    // or it blocks on a full pipe and cannot answer.
    QTRY_VERIFY2_WITH_TIMEOUT(second.state() == QProcess::NotRunning, err.constData(), 15000);
    err += second.readAllStandardError();
    QVERIFY2(err.contains("已切换到正在运行的窗口。"), err.constData());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // The refused instance builds no window and loads no configuration.
    QVERIFY(!QDir(other_box.path() + "/config").exists());
    QCOMPARE(first.state(), QProcess::Running);
    // The first instance would run on by itself; what is checked next was already written during
    // its start.
    first.kill();
    first.waitForFinished();

    // First-run set-up ran once for the user: launcher and flag.
    QVERIFY(QFile::exists(home.path() + "/Desktop/vexlo.desktop"));
    QVERIFY(read_all(home.path() + "/cfg/Vexlo/Vexlo.ini").contains("Installed=1"));
    // The launcher names an icon of the icon theme, installed for the user, not the binary.
    QVERIFY(read_all(home.path() + "/Desktop/vexlo.desktop").contains("\nIcon=vexlo\n"));
    // The child inherits XDG_DATA_HOME when it is set, and the icon then goes there instead of
    // below the temporary home.
    if (!qEnvironmentVariableIsSet("XDG_DATA_HOME"))
        QVERIFY(read_all(home.path() + "/.local/share/icons/hicolor/scalable/apps/vexlo.svg").contains("<svg"));
}

void TestApp::first_run_with_existing_shortcut_sets_flag()
{
    QTemporaryDir dir;
    platform::FakePlatform fake;
    fake.shortcut_file = dir.path() + "/existing.desktop";
    QFile f(fake.shortcut_file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("mine");
    f.close();
    // A shortcut that already exists counts as success: the flag is set and the file keeps its
    // content.
    QVERIFY(run_first_run_setup(fake));
    QCOMPARE(fake.values.value("Installed"), QString("1"));
    QCOMPARE(read_all(fake.shortcut_file), QByteArray("mine"));
    // Once the flag is set the set-up does nothing.
    QFile::remove(fake.shortcut_file);
    QVERIFY(run_first_run_setup(fake));
    // The count covers both runs, so the second one did not get as far as the shortcut. A launcher
    // the user has deleted is therefore not brought back.
    QCOMPARE(fake.shortcut_calls, 1);
    QVERIFY(!QFile::exists(fake.shortcut_file));
}

void TestApp::first_run_failure_leaves_flag_unset()
{
    QTemporaryDir dir;
    platform::FakePlatform fake;
    fake.shortcut_file = dir.path() + "/never.desktop";
    fake.shortcut_fails = true;
    // The flag is the only thing that stops later attempts, so after a failure it must stay unset.
    QVERIFY(!run_first_run_setup(fake));
    QVERIFY(!fake.values.contains("Installed"));
    fake.shortcut_fails = false; // tried again at the next start
    QVERIFY(run_first_run_setup(fake));
    QCOMPARE(fake.values.value("Installed"), QString("1"));
}

// The expected values carry two layers of escaping, one for the quoted argument and one for the
// desktop file's string value. A quote, dollar or backtick thus gets two backslashes in front, and
// one backslash becomes four. A percent sign is doubled, as a single one would start a field code;
// blanks, semicolons and ampersands need only the quotes.
void TestApp::desktop_exec_quote_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "/opt/vexlo/vexlo" << R"("/opt/vexlo/vexlo")";
    QTest::newRow("blank") << "/home/u/my apps/vexlo" << R"("/home/u/my apps/vexlo")";
    QTest::newRow("quote and dollar") << R"(/a"b$c)" << R"("/a\\"b\\$c")";
    QTest::newRow("backtick and backslash") << R"(/a`b\c)" << R"("/a\\`b\\\\c")";
    QTest::newRow("percent") << "/100%/v" << R"("/100%%/v")";
    QTest::newRow("semicolon and ampersand") << "/a;rm -rf ~&/v" << R"("/a;rm -rf ~&/v")";
}

void TestApp::desktop_exec_quote()
{
    QFETCH(QString, arg);
    QFETCH(QString, expected);
    QCOMPARE(platform::desktop_exec_quote(arg), expected);
}

void TestApp::linux_launcher_with_awkward_path()
{
#ifdef Q_OS_LINUX
    QTemporaryDir home;
    const QByteArray old_home = qgetenv("HOME");
    const QByteArray old_cfg = qgetenv("XDG_CONFIG_HOME");
    // The native platform runs inside this process, so the process's own environment has to point
    // to the temporary folder.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/cfg").toUtf8());
    platform::ShortcutSpec spec;
    spec.target = home.path() + "/it's \"my\" $dir/vexlo";
    spec.working_dir = home.path() + "/it's \"my\" $dir";
    platform::Platform &p = platform::native();
    const QString path = p.desktop_shortcut_path(spec);
    QCOMPARE(path, home.path() + "/Desktop/vexlo.desktop");
    QVERIFY(p.create_desktop_shortcut(spec));
    const QString text = QString::fromUtf8(read_all(path));
    // Written out, the file holds two backslashes before each double quote and before the dollar;
    // the apostrophe and the blanks stay as they are. The working folder checked next is a plain
    // value and gets neither quotes nor backslashes.
    QVERIFY2(text.contains("Exec=\"" + home.path() + "/it's \\\\\"my\\\\\" \\\\$dir/vexlo\"\n"), qPrintable(text));
    QVERIFY(text.contains("Path=" + spec.working_dir + "\n"));
    QVERIFY(QFileInfo(path).isExecutable());
    QVERIFY(p.set_autostart(true, spec.target));
    QVERIFY(p.autostart_enabled());
    QVERIFY(read_all(home.path() + "/cfg/autostart/vexlo.desktop").contains("Exec=\""));
    QVERIFY(p.set_autostart(false, spec.target));
    QVERIFY(!p.autostart_enabled());
    QVERIFY(p.set_autostart(false, spec.target)); // a missing entry is fine
    QVERIFY(p.write_value("Installed", "1"));
    QCOMPARE(p.read_value("Installed"), QString("1"));
    // Put back because child_env() starts from this process's environment. An empty old value is
    // treated as unset, so the variable is removed instead of being left behind empty.
    qputenv("HOME", old_home);
    if (old_cfg.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old_cfg);
#else
    QSKIP("desktop entries are a Linux facility");
#endif
}

// No window is built in this process, only in its children, so a core application with an event
// loop is enough.
QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
