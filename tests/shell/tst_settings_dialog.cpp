// The settings dialog's switches and the cache maintenance: clean-up question, deletion, and the
// cache and transcode progress report.
#include "core/config_manager.h"
#include "core/json_file.h"
#include "shell/cache_maintenance.h"
#include "shell/settings_dialog.h"
#include "test_box.h"
#include "transfer/data_transfer.h"
#include "transfer/transfer_dialogs.h"
#include "ui/theme_chooser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

using namespace vexlo;

namespace {

// Creates the parent folders first, because opening a file for writing does not create them.
// resize() then sets the length without any content being written, which is enough for tests that
// look at names and sizes. A failing QVERIFY marks the test as failed but returns from this helper
// only, not from the caller.
void write_sized(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(size));
}

// Reads the settings file from disk instead of asking cfg, so a test sees what was really saved
// and not just what is in memory. Without a JSON object in the file the result is an empty object,
// and lookups fall back to their defaults.
QJsonObject saved_settings(const ConfigManager &cfg)
{
    return read_json_file(cfg.settings_path()).value.toObject();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test of its own: it fills the table whose rows the slot of the same name then runs through, one
// call per row.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void format_usage_data();
    void format_usage();
    void report_totals_and_queues();
    void cleanup_question_lists_fifteen();
    void clearable_files_and_deletion();
    void controls_start_from_stored_values();
    void ok_stores_everything_in_order();
    void cancel_stores_nothing();
    void ok_after_import_stores_the_imported_values();
    void monitor_switch_enables_its_controls();
    void rollback_row_data();
    void rollback_row();
    void manual_cleanup_dialogs();
    void progress_report_dialog_fills_in_background();
};

void TestSettingsDialog::format_usage_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << qint64(0) << 0 << "空";
    // The file count decides between "空" and a figure: zero bytes in two files is still a usage of
    // "0 B".
    QTest::newRow("zero-byte files") << qint64(0) << 2 << "0 B (2 文件)";
    QTest::newRow("bytes") << qint64(1023) << 1 << "1023 B (1 文件)";
    // 6120 bytes are about 5.98 KB; the fraction is cut off, not rounded, so the text says 5 KB.
    QTest::newRow("kilobytes") << qint64(1024 * 5 + 1000) << 3 << "5 KB (3 文件)";
    // One byte short of 2 MB still counts as 1 MB, which would read 2 MB if the value were
    // rounded.
    QTest::newRow("megabytes rounded down") << qint64(1048576 * 2 - 1) << 4 << "1 MB (4 文件)";
}

void TestSettingsDialog::format_usage()
{
    QFETCH(qint64, bytes);
    QFETCH(int, files);
    QFETCH(QString, text);
    QCOMPARE(vexlo::format_usage(bytes, files), text);
}

void TestSettingsDialog::report_totals_and_queues()
{
    QueueStatus busy{true, 3, 1, "trailer.mp4"};
    // The second value of each entry says whether the folder exists. "视频区" is missing and "音乐" is
    // present but empty, and the report has to treat the two differently.
    const QList<FolderUsage> usage{{"游戏视频", true, 1024LL * 1048576, 10},
                                   {"视频区", false, 0, 0},
                                   {"游戏封面", true, 512LL * 1048576, 2},
                                   {"音乐", true, 0, 0}};
    const QString text = progress_report(busy, QueueStatus{}, usage);
    const QStringList lines = text.split('\n');
    QCOMPARE(lines.at(0), QString("═══ 游戏视频转码队列 ═══"));
    QCOMPARE(lines.at(1), QString("  状态: 运行中"));
    QCOMPARE(lines.at(2), QString("  待处理: 3  |  失败: 1"));
    QCOMPARE(lines.at(3), QString("  当前: trailer.mp4"));
    // The second queue is a default QueueStatus: it must read as idle and show a dash where the
    // current file would be.
    QCOMPARE(lines.at(6), QString("  状态: 空闲"));
    QCOMPARE(lines.at(8), QString("  当前: —"));
    QVERIFY(!text.contains("视频区:")); // folders that do not exist are left out
    QVERIFY(text.contains("  音乐: 空"));
    // 1024 MB + 512 MB = 1536 MB, and 1536 / 1024 = 1.5 for the GB figure in brackets.
    QCOMPARE(lines.last(), QString("  合计: 1536 MB (1.5 GB)"));
    // A small total stands alone, without the GB figure in brackets.
    QCOMPARE(progress_report({}, {}, {{"x", true, 1048576, 1}}).split('\n').last(), QString("  合计: 1 MB"));
}

void TestSettingsDialog::cleanup_question_lists_fifteen()
{
    QList<CacheFile> files;
    // Sizes fall from 40 KB for f0 to 2 KB for f19, so the list is already in descending order.
    // Odd numbers are videos, which makes ten of them.
    for (int i = 0; i < 20; ++i)
        files << CacheFile{"/x", QString("f%1.%2").arg(i).arg(i % 2 ? "mp4" : "jpg"), 2048LL * (20 - i),
                           i % 2 == 1};
    const QStringList lines = cleanup_question(files).split('\n');
    // The sizes add up to 2 KB * (20 + 19 + … + 1) = 420 KB, which is cut to 0 MB. The ten videos
    // take 200 KB of that and show 0 MB as well.
    QCOMPARE(lines.at(0), QString("共 20 个缓存文件，合计 0 MB"));
    QCOMPARE(lines.at(1), QString("其中视频文件 10 个，合计 0 MB"));
    QCOMPARE(lines.at(2), QString());
    QCOMPARE(lines.at(3), QString("  f0.jpg  (40 KB)"));
    QCOMPARE(lines.at(17), QString("  f14.jpg  (12 KB)"));
    QCOMPARE(lines.at(18), QString("  … 还有 5 个文件"));
    QCOMPARE(lines.last(), QString("请选择清理方式："));
}

void TestSettingsDialog::clearable_files_and_deletion()
{
    QTemporaryDir box;
    const QString videos = box.path() + "/用户视频/游戏预告缓存/";
    const QString covers = box.path() + "/用户图标/game_center_cache/";
    // A cache file is named with twelve lower-case hexadecimal digits and an extension. The
    // extension may be in upper case, as here, while the digits may not.
    write_sized(videos + "0123456789ab.MP4", 3000);
    // An unfinished download is cleared too, and the .mp4 before .part makes it count as a video.
    write_sized(videos + "abcdef012345.mp4.part", 100);
    write_sized(videos + "sub/aaaaaaaaaaaa.mp4", 5000); // subfolders are not entered
    write_sized(covers + "fedcba987654.jpg", 2000);
    write_sized(box.path() + "/用户视频/视频区缓存/bbbbbbbbbbbb.mp4", 9000); // not cleared by hand
    // Files the program never names so: the user's own, whatever folder they were put in.
    const QStringList users_files{videos + "我的视频.mp4", videos + "0123456789AB.mp4",
                                  videos + "0123456789abc.mp4", videos + "trailer (2).mp4",
                                  covers + "Holiday.jpg"};
    for (const QString &f : users_files)
        write_sized(f, 8000);
    // The three files come back largest first across both folders: 3000, 2000 and 100 bytes.
    const QList<CacheFile> files = collect_clearable_files(box.path());
    QCOMPARE(files.size(), 3);
    QCOMPARE(files.at(0).name, QString("0123456789ab.MP4"));
    QCOMPARE(files.at(1).name, QString("fedcba987654.jpg"));
    QCOMPARE(files.at(2).name, QString("abcdef012345.mp4.part"));
    QVERIFY(files.at(0).is_video && files.at(2).is_video && !files.at(1).is_video);

    // With true only entries marked is_video are removed: 3000 + 100 = 3100 bytes freed, and the
    // cover stays.
    const CleanupResult videos_only = delete_cache_files(files, true);
    QCOMPARE(videos_only.deleted, 2);
    QCOMPARE(videos_only.freed, qint64(3100));
    QVERIFY(QFile::exists(covers + "fedcba987654.jpg"));
    QVERIFY(QFile::exists(videos + "sub/aaaaaaaaaaaa.mp4"));
    // The folders are read again, so the list now holds just the cover that the first pass left.
    // Its 2000 bytes show as 0 MB in the report.
    const CleanupResult rest = delete_cache_files(collect_clearable_files(box.path()), false);
    QCOMPARE(rest.deleted, 1);
    QCOMPARE(cleanup_report(rest), QString("已清理 1 个文件，释放 0 MB。"));
    QVERIFY(QFile::exists(box.path() + "/用户视频/视频区缓存/bbbbbbbbbbbb.mp4"));
    for (const QString &f : users_files)
        QVERIFY2(QFile::exists(f), qPrintable(f));
    QVERIFY(collect_clearable_files(box.path()).isEmpty());
    // A file that vanished meanwhile is skipped.
    QCOMPARE(delete_cache_files({CacheFile{box.path() + "/gone.mp4", "gone.mp4", 10, true}}, false).deleted,
             0);
}

void TestSettingsDialog::controls_start_from_stored_values()
{
    TestBox box;
    ConfigManager &cfg = ConfigManager::instance();
    cfg.set_value("click_mode", "single");
    cfg.set_value("music_source", "local");
    cfg.set_value("close_to_tray", true);
    // Deliberately below the lowest value the threshold control accepts, to see what the dialog
    // makes of it.
    cfg.set_value("cache_threshold_mb", 10);
    cfg.set_value("cache_monitor_enabled", false);
    cfg.set_value("cache_notify", true);
    // OK is not pressed in this test, so the autostart callback can be left empty.
    SettingsDialog dlg(cfg, box.path(), {});
    QCOMPARE(dlg.click_mode_box()->currentText(), QString("单击打开"));
    QCOMPARE(dlg.music_box()->currentText(), QString("本地文件"));
    QVERIFY(dlg.tray_box()->isChecked());
    QVERIFY(!dlg.autostart_box()->isChecked());
    // The stored 10 is raised to the control's minimum of 50.
    QCOMPARE(dlg.threshold_box()->value(), 50);
    // The monitor is off, yet the notify switch still shows its stored state instead of appearing
    // unchecked.
    QVERIFY(dlg.notify_box()->isChecked());
}

void TestSettingsDialog::ok_stores_everything_in_order()
{
    TestBox box;
    ConfigManager &cfg = ConfigManager::instance();
    cfg.set_value("cache_threshold_mb", 10);
    cfg.set_value("cache_notify", true);
    cfg.save();
    const QString theme_before = cfg.theme();
    bool autostart_seen = false;
    bool autostart_value = false;
    // The callback reads the setting at the moment it is called. It can only see true if the
    // dialog has written the new switch to cfg before calling, and that order is what this test is
    // about.
    SettingsDialog dlg(cfg, box.path(), [&] {
        autostart_seen = true;
        autostart_value = json_bool(cfg.value("autostart"));
    });
    dlg.autostart_box()->setChecked(true);
    // Index 1 is the entry stored as "single".
    dlg.click_mode_box()->setCurrentIndex(1);
    dlg.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    QVERIFY(autostart_seen);
    QVERIFY(autostart_value); // the autostart writer sees the new switch
    // Taken from the file, so OK must have saved as well as changed the values in memory.
    const QJsonObject s = saved_settings(cfg);
    QCOMPARE(s.value("click_mode").toString(), QString("single"));
    QCOMPARE(s.value("autostart").toBool(), true);
    QCOMPARE(s.value("cache_threshold_mb").toInt(), 50); // clamped value is stored back
    QCOMPARE(s.value("cache_notify").toBool(), true);    // disabled controls keep their stored value
    QCOMPARE(s.value("cache_monitor_enabled").toBool(), false);
    // Without this check, an empty theme before and after would pass as "kept".
    QVERIFY(!theme_before.isEmpty());
    QCOMPARE(s.value("theme").toString(), theme_before); // OK keeps the current theme
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
}

void TestSettingsDialog::cancel_stores_nothing()
{
    TestBox box;
    ConfigManager &cfg = ConfigManager::instance();
    bool called = false;
    // The callback only records that it ran; after Cancel it must not have been called.
    SettingsDialog dlg(cfg, box.path(), [&] { called = true; });
    dlg.tray_box()->setChecked(true);
    dlg.music_box()->setCurrentIndex(1);
    dlg.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(!called);
    // Both the values in memory and those on disk are checked, since a dialog could change cfg
    // without saving it.
    QVERIFY(!json_bool(cfg.value("close_to_tray")));
    QCOMPARE(cfg.music_source(), QString("remote"));
    // This test never saves, so the file may lack these keys. The defaults passed here make a
    // missing key count as unchanged.
    QCOMPARE(saved_settings(cfg).value("close_to_tray").toBool(false), false);
    QCOMPARE(saved_settings(cfg).value("music_source").toString("remote"), QString("remote"));
}

// The dialog stays open while "替换" imports another machine's settings; OK afterwards must store the
// imported values of its own keys, not the ones it opened with.
void TestSettingsDialog::ok_after_import_stores_the_imported_values()
{
    TestBox box;
    ConfigManager &cfg = ConfigManager::instance();
    cfg.save();
    // Picks a theme other than the current one, otherwise the theme checks below would pass even
    // if the import had no effect.
    const QString imported_theme = cfg.theme() == "red" ? "teal" : "red";
    QTemporaryDir other;
    {
        // Another machine's settings, as its program wrote them.
        ConfigManager theirs(other.filePath("config"), {other.filePath("config"), ":/config"});
        theirs.set_theme(imported_theme);
        theirs.set_click_mode("single");
        theirs.set_music_source("local");
        theirs.set_value("close_to_tray", true);
        theirs.set_value("autostart", true);
        theirs.set_value("cache_monitor_enabled", true);
        theirs.set_value("cache_threshold_mb", 800);
        // export_data() is given only the folder, so the other machine's values have to be on disk
        // before it runs.
        QVERIFY(theirs.save());
    }
    const QString zip = other.filePath("data.zip");
    const ExportResult exported = export_data(other.path(), zip);
    QVERIFY2(exported.ok, qPrintable(exported.error));

    bool autostart_on = false;
    SettingsDialog dlg(cfg, box.path(), [&] { autostart_on = json_bool(cfg.value("autostart")); });
    // The dialog opens with the old click mode. This makes sure that the later check for "单击打开"
    // proves a refresh and not a value that was there from the start.
    QCOMPARE(dlg.click_mode_box()->currentIndex(), 0);
    QSignalSpy imported(&dlg, &SettingsDialog::data_imported);
    // The preview tells the dialog about a finished import through this callback;
    // take_imported_data() then brings the controls up to date and leads to the data_imported
    // signal counted below.
    ImportPreviewDialog preview(
        box.path(), zip, [&dlg] { dlg.take_imported_data(); }, &dlg);
    preview.start_inspection();
    // Replacing is possible only once the archive has been inspected, and start_inspection()
    // returns before that is done, hence the wait for the button.
    QTRY_VERIFY_WITH_TIMEOUT(preview.replace_button()->isEnabled(), 20000);
    // The spy must be in place before the click, or it could miss the signal.
    QSignalSpy done(&preview, &ImportPreviewDialog::finished_import);
    preview.replace_button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
    // The signal carries success first and a message second, which is printed if the import
    // failed.
    QVERIFY2(done.at(0).at(0).toBool(), qPrintable(done.at(0).at(1).toString()));
    QCOMPARE(imported.count(), 1);

    // The controls show what was imported, and what those values switch took effect.
    QCOMPARE(dlg.click_mode_box()->currentText(), QString("单击打开"));
    QCOMPARE(dlg.music_box()->currentText(), QString("本地文件"));
    QVERIFY(dlg.tray_box()->isChecked());
    // The threshold can be edited because the imported monitor switch is on, so the dependent
    // controls have followed it.
    QVERIFY(dlg.monitor_box()->isChecked() && dlg.threshold_box()->isEnabled());
    QCOMPARE(dlg.threshold_box()->value(), 800);
    QCOMPARE(dlg.theme_chooser()->selected_value(), imported_theme);
    // OK has not been pressed yet, so the import itself must have called the autostart callback,
    // and with the imported value already in cfg.
    QVERIFY(autostart_on);

    dlg.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    const QJsonObject s = saved_settings(cfg);
    QCOMPARE(s.value("theme").toString(), imported_theme);
    QCOMPARE(s.value("click_mode").toString(), QString("single"));
    QCOMPARE(s.value("music_source").toString(), QString("local"));
    QCOMPARE(s.value("close_to_tray").toBool(), true);
    QCOMPARE(s.value("autostart").toBool(), true);
    QCOMPARE(s.value("cache_threshold_mb").toInt(), 800);
}

void TestSettingsDialog::monitor_switch_enables_its_controls()
{
    TestBox box;
    SettingsDialog dlg(ConfigManager::instance(), box.path(), {});
    // Nothing is set beforehand, so these checks rely on the monitor being off by default.
    QVERIFY(!dlg.threshold_box()->isEnabled());
    QVERIFY(!dlg.notify_box()->isEnabled());
    QVERIFY(!dlg.autoclean_box()->isEnabled());
    dlg.monitor_box()->setChecked(true);
    QVERIFY(dlg.threshold_box()->isEnabled() && dlg.notify_box()->isEnabled() &&
            dlg.autoclean_box()->isEnabled());
    dlg.monitor_box()->setChecked(false);
    QVERIFY(!dlg.autoclean_box()->isEnabled());
}

void TestSettingsDialog::manual_cleanup_dialogs()
{
    TestBox box;
    SettingsDialog dlg(ConfigManager::instance(), box.path(), {});
    // The message box is returned while still open and does not block, so the test can read its
    // text and press its buttons itself.
    auto *empty = qobject_cast<QMessageBox *>(dlg.start_manual_cleanup());
    QVERIFY(empty);
    QCOMPARE(empty->text(), QString("当前没有缓存文件。"));
    // Closed before the next call, so that the question is not opened on top of it.
    empty->close();

    // Both names follow the twelve-digit cache pattern; with other names the files would not be
    // offered for deletion.
    write_sized(box.path() + "/用户视频/游戏预告缓存/0a0a0a0a0a0a.webm", 4096);
    write_sized(box.path() + "/用户图标/game_center_cache/0b0b0b0b0b0b.png", 4096);
    auto *question = qobject_cast<QMessageBox *>(dlg.start_manual_cleanup());
    QVERIFY(question && question->text().startsWith("共 2 个缓存文件"));
    // The button is looked up by its label, so changing that text in the dialog means changing it
    // here too.
    QAbstractButton *videos_only = nullptr;
    for (QAbstractButton *b : question->buttons())
        if (b->text() == "仅删除视频")
            videos_only = b;
    QVERIFY(videos_only);
    videos_only->click();
    QVERIFY(!QFile::exists(box.path() + "/用户视频/游戏预告缓存/0a0a0a0a0a0a.webm"));
    QVERIFY(QFile::exists(box.path() + "/用户图标/game_center_cache/0b0b0b0b0b0b.png"));
    QMessageBox *report = nullptr;
    // The report may appear some time after the click, so the search is repeated until it
    // succeeds. Assigning inside the polled expression leaves the box that was found in report.
    QTRY_VERIFY((report = [&]() -> QMessageBox * {
        for (QMessageBox *m : dlg.findChildren<QMessageBox *>())
            if (m->text().startsWith("已清理"))
                return m;
        return nullptr;
    }()));
    QCOMPARE(report->text(), QString("已清理 1 个文件，释放 0 MB。"));
}

void TestSettingsDialog::progress_report_dialog_fills_in_background()
{
    TestBox box;
    // The song lies two folders deep and is still counted, whereas the manual clean-up does not
    // enter subfolders.
    write_sized(box.path() + "/用户音乐/a/b/song.mp3", 3 * 1048576);
    // Stands in for the first queue, while the second has no provider.
    set_queue_status_providers([] { return QueueStatus{true, 2, 0, "clip"}; }, {});
    SettingsDialog dlg(ConfigManager::instance(), box.path(), {});
    QDialog *report = dlg.open_progress_report();
    auto *text = report->findChild<QTextEdit *>("CacheProgressText");
    QVERIFY(text);
    // The dialog opens before the folders have been measured, so the figures have to be waited
    // for.
    QTRY_VERIFY(text->toPlainText().contains("  音乐: 3 MB (1 文件)"));
    QVERIFY(text->toPlainText().contains("  当前: clip"));
    // The providers are set globally, so they are removed again before other tests open a report.
    set_queue_status_providers({}, {});
    report->close();
}

void TestSettingsDialog::rollback_row_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("start_error");
    QTest::addColumn<bool>("accept");
    // An empty description means there is no previous version to offer. The test then ends after
    // checking that the button is absent, so the other two columns play no part.
    QTest::newRow("nothing kept: no row") << ""
                                          << "" << true;
    QTest::newRow("confirmed: the roll-back starts") << "当前 v2.0，可回退到更新前的 v1.0"
                                                     << "" << true;
    QTest::newRow("cancelled: nothing starts") << "当前 v2.0，可回退到更新前的 v1.0"
                                               << "" << false;
    // start() returns the reason as text; an empty text means that the roll-back has begun.
    QTest::newRow("refused: the reason is shown") << "当前 v2.0，可回退到更新前的 v1.0"
                                                  << "程序目录不可写" << true;
}

// "回退到上一版本" shows while the updater offers a previous version, asks first, and says why when
// the roll-back cannot start.
void TestSettingsDialog::rollback_row()
{
    QFETCH(QString, description);
    QFETCH(QString, start_error);
    QFETCH(bool, accept);
    TestBox box;
    int starts = 0;
    // The lambdas hold references to the test's local variables. These are declared before dlg and
    // so outlive it.
    set_rollback_offer_provider([&] {
        RollbackOffer offer;
        offer.description = description;
        offer.start = [&] {
            ++starts;
            return start_error;
        };
        return offer;
    });
    SettingsDialog dlg(ConfigManager::instance(), box.path(), [] {});
    // The dialog asks for the offer while it is being built, so the provider can be removed right
    // away; the button keeps working with the offer it got.
    set_rollback_offer_provider(nullptr);
    auto *button = dlg.findChild<QPushButton *>("RollbackButton");
    QCOMPARE(button != nullptr, !description.isEmpty());
    if (!button)
        return;
    button->click();
    auto *ask = dlg.findChild<QMessageBox *>("RollbackQuestion");
    QVERIFY(ask);
    QVERIFY(ask->text().contains(description));
    // Pressing the button only asks; nothing may start before the question is answered.
    QCOMPARE(starts, 0);
    ask->button(accept ? QMessageBox::Ok : QMessageBox::Cancel)->click();
    // A refused roll-back counts as one start too: start() was called and answered with a reason.
    QCOMPARE(starts, accept ? 1 : 0);
    bool warned = false;
    // Only visible boxes count. In the rows without a start error no such warning may be found.
    for (QMessageBox *m : dlg.findChildren<QMessageBox *>())
        warned = warned || (m->isVisible() && m->text() == "无法回退：" + start_error);
    QCOMPARE(warned, !start_error.isEmpty());
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
