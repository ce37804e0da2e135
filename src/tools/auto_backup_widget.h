// The scheduled backup widget ("autobackup"): a compact view in its card and a full view in the
// enlarged window. Both views of one widget record share one BackupController, which owns the
// schedule, the running backup and the log, so there is never more than one schedule per record.
#pragma once

#include "backup_runner.h"
#include "home/base_content_widget.h"

#include <QFutureWatcher>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTextEdit;

namespace vexlo {

class BackupController : public QObject
{
    Q_OBJECT
public:
    // Incomplete: an archive was written, but it misses files (listed in the log).
    enum Outcome { Done, Failed, NotRun, Incomplete };

    // The controller of a record; made on first use, gone when the last view lets go.
    static std::shared_ptr<BackupController> for_record(const WidgetRecordPtr &record);
    // Tests set a clock; null returns to the real one.
    static void set_clock(BackupSchedule::Clock clock);
    ~BackupController() override;

    BackupSettings settings() const;
    void store(const QString &key, const QJsonValue &value);
    const QList<BackupArchiver> &archivers() const { return m_archivers; }

    bool running() const { return m_schedule.running(); }
    bool busy() const { return m_busy; }
    const BackupSchedule &schedule() const { return m_schedule; }
    QStringList log_lines() const { return m_log; }
    // "上次备份：MM-DD HH:MM:SS" (with "（不完整，跳过 N 项）" when that backup missed files) or
    // "上次备份：--".
    QString last_success_text() const;
    // Files the last backup missed (0: it was complete).
    int last_skipped_count() const;
    // The first of those files (at most 20).
    QStringList last_skipped() const;
    int backup_count() const { return m_count; }
    int incomplete_count() const { return m_incomplete; }
    qint64 backup_bytes() const { return m_bytes; }

    // "▶ 开始自动备份": a first backup with the size question, then the schedule.
    void start_schedule(QWidget *asker);
    void stop_schedule();
    // "📦 立即备份": one backup with the size question; the schedule is not touched.
    void backup_now(QWidget *asker);
    void rescan();
    // Picks up a schedule stored before a restart when "启动时继续" is on (a run missed meanwhile is
    // made up for once); otherwise the schedule stays stopped.
    void resume_stored_schedule();
    // The size question currently open (tests answer it).
    QMessageBox *question() const { return m_question; }
    // Ends any running backup and waits for its thread (program exit, tests).
    void shutdown();

Q_SIGNALS:
    void changed();
    void tick();
    void log_added(const QString &line);
    void backup_finished(int outcome);

private:
    explicit BackupController(const WidgetRecordPtr &record);
    void log(const QString &text);
    void begin_backup(bool scheduled, bool first_of_schedule, QWidget *asker);
    void after_estimate(const SizeEstimate &est);
    void run_backup();
    void after_backup(const BackupResult &res, const RetentionOutcome &ret);
    void end_backup(Outcome outcome);
    void on_tick();

    WidgetRecordPtr m_record;
    QList<BackupArchiver> m_archivers;
    BackupSchedule m_schedule;
    QTimer m_timer;
    QStringList m_log;
    bool m_busy = false;
    bool m_scheduled = false;
    bool m_first_of_schedule = false;
    QPointer<QWidget> m_asker;
    QPointer<QMessageBox> m_question;
    BackupSettings m_run_settings;
    int m_count = 0;
    int m_incomplete = 0;
    qint64 m_bytes = 0;
    std::shared_ptr<std::atomic_bool> m_cancel;
    QFutureWatcher<SizeEstimate> m_estimate_watch;
    QFutureWatcher<QPair<BackupResult, RetentionOutcome>> m_run_watch;
};

class AutoBackupWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "autobackup";
    static constexpr const char *DISPLAY_NAME = "💾 自动定时打包备份";
    static constexpr const char *ICON = "💾";

    AutoBackupWidget(WidgetRecordPtr record, QWidget *parent = nullptr);
    ~AutoBackupWidget() override;

    void copy_state_to(BaseContentWidget *target, bool fullscreen) override;
    void copy_state_from(BaseContentWidget *source) override;
    // A backup is being made (the schedule alone is picked up again by a rebuilt widget).
    bool is_busy() const override { return m_ctl && m_ctl->busy(); }

    bool full_view() const { return m_full; }
    void set_full_view(bool full);
    BackupController *controller() const { return m_ctl.get(); }

    // Parts the tests drive.
    QPushButton *toggle_button() const { return m_toggle; }
    QCheckBox *resume_box() const { return m_resume; }
    QLineEdit *out_edit() const { return m_out; }
    QPushButton *now_button() const { return m_now; }
    QTextEdit *log_view() const { return m_log; }
    QLabel *status_label() const { return m_full ? m_status : m_compact_status; }
    QLabel *last_label() const { return m_full ? m_last : m_compact_last; }
    QLabel *count_label() const { return m_full ? m_count : m_compact_count; }

protected:
    void init_ui() override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void build_compact(QWidget *page);
    void build_full(QWidget *page);
    void refresh();
    void on_tick();
    void load_controls();
    void add_include(const QString &path);
    void store_includes();

    std::shared_ptr<BackupController> m_ctl;
    bool m_full = false;
    QStackedWidget *m_stack = nullptr;
    // compact
    QLabel *m_compact_dot = nullptr;
    QLabel *m_compact_status = nullptr;
    QLabel *m_compact_last = nullptr;
    QLabel *m_compact_count = nullptr;
    QLabel *m_compact_size = nullptr;
    // full
    QSpinBox *m_interval = nullptr;
    QSpinBox *m_keep = nullptr;
    QCheckBox *m_cap_on = nullptr;
    QSpinBox *m_cap = nullptr;
    QLineEdit *m_out = nullptr;
    QCheckBox *m_resume = nullptr; // "启动时继续"
    QComboBox *m_tool = nullptr;
    QListWidget *m_includes = nullptr;
    QLineEdit *m_exclude = nullptr;
    QSpinBox *m_large = nullptr;
    QPushButton *m_toggle = nullptr;
    QPushButton *m_now = nullptr;
    QLabel *m_dot = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_last = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_size = nullptr;
    QTextEdit *m_log = nullptr;
    QProgressBar *m_bar = nullptr;
};

} // namespace vexlo
