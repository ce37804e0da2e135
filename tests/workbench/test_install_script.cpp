// Reading install scripts and the path rules of their steps.
#include "workbench/install_script.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vexlo;
using namespace vexlo::workbench;

// Checks the text side of installing through three functions: parse_install_script turns script
// text into steps and problems, resolve_variables replaces the braced folder names in a path, and
// confine_path maps a path into an allowed folder or gives an error. A slot ending in _data fills
// a table, and Qt Test calls the slot of the same name once per row. The metatype declarations are
// what lets a row carry a list of steps. The confine test builds real folders and links for each
// row, because the symlink rules depend on what is on disk.
Q_DECLARE_METATYPE(InstallStep)
Q_DECLARE_METATYPE(QList<InstallStep>)

namespace {

// Fills the aggregate in the order op, source, target, extra. Parts left out stay null strings,
// and Qt compares a null QString as equal to an empty one, so a row need not say which of the two
// the parser produces.
InstallStep step(const char *op, const QString &source, const QString &target = QString(),
                 const QString &extra = QString())
{
    return {QLatin1String(op), source, target, extra};
}

} // namespace

// The slots share no members: the roots, folders and texts are built inside each test, so a row
// can be run alone or in another order.
class TestInstallScript : public QObject
{
    Q_OBJECT

private slots:
    // The problem strings pair a line number counted from 1 with a piece of the message, so a
    // message may be reworded as long as that piece stays.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<InstallStep>>("steps");
        QTest::addColumn<QStringList>("problems"); // "line:fragment of the message"

        // The extra part is kept as written: the exclusion list stays one string, and the two
        // blanks in "/S  /D=x" survive. Splitting either one is left to whoever carries out the
        // step.
        QTest::newRow("every step word")
            << QStringLiteral("copy: a.dll -> {game}Bin\\\n"
                              "copyall: data -> {game}Data\n"
                              "copyexcept: {game}src -> {game}dst | Readme.txt, logs\n"
                              "rename: {game}a.exe -> {game}a.exe.bak\n"
                              "extract: pack.7z -> {game}\n"
                              "delete: {game}old.dll\n"
                              "mkdir: {documents}My Games\\Save\n"
                              "run: setup.exe | /S  /D=x")
            << QList<InstallStep>{step("copy", QStringLiteral("a.dll"), QStringLiteral("{game}Bin\\")),
                                  step("copyall", QStringLiteral("data"), QStringLiteral("{game}Data")),
                                  step("copyexcept", QStringLiteral("{game}src"), QStringLiteral("{game}dst"),
                                       QStringLiteral("Readme.txt, logs")),
                                  step("rename", QStringLiteral("{game}a.exe"),
                                       QStringLiteral("{game}a.exe.bak")),
                                  step("extract", QStringLiteral("pack.7z"), QStringLiteral("{game}")),
                                  step("delete", QStringLiteral("{game}old.dll")),
                                  step("mkdir", QStringLiteral("{documents}My Games\\Save")),
                                  step("run", QStringLiteral("setup.exe"), QString(),
                                       QStringLiteral("/S  /D=x"))}
            << QStringList();
        // The step word is stored in lower case, and the blanks and the carriage return around the
        // parts are dropped. "z|" shows that the bar needs no blanks around it.
        QTest::newRow("any case, CRLF, trimmed parts")
            << QStringLiteral("  COPY:   x  ->  y  \r\nDeLeTe:z|  ignored  \r\n")
            << QList<InstallStep>{step("copy", QStringLiteral("x"), QStringLiteral("y")),
                                  step("delete", QStringLiteral("z"), QString(), QStringLiteral("ignored"))}
            << QStringList();
        // The entity must be decoded before the arrow is looked for, and both the paragraph end
        // and the br tag must break the line; otherwise the three steps would run together into
        // one.
        QTest::newRow("article HTML is reduced to text first")
            << QStringLiteral("<p>copy: a.dll -&gt; {game}Bin\\</p><p>mkdir: {game}x<br/>delete: {game}y</p>")
            << QList<InstallStep>{step("copy", QStringLiteral("a.dll"), QStringLiteral("{game}Bin\\")),
                                  step("mkdir", QStringLiteral("{game}x")),
                                  step("delete", QStringLiteral("{game}y"))}
            << QStringList();
        // Lines that are not steps are passed over without a problem being reported. The Chinese
        // description ends its heading with a full-width colon, and "copying files" starts like a
        // step word but has no colon.
        QTest::newRow("comments, blanks and description lines")
            << QStringLiteral(
                   "# copy: a -> b\n\n   \n// delete: {game}x\n安装说明：先关闭游戏\ncopying files\n"
                   "mkdir: {game}mods")
            << QList<InstallStep>{step("mkdir", QStringLiteral("{game}mods"))} << QStringList();
        // The bar is cut before the arrow: the extra part becomes "x | y", then "a -> b -> c"
        // splits at its first arrow into "a" and "b -> c".
        QTest::newRow("first bar and first arrow cut")
            << QStringLiteral("copy: a -> b -> c | x | y")
            << QList<InstallStep>{step("copy", QStringLiteral("a"), QStringLiteral("b -> c"),
                                       QStringLiteral("x | y"))}
            << QStringList();
        // A target that delete has no use for is still stored and gives no problem, so code that
        // handles the step has to cope with a filled target.
        QTest::newRow("one-path steps with an arrow keep both parts")
            << QStringLiteral("delete: a -> b")
            << QList<InstallStep>{step("delete", QStringLiteral("a"), QStringLiteral("b"))} << QStringList();
        QTest::newRow("malformed lines")
            << QStringLiteral("copy : x -> y\ncopy: x.dll\nrename: -> b\nmkdir:   \nextract: a.7z | -> b\n"
                              "run: ok.exe")
            << QList<InstallStep>{step("run", QStringLiteral("ok.exe"))}
            << QStringList{QStringLiteral("1:冒号"), QStringLiteral("2:copy 需要"), QStringLiteral("3:两侧"),
                           QStringLiteral("4:mkdir 缺少路径"), QStringLiteral("5:extract 需要")};
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QList<InstallStep>, steps);
        QFETCH(QStringList, problems);
        const ParsedScript parsed = parse_install_script(text);
        // The sizes are compared first because QCOMPARE leaves the function on a mismatch, which
        // keeps the at(i) calls below in range.
        QCOMPARE(parsed.steps.size(), steps.size());
        for (int i = 0; i < steps.size(); ++i) {
            const InstallStep &a = parsed.steps.at(i);
            const InstallStep &e = steps.at(i);
            // The four-string arg() fills %2 to %5 in one pass, so a percent sign inside a field
            // cannot be taken for a placeholder.
            QVERIFY2(a == e, qPrintable(QStringLiteral("step %1: got (%2|%3|%4|%5)")
                                            .arg(i)
                                            .arg(a.op, a.source, a.target, a.extra)));
        }
        QCOMPARE(parsed.problems.size(), problems.size());
        for (int i = 0; i < problems.size(); ++i) {
            // Cuts at the first colon: "2:copy 需要" gives "2" and "copy 需要". The second call takes
            // everything after it, so a fragment may contain colons itself.
            const QString line = problems.at(i).section(QLatin1Char(':'), 0, 0);
            const QString fragment = problems.at(i).section(QLatin1Char(':'), 1);
            QCOMPARE(QString::number(parsed.problems.at(i).line), line);
            QVERIFY2(parsed.problems.at(i).message.contains(fragment),
                     qPrintable(parsed.problems.at(i).message));
        }
        // parse_ops yields the steps without the problems, so malformed lines must not add to its
        // count.
        QCOMPARE(parse_ops(text).size(), steps.size());
    }

    void resolve_variables_text_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // The root is given as "/g/Game//"; its two trailing separators must shrink to one before
        // "Bin" is appended.
        QTest::newRow("game with trailing separators")
            << QStringLiteral("{game}Bin\\a.dll") << QStringLiteral("\\g\\Game\\Bin\\a.dll");
        // The variable expands with a separator at its end, and the path brings another one. That
        // pair becomes a single separator.
        QTest::newRow("double backslash collapses")
            << QStringLiteral("{game}\\x") << QStringLiteral("\\g\\Game\\x");
        // Here three separators meet. One pass turns the first pair into one and does not look at
        // the result again, so two remain.
        QTest::newRow("one pass from the left")
            << QStringLiteral("{game}\\\\x") << QStringLiteral("\\g\\Game\\\\x");
        // The roots are set with and without a trailing separator, yet each expands with exactly
        // one.
        QTest::newRow("every occurrence, every variable")
            << QStringLiteral("{appdata}a;{game}b;{localappdata}c;{documents}d")
            << QStringLiteral("\\r\\App\\a;\\g\\Game\\b;\\r\\Local\\c;\\u\\Documents\\d");
        // The characters with codes 1 and 8 come back as a backslash followed by "1" and by "b",
        // as if "\1" and "\b" in a path had been read as escapes.
        QTest::newRow("control characters back to escapes")
            << QString(QStringLiteral("a%1b%2c")).arg(QChar(1)).arg(QChar(8)) << QStringLiteral("a\\1b\\bc");
        // The number in the braces reaches the disk_root callback: 500 is above the 100 it
        // accepts, so it answers C:/, while the 20 of the next row gets E:/.
        QTest::newRow("disk with no drive large enough")
            << QStringLiteral("{disk:500}Games") << QStringLiteral("C:\\Games");
        QTest::newRow("disk with one") << QStringLiteral("{disk:20}Games") << QStringLiteral("E:\\Games");
    }

    void resolve_variables_text()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        InstallRoots roots;
        roots.game = QStringLiteral("/g/Game//");
        roots.appdata = QStringLiteral("/r/App");
        roots.localappdata = QStringLiteral("/r/Local/");
        roots.documents = QStringLiteral("/u/Documents");
        // A callback with fixed answers keeps the result independent of the drives of the machine
        // running the test.
        roots.disk_root = [](qint64 gib) {
            return gib <= 100 ? QStringLiteral("E:/") : QStringLiteral("C:/");
        };
        QString got = resolve_variables(path, roots);
        got.replace(QLatin1Char('/'), QLatin1Char('\\')); // separators are native; compare one form
        QCOMPARE(got, expected);
    }

    void confine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("use");
        QTest::addColumn<bool>("allow_root");
        QTest::addColumn<QString>("expected"); // relative to the temporary folder, or "!" + error fragment

        // The enum travels through the table as int, which needs no metatype declaration, and
        // confine() casts it back.
        const int w = int(PathUse::Write), r = int(PathUse::Read), p = int(PathUse::Program);
        QTest::newRow("game file") << QStringLiteral("{game}Bin\\a.dll") << w << false
                                   << QStringLiteral("game/Bin/a.dll");
        // A separator right after the variable must not make the rest an absolute path; it is
        // dropped, as is the one at the end.
        QTest::newRow("leading separator")
            << QStringLiteral("{game}/Bin/") << w << false << QStringLiteral("game/Bin");
        QTest::newRow("dot parts") << QStringLiteral("{game}./a/./b") << w << false
                                   << QStringLiteral("game/a/b");
        QTest::newRow("appdata") << QStringLiteral("{appdata}Maker\\save") << w << false
                                 << QStringLiteral("appdata/Maker/save");
        QTest::newRow("game itself when allowed")
            << QStringLiteral("{game}") << w << true << QStringLiteral("game");
        // After the separator is dropped nothing is left, so the path means the game folder
        // itself. With allow_root false that is refused, unlike in the row before.
        QTest::newRow("game itself refused")
            << QStringLiteral("{game}\\") << w << false << QStringLiteral("!整个目录");
        QTest::newRow("dot-dot") << QStringLiteral("{game}..\\outside") << w << false
                                 << QStringLiteral("!越出");
        // Would end up at game/b, inside the folder, but a ".." part is refused even when it does
        // not lead out.
        QTest::newRow("dot-dot inside")
            << QStringLiteral("{game}a\\..\\b") << w << false << QStringLiteral("!越出");
        QTest::newRow("drive") << QStringLiteral("{game}C:\\Windows\\x.dll") << w << false
                               << QStringLiteral("!越出");
        QTest::newRow("absolute target")
            << QStringLiteral("/etc/passwd") << w << false << QStringLiteral("!绝对路径");
        // A drive letter is reported as leaving the folder, not as an absolute path like the row
        // above, so the two rows expect different messages.
        QTest::newRow("drive target")
            << QStringLiteral("C:\\Windows\\x.dll") << w << false << QStringLiteral("!越出");
        QTest::newRow("UNC target") << QStringLiteral("\\\\host\\share\\x") << w << false
                                    << QStringLiteral("!绝对路径");
        // Without a variable a written path lies in the package folder, confined like the others.
        QTest::newRow("package target")
            << QStringLiteral("unpacked\\a.dll") << w << false << QStringLiteral("pkg/unpacked/a.dll");
        QTest::newRow("package target escaping")
            << QStringLiteral("unpacked\\..\\..\\a.dll") << w << false << QStringLiteral("!越出");
        // The package folder itself is refused too, though with the message for leaving it and not
        // the one "{game}\" gets.
        QTest::newRow("package folder itself")
            << QStringLiteral(".") << w << false << QStringLiteral("!越出");
        QTest::newRow("variable later")
            << QStringLiteral("{game}x{appdata}") << w << false << QStringLiteral("!开头");
        // confine() leaves localappdata unset; a variable without a root has to give an error and
        // not an empty prefix.
        QTest::newRow("unavailable variable")
            << QStringLiteral("{localappdata}x") << w << false << QStringLiteral("!不可用");
        // The file a.dll does not exist behind the link, so the check has to look at the folders
        // leading to it and not just at the final path.
        QTest::newRow("symlink out") << QStringLiteral("{game}out\\a.dll") << w << false
                                     << QStringLiteral("!符号链接");
        // The folder "sub" exists behind the link, so the deepest existing folder is not itself a
        // link. Looking at that one alone would miss the way out.
        QTest::newRow("symlink out, deeper")
            << QStringLiteral("{game}out\\sub\\a.dll") << w << false << QStringLiteral("!符号链接");
        // The link leads to game/in_target, which is inside, so it is accepted. The returned path
        // keeps the name "in" and is not resolved.
        QTest::newRow("symlink staying inside")
            << QStringLiteral("{game}in\\a.dll") << w << false << QStringLiteral("game/in/a.dll");
        QTest::newRow("read from package")
            << QStringLiteral("data\\a.dll") << r << false << QStringLiteral("pkg/data/a.dll");
        QTest::newRow("read absolute")
            << QStringLiteral("/etc/passwd") << r << false << QStringLiteral("!绝对路径");
        QTest::newRow("read UNC") << QStringLiteral("\\\\host\\share") << r << false
                                  << QStringLiteral("!绝对路径");
        QTest::newRow("read dot-dot")
            << QStringLiteral("..\\..\\secret") << r << false << QStringLiteral("!越出");
        // A drive letter without a separator names a place relative to that drive, so it is
        // refused even though nothing in it looks absolute.
        QTest::newRow("read drive") << QStringLiteral("D:secret") << r << false << QStringLiteral("!越出");
        QTest::newRow("program in package")
            << QStringLiteral("setup.exe") << p << false << QStringLiteral("pkg/setup.exe");
        QTest::newRow("program in game")
            << QStringLiteral("{game}tool.exe") << p << false << QStringLiteral("game/tool.exe");
        // The appdata folder may be written to, as an earlier row shows, but programs are not
        // started from it.
        QTest::newRow("program in appdata")
            << QStringLiteral("{appdata}x.exe") << p << false << QStringLiteral("!只能启动");
    }

    void confine()
    {
        QFETCH(QString, text);
        QFETCH(int, use);
        QFETCH(bool, allow_root);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString base = dir.path();
        // "elsewhere" lies beside the game folder, so the link "out" made below leaves it, while
        // "in" stays within.
        for (const char *d : {"game/in_target", "appdata", "pkg", "elsewhere/sub"})
            QVERIFY(QDir().mkpath(base + QLatin1Char('/') + QLatin1String(d)));
        QVERIFY(QFile::link(base + QStringLiteral("/elsewhere"), base + QStringLiteral("/game/out")));
        QVERIFY(QFile::link(base + QStringLiteral("/game/in_target"), base + QStringLiteral("/game/in")));
        InstallRoots roots;
        roots.game = base + QStringLiteral("/game");
        roots.appdata = base + QStringLiteral("/appdata/");
        roots.package = base + QStringLiteral("/pkg");
        const ConfinedPath got = confine_path(text, roots, PathUse(use), allow_root);
        // A leading "!" marks a row that must fail; mid(1) drops the mark and leaves the message
        // fragment.
        if (expected.startsWith(QLatin1Char('!'))) {
            QVERIFY2(!got.ok, qPrintable(got.path));
            QVERIFY2(got.error.contains(expected.mid(1)), qPrintable(got.error));
        } else {
            QVERIFY2(got.ok, qPrintable(got.error));
            // The comparison is literal, so confine_path must return the path under the root as
            // given, with separators cleaned up but links unresolved.
            QCOMPARE(got.path, base + QLatin1Char('/') + expected);
        }
    }

    // With an empty game root the error must name the variable, for writing and for programs
    // alike. The package folder is set to show that it does not step in as a replacement.
    void game_variable_without_game_folder()
    {
        InstallRoots roots;
        roots.package = QDir::tempPath();
        const ConfinedPath got = confine_path(QStringLiteral("{game}a.dll"), roots, PathUse::Write);
        QVERIFY(!got.ok);
        QVERIFY(got.error.contains(QStringLiteral("{game}")));
        QVERIFY(!confine_path(QStringLiteral("{game}a.exe"), roots, PathUse::Program).ok);
    }
};

// The tests need a core application but no display. Including the moc output below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestInstallScript)
#include "test_install_script.moc"
