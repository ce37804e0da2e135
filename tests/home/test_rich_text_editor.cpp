// Rich text editor: videos become visible cards that survive toHtml() and a reload, addresses are
// escaped wherever they are spliced into HTML, pictures are copied into the box and referenced
// relative to it (big pasted ones scaled for display only), the larger editing modes copy back or
// not, and a to-do entry made in the editor keeps its card through a save and a fresh load.
#include "test_box.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "home/home_widgets.h"
#include "home/rich_text_editor.h"
#include "home/todo_widget.h"
#include "home/widget_registry.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QTextTable>
#include <QToolBar>

using namespace vexlo;

namespace {

// One link as the tests compare it: the full address it points to and the visible text it covers,
// which may come from several fragments.
struct Anchor
{
    QString href;
    QString text;
};

// Every run of linked text in the document, adjacent fragments of one link joined.
QList<Anchor> anchors(const QTextDocument *doc)
{
    QList<Anchor> out;
    // Holds the address of the fragment just before, and is emptied by unlinked text and by the
    // end of a block. So the same address linked twice with plain text between gives two entries,
    // not one.
    QString last_href;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // Qt starts a new fragment wherever the character format changes, so a link with one bold
        // word arrives as several fragments that share an address.
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.isValid())
                continue;
            const QTextCharFormat cf = f.charFormat();
            // An anchor format without an address, such as a named target, counts as plain text
            // and ends the current run.
            if (!cf.isAnchor() || cf.anchorHref().isEmpty()) {
                last_href.clear();
                continue;
            }
            // The empty-list test comes first because last() needs an element. Two neighbouring
            // fragments "ab" and "cd" with one address become a single entry with the text "abcd".
            if (!out.isEmpty() && last_href == cf.anchorHref())
                out.last().text += f.text();
            else
                out.append(Anchor{cf.anchorHref(), f.text()});
            last_href = cf.anchorHref();
        }
        // A link never runs on into the next block, so cards or paragraphs with the same address
        // are counted separately.
        last_href.clear();
    }
    return out;
}

// Collects image names in document order, exactly as the image format holds them. They can be
// compared with a path relative to the box, and a name that occurs in several fragments is listed
// again for each.
QStringList image_names(const QTextDocument *doc)
{
    QStringList out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                out << it.fragment().charFormat().toImageFormat().name();
    return out;
}

QString write_png(const QString &dir, const QString &name, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    // A QImage built from a size alone has undefined pixels, so it is filled before it is saved.
    img.fill(Qt::darkCyan);
    const QString path = dir + QLatin1Char('/') + name;
    // The format is given explicitly, so the content is PNG whatever extension the name has.
    img.save(path, "PNG");
    return path;
}

// A video (inserted or loaded) must leave a link to `href` whose visible text has `label`.
bool has_card(const QTextDocument *doc, const QString &href, const QString &label)
{
    // Address and label must match on the same link. The address has to be equal in full while the
    // label may be just a part of the text, so "YouTube" is enough for "YouTube 视频". No table is
    // looked for, so a plain link passes as well.
    for (const Anchor &a : anchors(doc))
        if (a.href == href && a.text.contains(label))
            return true;
    return false;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is no test
// of its own: it fills the table for the test with the same name, whose body then runs once for
// each row. Editors are local to a test, so no editor state passes from one test to the next.
class TestRichTextEditor : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the first test, so the widget types are registered by the time the to-do
    // test calls create_widget().
    void initTestCase() { register_home_widgets(); }

    void video_player_addresses_data();
    void video_player_addresses();
    void loaded_embeds_survive_round_trip_data();
    void loaded_embeds_survive_round_trip();
    void inserted_videos_survive_round_trip_data();
    void inserted_videos_survive_round_trip();
    void two_cards_stay_separate();
    void addresses_are_escaped_data();
    void addresses_are_escaped();
    void link_on_selection_and_typing_after_link();
    void pictures_copied_into_box_and_relative();
    void big_pasted_picture_scaled_for_display_only();
    void picture_url_refuses_non_web_addresses();
    void formatting_and_toolbar_state();
    void larger_modes_copy_back_or_not();
    void todo_entry_round_trip_through_editor();
};

// An empty "player" column means that no player address can be made from the page address.
void TestRichTextEditor::video_player_addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("player");
    // Just the value of v goes into the player address; the rest of the query, here t=10, is
    // dropped.
    QTest::newRow("youtube watch") << "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=10"
                                   << "https://www.youtube.com/embed/dQw4w9WgXcQ";
    QTest::newRow("youtube short with query") << "https://youtu.be/abcDEF123?t=42"
                                              << "https://www.youtube.com/embed/abcDEF123";
    QTest::newRow("bilibili BV") << "https://www.bilibili.com/video/BV1xx411c7mD/?spm=1"
                                 << "https://player.bilibili.com/player.html?bvid=BV1xx411c7mD";
    // The "av" prefix goes and the bare number becomes aid, while the BV form above keeps its
    // prefix and becomes bvid.
    QTest::newRow("bilibili av") << "https://www.bilibili.com/video/av170001"
                                 << "https://player.bilibili.com/player.html?aid=170001";
    QTest::newRow("bilibili without number") << "https://www.bilibili.com/anime/"
                                             << "";
    // The upper-case extension shows that case is ignored when a video file is recognised. The
    // address itself comes back with its case unchanged.
    QTest::newRow("mp4 file") << "https://cdn.example.com/clip.MP4"
                              << "https://cdn.example.com/clip.MP4";
    // The extension has to be found before the query, and the query has to stay in the result.
    QTest::newRow("webm with query") << "https://cdn.example.com/a.webm?sig=1"
                                     << "https://cdn.example.com/a.webm?sig=1";
    QTest::newRow("other page") << "https://v.example.com/show/1"
                                << "";
}

void TestRichTextEditor::video_player_addresses()
{
    QFETCH(QString, address);
    QFETCH(QString, player);
    QCOMPARE(rich_text::video_player_url(address), player);
}

// The href column holds the address as the document must carry it, after entities are decoded and
// a missing scheme is added, not as the HTML spells it.
void TestRichTextEditor::loaded_embeds_survive_round_trip_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("label");
    QTest::newRow("youtube iframe")
        << "<p>前</p><iframe width=\"560\" height=\"315\" src=\"https://www.youtube.com/embed/abc123\" "
           "frameborder=\"0\" allowfullscreen></iframe><p>后</p>"
        << "https://www.youtube.com/embed/abc123"
        << "YouTube 视频";
    // Covers three things at once: single-quoted attributes, an address starting with // that
    // gains https:, and &amp;amp; in the attribute that becomes a plain & in the link.
    QTest::newRow("protocol-relative bilibili iframe with entity")
        << "<iframe src='//player.bilibili.com/player.html?bvid=BV1xx411c7mD&amp;page=1' "
           "allowfullscreen=\"true\"></iframe>"
        << "https://player.bilibili.com/player.html?bvid=BV1xx411c7mD&page=1"
        << "Bilibili 视频";
    QTest::newRow("video tag with src") << "<video controls src=\"https://cdn.example.com/a.webm\" "
                                           "style=\"width:100%;max-width:640px\"></video>"
                                        << "https://cdn.example.com/a.webm"
                                        << "视频文件";
    // The video tag has no src here, so the address must come from the source child. The
    // upper-case tag name must be recognised too.
    QTest::newRow("video tag with source child")
        << "<VIDEO controls><source src=\"https://cdn.example.com/b.mp4\" type=\"video/mp4\"></VIDEO>"
        << "https://cdn.example.com/b.mp4"
        << "视频文件";
    // Without a closing tag the conversion cannot wait for one. The address fits none of the known
    // sites or file types in these rows, so the general label is expected.
    QTest::newRow("unclosed embed") << "<p>x<embed src=\"https://media.example.com/p.swf\">y</p>"
                                    << "https://media.example.com/p.swf"
                                    << "嵌入视频";
    // Input that is already a link has to come through with its address and text intact.
    QTest::newRow("bare link") << "<p><a href=\"https://v.example.com/show/1\">🎬 视频链接: "
                                  "https://v.example.com/show/1</a></p>"
                               << "https://v.example.com/show/1"
                               << "视频链接";
}

void TestRichTextEditor::loaded_embeds_survive_round_trip()
{
    QFETCH(QString, html);
    QFETCH(QString, href);
    QFETCH(QString, label);
    TestBox box;
    RichTextEditor first;
    first.setHtml(html);
    QVERIFY2(has_card(first.edit()->document(), href, label), qPrintable(first.toHtml()));
    // The label must be real text in the document, since a picture of it would not show up in the
    // plain text.
    QVERIFY(first.toPlainText().contains(label));
    // What Qt writes is what the configuration stores; reading it back keeps the card.
    const QString saved = first.toHtml();
    // No iframe is left to convert on the second load, so the address can survive only through the
    // link in the saved HTML.
    QVERIFY(!saved.contains(QStringLiteral("<iframe"), Qt::CaseInsensitive));
    RichTextEditor second;
    second.setHtml(saved);
    QVERIFY2(has_card(second.edit()->document(), href, label), qPrintable(saved));
    // Equal plain text shows that the reload neither wraps the card a second time nor loses the
    // paragraphs around it.
    QCOMPARE(second.toPlainText(), first.toPlainText());
}

void TestRichTextEditor::inserted_videos_survive_round_trip_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("label");
    // The link must keep the address as entered, including t=42, although the player address for
    // the same video has no query.
    QTest::newRow("youtube") << "https://youtu.be/abcDEF123?t=42"
                             << "YouTube 视频";
    QTest::newRow("bilibili") << "https://www.bilibili.com/video/BV1xx411c7mD"
                              << "Bilibili 视频";
    // The page belongs to Bilibili but has no video number, so a link with its own label is
    // expected in place of a card label.
    QTest::newRow("bilibili without number") << "https://www.bilibili.com/anime/"
                                             << "📺 视频链接: ";
    // The last part of the address path is shown after the label, which tells several file cards
    // apart.
    QTest::newRow("mp4") << "https://cdn.example.com/clip.mp4"
                         << "视频文件 · clip.mp4";
    QTest::newRow("bare link") << "https://v.example.com/show/1"
                               << "🎬 视频链接: https://v.example.com/show/1";
}

void TestRichTextEditor::inserted_videos_survive_round_trip()
{
    QFETCH(QString, address);
    QFETCH(QString, label);
    TestBox box;
    RichTextEditor ed;
    // The blanks on both sides must be trimmed off, because has_card() compares the address
    // exactly.
    ed.insert_video(QStringLiteral("  ") + address + QStringLiteral(" "));
    QVERIFY2(has_card(ed.edit()->document(), address, label), qPrintable(ed.toHtml()));
    RichTextEditor again;
    again.setHtml(ed.toHtml());
    QVERIFY(has_card(again.edit()->document(), address, label));
}

void TestRichTextEditor::two_cards_stay_separate()
{
    TestBox box;
    // Counts the tables directly under the root frame. If the second card landed in a cell of the
    // first, its table would be a child of the first one and the count would be 1, not 2.
    const auto tables = [](const QTextDocument *doc) {
        int n = 0;
        // The cast gives null for a frame that is no table, so the comparison adds 0 or 1.
        for (QTextFrame *f : doc->rootFrame()->childFrames())
            n += qobject_cast<QTextTable *>(f) != nullptr;
        return n;
    };
    RichTextEditor ed;
    ed.insert_video(QStringLiteral("https://youtu.be/first"));
    // Nothing moves the cursor between the two calls, so the first insertion itself must leave it
    // outside the card.
    ed.insert_video(QStringLiteral("https://cdn.example.com/second.mp4"));
    QCOMPARE(tables(ed.edit()->document()), 2);
    RichTextEditor again;
    again.setHtml(ed.toHtml());
    // Tables that follow each other must also stay apart when the saved HTML is parsed again.
    QCOMPARE(tables(again.edit()->document()), 2);
    QVERIFY(has_card(again.edit()->document(), QStringLiteral("https://youtu.be/first"),
                     QStringLiteral("YouTube 视频")));
    QVERIFY(has_card(again.edit()->document(), QStringLiteral("https://cdn.example.com/second.mp4"),
                     QStringLiteral("视频文件 · second.mp4")));
}

void TestRichTextEditor::addresses_are_escaped_data()
{
    QTest::addColumn<QString>("address");
    // Unescaped, the quote would end the href attribute and the bracket would end the tag, so the
    // rest would be read as bold text and an image.
    QTest::newRow("quote and tags") << "https://a.example.com/?q=\"><b>bold</b><img src=x>";
    QTest::newRow("ampersand and angle brackets") << "https://a.example.com/a?x=1&y=<i>2</i>";
    // Matters if an attribute is delimited by single quotes, where this character would end the
    // value.
    QTest::newRow("single quote") << "https://a.example.com/it's'onmouseover='x";
    // Starts like a YouTube address, so markup is also tried behind a host that has its own kind
    // of card.
    QTest::newRow("video page with markup") << "https://youtu.be/id\"><script>x</script>";
}

void TestRichTextEditor::addresses_are_escaped()
{
    QFETCH(QString, address);
    TestBox box;
    // A link: exactly one anchor, pointing at the whole address and reading it; no markup leaked.
    RichTextEditor link;
    link.insert_link(address);
    const QList<Anchor> la = anchors(link.edit()->document());
    QCOMPARE(la.size(), 1);
    QCOMPARE(la.first().href, address);
    QCOMPARE(la.first().text, address);
    // The whole document must be the address and nothing else, so neither lost characters nor
    // added text can pass.
    QCOMPARE(link.toPlainText(), address);
    // A leaked img tag would show up here as an image fragment named "x".
    QVERIFY(image_names(link.edit()->document()).isEmpty());
    for (QTextBlock b = link.edit()->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            // Leaked b or i tags would leave no visible characters behind, just a changed format,
            // so every fragment is checked for it.
            QVERIFY(it.fragment().charFormat().fontWeight() < QFont::Bold);
            QVERIFY(!it.fragment().charFormat().fontItalic());
        }

    // A video: every link of the card or paragraph goes to the whole address.
    RichTextEditor video;
    video.insert_video(address);
    const QList<Anchor> va = anchors(video.edit()->document());
    // Needed before the loop, which would pass without comparing anything if the list were empty.
    QVERIFY(!va.isEmpty());
    for (const Anchor &a : va)
        QCOMPARE(a.href, address);
    QVERIFY(video.toPlainText().contains(address));
    QVERIFY(image_names(video.edit()->document()).isEmpty());

    // An iframe whose source carries markup becomes a card with the source as text, never markup.
    const QString html =
        QStringLiteral("<iframe src=\"") + address.toHtmlEscaped() + QStringLiteral("\"></iframe>");
    // The address was escaped to make a valid attribute, so a quote stands there as &amp;quot;.
    // The loader has to decode it to get the address and escape it again when it builds the card.
    RichTextEditor loaded;
    loaded.setHtml(html);
    QVERIFY(loaded.toPlainText().contains(address));
    QVERIFY(image_names(loaded.edit()->document()).isEmpty());
}

void TestRichTextEditor::link_on_selection_and_typing_after_link()
{
    TestBox box;
    RichTextEditor ed;
    ed.setPlainText(QStringLiteral("看这里"));
    QTextCursor c = ed.edit()->textCursor();
    c.select(QTextCursor::Document);
    // textCursor() returns a copy, so the selection takes effect only once the cursor is set back.
    ed.edit()->setTextCursor(c);
    // With a selection the chosen text stays and becomes the link text; without one, as in ed2
    // below, the address serves as the text.
    ed.insert_link(QStringLiteral(" https://example.com/a "));
    QList<Anchor> a = anchors(ed.edit()->document());
    QCOMPARE(a.size(), 1);
    QCOMPARE(a.first().href, QStringLiteral("https://example.com/a"));
    QCOMPARE(a.first().text, QStringLiteral("看这里"));

    // Text typed right after an inserted link is not part of it.
    RichTextEditor ed2;
    ed2.insert_link(QStringLiteral("https://example.com/b"));
    // Typed keys take the current character format of the edit box. If the link format were still
    // active, the text of the one anchor would end in "xyz".
    QTest::keyClicks(ed2.edit(), QStringLiteral("xyz"));
    a = anchors(ed2.edit()->document());
    QCOMPARE(a.size(), 1);
    QCOMPARE(a.first().text, QStringLiteral("https://example.com/b"));
    QVERIFY(ed2.toPlainText().endsWith(QStringLiteral("xyz")));
    // Blank input inserts nothing.
    RichTextEditor ed3;
    ed3.insert_link(QStringLiteral("   "));
    QVERIFY(ed3.toPlainText().isEmpty());
}

void TestRichTextEditor::pictures_copied_into_box_and_relative()
{
    TestBox box;
    QTemporaryDir outside;
    // The name has a blank and non-ASCII characters, so the copy must cope with such a source
    // path.
    const QString src = write_png(outside.path(), QStringLiteral("照片 1.png"), 50, 40);
    RichTextEditor ed;
    QVERIFY(ed.insert_picture_file(src));
    const QStringList names = image_names(ed.edit()->document());
    QCOMPARE(names.size(), 1);
    const QString rel = names.first();
    // The name in the document is the relative path itself, which box.file() below turns into the
    // place of the copied file.
    QVERIFY2(rel.startsWith(rich_text::picture_folder_relative() + QLatin1Char('/')), qPrintable(rel));
    QVERIFY(rel.endsWith(QStringLiteral(".png")));
    QVERIFY(QFile::exists(box.file(rel)));
    const QString html = ed.toHtml();
    // An absolute path in the saved HTML would tie the entry to one directory, so neither the box
    // nor the source folder may appear in it.
    QVERIFY(!html.contains(box.path()));
    QVERIFY(!html.contains(outside.path()));

    // Another editor (a later start) finds the picture through the box directory.
    RichTextEditor again;
    again.setHtml(html);
    // Asks the document by the same relative name the HTML uses, so a valid result means the
    // lookup works without any help from the first editor.
    const QVariant res = again.edit()->document()->resource(QTextDocument::ImageResource, QUrl(rel));
    QVERIFY2(res.isValid() && !res.isNull(), "relative picture not resolved against the box");
    // Labels get absolute paths for display.
    QVERIFY(rich_text::resolve_box_pictures(html).contains(QDir::cleanPath(box.file(rel))));

    // A file that is not a picture is refused and said.
    QFile junk(outside.path() + QStringLiteral("/junk.png"));
    // The extension is right and just the content is wrong, so the refusal has to come from
    // reading the data, not from the name.
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    // Closing writes the buffered bytes to disk before the editor opens the file.
    junk.close();
    QVERIFY(!ed.insert_picture_file(junk.fileName()));
    QVERIFY(!ed.last_message().isEmpty());
    // Still the one picture from the start of the test: the refused file left no broken image
    // behind.
    QCOMPARE(image_names(ed.edit()->document()).size(), 1);
}

void TestRichTextEditor::big_pasted_picture_scaled_for_display_only()
{
    TestBox box;
    RichTextEditor ed;
    ed.resize(400, 300);
    ed.show();
    // The viewport has its real width only after the window is laid out and shown, and the scaling
    // depends on that width.
    QVERIFY(QTest::qWaitForWindowExposed(&ed));
    QImage big(3000, 600, QImage::Format_RGB32);
    big.fill(Qt::red);
    QApplication::clipboard()->setImage(big);
    ed.edit()->paste();
    const QStringList names = image_names(ed.edit()->document());
    QCOMPARE(names.size(), 1);
    QImage stored(box.file(names.first()));
    // The file in the box keeps every pixel; only the image format in the document carries the
    // smaller size.
    QCOMPARE(stored.size(), QSize(3000, 600));
    // The shown width fits the edit box.
    for (QTextBlock b = ed.edit()->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                const QTextImageFormat f = it.fragment().charFormat().toImageFormat();
                // An image format without a width reports 0, so the lower bound catches a picture
                // inserted with no display size.
                QVERIFY2(f.width() > 0 && f.width() <= ed.edit()->viewport()->width(),
                         qPrintable(QString::number(f.width())));
                // The ratio must hold: 600 / 3000 is one fifth, so a shown width of 380 needs a
                // height of 76. Rounding both sides allows for fractions.
                QCOMPARE(qRound(f.height()), qRound(600.0 * f.width() / 3000.0));
            }
}

void TestRichTextEditor::picture_url_refuses_non_web_addresses()
{
    TestBox box;
    RichTextEditor ed;
    // The refusal must be complete when the call returns, as the test does not wait for any
    // download.
    ed.insert_picture_url(QStringLiteral("file:///etc/passwd"));
    QVERIFY(!ed.last_message().isEmpty());
    QVERIFY(image_names(ed.edit()->document()).isEmpty());
}

void TestRichTextEditor::formatting_and_toolbar_state()
{
    TestBox box;
    RichTextEditor ed;
    ed.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ed));
    ed.edit()->setFocus();
    QTest::keyClicks(ed.edit(), QStringLiteral("ab"));
    // Actions are looked up by their visible text. With nothing selected, triggering this one
    // changes the format for the text typed next, not for "ab".
    ed.action(QStringLiteral("加粗"))->trigger();
    QVERIFY(ed.action(QStringLiteral("加粗"))->isChecked());
    QTest::keyClicks(ed.edit(), QStringLiteral("CD"));
    // The text typed after "B" is bold, the earlier text is not.
    QTextCursor c(ed.edit()->document());
    // A cursor reports the format of the character before it. In "abCD" position 1 therefore reads
    // "a" and position 4 reads "D".
    c.setPosition(1);
    QVERIFY(c.charFormat().fontWeight() < QFont::Bold);
    c.setPosition(4);
    QVERIFY(c.charFormat().fontWeight() >= QFont::Bold);
    // Moving into plain text unchecks "B", back into bold text checks it.
    QTextCursor move = ed.edit()->textCursor();
    move.setPosition(1);
    // The button state follows the cursor of the edit box, so moving the copy alone would change
    // nothing.
    ed.edit()->setTextCursor(move);
    QVERIFY(!ed.action(QStringLiteral("加粗"))->isChecked());
    move.setPosition(4);
    ed.edit()->setTextCursor(move);
    QVERIFY(ed.action(QStringLiteral("加粗"))->isChecked());

    // Clearing formats resets family and size of the whole text but keeps bold, no selection left.
    ed.clear_format();
    QVERIFY(!ed.edit()->textCursor().hasSelection());
    c.setPosition(4);
    QCOMPARE(c.charFormat().fontPointSize(), 12.0);
    QVERIFY(c.charFormat().fontWeight() >= QFont::Bold);

    // Lists and read-only.
    ed.make_list(true);
    // currentList() is null outside a list, so it is checked before the next line uses it. The
    // argument true asks for the numbered style.
    QVERIFY(ed.edit()->textCursor().currentList());
    QCOMPARE(ed.edit()->textCursor().currentList()->format().style(), QTextListFormat::ListDecimal);
    ed.setReadOnly(true);
    // isHidden() reads the toolbar's own flag, while isVisible() would also depend on whether its
    // parents are shown.
    QVERIFY(ed.toolbar()->isHidden());
    ed.setReadOnly(false);
    QVERIFY(!ed.toolbar()->isHidden());

    // The larger modes leave out the video and mode buttons.
    RichTextEditor window(nullptr, RichTextEditor::Mode::Window);
    QVERIFY(window.action(QStringLiteral("插入视频URL")) == nullptr);
    QVERIFY(window.action(QStringLiteral("弹窗全屏编辑")) == nullptr);
    // Shows that the lookup works in this mode, so the two null results above do mean missing
    // buttons.
    QVERIFY(window.action(QStringLiteral("插入链接")) != nullptr);
    RichTextEditor full(nullptr, RichTextEditor::Mode::FullScreen);
    QVERIFY(full.action(QStringLiteral("退出全屏 (Esc)")) != nullptr);
}

void TestRichTextEditor::larger_modes_copy_back_or_not()
{
    TestBox box;
    RichTextEditor ed;
    ed.setHtml(QStringLiteral("<p>原文</p>"));

    // The call returns while the dialog is still open, which lets the test work in it. It must be
    // modal all the same, so the text behind it cannot change meanwhile.
    QDialog *win = ed.open_window_editor();
    QVERIFY(win);
    QCOMPARE(win->windowTitle(), QStringLiteral("全屏编辑"));
    QVERIFY(win->isModal() || win->windowModality() != Qt::NonModal);
    auto *child = win->findChild<RichTextEditor *>();
    QVERIFY(child);
    QCOMPARE(child->toPlainText(), QStringLiteral("原文"));
    child->setPlainText(QStringLiteral("改过"));
    win->findChild<QPushButton *>(QStringLiteral("cancel_button"))->click();
    QCOMPARE(ed.toPlainText(), QStringLiteral("原文"));
    // The dialog may go away only when the event loop runs, so this polls until the editor has let
    // go of it. The next one is opened after that.
    QTRY_VERIFY(ed.window_editor() == nullptr);

    win = ed.open_window_editor();
    child = win->findChild<RichTextEditor *>();
    child->insert_video(QStringLiteral("https://youtu.be/abc"));
    win->findChild<QPushButton *>(QStringLiteral("apply_button"))->click();
    // The link has to arrive with its address, so applying must copy formatted content; plain text
    // would lose the card.
    QVERIFY(
        has_card(ed.edit()->document(), QStringLiteral("https://youtu.be/abc"), QStringLiteral("YouTube")));
    QTRY_VERIFY(ed.window_editor() == nullptr);

    // Full screen: Escape leaves and keeps the text.
    QDialog *full = ed.open_fullscreen_editor();
    QVERIFY(full);
    QVERIFY(full->windowFlags() & Qt::FramelessWindowHint);
    child = full->findChild<RichTextEditor *>();
    child->setPlainText(QStringLiteral("全屏写的"));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() hands the key straight to the dialog and returns when it is handled, so the text
    // can be compared on the next line.
    QApplication::sendEvent(full, &esc);
    QCOMPARE(ed.toPlainText(), QStringLiteral("全屏写的"));
    QTRY_VERIFY(ed.window_editor() == nullptr);
    // And the exit button does the same.
    full = ed.open_fullscreen_editor();
    // Each opening has its own child editor, so the pointer from the earlier dialog must not be
    // used again.
    child = full->findChild<RichTextEditor *>();
    child->setPlainText(QStringLiteral("按钮退出"));
    child->action(QStringLiteral("退出全屏 (Esc)"))->trigger();
    QCOMPARE(ed.toPlainText(), QStringLiteral("按钮退出"));
}

void TestRichTextEditor::todo_entry_round_trip_through_editor()
{
    TestBox box;
    QTemporaryDir outside;
    const QString pic = write_png(outside.path(), QStringLiteral("p.png"), 20, 20);
    {
        // This block ends before reset_instance() below, so the widget and the reference to the
        // old configuration are gone when that instance is dropped.
        ConfigManager &config = ConfigManager::instance();
        auto r = std::make_shared<WidgetRecord>();
        r->id = QStringLiteral("w-todo0001");
        r->type = QStringLiteral("todo");
        QList<WidgetRecordPtr> list = config.get_home_widgets();
        list.append(r);
        config.set_home_widgets(list);
        std::unique_ptr<BaseContentWidget> w(create_widget(r));
        auto *t = static_cast<TodoWidget *>(w.get());
        // A null row asks for a new entry; passing a row, as further down, edits that one.
        TodoEditDialog *dlg = t->open_editor(nullptr);
        RichTextEditor *ed = dlg->editor();
        // Goes in first so that the stored plain text begins with it, which the check after the
        // reload relies on.
        ed->edit()->insertPlainText(QStringLiteral("看视频 "));
        ed->insert_link(QStringLiteral("https://example.com/x?a=1&b=2"));
        ed->insert_video(QStringLiteral("https://www.youtube.com/watch?v=abc123"));
        QVERIFY(ed->insert_picture_file(pic));
        dlg->try_accept();
        QCOMPARE(t->rows().size(), 1);
        // The row's label shows the picture from the box.
        QVERIFY(t->rows().first()->label()->text().contains(QDir::cleanPath(box.path())));
    }
    // A fresh start reads the stored entry.
    ConfigManager::reset_instance();
    ConfigManager &config = ConfigManager::instance();
    WidgetRecordPtr stored;
    for (const WidgetRecordPtr &r : config.get_home_widgets())
        if (r->id == QLatin1String("w-todo0001"))
            stored = r;
    // Stops the test here if the record was not stored, before a null record reaches
    // create_widget().
    QVERIFY(stored);
    std::unique_ptr<BaseContentWidget> w(create_widget(stored));
    auto *t = static_cast<TodoWidget *>(w.get());
    QCOMPARE(t->rows().size(), 1);
    QVERIFY(t->rows().first()->entry().text.startsWith(QStringLiteral("看视频")));
    TodoEditDialog *dlg = t->open_editor(t->rows().first());
    const QTextDocument *doc = dlg->editor()->edit()->document();
    QVERIFY(has_card(doc, QStringLiteral("https://www.youtube.com/watch?v=abc123"),
                     QStringLiteral("YouTube 视频")));
    // Used here for an ordinary link: the address doubles as the label, and its & must come back
    // as one character after the save.
    QVERIFY(has_card(doc, QStringLiteral("https://example.com/x?a=1&b=2"),
                     QStringLiteral("https://example.com/x?a=1&b=2")));
    const QStringList imgs = image_names(doc);
    QCOMPARE(imgs.size(), 1);
    QVERIFY(QFile::exists(box.file(imgs.first())));
    // Closes the dialog before the widget that opened it is destroyed at the end of the test.
    dlg->reject();
}

// Provides main() with the application object that widgets need. The moc file is included after it
// because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestRichTextEditor)
#include "test_rich_text_editor.moc"
