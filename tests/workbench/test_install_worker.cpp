// Install runs against a generated package and a temporary game folder: the resulting tree, the log,
// failures that stop the run, cancellation, and the worker thread's signals.
#include "archive/archiver.h"
#include "archive/builtin_archive.h"
#include "workbench/install_worker.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace vexlo;
using namespace vexlo::workbench;

namespace {

// Carries out install scripts on real files and compares what they leave behind. Before each test
// init() builds a new package, game and appdata folder and stores their paths in the members. Most
// tests then pass a script to the run() helper, which sets up an InstallRunner and returns its
// result with the log, and compare these with the files on disk. A small shell script takes the
// place of 7-Zip where a test needs a certain exit code or a long wait. The last tests start an
// InstallWorker, whose signals arrive while the test keeps the event loop running.
void write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A file that cannot be opened reads as "<missing>", which keeps it apart from an empty one and
// lets a test poll for a file that does not exist yet.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below `root` as "relative/path=content", sorted.
QStringList tree(const QString &root)
{
    QStringList out;
    // Folders are not listed, so an empty one leaves no trace in the result and tests have to
    // check it with isDir(). Linked folders are not entered.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << QDir(root).relativeFilePath(path) + QLatin1Char('=') + QString::fromUtf8(read_file(path));
    }
    // Sorting goes by character code, so capitals come before small letters: "Unpacked/..." stands
    // ahead of "b.dll" in the expected lists.
    out.sort();
    return out;
}

// A stand-in for 7-Zip that prints a line and ends with the given code, or waits.
QString fake_seven_zip(const QString &dir, const QByteArray &body)
{
    const QString path = dir + QStringLiteral("/fake7z.sh");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    // The script is started as a program in its own right, which needs the execute bit; the first
    // line written above selects the shell.
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

struct Run
{
    InstallResult result;
    QStringList log;
};

} // namespace

// The path members are valid for one test or data row at a time, since init() replaces them before
// the next. The temporary folder is shared and goes away with the object.
class TestInstallWorker : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_pkg;
    QString m_game;
    QString m_appdata;

    // Runs the whole script on the calling thread and returns when it has ended. An empty game
    // string is a case of its own, a run without a game folder, so the default is marked by a
    // special text instead. An empty seven_zip leaves the runner's own choice in place.
    Run run(const QString &script, const QString &package_path, const QString &seven_zip = QString(),
            QString game = QStringLiteral("<default>"))
    {
        if (game == QLatin1String("<default>"))
            game = m_game;
        // Lines that parse_ops does not accept are dropped without a word here, so a typing error
        // in a test script shows up as a wrong step count.
        InstallRunner runner(parse_ops(script), game, package_path);
        InstallRoots roots;
        roots.game = game;
        roots.appdata = m_appdata;
        runner.set_roots(roots);
        if (!seven_zip.isEmpty())
            runner.set_seven_zip(seven_zip);
        Run r;
        // The callback holds a reference to r, which is fine because run() has returned before r
        // leaves this function.
        r.result = runner.run([&r](const QString &line) { r.log << line; });
        return r;
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The time in milliseconds names a subfolder, so a test does not start with the files an
        // earlier one left in the shared temporary folder.
        const QString base =
            m_dir.path() + QLatin1Char('/') + QString::number(QDateTime::currentMSecsSinceEpoch());
        // The package path contains Chinese characters and the game path a blank, so the runs also
        // pass such names through the file calls and on to 7-Zip.
        m_pkg = base + QStringLiteral("/下载/pack");
        m_game = base + QStringLiteral("/Steam/Game One");
        m_appdata = base + QStringLiteral("/AppData");
        write_file(m_pkg + QStringLiteral("/a.dll"), "A");
        write_file(m_pkg + QStringLiteral("/data/x.txt"), "X");
        write_file(m_pkg + QStringLiteral("/data/Readme.txt"), "R");
        // LOGS and Readme.txt differ in case from the names in the copyexcept step of
        // full_install, which must leave them out all the same.
        write_file(m_pkg + QStringLiteral("/data/LOGS/l.txt"), "L");
        write_file(m_pkg + QStringLiteral("/data/sub/y.txt"), "Y");
        write_file(m_game + QStringLiteral("/old.dll"), "OLD");
        write_file(m_game + QStringLiteral("/Game.exe"), "EXE");
        // Sits where the package has a folder "sub" as well. full_install expects this file to be
        // gone afterwards: the incoming folder replaces the old one and is not merged into it.
        write_file(m_game + QStringLiteral("/Data/sub/stale.txt"), "STALE");
        QVERIFY(QDir().mkpath(m_appdata));
        // The archive is made last, from the finished folder, and holds "data" as its top entry.
        // That is why unpacked files appear below u/data or Unpacked/data.
        const ZipWriteResult zip =
            write_zip(m_pkg + QStringLiteral("/mod.zip"), {m_pkg + QStringLiteral("/data")});
        QVERIFY2(zip.ok, qPrintable(zip.error));
    }

    void full_install()
    {
        // This test needs a real unpacker for the zip step, so it is skipped, not failed, where
        // none is found.
        const QString seven_zip = find_seven_zip(ArchiverCaller::InstallStep);
        if (seven_zip.isEmpty())
            QSKIP("7-Zip is not installed");
        const QString script = QStringLiteral(
            "# an add-on\n"
            "copy: a.dll -> {game}Bin\\\n"                           // into a folder that does not exist yet
            "copy: C:\\Users\\me\\Downloads\\a.dll -> {game}b.dll\n" // found in the package by its name
            "copyexcept: data -> {game}Data | readme.TXT, logs\n"
            "copy: data -> {appdata}Maker\n"
            "copy: mod.zip -> {game}Unpacked\\\n"
            "rename: {game}Game.exe -> {game}Game.exe.bak\n"
            "rename: {game}b.dll -> {game}Bin\\a.dll\n" // target exists: warning, still done
            "delete: {game}old.dll\n"
            "delete: {game}never-there\n"
            "mkdir: {game}mods\\empty\n"
            "copy: missing.dll -> {game}\n"); // skipped with a warning
        // The picked path is a file; its folder serves as the package, and the sources in the
        // script are looked up there.
        const Run r = run(script, m_pkg + QStringLiteral("/a.dll"), seven_zip);
        QVERIFY2(r.result.ok, qPrintable(r.log.join(QLatin1Char('\n'))));
        QCOMPARE(r.result.total, 11);
        // Of the 11 steps one is skipped, the copy of missing.dll. Deleting "never-there" counts
        // as done, because the file is gone either way.
        QCOMPARE(r.result.done, 10);
        QCOMPARE(r.result.summary, QStringLiteral("完成 10/11 步操作，跳过 1 步"));

        // Both Bin/a.dll and b.dll are listed: a rename onto an existing file leaves the two in
        // place, although the step counts as done. The archive was unpacked and not copied as a
        // file, and neither old.dll nor stale.txt remains.
        QCOMPARE(tree(m_game), (QStringList{
                                   QStringLiteral("Bin/a.dll=A"),
                                   QStringLiteral("Data/sub/y.txt=Y"),
                                   QStringLiteral("Data/x.txt=X"),
                                   QStringLiteral("Game.exe.bak=EXE"),
                                   QStringLiteral("Unpacked/data/LOGS/l.txt=L"),
                                   QStringLiteral("Unpacked/data/Readme.txt=R"),
                                   QStringLiteral("Unpacked/data/sub/y.txt=Y"),
                                   QStringLiteral("Unpacked/data/x.txt=X"),
                                   QStringLiteral("b.dll=A"),
                               }));
        QVERIFY(QFileInfo(m_game + QStringLiteral("/mods/empty")).isDir());
        // A plain copy leaves nothing out, so all four files of "data" arrive. It also shows that
        // the copyexcept step before it did not take them out of the package.
        QCOMPARE(tree(m_appdata).size(), 4);
        QVERIFY(r.log.contains(QStringLiteral("[1/11] copy: a.dll")));
        // The count is of top entries, not files: "data" has four, two are excluded, and x.txt and
        // the folder "sub" remain.
        QVERIFY(r.log.contains(QStringLiteral("  移动 2 项: data -> ") +
                               QDir::toNativeSeparators(m_game + QStringLiteral("/Data"))));
        QVERIFY(r.log.contains(QStringLiteral("  ⚠ 目标已存在: {game}Bin\\a.dll")));
        QVERIFY(r.log.contains(QStringLiteral("  ⚠ 源不存在: missing.dll")));
        QVERIFY(r.log.contains(QStringLiteral("  解压完成")));
        // The copied file keeps its modification time.
        QCOMPARE(QFileInfo(m_game + QStringLiteral("/Bin/a.dll")).lastModified(),
                 QFileInfo(m_pkg + QStringLiteral("/a.dll")).lastModified());
    }

    void extract_uses_picked_file()
    {
        const QString seven_zip = find_seven_zip(ArchiverCaller::InstallStep);
        if (seven_zip.isEmpty())
            QSKIP("7-Zip is not installed");
        // The package has no whatever.7z. The extract step takes the picked file, here mod.zip,
        // whatever name the script gives.
        const Run r = run(QStringLiteral("extract: whatever.7z -> {game}"),
                          m_pkg + QStringLiteral("/mod.zip"), seven_zip);
        QVERIFY2(r.result.ok, qPrintable(r.log.join(QLatin1Char('\n'))));
        QCOMPARE(read_file(m_game + QStringLiteral("/data/sub/y.txt")), QByteArray("Y"));
    }

    void failed_steps_are_named_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("fake");
        QTest::addColumn<QString>("game");
        QTest::addColumn<int>("failed_step");
        QTest::addColumn<QString>("line"); // the log line of the failure starts with it

        // Adds a step behind the failing one, which lets the test see that the run went on.
        const QString tail = QStringLiteral("\nmkdir: {game}after");
        const QString failed = QStringLiteral("  ❌ 失败: ");
        QTest::newRow("escape by dot-dot")
            << QStringLiteral("mkdir: {game}a\ncopy: a.dll -> {game}..\\evil.dll") + tail << QByteArray()
            << QString() << 2 << failed + QStringLiteral("路径越出");
        QTest::newRow("absolute target")
            << QStringLiteral("copy: a.dll -> /tmp/evil.dll") + tail << QByteArray() << QString() << 1
            << failed + QStringLiteral("不允许绝对路径");
        QTest::newRow("package folder left by dot-dot")
            << QStringLiteral("copy: a.dll -> ..\\evil.dll") + tail << QByteArray() << QString() << 1
            << failed + QStringLiteral("路径越出");
        // The source ends in a separator, so there is no file name to look up in the package, as
        // full_install does with its absolute source, and the step fails.
        QTest::newRow("absolute source") << QStringLiteral("copy: /etc/ -> {game}x") + tail << QByteArray()
                                         << QString() << 1 << failed + QStringLiteral("不允许绝对路径");
        QTest::newRow("delete the game folder")
            << QStringLiteral("delete: {game}") + tail << QByteArray() << QString() << 1
            << failed + QStringLiteral("不能对整个目录");
        // "-" stands for an empty game folder. The usual tail is left out because "{game}after"
        // would then fail too, and the test expects exactly one failed step.
        QTest::newRow("no game folder")
            << QStringLiteral("mkdir: {appdata}ok\ndelete: {game}x") << QByteArray() << QStringLiteral("-")
            << 2 << failed + QStringLiteral("没有游戏目录");
        // Copying an archive means unpacking it, so the exit code fails a copy step as well. The
        // message quotes the ERROR line from the output and not the "Scanning" line before it.
        QTest::newRow("7-Zip error code")
            << QStringLiteral("mkdir: {game}a\ncopy: mod.zip -> {game}u") + tail
            << QByteArray("echo 'Scanning'; echo 'ERROR: Data Error : x.txt'; exit 2") << QString() << 2
            << QStringLiteral("  解压失败: 7z 解压失败，返回码 2（ERROR: Data Error : x.txt）");
        QTest::newRow("7-Zip error code, extract step")
            << QStringLiteral("extract: mod.zip -> {game}u") + tail << QByteArray("echo 'ERROR: bad'; exit 7")
            << QString() << 1 << QStringLiteral("  解压失败: 7z 解压失败，返回码 7");
        // "-" is handed on as the program path, and since no such program exists the step must
        // report that 7-Zip was not found.
        QTest::newRow("no 7-Zip") << QStringLiteral("extract: mod.zip -> {game}u") + tail << QByteArray("-")
                                  << QString() << 1 << QStringLiteral("  解压失败: 未找到 7-Zip");
        QTest::newRow("batch file elsewhere than Windows")
            << QStringLiteral("mkdir: {game}a\nrun: setup.bat") + tail << QByteArray() << QString() << 2
            << failed + QStringLiteral("批处理文件只能在 Windows");
    }

    // Every step runs even when one fails, but the run is not ok and its summary names the step.
    void failed_steps_are_named()
    {
        QFETCH(QString, script);
        QFETCH(QByteArray, fake);
        QFETCH(QString, game);
        QFETCH(int, failed_step);
        QFETCH(QString, line);
        // The batch file and the shell script have to exist before the snapshots below are taken,
        // or they would show up as changes to the package.
        write_file(m_pkg + QStringLiteral("/setup.bat"), "@echo off");
        QString seven_zip;
        if (fake == "-")
            seven_zip = QStringLiteral("-");
        else if (!fake.isEmpty())
            seven_zip = fake_seven_zip(m_pkg, fake);
        const QString game_folder = game == QLatin1String("-") ? QString() : m_game;
        const QString outside = QFileInfo(m_game).absolutePath();
        const QStringList before = tree(outside);
        const QStringList pkg_before = tree(QFileInfo(m_pkg).absolutePath());
        const Run r = run(script, m_pkg + QStringLiteral("/a.dll"), seven_zip, game_folder);
        const QString log = r.log.join(QLatin1Char('\n'));
        QVERIFY2(!r.result.ok, qPrintable(log));
        // Exactly one step may fail. Step numbers count from 1, which is why the lookup in the
        // parsed list below subtracts one.
        QCOMPARE(r.result.failed_steps, QList<int>{failed_step});
        QCOMPARE(r.result.failed_step, failed_step);
        // Holds because the other steps of these scripts all succeed; a skipped one would lower
        // the count further.
        QCOMPARE(r.result.done, r.result.total - 1);
        const InstallStep s = parse_ops(script).at(failed_step - 1);
        QVERIFY2(
            r.result.summary.contains(QStringLiteral("失败 1 步：第 %1 步（%2）").arg(failed_step).arg(s.op)),
            qPrintable(r.result.summary));
        // The failure line belongs to the failed step (between its header line and the next one).
        const int header = r.log.indexOf(QRegularExpression(QStringLiteral("\\[%1/.*").arg(failed_step)));
        // QStringList matches the expression against the whole entry, hence the ".*" at the end.
        // If the failed step is the last there is no next header, and the range runs to the end of
        // the log.
        int next = r.log.indexOf(QRegularExpression(QStringLiteral("\\[%1/.*").arg(failed_step + 1)));
        if (next < 0)
            next = r.log.size();
        bool found = false;
        // A missing header gives -1; the loop then does not run and "found" stays false, so the
        // check below fails with the log as its message.
        for (int i = header + 1; header >= 0 && i < next; ++i)
            found = found || r.log.at(i).startsWith(line);
        QVERIFY2(found, qPrintable(log));
        // The steps after the failing one ran; nothing landed outside the game folder or the package.
        if (script.endsWith(QStringLiteral("\nmkdir: {game}after")))
            QVERIFY(QFileInfo(m_game + QStringLiteral("/after")).isDir());
        QVERIFY(!QFileInfo::exists(outside + QStringLiteral("/evil.dll")));
        QVERIFY(!QFileInfo::exists(QFileInfo(m_pkg).absolutePath() + QStringLiteral("/evil.dll")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/evil.dll")));
        // Compares the number of files only. The folders that the mkdir steps add are not counted,
        // so a successful tail does not disturb it.
        QCOMPARE(tree(outside).size(), before.size());
        QCOMPARE(tree(QFileInfo(m_pkg).absolutePath()), pkg_before);
    }

    void three_steps_one_succeeds()
    {
        // Exit code 2 fails the extract step, and deleting the whole game folder is refused, which
        // leaves the mkdir between them as the one step done.
        const QString fake = fake_seven_zip(m_pkg, "echo 'ERROR: broken'; exit 2");
        const Run r =
            run(QStringLiteral("extract: mod.zip -> {game}u\nmkdir: {game}ok\ndelete: {game}"), m_pkg, fake);
        QVERIFY(!r.result.ok);
        QCOMPARE(r.result.done, 1);
        // The list keeps the order of the script, and the summary names the steps from it with
        // their numbers and step words.
        QCOMPARE(r.result.failed_steps, (QList<int>{1, 3}));
        QCOMPARE(r.result.summary,
                 QStringLiteral("完成 1/3 步操作，失败 2 步：第 1 步（extract）、第 3 步（delete）"));
        QVERIFY(QFileInfo(m_game + QStringLiteral("/ok")).isDir());
    }

    void package_folder_is_a_target()
    {
        // Paths without a variable belong to the package, for writing and deleting too. The steps
        // build on each other: the rename needs the file that the first copy made, along with its
        // folder.
        const Run r = run(QStringLiteral("copy: a.dll -> 解压\\b.dll\nmkdir: 临时\\x\ndelete: data\\x.txt\n"
                                         "rename: 解压\\b.dll -> 解压\\c.dll"),
                          m_pkg + QStringLiteral("/a.dll"));
        QVERIFY2(r.result.ok, qPrintable(r.log.join(QLatin1Char('\n'))));
        QCOMPARE(read_file(m_pkg + QStringLiteral("/解压/c.dll")), QByteArray("A"));
        QVERIFY(QFileInfo(m_pkg + QStringLiteral("/临时/x")).isDir());
        QVERIFY(!QFileInfo::exists(m_pkg + QStringLiteral("/data/x.txt")));
        // The package folder itself cannot be deleted.
        const Run whole = run(QStringLiteral("delete: ."), m_pkg);
        // "." means the package folder itself, which a step may not delete even though its
        // contents are open to it.
        QVERIFY(!whole.result.ok);
        QVERIFY(QFileInfo(m_pkg).isDir());
    }

    void delete_counts_only_when_gone()
    {
#ifdef Q_OS_UNIX
        // Permission bits do not stop the superuser, so the deletion would succeed and there would
        // be no failure to look at.
        if (::geteuid() == 0)
            QSKIP("the superuser can delete from a read-only folder");
#endif
        const QString locked = m_game + QStringLiteral("/locked");
        write_file(locked + QStringLiteral("/f.txt"), "F");
        // On Unix removing a file needs write permission on its folder, not on the file, so the
        // folder is the one that is locked.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const Run r = run(QStringLiteral("delete: {game}locked\\f.txt"), m_pkg);
        // Restored before the checks, because a failing QVERIFY leaves the function at once and
        // the temporary folder could then not be cleaned up.
        QFile::setPermissions(locked,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!r.result.ok);
        QCOMPARE(r.result.failed_steps, QList<int>{1});
        QVERIFY(r.log.last().startsWith(QStringLiteral("  ❌ 失败: 无法删除")));
    }

    void preview_lists_effects()
    {
        // Puts a file where the first step will write, which is what makes the preview add the
        // note about replacing.
        write_file(m_game + QStringLiteral("/Bin/a.dll"), "OLD");
        InstallRunner runner(parse_ops(QStringLiteral("copy: a.dll -> {game}Bin\\\n"
                                                      "delete: {game}Data\n"
                                                      "extract: x.zip -> {game}u\n"
                                                      "copy: a.dll -> ..\\..\\evil.dll\n"
                                                      "rename: {game}Game.exe -> {game}Game.bak")),
                             m_game, m_pkg + QStringLiteral("/mod.zip"));
        InstallRoots roots;
        roots.game = m_game;
        runner.set_roots(roots);
        const QList<StepPreview> p = runner.preview();
        // One preview for each of the five steps, in script order; the refused one keeps its
        // place, so an index here equals the step number minus one.
        QCOMPARE(p.size(), 5);
        const QString game = QDir::toNativeSeparators(m_game);
        QCOMPARE(p.at(0).effects,
                 QStringList{QStringLiteral("写入: ") + game + QStringLiteral("/Bin/a.dll（替换现有）")});
        QCOMPARE(p.at(1).effects,
                 QStringList{QStringLiteral("删除文件夹及其全部内容: ") + game + QStringLiteral("/Data")});
        // The script says x.zip, but the preview has to name mod.zip, the picked file, because
        // that is what the extract step would unpack.
        QCOMPARE(p.at(2).effects, QStringList{QStringLiteral("解压 mod.zip 到: ") + game +
                                              QStringLiteral("/u（同名文件将被覆盖）")});
        // A path leading out of the package sets "refused" on that step alone; the rename after it
        // is still previewed.
        QVERIFY(p.at(3).refused);
        QCOMPARE(p.at(4).effects, QStringList{QStringLiteral("移动: %1/Game.exe → %1/Game.bak").arg(game)});
        // Nothing was changed by looking.
        QCOMPARE(read_file(m_game + QStringLiteral("/Bin/a.dll")), QByteArray("OLD"));
        QVERIFY(QFileInfo(m_game + QStringLiteral("/Data")).isDir());
    }

    void exit_code_one_is_success()
    {
        // 7-Zip ends with 1 when there were warnings but no fatal error, so the runner treats that
        // code as done. From 2 on it is a failure, as other tests here show.
        const QString fake = fake_seven_zip(m_pkg, "echo 'WARNING: something'; exit 1");
        const Run r = run(QStringLiteral("extract: mod.zip -> {game}u"), m_pkg, fake);
        QVERIFY2(r.result.ok, qPrintable(r.log.join(QLatin1Char('\n'))));
        QCOMPARE(r.log.last(), QStringLiteral("  解压完成"));
    }

    void symlink_in_game_folder_is_not_written_through()
    {
        // The folder lies beside the game folder and stays empty unless the copy follows the link,
        // so the isEmpty() check at the end shows whether anything was written through it.
        const QString outside = QFileInfo(m_game).absolutePath() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QFile::link(outside, m_game + QStringLiteral("/link")));
        const Run r = run(QStringLiteral("copy: a.dll -> {game}link\\"), m_pkg);
        QCOMPARE(r.result.failed_step, 1);
        QVERIFY(!r.result.ok);
        QVERIFY(r.log.last().contains(QStringLiteral("符号链接")));
        QVERIFY(QDir(outside).isEmpty());
    }

    void symlinks_in_package_are_not_copied()
    {
        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), m_pkg + QStringLiteral("/data/host")));
        // The link is passed over without failing the step: the run is ok and the ordinary files
        // beside it arrive.
        const Run r = run(QStringLiteral("copyall: data -> {game}d"), m_pkg);
        QVERIFY(r.result.ok);
        QVERIFY(!QFileInfo::exists(m_game + QStringLiteral("/d/host")));
        QVERIFY(QFileInfo::exists(m_game + QStringLiteral("/d/x.txt")));
    }

    void run_starts_package_program()
    {
        const QString marker = m_pkg + QStringLiteral("/ran.txt"); // arguments are split at blanks
        // The script writes its first two arguments and its working folder into the file named by
        // the third, so one line shows how the program was started.
        write_file(m_pkg + QStringLiteral("/setup.sh"), "#!/bin/sh\necho \"$1|$2|$(pwd)\" > \"$3\"\n");
        QFile::setPermissions(m_pkg + QStringLiteral("/setup.sh"),
                              QFile::permissions(m_pkg + QStringLiteral("/setup.sh")) |
                                  QFileDevice::ExeOwner);
        // The three blanks between "one" and "two" must not produce empty arguments, otherwise the
        // marker path would no longer be the third.
        const Run r = run(
            QStringLiteral("run: setup.sh | one   two ") + marker + QStringLiteral("\nrun: gone.exe"), m_pkg);
        QVERIFY2(r.result.ok, qPrintable(r.log.join(QLatin1Char('\n'))));
        // A program that is missing is skipped with a warning. It does not count as done, but it
        // does not spoil the result of the run either.
        QCOMPARE(r.result.done, 1);
        QVERIFY(r.log.contains(QStringLiteral("  启动: setup.sh")));
        QVERIFY(r.log.contains(QStringLiteral("  ⚠ 文件不存在: gone.exe")));
        // The run does not wait for the program to finish, so the marker is polled. Looking for
        // the beginning of the text also covers the moment when the shell has created the file but
        // not yet written to it.
        QTRY_VERIFY_WITH_TIMEOUT(read_file(marker).startsWith("one|two|"), 5000);
        // The working folder is the package folder. Its canonical path is used because the
        // temporary folder may be reached through a link; trimmed() removes the newline that echo
        // adds.
        QCOMPARE(read_file(marker).trimmed(),
                 QStringLiteral("one|two|%1").arg(QFileInfo(m_pkg).canonicalFilePath()).toUtf8());
    }

    void nothing_done_is_not_ok()
    {
        const Run r = run(QStringLiteral("copy: missing -> {game}x"), m_pkg);
        // A skipped step is no failure, so failed_step is 0, yet a run that did nothing is not
        // reported as ok. The same goes for a script without steps, checked at the end.
        QVERIFY(!r.result.ok);
        QCOMPARE(r.result.failed_step, 0);
        QCOMPARE(r.result.summary, QStringLiteral("完成 0/1 步操作，跳过 1 步"));
        QCOMPARE(run(QString(), m_pkg).result.ok, false);
    }

    void worker_signals_and_cancel()
    {
        // The second step waits in "7-Zip" until the run is cancelled.
        const QString fake = fake_seven_zip(m_pkg, "sleep 30");
        InstallWorker worker(parse_ops(QStringLiteral("mkdir: {game}first\nextract: mod.zip -> {game}u\n"
                                                      "mkdir: {game}third")),
                             m_game, m_pkg);
        // The program path is set before start(), while no other thread is using the runner yet.
        worker.runner().set_seven_zip(fake);
        // The spies are connected before the start, so that the first signal cannot be missed.
        QSignalSpy progress(&worker, &InstallWorker::progress);
        QSignalSpy done(&worker, &InstallWorker::done);
        QThread *gui = QThread::currentThread();
        QThread *emitter = nullptr;
        connect(&worker, &InstallWorker::progress, this, [&] { emitter = QThread::currentThread(); });
        QElapsedTimer timer;
        timer.start();
        worker.start();
        // One progress signal comes with each step, so two mean that the extract step has begun.
        // The waiting macro runs the event loop, through which the signals of the worker thread
        // arrive.
        QTRY_VERIFY_WITH_TIMEOUT(progress.size() >= 2, 5000); // the second step has begun
        QCOMPARE(emitter, gui);                               // delivered on this thread
        // Leaves the script time to start, so that cancel() meets a running process.
        QTest::qWait(200);
        worker.cancel();
        // The limit of 10 seconds is well below the 30 the script would sleep: cancelling must end
        // the process, not wait for it.
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
        QVERIFY(timer.elapsed() < 20000);
        // The first argument is the ok flag, the second the summary, which begins with the word
        // for "cancelled" instead of the usual step counts.
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QVERIFY2(done.at(0).at(1).toString().startsWith(QStringLiteral("已取消")),
                 qPrintable(done.at(0).at(1).toString()));
        QVERIFY(QFileInfo(m_game + QStringLiteral("/first")).isDir());
        // Cancelling stops the script, unlike a failed step, after which the remaining ones still
        // run.
        QVERIFY(!QFileInfo::exists(m_game + QStringLiteral("/third")));
        // Waits a little longer so that a second done signal, if there were one, would be counted.
        QTest::qWait(100);
        QCOMPARE(done.size(), 1);
    }

    void worker_destroyed_while_running()
    {
        const QString fake = fake_seven_zip(m_pkg, "sleep 30");
        QElapsedTimer timer;
        timer.start();
        {
            // The worker lives in the inner block, so its destructor runs while the unpacker still
            // sleeps. It has to end the process and the thread by itself; the test gives it less
            // than 20 of the 30 seconds.
            InstallWorker worker(parse_ops(QStringLiteral("extract: mod.zip -> {game}u")), m_game, m_pkg);
            worker.runner().set_seven_zip(fake);
            worker.start();
            QTRY_VERIFY_WITH_TIMEOUT(worker.is_running(), 5000);
            QTest::qWait(200);
        }
        QVERIFY(timer.elapsed() < 20000);
    }

    // An owner that goes away mid-run hands the worker off: no waiting, and the worker is freed
    // once its thread has ended.
    void release_does_not_block()
    {
        const QString fake = fake_seven_zip(m_pkg, "sleep 30");
        // Allocated on the heap because the worker is deleted on its own after being released. The
        // QPointer turns null at that moment, which is how the test notices it.
        QPointer<InstallWorker> worker = new InstallWorker(
            parse_ops(QStringLiteral("extract: mod.zip -> {game}u\nmkdir: {game}later")), m_game, m_pkg);
        worker->runner().set_seven_zip(fake);
        QSignalSpy done(worker.data(), &InstallWorker::done);
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(worker->is_running(), 5000);
        QTest::qWait(200);
        QElapsedTimer timer;
        timer.start();
        worker->cancel_and_release();
        // The script would sleep for 30 seconds, so returning within one shows that the call did
        // not wait for the thread.
        QVERIFY(timer.elapsed() < 1000);
        // By now nobody owns the worker. The polling keeps the event loop going until the thread
        // has ended and the object is gone.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 15000);
        QCOMPARE(done.size(), 0); // disconnected: nothing reaches the old owner
        // Releasing the worker also cancels the run, so the step after the interrupted one must
        // not have been carried out.
        QVERIFY(!QFileInfo::exists(m_game + QStringLiteral("/later")));
    }
};

// A core application is enough: the worker's signals need an event loop but no windows.
QTEST_GUILESS_MAIN(TestInstallWorker)
#include "test_install_worker.moc"
