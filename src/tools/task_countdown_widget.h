// "taskcountdown": tasks with a deadline, a live countdown, a reminder when a deadline passes
// (complete, postpone, abandon with a reason) and the completion rate with its motto. A compact
// view lives in the widget card, the full view in the card's enlarged window.
//
// One TaskScheduler per task list: the card's instance and the enlarged one share it (the enlarged
// instance is handed the card's state), so there is one list in memory, one timer, one reminder at a
// time and one writer of the stored list. Reminders are windows opened with open(), never a nested
// event loop; a task that fell due while the program was closed is reminded once right after start.
#pragma once

#include "home/base_content_widget.h"
#include "task_countdown.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QDateEdit;
class QInputDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimeEdit;
class QTimer;
class QVBoxLayout;

namespace vexlo {

class RichTextEdit;

// The time the task widgets work with, in Unix seconds. Tests install their own clock; null
// restores the system clock.
using TaskClock = std::function<double()>;
void set_task_clock(TaskClock clock);
double task_now();

// The product site's address, which titles the widget's message boxes.
QString task_brand();

// The reminder of one due task. Closing it without a choice changes nothing.
class ExpiryDialog : public QDialog
{
    Q_OBJECT
public:
    ExpiryDialog(const QJsonObject &task, QWidget *parent = nullptr);

    QString task_id() const { return m_task_id; }
    std::optional<ReminderAction> action() const { return m_action; }
    QString reason() const { return m_reason; }
    QString last_warning() const { return m_last_warning; }
    QPushButton *button(const QString &text) const;

    // A choice other than abandoning closes the dialog at once.
    void choose(ReminderAction action);
    // "❌ 放弃任务": asks for the reason (returned for tests).
    QInputDialog *ask_abandon_reason();
    // The reason given (or null when the question was cancelled): blank is refused with a warning
    // and the reminder stays; otherwise the task is abandoned. True when accepted.
    bool abandon_with_reason(const std::optional<QString> &reason);

private:
    QString m_task_id;
    std::optional<ReminderAction> m_action;
    QString m_reason;
    QString m_last_warning;
};

// The task list of one widget record, its one-second timer and its reminders.
class TaskScheduler : public QObject
{
    Q_OBJECT
public:
    // The scheduler of the record, made on first use and shared while any widget holds it.
    static std::shared_ptr<TaskScheduler> for_record(const WidgetRecordPtr &record);
    // How many schedulers exist (tests: one per list, also while enlarged).
    static int live_count();

    explicit TaskScheduler(WidgetRecordPtr record);
    ~TaskScheduler() override;

    const QJsonArray &tasks() const { return m_tasks; }
    int index_of(const QString &id) const;
    QJsonObject task(const QString &id) const;
    QTimer *timer() const { return m_timer; }

    // Views register as hosts of the reminder; the most recent visible one parents it.
    void add_host(QWidget *view);
    void remove_host(QWidget *view);

    // One second: views refresh their countdowns; unless a task is being edited or a reminder is
    // open, the first open task (stored order) whose deadline has come gets its reminder.
    void tick();
    ExpiryDialog *reminder() const { return m_reminder; }
    // The encouragement shown after the last reminder outcome.
    QString last_message() const { return m_last_message; }

    // The task open in a full view's editor ("" for none); reminders wait meanwhile.
    QString editing_id() const { return m_editing; }
    void set_editing(const QString &id);

    // Changes, each stored at once. `message` receives the encouragement to show, if any.
    QString add_task();
    bool update_task(const QString &id, const QJsonObject &task);
    bool remove_task(const QString &id);
    bool remove_first_open();
    bool apply(const QString &id, ReminderAction action, const QString &reason, QString *message);

    // Writes the list into the record and saves the configuration; false when the save failed.
    bool store();

Q_SIGNALS:
    void ticked();
    void tasks_changed();
    void editing_changed();
    // An outcome to tell the user ("加油，给自己点个赞~" …).
    void encouragement(const QString &text);

private:
    void show_reminder(int index);
    QWidget *host() const;

    WidgetRecordPtr m_record;
    QJsonArray m_tasks;
    QTimer *m_timer = nullptr;
    QString m_editing;
    QPointer<ExpiryDialog> m_reminder;
    QList<QPointer<QWidget>> m_hosts;
    QString m_last_message;
};

// Edits one task: name with its colour, deadline, rich description with pictures.
class TaskEditor : public QWidget
{
    Q_OBJECT
public:
    explicit TaskEditor(QWidget *parent = nullptr);
    void load_task(const QJsonObject &task);
    void save_to_task(QJsonObject &task) const;

    QLineEdit *name_edit() const { return m_name; }
    QDateEdit *date_edit() const { return m_date; }
    QTimeEdit *time_edit() const { return m_time; }
    RichTextEdit *description() const { return m_desc; }
    // Copies a picture into the task picture folder and inserts it; false when it cannot be read.
    bool insert_picture(const QString &file);
    void set_name_colour(const QColor &c);

private:
    void style_name();

    QLineEdit *m_name = nullptr;
    QString m_colour = QStringLiteral("#333");
    QDateEdit *m_date = nullptr;
    QTimeEdit *m_time = nullptr;
    RichTextEdit *m_desc = nullptr;
};

class TaskCountdownWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "taskcountdown";
    static constexpr const char *DISPLAY_NAME = "⏰ 任务倒计时";
    static constexpr const char *ICON = "⏰";

    using BaseContentWidget::BaseContentWidget;
    ~TaskCountdownWidget() override;

    TaskScheduler *scheduler() const { return m_scheduler.get(); }
    bool full_view() const { return m_full; }
    void set_full_view(bool full);

    void copy_state_to(BaseContentWidget *target, bool fullscreen) override;
    void copy_state_from(BaseContentWidget *source) override;

    // Compact view: the preview rows (name, countdown).
    QList<QPair<QLabel *, QLabel *>> preview_rows() const { return m_preview; }
    QLabel *empty_label() const { return m_empty; }
    // Full view parts.
    QProgressBar *rate_bar() const { return m_rate_bar; }
    QLabel *motto_label() const { return m_motto; }
    TaskEditor *editor() const { return m_editor; }
    QList<QLabel *> countdown_labels() const;
    QStringList shown_open_ids() const { return m_open_ids; }

    // Full-view commands.
    void add_task();
    void edit_task(const QString &id);
    void save_edit();
    void cancel_edit();
    void complete_task(const QString &id);
    QDialog *confirm_delete(const QString &id);
    QDialog *confirm_delete_first();
    QDialog *show_details(const QString &id);
    QDialog *show_all_records();
    QString last_message() const { return m_last_message; }

protected:
    void init_ui() override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void attach(std::shared_ptr<TaskScheduler> scheduler);
    void build_compact();
    void build_full();
    void refresh();
    void refresh_compact();
    void refresh_full();
    void update_countdowns();
    void tell(const QString &text);
    QWidget *make_task_card(const QJsonObject &task);
    QWidget *make_history_card(const QJsonObject &task, QWidget *parent);

    std::shared_ptr<TaskScheduler> m_scheduler;
    QList<QMetaObject::Connection> m_links;
    bool m_full = false;
    QStackedWidget *m_stack = nullptr;
    // compact
    QWidget *m_compact = nullptr;
    QList<QPair<QLabel *, QLabel *>> m_preview;
    QLabel *m_empty = nullptr;
    // full
    QWidget *m_full_page = nullptr;
    QVBoxLayout *m_task_list = nullptr;
    QVBoxLayout *m_done_list = nullptr;
    QVBoxLayout *m_abandoned_list = nullptr;
    QProgressBar *m_rate_bar = nullptr;
    QLabel *m_motto = nullptr;
    TaskEditor *m_editor = nullptr;
    QList<QPair<QLabel *, QString>> m_countdowns;
    QStringList m_open_ids;
    QString m_last_message;
};

} // namespace vexlo
