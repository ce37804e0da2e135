// Replacing the program's files so that a kill at any instant leaves a whole program: a table of
// kill points through the apply's stop hook, each followed by the recovery that the next start
// runs; a failed rename put back from the backup; the backup kept for "回退到上一版本" and the
// roll-back with its own kill points; the user-data folder rule without regard to case.
#include "update/apply_helper.h"
#include "update/update_package.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

using namespace vexlo;

Q_DECLARE_METATYPE(vexlo::RecoveryResult)

namespace {

using Files = QMap<QString, QByteArray>;

void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

void write_files(const QString &root, const Files &files)
{
    for (auto it = files.begin(); it != files.end(); ++it)
        write_file(root + "/" + it.key(), it.value());
}

// Every file under `root` with its bytes; folders only through their files, empty folders as "dir/".
Files read_tree(const QString &root)
{
    Files out;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = base.relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            if (QDir(path).isEmpty())
                out.insert(rel + "/", QByteArray());
            continue;
        }
        QFile f(path);
        out.insert(rel, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
    }
    return out;
}

QString describe(const Files &files)
{
    QStringList lines;
    for (auto it = files.begin(); it != files.end(); ++it)
        lines << it.key() + " = " + QString::fromUtf8(it.value());
    return lines.join("\n");
}

// The program as installed: version 1. The user's configuration lies in the program folder too,
// as it does in a portable installation.
const Files OLD_PROGRAM{{"app_version.json", R"({"version": "1.0", "version_code": 100})"},
                        {"vexlo", "old executable"},
                        {"lib/libcore.so", "old core"},
                        {"lib/libextra.so", "old extra, not in the update"},
                        {"更新说明.txt", "old notes"},
                        {"config/settings.json", "{\"mine\": true}"}};
// The update's files: three replace, two are new (one in a new folder), and a configuration that
// must never arrive.
const Files PACKAGE{{"app_version.json", R"({"version": "2.0", "version_code": 200})"},
                    {"vexlo", "new executable"},
                    {"lib/libcore.so", "new core"},
                    {"更新说明.txt", "new notes"},
                    {"plugins/media/libplayer.so", "new player"},
                    {"zz_last.txt", "new last"},
                    {"config/settings.json", "{\"from\": \"package\"}"}};

Files new_program()
{
    Files f = OLD_PROGRAM;
    for (auto it = PACKAGE.begin(); it != PACKAGE.end(); ++it) {
        if (!it.key().startsWith("config/"))
            f.insert(it.key(), it.value());
    }
    return f;
}

struct Fixture
{
    QTemporaryDir root;
    QString source() const { return root.path() + "/extract"; }
    QString target() const { return root.path() + "/program"; }
    QString box() const { return root.path() + "/box"; }
    QStringList log;

    void set_up()
    {
        write_files(source(), PACKAGE);
        write_files(target(), OLD_PROGRAM);
        QDir().mkpath(box());
    }
    ApplyOutcome apply(const std::function<bool(const QString &)> &stop_at = {})
    {
        ApplyOptions o;
        o.log = [this](const QString &l) { log << l; };
        o.stop_at = stop_at;
        o.versions = {{"from_version", "1.0"},
                      {"from_version_code", 100},
                      {"to_version", "2.0"},
                      {"to_version_code", 200}};
        return apply_update_files(source(), target(), update_backup_path(box()), o);
    }
    RecoveryResult recover()
    {
        return recover_interrupted_update(box(), [this](const QString &l) { log << l; });
    }
};

} // namespace

class TestUpdateApply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kill_points_leave_old_or_new_data();
    void kill_points_leave_old_or_new();
    void failed_rename_restores_from_backup();
    void roll_back_to_previous_version_data();
    void roll_back_to_previous_version();
    void user_data_folders_data();
    void user_data_folders();
};

void TestUpdateApply::kill_points_leave_old_or_new_data()
{
    QTest::addColumn<QString>("point");
    QTest::addColumn<bool>("expect_new");
    QTest::addColumn<RecoveryResult>("expected");
    // Until every new copy is on disk the old program stays; from then on, the update is finished.
    QTest::newRow("after the backup") << "backed-up" << false << RecoveryResult::RolledBack;
    QTest::newRow("while writing new copies")
        << "staged:plugins/media/libplayer.so" << false << RecoveryResult::RolledBack;
    QTest::newRow("all copies written, no rename yet") << "swapping" << true << RecoveryResult::Finished;
    QTest::newRow("between two renames") << "swapped:lib/libcore.so" << true << RecoveryResult::Finished;
    QTest::newRow("in a new folder") << "swapped:plugins/media/libplayer.so" << true
                                     << RecoveryResult::Finished;
    QTest::newRow("before the version file") << "before-version-file" << true << RecoveryResult::Finished;
    QTest::newRow("after the last rename") << "swapped-all" << true << RecoveryResult::Finished;
    QTest::newRow("no kill") << "" << true << RecoveryResult::Nothing;
}

void TestUpdateApply::kill_points_leave_old_or_new()
{
    QFETCH(QString, point);
    QFETCH(bool, expect_new);
    QFETCH(RecoveryResult, expected);
    Fixture fx;
    fx.set_up();
    bool stopped = false;
    const ApplyOutcome o = fx.apply([&](const QString &p) {
        if (p == point)
            stopped = true;
        return p == point;
    });
    QCOMPARE(stopped, !point.isEmpty());
    QCOMPARE(o.ok, point.isEmpty());

    // Right after the kill, before any recovery: every file of the program folder is a whole old
    // or a whole new one (a start now finds a program), and the version file is never newer
    // than the files it speaks for.
    const Files killed = read_tree(fx.target());
    const Files fresh = new_program();
    for (auto it = killed.begin(); it != killed.end(); ++it) {
        if (it.key().endsWith(".vexlo-new") || it.key().endsWith("/"))
            continue;
        QVERIFY2(OLD_PROGRAM.value(it.key()) == it.value() || fresh.value(it.key()) == it.value(),
                 qPrintable(it.key() + ": " + it.value()));
    }
    QVERIFY(killed.contains("vexlo"));
    if (killed.value("app_version.json") == PACKAGE.value("app_version.json")) {
        for (const QString &f : fresh.keys())
            QCOMPARE(killed.value(f), fresh.value(f));
    }

    // The next start: the old program or the new one, whole, with nothing of ours left over.
    QCOMPARE(fx.recover(), expected);
    const Files after = read_tree(fx.target());
    QVERIFY2(after == (expect_new ? fresh : OLD_PROGRAM),
             qPrintable(describe(after) + "\n--- log:\n" + fx.log.join('\n')));
    QVERIFY(!QFileInfo::exists(update_journal_path(fx.box())));
    QCOMPARE(fx.recover(), RecoveryResult::Nothing);
    // Only a finished update keeps its backup, for going back to the previous version.
    QCOMPARE(!previous_version_record(fx.box(), fx.target()).isEmpty(), expect_new);
    if (!expect_new)
        QVERIFY(!QFileInfo::exists(update_backup_path(fx.box())));
}

void TestUpdateApply::failed_rename_restores_from_backup()
{
    Fixture fx;
    fx.set_up();
    // A folder where the update brings a file: its rename fails after others have been renamed.
    write_file(fx.source() + "/zz_last.txt", "new last");
    write_file(fx.target() + "/zz_last.txt/occupied", "in the way");
    Files before = read_tree(fx.target());
    const ApplyOutcome o = fx.apply();
    QVERIFY(!o.ok);
    QVERIFY2(o.error.contains("zz_last.txt"), qPrintable(o.error));
    QVERIFY2(fx.log.join('\n').contains("已从备份恢复原文件"), qPrintable(fx.log.join('\n')));
    QVERIFY2(read_tree(fx.target()) == before, qPrintable(describe(read_tree(fx.target()))));
    QVERIFY(!QFileInfo::exists(update_journal_path(fx.box())));
    QCOMPARE(fx.recover(), RecoveryResult::Nothing);
}

void TestUpdateApply::roll_back_to_previous_version_data()
{
    QTest::addColumn<QString>("point");
    QTest::addColumn<bool>("expect_old");
    QTest::newRow("whole roll-back") << "" << true;
    QTest::newRow("killed while copying back") << "staged:lib/libcore.so" << false;
    QTest::newRow("killed between two renames") << "swapped:lib/libcore.so" << true;
    QTest::newRow("killed before the version file") << "before-version-file" << true;
}

void TestUpdateApply::roll_back_to_previous_version()
{
    QFETCH(QString, point);
    QFETCH(bool, expect_old);
    Fixture fx;
    fx.set_up();
    QVERIFY(fx.apply().ok);
    const QJsonObject record = previous_version_record(fx.box(), fx.target());
    QCOMPARE(record.value("versions").toObject().value("from_version").toString(), QString("1.0"));
    // Another program folder has no previous version here.
    QVERIFY(previous_version_record(fx.box(), fx.root.path() + "/elsewhere").isEmpty());

    ApplyOptions o;
    o.log = [&fx](const QString &l) { fx.log << l; };
    o.stop_at = [&point](const QString &p) { return p == point; };
    const ApplyOutcome r = roll_back_update_files(update_backup_path(fx.box()), fx.target(), o);
    QCOMPARE(r.ok, point.isEmpty());
    fx.recover();
    const Files after = read_tree(fx.target());
    // The files the update added are gone again, with the folders made for them.
    QVERIFY2(after == (expect_old ? OLD_PROGRAM : new_program()),
             qPrintable(describe(after) + "\n--- log:\n" + fx.log.join('\n')));
    QVERIFY(!QFileInfo::exists(update_journal_path(fx.box())));
    // After going back there is nothing more to go back to; an interrupted copy keeps the offer.
    QCOMPARE(previous_version_record(fx.box(), fx.target()).isEmpty(), expect_old);
}

void TestUpdateApply::user_data_folders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("sensitive");
    QTest::addColumn<bool>("insensitive");
    QTest::newRow("configuration") << "config/settings.json" << true << true;
    QTest::newRow("configuration, other case") << "Config/settings.json" << false << true;
    QTest::newRow("two-part folder, other case") << "Resources/Defaults/nav.json" << false << true;
    QTest::newRow("user icons") << "用户图标/a.png" << true << true;
    QTest::newRow("a program file") << "configure.txt" << false << false;
    QTest::newRow("a prefix only") << "config2/x" << false << false;
}

void TestUpdateApply::user_data_folders()
{
    QFETCH(QString, path);
    QFETCH(bool, sensitive);
    QFETCH(bool, insensitive);
    QCOMPARE(is_user_data_path(path, Qt::CaseSensitive), sensitive);
    QCOMPARE(is_user_data_path(path, Qt::CaseInsensitive), insensitive);
}

QTEST_GUILESS_MAIN(TestUpdateApply)
#include "tst_update_apply.moc"
