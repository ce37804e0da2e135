// Task countdown widget on an injected clock: a task that fell due while the program was closed is
// reminded once at start, postponement counts from the moment of the choice, abandoning needs a
// reason, reminders wait while a task is edited and come one at a time in stored order, the
// enlarged view shares the card's one scheduler, and the full view reports the completion rate.
#include "test_box.h"

#include "core/config_manager.h"
#include "home/widget_card.h"
#include "home/widget_registry.h"
#include "tools/task_countdown_widget.h"
#include "tools/tool_widgets.h"

#include <QDateEdit>
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

using namespace vexlo;

namespace {

// The fake time in seconds since the epoch. Deadlines in these tests are offsets from it, and a
// test moves time on by adding to it; nothing else advances it, so expected countdown texts can be
// exact.
double g_now = 0;

// Builds on new_task, so the fields not set here keep the program's own defaults. The moment
// passed in lies two hours back, earlier than the oldest deadline used here (one hour ago). The
// fixed id replaces the generated one, so tests can address the task by name.
QJsonObject open_task(const QString &id, const QString &name, double deadline)
{
    QJsonObject t = new_task(g_now - 7200);
    t.insert(QStringLiteral("id"), id);
    t.insert(QStringLiteral("name"), name);
    t.insert(QStringLiteral("deadline"), deadline);
    return t;
}

// Puts one widget holding these tasks into the configuration and returns the record that is also
// in the list. The id is fixed because stored_tasks searches for it, so call this once per test: a
// second record would share the id and only the first would be found.
WidgetRecordPtr add_record(const QJsonArray &tasks)
{
    ConfigManager &config = ConfigManager::instance();
    auto r = std::make_shared<WidgetRecord>();
    r->id = QStringLiteral("w-task0001");
    r->type = QStringLiteral("taskcountdown");
    r->settings.insert(QStringLiteral("tasks"), tasks);
    // The list is read, extended and written back, since set_home_widgets takes a whole list and
    // widgets already there have to stay in it.
    QList<WidgetRecordPtr> list = config.get_home_widgets();
    list.append(r);
    config.set_home_widgets(list);
    return r;
}

// Reads the tasks from the file on disk, not from memory, so a change that was never saved makes a
// test fail. In the file the tasks stand directly in the widget object, with no "settings" level
// between. No file or no match gives an empty array, whose at(0) then yields an empty status and a
// failed comparison instead of a crash.
QJsonArray stored_tasks()
{
    QFile f(ConfigManager::instance().nav_items_path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QJsonValue &nav : QJsonDocument::fromJson(f.readAll()).array())
        for (const QJsonValue &w : nav.toObject().value(QStringLiteral("widgets")).toArray())
            if (w.toObject().value(QStringLiteral("id")).toString() == QLatin1String("w-task0001"))
                return w.toObject().value(QStringLiteral("tasks")).toArray();
    return {};
}

// Finds reminders from the outside, through the application's window list, so a duplicate the
// scheduler does not know about is counted too. The visibility test matters because a closed
// dialog stays in that list until it is deleted.
QList<ExpiryDialog *> open_reminders()
{
    QList<ExpiryDialog *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<ExpiryDialog *>(w))
            if (d->isVisible())
                out << d;
    return out;
}

// Gives null when the content is another kind of widget or missing, so the caller can check it
// with QVERIFY.
TaskCountdownWidget *as_task(BaseContentWidget *w)
{
    return qobject_cast<TaskCountdownWidget *>(w);
}

} // namespace

// Qt Test calls initTestCase once, and init and cleanup around every test and every data row. A
// slot ending in _data only fills the table for the slot of the same name.
class TestTaskCountdownWidget : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Has to come before the first create_widget call, which the tests expect to turn the type
        // "taskcountdown" into a TaskCountdownWidget.
        register_tool_widgets();
        // The function reads g_now at each call, so a later change to the variable takes effect
        // without installing the clock again.
        set_task_clock([] { return g_now; });
    }
    // Undoes the clock changes of the previous test. The date is fixed because
    // full_view_reports_and_edits sets a deadline on the following day.
    void init()
    {
        // 2026-03-02 10:00 local time.
        g_now = double(QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime).toSecsSinceEpoch());
    }
    // Runs after the test's local objects are gone, also when a check failed and returned early,
    // so no widget should be holding a scheduler any more.
    void cleanup()
    {
        // open_reminders returns its own list, so closing dialogs inside the loop does not disturb
        // the iteration.
        for (ExpiryDialog *d : open_reminders())
            d->close();
        // Objects given to deleteLater normally wait for the event loop. Delivering those events
        // here makes them disappear before the count below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A scheduler left alive is reported against the test that leaked it and cannot tick into
        // the next one.
        QCOMPARE(TaskScheduler::live_count(), 0);
    }

    void due_while_closed_reminded_once_at_start();
    void postponement_counts_from_choice_data();
    void postponement_counts_from_choice();
    void abandon_needs_reason();
    void reminders_one_at_a_time_in_stored_order();
    void no_reminder_while_editing();
    void enlarged_view_shares_one_scheduler();
    void full_view_reports_and_edits();
};

void TestTaskCountdownWidget::due_while_closed_reminded_once_at_start()
{
    // Declared before the record and the card, and therefore destroyed after them.
    TestBox box;
    const WidgetRecordPtr r =
        add_record({open_task(QStringLiteral("aaaa0001"), QStringLiteral("交报告"), g_now - 3600),
                    open_task(QStringLiteral("aaaa0002"), QStringLiteral("以后"), g_now + 600)});
    WidgetCard card(r, create_widget(r));
    card.show();
    auto *w = as_task(card.content_widget());
    QVERIFY(w);
    QVERIFY(!w->full_view());
    // Shown right after start, without waiting for the first second to pass.
    QTRY_COMPARE_WITH_TIMEOUT(open_reminders().size(), 1, 500);
    ExpiryDialog *d = open_reminders().first();
    QCOMPARE(d->task_id(), QStringLiteral("aaaa0001"));
    QVERIFY(d->windowTitle().startsWith(QStringLiteral("⏰ ")));
    QVERIFY(d->windowTitle().endsWith(QStringLiteral("提醒：任务时间到！")));
    // Further ticks do not pile up reminders.
    w->scheduler()->tick();
    w->scheduler()->tick();
    QCOMPARE(open_reminders().size(), 1);
    // The compact view lists the open tasks with their countdowns.
    QCOMPARE(w->preview_rows().at(0).first->text(), QStringLiteral("交报告"));
    QCOMPARE(w->preview_rows().at(0).second->text(), QStringLiteral("⚠ 已过期"));
    // The deadline is 600 seconds ahead of the frozen clock, hence 00:10:00 however long the test
    // has really been running.
    QCOMPARE(w->preview_rows().at(1).second->text(), QStringLiteral("剩余 00:10:00"));
    // isHidden asks whether the label itself was hidden, so the answer does not depend on the
    // windows around it being shown.
    QVERIFY(w->empty_label()->isHidden());

    // Closed without a choice: nothing changes and the reminder comes back on the next tick.
    d->reject();
    QCOMPARE(stored_tasks().at(0).toObject().value(QStringLiteral("status")).toString(),
             QStringLiteral("active"));
    w->scheduler()->tick();
    QCOMPARE(open_reminders().size(), 1);
    // Done: completed at the moment of the choice, stored, encouraged.
    g_now += 5;
    open_reminders().first()->button(QStringLiteral("✅ 已完成"))->click();
    // The finished task keeps its place in the list, so index 0 still finds it. Its completion
    // time is 10:00:05, which tells the moment of the choice from the moment the reminder opened.
    const QJsonObject t = stored_tasks().at(0).toObject();
    QCOMPARE(t.value(QStringLiteral("status")).toString(), QStringLiteral("completed"));
    QCOMPARE(t.value(QStringLiteral("completed_at")).toDouble(), g_now);
    QCOMPARE(w->scheduler()->last_message(), QStringLiteral("加油，给自己点个赞~"));
    w->scheduler()->tick();
    QCOMPARE(open_reminders().size(), 0);
}

// Each row pairs a button caption with the delay it must add. The caption is used to look the
// button up, so it has to match the dialog's text exactly.
void TestTaskCountdownWidget::postponement_counts_from_choice_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("seconds");
    QTest::newRow("5 minutes") << QStringLiteral("5分钟后") << 300;
    QTest::newRow("15 minutes") << QStringLiteral("15分钟后") << 900;
    QTest::newRow("30 minutes") << QStringLiteral("30分钟后") << 1800;
    QTest::newRow("1 hour") << QStringLiteral("1小时后") << 3600;
    QTest::newRow("1 day") << QStringLiteral("1天后") << 86400;
}

void TestTaskCountdownWidget::postponement_counts_from_choice()
{
    QFETCH(QString, button);
    QFETCH(int, seconds);
    TestBox box;
    // Due at 09:00, the choice is made at 10:00.
    const WidgetRecordPtr r =
        add_record({open_task(QStringLiteral("bbbb0001"), QStringLiteral("跑步"), g_now - 3600)});
    std::unique_ptr<BaseContentWidget> w(create_widget(r));
    auto *t = as_task(w.get());
    // There is no card and no event loop here, so the test drives the scheduler by hand.
    t->scheduler()->tick();
    QCOMPARE(open_reminders().size(), 1);
    open_reminders().first()->button(button)->click();
    const QJsonObject task = stored_tasks().at(0).toObject();
    // For "5 minutes" the new deadline is 10:05. Counting from the old deadline would give 09:05,
    // already past, and the reminder would return at once.
    QCOMPARE(task.value(QStringLiteral("deadline")).toDouble(), g_now + seconds);
    QCOMPARE(task.value(QStringLiteral("snooze_count")).toInt(), 1);
    QCOMPARE(task.value(QStringLiteral("status")).toString(), QStringLiteral("active"));
    QCOMPARE(t->scheduler()->last_message(), QStringLiteral("拒绝拖延症，现在开始也不晚"));
    t->scheduler()->tick();
    QCOMPARE(open_reminders().size(), 0);
    // The full view tags the postponed task.
    t->set_full_view(true);
    // Looked up by object name and only after the switch, since the tag belongs to the full view.
    QLabel *tag = t->findChild<QLabel *>(QStringLiteral("SnoozeTag"));
    QVERIFY(tag);
    QCOMPARE(tag->text(), QStringLiteral(" 已延迟×1 "));
}

void TestTaskCountdownWidget::abandon_needs_reason()
{
    TestBox box;
    const WidgetRecordPtr r =
        add_record({open_task(QStringLiteral("cccc0001"), QStringLiteral("学琴"), g_now - 1)});
    std::unique_ptr<BaseContentWidget> w(create_widget(r));
    auto *t = as_task(w.get());
    t->scheduler()->tick();
    // Asks the scheduler for its open dialog directly; null would mean that the tick raised no
    // reminder.
    ExpiryDialog *d = t->scheduler()->reminder();
    QVERIFY(d);

    // Blank, or the question cancelled: refused, the reminder stays, the task stays open.
    QInputDialog *ask = d->ask_abandon_reason();
    QCOMPARE(ask->windowTitle(), QStringLiteral("放弃任务"));
    QCOMPARE(ask->labelText(), QStringLiteral("请输入放弃理由（必填）："));
    // Three spaces trim to nothing, so this counts as a blank reason although the text is not
    // empty.
    ask->setTextValue(QStringLiteral("   "));
    ask->accept();
    QCOMPARE(d->last_warning(), QStringLiteral("放弃任务必须填写理由"));
    QVERIFY(d->isVisible());
    // The question is asked anew for each attempt, and the returned pointer is taken again because
    // the earlier one has been answered.
    ask = d->ask_abandon_reason();
    ask->reject();
    QVERIFY(d->isVisible());
    // No action is recorded after two refused attempts, so the reminder is still waiting for a
    // choice.
    QVERIFY(!d->action());
    QCOMPARE(t->scheduler()->tasks().at(0).toObject().value(QStringLiteral("status")).toString(),
             QStringLiteral("active"));

    // A reason: abandoned now, the trimmed reason kept.
    g_now += 30;
    ask = d->ask_abandon_reason();
    ask->setTextValue(QStringLiteral("  太忙了 "));
    ask->accept();
    const QJsonObject task = stored_tasks().at(0).toObject();
    QCOMPARE(task.value(QStringLiteral("status")).toString(), QStringLiteral("abandoned"));
    QCOMPARE(task.value(QStringLiteral("abandon_reason")).toString(), QStringLiteral("太忙了"));
    QCOMPARE(task.value(QStringLiteral("abandoned_at")).toDouble(), g_now);
    QCOMPARE(t->scheduler()->last_message(), QStringLiteral("你一定有自己的理由，对吧？"));
}

void TestTaskCountdownWidget::reminders_one_at_a_time_in_stored_order()
{
    TestBox box;
    // The second task is due earlier, but the first added is reminded first.
    const WidgetRecordPtr r =
        add_record({open_task(QStringLiteral("dddd0001"), QStringLiteral("先加的"), g_now - 10),
                    open_task(QStringLiteral("dddd0002"), QStringLiteral("后加的"), g_now - 500)});
    std::unique_ptr<BaseContentWidget> w(create_widget(r));
    TaskScheduler *s = as_task(w.get())->scheduler();
    s->tick();
    QCOMPARE(open_reminders().size(), 1);
    QCOMPARE(s->reminder()->task_id(), QStringLiteral("dddd0001"));
    // Makes the choice without going through a button. The first task is then no longer open, so
    // the next tick can move on to the second.
    s->reminder()->choose(ReminderAction::Done);
    s->tick();
    QCOMPARE(open_reminders().size(), 1);
    QCOMPARE(s->reminder()->task_id(), QStringLiteral("dddd0002"));
}

void TestTaskCountdownWidget::no_reminder_while_editing()
{
    TestBox box;
    const WidgetRecordPtr r =
        add_record({open_task(QStringLiteral("eeee0001"), QStringLiteral("到期"), g_now - 10)});
    std::unique_ptr<BaseContentWidget> w(create_widget(r));
    auto *t = as_task(w.get());
    t->set_full_view(true);
    // Adding a task opens its editor straight away, which is the state that has to hold reminders
    // back.
    t->add_task();
    QVERIFY(t->editor());
    // The stored task is ten seconds overdue, so only the open editor can explain the missing
    // reminder.
    t->scheduler()->tick();
    QCOMPARE(open_reminders().size(), 0);
    t->cancel_edit();
    // Cancelling keeps the new task.
    QCOMPARE(t->scheduler()->tasks().size(), 2);
    t->scheduler()->tick();
    QCOMPARE(open_reminders().size(), 1);
}

void TestTaskCountdownWidget::enlarged_view_shares_one_scheduler()
{
    TestBox box;
    // 90061 seconds are 86400 + 3600 + 60 + 1, one of each unit, so a unit mixed up with another
    // shows in the countdown text.
    const WidgetRecordPtr r =
        add_record({open_task(QStringLiteral("ffff0001"), QStringLiteral("开会"), g_now + 90061)});
    WidgetCard card(r, create_widget(r));
    auto *small = as_task(card.content_widget());
    QCOMPARE(TaskScheduler::live_count(), 1);
    EnlargedWidgetWindow *win = card.open_enlarged();
    QVERIFY(win);
    auto *big = as_task(win->content_widget());
    QVERIFY(big);
    QVERIFY(big->full_view());
    // Compares pointers: both views must hold the very same object, not two schedulers with equal
    // contents.
    QCOMPARE(big->scheduler(), small->scheduler());
    QCOMPARE(TaskScheduler::live_count(), 1);
    QVERIFY(big->scheduler()->timer()->isActive());
    QCOMPARE(big->countdown_labels().size(), 1);
    QCOMPARE(big->countdown_labels().first()->text(), QStringLiteral("剩余 1天 01:01:01"));

    // A change in the enlarged view is seen by the card at once: one list, not two copies.
    big->add_task();
    QCOMPARE(small->scheduler()->tasks().size(), 2);
    QVERIFY(!small->preview_rows().at(1).first->isHidden());
    // While the enlarged view edits, the due reminder waits for both views.
    g_now += 100000;
    // The clock has moved 100000 seconds against a deadline 90061 ahead, so the task is now 9939
    // seconds overdue.
    big->scheduler()->tick();
    QCOMPARE(open_reminders().size(), 0);

    // Closing hands the state back: the rebuilt card content uses the same single scheduler, the
    // editing ends (the card has no editor) and reminders resume, once.
    win->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Fetched again because closing rebuilds the card's content; the earlier pointer must not be
    // used from here on.
    auto *rebuilt = as_task(card.content_widget());
    QVERIFY(rebuilt);
    QVERIFY(!rebuilt->full_view());
    QCOMPARE(TaskScheduler::live_count(), 1);
    QVERIFY(rebuilt->scheduler()->timer()->isActive());
    QVERIFY(rebuilt->scheduler()->editing_id().isEmpty());
    QCOMPARE(rebuilt->scheduler()->tasks().size(), 2);
    rebuilt->scheduler()->tick();
    QCOMPARE(open_reminders().size(), 1);
    QCOMPARE(stored_tasks().size(), 2);
}

void TestTaskCountdownWidget::full_view_reports_and_edits()
{
    TestBox box;
    // Three completed, one abandoned and one open task. The rate counts finished ones only: 3 / (3
    // + 1) = 75%, with the open task left out.
    QJsonArray tasks;
    for (int i = 0; i < 3; ++i) {
        QJsonObject t =
            open_task(QStringLiteral("gggg000%1").arg(i), QStringLiteral("完成%1").arg(i), g_now - 100);
        t.insert(QStringLiteral("status"), QStringLiteral("completed"));
        t.insert(QStringLiteral("completed_at"), g_now - 50 + i);
        tasks.append(t);
    }
    QJsonObject ab = open_task(QStringLiteral("gggg0009"), QStringLiteral("放弃的"), g_now - 100);
    ab.insert(QStringLiteral("status"), QStringLiteral("abandoned"));
    ab.insert(QStringLiteral("abandon_reason"), QStringLiteral("下雨"));
    tasks.append(ab);
    tasks.append(
        open_task(QStringLiteral("gggg0010"), QStringLiteral("十三个字的任务名称真的很长"), g_now + 59));
    const WidgetRecordPtr r = add_record(tasks);
    std::unique_ptr<BaseContentWidget> w(create_widget(r));
    auto *t = as_task(w.get());
    // The name has thirteen characters; the preview keeps eleven and adds an ellipsis, twelve in
    // all.
    QCOMPARE(t->preview_rows().at(0).first->text(), QStringLiteral("十三个字的任务名称真的…"));
    t->set_full_view(true);
    QCOMPARE(t->rate_bar()->value(), 75);
    QCOMPARE(t->rate_bar()->format(), QStringLiteral("完成率 75%（3✅ / 1❌）"));
    QCOMPARE(t->motto_label()->text(), QStringLiteral("赞！你已趋近完美"));
    // Completed and abandoned tasks have no countdown, so the first label belongs to the fifth
    // task, due in 59 seconds.
    QCOMPARE(t->countdown_labels().first()->text(), QStringLiteral("剩余 00:00:59"));

    // Editing writes name, colour, deadline and description back; the list is stored.
    t->edit_task(QStringLiteral("gggg0010"));
    QVERIFY(t->editor());
    t->editor()->name_edit()->setText(QStringLiteral("  改名  "));
    t->editor()->set_name_colour(QColor(QStringLiteral("#ff0000")));
    t->editor()->date_edit()->setDate(QDate(2026, 3, 3));
    t->editor()->time_edit()->setTime(QTime(8, 30, 0));
    t->save_edit();
    QVERIFY(t->scheduler()->editing_id().isEmpty());
    // Index 4 is still the edited task, as saving keeps the stored order. The name has lost its
    // surrounding spaces.
    const QJsonObject edited = stored_tasks().at(4).toObject();
    QCOMPARE(edited.value(QStringLiteral("name")).toString(), QStringLiteral("改名"));
    QCOMPARE(edited.value(QStringLiteral("name_color")).toString(), QStringLiteral("#ff0000"));
    QCOMPARE(edited.value(QStringLiteral("deadline")).toDouble(),
             double(QDateTime(QDate(2026, 3, 3), QTime(8, 30), Qt::LocalTime).toSecsSinceEpoch()));

    // "✅ 完成" on a card, then the rate follows.
    t->complete_task(QStringLiteral("gggg0010"));
    // The completed task now enters both sides of the fraction: 4 / (4 + 1) = 80%.
    QCOMPARE(t->rate_bar()->format(), QStringLiteral("完成率 80%（4✅ / 1❌）"));
    QCOMPARE(t->motto_label()->text(), QStringLiteral("666，成功属于你，再进一步！"));
    QCOMPARE(t->last_message(), QStringLiteral("加油，给自己点个赞~"));

    // Deleting asks first; "No" keeps the task.
    auto *box_no = qobject_cast<QMessageBox *>(t->confirm_delete(QStringLiteral("gggg0009")));
    QVERIFY(box_no);
    // With "No" as the default, pressing Enter by reflex deletes nothing.
    QCOMPARE(box_no->defaultButton(), box_no->button(QMessageBox::No));
    box_no->button(QMessageBox::No)->click();
    QCOMPARE(t->scheduler()->tasks().size(), 5);
    auto *box_yes = qobject_cast<QMessageBox *>(t->confirm_delete(QStringLiteral("gggg0009")));
    box_yes->button(QMessageBox::Yes)->click();
    QCOMPARE(stored_tasks().size(), 4);
}

// Creates a QApplication, which widgets require. The moc include below is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestTaskCountdownWidget)
#include "test_task_countdown_widget.moc"
