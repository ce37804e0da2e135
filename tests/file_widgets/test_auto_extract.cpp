// Auto extract: archive names and volumes, the tool choice, confinement of odd entries through the
// built-in reader and through 7-Zip, extraction into a new sub-folder when names collide, the
// password question, late signals of a cancelled run, and the widget's views sharing one run.
#include "test_box.h"

#include "archive/archiver.h"
#include "archive/builtin_archive.h"
#include "core/config_manager.h"
#include "home/widget_card.h"
#include "home/widget_registry.h"
#include "platform/fake_platform.h"
#include "tools/auto_extract.h"
#include "tools/auto_extract_widget.h"
#include "tools/tool_widgets.h"

#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>

using namespace vexlo;

namespace {

// Parent folders are created first, so tests can pass nested names such as "src/a.txt" straight
// away. An existing file is truncated. The data is flushed when f goes out of scope, so the file
// is complete once the call has returned.
bool write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A file that can't be opened yields the marker "<missing>", so a comparison tells an absent file
// from an empty one and shows it in the failure text.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Collects all paths below dir, relative to it and with hidden and system entries included, so a
// stray dot file counts too. A folder that doesn't exist gives the same empty list as an empty
// one.
QStringList tree(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << QDir(dir).relativeFilePath(it.filePath());
    }
    // QDirIterator promises no order, so the list is sorted before it is compared.
    out.sort();
    return out;
}

// name, type ('f' file, 'l' link), data or link text.
struct E
{
    QByteArray name;
    char type;
    QByteArray data;
};

// Writes the tar through libarchive directly, because the entry names must reach the file exactly
// as given, with "../" or a leading slash. A normal packing tool would tidy them and leave nothing
// odd to test.
bool make_tar(const QString &path, const QList<E> &entries)
{
    archive *a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const E &e : entries) {
        archive_entry *ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.name.constData());
        archive_entry_set_perm(ae, 0644);
        if (e.type == 'l') {
            archive_entry_set_filetype(ae, AE_IFLNK);
            archive_entry_set_symlink(ae, e.data.constData());
        } else {
            archive_entry_set_filetype(ae, AE_IFREG);
            // The size is part of the tar header, so it has to be set before archive_write_header.
            // A link has no data of its own and needs no size.
            archive_entry_set_size(ae, e.data.size());
        }
        archive_write_header(a, ae);
        // Data follows its own header and comes before the next one. For a link, e.data has
        // already gone into the header as the link text.
        if (e.type == 'f')
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(ae);
    }
    archive_write_close(a);
    archive_write_free(a);
    return true;
}

// Looks for 7zz on the PATH and returns an empty string when it isn't there. Callers test for that
// and skip the 7-Zip part, so the remaining checks still run on a machine without it.
QString seven_zip()
{
    return QStandardPaths::findExecutable(QStringLiteral("7zz"));
}

// Runs one worker to its end; returns "done:<folder>" or "failed:<text>" or "password:<wrong>".
struct RunResult
{
    // Stays empty when no outcome signal came before the timeout, so a comparison with any
    // expected kind fails.
    QString kind;
    QString value;
    // Filled by the done signal alone; after a failure or a password question it is empty.
    QStringList notes;
    // Holds each reported percentage in order of arrival, repeats included, so tests can compare
    // the whole sequence.
    QList<int> progress;
};

// Turns the signals of a worker into a plain return value: a local event loop runs until done,
// failed or password_needed quits it. Each call builds a new worker, so a retry with another
// password is simply another call with a changed job.
RunResult run_worker(const ExtractWorker::Job &job)
{
    RunResult r;
    ExtractWorker w(job);
    QEventLoop loop;
    QObject::connect(&w, &ExtractWorker::progress, [&](int p) { r.progress << p; });
    QObject::connect(&w, &ExtractWorker::done, [&](const QString &f, const QStringList &notes) {
        r.kind = "done";
        r.value = f;
        r.notes = notes;
        loop.quit();
    });
    QObject::connect(&w, &ExtractWorker::failed, [&](const QString &t) {
        r.kind = "failed";
        r.value = t;
        loop.quit();
    });
    QObject::connect(&w, &ExtractWorker::password_needed, [&](bool wrong) {
        r.kind = "password";
        r.value = wrong ? "wrong" : "missing";
        loop.quit();
    });
    // Upper limit for a run that gives no outcome. The timer is tied to loop, so after a quick run
    // it can't fire into a loop that no longer exists.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // Started after all the connections are made, so that an early signal isn't lost.
    w.start();
    loop.exec();
    // Deliver what is still queued (the final progress comes with done).
    QCoreApplication::processEvents();
    return r;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills
// the table for the test of the same name, which then runs once per row; the other tests run once.
class TestAutoExtract : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. The widget tests call create_widget() with the type
    // "autoextract", which depends on this registration.
    void initTestCase() { register_tool_widgets(); }
    void archive_names_data();
    void archive_names();
    void tool_choice_data();
    void tool_choice();
    void split_volumes_data();
    void split_volumes();
    void confinement_data();
    void confinement();
    void collision_goes_into_sub_folder();
    void single_entry_jumps_to_100();
    void failure_names_the_archive();
    void seven_zip_exit_status_decides();
    void encrypted_archive_asks_for_password();
    void cancelled_run_stays_silent();
    void widget_extracts_and_hands_over();
    void default_folder_follows_the_box();
    void drop_filter();
    void seven_zip_installer();
};

// The last rows mark the limits of the volume endings: "r00" and "001" count as volumes, while
// "r0" with one digit and "0001" with four do not. "a.ZIP" covers upper case.
void TestAutoExtract::archive_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("archive");
    QTest::newRow("zip") << "a.ZIP" << true;
    QTest::newRow("tar.gz") << "a.tar.gz" << true;
    QTest::newRow("tgz") << "a.tgz" << true;
    QTest::newRow("7z") << "a.7z" << true;
    QTest::newRow("exe") << "setup.exe" << true;
    QTest::newRow("r00") << "a.r00" << true;
    QTest::newRow("z01") << "a.z01" << true;
    QTest::newRow("part rar") << "game.part2.rar" << true;
    QTest::newRow("001") << "a.7z.001" << true;
    QTest::newRow("txt") << "notes.txt" << false;
    QTest::newRow("r0") << "a.r0" << false;
    QTest::newRow("0001") << "a.0001" << false;
}

void TestAutoExtract::archive_names()
{
    QFETCH(QString, name);
    QFETCH(bool, archive);
    // Nothing creates a file under /x, so the answer has to come from the name alone.
    QCOMPARE(is_archive("/x/" + name), archive);
}

// Each row gives a name, which of the two external programs are present, and the expected tool.
// Zip and tar.gz stay with the built-in reader whatever is installed. A single rar prefers unrar,
// but a split rar prefers 7-Zip and falls back to unrar. A split zip needs 7-Zip, so with unrar
// alone the result is None.
void TestAutoExtract::tool_choice_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("seven");
    QTest::addColumn<bool>("unrar");
    QTest::addColumn<int>("tool");
    // The enum values travel through the table as int, and the test converts the result of
    // choose_tool() the same way before comparing.
    const int Z = int(ExtractTool::Zip), T = int(ExtractTool::Tar), S = int(ExtractTool::SevenZip),
              U = int(ExtractTool::Unrar), N = int(ExtractTool::None);
    QTest::newRow("zip built-in") << "a.zip" << true << true << Z;
    QTest::newRow("tar.gz built-in") << "a.tar.gz" << false << false << T;
    QTest::newRow("gz by 7-Zip") << "a.gz" << true << false << S;
    QTest::newRow("gz without 7-Zip") << "a.gz" << false << false << N;
    QTest::newRow("exe by 7-Zip") << "setup.exe" << true << false << S;
    QTest::newRow("rar prefers unrar") << "a.rar" << true << true << U;
    QTest::newRow("rar by 7-Zip") << "a.rar" << true << false << S;
    QTest::newRow("split rar by 7-Zip") << "a.part1.rar" << true << true << S;
    QTest::newRow("split rar by unrar") << "a.part1.rar" << false << true << U;
    QTest::newRow("split zip without 7-Zip") << "a.zip.001" << false << true << N;
    QTest::newRow("7z") << "a.7z" << true << false << S;
}

void TestAutoExtract::tool_choice()
{
    QFETCH(QString, name);
    QFETCH(bool, seven);
    QFETCH(bool, unrar);
    QFETCH(int, tool);
    ExtractTools t;
    // An empty path stands for a program that isn't installed.
    t.seven_zip = seven ? "/opt/7zz" : QString();
    t.unrar = unrar ? "/opt/unrar" : QString();
    QString program;
    QCOMPARE(int(choose_tool("/x/" + name, t, &program)), tool);
    // The program path is checked for 7-Zip rows only; it must be the very path given in the
    // tools, since the worker is later started with it.
    if (tool == int(ExtractTool::SevenZip))
        QCOMPARE(program, QStringLiteral("/opt/7zz"));
}

// Any volume may be the dropped one, and the expected list also fixes the order. In the rNN and
// zNN schemes the file with the plain ending leads: a.rar comes before a.r00, and a.zip before
// a.z01. "other.part1.rar" has the right pattern but another base name, so it must stay out.
void TestAutoExtract::split_volumes_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("part rar, second dropped")
        << QStringList{"game.part1.rar", "game.part2.rar", "game.part3.rar", "other.part1.rar"}
        << "game.part2.rar" << QStringList{"game.part1.rar", "game.part2.rar", "game.part3.rar"};
    // Two candidates for part 1 exist here. The dropped g.part2.rar belongs with g.part1.rar, and
    // the exe is left out of the set.
    QTest::newRow("part rar and exe") << QStringList{"g.part1.exe", "g.part2.rar", "g.part1.rar"}
                                      << "g.part2.rar" << QStringList{"g.part1.rar", "g.part2.rar"};
    QTest::newRow("rNN with rar") << QStringList{"a.rar", "a.r00", "a.r01"} << "a.r01"
                                  << QStringList{"a.rar", "a.r00", "a.r01"};
    QTest::newRow("7z.NNN") << QStringList{"a.7z.002", "a.7z.001", "a.7z.003"} << "a.7z.003"
                            << QStringList{"a.7z.001", "a.7z.002", "a.7z.003"};
    QTest::newRow("zNN with zip") << QStringList{"a.zip", "a.z01", "a.z02"} << "a.zip"
                                  << QStringList{"a.zip", "a.z01", "a.z02"};
    QTest::newRow("case ignored") << QStringList{"B.PART1.RAR", "b.part2.rar"} << "b.part2.rar"
                                  << QStringList{"B.PART1.RAR", "b.part2.rar"};
    QTest::newRow("single") << QStringList{"one.zip", "two.zip"} << "one.zip" << QStringList{"one.zip"};
}

// All files hold the same single byte, so the grouping has to rest on the names. The files must
// really exist, because the search looks at what lies beside the dropped one.
void TestAutoExtract::split_volumes()
{
    QFETCH(QStringList, files);
    QFETCH(QString, dropped);
    QFETCH(QStringList, parts);
    QTemporaryDir dir;
    for (const QString &f : files)
        QVERIFY(write_file(dir.filePath(f), "x"));
    const SplitParts s = find_split_parts(dir.filePath(dropped));
    QStringList names;
    for (const QString &p : s.parts)
        names << QFileInfo(p).fileName();
    QCOMPARE(names, parts);
    // The first part is the one to open, whichever volume was dropped: dropping a.r01 must lead to
    // a.rar.
    QCOMPARE(QFileInfo(s.first).fileName(), parts.first());
    QCOMPARE(s.count(), parts.size());
}

void TestAutoExtract::confinement_data()
{
    QTest::addColumn<bool>("use_7z");
    QTest::newRow("built-in reader") << false;
    QTest::newRow("7-Zip") << true;
}

// The folders target and outside are siblings in base, so "../outside" as seen from target is a
// real, writable folder. An entry that climbed out would therefore succeed and be visible, rather
// than fail for want of a folder.
void TestAutoExtract::confinement()
{
    QFETCH(bool, use_7z);
    if (use_7z && seven_zip().isEmpty())
        QSKIP("7zz is not installed");
    QTemporaryDir base;
    const QString target = base.filePath("target");
    const QString outside = base.filePath("outside");
    QDir().mkpath(target);
    QDir().mkpath(outside);
    // A .tar goes to the built-in reader; the same content in a file 7-Zip reads (.7z made from the
    // tar by 7-Zip would lose the odd names, so 7-Zip reads the tar itself under a neutral ending).
    const QString tar = base.filePath("odd.tar");
    // One entry for each way out: a leading "..", an absolute path, a climb hidden behind a
    // folder, and a link leading outside. ok.txt and link_ok are the harmless counterparts that
    // must come through unchanged.
    QVERIFY(make_tar(tar, {{"ok.txt", 'f', "ok"},
                           {"../outside/evil.txt", 'f', "climbed"},
                           {"/abs/x.txt", 'f', "absolute"},
                           {"sub/../../y.txt", 'f', "inner climb"},
                           {"link_out", 'l', "../outside"},
                           {"link_ok", 'l', "ok.txt"}}));
    ExtractWorker::Job job;
    job.archive = tar;
    job.target = target;
    if (use_7z) {
        // The tool is set in the job directly, because choose_tool() would give a .tar to the
        // built-in reader.
        job.tool = ExtractTool::SevenZip;
        job.program = seven_zip();
    } else {
        job.tool = ExtractTool::Tar;
    }
    const RunResult r = run_worker(job);
    QCOMPARE(r.kind, QStringLiteral("done"));
    // The target was empty, so there is no clash and the files land in it rather than in a
    // sub-folder.
    QCOMPARE(r.value, target);
    // Nothing outside; everything else inside, the odd names confined.
    QCOMPARE(tree(outside), QStringList());
    // Catches what a look into outside would miss: "sub/../../y.txt", if resolved from target,
    // would end up as y.txt here in base.
    QCOMPARE(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"odd.tar", "outside", "target"}));
    QCOMPARE(read_all(target + "/ok.txt"), QByteArray("ok"));
    QCOMPARE(read_all(target + "/outside/evil.txt"), QByteArray("climbed"));
    QCOMPARE(read_all(target + "/abs/x.txt"), QByteArray("absolute"));
    // The ".." parts are dropped, not resolved: "sub/../../y.txt" loses both and becomes
    // "sub/y.txt".
    QCOMPARE(read_all(target + "/sub/y.txt"), QByteArray("inner climb"));
    QVERIFY(QFileInfo(target + "/link_ok").isSymLink());
    // Both checks are needed. QFileInfo::exists follows links and reports false for one that leads
    // nowhere, so it alone would not notice a dangling link.
    QVERIFY(!QFileInfo(target + "/link_out").isSymLink());
    QVERIFY(!QFileInfo::exists(target + "/link_out"));
    // Each renamed and skipped entry is reported.
    const QString notes = r.notes.join('\n');
    QVERIFY2(notes.contains(QStringLiteral("已改名：../outside/evil.txt → outside/evil.txt")),
             qPrintable(notes));
    QVERIFY2(notes.contains(QStringLiteral("已改名：/abs/x.txt → abs/x.txt")), qPrintable(notes));
    QVERIFY2(notes.contains(QStringLiteral("已改名：sub/../../y.txt → sub/y.txt")), qPrintable(notes));
    QVERIFY2(notes.contains(QStringLiteral("已跳过：link_out")), qPrintable(notes));
    // Three renames and one skipped link make four; ok.txt and link_ok must not produce a note.
    QCOMPARE(r.notes.size(), 4);
}

// The archive holds a single readme.txt, and the target already has a file of that name, so the
// whole content must move to a new sub-folder. The first choice, "pack", is taken as well, which
// leads to "pack (2)".
void TestAutoExtract::collision_goes_into_sub_folder()
{
    QTemporaryDir base;
    QVERIFY(write_file(base.filePath("src/readme.txt"), "from the archive"));
    const QString zip = base.filePath("pack.zip");
    QVERIFY(write_zip(zip, {base.filePath("src/readme.txt")}).ok);
    const QString target = base.filePath("dest");
    QVERIFY(write_file(target + "/readme.txt", "mine, not to be overwritten"));
    QVERIFY(write_file(target + "/pack/keep.txt", "an existing folder named like the archive"));

    // The fields are filled by position: archive, target, tool, program, password, then a number.
    // The program stays empty for the built-in reader, and an empty password means none was given.
    ExtractWorker::Job job{zip, target, ExtractTool::Zip, QString(), QString(), 1};
    RunResult r = run_worker(job);
    QCOMPARE(r.kind, QStringLiteral("done"));
    QCOMPARE(r.value, target + "/pack (2)");
    QCOMPARE(read_all(target + "/readme.txt"), QByteArray("mine, not to be overwritten"));
    QCOMPARE(read_all(target + "/pack (2)/readme.txt"), QByteArray("from the archive"));

    // Without a clash the files go straight into the target.
    const QString fresh = base.filePath("fresh");
    r = run_worker({zip, fresh, ExtractTool::Zip, QString(), QString(), 1});
    QCOMPARE(r.value, fresh);
    QCOMPARE(read_all(fresh + "/readme.txt"), QByteArray("from the archive"));

    // An existing folder without a clash takes the files itself, and the private folder they were
    // unpacked into first is gone.
    const QString other = base.filePath("other");
    QVERIFY(write_file(other + "/mine.txt", "mine"));
    r = run_worker({zip, other, ExtractTool::Zip, QString(), QString(), 1});
    QCOMPARE(r.kind, QStringLiteral("done"));
    QCOMPARE(r.value, other);
    QCOMPARE(read_all(other + "/readme.txt"), QByteArray("from the archive"));
    // Hidden entries are listed as well, so a leftover private folder shows up even if its name
    // starts with a dot.
    QCOMPARE(QDir(other).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"mine.txt", "readme.txt"}));
    // The earlier run into the clashing target must have tidied up too: only the new "pack (2)"
    // has been added.
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"pack", "pack (2)", "readme.txt"}));

    if (!seven_zip().isEmpty()) {
        r = run_worker({zip, target, ExtractTool::SevenZip, seven_zip(), QString(), 1});
        QCOMPARE(r.kind, QStringLiteral("done"));
        // "pack (2)" from the first run is now taken, so the count goes on to 3. The 7-Zip path
        // has to follow the same naming as the built-in reader.
        QCOMPARE(r.value, target + "/pack (3)");
        QCOMPARE(read_all(target + "/readme.txt"), QByteArray("mine, not to be overwritten"));
    }
}

// Progress counts finished entries. With one entry the only value is 100, with no 0 before it.
void TestAutoExtract::single_entry_jumps_to_100()
{
    QTemporaryDir base;
    QVERIFY(write_file(base.filePath("one.txt"), "1"));
    QVERIFY(write_zip(base.filePath("one.zip"), {base.filePath("one.txt")}).ok);
    RunResult r = run_worker(
        {base.filePath("one.zip"), base.filePath("o1"), ExtractTool::Zip, QString(), QString(), 1});
    QCOMPARE(r.progress, QList<int>{100});
    for (int i = 0; i < 3; ++i)
        QVERIFY(write_file(base.filePath(QStringLiteral("m/%1.txt").arg(i)), "x"));
    QVERIFY(write_zip(base.filePath("m.zip"), {base.filePath("m")}).ok); // folder + 3 files
    r = run_worker({base.filePath("m.zip"), base.filePath("o2"), ExtractTool::Zip, QString(), QString(), 1});
    // The folder counts as an entry, which makes four steps: 1 of 4 is 25, 2 of 4 is 50, and so
    // on. The exact comparison also rules out repeated values.
    QCOMPARE(r.progress, (QList<int>{25, 50, 75, 100}));
}

// The message must name the archive and must not pass on the raw English text of the library or
// the tool.
void TestAutoExtract::failure_names_the_archive()
{
    QTemporaryDir base;
    QVERIFY(write_file(base.filePath("broken.zip"), "this is no zip at all"));
    const RunResult r = run_worker(
        {base.filePath("broken.zip"), base.filePath("o"), ExtractTool::Zip, QString(), QString(), 1});
    QCOMPARE(r.kind, QStringLiteral("failed"));
    QVERIFY2(r.value.contains(QStringLiteral("broken.zip")), qPrintable(r.value));
    // libarchive words this case as "Unrecognized archive format"; neither half of that may
    // appear.
    QVERIFY2(!r.value.contains("Unrecognized") && !r.value.contains("archive format"), qPrintable(r.value));
    if (!seven_zip().isEmpty()) {
        QVERIFY(write_file(base.filePath("broken.7z"), "neither is this"));
        const RunResult s = run_worker({base.filePath("broken.7z"), base.filePath("o7"),
                                        ExtractTool::SevenZip, seven_zip(), QString(), 1});
        QCOMPARE(s.kind, QStringLiteral("failed"));
        QVERIFY2(s.value.contains(QStringLiteral("broken.7z")), qPrintable(s.value));
        QVERIFY2(!s.value.contains("Can not open"), qPrintable(s.value));
    }
}

// Uses a shell script in place of 7-Zip, so the exit status, the output and the file left behind
// are all under the control of the test.
void TestAutoExtract::seven_zip_exit_status_decides()
{
    // A tool that writes a file and then fails: the folder is not empty, yet the run failed.
    QTemporaryDir base;
    const QString fake = base.filePath("fake7z");
    // When the first argument is "l" the script prints a listing with one file and succeeds.
    // Otherwise it takes the folder from the argument starting with -o, writes a.txt there, prints
    // 40% and exits with 2.
    QVERIFY(write_file(
        fake, "#!/bin/sh\nif [ \"$1\" = l ]; then printf 'Path = a.txt\\nFolder = -\\n\\n'; exit 0; fi\n"
              "for a in \"$@\"; do case \"$a\" in -o*) d=\"${a#-o}\";; esac; done\n"
              "echo partial > \"$d/a.txt\"; echo ' 40%'; exit 2\n"));
    // write_file() creates a plain file; without the execute permission the worker could not start
    // it.
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The content doesn't matter, as the script doesn't read the archive.
    QVERIFY(write_file(base.filePath("a.7z"), "x"));
    const RunResult r =
        run_worker({base.filePath("a.7z"), base.filePath("out"), ExtractTool::SevenZip, fake, QString(), 1});
    QCOMPARE(r.kind, QStringLiteral("failed"));
    QVERIFY(r.value.contains(QStringLiteral("解压失败（返回码: 2）")));
    // The value 40 comes from the " 40%" line of the script, so output is read as progress even in
    // a run that later fails.
    QVERIFY(r.progress.contains(40));
    // The partial file is still there after the failure; this is what shows that the verdict
    // didn't come from looking into the folder.
    QVERIFY(QFile::exists(base.filePath("out/a.txt")));
}

// For each archive the same job runs three times: without a password, with a wrong one and with
// the right one. The first two must end in a question that tells the two cases apart.
void TestAutoExtract::encrypted_archive_asks_for_password()
{
    if (seven_zip().isEmpty())
        QSKIP("7zz is not installed");
    QTemporaryDir base;
    QVERIFY(write_file(base.filePath("s/secret.txt"), "hidden"));
    // With -mhe=off just the content is encrypted and the names can still be listed. With -mhe=on
    // the header is encrypted too, so even the listing needs the password. The question must come
    // in both cases.
    for (const QString &opt : {QStringLiteral("-mhe=off"), QStringLiteral("-mhe=on")}) {
        // The last two letters of the option keep the archives apart: "off" gives eff.7z and "on"
        // gives eon.7z.
        const QString arc = base.filePath("e" + opt.right(2) + ".7z");
        QProcess p;
        // Run from inside s, so that the archive stores "secret.txt" without a folder in front.
        p.setWorkingDirectory(base.filePath("s"));
        p.start(seven_zip(), {"a", "-pabc123", opt, arc, "secret.txt"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QElapsedTimer clock;
        clock.start();
        // No password: the tool is not left waiting on its input; we are asked instead.
        RunResult r =
            run_worker({arc, base.filePath("o" + opt), ExtractTool::SevenZip, seven_zip(), QString(), 1});
        QCOMPARE(r.kind, QStringLiteral("password"));
        QCOMPARE(r.value, QStringLiteral("missing"));
        // Well below the 60 seconds after which run_worker() gives up, so a tool stuck at its
        // password prompt is noticed here.
        QVERIFY(clock.elapsed() < 20000);
        r = run_worker({arc, base.filePath("o" + opt), ExtractTool::SevenZip, seven_zip(), "wrong", 1});
        QCOMPARE(r.kind, QStringLiteral("password"));
        QCOMPARE(r.value, QStringLiteral("wrong"));
        r = run_worker({arc, base.filePath("o" + opt), ExtractTool::SevenZip, seven_zip(), "abc123", 1});
        QCOMPARE(r.kind, QStringLiteral("done"));
        // All three runs share one output folder. A secret.txt left by an earlier attempt would
        // clash and send this run into a sub-folder, so finding the right text here also shows
        // that nothing was left in the way.
        QCOMPARE(read_all(base.filePath("o" + opt + "/secret.txt")), QByteArray("hidden"));
    }
}

void TestAutoExtract::cancelled_run_stays_silent()
{
    TestBox box;

    QTemporaryDir base;
    // A slow fake 7-Zip: listing answers at once, extraction takes its time.
    const QString fake = base.filePath("slow7z");
    // Listing returns one name at once; extraction reports 10% and then sleeps for 20 seconds,
    // which leaves ample time to cancel it.
    QVERIFY(write_file(fake, "#!/bin/sh\nif [ \"$1\" = l ]; then printf 'Path = a.txt\\n\\n'; exit 0; fi\n"
                             "echo ' 10%'; sleep 20; exit 0\n"));
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(write_file(base.filePath("slow.7z"), "x"));
    QVERIFY(write_file(base.filePath("src/f.txt"), "fast"));
    QVERIFY(write_zip(base.filePath("fast.zip"), {base.filePath("src/f.txt")}).ok);

    auto rec = std::make_shared<WidgetRecord>();
    rec->id = "w-extract1";
    rec->type = "autoextract";
    auto ctl = ExtractController::for_record(rec);
    ExtractTools tools;
    tools.seven_zip = fake;
    // Replaces whatever is installed with the script. The later fast.zip is still read by the
    // built-in reader, since zip doesn't go to 7-Zip.
    ctl->set_tools(tools);
    // A long delay, so that the Done page is still up when it is checked again after the wait
    // below.
    ctl->done_delay_ms = 60000;
    ctl->extract(base.filePath("slow.7z"), base.filePath("out1"));
    // Waits for the 10% from the script, so the process is known to be running when it gets
    // cancelled, not merely about to start.
    QTRY_COMPARE(ctl->status(), QStringLiteral("解压中 10%"));
    // A QPointer turns null when its object is destroyed. The check below therefore proves that
    // extract() had got rid of the old worker by the time it returned.
    QPointer<ExtractWorker> first = ctl->worker();
    // A new drop cancels the slow run; only the new run's outcome arrives.
    QElapsedTimer clock;
    clock.start();
    ctl->extract(base.filePath("fast.zip"), base.filePath("out2"));
    QVERIFY(first.isNull());
    // Less than the 20 seconds the script sleeps, so cancelling can't have waited for it to
    // finish.
    QVERIFY(clock.elapsed() < 5000);
    QTRY_COMPARE(ctl->page(), ExtractController::Done);
    QCOMPARE(ctl->last_target(), base.filePath("out2"));
    // Keeps the event loop running, so that a late signal of the cancelled run has time to arrive.
    // The checks after it would then see a changed page, a failure or a cancel line in the log.
    QTest::qWait(300);
    QCOMPARE(ctl->page(), ExtractController::Done);
    QVERIFY(!ctl->failed());
    QVERIFY(!ctl->log_lines().join('\n').contains(QStringLiteral("已取消")));
}

void TestAutoExtract::widget_extracts_and_hands_over()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();

    auto rec = std::make_shared<WidgetRecord>();
    rec->id = "w-extract2";
    rec->type = "autoextract";
    // The record has to be in the configuration, or its settings would not be stored and found
    // again after the reset below.
    config.set_home_widgets(config.get_home_widgets() << rec);

    auto *content = qobject_cast<AutoExtractWidget *>(create_widget(rec));
    QVERIFY(content);
    WidgetCard card(rec, content);
    // The card menu: five entries plus separators without a remembered file and default folder.
    std::unique_ptr<QMenu> menu(card.build_menu());
    QStringList entries;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            entries << a->text();
    QCOMPARE(entries.size(), 5);
    QVERIFY(content->drop_zone()->text().contains(QStringLiteral("解压到压缩包所在目录")));

    // The default folder survives a restart.
    const QString out = box.file("解压输出");
    content->controller()->set_out_dir(out);
    QVERIFY(content->drop_zone()->text().contains(QStringLiteral("拖入压缩包")));
    // Drops the configuration in memory, so the next instance() has to read what was saved. From
    // here on the test calls instance() again rather than using the config reference.
    ConfigManager::reset_instance();

    WidgetRecordPtr stored;
    // The record is looked up by its id, because the reloaded list is built anew from the stored
    // data.
    for (const WidgetRecordPtr &r : ConfigManager::instance().get_home_widgets())
        if (r->id == "w-extract2")
            stored = r;
    QVERIFY(stored);
    // A folder inside the box is stored relative to it and read back against the box.
    QCOMPARE(stored->settings.value("out_dir").toString(), QString("解压输出"));
    // The setting holds the relative name, while out_dir() gives the full path, so callers don't
    // have to resolve it.
    QCOMPARE(content->controller()->out_dir(), out);

    // The enlarged view shares the running extraction and its log with the card.
    EnlargedWidgetWindow *win = card.open_enlarged();
    auto *big = qobject_cast<AutoExtractWidget *>(win->content_widget());
    QVERIFY(big && big->full_view());
    QCOMPARE(big->controller(), content->controller());
    QVERIFY(write_file(box.file("src/a.txt"), "a"));
    QVERIFY(write_file(box.file("src/b.txt"), "b"));
    QVERIFY(write_zip(box.file("pack.zip"), {box.file("src")}).ok);
    // Without a second argument the run goes to the default folder set above. It starts on the
    // card's controller and is awaited through the enlarged view, which works because both hold
    // the same one.
    content->controller()->extract(box.file("pack.zip"));
    QTRY_COMPARE(big->controller()->page(), ExtractController::Done);
    QCOMPARE(read_all(out + "/src/a.txt"), QByteArray("a"));
    QVERIFY(big->log_view()->toPlainText().contains(QStringLiteral("✅ 解压完成")));
    win->close();
    // Objects released with deleteLater() would otherwise wait for a return to the event loop.
    // This destroys them now, so the card is checked in its final state.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The widget is fetched from the card again, as closing the enlarged view may have replaced
    // the one in content. The remembered archive must still be known to its controller.
    auto *rebuilt = qobject_cast<AutoExtractWidget *>(card.content_widget());
    QCOMPARE(rebuilt->controller()->last_archive(), box.file("pack.zip"));
}

// The box moved (or its data was imported into another one): the default folder inside the box
// follows it instead of pointing into the old box; a folder outside the box stays as chosen.
void TestAutoExtract::default_folder_follows_the_box()
{
    QTemporaryDir outside;
    auto rec = std::make_shared<WidgetRecord>();
    rec->id = "w-extract4";
    rec->type = "autoextract";
    // Kept outside the block, so the old path can still be compared after the first box has gone.
    QString old_box;
    {
        // The first box lives only inside this block, and rec outlives it. The record is thus the
        // one thing that carries the setting over to the next box.
        TestBox box;
        old_box = box.path();
        std::unique_ptr<AutoExtractWidget> w(qobject_cast<AutoExtractWidget *>(create_widget(rec)));
        QVERIFY(w);
        w->controller()->set_out_dir(box.file("解压输出"));
    }
    TestBox other;
    std::unique_ptr<AutoExtractWidget> w(qobject_cast<AutoExtractWidget *>(create_widget(rec)));
    QVERIFY(w);
    // The record holds the relative folder name, so a new widget resolves it against the box that
    // is current now.
    QCOMPARE(w->controller()->out_dir(), other.file("解压输出"));
    QVERIFY(!w->controller()->out_dir().startsWith(old_box));
    w->controller()->set_out_dir(outside.path());
    // A folder outside the box is stored as a full path, since there is no box to make it relative
    // to.
    QCOMPARE(rec->settings.value("out_dir").toString(), outside.path());
    QCOMPARE(w->controller()->out_dir(), outside.path());
}

void TestAutoExtract::drop_filter()
{
    TestBox box;
    auto rec = std::make_shared<WidgetRecord>();
    rec->id = "w-extract3";
    rec->type = "autoextract";
    std::unique_ptr<AutoExtractWidget> w(qobject_cast<AutoExtractWidget *>(create_widget(rec)));
    QVERIFY(w);
    QVERIFY(write_file(box.file("notes.txt"), "x"));
    QVERIFY(write_file(box.file("src/a.txt"), "a"));
    QVERIFY(write_zip(box.file("a.zip"), {box.file("src/a.txt")}).ok);
    // Sends a made-up drag of the given files to the widget and reports whether it was accepted.
    // sendEvent() returns after the handler has run, so the local mime data lives long enough.
    auto enter = [&](const QStringList &files) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString &f : files)
            urls << QUrl::fromLocalFile(f);
        mime.setUrls(urls);
        QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Cleared first, so that a true result can only come from the handler of the widget.
        e.setAccepted(false);
        QCoreApplication::sendEvent(w.get(), &e);
        return e.isAccepted();
    };
    QVERIFY(!enter({box.file("notes.txt")}));
    // One archive among the files is enough, even when it isn't the first.
    QVERIFY(enter({box.file("notes.txt"), box.file("a.zip")}));
    // A drop extracts the first archive beside it (no default folder).
    QMimeData mime;
    // The text file comes first on purpose: the drop must pass over it and take a.zip.
    mime.setUrls({QUrl::fromLocalFile(box.file("notes.txt")), QUrl::fromLocalFile(box.file("a.zip"))});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.get(), &drop);
    QTRY_COMPARE(w->controller()->page(), ExtractController::Done);
    // The zip lies in the box folder and a.txt is unpacked next to it. The source file sits in
    // src, so it can't be mistaken for the result.
    QCOMPARE(read_all(box.file("a.txt")), QByteArray("a"));
}

void TestAutoExtract::seven_zip_installer()
{
    TestBox box;
    platform::FakePlatform fake;
    // Opened files are recorded in fake.opened instead of being launched. The pointer is set back
    // to nullptr at the end, because fake is a local object.
    platform::set_current(&fake);
    auto rec = std::make_shared<WidgetRecord>();
    rec->id = "w-extract4";
    rec->type = "autoextract";
    // Fetched before the widget is built. The widget made from the same record uses this
    // controller, so the tools, detector and interval set here apply to it.
    auto ctl = ExtractController::for_record(rec);
    // Starts with no tools at all, whatever the machine has installed.
    ctl->set_tools(ExtractTools());
    int calls = 0;
    // Finds nothing in the first two calls and 7-Zip in the third, so the watch has to go on past
    // failed attempts before it succeeds.
    ctl->detector = [&] {
        ExtractTools t;
        if (++calls >= 3)
            t.seven_zip = "/opt/7-Zip/7z";
        return t;
    };
    ctl->poll_ms = 20;
    std::unique_ptr<AutoExtractWidget> w(qobject_cast<AutoExtractWidget *>(create_widget(rec)));
    // Without an installer file: no button; a format only 7-Zip reads says so.
    QVERIFY(w->install_button()->isHidden());
    QVERIFY(write_file(box.file("x.7z"), "x"));
    ctl->extract(box.file("x.7z"));
    QVERIFY(ctl->status().contains(QStringLiteral("请安装 7-Zip 或 WinRAR")));
    // A file with this name in the tools folder of the box is enough to change the hint. It needs
    // no real content, since nothing runs it.
    QVERIFY(write_file(box.file("tools/7z2501-x64.exe"), "MZ"));
    ctl->extract(box.file("x.7z"));
    QVERIFY(ctl->status().contains(QStringLiteral("请点击卡片上的按钮安装")));
    // The failure message gives way to the idle page by itself, and the button is expected there.
    QTRY_COMPARE(ctl->page(), ExtractController::Idle);
    QVERIFY(!w->install_button()->isHidden());
    // The button opens the installer and watches until 7-Zip is there.
    w->install_button()->click();
    QCOMPARE(fake.opened, QList<QUrl>{QUrl::fromLocalFile(box.file("tools/7z2501-x64.exe"))});
    QVERIFY(ctl->polling_install());
    QTRY_VERIFY(!ctl->polling_install());
    // The exact count shows two things: the watch stops at the first success, and the detector
    // wasn't called before the button was pressed.
    QCOMPARE(calls, 3);
    QCOMPARE(ctl->tools().seven_zip, QStringLiteral("/opt/7-Zip/7z"));
    QVERIFY(w->install_button()->isHidden());
    platform::set_current(nullptr);
}

// The widgets need a QApplication, which this macro sets up. The .moc file is included because the
// class with Q_OBJECT is defined in a .cpp file rather than in a header.
QTEST_MAIN(TestAutoExtract)
#include "test_auto_extract.moc"
