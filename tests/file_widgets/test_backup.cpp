// Scheduled backup: retention over fixed names and times (complete and incomplete backups), runs
// with fake archivers (success, tiny file, failure, hang, warnings), both writers over a source with
// a FIFO, links out of it and a file that cannot be read, the built-in writer with the output folder
// inside a source, the wall-clock schedule and its catch-up with an injected clock, and the widget's
// two views sharing one schedule across a restart.
#include "test_box.h"

#include "archive/builtin_archive.h"
#include "core/config_manager.h"
#include "home/widget_card.h"
#include "home/widget_registry.h"
#include "tools/auto_backup_widget.h"
#include "tools/backup_runner.h"
#include "tools/tool_widgets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <archive.h>
#include <archive_entry.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace vexlo;
Q_DECLARE_METATYPE(vexlo::BackupFile)

namespace {

bool write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A fake archiver: a shell script that finds the output argument (the one ending in .zip) and acts.
QString fake_archiver(const QString &dir, const QString &name, const QString &body)
{
    const QString path = dir + QLatin1Char('/') + name;
    const QByteArray script =
        "#!/bin/sh\nout=\"\"\nfor a in \"$@\"; do case \"$a\" in *.zip) out=\"$a\";; esac; done\n" +
        body.toUtf8() + "\n";
    if (!write_file(path, script))
        return QString();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

BackupFile bf(const QString &name, qint64 size)
{
    return BackupFile{name, backup_name_time(name), size, !backup_name_incomplete(name)};
}

// Every entry of a ZIP as written, without the extraction's rules: name → "dir", "file" or
// "link:<target>". Folders that only appear as part of a longer name are added, so that an archive
// with explicit folder entries and one without compare equal.
QMap<QString, QString> zip_entries(const QString &path, const QString &strip_top = QString())
{
    QMap<QString, QString> out;
    archive *a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 10240) != ARCHIVE_OK) {
        archive_read_free(a);
        return out;
    }
    archive_entry *e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
        const char *utf8 = archive_entry_pathname_utf8(e);
        QString name = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(e));
        while (name.endsWith('/'))
            name.chop(1);
        if (!strip_top.isEmpty()) {
            if (name == strip_top)
                continue;
            name = name.mid(strip_top.size() + 1);
        }
        const mode_t type = archive_entry_filetype(e);
        if (type == AE_IFDIR)
            out[name] = "dir";
        else if (type == AE_IFLNK)
            out[name] = "link:" + QString::fromUtf8(archive_entry_symlink_utf8(e));
        else
            out[name] = "file";
        archive_read_data_skip(a);
    }
    archive_read_free(a);
    for (const QString &name : out.keys()) {
        for (int at = name.indexOf('/'); at > 0; at = name.indexOf('/', at + 1))
            if (!out.contains(name.left(at)))
                out[name.left(at)] = "dir";
    }
    return out;
}

QStringList skipped_paths(const QList<BackupSkip> &skipped)
{
    QStringList out;
    for (const BackupSkip &k : skipped)
        out << k.path;
    return out;
}

} // namespace

class TestBackup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { register_tool_widgets(); }
    void names_and_exclusions();
    void retention_data();
    void retention();
    void retention_on_disk_ignores_other_files();
    void retention_on_disk_keeps_complete_backups();
    void skipped_summary_caps_the_list();
    void external_archiver_data();
    void external_archiver();
    void special_files_data();
    void special_files();
    void seven_zip_leaves_output_folder_out();
    void builtin_writer_leaves_output_folder_out();
    void schedule_catch_up();
    void widget_views_share_one_schedule();
    void restart_resumes_and_catches_up_once();
    void widget_shows_incomplete_backup_across_restart();
};

void TestBackup::names_and_exclusions()
{
    QCOMPARE(parse_excluded_exts(QStringLiteral("exe .RAR zip  .7z .rar")), (QStringList{".rar", ".7z"}));
    QCOMPARE(backup_file_name(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)), ".zip"),
             QStringLiteral("backup_20240305_070809.zip"));
    QCOMPARE(backup_name_time("backup_20240305_070809.rar"), QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
    QVERIFY(!backup_name_time("backup_old.zip").isValid());
    QVERIFY(!backup_name_time("backup_20240305_070809.zip.bak").isValid());
    QVERIFY(!backup_name_time("mybackup_20240305_070809.zip").isValid());
    // An incomplete backup is known by its name; names without the mark (older ones too) are complete.
    QCOMPARE(backup_file_name(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)), ".zip", true),
             QStringLiteral("backup_20240305_070809_incomplete.zip"));
    QCOMPARE(backup_name_time("backup_20240305_070809_incomplete.zip"),
             QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
    QVERIFY(backup_name_incomplete("backup_20240305_070809_incomplete.rar"));
    QVERIFY(!backup_name_incomplete("backup_20240305_070809.zip"));
    QVERIFY(!backup_name_time("backup_20240305_070809_partial.zip").isValid());
    QCOMPARE(BackupSchedule::countdown_text(300), QStringLiteral("下次备份：05:00"));
    QCOMPARE(BackupSchedule::countdown_text(59), QStringLiteral("下次备份：00:59"));
}

void TestBackup::retention_data()
{
    QTest::addColumn<QList<BackupFile>>("files");
    QTest::addColumn<int>("keep");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QString>("just");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<bool>("over_cap");

    const qint64 MB = 1024 * 1024;
    // Listed out of order on purpose: the order comes from the time in the name.
    const QList<BackupFile> three{bf("backup_20240102_000000.zip", 1), bf("backup_20240101_000000.zip", 1),
                                  bf("backup_20240103_000000.zip", 1)};
    QTest::newRow("count keeps the newest") << three << 2 << qint64(0) << "backup_20240103_000000.zip"
                                            << QStringList{"backup_20240101_000000.zip"} << false;
    QTest::newRow("nothing to do") << three << 10 << qint64(0) << "backup_20240103_000000.zip"
                                   << QStringList{} << false;
    // The clock was set back: the archive just written carries the oldest time and still stays.
    QTest::newRow("just written is never deleted by count")
        << three << 1 << qint64(0) << "backup_20240101_000000.zip"
        << QStringList{"backup_20240102_000000.zip", "backup_20240103_000000.zip"} << false;
    QTest::newRow("cap deletes oldest first") << QList<BackupFile>{bf("backup_20240101_000000.zip", 30 * MB),
                                                                   bf("backup_20240102_000000.zip", 30 * MB),
                                                                   bf("backup_20240103_000000.zip", 30 * MB)}
                                              << 60 << 70 * MB << "backup_20240103_000000.zip"
                                              << QStringList{"backup_20240101_000000.zip"} << false;
    QTest::newRow("cap smaller than one archive")
        << QList<BackupFile>{bf("backup_20240101_000000.zip", 40 * MB),
                             bf("backup_20240102_000000.zip", 60 * MB)}
        << 60 << 50 * MB << "backup_20240102_000000.zip" << QStringList{"backup_20240101_000000.zip"} << true;
    QTest::newRow("count then cap") << QList<BackupFile>{bf("backup_20240101_000000.rar", 10 * MB),
                                                         bf("backup_20240102_000000.zip", 10 * MB),
                                                         bf("backup_20240103_000000.zip", 10 * MB),
                                                         bf("backup_20240104_000000.zip", 10 * MB)}
                                    << 3 << 15 * MB << "backup_20240104_000000.zip"
                                    << QStringList{"backup_20240101_000000.rar", "backup_20240102_000000.zip",
                                                   "backup_20240103_000000.zip"}
                                    << false;

    // Incomplete backups never push complete ones out, and the newest complete one always stays.
    const QString c1 = "backup_20240101_000000.zip", c2 = "backup_20240102_000000.zip",
                  c3 = "backup_20240103_000000.zip";
    const QString i2 = "backup_20240102_000000_incomplete.zip", i3 = "backup_20240103_000000_incomplete.zip",
                  i4 = "backup_20240104_000000_incomplete.zip", i1 = "backup_20240101_000000_incomplete.zip";
    QTest::newRow("incomplete after two complete keeps both")
        << QList<BackupFile>{bf(c1, 1), bf(c2, 1), bf(i3, 1)} << 2 << qint64(0) << i3 << QStringList{}
        << false;
    QTest::newRow("incomplete runs replace each other")
        << QList<BackupFile>{bf(c1, 1), bf(c2, 1), bf(i3, 1), bf(i4, 1)} << 2 << qint64(0) << i4
        << QStringList{i3} << false;
    QTest::newRow("older incomplete goes before a complete")
        << QList<BackupFile>{bf(c1, 1), bf(i2, 1), bf(c3, 1)} << 2 << qint64(0) << c3 << QStringList{i2}
        << false;
    QTest::newRow("newest complete outlives incomplete ones")
        << QList<BackupFile>{bf(c1, 1), bf(i2, 1), bf(i3, 1), bf(i4, 1)} << 2 << qint64(0) << i4
        << QStringList{i2, i3} << false;
    QTest::newRow("only incomplete ones are still bounded")
        << QList<BackupFile>{bf(i1, 1), bf(i2, 1), bf(i3, 1)} << 2 << qint64(0) << i3 << QStringList{i1}
        << false;
    QTest::newRow("cap keeps the newest complete") << QList<BackupFile>{bf(c1, 30 * MB), bf(i2, 30 * MB)}
                                                   << 60 << 50 * MB << i2 << QStringList{} << false;
    QTest::newRow("cap takes incomplete first")
        << QList<BackupFile>{bf(c1, 20 * MB), bf(i2, 20 * MB), bf(c3, 20 * MB)} << 60 << 45 * MB << c3
        << QStringList{i2} << false;
}

void TestBackup::retention()
{
    QFETCH(QList<BackupFile>, files);
    QFETCH(int, keep);
    QFETCH(qint64, cap);
    QFETCH(QString, just);
    QFETCH(QStringList, removed);
    QFETCH(bool, over_cap);
    std::sort(files.begin(), files.end(),
              [](const BackupFile &a, const BackupFile &b) { return a.time < b.time; });
    const RetentionPlan plan = plan_retention(files, keep, cap, just);
    QCOMPARE(plan.remove, removed);
    QCOMPARE(plan.newest_exceeds_cap, over_cap);
    QVERIFY(!plan.remove.contains(just));
}

void TestBackup::retention_on_disk_ignores_other_files()
{
    QTemporaryDir dir;
    // 61 of our archives (keep 60), plus files that only look alike; modification times are the
    // reverse of the name times, so ordering by them would pick the wrong one.
    const QDateTime base(QDate(2024, 1, 1), QTime(12, 0, 0));
    for (int i = 0; i < 61; ++i) {
        const QString path = dir.filePath(backup_file_name(base.addSecs(i * 60), ".zip"));
        QVERIFY(write_file(path, "x"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(base.addDays(100 - i), QFileDevice::FileModificationTime));
    }
    QVERIFY(write_file(dir.filePath("backup_notes.zip"), "keep me"));
    QVERIFY(write_file(dir.filePath("other_20240101_000000.zip"), "keep me"));
    const QList<BackupFile> listed = list_backups(dir.path());
    QCOMPARE(listed.size(), 61);
    const QString newest = listed.last().name;
    const RetentionOutcome r = apply_retention(dir.path(), 60, false, 500, newest);
    QCOMPARE(r.deleted, 1);
    QVERIFY(!QFile::exists(dir.filePath(listed.first().name)));
    QVERIFY(QFile::exists(dir.filePath(newest)));
    QVERIFY(QFile::exists(dir.filePath("backup_notes.zip")));
    QVERIFY(QFile::exists(dir.filePath("other_20240101_000000.zip")));
}

void TestBackup::retention_on_disk_keeps_complete_backups()
{
    QTemporaryDir dir;
    // Two complete backups (one named before incomplete ones were marked), then two incomplete runs,
    // each with its list of missed files; keep 2.
    for (const char *name :
         {"backup_20240101_000000.zip", "backup_20240102_000000.zip", "backup_20240103_000000_incomplete.zip",
          "backup_20240103_000000_incomplete.txt", "backup_20240104_000000_incomplete.zip",
          "backup_20240104_000000_incomplete.txt"})
        QVERIFY(write_file(dir.filePath(name), "x"));
    const QList<BackupFile> listed = list_backups(dir.path());
    QCOMPARE(listed.size(), 4);
    QVERIFY(listed.at(0).complete && listed.at(1).complete);
    QVERIFY(!listed.at(2).complete && !listed.at(3).complete);
    const RetentionOutcome r =
        apply_retention(dir.path(), 2, false, 500, "backup_20240104_000000_incomplete.zip");
    QCOMPARE(r.deleted, 1);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
             (QStringList{"backup_20240101_000000.zip", "backup_20240102_000000.zip",
                          "backup_20240104_000000_incomplete.txt", "backup_20240104_000000_incomplete.zip"}));
}

void TestBackup::skipped_summary_caps_the_list()
{
    QList<BackupSkip> skipped;
    for (int i = 0; i < 25; ++i)
        skipped << BackupSkip{QStringLiteral("/src/f%1").arg(i), QStringLiteral("无法读取")};
    const QString text = skipped_summary(skipped);
    const QStringList lines = text.split('\n');
    QVERIFY2(lines.first().contains(QStringLiteral("25 项")), qPrintable(lines.first()));
    QCOMPARE(lines.size(), 1 + 20 + 1);
    QVERIFY(lines.at(1).contains(QDir::toNativeSeparators("/src/f0")));
    QVERIFY(lines.at(20).contains(QDir::toNativeSeparators("/src/f19")));
    QVERIFY(!text.contains(QDir::toNativeSeparators("/src/f20")));
    QVERIFY(lines.last().contains(QStringLiteral("…还有 5 个")));
    QCOMPARE(skipped_summary(skipped.mid(0, 2)).split('\n').size(), 3);
}

void TestBackup::external_archiver_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error_part");
    QTest::addColumn<QStringList>("missed"); // paths below the source; incomplete when not empty
    // "@ZIP@" is replaced by a real ZIP made by the built-in writer.
    QTest::newRow("success") << "cp \"@ZIP@\" \"$out\"; exit 0" << true << "" << QStringList{};
    QTest::newRow("tiny file with exit 0")
        << "printf x > \"$out\"; exit 0" << false << "压缩包无效" << QStringList{};
    QTest::newRow("large file that is no archive")
        << "head -c 5000 /dev/zero > \"$out\"; exit 0" << false << "压缩包无效" << QStringList{};
    QTest::newRow("failure after writing")
        << "cp \"@ZIP@\" \"$out\"; exit 2" << false << "返回码 2" << QStringList{};
    QTest::newRow("hang") << "printf partial > \"$out\"; sleep 30" << false << "超时" << QStringList{};
    // 7-Zip's warning code: the archive is there, but files are missing from it.
    QTest::newRow("warning names the files it could not read")
        << "cp \"@ZIP@\" \"$out\"; echo 'WARNING: errno=13 : Permission denied' >&2; echo 'a.txt' >&2;"
           " printf '\\nWARNINGS for files:\\n\\na.txt : errno=13 : Permission denied\\n"
           "----------------\\nWARNING: Cannot open 1 file\\n'; exit 1"
        << true << "" << QStringList{"a.txt"};
    QTest::newRow("warning without names")
        << "cp \"@ZIP@\" \"$out\"; echo 'WARNING: something'; exit 1" << true << "" << QStringList{""};
}

void TestBackup::external_archiver()
{
    QFETCH(QString, body);
    QFETCH(bool, ok);
    QFETCH(QString, error_part);
    QFETCH(QStringList, missed);
    QTemporaryDir dir;
    QVERIFY(write_file(dir.filePath("src/a.txt"), QByteArray(5000, 'a')));
    const QString good = dir.filePath("good.zip");
    QVERIFY(write_zip(good, {dir.filePath("src")}).ok);
    body.replace("@ZIP@", good);
    const QString program = fake_archiver(dir.path(), "fake7z", body);
    BackupArchiver tool{BackupArchiver::SevenZip, "7-Zip", program, ".zip"};
    BackupRunner runner(tool, dir.filePath("out"), {dir.filePath("src")}, {});
    runner.timeout_ms = 1500;
    const QDateTime when(QDate(2024, 6, 1), QTime(10, 0, 0));
    const BackupResult r = runner.run(when);
    QCOMPARE(r.ok, ok);
    QVERIFY2(r.error.contains(error_part), qPrintable(r.error));
    const bool incomplete = !missed.isEmpty();
    const QString archive = dir.filePath(incomplete ? "out/backup_20240601_100000_incomplete.zip"
                                                    : "out/backup_20240601_100000.zip");
    QCOMPARE(r.archive, archive);
    // A failed run leaves no partial archive that retention or the user could take for a backup.
    QCOMPARE(QFile::exists(archive), ok);
    if (ok)
        QCOMPARE(r.size, QFileInfo(archive).size());
    QCOMPARE(r.incomplete, incomplete);
    if (incomplete) {
        QVERIFY(!QFile::exists(dir.filePath("out/backup_20240601_100000.zip")));
        QStringList expected;
        for (const QString &m : missed)
            expected << QDir::cleanPath(dir.filePath("src") + '/' + m);
        QCOMPARE(skipped_paths(r.skipped), expected);
        // The list of what is missing stays beside the archive.
        QFile list(dir.filePath("out/backup_20240601_100000_incomplete.txt"));
        QVERIFY(list.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(list.readAll()).contains(QDir::toNativeSeparators(expected.first())));
    }
}

void TestBackup::special_files_data()
{
    QTest::addColumn<bool>("seven_zip");
    QTest::newRow("built-in writer") << false;
    QTest::newRow("7-Zip") << true;
}

// A FIFO (opening it would block), links to "/" and to a large folder outside (following them would
// walk the whole disk) and a file that cannot be read: the backup ends at once, stores the links as
// links, and says which files it missed. Both writers store the same entries.
void TestBackup::special_files()
{
#ifndef Q_OS_UNIX
    QSKIP("FIFOs and symbolic links as used here exist on Unix only");
#else
    QFETCH(bool, seven_zip);
    BackupArchiver tool{BackupArchiver::Builtin, "内置 ZIP", QString(), ".zip"};
    if (seven_zip) {
        const QString seven = QStandardPaths::findExecutable("7zz");
        if (seven.isEmpty())
            QSKIP("7zz is not installed, so the 7-Zip row cannot run");
        tool = BackupArchiver{BackupArchiver::SevenZip, "7-Zip", seven, ".zip"};
    }
    QTemporaryDir dir;
    const QString src = dir.filePath("proj");
    QVERIFY(write_file(src + "/main.txt", QByteArray(300, 'm')));
    QVERIFY(write_file(src + "/sub/b.txt", QByteArray(200, 'b')));
    QVERIFY(write_file(src + "/locked.txt", "cannot be read"));
    QVERIFY(write_file(src + "/tool.exe", "MZ"));
    QVERIFY(QDir().mkpath(src + "/emptydir"));
    QCOMPARE(::mkfifo(QFile::encodeName(src + "/sub/pipe").constData(), 0644), 0);
    QVERIFY(QFile::link("/", src + "/rootlink"));
    QVERIFY(QFile::link("/usr", src + "/biglink"));
    QVERIFY(QFile::link("main.txt", src + "/alink"));

    BackupRunner runner(tool, dir.filePath("out"), {src}, {".exe"});
    runner.timeout_ms = 20000;
    runner.readable = [](const QString &path) {
        return !path.endsWith("/locked.txt") && backup_file_readable(path);
    };
    QElapsedTimer clock;
    clock.start();
    const BackupResult r = runner.run(QDateTime(QDate(2024, 6, 1), QTime(10, 0, 0)));
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(r.incomplete);
    QCOMPARE(r.archive, dir.filePath("out/backup_20240601_100000_incomplete.zip"));
    QStringList missed = skipped_paths(r.skipped);
    missed.sort();
    QCOMPARE(missed, (QStringList{src + "/locked.txt", src + "/sub/pipe"}));

    const QMap<QString, QString> expected{
        {"main.txt", "file"},   {"sub", "dir"},           {"sub/b.txt", "file"},     {"emptydir", "dir"},
        {"rootlink", "link:/"}, {"biglink", "link:/usr"}, {"alink", "link:main.txt"}};
    // The built-in writer puts the folder's own name on top; 7-Zip packs the folder's content.
    QCOMPARE(zip_entries(r.archive, seven_zip ? QString() : QStringLiteral("proj")), expected);

    // The estimate counts what is packed.
    const SizeEstimate est = runner.estimate_total_size();
    QCOMPARE(est.files, 3); // main.txt, sub/b.txt, locked.txt (the estimate does not read files)
#endif
}

void TestBackup::seven_zip_leaves_output_folder_out()
{
    const QString seven = QStandardPaths::findExecutable("7zz");
    if (seven.isEmpty())
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString src = dir.filePath("proj");
    QVERIFY(write_file(src + "/main.txt", QByteArray(300, 'm')));
    QVERIFY(write_file(src + "/tool.exe", "MZ"));
    QVERIFY(write_file(src + "/auto_backup/backup_20200101_000000.zip", QByteArray(300, 'z')));
    QVERIFY(write_file(src + "/auto_backup/note.txt", "inside output"));
    QVERIFY(write_file(src + "/.git/config", "kept by 7-Zip"));
    BackupRunner runner({BackupArchiver::SevenZip, "7-Zip", seven, ".zip"}, src + "/auto_backup", {src},
                        {".exe"});
    const BackupResult r = runner.run(QDateTime(QDate(2024, 6, 1), QTime(10, 0, 0)));
    QVERIFY2(r.ok, qPrintable(r.error));
    QStringList names;
    QString error;
    QVERIFY(list_builtin(r.archive, &names, &error));
    QVERIFY(names.contains("main.txt"));
    QVERIFY(names.contains(".git/config"));
    for (const QString &n : names) {
        QVERIFY2(!n.startsWith("auto_backup"), qPrintable(n));
        QVERIFY2(!n.endsWith(".exe"), qPrintable(n));
    }
    // The estimate counts what is packed.
    const SizeEstimate est = runner.estimate_total_size();
    QCOMPARE(est.files, 2);
}

void TestBackup::builtin_writer_leaves_output_folder_out()
{
    QTemporaryDir dir;
    const QString src = dir.filePath("proj");
    QVERIFY(write_file(src + "/main.txt", QByteArray(300, 'm')));
    QVERIFY(write_file(src + "/out/old.txt", "in the output folder"));
    QVERIFY(write_file(src + "/.git/config", "left out by the built-in writer"));
    BackupRunner runner({BackupArchiver::Builtin, "内置 ZIP", QString(), ".zip"}, src + "/out",
                        {src, src + "/out/old.txt"}, {});
    const BackupResult r = runner.run(QDateTime(QDate(2024, 6, 1), QTime(10, 0, 0)));
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(r.log.join(' ').contains("old.txt")); // the source inside the output folder is reported
    QStringList names;
    QString error;
    QVERIFY(list_builtin(r.archive, &names, &error));
    QCOMPARE(names, (QStringList{"proj", "proj/main.txt"}));
}

void TestBackup::schedule_catch_up()
{
    QDateTime now(QDate(2024, 6, 1), QTime(8, 0, 0), Qt::UTC);
    BackupSchedule s([&] { return now; });
    s.start(300);
    QVERIFY(!s.due());
    QCOMPARE(s.remaining_s(), 300);
    now = now.addSecs(120);
    QCOMPARE(s.elapsed_s(), 120);
    QCOMPARE(BackupSchedule::countdown_text(s.remaining_s()), QStringLiteral("下次备份：03:00"));
    // The computer slept for an hour: one run is due, and after it the next is an interval away.
    now = now.addSecs(3600);
    QVERIFY(s.due());
    s.run_finished();
    QVERIFY(!s.due());
    QCOMPARE(s.remaining_s(), 300);

    // After a restart: the stored time has passed → made up for once.
    BackupSchedule r([&] { return now; });
    QVERIFY(r.resume(300, now.addSecs(-10).toMSecsSinceEpoch()));
    QVERIFY(r.due());
    r.run_finished();
    QVERIFY(!r.due());
    // Not yet due: nothing to make up; a stored time far ahead (clock set back) is pulled in.
    BackupSchedule f([&] { return now; });
    QVERIFY(!f.resume(300, now.addSecs(100).toMSecsSinceEpoch()));
    QCOMPARE(f.remaining_s(), 100);
    BackupSchedule b([&] { return now; });
    QVERIFY(!b.resume(300, now.addDays(3).toMSecsSinceEpoch()));
    QCOMPARE(b.remaining_s(), 300);
}

namespace {

WidgetRecordPtr backup_record(const QString &src, const QString &out)
{
    ConfigManager &config = ConfigManager::instance();

    auto rec = std::make_shared<WidgetRecord>();
    rec->id = QStringLiteral("w-backup01");
    rec->type = QStringLiteral("autobackup");
    rec->settings.insert("include_paths", QJsonArray{src});
    rec->settings.insert("out_dir", out);
    rec->settings.insert("tool_idx", 99); // past the end: the first entry, whatever this system has
    rec->settings.insert("large_mb", 0);
    QList<WidgetRecordPtr> widgets = config.get_home_widgets();
    widgets << rec;
    config.set_home_widgets(widgets);
    return rec;
}

WidgetRecordPtr find_record(const QString &id)
{
    for (const WidgetRecordPtr &r : ConfigManager::instance().get_home_widgets())
        if (r && r->id == id)
            return r;
    return nullptr;
}

} // namespace

void TestBackup::widget_views_share_one_schedule()
{
    TestBox box;
    QVERIFY(write_file(box.file("proj/a.txt"), QByteArray(1000, 'a')));
    const WidgetRecordPtr rec = backup_record(box.file("proj"), box.file("backups"));
    QDateTime now = QDateTime::currentDateTimeUtc();
    BackupController::set_clock([&] { return now; });

    auto *content = qobject_cast<AutoBackupWidget *>(create_widget(rec));
    QVERIFY(content);
    WidgetCard card(rec, content);
    QVERIFY(!content->full_view());
    EnlargedWidgetWindow *win = card.open_enlarged();
    auto *big = qobject_cast<AutoBackupWidget *>(win->content_widget());
    QVERIFY(big && big->full_view());
    QCOMPARE(big->controller(), content->controller());

    // Start in the enlarged view: the first backup runs at once.
    QSignalSpy finished(big->controller(), &BackupController::backup_finished);
    QTest::mouseClick(big->toggle_button(), Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.last().first().toInt(), int(BackupController::Done));
    QVERIFY(big->controller()->running());
    QCOMPARE(big->toggle_button()->text(), QStringLiteral("⏸ 停止自动备份"));
    QVERIFY(big->log_view()->toPlainText().contains(QStringLiteral("✅ 完成")));
    QCOMPARE(list_backups(box.file("backups")).size(), 1);
    QCOMPARE(content->status_label()->text(), QStringLiteral("运行中"));

    // Closing the enlarged window hands over to the rebuilt card widget: still one schedule.
    BackupController *ctl = big->controller();
    win->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto *rebuilt = qobject_cast<AutoBackupWidget *>(card.content_widget());
    QVERIFY(rebuilt);
    QCOMPARE(rebuilt->controller(), ctl);
    QVERIFY(rebuilt->controller()->running());

    // The next run comes from the wall clock: an interval later, exactly one more backup.
    now = now.addSecs(5 * 60 + 1);
    QVERIFY(finished.wait(20000));
    QCOMPARE(list_backups(box.file("backups")).size(), 2);
    QVERIFY(!ctl->schedule().due());
    ctl->stop_schedule();
    QCOMPARE(rec->settings.value("auto_running").toBool(true), false);
    BackupController::set_clock(nullptr);
}

void TestBackup::restart_resumes_and_catches_up_once()
{
    TestBox box;
    QVERIFY(write_file(box.file("proj/a.txt"), QByteArray(1000, 'a')));
    QDateTime now = QDateTime::currentDateTimeUtc();
    BackupController::set_clock([&] { return now; });
    {
        const WidgetRecordPtr rec = backup_record(box.file("proj"), box.file("backups"));
        rec->settings.insert("interval_min", 10);
        rec->settings.insert("resume_on_start", true); // "启动时继续"; without it the schedule stays stopped
        std::unique_ptr<AutoBackupWidget> w(qobject_cast<AutoBackupWidget *>(create_widget(rec)));
        w->set_full_view(true);
        QSignalSpy finished(w->controller(), &BackupController::backup_finished);
        w->controller()->start_schedule(w.get());
        QVERIFY(finished.wait(20000));
        QVERIFY(ConfigManager::instance().save());
    }
    // The program was closed for two hours.
    ConfigManager::reset_instance();

    now = now.addSecs(2 * 3600);
    const WidgetRecordPtr again = find_record("w-backup01");
    QVERIFY(again);
    QCOMPARE(again->settings.value("interval_min").toInt(), 10);
    QVERIFY(again->settings.value("auto_running").toBool());
    QVERIFY(again->settings.contains("last_success"));

    std::unique_ptr<AutoBackupWidget> w(qobject_cast<AutoBackupWidget *>(create_widget(again)));
    w->set_full_view(true);
    BackupController *ctl = w->controller();
    QVERIFY(ctl->running());
    QVERIFY(ctl->log_lines().join('\n').contains(QStringLiteral("补做错过的定时备份")));
    QVERIFY(ctl->last_success_text() != QStringLiteral("上次备份：--"));
    QSignalSpy finished(ctl, &BackupController::backup_finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(list_backups(box.file("backups")).size(), 2);
    // Once: the next run is a whole interval after the catch-up.
    QTest::qWait(2500);
    QCOMPARE(finished.size(), 1);
    QVERIFY(ctl->schedule().remaining_s() > 590);
    ctl->stop_schedule();
    BackupController::set_clock(nullptr);
}

// A backup that missed a file shows so in the status, the count of backups and the log, and still
// does after a restart.
void TestBackup::widget_shows_incomplete_backup_across_restart()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a FIFO");
#else
    TestBox box;
    QVERIFY(write_file(box.file("proj/a.txt"), QByteArray(1000, 'a')));
    QCOMPARE(::mkfifo(QFile::encodeName(box.file("proj/pipe")).constData(), 0644), 0);
    {
        const WidgetRecordPtr rec = backup_record(box.file("proj"), box.file("backups"));
        std::unique_ptr<AutoBackupWidget> w(qobject_cast<AutoBackupWidget *>(create_widget(rec)));
        w->set_full_view(true);
        QSignalSpy finished(w->controller(), &BackupController::backup_finished);
        QTest::mouseClick(w->now_button(), Qt::LeftButton);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.last().first().toInt(), int(BackupController::Incomplete));
        const QString log = w->log_view()->toPlainText();
        QVERIFY2(log.contains(QStringLiteral("备份不完整")), qPrintable(log));
        QVERIFY2(log.contains(QDir::toNativeSeparators(box.file("proj/pipe"))), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("✅")), qPrintable(log));
        QVERIFY2(w->last_label()->text().contains(QStringLiteral("不完整，跳过 1 项")),
                 qPrintable(w->last_label()->text()));
        QVERIFY2(w->count_label()->text().contains(QStringLiteral("1 份不完整")),
                 qPrintable(w->count_label()->text()));
        const QList<BackupFile> files = list_backups(box.file("backups"));
        QCOMPARE(files.size(), 1);
        QVERIFY(!files.first().complete);
        QVERIFY(ConfigManager::instance().save());
    }
    ConfigManager::reset_instance();
    const WidgetRecordPtr again = find_record("w-backup01");
    QVERIFY(again);
    std::unique_ptr<AutoBackupWidget> w(qobject_cast<AutoBackupWidget *>(create_widget(again)));
    QVERIFY2(w->last_label()->text().contains(QStringLiteral("不完整")), qPrintable(w->last_label()->text()));
    QVERIFY2(w->last_label()->toolTip().contains(QDir::toNativeSeparators(box.file("proj/pipe"))),
             qPrintable(w->last_label()->toolTip()));
    QVERIFY2(w->count_label()->text().contains(QStringLiteral("1 份不完整")),
             qPrintable(w->count_label()->text()));
#endif
}

QTEST_MAIN(TestBackup)
#include "test_backup.moc"
