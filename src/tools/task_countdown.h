// Tasks with a deadline, kept as JSON objects in a widget record's `tasks` list: creation, the
// countdown and time texts, the display orders, which task is due for its reminder, how a
// reminder's outcome changes a task, and the completion rate with its motto. No widgets here.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace vexlo {

// A new open task: random 8-hex-digit id, "新任务", due an hour after `now` (Unix seconds).
QJsonObject new_task(double now);

// "剩余 <d>天 hh:mm:ss", "剩余 hh:mm:ss", or "⚠ 已过期" once the deadline has passed.
QString task_countdown_text(double deadline, double now);
// "MM-dd HH:mm" in local time.
QString task_time_text(double ts);
// At most `max` characters: longer names keep max − 1 and get "…".
QString elide_task_name(const QString &name, int max);

// Indices into `tasks`: open tasks by deadline; completed ones newest first; abandoned ones
// newest first. Ties keep the stored order; missing times count as 0.
QList<int> open_task_order(const QJsonArray &tasks);
QList<int> completed_task_order(const QJsonArray &tasks);
QList<int> abandoned_task_order(const QJsonArray &tasks);

// The first open task in stored order (the earliest added) whose deadline is not later than `now`,
// or -1. Only one reminder is raised at a time.
int next_due_task(const QJsonArray &tasks, double now);

enum class ReminderAction { Done, Abandon, Snooze5m, Snooze15m, Snooze30m, Snooze1h, Snooze1d };

// Applies a reminder choice (or a card's "完成") to an open task; postponements count from `now`,
// not from the old deadline. An abandon needs a reason that is not blank. Returns false (task
// unchanged) when refused; `message` receives the encouragement shown afterwards.
bool apply_task_action(QJsonObject &task, ReminderAction action, double now,
                       const QString &reason = QString(), QString *message = nullptr);

struct CompletionRate
{
    int completed = 0;
    int abandoned = 0;
    int percent = 0;
    QString text;  // "完成率 75%（3✅ / 1❌）" or "完成率 0%"
    QString motto; // empty while nothing has been resolved
};
CompletionRate completion_rate(const QJsonArray &tasks);
QString completion_motto(int percent);

} // namespace vexlo
