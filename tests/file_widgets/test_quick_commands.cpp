// Quick batch commands: the 28 entries, the argument lists of both systems, runs through the
// recording fake runner (also from the widget), and the file tools in temporary folders: encodings,
// byte-order marks and line endings kept, existing files never overwritten, literal replacement
// unless in regex mode, photo dates checked, passwords from the secure source and saved for the
// owner's eyes only.
#include "test_box.h"

#include "platform/fake_platform.h"
#include "platform/system_commands.h"
#include "tools/file_tools.h"
#include "tools/quick_commands.h"
#include "tools/quick_commands_widget.h"
#include "tools/tool_widgets.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <exiv2/exiv2.hpp>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/types.h>
#endif

using namespace vexlo;
using namespace vexlo::platform;
namespace ft = vexlo::file_tools;
// QTest::addColumn and QFETCH carry both enums inside a QVariant, so the data table of
// command_lines() does not compile without these registrations. Qt requires the macro at global
// scope, outside any namespace.
Q_DECLARE_METATYPE(vexlo::platform::SystemCommand)
Q_DECLARE_METATYPE(vexlo::platform::TargetOs)

namespace {

// Creates missing parent folders first, so a test can write "sub/b.TXT" in one step; an existing
// file is truncated. The file is closed when f leaves scope, before the caller looks at the
// folder.
bool write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A file that cannot be opened yields "<missing>" instead of empty bytes, so a comparison tells an
// absent file from an empty one.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList as_strings(const QList<CommandLine> &lines)
{
    QStringList out;
    for (const CommandLine &l : lines)
        out << (l.detached ? QStringLiteral("&") : QString()) +
                   (QStringList{l.program} + l.arguments).join('|');
    return out;
}

} // namespace

// QtTest runs the private slots in the order declared and feeds each slot from its _data partner
// where there is one. The file tests work in their own temporary folders. The widget tests swap
// process-wide state (command runner, current platform, desktop folder) and put it back at their
// end, because the fakes live on the stack of the test.
class TestQuickCommands : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this once, before the first test, so the tool kinds are registered for the
    // whole run.
    void initTestCase() { register_tool_widgets(); }
    void table();
    void command_lines_data();
    void command_lines();
    void widget_runs_through_platform();
    void rename_plan_data();
    void rename_plan();
    void renames_never_overwrite();
    void replace_modes_data();
    void replace_modes();
    void replace_keeps_encoding_data();
    void replace_keeps_encoding();
    void generator_and_reports();
    void passwords();
    void password_list_is_private();
    void sort_and_photos();
};

// Gathers the labels that each system lacks in table order, so a failed comparison names the
// entries concerned. The order matters too, since the widget test picks its buttons by position.
void TestQuickCommands::table()
{
    const QList<QuickCommand> &t = quick_commands();
    QCOMPARE(t.size(), 28);
    QCOMPARE(t.first().label, QStringLiteral("⏰ 定时关机"));
    QCOMPARE(t.last().label, QStringLiteral("🖼 图片重命名"));
    QStringList linux_off, windows_off;
    for (const QuickCommand &c : t) {
        if (!c.available(TargetOs::Linux))
            linux_off << c.label;
        if (!c.available(TargetOs::Windows))
            windows_off << c.label;
    }
    // Every entry is available on Windows. On Linux nine are off, which leaves 19 of the 28 usable
    // there.
    QCOMPARE(windows_off, QStringList());
    QCOMPARE(linux_off, (QStringList{QStringLiteral("🧹 清理缓存"), QStringLiteral("🔁 重启桌面"),
                                     QStringLiteral("📡 网络修复"), QStringLiteral("💾 整理资源"),
                                     QStringLiteral("🩹 修复图标"), QStringLiteral("🔊 修复音量"),
                                     QStringLiteral("🔑 WiFi密码"), QStringLiteral("👁 显示隐藏"),
                                     QStringLiteral("🎥 步骤记录")}));
}

// The target system is a column of its own, so the Windows rows are checked on a Linux build as
// well. Only the shutdown rows give a non-zero time; the other commands get 0.
void TestQuickCommands::command_lines_data()
{
    QTest::addColumn<SystemCommand>("command");
    QTest::addColumn<TargetOs>("os");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("hidden_shown");
    QTest::addColumn<QStringList>("expected");
    const auto L = TargetOs::Linux;
    const auto W = TargetOs::Windows;
    const QString key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
    // Linux shutdown counts in minutes, so 3600 seconds become "+60".
    QTest::newRow("linux shutdown 1 h")
        << SystemCommand::ShutdownTimer << L << 3600 << false << QStringList{"shutdown|-h|+60"};
    // 90 seconds are one and a half minutes and become "+2". Rounding down would switch the
    // machine off before the time the user asked for.
    QTest::newRow("linux shutdown rounds up")
        << SystemCommand::ShutdownTimer << L << 90 << false << QStringList{"shutdown|-h|+2"};
    QTest::newRow("linux cancel") << SystemCommand::CancelShutdown << L << 0 << false
                                  << QStringList{"shutdown|-c"};
    QTest::newRow("linux sleep") << SystemCommand::Sleep << L << 0 << false
                                 << QStringList{"systemctl|suspend"};
    QTest::newRow("linux lock") << SystemCommand::Lock << L << 0 << false
                                << QStringList{"loginctl|lock-session"};
    QTest::newRow("linux dns") << SystemCommand::FlushDns << L << 0 << false
                               << QStringList{"resolvectl|flush-caches"};
    QTest::newRow("linux screen off")
        << SystemCommand::ScreenOff << L << 0 << false << QStringList{"xset|dpms|force|off"};
    // The leading "&" means the program is started detached and not waited for.
    QTest::newRow("linux recent") << SystemCommand::OpenRecent << L << 0 << false
                                  << QStringList{"&gio|open|recent:///"};
    // A command with no counterpart on the system gives an empty list, and the runner then records
    // no call at all.
    QTest::newRow("linux wifi: none") << SystemCommand::WifiPasswords << L << 0 << false << QStringList{};
    // Windows shutdown takes seconds, so 1800 is passed on unchanged, without the conversion to
    // minutes used for Linux.
    QTest::newRow("windows shutdown 30 min")
        << SystemCommand::ShutdownTimer << W << 1800 << false << QStringList{"shutdown.exe|/s|/t|1800"};
    QTest::newRow("windows cancel") << SystemCommand::CancelShutdown << W << 0 << false
                                    << QStringList{"shutdown.exe|/a"};
    QTest::newRow("windows hibernate")
        << SystemCommand::Sleep << W << 0 << false << QStringList{"shutdown.exe|/h"};
    // The library and its function are one argument joined by a comma, as rundll32 expects;
    // splitting them at the comma would break the call.
    QTest::newRow("windows lock") << SystemCommand::Lock << W << 0 << false
                                  << QStringList{"rundll32.exe|user32.dll,LockWorkStation"};
    QTest::newRow("windows network") << SystemCommand::NetworkRepair << W << 0 << false
                                     << QStringList{"netsh.exe|winsock|reset", "ipconfig.exe|/flushdns",
                                                    "ipconfig.exe|/renew"};
    // The order counts: the running shell is ended first, then a new one is started. The second
    // command is detached because Explorer keeps running, and waiting for its end would block.
    QTest::newRow("windows explorer") << SystemCommand::RestartShell << W << 0 << false
                                      << QStringList{"taskkill.exe|/f|/im|explorer.exe", "&explorer.exe"};
    // The service is stopped before it is started again. With /y, net.exe does not stop to ask
    // whether dependent services may be stopped too.
    QTest::newRow("windows audio") << SystemCommand::RestartAudio << W << 0 << false
                                   << QStringList{"net.exe|stop|audiosrv|/y", "net.exe|start|audiosrv",
                                                  "net.exe|start|AudioEndpointBuilder"};
    QTest::newRow("windows wifi") << SystemCommand::WifiPasswords << W << 0 << false
                                  << QStringList{"netsh.exe|wlan|show|profile|name=*|key=clear"};
    // With hidden_shown false the toggle goes towards showing. HideFileExt is worded the other way
    // round from its two neighbours, so it gets 0 where they get 1. The shell restart comes last,
    // after all three values are written, so that the new Explorer reads them.
    QTest::newRow("windows show hidden")
        << SystemCommand::ToggleHidden << W << 0 << false
        << QStringList{"reg.exe|add|" + key + "|/v|Hidden|/t|REG_DWORD|/d|1|/f",
                       "reg.exe|add|" + key + "|/v|HideFileExt|/t|REG_DWORD|/d|0|/f",
                       "reg.exe|add|" + key + "|/v|ShowSuperHidden|/t|REG_DWORD|/d|1|/f",
                       "taskkill.exe|/f|/im|explorer.exe", "&explorer.exe"};
    QTest::newRow("windows recent") << SystemCommand::OpenRecent << W << 0 << false
                                    << QStringList{"&explorer.exe|shell:recent"};
    QTest::newRow("windows steps") << SystemCommand::StepsRecorder << W << 0 << false
                                   << QStringList{"&psr.exe"};
}

// Checks each row twice: first the list that is built, then the calls that arrive at a runner.
// Building the list starts no program, so the rows can be compared on any system.
void TestQuickCommands::command_lines()
{
    QFETCH(SystemCommand, command);
    QFETCH(TargetOs, os);
    QFETCH(int, seconds);
    QFETCH(bool, hidden_shown);
    QFETCH(QStringList, expected);
    CommandParams p;
    p.seconds = seconds;
    p.hidden_shown = hidden_shown;
    const QList<CommandLine> lines = system_command_lines(command, p, os);
    QCOMPARE(as_strings(lines), expected);
    // No command goes through a command interpreter.
    for (const CommandLine &l : lines) {
        // "cmd" at the start, in any case, catches cmd.exe, and "sh" at the end catches sh, bash
        // and zsh. The netsh.exe of the Windows rows passes because its name ends in ".exe".
        QVERIFY(!l.program.startsWith("cmd", Qt::CaseInsensitive));
        QVERIFY(!l.program.endsWith("sh"));
    }
    // The recording fake sees exactly these, in order.
    FakeCommandRunner fake;
    // The fake notes each command line instead of starting it, so even the shutdown rows can go
    // through the same function as a real run.
    run_command_lines(lines, fake, 5000);
    QCOMPARE(as_strings(fake.calls), expected);
    // A program that does not start is reported as such, in Chinese.
    FakeCommandRunner missing;
    missing.answer = CommandRun{false, false, -1, QByteArray("execvp: No such file or directory")};
    const QString report = run_command_lines({CommandLine{"nothere", {}, false}}, missing, 5000);
    QVERIFY(report.contains(QStringLiteral("无法启动")));
    // The faked output carries the raw system error on purpose, to show that this text does not
    // reach the user's report.
    QVERIFY(!report.contains("execvp"));
    // The input has the form of a value line printed by "reg query". 0x2 means hidden files are
    // not shown, 0x1 means they are.
    QCOMPARE(hidden_files_shown("    Hidden    REG_DWORD    0x2"), false);
    QCOMPARE(hidden_files_shown("    Hidden    REG_DWORD    0x1"), true);
}

// Follows one click through the widget: the button opens a question, Yes hands the command to the
// installed runner, and finished() brings the output back. The disabled WiFi button and the
// resolvectl call are what a Linux build gives.
void TestQuickCommands::widget_runs_through_platform()
{
    TestBox box;
    FakeCommandRunner fake;
    fake.answer.output = "Flushed.";
    // The runner is a process-wide pointer to an object on this stack frame, so the last line of
    // the test takes it out again before the fake is destroyed.
    set_command_runner(&fake);
    auto rec = std::make_shared<WidgetRecord>();
    rec->id = "w-quick001";
    rec->type = "quickbatch";
    QuickCommandsWidget w(rec);
    w.build();
    QCOMPARE(w.buttons().size(), 28);
    // A disabled button on this system says why.
    QPushButton *wifi = w.buttons().at(21);
    // Buttons stand in table order, and this test takes them by number. A new entry placed before
    // position 21 or 13 shifts them, and the numbers here have to follow.
    QVERIFY(!wifi->isEnabled());
    QVERIFY(wifi->text().contains(QStringLiteral("需要 Windows")));

    // The DNS button asks first; "No" runs nothing.
    QPushButton *dns = w.buttons().at(13);
    QVERIFY(dns->isEnabled());
    dns->click();
    // click() returns while the question is still open, so the widget must not block in exec();
    // the test fetches the open box through open_dialog() and answers it by clicking.
    auto *box1 = qobject_cast<QMessageBox *>(w.open_dialog());
    QVERIFY(box1);
    QVERIFY(box1->text().contains(QStringLiteral("确认执行此操作？")));
    // No is the default button, so pressing Enter by habit does not start a system command.
    QCOMPARE(box1->defaultButton(), box1->button(QMessageBox::No));
    box1->button(QMessageBox::No)->click();
    // Gives a wrongly started run time to reach the fake before the count of zero is checked.
    QTest::qWait(100);
    QCOMPARE(fake.calls.size(), 0);

    // The spy has to exist before the click, otherwise a fast run could emit finished() unseen.
    QSignalSpy done(&w, &QuickCommandsWidget::finished);
    dns->click();
    qobject_cast<QMessageBox *>(w.open_dialog())->button(QMessageBox::Yes)->click();
    QVERIFY(done.wait(5000));
    // The list holds this one call only, so the round answered with No has left nothing queued
    // either.
    QCOMPARE(as_strings(fake.calls), QStringList{"resolvectl|flush-caches"});
    QVERIFY(fake.timeouts.first() > 0);
    // finished() carries a short status as its first argument and the text with the command's
    // output as its second.
    QVERIFY(done.first().at(1).toString().contains("Flushed."));
    set_command_runner(nullptr);
}

// The expected list holds the new names in the order planned; an entry dropped by the filter has
// no place in it.
void TestQuickCommands::rename_plan_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("padding");
    QTest::addColumn<QString>("new_ext");
    // The filter travels as an int, which needs no metatype registration, and is cast back to the
    // enum in the test.
    QTest::addColumn<int>("filter");
    QTest::addColumn<QStringList>("expected");
    // Numbers are given after sorting: b.txt comes in first but gets 2. Padding 2 writes the
    // number with two digits, as in "a_01.txt".
    QTest::newRow("numbered and sorted") << QStringList{"b.txt", "a.txt"} << "{orig}_{n}" << 2 << ""
                                         << int(ft::RenameFilter::All) << QStringList{"a_01.txt", "b_02.txt"};
    // A new extension takes the place of the old one, so the result is "notes.md" and not
    // "notes.txt.md". The rows without one keep the extension of the source.
    QTest::newRow("new extension") << QStringList{"notes.txt"} << "{orig}" << 0 << ".md"
                                   << int(ft::RenameFilter::All) << QStringList{"notes.md"};
    // The image filter ignores the case of the extension, while the result keeps it as it was:
    // x.PNG becomes img1.PNG. Padding 0 writes the plain number.
    QTest::newRow("filter images") << QStringList{"x.PNG", "y.txt"} << "img{n}" << 0 << ""
                                   << int(ft::RenameFilter::Images) << QStringList{"img1.PNG"};
    // {month} and {day} are written without leading zeros, {date} with them, so 5 March gives
    // "2024-3-5" next to "2024-03-05".
    QTest::newRow("date variables") << QStringList{"f.dat"} << "{year}-{month}-{day}_{date}" << 0 << ""
                                    << int(ft::RenameFilter::All) << QStringList{"2024-3-5_2024-03-05.dat"};
}

void TestQuickCommands::rename_plan()
{
    QFETCH(QStringList, names);
    QFETCH(QString, pattern);
    QFETCH(int, padding);
    QFETCH(QString, new_ext);
    QFETCH(int, filter);
    QFETCH(QStringList, expected);
    QList<ft::RenameEntry> entries;
    for (const QString &n : names)
        entries << ft::RenameEntry{n, false};
    ft::RenameOptions o;
    o.pattern = pattern;
    o.padding = padding;
    o.new_ext = new_ext;
    o.filter = ft::RenameFilter(filter);
    QStringList got;
    // The time is passed in, not read from the clock, so the date variables give the same names on
    // whatever day the test runs.
    for (const ft::RenamePair &p : ft::plan_renames(entries, o, QDateTime(QDate(2024, 3, 5), QTime(9, 0))))
        got << p.to;
    QCOMPARE(got, expected);
}

// Covers the two reasons for skipping a pair: the target exists already, or the target name leads
// into another folder. A skipped pair must not stop the others, and each of the three pairs is
// counted once, as done or as skipped.
void TestQuickCommands::renames_never_overwrite()
{
    QTemporaryDir dir;
    QVERIFY(write_file(dir.filePath("a.txt"), "a"));
    QVERIFY(write_file(dir.filePath("b.txt"), "b"));
    QVERIFY(write_file(dir.filePath("taken.txt"), "existing"));
    // The third pair starts from new.txt, the very name the second pair creates. It has to be
    // refused for the slash in "x/y.txt", so new.txt still holds the content of b.txt at the end.
    const ft::ApplyOutcome o =
        ft::apply_renames(dir.path(), {{"a.txt", "taken.txt"}, {"b.txt", "new.txt"}, {"new.txt", "x/y.txt"}});
    QCOMPARE(o.done, 1);
    QCOMPARE(o.skipped.size(), 2);
    QCOMPARE(read_all(dir.filePath("taken.txt")), QByteArray("existing"));
    QCOMPARE(read_all(dir.filePath("a.txt")), QByteArray("a"));
    QCOMPARE(read_all(dir.filePath("new.txt")), QByteArray("b"));
}

// Covers the three ways of searching: plain, whole word and regex. Only in the last one do "$1"
// and "\1" have a meaning in the replacement.
void TestQuickCommands::replace_modes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replace");
    QTest::addColumn<bool>("cs");
    QTest::addColumn<bool>("word");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("count");
    // All three spellings match with case ignored, and the replacement goes in as typed, without
    // taking over the capitals of the match.
    QTest::newRow("plain, case ignored") << "Cat cat CAT"
                                         << "cat"
                                         << "dog" << false << false << false << "dog dog dog" << 3;
    QTest::newRow("plain keeps $1 and backslashes literal") << "a.b"
                                                            << "."
                                                            << "$1\\n"
                                                            << true << false << false << "a$1\\nb" << 1;
    // "catalog" contains the search text but does not end at a word border, so two of the three
    // places are replaced. The replacement looks like group references and still has to appear
    // character by character.
    QTest::newRow("whole word, literal replacement")
        << "cat catalog cat"
        << "cat"
        << "\\1$0" << true << true << false << "\\1$0 catalog \\1$0" << 2;
    // Both ways of naming a group work side by side. The groups are 2024, 03 and 05, so "$3/$2/\1"
    // gives "05/03/2024".
    QTest::newRow("regex groups") << "2024-03-05"
                                  << "(\\d+)-(\\d+)-(\\d+)"
                                  << "$3/$2/\\1" << true << false << true << "05/03/2024" << 1;
    // The dot stands for any character here, so "axb" matches as well as "a.b" and the count is 2.
    QTest::newRow("regex dot is a pattern") << "a.b axb"
                                            << "a.b"
                                            << "X" << true << false << true << "X X" << 2;
}

void TestQuickCommands::replace_modes()
{
    QFETCH(QString, text);
    QFETCH(QString, find);
    QFETCH(QString, replace);
    QFETCH(bool, cs);
    QFETCH(bool, word);
    QFETCH(bool, regex);
    QFETCH(QString, expected);
    QFETCH(int, count);
    ft::ReplaceOptions o{find, replace, cs, word, regex};
    // Starts at a value that is not a possible count, so a call that forgets to set it fails the
    // comparison.
    int n = -1;
    QCOMPARE(ft::replace_in_text(text, o, &n), expected);
    QCOMPARE(n, count);
}

// The rows hold raw bytes, because the point is what lies on disk: encoding, byte-order mark and
// line endings must come through while one character changes.
void TestQuickCommands::replace_keeps_encoding_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // empty: the file must stay as it was
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    QTextCodec *u16 = QTextCodec::codecForName("UTF-16LE");
    QTest::newRow("utf-8 crlf") << QByteArray("旧 line\r\n旧 two\r\n") << QByteArray("新 line\r\n新 two\r\n");
    // The first three bytes are the UTF-8 byte-order mark and must still lead the file afterwards.
    // The last hex escape ends by itself, since the character after it is not a hex digit.
    QTest::newRow("utf-8 bom") << QByteArray("\xEF\xBB\xBF旧\n") << QByteArray("\xEF\xBB\xBF新\n");
    QTest::newRow("gbk") << gbk->fromUnicode(QStringLiteral("旧文字\r\n"))
                         << gbk->fromUnicode(QStringLiteral("新文字\r\n"));
    QTest::newRow("utf-16 bom") << QByteArray("\xFF\xFE") + u16->fromUnicode(QStringLiteral("旧\r\n"))
                                << QByteArray("\xFF\xFE") + u16->fromUnicode(QStringLiteral("新\r\n"));
    // The explicit length is needed because the constructor would otherwise stop at the zero byte.
    // The data contains the search text, so an unchanged file shows that it was refused as binary,
    // not that nothing matched.
    QTest::newRow("binary untouched") << QByteArray("旧\0\x01\x02", 7) << QByteArray();
}

// Runs the path of a real replacement, from collecting the files by extension to rewriting them,
// and compares bytes, not decoded text.
void TestQuickCommands::replace_keeps_encoding()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt");
    QVERIFY(write_file(path, before));
    ft::ReplaceOptions o;
    o.find = QStringLiteral("旧");
    o.replace = QStringLiteral("新");
    const ft::ReplaceFileOutcome r = ft::replace_in_files(ft::matching_files(dir.path(), {".txt"}, false), o);
    // An empty "after" column stands for "no change", so the original bytes are expected and the
    // count of changed files is 0.
    QCOMPARE(read_all(path), after.isEmpty() ? before : after);
    QCOMPARE(r.files_changed, after.isEmpty() ? 0 : 1);
    // No temporary file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.txt"});
    // A character that GBK cannot hold leaves a GBK file untouched instead of damaging it.
    if (QTest::currentDataTag() == QByteArray("gbk")) {
        // The first pass has already turned the file into the "after" bytes, so the search now has
        // to use the new character. Without a match the file would stay unchanged for the wrong
        // reason.
        o.find = QStringLiteral("新");
        o.replace = QStringLiteral("😀");
        const ft::ReplaceFileOutcome r2 = ft::replace_in_files({path}, o);
        QCOMPARE(r2.files_changed, 0);
        QCOMPARE(read_all(path), after);
    }
}

// Goes through the generator, the free-name search and the two folder reports, with a fixed time
// and the user name "u" so that the results do not depend on the machine.
void TestQuickCommands::generator_and_reports()
{
    QTemporaryDir dir;
    const QDateTime now(QDate(2024, 3, 5), QTime(9, 0));
    // The name has no {n}, so all three requested items would be called test.txt. The first is
    // created, the others find the name taken, and created is 1.
    ft::GenerateOutcome g = ft::generate_items(dir.path(), "test", ft::GenerateKind::EmptyTxt, 3, now, "u");
    QCOMPARE(g.created, 1);
    QVERIFY(QFile::exists(dir.filePath("test.txt")));
    QVERIFY(write_file(dir.filePath("keep.txt"), "content"));
    // An existing file counts as not created and keeps its content; opening it for writing would
    // have emptied it.
    g = ft::generate_items(dir.path(), "keep", ft::GenerateKind::EmptyTxt, 1, now, "u");
    QCOMPARE(g.created, 0);
    QCOMPARE(read_all(dir.filePath("keep.txt")), QByteArray("content"));
    // {n} and {user} are filled in for each item, which gives the folders 项目_1_u and 项目_2_u.
    g = ft::generate_items(dir.path(), "项目_{n}_{user}", ft::GenerateKind::Folder, 2, now, "u");
    QCOMPARE(g.created, 2);
    QVERIFY(QFileInfo(dir.filePath("项目_2_u")).isDir());

    // Reports never replace a file: a second one gets a new name.
    const QString first = ft::free_file_name(dir.path(), "目录树_x", ".txt");
    QString error;
    QVERIFY(ft::write_new_text_file(first, "one", &error));
    // Writing to the same path again must fail, not replace the file. A caller gets past this by
    // asking free_file_name() for a new name, which is checked below.
    QVERIFY(!ft::write_new_text_file(first, "two", &error));
    QCOMPARE(read_all(first), QByteArray("one"));
    QCOMPARE(QFileInfo(ft::free_file_name(dir.path(), "目录树_x", ".txt")).fileName(),
             QStringLiteral("目录树_x (2).txt"));

    QTemporaryDir src;
    // The sizes add up to 1 + 1 + 2 = 4 MB in three files. Two of them share the extension apart
    // from its case, and one has none.
    QVERIFY(write_file(src.filePath("a.txt"), QByteArray(1024 * 1024, 'a')));
    QVERIFY(write_file(src.filePath("sub/b.TXT"), QByteArray(1024 * 1024, 'b')));
    QVERIFY(write_file(src.filePath("sub/c"), QByteArray(2 * 1024 * 1024, 'c')));
    const QString stats = ft::folder_statistics_report(src.path());
    QVERIFY(stats.contains(QStringLiteral("文件总数: 3")));
    QVERIFY(stats.contains(QStringLiteral("总大小: 4.0 MB")));
    // The file without an extension holds 2 of the 4 MB, hence 50.0%. Label and blanks make 17
    // characters here (3 + 14) and in the .txt line (4 + 13), which keeps the columns aligned.
    QVERIFY2(stats.contains(QStringLiteral("(无)") + QString(14, ' ') +
                            QStringLiteral("1个     2.00MB  ( 50.0%)")),
             qPrintable(stats));
    QVERIFY2(stats.contains(QStringLiteral(".txt") + QString(13, ' ') +
                            QStringLiteral("2个     2.00MB  ( 50.0%)")),
             qPrintable(stats));
    const QString tree = ft::folder_tree_report(src.path());
    QVERIFY(tree.contains(QStringLiteral("  📄 a.txt")));
    // Each level is indented by two more blanks, so the file in "sub" stands at four. The tree
    // shows the name as it is on disk, in contrast to the statistics, which fold .TXT into .txt.
    QVERIFY(tree.contains(QStringLiteral("  📁 sub\n    📄 b.TXT")));
}

void TestQuickCommands::passwords()
{
    // The required text has 17 characters, more than the length of 8. It wins over the length and
    // is returned whole, neither cut nor padded.
    ft::PasswordOptions o;
    o.length = 8;
    o.must_include = "longer-than-eight";
    QCOMPARE(ft::make_password(o), QStringLiteral("longer-than-eight"));
    o = ft::PasswordOptions();
    // Only the digits remain switched on, and the exclusion removes all ten. An empty alphabet
    // gives an empty password as the sign of failure.
    o.upper = o.lower = o.symbols = false;
    o.exclude = "0123456789";
    QVERIFY(ft::password_alphabet(o).isEmpty());
    QVERIFY(ft::make_password(o).isEmpty());
    o = ft::PasswordOptions();
    o.length = 64;
    o.exclude = "il1Lo0O";
    const QString a = ft::make_password(o);
    // Two random draws of 64 characters practically cannot be equal, so a match would mean that
    // the generator repeats itself.
    const QString b = ft::make_password(o);
    QCOMPARE(a.size(), 64);
    QVERIFY(a != b);
    for (const QChar c : a)
        QVERIFY(!QStringLiteral("il1Lo0O").contains(c));
}

// The generated list is created owner-only (0600) even under the usual umask 022, never replaces a
// file, and leaves no temporary file behind; both the tool's own dialog and the writer are checked.
void TestQuickCommands::password_list_is_private()
{
#ifndef Q_OS_UNIX
    QSKIP("file modes are a Unix matter; elsewhere the folder's default access rules apply");
#else
    // The usual umask, under which a plainly created file would be readable by everyone.
    struct Umask
    {
        // The umask belongs to the whole process. The initialiser sets 022 and keeps the old
        // value, and the destructor restores it on every way out, including the early return of a
        // failed check.
        mode_t old = ::umask(022);
        ~Umask() { ::umask(old); }
    } umask_022;
    TestBox box;
    FakePlatform fake;
    // The fake platform records which address is opened instead of starting a viewer; the list it
    // keeps is checked further down.
    set_current(&fake);
    QTemporaryDir desktop;
    // Points the widget at a temporary folder, so that no password list lands on the desktop of
    // whoever runs the test.
    QuickCommandsWidget::set_desktop_folder(desktop.path());
    auto rec = std::make_shared<WidgetRecord>();
    rec->id = "w-quick002";
    rec->type = "quickbatch";
    QuickCommandsWidget w(rec);
    w.build();
    int index = -1;
    // Finds the button by its tool instead of a fixed number, so new table entries do not disturb
    // this test. It relies on the buttons standing in table order.
    for (int i = 0; i < quick_commands().size(); ++i)
        if (quick_commands().at(i).tool == QuickTool::Passwords)
            index = i;
    QVERIFY(index >= 0);
    QSignalSpy done(&w, &QuickCommandsWidget::finished);
    w.buttons().at(index)->click();
    auto *question = qobject_cast<QMessageBox *>(w.open_dialog());
    QVERIFY(question);
    question->button(QMessageBox::Yes)->click();
    QDialog *dlg = nullptr;
    // The password dialog replaces the question some time after Yes. The condition therefore asks
    // for the open dialog again each time and checks its title, so the question box is not
    // mistaken for it.
    QVERIFY(QTest::qWaitFor(
        [&] { return (dlg = w.open_dialog()) && dlg->windowTitle() == QStringLiteral("生成随机密码"); },
        2000));
    // Accepts the dialog with its default settings; the count of five lines below depends on them.
    dlg->accept();
    QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 5000);
    QCOMPARE(done.first().at(0).toString(), QStringLiteral("完成"));
    // Hidden files are listed too, so a leftover temporary file with a leading dot would raise the
    // count above 1.
    const QStringList made = QDir(desktop.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(made.size(), 1);
    const QString list = desktop.filePath(made.first());
    QVERIFY(made.first().startsWith(QStringLiteral("密码_")));
    QCOMPARE(read_all(list).count('\n'), 5);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(list).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds. A file
    // created plainly with 0666 under this umask would show 0644.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    // The finished list is handed to the platform exactly once, as a local file address.
    QCOMPARE(fake.opened, QList<QUrl>{QUrl::fromLocalFile(list)});
    QuickCommandsWidget::set_desktop_folder(QString());
    set_current(nullptr);

    // The writer itself: owner-only, never over an existing file, no temporary file left.
    QTemporaryDir dir;
    const QString path = dir.filePath("secret.txt");
    QString error;
    QVERIFY(ft::write_new_secret_file(path, "s3cret\n", &error));
    QCOMPARE(read_all(path), QByteArray("s3cret\n"));
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    // The second write is refused with a readable reason, and the first content stays.
    QVERIFY(!ft::write_new_secret_file(path, "other", &error));
    QVERIFY(error.contains(QStringLiteral("文件已存在")));
    QCOMPARE(read_all(path), QByteArray("s3cret\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"secret.txt"});
#endif
}

// Two separate parts: sorting files into subfolders, and renaming photos by their EXIF date. In
// both, a name that is already taken leaves the source where it is.
void TestQuickCommands::sort_and_photos()
{
    QTemporaryDir dir;
    QVERIFY(write_file(dir.filePath("a.jpg"), "a"));
    QVERIFY(write_file(dir.filePath("b"), "b"));
    QVERIFY(write_file(dir.filePath("JPG/a.jpg"), "already there"));
    {
        // setFileTime() needs an open file, and ReadWrite leaves the content alone. The block
        // closes the file before the folder is sorted.
        QFile f(dir.filePath("b"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(
            f.setFileTime(QDateTime(QDate(2024, 3, 15), QTime(12, 0)), QFileDevice::FileModificationTime));
    }
    // The answer is trimmed and compared without regard to case, in English or Chinese. Anything
    // not recognised falls back to sorting by extension.
    QCOMPARE(ft::parse_sort_answer(" Date "), ft::SortBy::Month);
    QCOMPARE(ft::parse_sort_answer(QStringLiteral("日期")), ft::SortBy::Month);
    QCOMPARE(ft::parse_sort_answer("whatever"), ft::SortBy::Extension);
    ft::ApplyOutcome o = ft::sort_into_folders(dir.path(), ft::SortBy::Extension);
    QCOMPARE(o.done, 1); // b → 无扩展名; a.jpg would overwrite JPG/a.jpg and stays
    QCOMPARE(read_all(dir.filePath("JPG/a.jpg")), QByteArray("already there"));
    QVERIFY(QFile::exists(dir.filePath("a.jpg")));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("无扩展名/b"))));
    QCOMPARE(ft::sort_folder_name("b", QDateTime(QDate(2024, 3, 15), QTime(12, 0)), ft::SortBy::Month),
             QStringLiteral("2024-03"));

    // The colons go and the blank becomes an underscore, because the result is used as a file
    // name.
    QCOMPARE(ft::exif_date_to_name("2023:05:01 12:30:45"), QStringLiteral("20230501_123045"));
    // 30 February has the right form but is no real day. It gives an empty name, just like the
    // all-zero date and the one with text after the time, whose "../" would otherwise end up in a
    // path.
    QCOMPARE(ft::exif_date_to_name("2023:02:30 12:30:45"), QString());
    QCOMPARE(ft::exif_date_to_name("0000:00:00 00:00:00"), QString());
    QCOMPARE(ft::exif_date_to_name("2023:05:01 12:30:45/../../x"), QString());

    // Photos with EXIF written by exiv2: a valid date renames, a broken one does not, a taken name
    // is not overwritten.
    QTemporaryDir photos;
    // Writes a small JPEG and adds the EXIF date only if one is given. A failed QVERIFY in here
    // returns from the lambda alone, and the test goes on.
    auto make_photo = [&](const QString &name, const char *date) {
        const QString path = photos.filePath(name);
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::red);
        QVERIFY(img.save(path, "JPG"));
        if (date) {
            // exiv2 takes the path as a byte string, so encodeName() turns it into the file
            // system's encoding first.
            auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
            image->readMetadata();
            // Indexing with the key adds the entry if the picture has none yet; the file itself
            // changes only with writeMetadata().
            image->exifData()["Exif.Photo.DateTimeOriginal"] = std::string(date);
            image->writeMetadata();
        }
    };
    make_photo("p1.jpg", "2023:05:01 12:30:45");
    // Month 13 has the right number of digits but is not a date, so this photo keeps its name.
    make_photo("p2.JPG", "2023:13:01 12:30:45");
    make_photo("p3.jpg", nullptr);
    make_photo("p4.jpg", "2022:01:02 03:04:05");
    // This is the name p4.jpg would receive. The file is not a real picture, so it also shows that
    // an unreadable .jpg neither gets renamed nor stops the run.
    QVERIFY(write_file(photos.filePath("20220102_030405.jpg"), "taken"));
    o = ft::rename_photos(photos.path());
    QCOMPARE(o.done, 1);
    QVERIFY(QFile::exists(photos.filePath("20230501_123045.jpg")));
    QVERIFY(QFile::exists(photos.filePath("p2.JPG")));
    QVERIFY(QFile::exists(photos.filePath("p3.jpg")));
    QVERIFY(QFile::exists(photos.filePath("p4.jpg")));
    QCOMPARE(read_all(photos.filePath("20220102_030405.jpg")), QByteArray("taken"));
}

QTEST_MAIN(TestQuickCommands)
#include "test_quick_commands.moc"
