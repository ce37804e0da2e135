// External archivers: argument lists, search orders, error texts, progress reading, success rules,
// and real runs of the distribution's 7-Zip and of a fake archiver that fails.
#include "archive/archiver.h"
#include "archive/process_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

#include <atomic>
#include <cerrno>
#include <thread>

using namespace vexlo;

// Tests the pure helpers around external archivers with tables (argument lists, search orders,
// error texts, percentages, success rules), then runs real processes: an installed 7zz and shell
// scripts written on the spot. ArchiverCaller ties the parts together, because the argument order,
// the search order and the meaning of success differ from one caller to the next. The process
// tests follow the path of a real job: build the arguments, pass them to run_process, feed the
// output to a ProgressParser, then ask seven_zip_succeeded for the verdict. The working folder is
// state shared by the whole process, and relative names depend on it.
Q_DECLARE_METATYPE(vexlo::ArchiverCaller)

namespace {

// Builds the expected form of a path from the working folder at the moment of the call. Cleaning
// resolves "..", so "t/../u" becomes the folder "u" directly below the working folder.
QString abs_native(const QString &rel)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(rel)));
}

// Creates missing parent folders first. A failed QVERIFY leaves just this helper: the test is
// marked as failed, but its next lines still run.
void write_file(const QString &path, const QByteArray &data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    // Linux refuses to execute a file that is still open for writing, so a script must be closed
    // before it is started.
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

// Empty when 7zz is not on the PATH, in which case the tests with the real program skip
// themselves.
QString seven_zip()
{
    return QStandardPaths::findExecutable(QStringLiteral("7zz"));
}

} // namespace

class TestArchiver : public QObject
{
    Q_OBJECT

private slots:
    // Moves into a temporary folder before the tables are built, so relative names in expected and
    // actual lists resolve to the same place and files written by relative name stay out of the
    // source tree.
    void initTestCase()
    {
        m_cwd = QDir::currentPath();
        QVERIFY(m_work.isValid());
        QDir::setCurrent(m_work.path());
    }
    // Must happen before m_work is destroyed, since a folder that is still the working folder
    // cannot be removed on Windows.
    void cleanupTestCase() { QDir::setCurrent(m_cwd); }

    void extract_args_data();
    void extract_args();
    void backup_args();
    void search_order_data();
    void search_order();
    void path_variable();
    void first_existing();
    void error_text_data();
    void error_text();
    void other_error_texts();
    void progress_line_data();
    void progress_line();
    void progress_stream();
    void success_rules_data();
    void success_rules();
    void real_seven_zip_round_trip();
    void real_seven_zip_failure();
    void fake_archiver_failure();
    void runner_streams_times_out_and_cancels();
    void runner_lowers_background_programs();

private:
    // The folder to return to, noted before the first change.
    QString m_cwd;
    // Lives as long as the test object, so it is removed after cleanupTestCase has left it.
    QTemporaryDir m_work;
};

// The lists are compared in order, so each row fixes the place of the switches as well as their
// presence. -y answers 7-Zip's questions with yes; without it a question would leave the program
// waiting for input.
void TestArchiver::extract_args_data()
{
    QTest::addColumn<ArchiverCaller>("caller");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("expected");

    // Names that 7-Zip would take as a switch or a list file reach it only as absolute paths.
    const QString a = abs_native(QStringLiteral("-rf.zip"));
    // 7-Zip wants the folder attached to -o without a space between. The list goes to the program
    // without a shell, so the blank in "out dir" needs no quotes.
    const QString o = QStringLiteral("-o") + abs_native(QStringLiteral("out dir"));
    QTest::newRow("install step") << ArchiverCaller::InstallStep << "-rf.zip"
                                  << "out dir" << QStringList{"x", a, o, "-y"};
    // This caller puts its switches ahead of the archive, unlike the rows around it.
    QTest::newRow("software download") << ArchiverCaller::SoftwareDownload << "-rf.zip"
                                       << "out dir" << QStringList{"x", "-y", o, a};
    QTest::newRow("self update") << ArchiverCaller::SelfUpdate << "-rf.zip"
                                 << "out dir" << QStringList{"x", a, o, "-y", "-aoa"};
    // -aoa overwrites existing files without asking, and -bsp1 sends the progress to standard
    // output, where the progress reader can pick it up.
    QTest::newRow("auto extract") << ArchiverCaller::AutoExtract << "-rf.zip"
                                  << "out dir" << QStringList{"x", a, o, "-y", "-aoa", "-bsp1"};
    QTest::newRow("list file name") << ArchiverCaller::InstallStep << "@list.txt"
                                    << "t/../u"
                                    << QStringList{"x", abs_native("@list.txt"),
                                                   QStringLiteral("-o") + abs_native("u"), "-y"};
    // A caller with nothing to extract gets an empty list, not some default command.
    QTest::newRow("backup has no extraction") << ArchiverCaller::Backup << "a.zip"
                                              << "t" << QStringList();
}

void TestArchiver::extract_args()
{
    QFETCH(ArchiverCaller, caller);
    QFETCH(QString, archive);
    QFETCH(QString, target);
    QFETCH(QStringList, expected);
    QCOMPARE(seven_zip_extract_args(caller, archive, target), expected);
}

// A folder is handed over as its path plus "*", so the archive holds its contents without the
// folder itself, while a file is named directly. The sources are created first, so they really are
// a folder and a file.
void TestArchiver::backup_args()
{
    QDir().mkpath(QStringLiteral("src folder"));
    write_file(QStringLiteral("single.txt"), "x");
    const QString folder_glob =
        abs_native(QStringLiteral("src folder")) + QDir::separator() + QLatin1Char('*');
    const QString file = abs_native(QStringLiteral("single.txt"));
    const QString out = abs_native(QStringLiteral("-backup.zip"));

    // Each ending turns into one recursive exclusion, so ".zip" gives "-xr!*.zip". The output
    // comes before the sources, which keep their order.
    QCOMPARE(seven_zip_backup_args(QStringLiteral("-backup.zip"),
                                   {QStringLiteral("src folder"), QStringLiteral("single.txt")},
                                   {QStringLiteral(".zip"), QStringLiteral(".exe")}),
             (QStringList{"a", "-xr!*.zip", "-xr!*.exe", "-tzip", "-mx1", out, folder_glob, file}));
    QCOMPARE(seven_zip_backup_args(QStringLiteral("-backup.zip"), {QStringLiteral("single.txt")}, {}),
             (QStringList{"a", "-tzip", "-mx1", out, file}));
    // RAR writes the same exclusion without the "!" and needs -r to descend into folders; -idq
    // keeps it quiet.
    QCOMPARE(rar_backup_args(QStringLiteral("-backup.zip"), {QStringLiteral("src folder")},
                             {QStringLiteral(".rar")}),
             (QStringList{"a", "-x*.rar", "-r", "-idq", "-m1", out, folder_glob}));
    // The separator at the end is what marks the last argument as a target folder. Without it
    // unrar would take "t" for the name of a file to extract.
    QCOMPARE(unrar_extract_args(QStringLiteral("-a.rar"), QStringLiteral("t")),
             (QStringList{"x", "-y", abs_native("-a.rar"), abs_native("t") + QDir::separator()}));
}

// The expected lists are assembled from two building blocks: the PATH folders and the tools
// folders beside the program or in the box.
void TestArchiver::search_order_data()
{
    QTest::addColumn<ArchiverCaller>("caller");
    QTest::addColumn<QStringList>("expected");
#ifndef Q_OS_WIN
    const QStringList names = {"7zz", "7z", "7za"};
    // Gives /exe/tools/7-Zip/7zz, 7z and 7za for "/exe". With flat set, the same three names
    // directly below /exe/tools follow.
    auto tools = [&](const QString &dir, bool flat) {
        QStringList out;
        for (const QString &n : names)
            out << dir + "/tools/7-Zip/" + n;
        if (flat) {
            for (const QString &n : names)
                out << dir + "/tools/" + n;
        }
        return out;
    };
    // The names form the outer loop: /p1/7zz, /p2/7zz, /p1/7z and so on. A 7zz in a later folder
    // is thus preferred to a 7z in an earlier one.
    QStringList path;
    for (const QString &n : names)
        path << "/p1/" + n << "/p2/" + n;
    // The install step starts with the PATH and uses the tools folders as a fallback; the rows
    // below start with the tools folders.
    QTest::newRow("install step") << ArchiverCaller::InstallStep
                                  << path + tools("/exe", false) + tools("/box", false);
    // The longest search: six places beside the program, six in the box, then six on the PATH.
    QTest::newRow("software download")
        << ArchiverCaller::SoftwareDownload << tools("/exe", true) + tools("/box", true) + path;
    QTest::newRow("self update") << ArchiverCaller::SelfUpdate << tools("/exe", false) + path;
    QTest::newRow("auto extract") << ArchiverCaller::AutoExtract << tools("/exe", false) + path;
    QTest::newRow("backup") << ArchiverCaller::Backup << tools("/exe", false) + path;
#endif
}

void TestArchiver::search_order()
{
#ifdef Q_OS_WIN
    QSKIP("the Windows search orders hold fixed system folders");
#endif
    QFETCH(ArchiverCaller, caller);
    QFETCH(QStringList, expected);
    // These folders need not exist, because the function under test lists candidates without
    // looking for them; first_existing_program does the looking.
    ArchiverSearchContext ctx;
    ctx.exe_dir = QStringLiteral("/exe");
    ctx.box_dir = QStringLiteral("/box");
    ctx.path_dirs = QStringList{QStringLiteral("/p1"), QStringLiteral("/p2")};
    const QStringList got = seven_zip_candidates(caller, ctx);
    QCOMPARE(got, expected);
    // Does not lean on the expected lists: whatever they say, no candidate may sit on a fixed D:
    // drive.
    for (const QString &c : got)
        QVERIFY2(!c.startsWith(QLatin1String("D:"), Qt::CaseInsensitive), qPrintable(c));
}

// Relative entries are dropped, and absolute ones keep their spelling, so "/opt/x/" keeps its
// slash. On Windows the quotes around an entry are removed but the blank inside stays.
void TestArchiver::path_variable()
{
#ifdef Q_OS_WIN
    QCOMPARE(split_path_variable(QStringLiteral("C:\\a;;bin;\"C:\\b c\";.")),
             (QStringList{"C:\\a", "C:\\b c"}));
#else
    // Relative entries ("", ".", "bin") would make the working folder part of the search.
    QCOMPARE(split_path_variable(QStringLiteral("/usr/bin::bin:.:/opt/x/")),
             (QStringList{"/usr/bin", "/opt/x/"}));
#endif
}

// The search passes over a missing path, a folder and a file without execute permission, then
// takes the first program that can run. The second runnable file shows that order decides.
void TestArchiver::first_existing()
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("a/7zz"));
    const QString exe = dir.filePath(QStringLiteral("b/7zz"));
    const QString later = dir.filePath(QStringLiteral("c/7zz"));
    write_file(plain, "not executable");
    write_file(exe, "#!/bin/sh\n", true);
    write_file(later, "#!/bin/sh\n", true);
    // Folders normally carry the execute bit as well, so testing for that permission alone would
    // accept this one.
    QDir().mkpath(dir.filePath(QStringLiteral("d/7zz"))); // a folder of that name
    const QString missing = dir.filePath(QStringLiteral("none/7zz"));
    QCOMPARE(first_existing_program({missing, dir.filePath(QStringLiteral("d/7zz")), plain, exe, later}),
             exe);
    QCOMPARE(first_existing_program({missing}), QString());
}

// The text is a fixed head with the exit code, followed by one line of output in brackets if there
// is one. That line is the last one mentioning an error in any letter case, or else the last
// non-blank line.
void TestArchiver::error_text_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("expected");

    const QString head = QStringLiteral("7z 解压失败，返回码 ");
    QTest::newRow("no output") << 2 << QByteArray() << head + "2";
    QTest::newRow("blank output") << 2 << QByteArray(" \r\n\t\n") << head + "2";
    // "Open Error: second" beats the earlier error line, and the lines after it do not count
    // because they mention no error.
    QTest::newRow("last error line wins")
        << 2 << QByteArray("ERROR: first\nOpen Error: second \r\nEverything is Ok?\n\nFiles: 0\n")
        << head + QStringLiteral("2（Open Error: second）");
    QTest::newRow("no error line: last non-blank")
        << 7 << QByteArray("line one\n  last line  \n\n") << head + QStringLiteral("7（last line）");
    // The limit covers the quoted detail without the head: "error " has 6 characters, and 144 more
    // make 150.
    QTest::newRow("cut to 150") << 2 << (QByteArray("error ") + QByteArray(300, 'x'))
                                << head + QStringLiteral("2（") + QStringLiteral("error ") +
                                       QString(144, 'x') + "）";
    QTest::newRow("utf-8") << 2 << QStringLiteral("错误: 文件损坏\n").toUtf8()
                           << head + QStringLiteral("2（错误: 文件损坏）");
    // These bytes are not valid UTF-8, so the reader must notice that and decode them as GBK to
    // get the same characters back.
    QTest::newRow("gbk") << 2
                         << QTextCodec::codecForName("GBK")->fromUnicode(
                                QStringLiteral("ERROR: 无法打开文件\n"))
                         << head + QStringLiteral("2（ERROR: 无法打开文件）");
}

void TestArchiver::error_text()
{
    QFETCH(int, code);
    QFETCH(QByteArray, output);
    QFETCH(QString, expected);
    QCOMPARE(seven_zip_error_text(code, output), expected);
}

// Each caller has its own wording and its own way of choosing the detail, so the helpers cannot
// stand in for one another.
void TestArchiver::other_error_texts()
{
    const QByteArray long_err = QByteArray(500, 'a') + "END\n";
    // Here the end of the text is kept, not its beginning: after the line break is trimmed, 397
    // letters and the three of "END" make 400. The second stream stays unused while the first has
    // text.
    QCOMPARE(software_extract_error_text(long_err, "ignored"),
             QStringLiteral("7z 解压失败：") + QString(397, 'a') + "END");
    // An error stream holding just blanks counts as empty, so standard output supplies the detail.
    QCOMPARE(software_extract_error_text(" \n", "from stdout\n"), QStringLiteral("7z 解压失败：from stdout"));
    // GBK with a stray byte: the stray byte is dropped, the rest stays readable.
    const QByteArray gbk =
        QTextCodec::codecForName("GBK")->fromUnicode(QStringLiteral("找不到文件")) + "\x81\x20";
    // 0x81 would begin a two-byte character, which the space after it cannot complete; neither may
    // be left in the text.
    QCOMPARE(software_extract_error_text(gbk, QByteArray()), QStringLiteral("7z 解压失败：找不到文件"));
    QCOMPARE(self_update_extract_error_text(QByteArray(), "Can't open\n"),
             QStringLiteral("解压失败: Can't open"));
    QCOMPARE(auto_extract_error_text(2), QStringLiteral("解压失败（返回码: 2）"));
    QCOMPARE(backup_error_text(QStringLiteral("7-Zip")), QStringLiteral("7-Zip 压缩失败"));
}

// -1 means that the line holds no progress, which keeps it apart from a real 0.
void TestArchiver::progress_line_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("percent");
    QTest::newRow("7-zip line") << "  5% 1 - a.txt" << 5;
    // The 12 is passed over because no percent sign follows it directly, and 50 is taken ahead of
    // 77.
    QTest::newRow("first digits with %") << "12 files 50% 77%" << 50;
    QTest::newRow("blank before % is no progress") << "100 %" << -1;
    QTest::newRow("none") << "Everything is Ok" << -1;
    QTest::newRow("clamped") << "999%" << 100;
    // The number does not fit an int, so it has to end up at the limit of 100 without wrapping
    // round or failing to convert.
    QTest::newRow("very long digits") << "99999999999999999999999%" << 100;
    // Unicode counts these characters as digits, so a general digit test would read 50 here.
    QTest::newRow("full-width digits are not a number") << QStringLiteral("５０%") << -1;
}

void TestArchiver::progress_line()
{
    QFETCH(QString, line);
    QFETCH(int, percent);
    QCOMPARE(progress_percent(line), percent);
}

// One parser is fed throughout and remembers the unfinished end of a chunk and the last value
// reported. The order of the calls is therefore part of the test.
void TestArchiver::progress_stream()
{
    ProgressParser p;
    // 7-Zip redraws with backspaces; a number split across two chunks must not be read in halves.
    QCOMPARE(p.feed("\n  0%\b\b\b\b    \b\b\b\b  4"), QList<int>{0});
    // The "4" kept from the previous chunk joins the "2%" here and gives 42; read on its own, this
    // chunk would give 2.
    QCOMPARE(p.feed("2% 3 - x\b\b\b\b\b\b\b\b"), QList<int>{42});
    QCOMPARE(p.feed(" 42% 4 - y\r 42%\r 57%\n"), QList<int>{57}); // repeats are not reported again
    // Nothing has followed the text yet, so it is held back until more output or the end of the
    // run settles it.
    QCOMPARE(p.feed("100%"), QList<int>());
    // The end of the stream releases what was held. Without this call the final 100 would be lost.
    QCOMPARE(p.finish(), QList<int>{100});
    QCOMPARE(p.last(), 100);
}

// path_state says what lies at the path before the verdict. The extraction callers other than
// AutoExtract have nothing created there, so their rows turn on the exit code and the crash flag.
void TestArchiver::success_rules_data()
{
    QTest::addColumn<ArchiverCaller>("caller");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QString>("path_state"); // "full", "empty", "missing", "small", "big"
    QTest::addColumn<bool>("success");

    QTest::newRow("install 0") << ArchiverCaller::InstallStep << 0 << false << "" << true;
    // 7-Zip returns 1 for a warning. The install step accepts that, while the software download
    // below treats the same code as a failure.
    QTest::newRow("install 1 warning") << ArchiverCaller::InstallStep << 1 << false << "" << true;
    QTest::newRow("install 2") << ArchiverCaller::InstallStep << 2 << false << "" << false;
    QTest::newRow("install crash") << ArchiverCaller::InstallStep << 0 << true << "" << false;
    QTest::newRow("software 1") << ArchiverCaller::SoftwareDownload << 1 << false << "" << false;
    QTest::newRow("update 0") << ArchiverCaller::SelfUpdate << 0 << false << "" << true;
    // Exit code 0 is not enough for this caller: the target folder must also contain something.
    QTest::newRow("auto 0 full") << ArchiverCaller::AutoExtract << 0 << false << "full" << true;
    QTest::newRow("auto 0 empty") << ArchiverCaller::AutoExtract << 0 << false << "empty" << false;
    QTest::newRow("auto 0 missing") << ArchiverCaller::AutoExtract << 0 << false << "missing" << false;
    // Files that were there before the run must not hide a failing exit code.
    QTest::newRow("auto 2 into a non-empty folder")
        << ArchiverCaller::AutoExtract << 2 << false << "full" << false;
    // An archive counts when it is larger than 100 bytes: "big" is 101 bytes and passes, "small"
    // is exactly 100 and fails.
    QTest::newRow("backup 0 big") << ArchiverCaller::Backup << 0 << false << "big" << true;
    QTest::newRow("backup 0 small") << ArchiverCaller::Backup << 0 << false << "small" << false;
    QTest::newRow("backup 2 big") << ArchiverCaller::Backup << 2 << false << "big" << false;
}

void TestArchiver::success_rules()
{
    QFETCH(ArchiverCaller, caller);
    QFETCH(int, code);
    QFETCH(bool, crashed);
    QFETCH(QString, path_state);
    QFETCH(bool, success);

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("p"));
    if (path_state == "full")
        write_file(path + "/a.txt", "a");
    else if (path_state == "empty")
        QDir().mkpath(path);
    else if (path_state == "small")
        write_file(path, QByteArray(100, 'x'));
    else if (path_state == "big")
        write_file(path, QByteArray(101, 'x'));

    ProcessOutcome o;
    // No program runs here, so the outcome is put together by hand as a process that started and
    // ended on its own.
    o.started = o.finished = true;
    o.exit_code = code;
    o.crashed = crashed;
    QCOMPARE(seven_zip_succeeded(caller, o, path), success);

    // A run that never ended on its own is never a success, whatever it left behind.
    o.finished = false;
    // Exit code and path stay as they were, so a row that has just succeeded, such as "install 0",
    // must now fail because of the way the run ended.
    o.timed_out = true;
    QVERIFY(!seven_zip_succeeded(caller, o, path));
}

// Packs a folder with the installed 7-Zip and unpacks it again, so the argument lists are tried
// against the real program. It covers a Chinese folder name, an excluded ending and an archive
// name that looks like a switch.
void TestArchiver::real_seven_zip_round_trip()
{
    const QString program = seven_zip();
    if (program.isEmpty())
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    write_file(dir.filePath("src/a.txt"), "hello");
    write_file(dir.filePath("src/中文/b.bin"), QByteArray(200000, 'b'));
    write_file(dir.filePath("src/skip.exe"), "MZ");
    // An archive whose name starts with "-" next to the working folder.
    QDir::setCurrent(dir.path());

    // The archive is named relative to the working folder, while the check below uses its full
    // path; both meet because the argument builder makes names absolute.
    ProcessOutcome packed =
        run_process({program, seven_zip_backup_args("-backup.zip", {dir.filePath("src")}, {".exe"}),
                     QString(), 60000, true});
    QVERIFY2(seven_zip_succeeded(ArchiverCaller::Backup, packed, dir.filePath("-backup.zip")),
             packed.std_out.constData());

    // From a worker thread, as the callers do, reading progress as it arrives.
    ProcessOutcome unpacked;
    // Written by the worker alone and read after join(), so it needs no lock.
    QList<int> seen;
    std::thread worker([&]() {
        ProgressParser parser;
        unpacked =
            run_process({program, seven_zip_extract_args(ArchiverCaller::AutoExtract, "-backup.zip", "out"),
                         QString(), 60000, true},
                        nullptr, [&](const QByteArray &chunk, bool) { seen << parser.feed(chunk); });
        // Called once the program has ended, to pick up a last percentage that nothing followed.
        seen << parser.finish();
    });
    // The worker resolves "-backup.zip" and "out" against the working folder, so that folder may
    // be changed back only after the worker is done.
    worker.join();
    QDir::setCurrent(m_work.path());

    QVERIFY2(seven_zip_succeeded(ArchiverCaller::AutoExtract, unpacked, dir.filePath("out")),
             unpacked.std_out.constData());
    // The file lies directly in "out", not in "out/src", because the folder was packed as its
    // contents.
    QFile a(dir.filePath("out/a.txt"));
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), QByteArray("hello"));
    QCOMPARE(QFileInfo(dir.filePath("out/中文/b.bin")).size(), qint64(200000));
    QVERIFY(!QFile::exists(dir.filePath("out/skip.exe")));
    // How many percentages arrive depends on the speed of the run, so the test checks their range
    // and not their number.
    for (int p : seen)
        QVERIFY(p >= 0 && p <= 100);
}

// Unpacks a damaged archive with the real program into a folder that already holds a file. This
// checks the assumed exit code and error wording against 7-Zip itself.
void TestArchiver::real_seven_zip_failure()
{
    const QString program = seven_zip();
    if (program.isEmpty())
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    // The first four bytes are the signature of a zip entry, but plain text follows where the
    // header should go on.
    write_file(dir.filePath("broken.zip"), QByteArray("PK\x03\x04 this is not a real archive"));
    write_file(dir.filePath("out/already-there.txt"), "old");

    ProcessOutcome o = run_process(
        {program,
         seven_zip_extract_args(ArchiverCaller::AutoExtract, dir.filePath("broken.zip"), dir.filePath("out")),
         QString(), 60000, true});
    QVERIFY(o.finished);
    // 7-Zip's code for a fatal error.
    QCOMPARE(o.exit_code, 2);
    QVERIFY(!seven_zip_succeeded(ArchiverCaller::AutoExtract, o, dir.filePath("out")));
    const QString text = seven_zip_error_text(o.exit_code, o.std_out);
    // The opening bracket shows that a detail line was found in the output, not just the exit
    // code.
    QVERIFY2(text.startsWith(QStringLiteral("7z 解压失败，返回码 2（")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("error"), Qt::CaseInsensitive), qPrintable(text));
}

void TestArchiver::fake_archiver_failure()
{
    QTemporaryDir dir;
    const QString fake = dir.filePath("7zz");
    // The script prints 10% and 55% with backspaces after each, leaves a file in the target
    // folder, writes two error lines and exits with 2. It finds the folder in its third argument:
    // AutoExtract passes "x", the archive, then "-o" plus the folder, and cut drops those first
    // two characters. A change in that argument order breaks the script.
    write_file(fake,
               "#!/bin/sh\n"
               "printf '  10%%\\b\\b\\b\\b 55%%\\b\\b\\b\\b'\n"
               "echo 'partial' > \"$(echo \"$3\" | cut -c3-)/partial.txt\"\n"
               "echo 'ERROR: Data Error : a.txt' >&2\n"
               "echo 'Sub items Errors: 1' >&2\n"
               "exit 2\n",
               true);
    // The script does not create its target folder, so it has to exist beforehand.
    QDir().mkpath(dir.filePath("out"));
    QList<int> seen;
    ProgressParser parser;
    ProcessOutcome o = run_process(
        {fake, seven_zip_extract_args(ArchiverCaller::AutoExtract, dir.filePath("a.7z"), dir.filePath("out")),
         QString(), 10000, false},
        nullptr, [&](const QByteArray &chunk, bool err) {
            // Error text stays out of the parser, where it could get between the pieces of a
            // number. Both percentages are followed by backspaces, so no finish() is needed to see
            // them.
            if (!err)
                seen << parser.feed(chunk);
        });
    QVERIFY(o.exited_with(2));
    QCOMPARE(seen, (QList<int>{10, 55}));
    QVERIFY(QFile::exists(dir.filePath("out/partial.txt")));
    // The folder is not empty, yet the archiver said it failed.
    QVERIFY(!seven_zip_succeeded(ArchiverCaller::AutoExtract, o, dir.filePath("out")));
    QVERIFY(!seven_zip_succeeded(ArchiverCaller::InstallStep, o));
    // Both error lines mention an error and the last one wins, whereas the software download text
    // below keeps both.
    QCOMPARE(seven_zip_error_text(o.exit_code, o.std_out + o.std_err),
             QStringLiteral("7z 解压失败，返回码 2（Sub items Errors: 1）"));
    QCOMPARE(software_extract_error_text(o.std_err, o.std_out),
             QStringLiteral("7z 解压失败：ERROR: Data Error : a.txt\nSub items Errors: 1"));
}

// Covers three ways a run can fail to finish: stopped by the caller, stopped by its time limit,
// and never started.
void TestArchiver::runner_streams_times_out_and_cancels()
{
    QTemporaryDir dir;
    const QString slow = dir.filePath("slow.sh");
    // The pause is far longer than the ten seconds allowed below, so a passing test proves that
    // the program was stopped and did not simply run out.
    write_file(slow, "#!/bin/sh\necho first\nsleep 30\necho never\n", true);

    // Output arrives while the program still runs.
    std::atomic_bool cancel{false};
    QElapsedTimer clock;
    clock.start();
    // -1 means that no output has arrived yet.
    qint64 first_chunk_at = -1;
    ProcessOutcome cancelled;
    std::thread worker([&]() {
        // A limit of 0 does not end the run, so the flag raised from the output callback is what
        // stops it. If the runner held output back until the end, the flag would come too late and
        // the time check below would fail.
        cancelled = run_process({slow, {}, QString(), 0, true}, &cancel, [&](const QByteArray &, bool) {
            if (first_chunk_at < 0)
                first_chunk_at = clock.elapsed();
            cancel = true;
        });
    });
    worker.join();
    QVERIFY(first_chunk_at >= 0);
    QVERIFY(cancelled.cancelled);
    QVERIFY(!cancelled.finished);
    QCOMPARE(cancelled.error, QStringLiteral("已取消"));
    // Output received before the stop is kept, and "never" does not appear.
    QCOMPARE(cancelled.std_out, QByteArray("first\n"));
    QVERIFY2(clock.elapsed() < 10000, "cancelling did not stop the program");

    clock.restart();
    ProcessOutcome timed = run_process({slow, {}, QString(), 300, true});
    QVERIFY(timed.timed_out);
    // A run that was cut off must not pass for one that ended with code 0.
    QVERIFY(!timed.exited_with(0));
    QVERIFY(clock.elapsed() < 10000);

    // A program that cannot be started is reported through the outcome, with started false and a
    // message.
    ProcessOutcome missing = run_process({dir.filePath("no-such-program"), {}, QString(), 1000, true});
    QVERIFY(!missing.started);
    QVERIFY(!missing.error.isEmpty());
}

void TestArchiver::runner_lowers_background_programs()
{
#ifdef Q_OS_WIN
    QSKIP("the priority class is checked on Linux only");
#else
    // The program reports its own nice value after the runner has had time to lower it; a child it
    // starts (here `nice` itself) inherits it, as a converter's worker threads do.
    const QString sh = QStandardPaths::findExecutable("sh");
    const QString nice = QStandardPaths::findExecutable("nice");
    if (sh.isEmpty() || nice.isEmpty())
        QSKIP("sh or nice is missing");
    // -1 is a valid priority as well as the sign of an error, so errno is cleared first and
    // decides which one it was.
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    QVERIFY(errno == 0);
    // Returns -100 when the run fails. Nice values go from -20 to 19, so this cannot be mistaken
    // for a real one.
    auto niceness = [&](bool low) {
        // Called without arguments, nice prints the value it runs at. exec puts it in the place of
        // the shell after the pause.
        ProcessCommand cmd{sh, {"-c", "sleep 0.3; exec " + nice}, QString(), 10000, false};
        cmd.low_priority = low;
        const ProcessOutcome o = run_process(cmd);
        return o.exited_with(0) ? o.std_out.trimmed().toInt() : -100;
    };
    QCOMPARE(niceness(false), own);
    // Lowering the priority must not undo a lower one: a test started at 0 expects 10, one already
    // running at 15 expects 15.
    QCOMPARE(niceness(true), std::max(own, 10));
#endif
}

// The tests show no window, so a core application object is enough.
QTEST_GUILESS_MAIN(TestArchiver)
#include "test_archiver.moc"
