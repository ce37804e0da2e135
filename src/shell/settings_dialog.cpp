/*
 * Shows the stored settings in a dialog and writes them back when OK is pressed. load_fields
 * copies the configuration into the controls and store copies them back, so a new setting needs a
 * line in both. Cache cleaning, data import and rollback work at once from their own buttons, and
 * Cancel does not undo them. Follow-up dialogs are opened without blocking, so their outcome
 * arrives in connected handlers while the settings dialog stays alive as their parent.
 */
#include "settings_dialog.h"

#include "cache_maintenance.h"
#include "core/config_manager.h"
#include "ui/theme.h"
#include "ui/theme_chooser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "transfer/transfer_dialogs.h"
#include "ui/plain_label.h"

namespace vexlo {

namespace {

bool setting_bool(const ConfigManager &c, const char *key, bool fallback = false)
{
    return json_bool(c.value(QLatin1String(key)), fallback);
}

QLabel *section(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("font-weight: bold;"));
    return l;
}

QMessageBox *info_box(QWidget *parent, const QString &text)
{
    // open() returns at once and the box deletes itself when closed, so the returned pointer is
    // good only until then.
    auto *box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("缓存清理"), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

} // namespace

SettingsDialog::SettingsDialog(ConfigManager &config, QString box_dir, std::function<void()> apply_autostart,
                               QWidget *parent)
    : QDialog(parent), m_config(config), m_box(std::move(box_dir)),
      m_apply_autostart(std::move(apply_autostart))
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("设置"));
    setMinimumSize(480, 400);
    // Removes the "?" button that dialogs may carry in the title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *lay = new QVBoxLayout(this);
    lay->setSpacing(12);

    lay->addWidget(section(QStringLiteral("主题选择："), this));
    m_theme = new ThemeChooser(config.theme(), this);
    lay->addWidget(m_theme);

    lay->addWidget(section(QStringLiteral("打开方式："), this));
    m_click = new QComboBox(this);
    // The second argument is the value that gets stored; the label is only for show. load_fields
    // selects by position, so "double" must stay at index 0 and "single" at 1.
    m_click->addItem(QStringLiteral("双击打开（默认）"), QStringLiteral("double"));
    m_click->addItem(QStringLiteral("单击打开"), QStringLiteral("single"));
    lay->addWidget(m_click);

    lay->addWidget(section(QStringLiteral("默认音乐来源："), this));
    m_music = new QComboBox(this);
    // The same rule holds here: load_fields expects "remote" at index 0 and "local" at 1.
    m_music->addItem(QStringLiteral("在线音乐（远程API）"), QStringLiteral("remote"));
    m_music->addItem(QStringLiteral("本地文件"), QStringLiteral("local"));
    lay->addWidget(m_music);

    m_autostart = new QCheckBox(QStringLiteral("开机自动启动Vexlo"), this);
    m_tray = new QCheckBox(QStringLiteral("关闭后隐藏到系统托盘（而非退出）"), this);
    lay->addWidget(m_autostart);
    lay->addWidget(m_tray);

    lay->addWidget(section(QStringLiteral("视频提前缓存："), this));
    m_precache = new QCheckBox(QStringLiteral("提前缓存视频（开启后启动软件即自动缓存）"), this);
    m_precache->setToolTip(
        QStringLiteral("开启后启动软件即开始缓存视频，可无缝播放但会占用部分资源，加载完毕后恢复"));
    lay->addWidget(m_precache);

    lay->addWidget(section(QStringLiteral("缓存监测："), this));
    m_monitor = new QCheckBox(QStringLiteral("开启缓存大小监测"), this);
    lay->addWidget(m_monitor);
    auto *threshold_row = new QHBoxLayout;
    threshold_row->addWidget(new QLabel(QStringLiteral("阈值（MB）："), this));
    m_threshold = new QSpinBox(this);
    // Must come before load_fields. A new spin box only goes up to 99, so the default threshold of
    // 500 would be clamped to 99 and then stored by OK.
    m_threshold->setRange(50, 100000);
    threshold_row->addWidget(m_threshold);
    threshold_row->addStretch(1);
    lay->addLayout(threshold_row);
    m_notify = new QCheckBox(QStringLiteral("超过阈值时通知"), this);
    m_autoclean = new QCheckBox(QStringLiteral("超过阈值时静默自动清理（无需确认，优先视频）"), this);
    lay->addWidget(m_notify);
    lay->addWidget(m_autoclean);
    // The threshold and both reactions to it mean something only while monitoring is on. Disabled
    // controls keep their values, and store() still writes them.
    const auto follow_monitor = [this](bool on) {
        m_threshold->setEnabled(on);
        m_notify->setEnabled(on);
        m_autoclean->setEnabled(on);
    };
    connect(m_monitor, &QCheckBox::toggled, this, follow_monitor);
    // Writes to all the controls above, so none of them may be created after this call.
    load_fields();
    // toggled fires only on a change. With monitoring stored as off, the new box is already
    // unchecked and load_fields sends no signal, so without this call the dependent controls would
    // start out enabled.
    follow_monitor(m_monitor->isChecked());

    auto *tools = new QHBoxLayout;
    auto *progress = new QPushButton(QStringLiteral("📊 缓存进度"), this);
    auto *clean = new QPushButton(QStringLiteral("立即清理缓存…"), this);
    for (QPushButton *b : {progress, clean}) {
        b->setCursor(Qt::PointingHandCursor);
        tools->addWidget(b);
    }
    tools->addStretch(1);
    connect(progress, &QPushButton::clicked, this, [this] { open_progress_report(); });
    connect(clean, &QPushButton::clicked, this, [this] { start_manual_cleanup(); });
    lay->addLayout(tools);
    add_data_transfer_row(lay);
    // Adds nothing when there is no version to go back to.
    add_rollback_row(lay);

    lay->addStretch(1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The values are stored before accept(), so whoever reacts to the accepted signal already
    // finds the new configuration.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        store();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
}

void SettingsDialog::load_fields()
{
    // Runs in the constructor and again after an import, so it sets every control outright and
    // does not rely on its earlier state.
    m_theme->select_stored(m_config.theme());
    // Anything other than "single" selects double click, so an unknown stored value falls back to
    // the default. The music source works the same way with "local".
    m_click->setCurrentIndex(m_config.click_mode() == QLatin1String("single") ? 1 : 0);
    m_music->setCurrentIndex(m_config.music_source() == QLatin1String("local") ? 1 : 0);
    m_autostart->setChecked(setting_bool(m_config, "autostart"));
    m_tray->setChecked(setting_bool(m_config, "close_to_tray"));
    m_precache->setChecked(setting_bool(m_config, "pre_cache_videos"));
    // On a reload after an import this also sends toggled if the state changes, which enables or
    // disables the dependent controls.
    m_monitor->setChecked(setting_bool(m_config, "cache_monitor_enabled"));
    // Out-of-range stored values are clamped by the spin box and stored back clamped.
    m_threshold->setValue(json_int(m_config.value(QStringLiteral("cache_threshold_mb")), 500));
    m_notify->setChecked(setting_bool(m_config, "cache_notify"));
    m_autoclean->setChecked(setting_bool(m_config, "cache_autoclean"));
}

void SettingsDialog::take_imported_data()
{
    // The imported files are on disk; the live store takes them over so that the next save writes
    // them back instead of the old data, and the controls show the imported values, so that OK
    // stores those and not the ones the dialog opened with.
    const QString dir = m_box + QStringLiteral("/config");
    // Builds a new manager from the configuration folder, with the program's embedded ":/config"
    // resources second in its list. Edits not yet confirmed with OK are lost, as the controls are
    // reloaded next.
    m_config = ConfigManager(dir, QStringList{dir, QStringLiteral(":/config")});
    load_fields();
    // What the imported values switch takes effect now, as after OK: the theme and the autostart
    // entry of this machine.
    m_theme->apply_selection(m_config);
    // The callback is optional, and calling an empty std::function would throw.
    if (m_apply_autostart)
        m_apply_autostart();
    // Sent last, so that listeners find the configuration, the controls and the theme already
    // switched.
    Q_EMIT theme_applied();
    Q_EMIT data_imported();
}

void SettingsDialog::store()
{
    // currentData() is the value given to addItem, such as "single", so the stored setting does
    // not depend on the label's wording.
    m_config.set_click_mode(m_click->currentData().toString());
    m_config.set_music_source(m_music->currentData().toString());
    m_config.set_value(QStringLiteral("autostart"), m_autostart->isChecked());
    m_config.set_value(QStringLiteral("close_to_tray"), m_tray->isChecked());
    // The callback takes no argument, so the autostart value is put in the configuration before it
    // runs.
    if (m_apply_autostart)
        m_apply_autostart();
    m_config.set_value(QStringLiteral("pre_cache_videos"), m_precache->isChecked());
    m_config.set_value(QStringLiteral("cache_monitor_enabled"), m_monitor->isChecked());
    m_config.set_value(QStringLiteral("cache_threshold_mb"), m_threshold->value());
    m_config.set_value(QStringLiteral("cache_notify"), m_notify->isChecked());
    m_config.set_value(QStringLiteral("cache_autoclean"), m_autoclean->isChecked());
    // The early signal goes out only when a theme is selected and differs from the current one,
    // and before anything is restyled, so a listener can still act on the old look. Pressing OK
    // with the same theme skips it.
    const QString chosen = m_theme->selected_value();
    if (!chosen.isEmpty() && chosen != current_theme_value())
        Q_EMIT theme_about_to_change();
    m_theme->apply_selection(m_config);
    // Follows apply_selection, which gets the configuration too, so that anything it changes there
    // is saved as well.
    m_config.save();
    // Sent after each store, even when the theme stayed the same, so a listener must not take it
    // as proof of a change.
    Q_EMIT theme_applied();
}

QDialog *SettingsDialog::open_progress_report()
{
    auto *dlg = new QDialog(this);
    dlg->setObjectName(QStringLiteral("CacheProgressDialog"));
    // The dialog is rebuilt for each opening and frees itself on closing, together with the
    // watcher and the timer that are its children.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(QStringLiteral("缓存及转码进度"));
    dlg->resize(500, 350);
    dlg->setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto *lay = new QVBoxLayout(dlg);
    auto *heading = new QLabel(QStringLiteral("📊 缓存及转码状态"), dlg);
    heading->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold; color: #1565C0;"));
    lay->addWidget(heading);
    auto *text = new QTextEdit(dlg);
    text->setObjectName(QStringLiteral("CacheProgressText"));
    text->setReadOnly(true);
    text->setStyleSheet(
        QStringLiteral("QTextEdit { background: #fafafa; border: 1px solid #ddd; border-radius: 6px; "
                       "font-size: 12px; font-family: Consolas, 'DejaVu Sans Mono', monospace; }"));
    lay->addWidget(text, 1);
    auto *close = new QPushButton(QStringLiteral("关闭"), dlg);
    close->setStyleSheet(QStringLiteral("QPushButton { background: #1565C0; color: white; border: none; "
                                        "padding: 6px 18px; border-radius: 4px; } "
                                        "QPushButton:hover { background: #0D47A1; }"));
    connect(close, &QPushButton::clicked, dlg, &QDialog::close);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    lay->addLayout(row);

    // Folder sizes are measured on a worker thread; the queue status is cheap and read here.
    auto *watcher = new QFutureWatcher<QList<FolderUsage>>(dlg);
    const QString box = m_box;
    // Starts a measurement unless one is still running. If one takes 5 seconds, the ticks at 2 and
    // 4 seconds do nothing and the tick at 6 starts the next, so slow disks do not pile up worker
    // tasks.
    const auto refresh = [watcher, box] {
        if (!watcher->isRunning())
            watcher->setFuture(QtConcurrent::run([box] { return measure_cache_folders(box); }));
    };
    // Connected before the first refresh, so that no result is missed. With the text field as
    // context the handler runs on its thread, where widgets may be changed, and is dropped once
    // the field is gone.
    connect(watcher, &QFutureWatcher<QList<FolderUsage>>::finished, text, [watcher, text] {
        text->setPlainText(
            progress_report(game_video_queue_status(), zone_video_queue_status(), watcher->result()));
    });
    auto *timer = new QTimer(dlg);
    timer->setInterval(2000);
    connect(timer, &QTimer::timeout, dlg, refresh);
    timer->start();
    // Measures right away, as the timer would leave the field empty for its first 2 seconds.
    refresh();
    // A measurement still running when the dialog closes finishes on its own: it only holds a copy
    // of the box path, and its watcher goes with the dialog.
    dlg->open();
    return dlg;
}

QDialog *SettingsDialog::start_manual_cleanup()
{
    // The list is taken once and serves both the question and the deletion, so files that appear
    // while the question is open are left alone.
    const QList<CacheFile> files = collect_clearable_files(m_box);
    // Returns the notice instead of null, so the caller gets a dialog either way.
    if (files.isEmpty())
        return info_box(this, QStringLiteral("当前没有缓存文件。"));
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("缓存清理"), cleanup_question(files),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("CacheCleanupQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *all = box->addButton(QStringLiteral("删除所有缓存"), QMessageBox::DestructiveRole);
    QPushButton *videos = box->addButton(QStringLiteral("仅删除视频"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // The handler holds its own copy of the list because this function has returned long before a
    // button is pressed. The buttons are told apart by pointer, and anything but the two delete
    // buttons, such as 取消, ends here with nothing deleted.
    connect(box, &QMessageBox::buttonClicked, this, [this, files, all, videos](QAbstractButton *clicked) {
        if (clicked != all && clicked != videos)
            return;
        // The second argument is true only for 仅删除视频, which limits the deletion to videos.
        const CleanupResult r = delete_cache_files(files, clicked == videos);
        info_box(this, cleanup_report(r));
    });
    box->open();
    return box;
}

// Moving the data to another machine: export everything to one ZIP, or import such a file.
void SettingsDialog::add_data_transfer_row(QVBoxLayout *lay)
{
    lay->addWidget(section(QStringLiteral("数据迁移："), this));
    auto *row = new QHBoxLayout;
    auto *export_all = new QPushButton(QStringLiteral("导出全部数据…"), this);
    auto *import_data = new QPushButton(QStringLiteral("导入数据…"), this);
    for (QPushButton *b : {export_all, import_data}) {
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b);
    }
    row->addStretch(1);
    // Neither button calls store() first, so changes still waiting for OK are not part of the
    // configuration when the export begins.
    connect(export_all, &QPushButton::clicked, this, [this] { open_export_dialog(m_box, this); });
    // The import dialog gets take_imported_data as its callback, which brings this open dialog in
    // line with the files on disk.
    connect(import_data, &QPushButton::clicked, this,
            [this] { open_import_dialog(m_box, this, [this] { take_imported_data(); }); });
    lay->addLayout(row);
}

namespace {
std::function<RollbackOffer()> &rollback_provider()
{
    // Shared by the whole process and returned by reference, so the setter can replace it. It
    // starts empty.
    static std::function<RollbackOffer()> provider;
    return provider;
}
} // namespace

void set_rollback_offer_provider(std::function<RollbackOffer()> provider)
{
    // The constructor decides on the rollback row, so a provider set later shows up only in the
    // next settings dialog.
    rollback_provider() = std::move(provider);
}

void SettingsDialog::add_rollback_row(QVBoxLayout *lay)
{
    // Calling an unset provider would throw, so this test has to precede the call below.
    if (!rollback_provider())
        return;
    // Asked once per dialog. The click handlers copy this offer, so the text the user confirms and
    // the action that runs belong together even if the provider is replaced meanwhile.
    const RollbackOffer offer = rollback_provider()();
    // Both parts are needed: a description without an action would give a dead button, and an
    // action without a description would leave the user guessing.
    if (offer.description.isEmpty() || !offer.start)
        return;
    lay->addWidget(section(QStringLiteral("程序版本："), this));
    auto *row = new QHBoxLayout;
    auto *button = new QPushButton(QStringLiteral("回退到上一版本"), this);
    button->setObjectName(QStringLiteral("RollbackButton"));
    button->setCursor(Qt::PointingHandCursor);
    auto *label = plain_label(offer.description, this); // holds version strings
    label->setWordWrap(true);
    row->addWidget(button);
    row->addWidget(label, 1);
    lay->addLayout(row);
    // The click only asks. The action starts from the accepted signal of the question, so closing
    // or cancelling it changes nothing.
    connect(button, &QPushButton::clicked, this, [this, offer] {
        auto *ask =
            new QMessageBox(QMessageBox::Question, QStringLiteral("回退到上一版本"),
                            offer.description + QStringLiteral("\n\n程序将退出并在回退后重新启动。确定吗？"),
                            QMessageBox::Ok | QMessageBox::Cancel, this);
        ask->setObjectName(QStringLiteral("RollbackQuestion"));
        ask->setAttribute(Qt::WA_DeleteOnClose);
        connect(ask, &QMessageBox::accepted, this, [this, offer] {
            // start() reports by text: an empty string means success and leaves nothing to do
            // here, while any other text is the reason shown in the warning. The settings dialog
            // stays open in both cases.
            const QString error = offer.start();
            if (error.isEmpty())
                return;
            auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("回退到上一版本"),
                                        QStringLiteral("无法回退：") + error, QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        });
        ask->open();
    });
}

} // namespace vexlo
