// Item and bookmark cards: sizes and badges of both modes, image scaling and fallbacks, labels and
// tooltips, the click mode, and bookmark addresses, icons and menu requests.
#include "ui/bookmark_card.h"
#include "ui/elided_label.h"
#include "ui/tool_card.h"

#include "core/config_manager.h"
#include "platform/fake_platform.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

using namespace vexlo;

namespace {

// A box directory inside a temporary root, so that the fallback icons can live in "<root>/user_ico"
// beside it.
class CardBox
{
public:
    // The variable is set before the reset, so that a config manager created afterwards finds this
    // box directory. Tests therefore declare their CardBox before the first card or config access;
    // being declared first, it is also destroyed after the cards that are local to the same
    // function.
    CardBox()
    {
        QDir(m_root.path()).mkpath(QStringLiteral("box"));
        QDir(m_root.path()).mkpath(QStringLiteral("user_ico"));
        qputenv("VEXLO_BOX_DIR", box().toUtf8());
        ConfigManager::reset_instance();
    }
    // The instance is dropped while the directory still exists, because m_root removes its files
    // only after this body has run. Nothing of one test's settings is carried into the next.
    ~CardBox()
    {
        ConfigManager::reset_instance();
        qunsetenv("VEXLO_BOX_DIR");
    }
    QString box() const { return m_root.path() + QStringLiteral("/box"); }
    QString root(const QString &rel) const { return m_root.path() + QLatin1Char('/') + rel; }
    // Writes a plain red picture below the box directory and returns its absolute path. A test
    // that wants a relative icon path ignores the result and puts its own rel on the record.
    QString image(const QString &rel, QSize size, const char *format = "PNG") const
    {
        const QString path = box() + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage img(size, QImage::Format_ARGB32);
        img.fill(Qt::red);
        img.save(path, format);
        return path;
    }

private:
    QTemporaryDir m_root;
};

// The emoji is set on every item, so a test can tell the fallback from a loaded picture by looking
// at the label's text.
ItemPtr make_item(const QString &type, const QString &name = QStringLiteral("名字"))
{
    auto it = std::make_shared<Item>();
    it->id = QStringLiteral("it-12345678");
    it->content_type = type;
    it->name = name;
    it->icon_text = QStringLiteral("🔧");
    return it;
}

// Waits until a card's image load has finished.
bool wait_image(ToolCard &card)
{
    // A load that is already over, or was never needed, emits no further signal; without this
    // check the spy would wait the full five seconds and report a failure.
    if (!card.image_pending())
        return true;
    // True means only that the load has ended. Whether a picture came out of it is for the caller
    // to ask with image_shown().
    QSignalSpy spy(&card, &ToolCard::image_loaded);
    return spy.wait(5000);
}

// Delivers the event synchronously, so its effects can be checked on the next line. The event
// lives on the stack, which sendEvent allows because it takes no ownership. A release reports no
// button as held, as a real one does after the last button goes up.
void send_mouse(QWidget *w, QEvent::Type type, Qt::MouseButton button)
{
    QMouseEvent ev(type, QPointF(10, 10), w->mapToGlobal(QPoint(10, 10)), button,
                   type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

} // namespace

// Each test slot creates its own CardBox before any card, so the slots share no settings or files
// and can be run singly. A slot with a "_data" partner runs once for each of that partner's rows.
class TestCards : public QObject
{
    Q_OBJECT

private slots:
    void mode_geometry_data();
    void mode_geometry();
    void badges_data();
    void badges();
    void image_scaling_data();
    void image_scaling();
    void image_fallbacks_data();
    void image_fallbacks();
    void a_deleted_card_gets_no_late_image();
    void labels_and_tooltip_data();
    void labels_and_tooltip();
    void click_mode_data();
    void click_mode();
    void click_mode_is_read_at_each_event();
    void bookmark_names_and_addresses();
    void bookmark_press_opens_address_data();
    void bookmark_press_opens_address();
    void bookmark_icon();
    void bookmark_menu_requests();
};

void TestCards::mode_geometry_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QSize>("card");
    QTest::addColumn<int>("image");
    QTest::addColumn<int>("emoji_pt");
    QTest::newRow("icon") << "icon" << QSize(130, 170) << 118 << 28;
    QTest::newRow("cover") << "cover" << QSize(250, 340) << 236 << 42;
    // A mode that is not recognised must give the icon measures rather than an empty or zero-sized
    // card.
    QTest::newRow("unknown mode is icon") << "list" << QSize(130, 170) << 118 << 28;
}

void TestCards::mode_geometry()
{
    QFETCH(QString, mode);
    QFETCH(QSize, card);
    QFETCH(int, image);
    QFETCH(int, emoji_pt);
    CardBox box;
    ToolCard c(make_item(QStringLiteral("tool")), mode);
    QCOMPARE(QSize(c.card_width(), c.card_height()), card);
    QCOMPARE(c.property("card_width").toInt(), card.width());
    // Equal minimum and maximum sizes pin the card, so a layout can neither stretch nor squeeze
    // it.
    QCOMPARE(c.minimumSize(), card);
    QCOMPARE(c.maximumSize(), card);
    QCOMPARE(c.property("class").toString(), QStringLiteral("ToolCard"));
    QCOMPARE(c.image_size(), image);
    QCOMPARE(c.image_label()->parentWidget()->size(), QSize(image, image));
    // The label sits 2 pixels inside its square frame on every side: a frame of 118 leaves a label
    // of 114 by 114 at (2, 2), and one of 236 leaves 232.
    QCOMPARE(c.image_label()->geometry(), QRect(2, 2, image - 4, image - 4));
    QCOMPARE(c.image_label()->font().pointSize(), emoji_pt);
    QCOMPARE(c.image_label()->text(), QStringLiteral("🔧"));
    // The name gets the card's width less 12 pixels, that is 118 on an icon card and 238 on a
    // cover card.
    QCOMPARE(c.name_label()->width(), card.width() - 12);
}

// The badge's symbol follows the item type, while its size follows the mode alone: leg 28 at 9
// points for icon, leg 44 at 14 points for cover.
void TestCards::badges_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<int>("leg");
    QTest::addColumn<int>("point_size");
    QTest::newRow("tool icon") << "tool"
                               << "icon"
                               << "⚙" << 28 << 9;
    QTest::newRow("website cover") << "website"
                                   << "cover"
                                   << "🌐" << 44 << 14;
    QTest::newRow("text") << "text"
                          << "icon"
                          << "📝" << 28 << 9;
    QTest::newRow("gallery") << "gallery"
                             << "icon"
                             << "🖼" << 28 << 9;
    QTest::newRow("video") << "video"
                           << "cover"
                           << "🎬" << 44 << 14;
    QTest::newRow("music") << "music"
                           << "icon"
                           << "🎵" << 28 << 9;
    QTest::newRow("unknown type") << "podcast"
                                  << "icon"
                                  << "" << 0 << 0;
}

void TestCards::badges()
{
    QFETCH(QString, type);
    QFETCH(QString, mode);
    QFETCH(QString, symbol);
    QFETCH(int, leg);
    QFETCH(int, point_size);
    CardBox box;
    ToolCard c(make_item(type), mode);
    if (symbol.isEmpty()) {
        // An unknown type gets no badge object at all, so callers of badge() must be ready for
        // null.
        QVERIFY(!c.badge());
        return;
    }
    QVERIFY(c.badge());
    QCOMPARE(c.badge()->symbol(), symbol);
    QCOMPARE(c.badge()->size(), QSize(leg, leg));
    // The badge is flush with the bottom-right corner of the image frame: 118 - 28 = 90 in icon
    // mode and 236 - 44 = 192 in cover mode, on both axes.
    QCOMPARE(c.badge()->pos(), QPoint(c.image_size() - leg, c.image_size() - leg));
    QCOMPARE(c.badge()->symbol_point_size(), point_size);
    // The badge lies over the picture, so without this attribute a press on that corner would go
    // to the badge first instead of passing through to what is below.
    QVERIFY(c.badge()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The triangle covers the bottom-right half only, drawn translucent black.
    QImage shot(leg, leg, QImage::Format_ARGB32_Premultiplied);
    // A white ground makes both halves measurable: untouched pixels stay white and translucent
    // black turns them grey.
    shot.fill(Qt::white);
    c.badge()->render(&shot);
    QCOMPARE(shot.pixelColor(2, 2), QColor(Qt::white));
    // For a leg of 28 this samples (16, 26), well past the diagonal where x + y = 28, while (2, 2)
    // above lies well before it. A red value between 180 and 230 on white means black at roughly
    // 10 to 29 percent opacity, so a solid or an invisible triangle fails.
    const QColor corner = shot.pixelColor(leg / 2 + 2, leg - 2);
    QVERIFY2(corner.red() < 230 && corner.red() > 180, qPrintable(corner.name()));
}

// Pictures with both sides at most 64 are fitted into a 64 pixel box, larger ones into the image
// size less 8: 118 - 8 = 110 for icon and 236 - 8 = 228 for cover. The aspect ratio is kept, so
// 256x128 becomes 110x55 or 228x114.
void TestCards::image_scaling_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("16x16 icon enlarged to 64") << QSize(16, 16) << "icon" << QSize(64, 64);
    QTest::newRow("64x32 small keeps aspect") << QSize(64, 32) << "icon" << QSize(64, 32);
    QTest::newRow("256x128 in icon mode") << QSize(256, 128) << "icon" << QSize(110, 55);
    QTest::newRow("256x128 in cover mode") << QSize(256, 128) << "cover" << QSize(228, 114);
    // One pixel beyond the small limit already switches to the large box, which pins the limit at
    // exactly 64.
    QTest::newRow("65x65 is large") << QSize(65, 65) << "icon" << QSize(110, 110);
    // The reduced decode must still end at the exact size that a full decode would give.
    QTest::newRow("large cover decoded reduced") << QSize(3000, 1500) << "cover" << QSize(228, 114);
}

void TestCards::image_scaling()
{
    QFETCH(QSize, source);
    QFETCH(QString, mode);
    QFETCH(QSize, shown);
    CardBox box;
    auto item = make_item(QStringLiteral("tool"));
    // Relative icon paths are taken from the box directory; JPEG exercises the reduced decode.
    const QString rel = QStringLiteral("用户图标/20240101/x%1.jpg").arg(source.width());
    box.image(rel, source, "JPG");
    item->icon_path = rel;
    ToolCard c(item, mode);
    QVERIFY(wait_image(c));
    // wait_image also returns true for a failed load, so success needs its own check.
    QVERIFY(c.image_shown());
    QCOMPARE(c.image_label()->pixmap(Qt::ReturnByValue).size(), shown);

    // A second card of the same image is served from the cache at once.
    ToolCard again(item, mode);
    // No event loop runs between the constructor and this check, so a load that went through the
    // worker again would not have arrived yet.
    QVERIFY(again.image_shown());
    QCOMPARE(again.image_label()->pixmap(Qt::ReturnByValue).size(), shown);
}

void TestCards::image_fallbacks_data()
{
    QTest::addColumn<QString>("icon_path");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // file name of the source, "" for the emoji
    // The icon is named but does not exist, so the choice falls to the program's extension, which
    // is compared without regard to case.
    QTest::newRow("upper-case EXE, missing icon") << "missing.png"
                                                  << "C:/Tools/APP.EXE"
                                                  << "exe.png";
    QTest::newRow("pyw script") << ""
                                << "apps/tool.PYW"
                                << "py.ico";
    QTest::newRow("py script") << ""
                               << "apps/main.py"
                               << "py.ico";
    QTest::newRow("txt shows its emoji") << ""
                                         << "notes.txt"
                                         << "";
    // The extension must match as a whole: .pyc begins like .py but gets no Python icon.
    QTest::newRow("pyc has no fallback") << ""
                                         << "apps/main.pyc"
                                         << "";
    // An existing icon of the item takes precedence over the one its extension would give.
    QTest::newRow("own icon wins") << "own.png"
                                   << "a.exe"
                                   << "own.png";
    // The source is chosen by the file's existence, not its content. The broken file is therefore
    // still named as the source, and only the failed decode brings the emoji back.
    QTest::newRow("undecodable icon") << "broken.png"
                                      << "notes.txt"
                                      << "broken.png";
}

void TestCards::image_fallbacks()
{
    QFETCH(QString, icon_path);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    CardBox box;
    {
        // Both fallback icons are present in every row, so a row that expects none shows that none
        // was chosen, not that the file was missing.
        QImage ico(32, 32, QImage::Format_ARGB32);
        ico.fill(Qt::blue);
        QVERIFY(ico.save(box.root(QStringLiteral("user_ico/py.ico")), "ICO"));
        QVERIFY(ico.save(box.root(QStringLiteral("user_ico/exe.png")), "PNG"));
    }
    box.image(QStringLiteral("own.png"), QSize(200, 100));
    QFile broken(box.box() + QStringLiteral("/broken.png"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not an image at all");
    broken.close();

    auto item = make_item(QStringLiteral("tool"));
    item->icon_path = icon_path;
    item->path = path;
    ToolCard c(item, QStringLiteral("icon"));
    // The source is settled in the constructor, before the picture is loaded, so it can be
    // compared without waiting.
    QCOMPARE(QFileInfo(c.image_source()).fileName(), expected);
    QVERIFY(wait_image(c));
    // A picture must appear exactly when a source was expected and that source can be decoded.
    const bool decodable = !expected.isEmpty() && expected != QLatin1String("broken.png");
    QCOMPARE(c.image_shown(), decodable);
    if (!decodable)
        QCOMPARE(c.image_label()->text(), QStringLiteral("🔧"));
}

void TestCards::a_deleted_card_gets_no_late_image()
{
    CardBox box;
    auto item = make_item(QStringLiteral("tool"));
    // The absolute path is stored this time, so icon paths of both kinds are covered by the tests.
    item->icon_path = box.image(QStringLiteral("late.png"), QSize(2000, 2000));
    QPointer<ToolCard> c = new ToolCard(item, QStringLiteral("cover"));
    // Proves that the load is still running when the card is deleted; otherwise the test would
    // pass without reaching the case it is about.
    QVERIFY(c->image_pending());
    delete c;
    // The worker finishes after the card is gone; its result must be dropped, not delivered.
    QTest::qWait(300);
    QCoreApplication::processEvents();
    // A fresh card for the same file must still get its picture, so dropping the first result may
    // not leave the path marked as loading for good.
    ToolCard again(item, QStringLiteral("cover"));
    QVERIFY(wait_image(again));
    QVERIFY(again.image_shown());
}

// In icon mode a name of ten characters is cut to seven plus "…", and one of exactly seven stays
// whole. A cover note of 31 is cut to 28 plus "…", and one of 30 stays. Icon cards have no note
// label, and the tooltip carries name and note uncut in both modes.
void TestCards::labels_and_tooltip_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("shown_name");
    QTest::addColumn<QString>("shown_memo"); // "-" when there is no note label
    QTest::addColumn<QString>("tooltip");

    const QString memo31 = QString(31, QLatin1Char('m'));
    const QString memo30 = QString(30, QLatin1Char('n'));
    QTest::newRow("long name cut, website tip") << "website"
                                                << "icon"
                                                << "ABCDEFGHIJ"
                                                << "备注"
                                                << "ABCDEFG…"
                                                << "-"
                                                << "ABCDEFGHIJ\n备注\nhttps://example.org";
    QTest::newRow("seven characters stay") << "tool"
                                           << "icon"
                                           << "一二三四五六七"
                                           << ""
                                           << "一二三四五六七"
                                           << "-"
                                           << "一二三四五六七\nC:/a.exe";
    QTest::newRow("cover note cut") << "video"
                                    << "cover"
                                    << "片" << memo31 << "片" << memo31.left(28) + QStringLiteral("…")
                                    << "片\n" + memo31 + "\nC:/a.exe";
    QTest::newRow("cover note of 30 stays") << "text"
                                            << "cover"
                                            << "文" << memo30 << "文" << memo30 << "文\n" + memo30;
    // The label stays as the record has it, while the tooltip puts 工具 in place of the name.
    QTest::newRow("missing name") << "music"
                                  << "cover"
                                  << ""
                                  << ""
                                  << ""
                                  << "-"
                                  << "工具\nC:/a.exe";
}

void TestCards::labels_and_tooltip()
{
    QFETCH(QString, type);
    QFETCH(QString, mode);
    QFETCH(QString, name);
    QFETCH(QString, memo);
    QFETCH(QString, shown_name);
    QFETCH(QString, shown_memo);
    QFETCH(QString, tooltip);
    CardBox box;
    auto item = make_item(type, name);
    item->memo = memo;
    // Every item gets both an address and a path, so the tooltip's last line shows which one the
    // type selects: the address for a website, the path for tool, video and music, and neither for
    // text.
    item->url = QStringLiteral("https://example.org");
    item->path = QStringLiteral("C:/a.exe");
    ToolCard c(item, mode);
    QCOMPARE(c.name_label()->text(), shown_name);
    if (shown_memo == QLatin1String("-")) {
        // A card without a note has no label object, not an empty label, so memo_label() may be
        // null.
        QVERIFY(!c.memo_label());
    } else {
        QVERIFY(c.memo_label());
        QCOMPARE(c.memo_label()->text(), shown_memo);
    }
    QCOMPARE(c.toolTip(), tooltip);
    // The card keeps the live record, not a copy.
    QCOMPARE(c.item().get(), item.get());
}

// In double mode a press only selects and the double-click opens. In single mode the press opens
// at once, and the double-click event that follows must not open a second time.
void TestCards::click_mode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("double_click");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<int>("opened");
    QTest::newRow("double mode, press") << "double" << false << 1 << 0;
    QTest::newRow("double mode, double-click") << "double" << true << 1 << 1;
    QTest::newRow("single mode, press") << "single" << false << 0 << 1;
    QTest::newRow("single mode, double-click opens once") << "single" << true << 0 << 1;
}

void TestCards::click_mode()
{
    QFETCH(QString, mode);
    QFETCH(bool, double_click);
    QFETCH(int, clicked);
    QFETCH(int, opened);
    CardBox box;
    ConfigManager::instance().set_click_mode(mode);
    auto item = make_item(QStringLiteral("tool"));
    ToolCard c(item);
    int n_clicked = 0, n_opened = 0, n_menu = 0;
    // A failed QCOMPARE in a lambda returns from that lambda only, so the counter stays behind and
    // the test is marked as failed.
    connect(&c, &ToolCard::clicked, this, [&](ItemPtr p) {
        QCOMPARE(p.get(), item.get());
        ++n_clicked;
    });
    connect(&c, &ToolCard::double_clicked, this, [&](ItemPtr p) {
        QCOMPARE(p.get(), item.get());
        ++n_opened;
    });
    connect(&c, &ToolCard::context_menu_requested, this, [&](ItemPtr, QPoint) { ++n_menu; });

    // The sequence a real double-click produces: press, release, double-click, release.
    send_mouse(&c, QEvent::MouseButtonPress, Qt::LeftButton);
    send_mouse(&c, QEvent::MouseButtonRelease, Qt::LeftButton);
    if (double_click) {
        send_mouse(&c, QEvent::MouseButtonDblClick, Qt::LeftButton);
        send_mouse(&c, QEvent::MouseButtonRelease, Qt::LeftButton);
    }
    // The double-click adds no second clicked signal in double mode: press and double-click
    // together give one clicked and one opened.
    QCOMPARE(n_clicked, clicked);
    QCOMPARE(n_opened, opened);

    // Right button: never opens, asks for the menu.
    send_mouse(&c, QEvent::MouseButtonPress, Qt::RightButton);
    send_mouse(&c, QEvent::MouseButtonDblClick, Qt::RightButton);
    // The menu is asked for by the context menu event alone. The right press and right
    // double-click before it add nothing, hence a count of exactly one.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), c.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&c, &menu);
    QCOMPARE(n_opened, opened);
    QCOMPARE(n_menu, 1);
}

// The mode changes while the card exists, so a card that stored the mode at construction would
// still be waiting for a double-click at the second press.
void TestCards::click_mode_is_read_at_each_event()
{
    CardBox box;
    ToolCard c(make_item(QStringLiteral("website")));
    int opened = 0;
    connect(&c, &ToolCard::double_clicked, this, [&] { ++opened; });
    send_mouse(&c, QEvent::MouseButtonPress, Qt::LeftButton);
    QCOMPARE(opened, 0); // "double" is the default
    ConfigManager::instance().set_click_mode(QStringLiteral("single"));
    send_mouse(&c, QEvent::MouseButtonPress, Qt::LeftButton);
    QCOMPARE(opened, 1);
}

void TestCards::bookmark_names_and_addresses()
{
    CardBox box;
    // Older bookmark files name the address "link" and the name "title".
    const auto old_style =
        Bookmark::from_json(QJsonObject{{QStringLiteral("title"), QStringLiteral("旧书签")},
                                        {QStringLiteral("link"), QStringLiteral("old.example")}});
    BookmarkCard a(old_style);
    QCOMPARE(a.name_label()->text(), QStringLiteral("旧书签"));
    // The label's visible text may be shortened to fit, so the address is compared through
    // full_text().
    QCOMPARE(qobject_cast<ElidedLabel *>(a.address_label())->full_text(), QStringLiteral("old.example"));
    // With no memo the tooltip is the address as written, without a scheme added; the last card
    // below shows that a memo takes its place.
    QCOMPARE(a.toolTip(), QStringLiteral("old.example"));
    QCOMPARE(QSize(a.card_width(), a.card_height()), QSize(170, 64));
    QCOMPARE(a.property("card_height").toInt(), 64);
    // Unlike an item card, a bookmark card has a range of sizes and may grow from 170x64 up to
    // 220x76.
    QCOMPARE(a.minimumSize(), QSize(170, 64));
    QCOMPARE(a.maximumSize(), QSize(220, 76));
    QCOMPARE(a.icon_label()->text(), QStringLiteral("🌐"));

    // A long address ends in "…" inside the card instead of being cut at its edge, at 9 pt at least.
    auto long_one = std::make_shared<Bookmark>();
    long_one->name = QStringLiteral("长地址");
    long_one->url = QStringLiteral("https://bookmarks.example.org/a/very/long/address/that/goes/on/and/on");
    BookmarkCard l(long_one);
    // Where the address is cut depends on the real width, so the card is given its preferred size
    // and shown before the label is examined.
    l.resize(l.card_width(), l.card_height());
    l.show();
    QVERIFY(QTest::qWaitForWindowExposed(&l));
    // Layout and shortening happen as events are processed, so the check is repeated until it
    // holds or times out.
    QTRY_VERIFY(l.address_label()->text().endsWith(QStringLiteral("…")));
    QVERIFY(l.address_label()->geometry().right() < l.width());
    QVERIFY(l.address_label()->fontMetrics().horizontalAdvance(l.address_label()->text()) <=
            l.address_label()->contentsRect().width());
    // A font has its size in points or in pixels, and the unused one reads as -1, so either may
    // satisfy the check. At 96 dpi, 9 points are 9 * 96 / 72 = 12 pixels.
    QVERIFY(l.address_label()->font().pointSizeF() >= 9 || l.address_label()->font().pixelSize() >= 12);
    QCOMPARE(l.address_label()->toolTip(), long_one->url);

    auto bare = std::make_shared<Bookmark>();
    // An address under "link" is kept among the extra fields, and address() falls back to it when
    // the record has no url.
    bare->extra.insert(QStringLiteral("link"), QStringLiteral("https://link.example"));
    bare->memo = QStringLiteral("说明");
    BookmarkCard b(bare);
    QCOMPARE(b.display_name(), QStringLiteral("书签"));
    QCOMPARE(b.address(), QStringLiteral("https://link.example"));
    QCOMPARE(b.toolTip(), QStringLiteral("说明"));
    QCOMPARE(b.bookmark().get(), bare.get());
}

void TestCards::bookmark_press_opens_address_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("opened"); // "" when nothing may be opened
    QTest::newRow("no scheme") << "example.com/a?b=1"
                               << ""
                               << "https://example.com/a?b=1";
    QTest::newRow("http kept") << "http://example.com"
                               << ""
                               << "http://example.com";
    QTest::newRow("https kept") << "https://例子.cn/路径"
                                << ""
                                << "https://例子.cn/路径";
    QTest::newRow("only link") << ""
                               << "link.example"
                               << "https://link.example";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // This text starts like http without being either web scheme, so it is neither prefixed nor
    // opened.
    QTest::newRow("http-like other scheme refused") << "httpx://evil"
                                                    << ""
                                                    << "";
    // The whole text is treated as an address without a scheme, so what is handed on is an https
    // URL and no longer a file URL.
    QTest::newRow("file scheme gets https") << "file:///etc/passwd"
                                            << ""
                                            << "https://file:///etc/passwd";
}

void TestCards::bookmark_press_opens_address()
{
    QFETCH(QString, url);
    QFETCH(QString, link);
    QFETCH(QString, opened);
    CardBox box;
    platform::FakePlatform fake;
    // From here on, opened addresses are recorded in the fake and no browser starts.
    platform::set_current(&fake);
    auto bm = std::make_shared<Bookmark>();
    bm->url = url;
    if (!link.isEmpty())
        bm->extra.insert(QStringLiteral("link"), link);
    BookmarkCard card(bm);
    // The click mode does not apply to bookmarks.
    ConfigManager::instance().set_click_mode(QStringLiteral("double"));
    send_mouse(&card, QEvent::MouseButtonPress, Qt::LeftButton);
    // The right press must add nothing, which is why exactly one opened address is expected below.
    send_mouse(&card, QEvent::MouseButtonPress, Qt::RightButton);
    // The fake is a local object and a failing check returns at once, so it is detached before the
    // checks to leave no dangling pointer for later tests.
    platform::set_current(nullptr);
    if (opened.isEmpty()) {
        QVERIFY(fake.opened.isEmpty());
    } else {
        QCOMPARE(fake.opened.size(), 1);
        QCOMPARE(fake.opened.first(), QUrl(opened));
    }
}

void TestCards::bookmark_icon()
{
    CardBox box;
    auto bm = std::make_shared<Bookmark>();
    bm->icon_path = QStringLiteral("用户图标/bm.png"); // relative to the box directory
    box.image(bm->icon_path, QSize(64, 32));
    BookmarkCard card(bm);
    // The icon is decoded in the background, so it appears some time after the constructor
    // returns.
    QTRY_VERIFY(card.icon_shown());
    // Icons are fitted into a 28 pixel square with their aspect kept: 64x32 becomes 28x14.
    QCOMPARE(card.icon_label()->pixmap(Qt::ReturnByValue).size(), QSize(28, 14));

    card.set_icon(box.box() + QStringLiteral("/nothing.png"));
    // A missing file clears the earlier picture at once, with no wait for the event loop.
    QVERIFY(!card.icon_shown());
    QCOMPARE(card.icon_label()->text(), QStringLiteral("🌐"));

    // Two requests in a row: the later one wins however the decodes finish.
    const QString big = box.image(QStringLiteral("big.png"), QSize(1500, 1500));
    const QString small = box.image(QStringLiteral("small.png"), QSize(10, 20));
    card.set_icon(big);
    card.set_icon(small);
    QTRY_VERIFY(card.icon_shown());
    // Leaves the larger decode time to finish late. If it still won, the square picture would give
    // 28x28; the later request, 10x20, is enlarged to 14x28.
    QTest::qWait(200);
    QCOMPARE(card.icon_label()->pixmap(Qt::ReturnByValue).size(), QSize(14, 28));
}

void TestCards::bookmark_menu_requests()
{
    CardBox box;
    platform::FakePlatform fake;
    platform::set_current(&fake);
    auto bm = std::make_shared<Bookmark>();
    bm->url = QStringLiteral("site.example");
    // The pointer turns null when the card is destroyed, which is how the test sees that the
    // remove action took effect.
    QPointer<BookmarkCard> card = new BookmarkCard(bm);
    QStringList got;
    connect(card, &BookmarkCard::edit_requested, this, [&](BookmarkCard *c) {
        QCOMPARE(c, card.data());
        got << QStringLiteral("edit");
    });
    connect(card, &BookmarkCard::icon_update_requested, this, [&](BookmarkCard *c) {
        QCOMPARE(c, card.data());
        got << QStringLiteral("icon");
    });
    // The page destroys the card from the menu's own action.
    connect(card, &BookmarkCard::remove_requested, this, [&](BookmarkCard *c) {
        got << QStringLiteral("remove");
        // The card is destroyed while its own signal is being emitted, so code in the card may not
        // touch its members after emitting remove_requested.
        delete c;
    });

    // The caller owns the menu and deletes it at the end. It must not be a child of the card,
    // since it would then die with the card while its action is still being triggered.
    QMenu *menu = card->build_menu();
    QStringList texts;
    QList<QAction *> actions;
    for (QAction *a : menu->actions()) {
        texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
        if (!a->isSeparator())
            actions << a;
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("🌐 打开链接"), QStringLiteral("✏️ 编辑"),
                                 QStringLiteral("🖼️ 更新图标"), QStringLiteral("|"),
                                 QStringLiteral("🗑️ 删除")}));
    // Actions run in menu order, so removal comes last and the other three still find a live card.
    for (QAction *a : actions)
        a->trigger();
    // Opening the link is missing from this list because the card does it itself through the
    // platform, without asking the page.
    QCOMPARE(got, (QStringList{QStringLiteral("edit"), QStringLiteral("icon"), QStringLiteral("remove")}));
    QVERIFY(!card);
    QCOMPARE(fake.opened, QList<QUrl>{QUrl(QStringLiteral("https://site.example"))});
    delete menu;
    platform::set_current(nullptr);
}

// Widgets need a full QApplication, which this macro creates when Qt Widgets is in use.
QTEST_MAIN(TestCards)
#include "test_cards.moc"
