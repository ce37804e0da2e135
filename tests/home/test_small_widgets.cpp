// Countdown and to-do widgets: the countdown text, the stored target, and the to-do list's rows
// read from and written back to the record (plain-string entries, edits, toggles, card menu).
#include "test_box.h"

#include "core/config_manager.h"
#include "home/countdown_widget.h"
#include "home/home_widgets.h"
#include "home/todo_widget.h"
#include "home/widget_card.h"
#include "home/widget_registry.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTextEdit>

using namespace vexlo;

namespace {

WidgetRecordPtr add_record(ConfigManager &config, const QString &type, const QJsonObject &settings = {})
{
    auto r = std::make_shared<WidgetRecord>();
    r->id = QStringLiteral("w-") + type.left(8);
    r->type = type;
    r->settings = settings;
    // The list is fetched, extended and set back as a whole, so records already there are kept.
    QList<WidgetRecordPtr> list = config.get_home_widgets();
    list.append(r);
    config.set_home_widgets(list);
    return r;
}

// Reads the file on disk rather than the configuration in memory, so a match proves that the
// change was saved. The file holds an array of navigation items, each with a "widgets" array, and
// the first widget with the id is returned. A file that cannot be opened or an unknown id gives an
// empty object.
QJsonObject stored_widget(const ConfigManager &config, const QString &id)
{
    QFile f(config.nav_items_path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QJsonValue &nav : QJsonDocument::fromJson(f.readAll()).array())
        for (const QJsonValue &w : nav.toObject().value(QStringLiteral("widgets")).toArray())
            if (w.toObject().value(QStringLiteral("id")).toString() == id)
                return w.toObject();
    return {};
}

// The text must match exactly, including the emoji and the two blanks after it. Submenus are not
// searched, and the result is null if nothing matches.
QAction *find_action(QMenu *m, const QString &text)
{
    for (QAction *a : m->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

// Each widget test starts with its own TestBox and then adds its record, so the stored file is
// checked against that test's data.
class TestSmallWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // create_widget() is used by the tests below, so the types are registered once before them.
    void initTestCase() { register_home_widgets(); }

    void countdown_text_data();
    void countdown_text();
    void countdown_reads_and_stores_target();
    void todo_reads_plain_strings_and_stores_objects();
    void todo_edits_keep_latest_content();
    void todo_card_menu();
};

void TestSmallWidgets::countdown_text_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    // 90061 is 86400 + 3600 + 60 + 1, so each of the four parts must come out as 1.
    QTest::newRow("one of each") << qint64(90061) << QStringLiteral("1天 01:01:01");
    QTest::newRow("under a minute") << qint64(59) << QStringLiteral("0天 00:00:59");
    // One second short of 401 days: the days must not round up, and they stay a plain count
    // however large.
    QTest::newRow("many days") << qint64(400 * 86400 + 86399) << QStringLiteral("400天 23:59:59");
    // Zero already counts as due; the last countdown text is the one for 1 second.
    QTest::newRow("now") << qint64(0) << QStringLiteral("已到期!");
    QTest::newRow("past") << qint64(-5) << QStringLiteral("已到期!");
}

void TestSmallWidgets::countdown_text()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    // The namespace is needed because inside this class the bare name would find the test slot
    // itself.
    QCOMPARE(vexlo::countdown_text(seconds), expected);
}

void TestSmallWidgets::countdown_reads_and_stores_target()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    // A stored target in the past: shown as due, and the editor shows it.
    const QDateTime past = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5));
    const WidgetRecordPtr r = add_record(config, QStringLiteral("countdown"),
                                         {{QStringLiteral("target_date"), past.toString(Qt::ISODate)},
                                          {QStringLiteral("label"), QStringLiteral("考试")}});
    std::unique_ptr<BaseContentWidget> w(create_widget(r));
    auto *c = qobject_cast<CountdownWidget *>(w.get());
    QVERIFY(c);
    QCOMPARE(c->display_label()->text(), QStringLiteral("已到期!"));
    QCOMPARE(c->editor()->dateTime(), past);
    QCOMPARE(c->note_label()->text(), QStringLiteral("考试"));
    // Loading must not rewrite the stored value. The text has no zone offset, since the time is a
    // local one.
    QCOMPARE(r->settings.value(QStringLiteral("target_date")).toString(),
             QStringLiteral("2020-01-02T03:04:05"));

    // Choosing a target stores it as ISO text and counts down to it.
    const QDateTime target = QDateTime::currentDateTime().addSecs(90061 + 30);
    // Drops the milliseconds, which the stored ISO text does not carry.
    const QDateTime whole =
        QDateTime(target.date(), QTime(target.time().hour(), target.time().minute(), target.time().second()));
    // Setting the value in the editor is all the test does, so the change alone must trigger both
    // saving and the new display.
    c->editor()->setDateTime(whole);
    QCOMPARE(stored_widget(config, r->id).value(QStringLiteral("target_date")).toString(),
             whole.toString(Qt::ISODate));
    QVERIFY(c->display_label()->text().startsWith(QStringLiteral("1天 01:01:")));

    // Without a stored target the prompt stays.
    const WidgetRecordPtr fresh = add_record(config, QStringLiteral("countdownx"));
    fresh->type = QStringLiteral("countdown");
    std::unique_ptr<BaseContentWidget> w2(create_widget(fresh));
    QCOMPARE(static_cast<CountdownWidget *>(w2.get())->display_label()->text(),
             QStringLiteral("设置目标日期"));
    // Building the widget must not save the editor's default date as if it had been chosen.
    QVERIFY(!fresh->settings.contains(QStringLiteral("target_date")));
}

void TestSmallWidgets::todo_reads_plain_strings_and_stores_objects()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    // Mixes both stored forms, a bare string and an object. A bare string has no done state and is
    // read as not done.
    const WidgetRecordPtr r = add_record(
        config, QStringLiteral("todo"),
        {{QStringLiteral("items"),
          QJsonArray{QStringLiteral("买牛奶"), QJsonObject{{QStringLiteral("text"), QStringLiteral("交报告")},
                                                           {QStringLiteral("done"), true},
                                                           {QStringLiteral("html"), QString()}}}}});
    std::unique_ptr<BaseContentWidget> w(create_widget(r));
    auto *t = qobject_cast<TodoWidget *>(w.get());
    QVERIFY(t);
    QCOMPARE(t->rows().size(), 2);
    QCOMPARE(t->rows().at(0)->label()->text(), QStringLiteral("买牛奶"));
    QVERIFY(!t->rows().at(0)->check_box()->isChecked());
    QVERIFY(t->rows().at(1)->check_box()->isChecked());

    // Blank input adds nothing; text is trimmed; the next save writes objects only.
    t->input()->setText(QStringLiteral("   "));
    t->add_from_input();
    QCOMPARE(t->rows().size(), 2);
    t->input()->setText(QStringLiteral("  打电话 "));
    // Return in the input must do the same as add_from_input(), which was called directly above.
    QTest::keyClick(t->input(), Qt::Key_Return);
    QCOMPARE(t->rows().size(), 3);
    QCOMPARE(t->input()->text(), QString());
    const QJsonArray items = stored_widget(config, r->id).value(QStringLiteral("items")).toArray();
    QCOMPARE(items.size(), 3);
    for (const QJsonValue &v : items)
        QVERIFY(v.isObject());
    QCOMPARE(items.at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("买牛奶"));
    // The default is true, so a missing "done" key would fail the test instead of passing as
    // false.
    QCOMPARE(items.at(0).toObject().value(QStringLiteral("done")).toBool(true), false);
    QCOMPARE(items.at(2).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("打电话"));

    // Toggling and removing are stored at once.
    t->rows().at(0)->check_box()->click();
    QCOMPARE(stored_widget(config, r->id)
                 .value(QStringLiteral("items"))
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QStringLiteral("done")),
             QJsonValue(true));
    // Row 1 is the finished 交报告, so 打电话 moves up from index 2 to 1, which the check below expects.
    t->remove_row(t->rows().at(1));
    const QJsonArray after = stored_widget(config, r->id).value(QStringLiteral("items")).toArray();
    QCOMPARE(after.size(), 2);
    QCOMPARE(after.at(1).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("打电话"));
}

void TestSmallWidgets::todo_edits_keep_latest_content()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    const WidgetRecordPtr r = add_record(config, QStringLiteral("todo"),
                                         {{QStringLiteral("items"), QJsonArray{QStringLiteral("初稿")}}});
    std::unique_ptr<BaseContentWidget> w(create_widget(r));
    auto *t = static_cast<TodoWidget *>(w.get());
    // The pointer is used throughout the test, so an edit has to update this row in place, not
    // replace it with a new one.
    TodoRow *row = t->rows().at(0);

    // Returns the text the dialog showed before it was replaced, so each call checks what the
    // previous edit left behind.
    const auto edit = [&](const QString &text) {
        TodoEditDialog *dlg = t->open_editor(row);
        const QString shown = dlg->editor()->toPlainText();
        dlg->editor()->setPlainText(text);
        dlg->try_accept();
        return shown;
    };
    QCOMPARE(edit(QStringLiteral("第二版")), QStringLiteral("初稿"));
    // The dialog opens with the latest content, and the second edit is what a toggle stores.
    QCOMPARE(edit(QStringLiteral("第三版")), QStringLiteral("第二版"));
    row->check_box()->click();
    const QJsonObject o =
        stored_widget(config, r->id).value(QStringLiteral("items")).toArray().at(0).toObject();
    QCOMPARE(o.value(QStringLiteral("text")).toString(), QStringLiteral("第三版"));
    QCOMPARE(o.value(QStringLiteral("done")).toBool(), true);
    QVERIFY(o.value(QStringLiteral("html")).toString().contains(QStringLiteral("第三版")));
    // The label shows the stored HTML as it is; this entry has no pictures whose paths would be
    // made absolute.
    QCOMPARE(row->label()->text(), o.value(QStringLiteral("html")).toString());

    // Empty content is refused and the dialog stays.
    TodoEditDialog *dlg = t->open_editor(row);
    // Blanks and a line break count as empty, so the check must look at the trimmed text.
    dlg->editor()->setPlainText(QStringLiteral("  \n "));
    dlg->try_accept();
    QCOMPARE(dlg->last_warning(), QStringLiteral("请输入内容。"));
    QVERIFY(dlg->isVisible());
    // The refused dialog is still open and has to be closed before the next one is opened.
    dlg->reject();

    // A new entry from the editor: plain text cut to 50 characters.
    TodoEditDialog *add = t->open_editor(nullptr);
    // 60 characters go in, and the entry text must be the first 50 without any mark for the cut.
    add->editor()->setPlainText(QString(60, QLatin1Char('x')));
    add->try_accept();
    QCOMPARE(t->rows().size(), 2);
    QCOMPARE(t->rows().at(1)->entry().text, QString(50, QLatin1Char('x')));
}

void TestSmallWidgets::todo_card_menu()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    const WidgetRecordPtr r =
        add_record(config, QStringLiteral("todo"),
                   {{QStringLiteral("items"),
                     QJsonArray{QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")}}});
    WidgetCard card(r, create_widget(r));
    auto *t = static_cast<TodoWidget *>(card.content_widget());
    // The menu is built before any row changes, so its actions must look at the rows when they are
    // triggered, not when they were created.
    std::unique_ptr<QMenu> menu(card.build_menu());
    t->rows().at(1)->check_box()->click();
    // Only 二 is done at this point, so it alone goes and 三 moves from index 2 to 1.
    find_action(menu.get(), QStringLiteral("🗑  清空已完成"))->trigger();
    QCOMPARE(t->rows().size(), 2);
    QJsonArray items = stored_widget(config, r->id).value(QStringLiteral("items")).toArray();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(1).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("三"));
    find_action(menu.get(), QStringLiteral("✅  全部完成"))->trigger();
    items = stored_widget(config, r->id).value(QStringLiteral("items")).toArray();
    for (const QJsonValue &v : items)
        QCOMPARE(v.toObject().value(QStringLiteral("done")).toBool(), true);
    // All entries were marked done by the action before, so the same clearing action now empties
    // the list, on screen and in the file.
    find_action(menu.get(), QStringLiteral("🗑  清空已完成"))->trigger();
    QVERIFY(t->rows().isEmpty());
    QCOMPARE(stored_widget(config, r->id).value(QStringLiteral("items")).toArray().size(), 0);
}

// As in the other test program, this supplies main() and the application object, and the moc
// include has to follow the class.
QTEST_MAIN(TestSmallWidgets)
#include "test_small_widgets.moc"
