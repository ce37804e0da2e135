// Scheduled backup widget: the shared controller and the two views.
#include "auto_backup_widget.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "home/widget_card.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <map>

namespace vexlo {

namespace {

const QString BRAND_TITLE = QStringLiteral("Vexlo 提示");
// Number of log lines kept in memory. log() puts the newest line at the front, so trimming beyond
// this limit takes lines off the back.
const int LOG_LIMIT = 300;

// Registry that lets several views of one record find the same controller. It holds weak pointers,
// so being listed here does not keep a controller alive. The raw record pointer stays usable as a
// key because a live controller holds its record through m_record.
std::map<const WidgetRecord *, std::weak_ptr<BackupController>> &controllers()
{
    static std::map<const WidgetRecord *, std::weak_ptr<BackupController>> map;
    return map;
}

// Replacement time source for the schedules. While it is empty, the controllers use the system's
// UTC time.
BackupSchedule::Clock &clock_override()
{
    static BackupSchedule::Clock clock;
    return clock;
}

// Serves as the backup source when the include list is empty, as the base of the default output
// folder and as the starting folder of the add dialogs.
QString source_folder()
{
    return get_app_dir();
}

// Paths into the box are kept relative to it, so that the settings follow the box when it moves or
// its data is imported elsewhere (and a schedule never writes into a box it no longer belongs to).
QString stored_path(const QString &path)
{
    return box_relative_path(path, get_app_dir());
}

// Formats bytes as mebibytes with one decimal, without the unit: 1572864 bytes gives "1.5". The
// floating-point divisor keeps the fraction that an integer division would drop.
QString mb(qint64 bytes)
{
    return QString::number(bytes / 1048576.0, 'f', 1);
}

QString button_style(const QString &bg, const QString &hover)
{
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
                          "padding: 8px 14px; font-weight: bold; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:disabled { background: #bbb; }")
        .arg(bg, hover);
}

} // namespace

// ---------------------------------------------------------------- controller

std::shared_ptr<BackupController> BackupController::for_record(const WidgetRecordPtr &record)
{
    // Returns the live controller of this record or makes one. An entry whose controller has gone
    // fails to lock and is overwritten below, so a stale entry does no harm.
    auto &map = controllers();
    auto it = map.find(record.get());
    if (it != map.end()) {
        if (auto existing = it->second.lock())
            return existing;
    }
    std::shared_ptr<BackupController> ctl(new BackupController(record));
    // Registered before the stored schedule is resumed, so a lookup made during the resume would
    // find this controller instead of creating a second one for the same record.
    map[record.get()] = ctl;
    ctl->resume_stored_schedule();
    return ctl;
}

// Also affects controllers that already exist, because their schedule asks clock_override() at
// each reading of the time. Passing an empty function brings the system clock back.
void BackupController::set_clock(BackupSchedule::Clock clock)
{
    clock_override() = std::move(clock);
}

// The archivers are detected once here, and their order gives tool_idx its meaning. The schedule
// gets a function instead of a time, so that it can read the current clock whenever it needs to.
BackupController::BackupController(const WidgetRecordPtr &record)
    : m_record(record), m_archivers(detect_backup_archivers()),
      m_schedule([] { return clock_override() ? clock_override()() : QDateTime::currentDateTimeUtc(); })
{
    // One tick a second drives both the check for a due backup and the countdown in the views. The
    // timer is not started here; the methods that start, resume or finish work do that.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &BackupController::on_tick);
    // Both watchers are connected once, before any future is set, so a task that ends quickly
    // cannot finish unnoticed. Their slots belong to this object and therefore run in its thread,
    // not in the worker that did the job.
    connect(&m_estimate_watch, &QFutureWatcher<SizeEstimate>::finished, this,
            [this] { after_estimate(m_estimate_watch.result()); });
    connect(&m_run_watch, &QFutureWatcher<QPair<BackupResult, RetentionOutcome>>::finished, this, [this] {
        const auto r = m_run_watch.result();
        after_backup(r.first, r.second);
    });
    // Placeholder without a time stamp. log() recognises this exact text and removes it when the
    // first real line arrives, so the two strings must stay the same.
    m_log << QStringLiteral("就绪");
    rescan();
}

// By the time this runs, the last shared pointer is gone and the controller's own map entry has
// expired. The expired() check leaves the entry alone if a newer, living controller has been
// registered for the same record in the meantime.
BackupController::~BackupController()
{
    shutdown();
    auto &map = controllers();
    auto it = map.find(m_record.get());
    if (it != map.end() && it->second.expired())
        map.erase(it);
}

// Raises the cancel flag before waiting, so that the worker can see the request while this thread
// blocks. The waits come before the members are destroyed and keep an estimate or a backup from
// outliving the controller.
void BackupController::shutdown()
{
    m_timer.stop();
    if (m_cancel)
        *m_cancel = true;
    m_estimate_watch.waitForFinished();
    m_run_watch.waitForFinished();
    if (m_question)
        m_question->deleteLater();
}

// Builds a fresh snapshot from the record's JSON at each call. Missing or wrongly typed values
// fall back to defaults, and most numbers are forced into range: an interval_min of 0 becomes 1, a
// keep_count of 3 becomes 10. The ranges match those of the spin boxes in build_full, so keep both
// in step.
BackupSettings BackupController::settings() const
{
    BackupSettings s;
    const QJsonObject &o = m_record->settings;
    s.interval_min = qBound(1, o.value(QStringLiteral("interval_min")).toInt(5), 1440);
    s.keep_count = qBound(10, o.value(QStringLiteral("keep_count")).toInt(60), 500);
    s.cap_enabled = o.value(QStringLiteral("cap_enabled")).toBool(false);
    s.cap_mb = qBound(50, o.value(QStringLiteral("cap_mb")).toInt(500), 50000);
    const QString out =
        o.value(QStringLiteral("out_dir")).toString(source_folder() + QStringLiteral("/auto_backup"));
    // A blank folder is handed on as it is instead of being resolved, because begin_backup tests
    // for blank to refuse the run. Other values become paths that fit the current location of the
    // box.
    s.out_dir = out.trimmed().isEmpty() ? out : resolve_box_path(out);
    s.exclude_ext = o.value(QStringLiteral("exclude_ext")).toString(QStringLiteral(".exe .rar .zip"));
    s.large_mb = qBound(0, o.value(QStringLiteral("large_mb")).toInt(50), 50000);
    // Not limited here, since the valid range depends on the archivers found on this machine.
    // load_controls checks the index before it selects an entry.
    s.tool_idx = o.value(QStringLiteral("tool_idx")).toInt(0);
    s.resume_on_start = o.value(QStringLiteral("resume_on_start")).toBool(false);
    for (const QJsonValue &v : o.value(QStringLiteral("include_paths")).toArray()) {
        if (!v.toString().isEmpty())
            s.include_paths << resolve_box_path(v.toString());
    }
    return s;
}

// Writes one setting and saves the configuration at once. The configuration may hold another
// object for the same widget, so the value is copied to records with the same id; otherwise the
// save could write the old value. Records with an empty id are left out, as they would match each
// other without being the same widget.
void BackupController::store(const QString &key, const QJsonValue &value)
{
    m_record->settings.insert(key, value);
    ConfigManager &config = ConfigManager::instance();
    for (const WidgetRecordPtr &stored : config.get_home_widgets()) {
        if (stored && stored != m_record && !m_record->id.isEmpty() && stored->id == m_record->id)
            stored->settings.insert(key, value);
    }
    config.save();
}

// The time is stored in UTC and turned into local time for display. Before the first success the
// value is missing, the parse fails and the text shows "--". An incomplete backup counts as a
// success here, with the number of skipped items added.
QString BackupController::last_success_text() const
{
    const QDateTime t = QDateTime::fromString(
        m_record->settings.value(QStringLiteral("last_success")).toString(), Qt::ISODate);
    if (!t.isValid())
        return QStringLiteral("上次备份：--");
    QString text = QStringLiteral("上次备份：") + t.toLocalTime().toString(QStringLiteral("MM-dd HH:mm:ss"));
    if (last_skipped_count() > 0)
        text += QStringLiteral("（不完整，跳过 %1 项）").arg(last_skipped_count());
    return text;
}

int BackupController::last_skipped_count() const
{
    return m_record->settings.value(QStringLiteral("last_skipped_count")).toInt(0);
}

// Holds at most the 20 paths that after_backup stores, so it can be shorter than
// last_skipped_count(). Use the count for totals and this list for naming examples.
QStringList BackupController::last_skipped() const
{
    QStringList out;
    for (const QJsonValue &v : m_record->settings.value(QStringLiteral("last_skipped")).toArray())
        out << QDir::toNativeSeparators(v.toString());
    return out;
}

// The stamp comes from the schedule's clock, so a replaced clock also shows up in the log. The
// signal goes out after the list has been updated, because the widget reads the whole list again
// when it receives it.
void BackupController::log(const QString &text)
{
    const QDateTime now = m_schedule.now().toLocalTime();
    const QString line =
        QStringLiteral("[") + now.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") + text;
    if (m_log.size() == 1 && m_log.first() == QStringLiteral("就绪"))
        m_log.clear();
    m_log.prepend(line);
    while (m_log.size() > LOG_LIMIT)
        m_log.removeLast();
    qInfo("[Vexlo] 自动备份 %s", qUtf8Printable(text));
    Q_EMIT log_added(line);
}

// Recounts the output folder from scratch, so archives added or deleted by hand are picked up as
// well. Incomplete archives are included in both the count and the size, and are also counted
// separately.
void BackupController::rescan()
{
    const QList<BackupFile> files = list_backups(settings().out_dir);
    m_count = int(files.size());
    m_incomplete = 0;
    m_bytes = 0;
    for (const BackupFile &f : files) {
        m_bytes += f.size;
        if (!f.complete)
            ++m_incomplete;
    }
    Q_EMIT changed();
}

// Starts the schedule and takes the first backup right away. If one is already being made, it is
// left to finish and serves as the start of the cycle: end_backup then calls run_finished() for
// the running schedule.
void BackupController::start_schedule(QWidget *asker)
{
    if (m_schedule.running())
        return;
    // Running from here on; the interval starts when the first backup has ended.
    m_schedule.start(settings().interval_min * 60);
    store(QStringLiteral("auto_running"), true);
    log(QStringLiteral("▶ 自动备份已启动"));
    // The timer stays off during the first backup, since nothing can fall due before it ends.
    // end_backup starts it again once the next due time is known.
    m_timer.stop();
    Q_EMIT changed();
    if (m_busy) {
        m_timer.start();
        return;
    }
    begin_backup(false, true, asker);
}

// Stops future runs but does not cancel a backup in progress. That one completes, and end_backup
// then sees a stopped schedule and plans no further run.
void BackupController::stop_schedule()
{
    if (!m_schedule.running())
        return;
    m_schedule.stop();
    m_timer.stop();
    store(QStringLiteral("auto_running"), false);
    log(QStringLiteral("⏸ 自动备份已停止"));
    Q_EMIT changed();
}

// A manual backup does not need a running schedule. If one is running, the end of this backup
// still restarts its interval, because end_backup does not tell manual and scheduled runs apart
// there.
void BackupController::backup_now(QWidget *asker)
{
    if (m_busy)
        return;
    begin_backup(false, false, asker);
}

void BackupController::resume_stored_schedule()
{
    if (!m_record->settings.value(QStringLiteral("auto_running")).toBool(false))
        return;
    // A schedule stays stopped after a restart unless the user asked for it to go on ("启动时继续").
    if (!m_record->settings.value(QStringLiteral("resume_on_start")).toBool(false)) {
        // Clears the stored running flag, so that ticking the resume option later does not revive
        // a schedule that stopped long ago. next_due is removed after the save, so that removal
        // reaches the disk with the next save.
        store(QStringLiteral("auto_running"), false);
        m_record->settings.remove(QStringLiteral("next_due"));
        return;
    }
    // Milliseconds since the epoch are kept as a JSON number, which is a double. Present-day
    // values of about 1.7e12 lie far below 2^53, so the round trip is exact. A missing value is
    // read as 0.
    const qint64 due = qint64(m_record->settings.value(QStringLiteral("next_due")).toDouble(0));
    const bool missed = m_schedule.resume(settings().interval_min * 60, due);
    log(QStringLiteral("▶ 自动备份继续运行"));
    m_timer.start();
    if (missed) {
        log(QStringLiteral("⏰ 补做错过的定时备份（原定于 %1）")
                .arg(QDateTime::fromMSecsSinceEpoch(due).toLocalTime().toString(
                    QStringLiteral("MM-dd HH:mm:ss"))));
        // Once, at the first tick; the next run is an interval after it ends.
    }
    Q_EMIT changed();
}

// The busy check keeps a second run from starting while one is being made or a size question is
// still open. The tick is sent on whether or not a backup began, so that the countdown moves.
void BackupController::on_tick()
{
    if (m_schedule.running() && !m_busy && m_schedule.due())
        begin_backup(true, false, nullptr);
    Q_EMIT tick();
}

// First step of a backup: it fixes the run's options and starts the size estimate in a worker
// thread. The path continues through after_estimate, run_backup and after_backup to end_backup,
// which releases m_busy.
void BackupController::begin_backup(bool scheduled, bool first_of_schedule, QWidget *asker)
{
    m_busy = true;
    m_scheduled = scheduled;
    m_first_of_schedule = first_of_schedule;
    m_asker = asker;
    // The later steps read this copy, so changes made in the views during the estimate or the
    // backup take effect with the next run.
    m_run_settings = settings();
    Q_EMIT changed();
    log(QStringLiteral("📦 开始备份…"));
    if (m_run_settings.out_dir.trimmed().isEmpty()) {
        log(QStringLiteral("⚠ 未设置输出目录"));
        end_backup(NotRun);
        return;
    }
    // A new flag for each run, so an earlier cancellation cannot affect it. The worker holds its
    // own shared pointer, which keeps the flag alive for as long as the task reads it. The backup
    // step uses the same flag.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    QStringList includes = m_run_settings.include_paths;
    if (includes.isEmpty())
        includes << source_folder();
    const BackupRunner runner(archiver_at(m_archivers, m_run_settings.tool_idx), m_run_settings.out_dir,
                              includes, parse_excluded_exts(m_run_settings.exclude_ext));
    auto cancel = m_cancel;
    m_estimate_watch.setFuture(
        QtConcurrent::run([runner, cancel] { return runner.estimate_total_size(cancel.get()); }));
}

// Decides whether to ask before a large backup. Scheduled runs skip the question because nobody
// may be there to answer, and a large_mb of 0 turns it off. The first backup of a newly started
// schedule is not marked as scheduled, so it can ask.
void BackupController::after_estimate(const SizeEstimate &est)
{
    log(QStringLiteral("预估打包：%1 个文件，约 %2 MB").arg(est.files).arg(mb(est.bytes)));
    // Widened before multiplying, since the upper limit of 50000 MB is 52428800000 bytes and does
    // not fit in 32 bits. With 50 MB the limit is 52428800 bytes, and an estimate of exactly that
    // size goes ahead without a question.
    const qint64 limit = qint64(m_run_settings.large_mb) * 1024 * 1024;
    if (!m_scheduled && m_run_settings.large_mb > 0 && est.bytes > limit) {
        auto *box = new QMessageBox(
            QMessageBox::Question, BRAND_TITLE,
            QStringLiteral("预估打包大小约 %1 MB（%2 个文件），\n超过阈值 %3 MB。\n\n是否继续备份？")
                .arg(mb(est.bytes))
                .arg(est.files)
                .arg(m_run_settings.large_mb),
            QMessageBox::Yes | QMessageBox::No, m_asker ? m_asker->window() : nullptr);
        box->setDefaultButton(QMessageBox::Yes);
        box->setAttribute(Qt::WA_DeleteOnClose);
        m_question = box;
        // Anything other than Yes counts as a refusal. The run then ends as NotRun, which also
        // stops the schedule if this was its first backup.
        connect(box, &QMessageBox::finished, this, [this, box, est](int) {
            const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
            if (yes) {
                run_backup();
                return;
            }
            log(QStringLiteral("⚠ 已取消（总大小 %1MB 超阈值 %2MB）")
                    .arg(mb(est.bytes))
                    .arg(m_run_settings.large_mb));
            end_backup(NotRun);
        });
        // open() returns at once, so the event loop and the timer keep going while the question is
        // shown. m_busy stays set until the answer and holds back other backups.
        box->open();
        return;
    }
    run_backup();
}

// Packs the files and then applies retention, both in the worker, so that deleting old archives
// does not block the window either. The lambda works on copies of the settings and the runner, not
// on members that the window's thread may change.
void BackupController::run_backup()
{
    QStringList includes = m_run_settings.include_paths;
    if (includes.isEmpty())
        includes << source_folder();
    const BackupArchiver tool = archiver_at(m_archivers, m_run_settings.tool_idx);
    const BackupRunner runner(tool, m_run_settings.out_dir, includes,
                              parse_excluded_exts(m_run_settings.exclude_ext));
    const BackupSettings s = m_run_settings;
    // Taken here and handed to the worker, so the clock is read in the controller's thread.
    const QDateTime started = m_schedule.now().toLocalTime();
    auto cancel = m_cancel;
    m_run_watch.setFuture(QtConcurrent::run([runner, s, started, cancel] {
        const BackupResult res = runner.run(started, cancel.get());
        RetentionOutcome ret;
        // Old backups are cleared out only after the new one has succeeded, so a failing run
        // cannot use up the existing ones. The new archive's file name goes along so that
        // retention can identify it.
        if (res.ok)
            ret = apply_retention(s.out_dir, s.keep_count, s.cap_enabled, s.cap_mb,
                                  QFileInfo(res.archive).fileName());
        return qMakePair(res, ret);
    }));
}

// Turns the worker's result into log lines and stored status. A failed run returns early and
// leaves the last success and its skipped items as they were. A finished but incomplete run takes
// the success path with its own message.
void BackupController::after_backup(const BackupResult &res, const RetentionOutcome &ret)
{
    for (const QString &line : res.log)
        log(line);
    if (res.ok && res.incomplete)
        log(skipped_summary(res.skipped));
    if (!res.ok) {
        if (!res.error.isEmpty())
            log(QStringLiteral("❌ ") + res.error);
        log(QStringLiteral("❌ 备份失败"));
        end_backup(Failed);
        return;
    }
    if (ret.deleted > 0)
        log(QStringLiteral("🗑 已清理 %1 份旧备份").arg(ret.deleted));
    for (const QString &name : ret.failed)
        log(QStringLiteral("⚠ 无法删除旧备份：") + name);
    if (ret.newest_exceeds_cap)
        log(QStringLiteral("⚠ 本次备份 %1 MB 已超过容量限制 %2 MB，已保留")
                .arg(mb(res.size))
                .arg(m_run_settings.cap_mb));
    // What the last backup missed stays with the record, so the status still says so after a restart.
    QJsonArray missed;
    // Limits how much goes into the settings. With 35 skipped items, 20 paths and the count 35 are
    // stored, and the tooltip adds that 15 more exist.
    for (int i = 0; i < res.skipped.size() && i < 20; ++i)
        missed.append(res.skipped.at(i).path);
    store(QStringLiteral("last_skipped"), missed);
    store(QStringLiteral("last_skipped_count"), int(res.skipped.size()));
    store(QStringLiteral("last_success"), m_schedule.now().toUTC().toString(Qt::ISODate));
    if (res.incomplete)
        log(QStringLiteral("⚠ 完成，但备份不完整 (%1MB)：%2 项未能备份，已保存为 %3")
                .arg(mb(res.size))
                .arg(res.skipped.size())
                .arg(QFileInfo(res.archive).fileName()));
    else
        log(QStringLiteral("✅ 完成 (%1MB)").arg(mb(res.size)));
    // Comes before end_backup, so that listeners to backup_finished already see the new archive
    // and the result of the cleanup in the totals.
    rescan();
    end_backup(res.incomplete ? Incomplete : Done);
}

// Common end of a run, whether it was done, failed or did not take place. m_busy is cleared before
// any signal goes out, as the slots read it to enable the buttons and may want to start another
// backup.
void BackupController::end_backup(Outcome outcome)
{
    m_busy = false;
    // If the first backup of a schedule never took place, the schedule is stopped too. A first
    // backup that failed does not count as this case: the schedule goes on and tries again after
    // an interval.
    if (m_first_of_schedule && outcome == NotRun && m_schedule.running()) {
        log(QStringLiteral("⚠ 首次备份被取消，自动备份未启动"));
        m_schedule.stop();
        store(QStringLiteral("auto_running"), false);
        log(QStringLiteral("⏸ 自动备份已停止"));
    } else if (m_schedule.running()) {
        // The interval runs from the end of a backup, not from its start. With 5 minutes, a run
        // that ends at 12:03 makes the next one due at 12:08. The time is stored so that a resumed
        // schedule can tell whether it missed a run.
        m_schedule.run_finished();
        store(QStringLiteral("next_due"), double(m_schedule.next_due_ms()));
        if (!m_timer.isActive())
            m_timer.start();
    }
    m_first_of_schedule = false;
    Q_EMIT changed();
    Q_EMIT backup_finished(outcome);
}

// ---------------------------------------------------------------- widget

AutoBackupWidget::AutoBackupWidget(WidgetRecordPtr record, QWidget *parent)
    : BaseContentWidget(std::move(record), parent)
{
}

// Destroying a view gives up its hold on the shared controller. The schedule continues for as long
// as another holder, such as a second view, keeps that controller.
AutoBackupWidget::~AutoBackupWidget() = default;

// Builds just the compact page; the full one is made when first needed. Without a record there is
// neither a controller nor a stack, which is why refresh and set_full_view check for null.
void AutoBackupWidget::init_ui()
{
    if (!record())
        return;
    m_ctl = BackupController::for_record(record());
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    lay->addWidget(m_stack);
    auto *compact = new QWidget(m_stack);
    build_compact(compact);
    m_stack->addWidget(compact);
    connect(m_ctl.get(), &BackupController::changed, this, &AutoBackupWidget::refresh);
    connect(m_ctl.get(), &BackupController::tick, this, &AutoBackupWidget::on_tick);
    connect(m_ctl.get(), &BackupController::log_added, this, [this](const QString &) {
        // The log box exists only once the full page has been built. Lines that arrive earlier are
        // not lost, since build_full fills the box from the controller's list.
        if (m_log)
            m_log->setPlainText(m_ctl->log_lines().join(QLatin1Char('\n')));
    });
    refresh();
}

void AutoBackupWidget::build_compact(QWidget *page)
{
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(8, 6, 8, 6);
    auto *top = new QHBoxLayout();
    auto *title = new QLabel(QStringLiteral("💾 自动备份"), page);
    title->setStyleSheet(
        QStringLiteral("font-family: 'Microsoft YaHei'; font-size: 12pt; font-weight: bold; color: #333;"));
    m_compact_dot = new QLabel(QStringLiteral("●"), page);
    top->addWidget(title);
    top->addStretch(1);
    top->addWidget(m_compact_dot);
    v->addLayout(top);
    m_compact_status = new QLabel(QStringLiteral("点击展开设置"), page);
    m_compact_status->setStyleSheet(QStringLiteral("color: #999; font-size: 13px;"));
    v->addWidget(m_compact_status);
    // The loop goes over the addresses of the member pointers, so that each new label is stored in
    // its member and refresh can fill it later.
    for (QLabel **l : {&m_compact_last, &m_compact_count, &m_compact_size}) {
        *l = new QLabel(page);
        (*l)->setStyleSheet(QStringLiteral("color: #999; font-size: 11px;"));
        v->addWidget(*l);
    }
    v->addStretch(1);
}

// Builds the settings page, with the options in a scrolling column on the left and status, log and
// progress on the right. It needs m_ctl to be set. Texts and colours that depend on the running
// state are left to refresh(), which set_full_view calls afterwards.
void AutoBackupWidget::build_full(QWidget *page)
{
    auto *outer = new QHBoxLayout(page);
    outer->setContentsMargins(8, 8, 8, 8);
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *left_w = new QWidget(scroll);
    auto *left = new QVBoxLayout(left_w);
    scroll->setWidget(left_w);
    outer->addWidget(scroll, 3);

    auto *title = new QLabel(QStringLiteral("💾 自动定时打包备份  v2"), left_w);
    title->setStyleSheet(QStringLiteral("font-size: 15pt; font-weight: bold;"));
    left->addWidget(title);

    auto *core = new QGroupBox(QStringLiteral("核心设置"), left_w);
    auto *g = new QGridLayout(core);
    m_interval = new QSpinBox(core);
    m_interval->setRange(1, 1440);
    m_interval->setSuffix(QStringLiteral(" 分钟"));
    m_keep = new QSpinBox(core);
    m_keep->setRange(10, 500);
    m_keep->setSuffix(QStringLiteral(" 份"));
    m_cap_on = new QCheckBox(QStringLiteral("容量限制：备份目录超过"), core);
    m_cap = new QSpinBox(core);
    m_cap->setRange(50, 50000);
    m_cap->setSuffix(QStringLiteral(" MB"));
    m_out = new QLineEdit(core);
    auto *browse = new QPushButton(QStringLiteral("浏览…"), core);
    g->addWidget(new QLabel(QStringLiteral("备份间隔："), core), 0, 0);
    g->addWidget(m_interval, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("保留份数："), core), 1, 0);
    g->addWidget(m_keep, 1, 1);
    g->addWidget(m_cap_on, 2, 0);
    auto *cap_row = new QHBoxLayout();
    cap_row->addWidget(m_cap);
    cap_row->addWidget(new QLabel(QStringLiteral("后自动删除最旧备份"), core));
    g->addLayout(cap_row, 2, 1);
    g->addWidget(new QLabel(QStringLiteral("输出目录："), core), 3, 0);
    auto *out_row = new QHBoxLayout();
    out_row->addWidget(m_out, 1);
    out_row->addWidget(browse);
    g->addLayout(out_row, 3, 1);
    m_resume = new QCheckBox(QStringLiteral("启动时继续"), core);
    m_resume->setToolTip(QStringLiteral("程序启动时继续运行上次未停止的自动备份（默认不继续）"));
    g->addWidget(m_resume, 4, 0, 1, 2);
    left->addWidget(core);

    auto *tool_box = new QGroupBox(QStringLiteral("压缩工具"), left_w);
    auto *tl = new QHBoxLayout(tool_box);
    tl->addWidget(new QLabel(QStringLiteral("压缩工具："), tool_box));
    m_tool = new QComboBox(tool_box);
    // Entries are added in the controller's order without sorting, because the position in this
    // box is what gets stored as tool_idx.
    for (const BackupArchiver &a : m_ctl->archivers())
        m_tool->addItem(a.chooser_text());
    tl->addWidget(m_tool, 1);
    left->addWidget(tool_box);

    auto *files = new QGroupBox(QStringLiteral("文件选择（默认整个项目目录）"), left_w);
    auto *fl = new QVBoxLayout(files);
    m_includes = new QListWidget(files);
    m_includes->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_includes->setMinimumHeight(90);
    fl->addWidget(m_includes);
    auto *tip =
        new QLabel(QStringLiteral("💡 列表中的项目都会参与备份，不需要的请选中后点「✕ 移除选中」"), files);
    tip->setWordWrap(true);
    tip->setStyleSheet(QStringLiteral("color: #888; font-size: 11px;"));
    fl->addWidget(tip);
    auto *fb = new QHBoxLayout();
    auto *add_dir = new QPushButton(QStringLiteral("📂 添加文件夹"), files);
    auto *add_file = new QPushButton(QStringLiteral("📄 添加文件"), files);
    auto *remove = new QPushButton(QStringLiteral("✕ 移除选中"), files);
    fb->addWidget(add_dir);
    fb->addWidget(add_file);
    fb->addWidget(remove);
    fl->addLayout(fb);
    left->addWidget(files);

    auto *adv = new QGroupBox(QStringLiteral("高级设置"), left_w);
    auto *al = new QGridLayout(adv);
    m_exclude = new QLineEdit(adv);
    m_exclude->setPlaceholderText(QStringLiteral("空格分隔，如: .exe .rar .zip .pyc"));
    m_large = new QSpinBox(adv);
    m_large->setRange(0, 50000);
    m_large->setSuffix(QStringLiteral(" MB"));
    m_large->setToolTip(QStringLiteral("预估打包总大小超过此值时弹窗确认，0=不提示"));
    al->addWidget(new QLabel(QStringLiteral("排除扩展名："), adv), 0, 0);
    al->addWidget(m_exclude, 0, 1);
    al->addWidget(new QLabel(QStringLiteral("打包总大小超过"), adv), 1, 0);
    auto *lr = new QHBoxLayout();
    lr->addWidget(m_large);
    lr->addWidget(new QLabel(QStringLiteral("时提示确认"), adv));
    al->addLayout(lr, 1, 1);
    left->addWidget(adv);

    auto *buttons = new QHBoxLayout();
    m_toggle = new QPushButton(QStringLiteral("▶ 开始自动备份"), left_w);
    m_now = new QPushButton(QStringLiteral("📦 立即备份"), left_w);
    m_now->setStyleSheet(button_style(QStringLiteral("#FF9800"), QStringLiteral("#FFB74D")));
    buttons->addWidget(m_toggle);
    buttons->addWidget(m_now);
    left->addLayout(buttons);
    left->addStretch(1);

    auto *right = new QVBoxLayout();
    outer->addLayout(right, 2);
    auto *state = new QGroupBox(QStringLiteral("📊 运行状态"), page);
    auto *sl = new QVBoxLayout(state);
    auto *sr = new QHBoxLayout();
    m_dot = new QLabel(QStringLiteral("●"), state);
    m_status = new QLabel(QStringLiteral("已停止"), state);
    sr->addWidget(m_dot);
    sr->addWidget(m_status, 1);
    sl->addLayout(sr);
    m_last = new QLabel(state);
    m_count = new QLabel(state);
    m_size = new QLabel(state);
    sl->addWidget(m_last);
    sl->addWidget(m_count);
    sl->addWidget(m_size);
    right->addWidget(state);
    auto *log_box = new QGroupBox(QStringLiteral("最近日志"), page);
    auto *ll = new QVBoxLayout(log_box);
    m_log = new QTextEdit(log_box);
    m_log->setReadOnly(true);
    m_log->setPlainText(m_ctl->log_lines().join(QLatin1Char('\n')));
    ll->addWidget(m_log);
    right->addWidget(log_box, 1);
    m_bar = new QProgressBar(page);
    m_bar->setFixedHeight(18);
    m_bar->setTextVisible(true);
    m_bar->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid #ddd; border-radius: 4px; text-align: center; }"
                       "QProgressBar::chunk { background: #4CAF50; }"));
    right->addWidget(m_bar);

    // Must come before the connections below. Otherwise setting the initial values would trigger
    // the store slots and save the settings again while the page is still being filled.
    load_controls();

    // Every change is stored at once, so the settings survive a restart.
    connect(m_interval, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this](int v) { m_ctl->store(QStringLiteral("interval_min"), v); });
    connect(m_keep, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this](int v) { m_ctl->store(QStringLiteral("keep_count"), v); });
    connect(m_cap_on, &QCheckBox::toggled, this,
            [this](bool v) { m_ctl->store(QStringLiteral("cap_enabled"), v); });
    connect(m_cap, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this](int v) { m_ctl->store(QStringLiteral("cap_mb"), v); });
    connect(m_resume, &QCheckBox::toggled, this,
            [this](bool v) { m_ctl->store(QStringLiteral("resume_on_start"), v); });
    // Reacts when editing ends, by Enter or loss of focus, and not to every key, so half-typed
    // folders are neither stored nor scanned. The rescan updates the totals for the new folder.
    connect(m_out, &QLineEdit::editingFinished, this, [this] {
        m_ctl->store(QStringLiteral("out_dir"), stored_path(m_out->text().trimmed()));
        m_ctl->rescan();
    });
    connect(m_exclude, &QLineEdit::editingFinished, this,
            [this] { m_ctl->store(QStringLiteral("exclude_ext"), m_exclude->text()); });
    connect(m_large, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this](int v) { m_ctl->store(QStringLiteral("large_mb"), v); });
    connect(m_tool, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int v) { m_ctl->store(QStringLiteral("tool_idx"), v); });
    connect(browse, &QPushButton::clicked, this, [this] {
        auto *dlg = new QFileDialog(window(), QStringLiteral("选择输出目录"), m_out->text());
        dlg->setFileMode(QFileDialog::Directory);
        dlg->setOption(QFileDialog::ShowDirsOnly);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        connect(dlg, &QFileDialog::fileSelected, this, [this](const QString &dir) {
            m_out->setText(QDir::toNativeSeparators(dir));
            // Stored explicitly because setText() does not emit editingFinished, so the slot of
            // the line edit would not see the chosen folder.
            m_ctl->store(QStringLiteral("out_dir"), stored_path(dir));
            m_ctl->rescan();
        });
        dlg->open();
    });
    connect(add_dir, &QPushButton::clicked, this, [this] {
        auto *dlg = new QFileDialog(window(), QStringLiteral("选择要备份的文件夹（Ctrl/Shift 多选）"),
                                    source_folder());
        dlg->setFileMode(QFileDialog::Directory);
        dlg->setOption(QFileDialog::ShowDirsOnly);
        dlg->setOption(QFileDialog::DontUseNativeDialog);
        dlg->setLabelText(QFileDialog::Accept, QStringLiteral("选择"));
        dlg->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
        dlg->setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围："));
        dlg->setLabelText(QFileDialog::FileName, QStringLiteral("文件夹名："));
        dlg->setLabelText(QFileDialog::FileType, QStringLiteral("文件类型："));
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog is opened without blocking and deletes itself on closing, so the choice
        // arrives through this signal. The list is stored once after the loop instead of once per
        // entry.
        connect(dlg, &QFileDialog::filesSelected, this, [this](const QStringList &dirs) {
            for (const QString &d : dirs)
                add_include(d);
            store_includes();
        });
        dlg->open();
    });
    connect(add_file, &QPushButton::clicked, this, [this] {
        auto *dlg = new QFileDialog(window(), QStringLiteral("选择要备份的文件"), source_folder());
        dlg->setFileMode(QFileDialog::ExistingFiles);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        connect(dlg, &QFileDialog::filesSelected, this, [this](const QStringList &list) {
            for (const QString &f : list)
                add_include(f);
            store_includes();
        });
        dlg->open();
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // Deleting a list item also takes it out of its list widget. selectedItems() returns a
        // separate list, so the loop is not disturbed. Removing the last entry stores an empty
        // list, and backups then cover the whole source folder again.
        qDeleteAll(m_includes->selectedItems());
        store_includes();
    });
    connect(m_toggle, &QPushButton::clicked, this, [this] {
        if (m_ctl->running())
            m_ctl->stop_schedule();
        else
            m_ctl->start_schedule(this);
    });
    connect(m_now, &QPushButton::clicked, this, [this] { m_ctl->backup_now(this); });
}

// Fills the controls from a settings snapshot. A stored tool index that no longer fits, for
// example 3 when two archivers were found, selects the first entry; the stored number itself is
// not changed by this.
void AutoBackupWidget::load_controls()
{
    const BackupSettings s = m_ctl->settings();
    m_interval->setValue(s.interval_min);
    m_keep->setValue(s.keep_count);
    m_cap_on->setChecked(s.cap_enabled);
    m_cap->setValue(s.cap_mb);
    m_resume->setChecked(s.resume_on_start);
    m_out->setText(QDir::toNativeSeparators(s.out_dir));
    m_exclude->setText(s.exclude_ext);
    m_large->setValue(s.large_mb);
    m_tool->setCurrentIndex(s.tool_idx >= 0 && s.tool_idx < m_tool->count() ? s.tool_idx : 0);
    m_includes->clear();
    for (const QString &p : s.include_paths)
        add_include(p);
}

void AutoBackupWidget::add_include(const QString &path)
{
    // Shortens only the visible text and keeps the end, where the file name is. A path of 80
    // characters is shown as an ellipsis and its last 55. The full path goes into the item's data
    // and its tooltip.
    const QString shown = path.size() > 60 ? QStringLiteral("…") + path.right(55) : path;
    auto *item =
        new QListWidgetItem((QFileInfo(path).isFile() ? QStringLiteral("📄  ") : QStringLiteral("📁  ")) +
                                QDir::toNativeSeparators(shown),
                            m_includes);
    item->setData(Qt::UserRole, path);
    item->setToolTip(QDir::toNativeSeparators(path));
    item->setSelected(true);
}

// Reads the paths from the item data, as the visible text has an icon and may be cut short. They
// are stored in the box-relative form that settings() resolves again when loading.
void AutoBackupWidget::store_includes()
{
    QJsonArray list;
    for (int i = 0; i < m_includes->count(); ++i)
        list.append(stored_path(m_includes->item(i)->data(Qt::UserRole).toString()));
    m_ctl->store(QStringLiteral("include_paths"), list);
}

// Switches between the two pages and builds the full page at the first request. init_ui adds the
// compact page first, so it has index 0 and the full page index 1; the order of adding must not
// change.
void AutoBackupWidget::set_full_view(bool full)
{
    if (full == m_full || !m_stack)
        return;
    if (full && m_stack->count() < 2) {
        auto *page = new QWidget(m_stack);
        build_full(page);
        m_stack->addWidget(page);
    }
    m_full = full;
    m_stack->setCurrentIndex(full ? 1 : 0);
    refresh();
}

// Brings both views in line with the controller and can be called at any time. m_compact_dot and
// m_toggle stand for their whole page: a page's labels are all created in one build method, so one
// null check covers them.
void AutoBackupWidget::refresh()
{
    if (!m_ctl)
        return;
    const bool running = m_ctl->running();
    const QString dot = running ? QStringLiteral("color: #4CAF50; font-size: 18px;")
                                : QStringLiteral("color: #ccc; font-size: 18px;");
    const QString status = running ? QStringLiteral("运行中") : QStringLiteral("已停止");
    QString count = QStringLiteral("备份总数：%1 份").arg(m_ctl->backup_count());
    if (m_ctl->incomplete_count() > 0)
        count += QStringLiteral("（其中 %1 份不完整）").arg(m_ctl->incomplete_count());
    const QString last_style =
        m_ctl->last_skipped_count() > 0 ? QStringLiteral("color: #E65100;") : QString();
    QString last_tip;
    if (m_ctl->last_skipped_count() > 0) {
        last_tip = QStringLiteral("未能备份：\n") + m_ctl->last_skipped().join(QLatin1Char('\n'));
        // The stored list may be shorter than the count, so the tooltip says how many paths it
        // does not show.
        if (m_ctl->last_skipped_count() > m_ctl->last_skipped().size())
            last_tip += QStringLiteral("\n…还有 %1 个")
                            .arg(m_ctl->last_skipped_count() - m_ctl->last_skipped().size());
    }
    const QString size = QStringLiteral("占用空间：%1 MB").arg(mb(m_ctl->backup_bytes()));
    if (m_compact_dot) {
        m_compact_dot->setStyleSheet(dot);
        // An ongoing backup takes precedence over the schedule's state, so a manual backup is
        // visible here even while the schedule is stopped.
        m_compact_status->setText(running || m_ctl->busy()
                                      ? (m_ctl->busy() ? QStringLiteral("⏳ 备份中…") : status)
                                      : QStringLiteral("已停止"));
        m_compact_last->setText(
            m_ctl->last_success_text().replace(QStringLiteral("上次备份："), QStringLiteral("上次：")));
        m_compact_last->setToolTip(last_tip);
        m_compact_last->setStyleSheet(m_ctl->last_skipped_count() > 0
                                          ? QStringLiteral("color: #E65100; font-size: 11px;")
                                          : QStringLiteral("color: #999; font-size: 11px;"));
        QString compact_count = QStringLiteral("共 %1 份").arg(m_ctl->backup_count());
        if (m_ctl->incomplete_count() > 0)
            compact_count += QStringLiteral("（%1 份不完整）").arg(m_ctl->incomplete_count());
        m_compact_count->setText(compact_count);
        m_compact_size->setText(mb(m_ctl->backup_bytes()) + QStringLiteral(" MB"));
    }
    if (m_toggle) {
        m_dot->setStyleSheet(dot);
        m_status->setText(status);
        m_status->setStyleSheet(running ? QString() : QStringLiteral("color: #999;"));
        m_last->setText(m_ctl->last_success_text());
        m_last->setStyleSheet(last_style);
        m_last->setToolTip(last_tip);
        m_count->setText(count);
        m_size->setText(size);
        m_toggle->setText(running ? QStringLiteral("⏸ 停止自动备份")
                                  : QStringLiteral("▶ 开始自动备份"));
        m_toggle->setStyleSheet(running ? button_style(QStringLiteral("#f44336"), QStringLiteral("#EF5350"))
                                        : button_style(QStringLiteral("#4CAF50"), QStringLiteral("#66BB6A")));
        m_now->setEnabled(!m_ctl->busy());
        m_now->setText(m_ctl->busy() ? QStringLiteral("⏳ 备份中…") : QStringLiteral("📦 立即备份"));
        m_log->setPlainText(m_ctl->log_lines().join(QLatin1Char('\n')));
        // Updates the progress bar straight away; otherwise it would keep its old state until the
        // next tick, and a stopped schedule has no more ticks.
        on_tick();
    }
}

void AutoBackupWidget::on_tick()
{
    if (!m_bar)
        return;
    const BackupSchedule &s = m_ctl->schedule();
    if (!s.running()) {
        m_bar->setMaximum(100);
        m_bar->setValue(0);
        m_bar->setFormat(QString());
        return;
    }
    // The maximum is set before the value, since QProgressBar ignores a value outside its range.
    // With a 5-minute interval the maximum is 300; an elapsed time of 120 set first, against the
    // idle maximum of 100, would be dropped.
    m_bar->setMaximum(s.interval_s());
    m_bar->setValue(s.elapsed_s());
    m_bar->setFormat(BackupSchedule::countdown_text(s.remaining_s()));
}

// A left click on the compact view opens the enlarged card. The parents are searched upwards
// because the card need not be the direct parent, and the nearest one is used. In the full view
// the click has no such effect. The base class receives the event in either case.
void AutoBackupWidget::mousePressEvent(QMouseEvent *event)
{
    if (!m_full && event->button() == Qt::LeftButton) {
        for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
            if (auto *card = qobject_cast<WidgetCard *>(w)) {
                card->open_enlarged();
                break;
            }
        }
    }
    BaseContentWidget::mousePressEvent(event);
}

void AutoBackupWidget::copy_state_to(BaseContentWidget *target, bool fullscreen)
{
    // The schedule, the running backup and the log live in the shared controller; only the view
    // changes hands.
    auto *other = qobject_cast<AutoBackupWidget *>(target);
    if (!other)
        return;
    other->set_full_view(fullscreen);
}

// Passes on this widget's own view state, so set_full_view finds nothing to change and the current
// page stays. Both views already share the controller, so there is nothing else to take over.
void AutoBackupWidget::copy_state_from(BaseContentWidget *source)
{
    if (auto *other = qobject_cast<AutoBackupWidget *>(source))
        other->copy_state_to(this, m_full);
}

} // namespace vexlo
