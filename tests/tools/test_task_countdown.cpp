// Task countdown logic: countdown texts, display orders, which task is reminded, reminder
// outcomes (postponing from the moment of the choice, abandoning only with a reason) and the
// completion rate.
#include "tools/task_countdown.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>

using namespace vexlo;

namespace {
// Builds a task in a given state on top of new_task(), so it has the usual fields and the tests
// name just what matters to them. The finishing time goes into the field that belongs to the
// status and is ignored for an active task.
QJsonObject task(const QString &status, double deadline, double finished_at = 0)
{
    QJsonObject t = new_task(0);
    // insert() replaces the value that new_task() has already put under the same key.
    t.insert(QStringLiteral("status"), status);
    t.insert(QStringLiteral("deadline"), deadline);
    if (status == QStringLiteral("completed"))
        t.insert(QStringLiteral("completed_at"), finished_at);
    if (status == QStringLiteral("abandoned"))
        t.insert(QStringLiteral("abandoned_at"), finished_at);
    return t;
}
} // namespace

// The logic under test gets the current time as an argument, so no test waits or depends on the
// clock, and times can be small round numbers.
class TestTaskCountdown : public QObject
{
    Q_OBJECT
private slots:
    // 90061 s is one day, one hour, one minute and one second. The day part appears from 86400 s
    // on, so 86399 s still shows as 23:59:59. A deadline reached to the second counts as zero time
    // left, and expiry begins below zero.
    void countdown_texts_data()
    {
        QTest::addColumn<double>("diff");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a day and more") << 90061.0 << QStringLiteral("剩余 1天 01:01:01");
        QTest::newRow("under a minute") << 59.0 << QStringLiteral("剩余 00:00:59");
        QTest::newRow("fraction cut") << 59.9 << QStringLiteral("剩余 00:00:59");
        QTest::newRow("exactly now") << 0.0 << QStringLiteral("剩余 00:00:00");
        QTest::newRow("past") << -1.0 << QStringLiteral("⚠ 已过期");
        QTest::newRow("just under a day") << 86399.0 << QStringLiteral("剩余 23:59:59");
    }
    void countdown_texts()
    {
        QFETCH(double, diff);
        QFETCH(QString, expected);
        // A realistic epoch value is used because the difference is recovered by subtraction. A
        // double of this size still resolves less than a microsecond, so 59.9 survives and is cut
        // to 59, not rounded to 60.
        const double now = 1700000000;
        QCOMPARE(task_countdown_text(now + diff, now), expected);
    }

    // A new task is active and due one hour after its creation: 1000 + 3600 = 4600.
    void new_task_fields()
    {
        const QJsonObject t = new_task(1000);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$"))
                    .match(t.value(QStringLiteral("id")).toString())
                    .hasMatch());
        QCOMPARE(t.value(QStringLiteral("name")).toString(), QStringLiteral("新任务"));
        QCOMPARE(t.value(QStringLiteral("deadline")).toDouble(), 4600.0);
        QCOMPARE(t.value(QStringLiteral("status")).toString(), QStringLiteral("active"));
        QCOMPARE(t.value(QStringLiteral("created_at")).toDouble(), 1000.0);
        // Both calls get the same time, so the ids may not be derived from the time alone.
        QVERIFY(new_task(0).value(QStringLiteral("id")) != new_task(0).value(QStringLiteral("id")));
    }

    // The order functions return positions in the array, not tasks. Open tasks run from the
    // earliest deadline, and equal deadlines keep their array order: 2 comes before 5, both due at
    // 100. Closed lists start with the latest finishing time, so 30 at position 4 comes before 10
    // at position 1.
    void orders_and_due_task()
    {
        const QJsonArray tasks{
            task(QStringLiteral("active"), 500),      task(QStringLiteral("completed"), 0, 10),
            task(QStringLiteral("active"), 100),      task(QStringLiteral("abandoned"), 0, 5),
            task(QStringLiteral("completed"), 0, 30), task(QStringLiteral("active"), 100),
            task(QStringLiteral("abandoned"), 0, 7)};
        QCOMPARE(open_task_order(tasks), (QList<int>{2, 5, 0}));
        QCOMPARE(completed_task_order(tasks), (QList<int>{4, 1}));
        QCOMPARE(abandoned_task_order(tasks), (QList<int>{6, 3}));
        // The earliest added expired task is reminded first, not the one with the earliest deadline.
        QCOMPARE(next_due_task(tasks, 600), 0);
        // At 100 the tasks at 2 and 5 are due exactly now, which already counts, and the lower
        // position wins. One second earlier nothing is due and the result is -1.
        QCOMPARE(next_due_task(tasks, 100), 2);
        QCOMPARE(next_due_task(tasks, 99), -1);
        QJsonArray after = tasks;
        // toObject() returns a copy, so the changed task has to be written back into the array
        // before the next search can see it.
        QJsonObject first = after.at(0).toObject();
        QVERIFY(apply_task_action(first, ReminderAction::Done, 600));
        after[0] = first;
        // With the task at position 0 completed, the search moves on to the next expired one.
        QCOMPARE(next_due_task(after, 600), 2);
    }

    // Postponing adds to the time of the decision: 36000 + 900 = 36900 for 15 minutes. Counted
    // from the old deadline it would be 33300, already past, and the reminder would be due again
    // at once. Completing or abandoning leaves the deadline as it was. The action travels as an
    // int, a type QtTest columns accept without registration.
    void reminder_outcomes_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("status");
        QTest::addColumn<double>("deadline");
        QTest::addColumn<int>("snoozes");
        QTest::addColumn<QString>("message");
        // Due at 09:00 (32400), decided at 10:00 (36000).
        const QString keep = QStringLiteral("拒绝拖延症，现在开始也不晚");
        QTest::newRow("done") << int(ReminderAction::Done) << QString() << true << QStringLiteral("completed")
                              << 32400.0 << 0 << QStringLiteral("加油，给自己点个赞~");
        QTest::newRow("5 minutes") << int(ReminderAction::Snooze5m) << QString() << true
                                   << QStringLiteral("active") << 36300.0 << 1 << keep;
        QTest::newRow("15 minutes from the choice") << int(ReminderAction::Snooze15m) << QString() << true
                                                    << QStringLiteral("active") << 36900.0 << 1 << keep;
        QTest::newRow("30 minutes") << int(ReminderAction::Snooze30m) << QString() << true
                                    << QStringLiteral("active") << 37800.0 << 1 << keep;
        QTest::newRow("1 hour") << int(ReminderAction::Snooze1h) << QString() << true
                                << QStringLiteral("active") << 39600.0 << 1 << keep;
        QTest::newRow("1 day") << int(ReminderAction::Snooze1d) << QString() << true
                               << QStringLiteral("active") << 122400.0 << 1 << keep;
        QTest::newRow("abandon with reason")
            << int(ReminderAction::Abandon) << QStringLiteral("  太忙  ") << true
            << QStringLiteral("abandoned") << 32400.0 << 0 << QStringLiteral("你一定有自己的理由，对吧？");
        // A reason made of blanks is no reason: the call is refused, the task stays active and the
        // message stays empty.
        QTest::newRow("abandon with blanks") << int(ReminderAction::Abandon) << QStringLiteral("   ") << false
                                             << QStringLiteral("active") << 32400.0 << 0 << QString();
    }
    void reminder_outcomes()
    {
        QFETCH(int, action);
        QFETCH(QString, reason);
        QFETCH(bool, accepted);
        QFETCH(QString, status);
        QFETCH(double, deadline);
        QFETCH(int, snoozes);
        QFETCH(QString, message);
        QJsonObject t = task(QStringLiteral("active"), 32400);
        QString msg;
        // The task is changed in place, so the following checks read the outcome from t itself.
        QCOMPARE(apply_task_action(t, ReminderAction(action), 36000, reason, &msg), accepted);
        QCOMPARE(msg, message);
        QCOMPARE(t.value(QStringLiteral("status")).toString(), status);
        QCOMPARE(t.value(QStringLiteral("deadline")).toDouble(), deadline);
        // The default of 0 also covers a task without the field, so a task that was not postponed
        // need not carry one.
        QCOMPARE(t.value(QStringLiteral("snooze_count")).toInt(0), snoozes);
        if (status == QStringLiteral("completed"))
            QCOMPARE(t.value(QStringLiteral("completed_at")).toDouble(), 36000.0);
        if (status == QStringLiteral("abandoned")) {
            QCOMPARE(t.value(QStringLiteral("abandoned_at")).toDouble(), 36000.0);
            // The reason is stored without the surrounding blanks that the row puts around it.
            QCOMPARE(t.value(QStringLiteral("abandon_reason")).toString(), QStringLiteral("太忙"));
        }
        // A finished task takes no further action.
        if (status != QStringLiteral("active"))
            QVERIFY(!apply_task_action(t, ReminderAction::Snooze5m, 40000));
    }

    // The percentage is cut, not rounded: 2 of 3 is 66.7 and shows as 66. With nothing finished
    // there is nothing to divide by, so that row expects a bare 0% without counts or motto, unlike
    // 0 of 3, which has both.
    void completion_rates_data()
    {
        QTest::addColumn<int>("completed");
        QTest::addColumn<int>("abandoned");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("motto");
        QTest::newRow("none") << 0 << 0 << QStringLiteral("完成率 0%") << QString();
        QTest::newRow("3 of 4") << 3 << 1 << QStringLiteral("完成率 75%（3✅ / 1❌）")
                                << QStringLiteral("赞！你已趋近完美");
        QTest::newRow("all") << 2 << 0 << QStringLiteral("完成率 100%（2✅ / 0❌）")
                             << QStringLiteral("您已封神！");
        QTest::newRow("none done") << 0 << 3 << QStringLiteral("完成率 0%（0✅ / 3❌）")
                                   << QStringLiteral("兄弟，你搁这测试呐~");
        QTest::newRow("2 of 3 rounds down") << 2 << 1 << QStringLiteral("完成率 66%（2✅ / 1❌）")
                                            << QStringLiteral("你很聪明了，还差点执行力");
        QTest::newRow("9 of 10") << 9 << 1 << QStringLiteral("完成率 90%（9✅ / 1❌）")
                                 << QStringLiteral("还有什么能难住你？");
    }
    void completion_rates()
    {
        QFETCH(int, completed);
        QFETCH(int, abandoned);
        QFETCH(QString, text);
        QFETCH(QString, motto);
        // If this task were counted, the row with two completed would give 2 of 3, or 66%, instead
        // of 100%.
        QJsonArray tasks{task(QStringLiteral("active"), 0)}; // open tasks do not count
        for (int i = 0; i < completed; ++i)
            tasks.append(task(QStringLiteral("completed"), 0, i));
        for (int i = 0; i < abandoned; ++i)
            tasks.append(task(QStringLiteral("abandoned"), 0, i));
        const CompletionRate r = completion_rate(tasks);
        QCOMPARE(r.text, text);
        QCOMPARE(r.motto, motto);
    }

    void names_and_times()
    {
        // The limit includes the ellipsis: 13 characters with a limit of 12 become 11 plus "…",
        // while a name of exactly 12 is left whole.
        QCOMPARE(elide_task_name(QStringLiteral("一二三四五六七八九十壹贰叁"), 12),
                 QStringLiteral("一二三四五六七八九十壹…"));
        QCOMPARE(elide_task_name(QStringLiteral("一二三四五六七八九十壹贰"), 12),
                 QStringLiteral("一二三四五六七八九十壹贰"));
        // The timestamp is made from local time and shown in local time, so the result does not
        // depend on the time zone. The 59 seconds are dropped, not rounded up to 07:09.
        const double ts = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 59)).toSecsSinceEpoch();
        QCOMPARE(task_time_text(ts), QStringLiteral("03-05 07:08"));
    }
};

// The .moc include supplies the meta-object through which QtTest finds the slots and pairs them
// with their data functions.
QTEST_MAIN(TestTaskCountdown)
#include "test_task_countdown.moc"
