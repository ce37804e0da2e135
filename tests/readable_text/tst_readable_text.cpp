// Text on the home page's cards stays readable at the sizes the cards take: every label, button
// and text view of a card is drawn at 9 pt or more; a one-line label's text fits its width (cut
// text ends in "…") and the label lies inside its card. Checked over a table of cards filled with
// long values, at their smallest size and a little wider.
#include "test_box.h"

#include "core/config_manager.h"
#include "home/announcement_widget.h"
#include "home/home_widgets.h"
#include "home/rich_text_editor.h"
#include "home/todo_widget.h"
#include "home/widget_card.h"
#include "home/widget_registry.h"
#include "platform/fake_platform.h"
#include "remote/forum_list_page.h"
#include "tools/system_monitor_widget.h"
#include "tools/tool_widgets.h"
#include "ui/bookmark_card.h"
#include "ui/elided_label.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>

using namespace vexlo;

namespace {

// Travels through the test table as an int and is cast back in cards_keep_text_readable(). A new
// value needs rows in the _data function and a case in the switch there, or `frame` stays null
// when it is measured.
enum class Card { SystemMonitor, Todo, Announcement, Post, ExpandedPost, Bookmark };

// Size of `f` in points, whichever unit it was set in. QFont reports a point size of -1 when the
// size was given in pixels, so those are converted with the widget's own DPI: at 96 DPI, 12 px is
// 12 * 72 / 96 = 9 pt and passes, 11 px is 8.25 pt and fails.
double point_size(const QFont &f, const QWidget *w)
{
    if (f.pointSizeF() > 0)
        return f.pointSizeF();
    return f.pixelSize() * 72.0 / w->logicalDpiY();
}

QString name_of(const QWidget *w)
{
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
}

// Faults of the text in a document shown by `w`: runs below 9 pt.
void check_document(const QTextDocument &doc, const QWidget *w, QStringList &faults)
{
    // A fragment is a run of characters with one format, so a single size check per fragment
    // covers the whole text, including small print in the middle of a paragraph.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid() || frag.text().trimmed().isEmpty())
                continue;
            // The run's format holds just what was set on it; resolve() takes the rest from the
            // document's default font. A run with its own 7 pt keeps it, an unstyled one is
            // measured at the default size.
            const QFont f = frag.charFormat().font().resolve(doc.defaultFont());
            const double pt = point_size(f, w);
            // The small tolerance keeps a pixel size that converts to 9 pt, give or take
            // floating-point rounding, from being reported.
            if (pt < 9.0 - 1e-6)
                faults << QStringLiteral("%1: \"%2\" at %3 pt").arg(name_of(w), frag.text().left(30)).arg(pt);
        }
    }
}

// Every visible text of `card` read as a user would see it.
QStringList unreadable_text(QWidget *card)
{
    // Faults are collected instead of stopping at the first, so one failing row lists all that is
    // wrong with the card.
    QStringList faults;
    const QList<QWidget *> children = card->findChildren<QWidget *>();
    for (QWidget *w : children) {
        // isVisible() is true only when the ancestors are shown too, so the card must be on screen
        // before this is called; on a hidden card nothing would be checked and the list would come
        // back empty.
        if (!w->isVisible())
            continue;
        if (auto *l = qobject_cast<QLabel *>(w)) {
            if (l->text().isEmpty())
                continue;
            // Follows QLabel's own choice: with AutoText the label guesses from the text whether
            // it is rich. Measuring markup as plain text would count the tags as well.
            const bool rich = l->textFormat() == Qt::RichText ||
                              (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
            if (rich) {
                // Rebuilds the label's document with the label's font as default, so unstyled text
                // is judged at the size the label gives it. Only sizes are checked for rich text,
                // not whether a line fits.
                QTextDocument doc;
                doc.setDefaultFont(l->font());
                doc.setHtml(l->text());
                check_document(doc, l, faults);
            } else {
                const double pt = point_size(l->font(), l);
                if (pt < 9.0 - 1e-6)
                    faults << QStringLiteral("%1: \"%2\" at %3 pt").arg(name_of(l), l->text()).arg(pt);
                // The width of the whole string means something only for a single line; a label
                // that wraps or has line breaks may rightly hold text wider than itself.
                if (!l->wordWrap() && !l->text().contains(QLatin1Char('\n'))) {
                    // text() of an ElidedLabel on screen is the shortened string, so it fits here,
                    // while a plain label that is merely clipped still returns its full text and
                    // is caught.
                    const int needed = l->fontMetrics().horizontalAdvance(l->text());
                    if (needed > l->contentsRect().width())
                        faults << QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                                      .arg(name_of(l), l->text())
                                      .arg(needed)
                                      .arg(l->contentsRect().width());
                    // Two pixels of slack are allowed: with a font height of 16, a label 14 px
                    // high passes and one of 13 px is reported.
                    if (l->contentsRect().height() < l->fontMetrics().height() - 2)
                        faults << QStringLiteral("%1: \"%2\" is %3 px high, needs %4")
                                      .arg(name_of(l), l->text())
                                      .arg(l->contentsRect().height())
                                      .arg(l->fontMetrics().height());
                }
            }
            // Inside the card; inside a scrolled list only its width counts (the user scrolls).
            QRect in_card(l->mapTo(card, QPoint(0, 0)), l->size());
            QRect area = card->rect();
            // Climbs to the nearest scroll area between the label and the card; without one, the
            // whole card rectangle remains the limit.
            for (QWidget *p = l->parentWidget(); p && p != card; p = p->parentWidget()) {
                if (auto *scroll = qobject_cast<QAbstractScrollArea *>(p)) {
                    const QRect view(scroll->viewport()->mapTo(card, QPoint(0, 0)),
                                     scroll->viewport()->size());
                    // Takes the label's own top and height, so only the horizontal comparison can
                    // fail. With a viewport at x 10, 200 wide, a label at y 500 passes if it spans
                    // x 10 to 209, however far down the list it is.
                    area = QRect(view.x(), in_card.y(), view.width(), in_card.height());
                    break;
                }
            }
            if (!area.contains(in_card))
                faults << QStringLiteral("%1: \"%2\" at %3,%4 %5x%6 is outside its card")
                              .arg(name_of(l), l->text().left(30))
                              .arg(in_card.x())
                              .arg(in_card.y())
                              .arg(in_card.width())
                              .arg(in_card.height());
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            // Buttons are checked for font size only; icon buttons without text are passed over.
            const double pt = point_size(b->font(), b);
            if (!b->text().isEmpty() && pt < 9.0 - 1e-6)
                faults << QStringLiteral("%1: \"%2\" at %3 pt").arg(name_of(b), b->text()).arg(pt);
        } else if (auto *t = qobject_cast<QTextEdit *>(w)) {
            // Covers the whole document, including the part scrolled out of view.
            check_document(*t->document(), t, faults);
        }
    }
    return faults;
}

// The id is built from the first eight characters of the type, so "sysmonitor" becomes
// "w-sysmonit"; two records of the same type would share an id.
WidgetRecordPtr record_of(const QString &type, const QJsonObject &settings = {})
{
    auto r = std::make_shared<WidgetRecord>();
    r->id = QStringLiteral("w-") + type.left(8);
    r->type = type;
    r->settings = settings;
    return r;
}

// The title is long enough to need wrapping, and the 7 pt span is there to be caught:
// check_document() reports it if a card shows it at the size the post asks for.
QJsonObject long_post()
{
    return QJsonObject{
        {QStringLiteral("id"), 7},
        {QStringLiteral("title"), QStringLiteral("一个相当长的帖子标题，在窄的卡片里要换行才能放下")},
        {QStringLiteral("created_at"), QStringLiteral("2026-03-04 05:06:07")},
        {QStringLiteral("updated_at"), QStringLiteral("2026-03-05 08:09:10")},
        {QStringLiteral("tags"), QJsonArray{QStringLiteral("公告"), QStringLiteral("更新")}},
        {QStringLiteral("content"),
         QStringLiteral("<p>这是正文的第一段，内容比较长，用来看看预览是否在卡片边上被截断而没有省略号。"
                        "<span style=\"font-size:7pt\">附注的小字</span></p><p>第二段。</p>")}};
}

} // namespace

class TestReadableText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first row, ahead of the create_widget() calls that ask for
    // widgets by type name.
    void initTestCase()
    {
        register_home_widgets();
        register_tool_widgets();
    }
    void cards_keep_text_readable_data();
    void cards_keep_text_readable();
    void elided_label_keeps_whole_text_until_shown();
};

void TestReadableText::cards_keep_text_readable_data()
{
    QTest::addColumn<int>("card_index");
    QTest::addColumn<QSize>("size");
    // Home widget cards are at least 250 × 200; bookmark cards 170 × 64 to 220 × 76.
    for (const QSize s : {QSize(250, 200), QSize(320, 240)}) {
        const QString at = QStringLiteral(" %1x%2").arg(s.width()).arg(s.height());
        QTest::newRow(qPrintable(QStringLiteral("system monitor") + at)) << int(Card::SystemMonitor) << s;
        QTest::newRow(qPrintable(QStringLiteral("to-do") + at)) << int(Card::Todo) << s;
        QTest::newRow(qPrintable(QStringLiteral("announcement") + at)) << int(Card::Announcement) << s;
    }
    // Height 0 is a placeholder: a post's height follows from its width, and the test works it out
    // once the card exists.
    for (const int w : {260, 400}) {
        QTest::newRow(qPrintable(QStringLiteral("post %1").arg(w))) << int(Card::Post) << QSize(w, 0);
        QTest::newRow(qPrintable(QStringLiteral("expanded post %1").arg(w)))
            << int(Card::ExpandedPost) << QSize(w, 0);
    }
    QTest::newRow("bookmark smallest") << int(Card::Bookmark) << QSize(170, 64);
    QTest::newRow("bookmark largest") << int(Card::Bookmark) << QSize(220, 76);
}

void TestReadableText::cards_keep_text_readable()
{
    QFETCH(int, card_index);
    const auto card = static_cast<Card>(card_index);
    QFETCH(QSize, size);
    TestBox box;
    platform::FakePlatform fake;
    fake.counters.cpu_ok = fake.counters.memory_ok = fake.counters.network_ok = true;
    fake.counters.cpu_idle = 100;
    fake.counters.cpu_total = 1000;
    // Shifting by 30 gives GiB: 128 in total with 27 available leaves 101 in use, which is the 79
    // % set as the load.
    fake.counters.memory_total = quint64(128) << 30;
    fake.counters.memory_available = quint64(27) << 30;
    fake.counters.memory_load = 79;
    fake.counters.system_disk =
        platform::DiskUsage{QStringLiteral("/"), quint64(3700) << 30, quint64(120) << 30};
    fake.counters.net_received = quint64(1) << 40;
    fake.counters.net_sent = quint64(1) << 39;
    fake.counters.uptime_seconds = 400 * 86400 + 23 * 3600;
    // Must come before any widget is created, so that the first counter read already meets the
    // fake. The pointer is to a local, hence the guard below, which also runs when a failed check
    // returns early.
    platform::set_current(&fake);
    auto restore = qScopeGuard([] {
        QThreadPool::globalInstance()->waitForDone(); // counter reads still running use the fake
        platform::set_current(nullptr);
    });

    // Declared after the guard so that it is destroyed first: the widgets are gone before the
    // guard waits for the pool and takes the fake away.
    std::unique_ptr<QWidget> frame;
    std::function<bool()> ready = [] { return true; };
    switch (card) {
    case Card::SystemMonitor: {
        auto rec = record_of(QStringLiteral("sysmonitor"));
        auto *w = qobject_cast<SystemMonitorWidget *>(create_widget(rec));
        QVERIFY(w);
        frame = std::make_unique<WidgetCard>(rec, w);
        // Traffic of hundreds of megabytes a second between two samples.
        auto *timer = new QTimer(frame.get());
        // The timer is a child of the frame, so it stops with it and cannot touch `fake` after
        // that.
        QObject::connect(timer, &QTimer::timeout, [&fake] {
            fake.counters.net_received += quint64(900) << 20;
            fake.counters.net_sent += quint64(300) << 20;
        });
        timer->start(100);
        // Waits until the dashes have left both tooltips. A rate takes two samples, and measuring
        // earlier would judge short placeholders instead of long values.
        ready = [w] {
            return !w->memory_label()->toolTip().startsWith(QStringLiteral("-")) &&
                   !w->down_label()->toolTip().contains(QStringLiteral("--"));
        };
        break;
    }
    case Card::Todo: {
        // Serves only to produce HTML as the editor writes it, for the second item below. The
        // three items cover a plain string, a finished rich-text entry and a video card.
        RichTextEditor editor;
        editor.setPlainText(QStringLiteral("富文本的待办"));
        const QString video =
            rich_text::video_card_html(QStringLiteral("一个名字很长的教学视频"),
                                       QStringLiteral("https://video.example.org/watch?v=abcdefghijk"));
        auto rec =
            record_of(QStringLiteral("todo"),
                      {{QStringLiteral("items"),
                        QJsonArray{QStringLiteral("一条非常非常长的待办事项，写满了整整一行还多出来很多字"),
                                   QJsonObject{{QStringLiteral("text"), QStringLiteral("富文本的待办")},
                                               {QStringLiteral("done"), true},
                                               {QStringLiteral("html"), editor.toHtml()}},
                                   QJsonObject{{QStringLiteral("text"), QStringLiteral("视频")},
                                               {QStringLiteral("done"), false},
                                               {QStringLiteral("html"), video}}}}});
        BaseContentWidget *w = create_widget(rec);
        QVERIFY(w);
        frame = std::make_unique<WidgetCard>(rec, w);
        break;
    }
    case Card::Announcement: {
        auto rec = record_of(QStringLiteral("announcement"));
        auto *w = new AnnouncementWidget(rec);
        // Nothing listens there: the widget shows its built-in "no announcement" text.
        w->set_address(QStringLiteral("http://127.0.0.1:9/announce.html"));
        w->build();
        frame = std::make_unique<WidgetCard>(rec, w);
        // The button being enabled is taken as the sign that the refresh attempt is over and the
        // text to be measured is in place.
        ready = [w] { return w->refresh_button()->isEnabled(); };
        break;
    }
    case Card::Post:
    case Card::ExpandedPost: {
        auto *post = new PostCard(long_post(), box.path());
        // Expanding comes before the height is computed below, since the height has to fit the
        // expanded content.
        if (card == Card::ExpandedPost)
            post->expand();
        frame.reset(post);
        // heightForWidth() returns -1 when the widget's height does not depend on its width; the
        // size hint is used then.
        size.setHeight(post->heightForWidth(size.width()) > 0 ? post->heightForWidth(size.width())
                                                              : post->sizeHint().height());
        break;
    }
    case Card::Bookmark: {
        auto b = std::make_shared<Bookmark>();
        b->name = QStringLiteral("一个名字特别长的常用网站书签");
        b->url = QStringLiteral("https://www.example.org/a/very/long/path/that/goes/on/and/on");
        frame = std::make_unique<BookmarkCard>(b);
        break;
    }
    }
    // The card's content lets it be as narrow as asked (long text does not widen it).
    QVERIFY2(frame->minimumSizeHint().width() <= size.width(),
             qPrintable(QStringLiteral("needs %1 px").arg(frame->minimumSizeHint().width())));
    frame->resize(size);
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    QTRY_VERIFY_WITH_TIMEOUT(ready(), 5000);
    // A size the card really takes (a card may not shrink below its minimum).
    QTRY_COMPARE(frame->size(), size.expandedTo(frame->minimumSize()));
    // Lets layout and repaint events still queued after the last resize run, so the labels are
    // measured in their final state.
    QCoreApplication::processEvents();
    const QStringList faults = unreadable_text(frame.get());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestReadableText::elided_label_keeps_whole_text_until_shown()
{
    QWidget host;
    auto *l = new ElidedLabel(QStringLiteral("RAM 100.5/128.0G"), &host);
    // 30 px is far too narrow for this text, so it has to be shortened once shown.
    l->setGeometry(0, 0, 30, 20);
    // Not on screen: the whole text (its width is not final yet).
    QCOMPARE(l->text(), QStringLiteral("RAM 100.5/128.0G"));
    host.resize(200, 40);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(l->text().endsWith(QStringLiteral("…")));
    QVERIFY(l->fontMetrics().horizontalAdvance(l->text()) <= l->contentsRect().width());
    QCOMPARE(l->full_text(), QStringLiteral("RAM 100.5/128.0G"));
    // Wide enough for the whole text again: the label must go back to the original, not stay with
    // the shortened string. The comparison retries because the update may arrive through the event
    // loop.
    l->resize(190, 20);
    QTRY_COMPARE(l->text(), QStringLiteral("RAM 100.5/128.0G"));
}

// Creates a QApplication, which widgets need; the guiless variant would not do here.
QTEST_MAIN(TestReadableText)
#include "tst_readable_text.moc"
