// Widget framework: registry order and replacement, unknown kinds, record settings reaching the
// configuration file, the card frame and its enlarged view, and the small widget kinds.
#include "test_box.h"

#include "core/config_manager.h"
#include "home/base_content_widget.h"
#include "home/date_display_widget.h"
#include "home/home_widgets.h"
#include "home/notepad_widget.h"
#include "home/widget_card.h"
#include "home/widget_registry.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace vexlo;

namespace {

// A kind that counts its instances, so that a test can tell which constructor the registry used.
struct Probe : BaseContentWidget
{
    // One counter serves all Probe instances and all tests, so a test must set it to 0 before it
    // counts anything.
    static int built;
    // Number handed to probe_kind(), carried into the instance to show which registration's
    // factory built it.
    int tag;
    Probe(const WidgetRecordPtr &r, QWidget *p, int t) : BaseContentWidget(r, p), tag(t) {}
    // Counts calls and creates no child widgets. A Probe constructed directly on the stack does
    // not get here from its base constructor, because virtual calls made there do not reach the
    // derived class.
    void init_ui() override { ++built; }
};
int Probe::built = 0;

// The factory captures `tag` by value, so it stays valid after this function returns and the
// registry can keep it for as long as it likes.
WidgetKind probe_kind(const QString &type, const QString &display, int tag)
{
    return WidgetKind{
        type, display, QStringLiteral("📦"),
        [tag](const WidgetRecordPtr &r, QWidget *p) -> BaseContentWidget * { return new Probe(r, p, tag); }};
}

// Makes a record that the configuration does not know about. A test that expects it in the file
// has to append it to the home widget list and pass that list to set_home_widgets().
WidgetRecordPtr record(const QString &type, const QString &id = QString())
{
    auto r = std::make_shared<WidgetRecord>();
    r->type = type;
    r->id = id;
    return r;
}

// Opens the file again on every call, so callers compare against what is on disk and not against
// live records. A file that cannot be opened, or that has no "首页" item, gives an empty array.
QJsonArray stored_home_widgets(const QString &nav_items_path)
{
    QFile f(nav_items_path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Unparsable text gives a null document, whose array() is empty, so the loop is skipped and
    // the function falls through to the empty result.
    for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array())
        if (v.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("首页"))
            return v.toObject().value(QStringLiteral("widgets")).toArray();
    return {};
}

// An id that is not stored gives an empty object, whose values read as empty strings or 0. A check
// that a key is absent therefore needs the widget to be in the file first.
QJsonObject stored_widget(const QString &nav_items_path, const QString &id)
{
    for (const QJsonValue &v : stored_home_widgets(nav_items_path))
        if (v.toObject().value(QStringLiteral("id")).toString() == id)
            return v.toObject();
    return {};
}

// Separators become "-", so one list comparison covers the wording, the order and the place of the
// dividing line.
QStringList action_texts(QMenu *m)
{
    QStringList out;
    for (QAction *a : m->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

} // namespace

// The registry is global to the process, so each test starts from an empty one and registers what
// it needs: probe kinds for the registry's own rules, register_home_widgets() for the real kinds.
// Tests that read the configuration file create a TestBox before they touch ConfigManager.
class TestWidgetFramework : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so the kinds registered by
    // one row of registry_order cannot shift the order seen by the next.
    void init() { COMPONENT_REGISTRY.clear(); }
    // Runs once after the last test, whose kinds would otherwise stay registered until the process
    // exits.
    void cleanupTestCase() { COMPONENT_REGISTRY.clear(); }

    void registry_order_data();
    void registry_order();
    void registry_replaces_duplicate_in_place();
    void registry_refuses_incomplete_kinds();
    void unknown_type_is_kept_and_named_by_itself();
    void set_config_stays_in_memory_until_save();
    void store_config_reaches_file_and_mirrors_copy();
    void record_keys_cannot_be_overwritten();
    void card_frame_and_menu();
    void enlarged_view_shares_record_and_card_rebuilds();
    void date_display_shows_today();
    void weekday_names_data();
    void weekday_names();
    void notepad_saves_after_delay_and_on_destruction();
};

void TestWidgetFramework::registry_order_data()
{
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QStringList>("expected");
    // Known kinds take their place in the program's list whatever order their modules register in;
    // other kinds follow in registration order.
    QTest::newRow("table order kept")
        << QStringList{"notepad", "todo", "datedisplay"} << QStringList{"notepad", "todo", "datedisplay"};
    QTest::newRow("late module slots in") << QStringList{"notepad", "todo", "datedisplay", "musicbox"}
                                          << QStringList{"notepad", "musicbox", "todo", "datedisplay"};
    QTest::newRow("reverse") << QStringList{"autoextract", "quicklaunch", "notepad"}
                             << QStringList{"notepad", "quicklaunch", "autoextract"};
    // "notepad" and "countdown" move to the front in table order although they were registered
    // fourth and second. "zeta" stays ahead of "alpha", which shows that the remainder is not
    // sorted by name.
    QTest::newRow("unknown after known") << QStringList{"zeta", "countdown", "alpha", "notepad"}
                                         << QStringList{"notepad", "countdown", "zeta", "alpha"};
}

void TestWidgetFramework::registry_order()
{
    QFETCH(QStringList, registered);
    QFETCH(QStringList, expected);
    // The display name is the type in upper case, so type_names() cannot pass by returning display
    // names.
    for (const QString &t : registered)
        QVERIFY(register_widget(probe_kind(t, t.toUpper(), 0)));
    QCOMPARE(COMPONENT_REGISTRY.type_names(), expected);
    // Compares addresses: both names must refer to one registry object, not to two with equal
    // contents.
    QCOMPARE(&WIDGET_REGISTRY, &COMPONENT_REGISTRY);
}

void TestWidgetFramework::registry_replaces_duplicate_in_place()
{
    register_widget(probe_kind(QStringLiteral("notepad"), QStringLiteral("old"), 1));
    register_widget(probe_kind(QStringLiteral("todo"), QStringLiteral("T"), 2));
    // The second "notepad" must take over the first one's entry, leaving two types and not three,
    // with the new display name and factory.
    register_widget(probe_kind(QStringLiteral("notepad"), QStringLiteral("new"), 3));
    QCOMPARE(COMPONENT_REGISTRY.type_names(), (QStringList{"notepad", "todo"}));
    QCOMPARE(get_type_name(QStringLiteral("notepad")), QStringLiteral("new"));

    // Earlier Probe widgets may have raised the shared counter, so counting starts here, just
    // before create_widget().
    Probe::built = 0;
    std::unique_ptr<BaseContentWidget> w(create_widget(record(QStringLiteral("notepad"))));
    QVERIFY(w);
    // Tag 3 belongs to the third registration, so the factory was replaced together with the name.
    // The static_cast holds because this test registers nothing but Probe kinds.
    QCOMPARE(static_cast<Probe *>(w.get())->tag, 3);
    // init_ui runs exactly once, through build().
    QCOMPARE(Probe::built, 1);
    // create_widget() has already built the widget, so this second build() must do nothing and the
    // count stays at 1.
    w->build();
    QCOMPARE(Probe::built, 1);
}

void TestWidgetFramework::registry_refuses_incomplete_kinds()
{
    // Each kind lacks exactly one required part: this one has a working factory but an empty type,
    // the next has a type but an empty factory. The size of 0 afterwards shows that a refused kind
    // leaves no trace.
    QVERIFY(!register_widget(
        WidgetKind{QString(), QStringLiteral("x"), QString(), probe_kind("a", "a", 0).factory}));
    QVERIFY(!register_widget(WidgetKind{QStringLiteral("nofactory"), QStringLiteral("x"), QString(), {}}));
    QCOMPARE(COMPONENT_REGISTRY.size(), 0);
}

void TestWidgetFramework::unknown_type_is_kept_and_named_by_itself()
{
    TestBox box;
    register_home_widgets();
    // Without a registered kind the type string itself serves as the name, while create_widget()
    // below returns null. Callers have to cope with a record that has a name but no widget.
    QCOMPARE(get_type_name(QStringLiteral("retired_kind")), QStringLiteral("retired_kind"));
    QCOMPARE(get_type_name(QStringLiteral("datedisplay")), QStringLiteral("🕐 日期时间"));
    QVERIFY(!create_widget(record(QStringLiteral("retired_kind"))));

    // A record of an unknown kind survives a save untouched, settings included.
    ConfigManager &config = ConfigManager::instance();
    QList<WidgetRecordPtr> list = config.get_home_widgets();
    auto r = record(QStringLiteral("retired_kind"), QStringLiteral("w-0000dead"));
    r->settings.insert(QStringLiteral("secret_setting"), 42);
    list.append(r);
    // The list obtained above is a local copy, so the appended record counts only after this call.
    // No save() follows, so the call itself has to write the file that is read next.
    config.set_home_widgets(list);
    // Settings are stored beside "type" and "id" in the same JSON object, not in a nested one.
    const QJsonObject o = stored_widget(config.nav_items_path(), QStringLiteral("w-0000dead"));
    QCOMPARE(o.value(QStringLiteral("type")).toString(), QStringLiteral("retired_kind"));
    QCOMPARE(o.value(QStringLiteral("secret_setting")).toInt(), 42);
}

void TestWidgetFramework::set_config_stays_in_memory_until_save()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    // Puts the record into the file before the label is set. Otherwise the later check that
    // "label" is absent would pass merely because the widget is not found.
    QVERIFY(config.save());
    // value(0) gives a null pointer for an empty list where at(0) would assert, so the next line
    // can fail the test in an orderly way.
    const WidgetRecordPtr r = config.get_home_widgets().value(0);
    QVERIFY(r);
    Probe w(r, nullptr, 0);
    QVERIFY(w.set_config(QStringLiteral("label"), QStringLiteral("考试")));
    QCOMPARE(w.get_config(QStringLiteral("label")).toString(), QStringLiteral("考试"));
    QCOMPARE(w.get_config(QStringLiteral("missing"), 7).toInt(), 7);
    // get_config() also answers for the record's own fields, such as the id, and not just for
    // entries in `settings`.
    QCOMPARE(w.get_config(QStringLiteral("id")).toString(), r->id);
    QVERIFY(!stored_widget(config.nav_items_path(), r->id).contains(QStringLiteral("label")));
    // Any save writes what the widget put into the live record.
    QVERIFY(config.save());
    QCOMPARE(stored_widget(config.nav_items_path(), r->id).value(QStringLiteral("label")).toString(),
             QStringLiteral("考试"));
}

void TestWidgetFramework::store_config_reaches_file_and_mirrors_copy()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    const WidgetRecordPtr live = config.get_home_widgets().value(0);
    QVERIFY(live);
    // A widget built on a copy of the record still saves into the store's record of that id.
    auto copy = std::make_shared<WidgetRecord>(*live);
    Probe w(copy, nullptr, 0);
    QVERIFY(w.store_config(QStringLiteral("content"), QStringLiteral("第一行\n第二行")));
    // `copy` and `live` are separate objects with the same id, so this text can have reached
    // `live` only through a lookup by id in the store.
    QCOMPARE(live->settings.value(QStringLiteral("content")).toString(), QStringLiteral("第一行\n第二行"));
    const QJsonObject o = stored_widget(config.nav_items_path(), live->id);
    QCOMPARE(o.value(QStringLiteral("content")).toString(), QStringLiteral("第一行\n第二行"));
    QCOMPARE(o.value(QStringLiteral("type")).toString(), live->type);
}

void TestWidgetFramework::record_keys_cannot_be_overwritten()
{
    auto r = record(QStringLiteral("notepad"), QStringLiteral("w-12345678"));
    Probe w(r, nullptr, 0);
    // The expected warning has to be announced before the call that prints it. Qt Test also fails
    // the test if the message never appears, so the refusal must be reported as well as returned.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("id")));
    QVERIFY(!w.set_config(QStringLiteral("id"), QStringLiteral("w-other")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("visible")));
    QVERIFY(!w.set_config(QStringLiteral("visible"), false));
    // Checks the JSON form, since a stray "id" entry in the settings could otherwise replace the
    // real id when the record is written.
    QCOMPARE(r->to_json().value(QStringLiteral("id")).toString(), QStringLiteral("w-12345678"));
    QVERIFY(r->visible);
    // A widget may exist without a record: setting a value is then refused and the id is empty.
    Probe none(nullptr, nullptr, 0);
    QVERIFY(!none.set_config(QStringLiteral("content"), 1));
    QCOMPARE(none.widget_id(), QString());
}

void TestWidgetFramework::card_frame_and_menu()
{
    TestBox box;
    register_home_widgets();
    auto r = record(QStringLiteral("notepad"), QStringLiteral("w-aaaa0001"));
    // The card takes the finished widget as its child, which the parentWidget() check below
    // confirms, so the test does not delete it.
    WidgetCard card(r, create_widget(r));
    QCOMPARE(card.objectName(), QStringLiteral("WidgetCard"));
    QCOMPARE(card.property("card_width").toInt(), 250);
    QCOMPARE(card.property("card_height").toInt(), 200);
    QCOMPARE(card.title_label()->text(), QStringLiteral("📝 记事本"));
    QCOMPARE(card.content_widget()->parentWidget(), &card);

    // The caller owns the menu. Its actions can be triggered without showing it, which keeps the
    // test free of a popup's own event loop.
    std::unique_ptr<QMenu> menu(card.build_menu());
    // The kind's own entries come between the settings entry and the separator. The indices used
    // below follow from this: 1 is settings, 2 is clear, and the last is remove.
    QCOMPARE(action_texts(menu.get()),
             (QStringList{"🔲  放大窗口", "⚙  设置", "📋  清空内容", "💾  导出文本", "-", "✕  移除组件"}));
    QSignalSpy closed(&card, &WidgetCard::close_requested);
    QSignalSpy settings(&card, &WidgetCard::settings_requested);
    menu->actions().at(1)->trigger();
    menu->actions().last()->trigger();
    QCOMPARE(settings.count(), 1);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(0).value<WidgetCard *>(), &card);

    // "清空内容" empties the note; the note's own save then stores the empty text.
    auto *note = static_cast<NotepadWidget *>(card.content_widget());
    note->editor()->setPlainText(QStringLiteral("draft"));
    // Saves "draft" at once, so the empty text found at the end must come from the clear action
    // and not from a note that was never stored.
    note->flush_pending();
    menu->actions().at(2)->trigger();
    note->flush_pending();
    QCOMPARE(r->settings.value(QStringLiteral("content")).toString(), QString());

    // A card of a kind without own entries has the four common ones.
    auto d = record(QStringLiteral("datedisplay"));
    WidgetCard plain(d, create_widget(d));
    std::unique_ptr<QMenu> m2(plain.build_menu());
    QCOMPARE(action_texts(m2.get()), (QStringList{"🔲  放大窗口", "⚙  设置", "-", "✕  移除组件"}));
}

void TestWidgetFramework::enlarged_view_shares_record_and_card_rebuilds()
{
    TestBox box;
    register_home_widgets();
    ConfigManager &config = ConfigManager::instance();
    QList<WidgetRecordPtr> list = config.get_home_widgets();
    auto r = record(QStringLiteral("notepad"), QStringLiteral("w-bbbb0002"));
    list.append(r);
    // The record must be in the store before anything is typed, because the last check reads its
    // text back from the file by id.
    config.set_home_widgets(list);

    WidgetCard card(r, create_widget(r));
    auto *card_note = static_cast<NotepadWidget *>(card.content_widget());
    card_note->editor()->setPlainText(QStringLiteral("typed in the card"));

    // The QPointer turns null when the window is destroyed, which is how the test later sees that
    // closing also deletes it.
    QPointer<EnlargedWidgetWindow> win = card.open_enlarged();
    QVERIFY(win);
    QCOMPARE(win->windowTitle(), QStringLiteral("📝 记事本"));
    QVERIFY(win->isWindow());
    QVERIFY(!win->isModal());
    auto *big = static_cast<NotepadWidget *>(win->content_widget());
    // Two editors exist at once, but both hold the same record object, so text passes between them
    // through the record.
    QVERIFY(big != card_note);
    QCOMPARE(big->record(), r);
    // The card's unsaved typing reached the record before the second instance was built.
    QCOMPARE(big->editor()->toPlainText(), QStringLiteral("typed in the card"));
    // While a window is open, asking again returns that window instead of creating a second one.
    QCOMPARE(card.open_enlarged(), win.data());

    // Edited in the enlarged view and closed within the save delay: nothing is lost, and the card
    // shows the record's state with a fresh instance.
    big->editor()->setPlainText(QStringLiteral("written large"));
    QVERIFY(big->save_pending());
    win->close();
    // deleteLater() normally waits for an event loop, and none is running inside a test function.
    // Delivering the deferred deletions here destroys the window before the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!win);
    // The content widget has to be fetched again, because the rebuild replaces the card's instance
    // and `card_note` must not be used after it.
    auto *rebuilt = static_cast<NotepadWidget *>(card.content_widget());
    QVERIFY(rebuilt);
    QCOMPARE(rebuilt->editor()->toPlainText(), QStringLiteral("written large"));
    QCOMPARE(stored_widget(config.nav_items_path(), r->id).value(QStringLiteral("content")).toString(),
             QStringLiteral("written large"));
}

void TestWidgetFramework::date_display_shows_today()
{
    register_home_widgets();
    auto r = record(QStringLiteral("datedisplay"));
    // The date is taken before and after construction because midnight may fall in between. The
    // label may match either day.
    const QDate before = QDate::currentDate();
    std::unique_ptr<BaseContentWidget> w(create_widget(r));
    const QDate after = QDate::currentDate();
    auto *d = qobject_cast<DateDisplayWidget *>(w.get());
    QVERIFY(d);
    QVERIFY2(d->date_label()->text() == chinese_date_text(before) ||
                 d->date_label()->text() == chinese_date_text(after),
             qPrintable(d->date_label()->text()));
    // Month and day carry no leading zero: March 5 is "3月5日", not "03月05日".
    QCOMPARE(chinese_date_text(QDate(2024, 3, 5)), QStringLiteral("2024年3月5日"));
    QCOMPARE(chinese_date_text(QDate(2025, 12, 31)), QStringLiteral("2025年12月31日"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                .match(d->time_label()->text())
                .hasMatch());
    QVERIFY(d->weekday_label()->text() == chinese_weekday_text(before) ||
            d->weekday_label()->text() == chinese_weekday_text(after));
    // It keeps time: the display follows the clock on the timer.
    d->time_label()->clear();
    // The macro runs the event loop while it waits, without which the timer could not fire, and it
    // stops as soon as the label has text.
    QTRY_VERIFY_WITH_TIMEOUT(!d->time_label()->text().isEmpty(), 2500);
}

void TestWidgetFramework::weekday_names_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("expected");
    QTest::newRow("monday") << QDate(2024, 3, 4) << QStringLiteral("星期一");
    QTest::newRow("saturday") << QDate(2024, 3, 9) << QStringLiteral("星期六");
    // QDate::dayOfWeek() counts Monday as 1 and Sunday as 7, so Sunday takes the last name. A
    // table starting with Sunday would fail on this row.
    QTest::newRow("sunday last") << QDate(2024, 3, 10) << QStringLiteral("星期日");
}

void TestWidgetFramework::weekday_names()
{
    QFETCH(QDate, date);
    QFETCH(QString, expected);
    QCOMPARE(chinese_weekday_text(date), expected);
}

void TestWidgetFramework::notepad_saves_after_delay_and_on_destruction()
{
    TestBox box;
    register_home_widgets();
    ConfigManager &config = ConfigManager::instance();
    QList<WidgetRecordPtr> list = config.get_home_widgets();
    auto r = record(QStringLiteral("notepad"), QStringLiteral("w-cccc0003"));
    // Set before the widget is created, because the editor is expected to show the stored text
    // from the start.
    r->settings.insert(QStringLiteral("content"), QStringLiteral("earlier"));
    list.append(r);
    config.set_home_widgets(list);
    // Reads the file anew at each call, so the polling macro below can watch it change.
    const auto stored = [&] {
        return stored_widget(config.nav_items_path(), r->id).value(QStringLiteral("content")).toString();
    };

    auto *note = static_cast<NotepadWidget *>(create_widget(r));
    QCOMPARE(note->editor()->toPlainText(), QStringLiteral("earlier"));
    QCOMPARE(note->editor()->placeholderText(), QStringLiteral("写点笔记..."));
    note->editor()->setPlainText(QStringLiteral("一"));
    // A second edit within the delay: the file must still hold "earlier" right afterwards and end
    // up with the final text "一二".
    note->editor()->setPlainText(QStringLiteral("一二"));
    QCOMPARE(stored(), QStringLiteral("earlier"));
    QTRY_COMPARE_WITH_TIMEOUT(stored(), QStringLiteral("一二"), 2000);

    // Gone within the delay (the program closes): the last edit is still stored.
    note->editor()->setPlainText(QStringLiteral("最后一笔"));
    // Makes sure the edit is still waiting, so that the text found after the delete was written by
    // the destructor and not by the timer.
    QVERIFY(note->save_pending());
    delete note;
    QCOMPARE(stored(), QStringLiteral("最后一笔"));
}

QTEST_MAIN(TestWidgetFramework)
#include "test_widget_framework.moc"
