// Home page: the widget area (seeded date display, add, hide and show again with settings kept,
// order, unknown kinds) and the bookmark area (add with the default scheme, duplicate names, edit,
// remove, custom icons, the icon fetch of the dialog), each change checked in nav_items.json.
#include "test_box.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "home/add_widget_dialog.h"
#include "home/bookmark_dialog.h"
#include "home/countdown_widget.h"
#include "home/home_page.h"
#include "home/home_widgets.h"
#include "home/notepad_widget.h"
#include "home/widget_card.h"
#include "home/widget_registry.h"
#include "shell/page_registry.h"
#include "ui/bookmark_card.h"
#include "ui/flow_layout.h"

#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace vexlo;

namespace {

// Reads the home page entry back from disk, so the tests see what was saved and not what the page
// holds in memory. Without the file or the entry the result is an empty object, and the lookups
// made on it yield defaults.
QJsonObject stored_home(const ConfigManager &config)
{
    QFile f(config.nav_items_path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array())
        if (v.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("首页"))
            return v.toObject();
    return {};
}

// Returns an empty object for an unknown id, which the removal test uses as proof that a record is
// gone.
QJsonObject stored_by_id(const QJsonArray &a, const QString &id)
{
    for (const QJsonValue &v : a)
        if (v.toObject().value(QStringLiteral("id")).toString() == id)
            return v.toObject();
    return {};
}

QStringList card_types(const HomePage &page)
{
    QStringList out;
    for (WidgetCard *c : page.widget_cards())
        out << c->type_name();
    return out;
}

QStringList bookmark_names(const HomePage &page)
{
    QStringList out;
    for (BookmarkCard *c : page.bookmark_cards())
        out << c->bookmark()->name;
    return out;
}

// The id comes from the first eight characters of the type, "w-retired" for instance, so a test
// can find its record again. Two types that share those characters would get the same id.
WidgetRecordPtr widget_record(const QString &type, int order, bool visible = true)
{
    auto r = std::make_shared<WidgetRecord>();
    r->id = QStringLiteral("w-%1").arg(type.left(8));
    r->type = type;
    r->order = order;
    r->visible = visible;
    return r;
}

// Searches by the type kept as a property, because the visible text has an icon and, for a widget
// already shown, a suffix. Gives nullptr if the dialog does not offer the kind.
QPushButton *kind_button(AddWidgetDialog *dlg, const QString &type)
{
    for (QPushButton *b : dlg->kind_buttons())
        if (b->property("type_name").toString() == type)
            return b;
    return nullptr;
}

// The format is fixed to PNG whatever the extension says, which lets a test create a usable ".ico"
// file. An empty result means that saving failed.
QString write_png(const QString &path, const QColor &colour)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(colour);
    return img.save(path, "PNG") ? path : QString();
}

} // namespace

// Most tests drive HomePage as a user would, through its dialogs and the signals of its cards, and
// then read nav_items.json to see what was stored. Dialogs and removed cards are deleted through
// deferred events, which do not run by themselves inside a test function. Hence the repeated
// sendPostedEvents() calls before a result is checked.
class TestHomePage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { register_home_widgets(); }

    void fresh_configuration_shows_date_display_and_tiles();
    void hide_and_show_again_keeps_settings();
    void added_countdown_keeps_its_default_target();
    void add_dialog_lists_kinds_and_disables_shown_ones();
    void widgets_follow_order_and_skip_unknown_and_hidden();
    void add_bookmark_data();
    void add_bookmark();
    void duplicate_name_is_refused_in_the_dialog();
    void edit_and_remove_bookmark();
    void custom_bookmark_icon();
    void dialog_fetch_runs_off_the_gui_thread();
    void dialog_closed_during_fetch();
    void registered_page_factory_builds_home_page();
};

// Starts from an untouched configuration: one seeded widget, and a "＋" tile in each area.
void TestHomePage::fresh_configuration_shows_date_display_and_tiles()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    HomePage page(config.get_home_nav(), config);
    QCOMPARE(page.objectName(), QStringLiteral("HomePage"));
    QCOMPARE(card_types(page), QStringList{QStringLiteral("datedisplay")});
    QCOMPARE(page.add_tiles().size(), 2);
    QCOMPARE(page.widget_add_tile()->text(), QStringLiteral("＋"));
    QCOMPARE(page.bookmark_add_tile()->text(), QStringLiteral("＋ 添加书签"));
    // The tiles come last in their areas.
    QCOMPARE(page.widget_area()->itemAt(page.widget_area()->count() - 1)->widget(), page.widget_add_tile());
    // The add tile stays the last item of its layout, behind whatever bookmarks the configuration
    // brings along.
    QCOMPARE(page.bookmark_area()->itemAt(page.bookmark_area()->count() - 1)->widget(),
             page.bookmark_add_tile());
    QCOMPARE(page.bookmark_cards().size(), config.get_home_bookmarks().size());
}

// Follows one notepad from the add dialog through hiding to its return. Closing a widget is not
// deletion: its record stays with visible set to false, and adding the kind again revives that
// record with its id and content.
void TestHomePage::hide_and_show_again_keeps_settings()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    HomePage page(config.get_home_nav(), config);

    AddWidgetDialog *dlg = page.open_add_widget_dialog();
    // The QPointer turns null once the dialog is destroyed, which makes its closing visible
    // without touching a dead object.
    QPointer<AddWidgetDialog> guard(dlg);
    QPushButton *notepad = kind_button(dlg, QStringLiteral("notepad"));
    QVERIFY(notepad && notepad->isEnabled());
    notepad->click();
    // Delivers the pending deferred deletions now; without this the dialog would still exist at
    // the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!guard); // closed after the choice
    QCOMPARE(card_types(page), (QStringList{"datedisplay", "notepad"}));

    WidgetCard *card = page.widget_cards().at(1);
    const QString id = card->record()->id;
    // "w-" and eight more characters make the ten.
    QVERIFY(id.startsWith(QStringLiteral("w-")) && id.size() == 10);
    // A new widget takes the highest order in use plus one, here one above the seeded date
    // display.
    QCOMPARE(card->record()->order, 1);
    auto *note = static_cast<NotepadWidget *>(card->content_widget());
    note->editor()->setPlainText(QStringLiteral("别忘了"));
    // Makes the editor's pending text go through before the card is closed, so that it is in the
    // stored record checked below.
    note->flush_pending();

    // Removing only hides: the record and its note stay in the file.
    QSignalSpy spy(card, &WidgetCard::close_requested);
    Q_EMIT card->close_requested(card);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(card_types(page), QStringList{QStringLiteral("datedisplay")});
    QJsonObject o = stored_by_id(stored_home(config).value(QStringLiteral("widgets")).toArray(), id);
    // The default for a missing key is true, so the check passes only if false was really written.
    QCOMPARE(o.value(QStringLiteral("visible")).toBool(true), false);
    QCOMPARE(o.value(QStringLiteral("content")).toString(), QStringLiteral("别忘了"));

    // Another kind added meanwhile takes the next order; the notepad comes back after it.
    QVERIFY(page.add_widget(QStringLiteral("countdown")) ||
            !COMPONENT_REGISTRY.contains(QStringLiteral("countdown")));
    // Taken before the notepad returns. With the date display at 0, the hidden notepad at 1 and
    // the countdown at 2, this gives 2 and the notepad comes back with 3.
    const int before = highest_widget_order(config.get_home_widgets());
    QVERIFY(page.add_widget(QStringLiteral("notepad")));
    QCOMPARE(page.widget_cards().last()->type_name(), QStringLiteral("notepad"));
    QCOMPARE(page.widget_cards().last()->record()->id, id);
    QCOMPARE(page.widget_cards().last()->record()->order, before + 1);
    note = static_cast<NotepadWidget *>(page.widget_cards().last()->content_widget());
    QCOMPARE(note->editor()->toPlainText(), QStringLiteral("别忘了"));
    const QJsonArray stored = stored_home(config).value(QStringLiteral("widgets")).toArray();
    // Counts the notepad records in the file. A second one would mean that adding created a new
    // record instead of reusing the hidden one.
    int notepads = 0;
    for (const QJsonValue &v : stored)
        notepads += v.toObject().value(QStringLiteral("type")).toString() == QStringLiteral("notepad");
    QCOMPARE(notepads, 1);
    QCOMPARE(stored_by_id(stored, id).value(QStringLiteral("visible")).toBool(), true);
    // An unregistered kind cannot be added.
    QVERIFY(!page.add_widget(QStringLiteral("no_such_kind")));
}

void TestHomePage::added_countdown_keeps_its_default_target()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    HomePage page(config.get_home_nav(), config);
    // The stored text has whole seconds only. A widget added at 10:00:00.7 keeps 10:00:00 as its
    // target time, slightly before the moment measured here, so the lower bound gives one second.
    const QDateTime before = QDateTime::currentDateTime().addDays(7).addSecs(-1);
    QVERIFY(page.add_widget(QStringLiteral("countdown")));
    const QDateTime after = QDateTime::currentDateTime().addDays(7);

    // The default target (a week ahead) is in the file as soon as the widget is added.
    WidgetCard *card = page.widget_cards().last();
    const QString id = card->record()->id;
    // Reads the file anew on each call, so the later comparisons see what is stored at that time.
    const auto stored_target = [&] {
        return stored_by_id(stored_home(config).value(QStringLiteral("widgets")).toArray(), id)
            .value(QStringLiteral("target_date"))
            .toString();
    };
    const QString target_text = stored_target();
    const QDateTime target = QDateTime::fromString(target_text, Qt::ISODate);
    QVERIFY2(target.isValid() && target >= before && target <= after, qPrintable(target_text));
    auto *countdown = qobject_cast<CountdownWidget *>(card->content_widget());
    QVERIFY(countdown);
    // Widget, editor and file must agree on the moment, or the next save would shift the target.
    QCOMPARE(countdown->target(), target);
    QCOMPARE(countdown->editor()->dateTime(), target);
    QVERIFY(countdown->display_label()->text().contains(QStringLiteral("天 ")));

    // Rebuilds (a second later, a new page) count down to the same moment.
    QTest::qWait(1100);
    page.rebuild_widgets();
    // A second page over the same configuration stands in for a restart: its widget has to take
    // the target from the record. Without the stored value it would count from a new default more
    // than a second later.
    HomePage again(config.get_home_nav(), config);
    for (HomePage *p : {&page, &again}) {
        auto *c = qobject_cast<CountdownWidget *>(p->widget_cards().last()->content_widget());
        QVERIFY(c);
        QCOMPARE(c->target(), target);
        QCOMPARE(c->editor()->dateTime(), target);
    }
    QCOMPARE(stored_target(), target_text);

    // A target the user chose survives removing and adding the widget again.
    const QDateTime chosen(QDate(2031, 5, 6), QTime(7, 8, 9));
    qobject_cast<CountdownWidget *>(page.widget_cards().last()->content_widget())->editor()->setDateTime(chosen);
    // Sends the card's own close request, the same way its button would.
    Q_EMIT page.widget_cards().last()->close_requested(page.widget_cards().last());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(page.add_widget(QStringLiteral("countdown")));
    // The same id shows that the hidden record was taken up again, and with it the chosen target.
    QCOMPARE(page.widget_cards().last()->record()->id, id);
    QCOMPARE(stored_target(), chosen.toString(Qt::ISODate));
    QCOMPARE(qobject_cast<CountdownWidget *>(page.widget_cards().last()->content_widget())->target(), chosen);
}

void TestHomePage::add_dialog_lists_kinds_and_disables_shown_ones()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    HomePage page(config.get_home_nav(), config);
    std::unique_ptr<AddWidgetDialog> dlg(page.open_add_widget_dialog());
    // The dialog would normally delete itself when closed. The unique_ptr owns it here, so that
    // has to be switched off or it would be deleted twice.
    dlg->setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(dlg->windowTitle(), QStringLiteral("添加组件"));
    QCOMPARE(dlg->kind_buttons().size(), COMPONENT_REGISTRY.size());
    QStringList types;
    for (QPushButton *b : dlg->kind_buttons())
        types << b->property("type_name").toString();
    // The dialog lists the kinds in registry order, shown ones included; those are disabled, not
    // left out.
    QCOMPARE(types, COMPONENT_REGISTRY.type_names());
    QPushButton *date = kind_button(dlg.get(), QStringLiteral("datedisplay"));
    QVERIFY(!date->isEnabled());
    QCOMPARE(date->text(), QStringLiteral("  🕐 日期时间  (已添加)"));
    QPushButton *notepad = kind_button(dlg.get(), QStringLiteral("notepad"));
    QVERIFY(notepad->isEnabled());
    QCOMPARE(notepad->text(), QStringLiteral("  📝 记事本"));
    // At its first size every entry is shown whole, at its own height, without scrolling, and its
    // text fits (with the style sheet's 12 px padding on both sides).
    dlg->show();
    // Positions and sizes are reliable only after the window has been shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    auto *scroll = dlg->findChild<QScrollArea *>();
    QVERIFY(scroll);
    QVERIFY(!scroll->verticalScrollBar()->isVisible());
    for (QPushButton *b : dlg->kind_buttons()) {
        // Converts the button's rectangle to viewport coordinates. If the viewport contains all of
        // it, no part of the entry is cut off or scrolled away.
        const QRect in_view(b->mapTo(scroll->viewport(), QPoint(0, 0)), b->size());
        QVERIFY2(scroll->viewport()->rect().contains(in_view), qPrintable(b->text()));
        QCOMPARE(b->height(), AddWidgetDialog::ENTRY_HEIGHT);
        // The 24 is the padding of 12 on the left and on the right.
        QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) + 24 <= b->width(), qPrintable(b->text()));
    }
    QVERIFY(dlg->height() <= dlg->screen()->availableGeometry().height());
}

void TestHomePage::widgets_follow_order_and_skip_unknown_and_hidden()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    // Four cases in one list: two known kinds in the wrong order, one kind the registry does not
    // know, and one that is hidden. Only the known and visible ones may get a card.
    QList<WidgetRecordPtr> list{
        widget_record(QStringLiteral("notepad"), 5), widget_record(QStringLiteral("retired"), 1),
        widget_record(QStringLiteral("datedisplay"), 3), widget_record(QStringLiteral("todo"), 0, false)};
    config.set_home_widgets(list);
    HomePage page(config.get_home_nav(), config);
    QCOMPARE(card_types(page), (QStringList{"datedisplay", "notepad"}));
    // The stored array itself is put in order.
    QStringList stored;
    for (const QJsonValue &v : stored_home(config).value(QStringLiteral("widgets")).toArray())
        stored << v.toObject().value(QStringLiteral("type")).toString();
    // Saves before reading again, so the comparison rests on the array as written now. Hidden and
    // unknown records keep their place in it by order: 0, 1, 3, 5.
    config.save();
    stored.clear();
    for (const QJsonValue &v : stored_home(config).value(QStringLiteral("widgets")).toArray())
        stored << v.toObject().value(QStringLiteral("type")).toString();
    QCOMPARE(stored, (QStringList{"todo", "retired", "datedisplay", "notepad"}));
    // The unknown kind's visible record neither shows nor blocks adding.
    std::unique_ptr<AddWidgetDialog> dlg(page.open_add_widget_dialog());
    dlg->setAttribute(Qt::WA_DeleteOnClose, false);
    for (QPushButton *b : dlg->kind_buttons()) {
        const QString t = b->property("type_name").toString();
        QCOMPARE(b->isEnabled(), t != QStringLiteral("datedisplay") && t != QStringLiteral("notepad"));
    }
    QVERIFY(page.add_widget(QStringLiteral("todo")) || !COMPONENT_REGISTRY.contains(QStringLiteral("todo")));
    QCOMPARE(stored_by_id(stored_home(config).value(QStringLiteral("widgets")).toArray(),
                          QStringLiteral("w-retired"))
                 .value(QStringLiteral("type"))
                 .toString(),
             QStringLiteral("retired"));
}

// Outer blanks are removed before the scheme is looked for, and https is added only where none was
// typed. A typed http address is not raised to https.
void TestHomePage::add_bookmark_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("no scheme") << QStringLiteral("  example.org/path ")
                               << QStringLiteral("https://example.org/path");
    QTest::newRow("http kept") << QStringLiteral("http://example.org")
                               << QStringLiteral("http://example.org");
    QTest::newRow("https kept") << QStringLiteral("https://例子.cn") << QStringLiteral("https://例子.cn");
}

void TestHomePage::add_bookmark()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    QList<BookmarkPtr> marks;
    // The orders run against the creation order: 旧0 gets 10 and 旧1 gets 9, so the page has to show
    // 旧1 first.
    for (int i = 0; i < 2; ++i) {
        auto b = std::make_shared<Bookmark>();
        b->id = QStringLiteral("bm-0000000%1").arg(i);
        b->name = QStringLiteral("旧%1").arg(i);
        b->url = QStringLiteral("https://old%1.example").arg(i);
        b->order = 10 - i;
        marks << b;
    }
    config.set_home_bookmarks(marks);
    HomePage page(config.get_home_nav(), config);
    QCOMPARE(bookmark_names(page), (QStringList{"旧1", "旧0"}));

    BookmarkDialog *dlg = page.open_add_bookmark_dialog();
    QPointer<BookmarkDialog> guard(dlg);
    QCOMPARE(dlg->windowTitle(), QStringLiteral("添加书签"));
    dlg->url_edit()->setText(typed);
    dlg->name_edit()->setText(QStringLiteral(" 新站 "));
    dlg->memo_edit()->setText(QStringLiteral(" 备注 "));
    // OK checks the fields, stores the bookmark and closes the dialog, all without a blocking
    // loop, so the result can be read right after the deletions are delivered.
    dlg->ok_button()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!guard);

    QCOMPARE(bookmark_names(page), (QStringList{"旧1", "旧0", "新站"}));
    const QJsonArray a = stored_home(config).value(QStringLiteral("bookmarks")).toArray();
    QCOMPARE(a.size(), 3);
    const QJsonObject o = a.last().toObject();
    QCOMPARE(o.value(QStringLiteral("url")).toString(), stored);
    QCOMPARE(o.value(QStringLiteral("name")).toString(), QStringLiteral("新站"));
    QCOMPARE(o.value(QStringLiteral("memo")).toString(), QStringLiteral("备注"));
    // A new bookmark gets the fixed order 999, which puts it behind the existing ones with 9 and
    // 10.
    QCOMPARE(o.value(QStringLiteral("order")).toInt(), 999);
    QCOMPARE(o.value(QStringLiteral("icon_path")).toString(), QString());
    QVERIFY(o.value(QStringLiteral("id")).toString().startsWith(QStringLiteral("bm-")));
}

// A refused entry leaves the dialog open and the configuration unchanged. The same checks guard
// the icon fetch, so no request is made for a bookmark that could not be saved.
void TestHomePage::duplicate_name_is_refused_in_the_dialog()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    HomePage page(config.get_home_nav(), config);
    QVERIFY(page.add_bookmark({QStringLiteral("站点"), QStringLiteral("a.example"), {}, {}}));
    const int count = config.get_home_bookmarks().size();

    BookmarkDialog *dlg = page.open_add_bookmark_dialog();
    QPointer<BookmarkDialog> guard(dlg);
    dlg->url_edit()->setText(QStringLiteral("b.example"));
    dlg->name_edit()->setText(QStringLiteral("站点"));
    // Neither an icon fetch nor OK goes ahead; the typed fields stay for correcting.
    QVERIFY(!dlg->start_fetch());
    QCOMPARE(dlg->last_warning(), QStringLiteral("书签 \"站点\" 已存在。"));
    dlg->ok_button()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The guard is still set after the deferred deletions, which proves that the dialog did not
    // close.
    QVERIFY(guard);
    QCOMPARE(dlg->last_warning(), QStringLiteral("书签 \"站点\" 已存在。"));
    QCOMPARE(config.get_home_bookmarks().size(), count);
    // Missing fields are named.
    dlg->name_edit()->clear();
    QVERIFY(!dlg->start_fetch());
    QCOMPARE(dlg->last_warning(), QStringLiteral("请先填写名称。"));
    dlg->name_edit()->setText(QStringLiteral("另一个"));
    // An address made of blanks counts as missing.
    dlg->url_edit()->setText(QStringLiteral("   "));
    dlg->ok_button()->click();
    QCOMPARE(dlg->last_warning(), QStringLiteral("请先输入网站地址。"));
    QCOMPARE(config.get_home_bookmarks().size(), count);
    // The dialog was never accepted, so the test has to remove it itself.
    delete dlg;
}

// Gives two bookmarks the same name on purpose, to show that from then on the id alone decides
// which one is changed or removed.
void TestHomePage::edit_and_remove_bookmark()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    HomePage page(config.get_home_nav(), config);
    const BookmarkPtr a = page.add_bookmark({QStringLiteral("甲"), QStringLiteral("a.example"), {}, {}});
    const BookmarkPtr b = page.add_bookmark({QStringLiteral("乙"), QStringLiteral("b.example"), {}, {}});
    QVERIFY(a && b);

    BookmarkDialog *dlg = page.open_edit_bookmark_dialog(a->id);
    QPointer<BookmarkDialog> guard(dlg);
    QCOMPARE(dlg->windowTitle(), QStringLiteral("编辑书签"));
    // The address was typed without a scheme; the dialog shows it as stored, with https added.
    QCOMPARE(dlg->url_edit()->text(), QStringLiteral("https://a.example"));
    QCOMPARE(dlg->name_edit()->text(), QStringLiteral("甲"));
    QCOMPARE(dlg->preview()->text(), QStringLiteral("无"));
    // Editing does not check names for duplicates.
    dlg->name_edit()->setText(QStringLiteral("乙"));
    dlg->url_edit()->setText(QStringLiteral("c.example "));
    dlg->memo_edit()->setText(QStringLiteral("改过"));
    dlg->ok_button()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!guard);
    QJsonObject o = stored_by_id(stored_home(config).value(QStringLiteral("bookmarks")).toArray(), a->id);
    QCOMPARE(o.value(QStringLiteral("name")).toString(), QStringLiteral("乙"));
    QCOMPARE(o.value(QStringLiteral("url")).toString(), QStringLiteral("https://c.example"));
    QCOMPARE(o.value(QStringLiteral("memo")).toString(), QStringLiteral("改过"));

    // Removal through the card's own request, by id: the other bookmark of the same name stays.
    BookmarkCard *card = nullptr;
    // Compares the record itself, because both cards carry the same name by now.
    for (BookmarkCard *c : page.bookmark_cards())
        if (c->bookmark() == a)
            card = c;
    QVERIFY(card);
    Q_EMIT card->remove_requested(card);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QJsonArray left = stored_home(config).value(QStringLiteral("bookmarks")).toArray();
    QVERIFY(stored_by_id(left, a->id).isEmpty());
    QCOMPARE(stored_by_id(left, b->id).value(QStringLiteral("name")).toString(), QStringLiteral("乙"));
    QCOMPARE(page.bookmark_cards().size(), left.size());
    // An id that no longer exists is reported, as false here and as NotFound when editing; no new
    // bookmark is created for it.
    QVERIFY(!page.remove_bookmark(a->id));
    QCOMPARE(page.edit_bookmark(a->id, {QStringLiteral("x"), QStringLiteral("y"), {}, {}}),
             BookmarkError::NotFound);
}

// A custom icon is stored as a copy that belongs to the bookmark's id. The record's icon_path
// stays empty, so the rebuilt card has to find the picture by the id.
void TestHomePage::custom_bookmark_icon()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    HomePage page(config.get_home_nav(), config);
    const BookmarkPtr b =
        page.add_bookmark({QStringLiteral("图标站"), QStringLiteral("icon.example"), {}, {}});
    const QString src = write_png(box.file(QStringLiteral("pick/logo.png")), Qt::red);
    QVERIFY(!src.isEmpty());
    const QString path = page.update_bookmark_icon(b->id, src);
    QVERIFY(!path.isEmpty());
    QVERIFY(QFileInfo(path).isFile());
    // The record is untouched; the icon is found again by id when the area is rebuilt.
    QCOMPARE(b->icon_path, QString());
    page.rebuild_bookmarks();
    BookmarkCard *card = nullptr;
    for (BookmarkCard *c : page.bookmark_cards())
        if (c->bookmark() == b)
            card = c;
    QVERIFY(card);
    // Keeps the event loop running while it waits, so an icon that is loaded later still counts.
    QTRY_VERIFY(card->icon_shown());
    // An unknown id gives an empty path instead of storing a picture that no bookmark uses.
    QCOMPARE(page.update_bookmark_icon(QStringLiteral("bm-missing"), src), QString());

    // What "更新图标" does: the copy runs in the background, the stored icon changes afterwards.
    const QString blue = write_png(box.file(QStringLiteral("pick/logo2.png")), Qt::blue);
    page.update_bookmark_icon_async(b->id, blue);
    // The new picture replaces the old one under the same path, so the path from the first call
    // stays valid. PNG keeps colours exactly, which makes one pixel enough to tell blue from red.
    QTRY_COMPARE(QImage(path).pixelColor(0, 0), QColor(Qt::blue));
}

void TestHomePage::dialog_fetch_runs_off_the_gui_thread()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    HomePage page(config.get_home_nav(), config);
    // An icon already cached for that name is used without network access.
    const QString cached = dated_user_folder(QStringLiteral("用户图标")) + QStringLiteral("/缓存站.ico");
    // Places a picture where the icon search looks first: the file is named after the bookmark, so
    // the fetch succeeds offline.
    QVERIFY(!write_png(cached, Qt::blue).isEmpty());

    BookmarkDialog *dlg = page.open_add_bookmark_dialog();
    QPointer<BookmarkDialog> guard(dlg);
    dlg->url_edit()->setText(QStringLiteral("cached.example"));
    dlg->name_edit()->setText(QStringLiteral("缓存站"));
    QSignalSpy done(dlg, &BookmarkDialog::fetch_finished);
    QVERIFY(dlg->start_fetch());
    // OK stays disabled until the fetch has ended, so a bookmark cannot be saved with a half-known
    // icon. The result arrives through the event loop, which runs only in the wait that follows.
    QVERIFY(!dlg->ok_button()->isEnabled());
    QVERIFY(done.wait(5000));
    QCOMPARE(done.at(0).at(0).toBool(), true);
    QCOMPARE(dlg->icon_path_edit()->text(), cached);
    QVERIFY(!dlg->preview()->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(dlg->ok_button()->isEnabled());
    dlg->ok_button()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!guard);
    const QJsonArray a = stored_home(config).value(QStringLiteral("bookmarks")).toArray();
    QCOMPARE(a.last().toObject().value(QStringLiteral("icon_path")).toString(), cached);

    // A local image is copied under a safe file name, whatever the bookmark is called.
    BookmarkDialog *dlg2 = page.open_add_bookmark_dialog();
    dlg2->name_edit()->setText(QStringLiteral("../../逃逸"));
    const QString src = write_png(box.file(QStringLiteral("pick/x.png")), Qt::green);
    QVERIFY(dlg2->use_local_icon(src));
    const QString copied = dlg2->icon_path_edit()->text();
    // The "../" parts of the name have not moved the copy: it lies in the same folder as the
    // cached icon.
    QCOMPARE(QFileInfo(copied).absolutePath(), QFileInfo(cached).absolutePath());
    QVERIFY(QFileInfo(copied).isFile());
    // What "浏览" does: the copy runs off the GUI thread, the field follows when it is done.
    dlg2->name_edit()->setText(QStringLiteral("后台"));
    QSignalSpy copied_later(dlg2, &BookmarkDialog::local_icon_copied);
    dlg2->use_local_icon_async(src);
    // Waits for exactly one signal. The path field is read after it, since it is filled only when
    // the copy is complete.
    QTRY_COMPARE(copied_later.size(), 1);
    QVERIFY(dlg2->icon_path_edit()->text().endsWith(QStringLiteral("/后台.png")));
    QVERIFY(QFileInfo(dlg2->icon_path_edit()->text()).isFile());
    delete dlg2;
}

// Deleting the dialog during a fetch must end the request. The clock starts just before the
// deletion, so the limit measures only how long the destructor takes.
void TestHomePage::dialog_closed_during_fetch()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    HomePage page(config.get_home_nav(), config);
    BookmarkDialog *dlg = page.open_add_bookmark_dialog();
    // A non-routable address: the request would hang until its time-out.
    dlg->url_edit()->setText(QStringLiteral("http://10.255.255.1/"));
    dlg->name_edit()->setText(QStringLiteral("慢站"));
    QVERIFY(dlg->start_fetch());
    QVERIFY(dlg->fetch_running());
    QElapsedTimer t;
    t.start();
    delete dlg;
    // Cancelled rather than waited out, and no result reaches the dead dialog.
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    // Runs the event loop briefly, so that a result still queued for the deleted dialog would show
    // itself here.
    QTest::qWait(50);
}

// Checks the way the shell obtains the page: by its kind, through a factory that has to be
// registered first.
void TestHomePage::registered_page_factory_builds_home_page()
{
    TestBox box;
    register_home_page();
    const PageFactory f = page_factory(PageKind::Home);
    QVERIFY(f);
    ConfigManager &config = ConfigManager::instance();
    // The page is created without a parent, so the unique_ptr is its only owner.
    std::unique_ptr<QWidget> page(f(config.get_home_nav(), nullptr, nullptr));
    auto *home = qobject_cast<HomePage *>(page.get());
    QVERIFY(home);
    // The page works on the configuration's own entry, not on a copy, so its changes reach the
    // saved file.
    QCOMPARE(home->nav(), config.get_home_nav());
}

QTEST_MAIN(TestHomePage)
#include "test_home_page.moc"
