// Server HTML through the sanitizer: the whitelist (a table of inputs and what must and must not
// come out), the caps on nesting and size on hostile shapes, and the view's resource policy (no
// local file outside the box, no device or FIFO, pictures decoded at display size).
#include "test_box.h"
#include "ui/html_sanitizer.h"
#include "ui/html_view.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <cmath>

#include <sys/stat.h> // mkfifo

using namespace vexlo;

namespace {

// Builds the large inputs by appending; a count of zero or less gives an empty string.
QString repeat(const QString &unit, int times)
{
    QString s;
    for (int i = 0; i < times; ++i)
        s += unit;
    return s;
}

// The deepest nesting of the elements in `html`, and of tables alone.
struct Depth
{
    int all = 0;
    int tables = 0;
};

// Walks the tags in order, adds one for an opening tag and subtracts one for a closing tag, and
// keeps the highest values reached. "<table><tr><td>x</td></tr></table>" gives all = 3 and tables
// = 1. It expects balanced markup with lower-case names: an element that is left open would count
// as a parent of everything after it.
Depth measure_depth(const QString &html)
{
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-z0-9]+)[^>]*>"));
    // These elements have no closing tag, so counting them would raise the depth without ever
    // lowering it again.
    static const QStringList voids{"br", "hr", "img"};
    Depth d;
    int all = 0, tables = 0;
    auto it = tag.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString name = m.captured(2);
        if (voids.contains(name))
            continue;
        // Group 1 holds the slash of a closing tag and is empty for an opening one.
        const int step = m.captured(1).isEmpty() ? 1 : -1;
        all += step;
        if (name == "table")
            tables += step;
        d.all = std::max(d.all, all);
        d.tables = std::max(d.tables, tables);
    }
    return d;
}

} // namespace

// The table-driven slots feed strings to the sanitizer functions and compare what comes out, while
// the last two slots go through HtmlView, which adds loading of pictures and work on another
// thread. Each slot with a _data partner runs once per row of it. measure_depth() is applied to
// the sanitized output, not to the input.
class TestHtmlSanitizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void whitelist_data();
    void whitelist();
    void hostile_shapes_are_capped_data();
    void hostile_shapes_are_capped();
    void ordinary_page_is_kept();
    void plain_text_for_labels_data();
    void plain_text_for_labels();
    void view_loads_only_pictures_in_the_box();
    void large_page_is_sanitized_off_the_gui_thread();
};

// Fragments in "present" are often whole elements, so they also prove that nothing else was left
// on the tag: "<p style=\"color:red\">t</p>" would not match if onclick had survived.
void TestHtmlSanitizer::whitelist_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::newRow("script goes with its content")
        << "<p>a<script>alert(1)</script>b</p>" << QStringList{"<p>ab</p>"} << QStringList{"script", "alert"};
    QTest::newRow("style element goes") << "<style>p{background:url(http://x/)}</style><p>t</p>"
                                        << QStringList{"<p>t</p>"} << QStringList{"style", "url("};
    QTest::newRow("event attributes go")
        << "<p onclick=\"x()\" style=\"color:red\">t</p>" << QStringList{"<p style=\"color:red\">t</p>"}
        << QStringList{"onclick"};
    // With its only declaration refused, the whole style attribute disappears, unlike color:red in
    // the row above.
    QTest::newRow("styles that load go") << "<p style=\"background-image:url(file:///etc/passwd)\">t</p>"
                                         << QStringList{"<p>t</p>"} << QStringList{"url(", "passwd"};
    QTest::newRow("javascript link loses its address")
        << "<a href=\"javascript:alert(1)\">go</a>" << QStringList{"<a>go</a>"} << QStringList{"javascript"};
    // The ampersand in the address must be escaped exactly once: &amp; comes back as &amp; and not
    // as &amp;amp;.
    QTest::newRow("web link kept") << "<a href=\"https://e.com/?a=1&amp;b=2\" target=\"_blank\">go</a>"
                                   << QStringList{"<a href=\"https://e.com/?a=1&amp;b=2\">go</a>"}
                                   << QStringList{"target"};
    // Only the address is refused; the element stays with its width.
    QTest::newRow("inline data picture refused") << "<img src=\"data:image/png;base64,AAAA\" width=\"20\">"
                                                 << QStringList{"<img width=\"20\">"} << QStringList{"data:"};
    QTest::newRow("cached picture kept")
        << "<img src=\"file:///box/cache/a.png\" alt=\"图\">"
        << QStringList{"<img src=\"file:///box/cache/a.png\" alt=\"图\">"} << QStringList{};
    QTest::newRow("unknown elements keep their text")
        << "<custom-box><section>文字</section></custom-box>" << QStringList{"文字"}
        << QStringList{"custom", "section"};
    QTest::newRow("forms and frames go")
        << "<form><input value=\"x\"><iframe src=\"https://e.com\"></iframe>t</form>" << QStringList{"t"}
        << QStringList{"input", "iframe", "form"};
    QTest::newRow("comments go") << "<p>a<!-- secret -->b</p>" << QStringList{"<p>ab</p>"}
                                 << QStringList{"secret"};
    // Entities are decoded and the text is escaped again on output. A double quote needs no
    // escaping in text, so &quot; comes out as a plain quote.
    QTest::newRow("text is escaped") << "<p>1 &lt; 2 &amp; &quot;q&quot;</p>"
                                     << QStringList{"<p>1 &lt; 2 &amp; \"q\"</p>"} << QStringList{};
    // The values are single-quoted and contain a raw double quote. Written out between double
    // quotes, that character has to become &quot; or it would end the value early.
    QTest::newRow("attribute quotes cannot break out")
        << "<img src='https://e.com/a\"onerror=\"x' alt='a\"b'>" << QStringList{"alt=\"a&quot;b\""}
        << QStringList{"onerror=\""};
    // Each attribute is judged alone: the width that is not a number goes, while border and
    // colspan stay.
    QTest::newRow("table sizes are numbers")
        << "<table border=\"1\" width=\"expression(x)\"><tr><td colspan=\"2\">c</td></tr></table>"
        << QStringList{"<table border=\"1\">", "<td colspan=\"2\">c</td>"} << QStringList{"expression"};
    QTest::newRow("a whole document gives its body")
        << "<html><head><title>T</title><meta charset=utf-8></head><body><h2>H</h2></body></html>"
        << QStringList{"<h2>H</h2>"} << QStringList{"title", "meta", "<body"};
}

void TestHtmlSanitizer::whitelist()
{
    QFETCH(QString, input);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const QString out = sanitize_server_html(input);
    for (const QString &p : present)
        QVERIFY2(out.contains(p), qPrintable(out));
    // Unlike the check for present fragments, this one ignores case, so a forbidden name left in
    // other letter case fails too.
    for (const QString &a : absent)
        QVERIFY2(!out.contains(a, Qt::CaseInsensitive), qPrintable(out));
}

// "cut" tells whether the output must end with the truncation notice. Exceeding a nesting limit
// alone does not set it: 25 tables give 75 open elements and are still not reported as cut.
void TestHtmlSanitizer::hostile_shapes_are_capped_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("cut");
    QTest::newRow("25 nested tables") << repeat("<table><tr><td>", 25) + "x" << false;
    QTest::newRow("100,000 nested div") << repeat("<div>", 100000) + "x" << false;
    // 700,000 times three characters is 2,100,000 characters of markup with no text at all.
    QTest::newRow("2 MB of <b>") << repeat("<b>", 700000) << true;
    QTest::newRow("unclosed links") << repeat("<a href=\"https://e.com/\">x", 40000) << false;
    QTest::newRow("one long word") << repeat("x", 600000) << true;
    // A standard HTML parser reopens unclosed b and i elements inside the following paragraphs, so
    // the parsed tree holds more elements than the source spells out.
    QTest::newRow("formatting reopened in every paragraph") << repeat("<b id=1><i><p>t", 20000) << false;
}

void TestHtmlSanitizer::hostile_shapes_are_capped()
{
    QFETCH(QString, input);
    QFETCH(bool, cut);
    // Default limits; the checks rely on the sanitizer using the same ones when it is called with
    // the input alone.
    const SanitizeLimits limits;
    const QString out = sanitize_server_html(input);
    const Depth d = measure_depth(out);
    QVERIFY2(d.all <= limits.max_depth, qPrintable(QString::number(d.all)));
    QVERIFY2(d.tables <= limits.max_table_depth, qPrintable(QString::number(d.tables)));
    // The limit is compared with UTF-8 bytes, not with QString length, and the result may exceed
    // it by at most 64 bytes.
    QVERIFY2(out.toUtf8().size() <= limits.max_output + 64, qPrintable(QString::number(out.size())));
    // Checked in both directions: a missing notice fails a cut page, and a notice on a complete
    // page fails too.
    QCOMPARE(out.endsWith(QString::fromUtf16(SANITIZE_TRUNCATED_NOTICE)), cut);
    // The deepest content is still there as text.
    if (input.contains("x"))
        QVERIFY(out.contains("x"));
    // No run of text without a break opportunity that Qt's layout would have to take apart.
    static const QRegularExpression long_word(QStringLiteral("[^\\s\\x{200B}<>]{200}"));
    // A run ends at white space, at a zero width space (U+200B) or at an angle bracket. The row
    // with 600,000 letters x passes only if break opportunities were put in at intervals below 200
    // characters.
    QVERIFY(!long_word.match(out).hasMatch());
}

void TestHtmlSanitizer::ordinary_page_is_kept()
{
    const QString page =
        "<h2>版本 2.0</h2><p>修复了<b>若干</b>问题，<a href=\"https://e.com/n\">详情</a>。</p>"
        "<ul><li>一</li><li>二</li></ul><table border=\"1\"><tr><td>a</td><td>b</td></tr></table>"
        "<p><img src=\"file:///box/c.png\" width=\"300\"></p>";
    // The whole string is compared, so any lost attribute or changed character fails. The single
    // difference allowed is the tbody element that HTML parsing adds inside a table.
    QCOMPARE(sanitize_server_html(page),
             QString(page)
                 .replace("<table border=\"1\"><tr>", "<table border=\"1\"><tbody><tr>")
                 .replace("</tr></table>", "</tr></tbody></table>"));
}

void TestHtmlSanitizer::plain_text_for_labels_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // The "<" in "a < b" starts no tag, so this text must not be treated as markup, and its line
    // break has to survive.
    QTest::newRow("plain text stays as it is") << "1. 修复崩溃\n2. a < b"
                                               << "1. 修复崩溃\n2. a < b";
    // One paragraph and two list items give three lines, with no blank lines between them, no
    // bullets, and entities decoded.
    QTest::newRow("tags go, blocks become lines")
        << "<p>修复<b>崩溃</b></p><ul><li>一</li><li>二 &amp; 三</li></ul>"
        << "修复崩溃\n一\n二 & 三";
    QTest::newRow("pictures and scripts leave nothing") << "<img src=\"/dev/zero\"><script>x()</script>好"
                                                        << "好";
    QTest::newRow("nested tables are text") << repeat("<table><tr><td>", 24) + "深"
                                            << "深";
    // Of 5000 characters the first 4000 are kept and the notice is added after them, so it does
    // not count towards the 4000.
    QTest::newRow("long text is cut")
        << repeat("字", 5000) << repeat("字", 4000) + QString::fromUtf16(SANITIZE_TRUNCATED_NOTICE);
}

void TestHtmlSanitizer::plain_text_for_labels()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(server_text_to_plain(input), expected);
}

void TestHtmlSanitizer::view_loads_only_pictures_in_the_box()
{
    TestBox box;
    QTemporaryDir outside;
    // At 3000 pixels the picture is far wider than the 600 pixel view, so decoding at full size
    // would be noticed.
    QImage big(3000, 1500, QImage::Format_RGB32);
    big.fill(Qt::red);
    QDir().mkpath(box.file("cache"));
    QVERIFY(big.save(box.file("cache/big.png")));
    QVERIFY(big.save(outside.path() + "/elsewhere.png"));
    // The link's own path lies inside the box while its target does not, so comparing the path as
    // written would not be enough to refuse it.
    QVERIFY(QFile::link(outside.path() + "/elsewhere.png", box.file("cache/link.png")));
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // plain open would hang the test.
    QCOMPARE(::mkfifo(QFile::encodeName(box.file("cache/fifo.png")).constData(), 0600), 0);
    HtmlView view;
    view.set_local_image_roots({box.path()});
    view.resize(600, 400);

    // Inside the box: decoded no wider than the view (and its pixel ratio) can show.
    const QImage shown = view.load_local_image(QUrl::fromLocalFile(box.file("cache/big.png")));
    QVERIFY(!shown.isNull());
    // The widest picture accepted is the viewport width in device pixels, rounded up, but at least
    // 200. A viewport of 598 at a ratio of 1.5 would give 897.
    const int view_width = std::max(200, int(std::ceil(view.viewport()->width() * view.devicePixelRatioF())));
    QVERIFY2(shown.width() < big.width() && shown.width() <= view_width,
             qPrintable(QString("%1 in %2").arg(shown.width()).arg(view_width)));
    QVERIFY(!view.load_local_image(QUrl(box.file("cache/big.png"))).isNull()); // a plain absolute path
    // Outside, through a link, a FIFO, devices, system files, resources: nothing.
    for (const QString &name :
         {QUrl::fromLocalFile(outside.path() + "/elsewhere.png").toString(),
          QUrl::fromLocalFile(box.file("cache/link.png")).toString(),
          QUrl::fromLocalFile(box.file("cache/fifo.png")).toString(), QString("/dev/zero"),
          QString("file:///etc/hostname"), QString("qrc:/icons/app.png"), QString("https://e.com/a.png")})
        QVERIFY2(view.load_local_image(QUrl(name)).isNull(), qPrintable(name));

    // Through the document as Qt asks for it (which reads a file itself when the view gives
    // nothing): a system file named by server text is not read.
    const auto loaded = [&view](const QUrl &url) {
        // The document may hand back a decoded image or raw bytes. Either one counts as loaded, so
        // a file read by the fallback path is noticed as well.
        const QVariant r = view.document()->resource(QTextDocument::ImageResource, url);
        return (r.canConvert<QImage>() && !r.value<QImage>().isNull()) || !r.toByteArray().isEmpty();
    };
    view.set_server_html("<p>x<img src=\"/etc/hostname\"><img src=\"/dev/zero\"></p>");
    QVERIFY(!loaded(QUrl("/etc/hostname")));
    // The same file is asked for again in its file: form, since a check on one spelling of the
    // address could miss the other.
    QVERIFY(!loaded(QUrl("file:///etc/hostname")));
    QVERIFY(!loaded(QUrl("/dev/zero")));
    // The counter-check: a picture inside the box does load this way, which shows that the lambda
    // can return true and gives the refusals above their meaning.
    QVERIFY(loaded(QUrl::fromLocalFile(box.file("cache/big.png"))));
}

void TestHtmlSanitizer::large_page_is_sanitized_off_the_gui_thread()
{
    HtmlView view;
    const QString large = repeat("<p>段落 <b>加粗</b></p>", 5000) + "<script>alert(1)</script>";
    // Makes sure the page is large enough for the worker; otherwise the steps below would only
    // exercise the direct path.
    QVERIFY(sanitize_needs_worker(large));
    view.set_server_html(large);
    // Set at once is an empty view; the page comes when the worker is done.
    QVERIFY(!view.toPlainText().contains("段落"));
    // A newer small page set meanwhile is not replaced by the late result of the large one.
    HtmlView other;
    // Both calls are made without returning to the event loop, so the result for the large page
    // can only be delivered after the small one was set.
    other.set_server_html(large);
    other.set_server_html("<p>newer</p>");
    QTRY_VERIFY(view.toPlainText().contains("段落"));
    QVERIFY(!view.toHtml().contains("alert"));
    // A view closed while its page is sanitized gets nothing delivered (and nothing crashes).
    auto *closed = new HtmlView;
    closed->set_server_html(large);
    // Deleted directly, before the event loop has had a chance to deliver the result.
    delete closed;
    // Runs the event loop for a while so that late results for the closed view and for "other"
    // have time to arrive before the last check.
    QTest::qWait(200);
    QCOMPARE(other.toPlainText(), QString("newer"));
}

QTEST_MAIN(TestHtmlSanitizer)
#include "test_html_sanitizer.moc"
