// Task list logic of the task countdown.
#include "task_countdown.h"

#include <QDateTime>
#include <QHash>
#include <QUuid>
#include <algorithm>
#include <cmath>

namespace vexlo {

namespace {
// Holds the rules for task lists and keeps no state: callers pass in the JSON and the current time
// in Unix seconds. Display orders are returned as indices, so the stored array keeps the order of
// adding, which next_due_task relies on. apply_task_action is the one function that changes an
// existing task, and it refuses before it writes. A task without a status counts as active in all
// of them.
const QString STATUS = QStringLiteral("status");
const QString ACTIVE = QStringLiteral("active");
const QString COMPLETED = QStringLiteral("completed");
const QString ABANDONED = QStringLiteral("abandoned");

// Pads to two digits, so 7 becomes "07" and clock texts keep their width.
QString two(qint64 v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QString status_of(const QJsonValue &t)
{
    return t.toObject().value(STATUS).toString(ACTIVE);
}

// Collects the indices of tasks with the wanted status, then sorts those indices by the number
// under `key`. Deadlines 300, 100 and 200 in ascending order give 1, 2, 0.
QList<int> ordered(const QJsonArray &tasks, const QString &status, const QString &key, bool descending)
{
    QList<int> idx;
    for (int i = 0; i < tasks.size(); ++i) {
        if (status_of(tasks.at(i)) == status)
            idx << i;
    }
    // Both directions use a strict comparison: std::stable_sort requires it, and it leaves equal
    // values in stored order when descending too.
    std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) {
        const double va = tasks.at(a).toObject().value(key).toDouble(0);
        const double vb = tasks.at(b).toObject().value(key).toDouble(0);
        return descending ? va > vb : va < vb;
    });
    return idx;
}
} // namespace

QJsonObject new_task(double now)
{
    return QJsonObject{
        {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::Id128).left(8)},
        {QStringLiteral("name"), QStringLiteral("新任务")},
        {QStringLiteral("deadline"), now + 3600},
        {QStringLiteral("description"), QString()},
        {STATUS, ACTIVE},
        {QStringLiteral("abandon_reason"), QString()},
        {QStringLiteral("created_at"), now},
    };
}

QString task_countdown_text(double deadline, double now)
{
    const double diff = deadline - now;
    // At exactly zero the text is still "00:00:00" and not yet expired, although next_due_task
    // already counts the task as due.
    if (diff < 0)
        return QStringLiteral("⚠ 已过期");
    // Fractions of a second are cut. 90061.9 s left becomes 90061: 1 day, then 3661 s, shown as
    // "1天 01:01:01".
    const qint64 s = qint64(std::floor(diff));
    const QString clock =
        two((s % 86400) / 3600) + QLatin1Char(':') + two((s % 3600) / 60) + QLatin1Char(':') + two(s % 60);
    if (s / 86400 > 0)
        return QStringLiteral("剩余 %1天 ").arg(s / 86400) + clock;
    return QStringLiteral("剩余 ") + clock;
}

QString task_time_text(double ts)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(ts * 1000)).toString(QStringLiteral("MM-dd HH:mm"));
}

QString elide_task_name(const QString &name, int max)
{
    return name.size() > max ? name.left(max - 1) + QStringLiteral("…") : name;
}

QList<int> open_task_order(const QJsonArray &tasks)
{
    return ordered(tasks, ACTIVE, QStringLiteral("deadline"), false);
}

QList<int> completed_task_order(const QJsonArray &tasks)
{
    return ordered(tasks, COMPLETED, QStringLiteral("completed_at"), true);
}

QList<int> abandoned_task_order(const QJsonArray &tasks)
{
    return ordered(tasks, ABANDONED, QStringLiteral("abandoned_at"), true);
}

int next_due_task(const QJsonArray &tasks, double now)
{
    for (int i = 0; i < tasks.size(); ++i) {
        const QJsonObject t = tasks.at(i).toObject();
        // A missing deadline reads as 0, so such a task is due at once.
        if (status_of(t) == ACTIVE && t.value(QStringLiteral("deadline")).toDouble(0) <= now)
            return i;
    }
    return -1;
}

bool apply_task_action(QJsonObject &task, ReminderAction action, double now, const QString &reason,
                       QString *message)
{
    // A task that is already completed or abandoned keeps its first outcome.
    if (task.value(STATUS).toString(ACTIVE) != ACTIVE)
        return false;
    QString msg;
    switch (action) {
    case ReminderAction::Done:
        task.insert(STATUS, COMPLETED);
        task.insert(QStringLiteral("completed_at"), now);
        msg = QStringLiteral("加油，给自己点个赞~");
        break;
    case ReminderAction::Abandon:
        // Checked before the first insert, so a refused abandon leaves the task as it was.
        if (reason.trimmed().isEmpty())
            return false;
        task.insert(STATUS, ABANDONED);
        task.insert(QStringLiteral("abandoned_at"), now);
        task.insert(QStringLiteral("abandon_reason"), reason.trimmed());
        msg = QStringLiteral("你一定有自己的理由，对吧？");
        break;
    default: {
        static const QHash<int, int> delays = {{int(ReminderAction::Snooze5m), 300},
                                               {int(ReminderAction::Snooze15m), 900},
                                               {int(ReminderAction::Snooze30m), 1800},
                                               {int(ReminderAction::Snooze1h), 3600},
                                               {int(ReminderAction::Snooze1d), 86400}};
        // With `now` at 1000, Snooze15m gives 1900, whether the old deadline was 400 or 999.
        task.insert(QStringLiteral("deadline"), now + delays.value(int(action)));
        task.insert(QStringLiteral("snooze_count"), task.value(QStringLiteral("snooze_count")).toInt(0) + 1);
        msg = QStringLiteral("拒绝拖延症，现在开始也不晚");
        break;
    }
    }
    if (message)
        *message = msg;
    return true;
}

QString completion_motto(int p)
{
    static const char *const MOTTOS[] = {
        "兄弟，你搁这测试呐~",      "别打开，我没眼看", "你已经快不需要我了",
        "别放弃，你才会逆风翻盘",   "不能混日子啊",     "你还可以对自己要求高一些~",
        "你很聪明了，还差点执行力", "赞！你已趋近完美", "666，成功属于你，再进一步！",
        "还有什么能难住你？",       "您已封神！"};
    // One text for every ten percent: 75 picks index 7, and the last entry, index 10, is reached
    // at 100 alone. Clamping first keeps any input inside the table.
    return QString::fromUtf8(MOTTOS[qBound(0, p, 100) / 10]);
}

CompletionRate completion_rate(const QJsonArray &tasks)
{
    CompletionRate r;
    for (const QJsonValue &t : tasks) {
        const QString s = status_of(t);
        // Each comparison adds 0 or 1. Open tasks match neither and stay out of the rate.
        r.completed += s == COMPLETED;
        r.abandoned += s == ABANDONED;
    }
    const int resolved = r.completed + r.abandoned;
    // Nothing resolved yet: returning here avoids a division by zero and leaves the motto empty.
    if (resolved == 0) {
        r.text = QStringLiteral("完成率 0%");
        return r;
    }
    // Integer division rounds down: 2 completed and 1 abandoned give 200 / 3 = 66.
    r.percent = r.completed * 100 / resolved;
    r.text = QStringLiteral("完成率 %1%（%2✅ / %3❌）").arg(r.percent).arg(r.completed).arg(r.abandoned);
    r.motto = completion_motto(r.percent);
    return r;
}

} // namespace vexlo
