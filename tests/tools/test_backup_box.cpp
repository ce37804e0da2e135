// The scheduled backup and its box: a schedule stays stopped after a restart unless "启动时继续" is
// on, paths into the box are kept relative to it, and a schedule that comes with data imported into
// another box neither starts by itself nor writes anywhere but into the new box.
#include "test_box.h"

#include "core/config_manager.h"
#include "home/widget_registry.h"
#include "tools/auto_backup_widget.h"
#include "tools/backup_runner.h"
#include "tools/tool_widgets.h"
#include "transfer/data_transfer.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vexlo;

namespace {

bool write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

const QString RECORD_ID = QStringLiteral("w-backupbox");

WidgetRecordPtr add_backup_record(const QString &src, const QString &out)
{
    ConfigManager &config = ConfigManager::instance();
    auto rec = std::make_shared<WidgetRecord>();
    rec->id = RECORD_ID;
    rec->type = QStringLiteral("autobackup");
    rec->settings.insert(QStringLiteral("include_paths"), QJsonArray{src});
    rec->settings.insert(QStringLiteral("out_dir"), out);
    rec->settings.insert(QStringLiteral("tool_idx"), 99); // the first archiver, whatever this system has
    rec->settings.insert(QStringLiteral("large_mb"), 0);
    QList<WidgetRecordPtr> widgets = config.get_home_widgets();
    widgets << rec;
    config.set_home_widgets(widgets);
    return rec;
}

// The record wherever it is (a merge may add the imported home column beside the box's own).
WidgetRecordPtr find_record()
{
    for (const NavItemPtr &n : ConfigManager::instance().nav_items())
        for (const WidgetRecordPtr &w : n->widgets)
            if (w && w->id == RECORD_ID)
                return w;
    return nullptr;
}

std::unique_ptr<AutoBackupWidget> full_widget(const WidgetRecordPtr &rec)
{
    std::unique_ptr<AutoBackupWidget> w(qobject_cast<AutoBackupWidget *>(create_widget(rec)));
    if (w)
        w->set_full_view(true);
    return w;
}

// Points the box at `dir` for a scope.
class BoxScope
{
public:
    explicit BoxScope(const QString &dir) : m_previous(qgetenv("VEXLO_BOX_DIR"))
    {
        qputenv("VEXLO_BOX_DIR", dir.toUtf8());
        ConfigManager::reset_instance();
    }
    ~BoxScope()
    {
        ConfigManager::reset_instance();
        qputenv("VEXLO_BOX_DIR", m_previous);
    }

private:
    QByteArray m_previous;
};

} // namespace

Q_DECLARE_METATYPE(vexlo::ImportMode)

class TestBackupBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { register_tool_widgets(); }
    void restart_leaves_schedule_stopped_data();
    void restart_leaves_schedule_stopped();
    void paths_into_box_stored_relative();
    void imported_schedule_stays_in_new_box_data();
    void imported_schedule_stays_in_new_box();
};

void TestBackupBox::restart_leaves_schedule_stopped_data()
{
    QTest::addColumn<bool>("resume_on_start");
    QTest::newRow("default: stays stopped") << false;
    QTest::newRow("启动时继续: goes on") << true;
}

void TestBackupBox::restart_leaves_schedule_stopped()
{
    QFETCH(bool, resume_on_start);
    TestBox box;
    QVERIFY(write_file(box.file(QStringLiteral("proj/a.txt")), QByteArray(1000, 'a')));
    QDateTime now = QDateTime::currentDateTimeUtc();
    BackupController::set_clock([&] { return now; });
    {
        const WidgetRecordPtr rec =
            add_backup_record(box.file(QStringLiteral("proj")), box.file(QStringLiteral("backups")));
        std::unique_ptr<AutoBackupWidget> w = full_widget(rec);
        QVERIFY(w);
        QVERIFY(!w->resume_box()->isChecked()); // off unless chosen
        if (resume_on_start)
            QTest::mouseClick(w->resume_box(), Qt::LeftButton);
        QCOMPARE(rec->settings.value(QStringLiteral("resume_on_start")).toBool(false), resume_on_start);
        QSignalSpy finished(w->controller(), &BackupController::backup_finished);
        QTest::mouseClick(w->toggle_button(), Qt::LeftButton);
        QVERIFY(finished.wait(20000));
        QVERIFY(w->controller()->running());
        QVERIFY(ConfigManager::instance().save());
    }
    // The program was closed for two hours, then started again.
    ConfigManager::reset_instance();
    now = now.addSecs(2 * 3600);
    const WidgetRecordPtr again = find_record();
    QVERIFY(again);
    std::unique_ptr<AutoBackupWidget> w = full_widget(again);
    BackupController *ctl = w->controller();
    QCOMPARE(w->resume_box()->isChecked(), resume_on_start);
    QCOMPARE(ctl->running(), resume_on_start);
    QSignalSpy finished(ctl, &BackupController::backup_finished);
    if (resume_on_start) {
        QVERIFY(ctl->log_lines().join('\n').contains(QStringLiteral("自动备份继续运行")));
        QVERIFY(finished.wait(20000)); // the missed run, made up for once
        QCOMPARE(list_backups(box.file(QStringLiteral("backups"))).size(), 2);
        ctl->stop_schedule();
    } else {
        QCOMPARE(w->toggle_button()->text(), QStringLiteral("▶ 开始自动备份"));
        QCOMPARE(w->status_label()->text(), QStringLiteral("已停止"));
        QVERIFY(!again->settings.value(QStringLiteral("auto_running")).toBool(true));
        QVERIFY(!ctl->log_lines().join('\n').contains(QStringLiteral("继续运行")));
        QTest::qWait(2500); // ticks would have started the missed run by now
        QCOMPARE(finished.size(), 0);
        QCOMPARE(list_backups(box.file(QStringLiteral("backups"))).size(), 1);
    }
    BackupController::set_clock(nullptr);
}

void TestBackupBox::paths_into_box_stored_relative()
{
    TestBox box;
    const WidgetRecordPtr rec =
        add_backup_record(box.file(QStringLiteral("proj")), box.file(QStringLiteral("backups")));
    std::unique_ptr<AutoBackupWidget> w = full_widget(rec);
    QVERIFY(w);
    w->out_edit()->setText(QDir::toNativeSeparators(box.file(QStringLiteral("备份/每日"))));
    Q_EMIT w->out_edit()->editingFinished();
    QCOMPARE(rec->settings.value(QStringLiteral("out_dir")).toString(), QStringLiteral("备份/每日"));
    // Read back against the box.
    QCOMPARE(w->controller()->settings().out_dir, box.file(QStringLiteral("备份/每日")));
    // A folder outside the box is the user's own and stays as chosen.
    QTemporaryDir outside;
    w->out_edit()->setText(outside.path());
    Q_EMIT w->out_edit()->editingFinished();
    QCOMPARE(rec->settings.value(QStringLiteral("out_dir")).toString(), outside.path());
}

void TestBackupBox::imported_schedule_stays_in_new_box_data()
{
    QTest::addColumn<ImportMode>("mode");
    QTest::newRow("merge") << ImportMode::Merge;
    QTest::newRow("replace") << ImportMode::Replace;
}

void TestBackupBox::imported_schedule_stays_in_new_box()
{
    QFETCH(ImportMode, mode);
    QTemporaryDir tmp;
    const QString old_box = tmp.path() + QStringLiteral("/旧电脑/Vexlo");
    const QString new_box = tmp.path() + QStringLiteral("/新电脑/别处/Vexlo");
    // Relative paths must never land in the working folder either.
    const QString cwd = tmp.path() + QStringLiteral("/cwd");
    QVERIFY(QDir().mkpath(cwd));
    const QString previous_cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd));
    const auto restore_cwd = qScopeGuard([&] { QDir::setCurrent(previous_cwd); });

    const QString zip = tmp.path() + QStringLiteral("/数据.zip");
    {
        BoxScope scope(old_box);
        QVERIFY(write_file(old_box + QStringLiteral("/用户文本/a.txt"), QByteArray(1000, 'a')));
        // A running schedule, with "启动时继续" on, stored with absolute paths as earlier versions did.
        const WidgetRecordPtr rec = add_backup_record(old_box + QStringLiteral("/用户文本"),
                                                      old_box + QStringLiteral("/auto_backup"));
        rec->settings.insert(QStringLiteral("auto_running"), true);
        rec->settings.insert(QStringLiteral("resume_on_start"), true);
        rec->settings.insert(QStringLiteral("next_due"),
                             double(QDateTime::currentDateTimeUtc().addSecs(-60).toMSecsSinceEpoch()));
        QVERIFY(ConfigManager::instance().save());
        const ExportResult er = export_data(old_box, zip);
        QVERIFY2(er.ok, qPrintable(er.error));
    }

    BoxScope scope(new_box);
    ConfigManager::instance(); // the new box has its own configuration already
    const ImportPreview p = inspect_import(zip, new_box);
    QVERIFY2(p.ok, qPrintable(p.error));
    const ApplyResult ar = apply_import(p, new_box, mode);
    QVERIFY2(ar.ok, qPrintable(ar.error));
    ConfigManager::reset_instance(); // the configuration is read again after an import

    const WidgetRecordPtr rec = find_record();
    QVERIFY(rec);
    std::unique_ptr<AutoBackupWidget> w = full_widget(rec);
    QVERIFY(w);
    BackupController *ctl = w->controller();
    // Set up for the old box: not started here by itself.
    QVERIFY(!ctl->running());
    QCOMPARE(ctl->settings().out_dir, new_box + QStringLiteral("/auto_backup"));
    QCOMPARE(ctl->settings().include_paths, QStringList{new_box + QStringLiteral("/用户文本")});
    QSignalSpy finished(ctl, &BackupController::backup_finished);
    QTest::mouseClick(w->now_button(), Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.last().first().toInt(), int(BackupController::Done));
    QCOMPARE(list_backups(new_box + QStringLiteral("/auto_backup")).size(), 1);
    QVERIFY(!QFileInfo::exists(old_box + QStringLiteral("/auto_backup")));
    QCOMPARE(QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

QTEST_MAIN(TestBackupBox)
#include "test_backup_box.moc"
