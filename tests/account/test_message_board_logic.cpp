// The message board without a server: the comment parser on small fixtures, message markup and the
// page document, reply links, picture cache names, the requests as sent (token placement, form
// encoding, the upload body byte for byte) and the checks made before an upload.
#include "account/comment_parser.h"
#include "account/message_board_client.h"
#include "account/message_render.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace vexlo;
using namespace vexlo::account;

namespace {

// Expected addresses are built as BASE plus a path such as "/message.php", so it must keep no
// trailing slash, or every such comparison would carry a double one.
const QString BASE = QStringLiteral("https://board.example");

// One line per node: depth, id, name, time, avatar, reply address and text ("\n" as "|").
void flatten(const std::vector<CommentNode> &nodes, QStringList &out)
{
    // Walks the tree parent first, so the list has the order of the page. Depth counts from 1: a
    // root prints ">" and a direct reply ">>".
    for (const CommentNode &n : nodes) {
        QString text = n.text;
        // Runs on a copy of the text, so the nodes under test stay as the parser left them.
        text.replace(QLatin1Char('\n'), QLatin1Char('|'));
        // Blanks around an empty field stay, so a comment without avatar and reply address reads
        // "[]   {" with three blanks, and the expected strings must match that. All values go into
        // one arg() call, which replaces the markers in a single pass: a "%1" inside a message
        // would not be filled in again.
        out << QStringLiteral("%1 %2 %3 [%4] %5 %6 {%7}")
                   .arg(QString(n.depth, QLatin1Char('>')), n.id, n.name, n.time, n.avatar, n.reply_url,
                        text);
        flatten(n.children, out);
    }
}

// Builds one comment item with id, name and text only. The arguments go in as raw markup, so a
// fixture that wants a literal "<" has to pass "&lt;". Replies are handed over as inner, which
// lands after the text field but before the closing li and so nests them in this comment.
QString li(const QString &id, const QString &name, const QString &text, const QString &inner = QString())
{
    return QStringLiteral(
               "<li class=\"comments__item\" data-comment-id=\"%1\"><span class=\"comments__name\">%2</span>"
               "<div class=\"comments__text\">%3</div>%4</li>")
        .arg(id, name, text, inner);
}

// Returns a context whose two folders lie under dir. It holds paths only, so dir must outlive it:
// QTemporaryDir deletes the folder when it is destroyed.
RenderContext context(const QTemporaryDir &dir)
{
    RenderContext ctx;
    ctx.content_base = BASE;
    ctx.cache_dir = dir.filePath(QStringLiteral("cache"));
    ctx.emoji_dir = dir.filePath(QStringLiteral("emoji"));
    // Opening a QFile for writing does not create missing folders, so both must exist before a
    // test puts a file in them.
    QDir().mkpath(ctx.cache_dir);
    QDir().mkpath(ctx.emoji_dir);
    return ctx;
}

// Encodes a real 20 by 20 picture in memory, so the upload checks get a complete PNG and not just
// its first bytes. The fill is needed because a new QImage has undefined pixels.
QByteArray png_bytes()
{
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return b;
}

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot named like another plus "_data"
// supplies its rows, with the test called once per row. The class has no fields, so no test
// depends on another having run. Some slots share their name with the function they test and hide
// it inside the class; those calls therefore need the account:: prefix.
class TestMessageBoardLogic : public QObject
{
    Q_OBJECT

private slots:
    // ---- parser ------------------------------------------------------------------------------

    void parse_data()
    {
        // Column names and types must match the QFETCH lines in parse(), since rows are looked up
        // by name at run time and a mismatch shows up only then.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("empty page") << QString() << QStringList();
        QTest::newRow("list without comments")
            << QStringLiteral("<ol class=\"comments\">\n</ol>") << QStringList();

        // Covers several rules at once: the item class is found among other classes, attribute
        // values have their entities decoded (&amp; becomes &), name and text lose their outer
        // blanks, and each br becomes one line break with the blanks around it dropped. The reply
        // address comes from data-reply-action.
        QTest::newRow("full fields")
            << QStringLiteral("<ol class=\"comments\"><li class=\"x comments__item\" data-comment-id=\"7\">"
                              "<img class=\"comments__avatar round\" src=\"/a.png?x=1&amp;y=2\">"
                              "<span class=\"comments__name\"> 管理员 </span>"
                              "<time class=\"comments__time\">2026-01-02 03:04</time>"
                              "<div class=\"comments__text\">\n  第一行<br>第二行 <br/> 第三行\n</div>"
                              "<a class=\"comments__reply replybtn\" "
                              "data-reply-action=\"https://b/p?reply=7&amp;a=1\">回复</a>"
                              "</li></ol>")
            << QStringList{
                   QStringLiteral("> 7 管理员 [2026-01-02 03:04] /a.png?x=1&y=2 https://b/p?reply=7&a=1 "
                                  "{第一行|第二行|第三行}")};

        // Replies three deep, then a second root: each reply under the one it answers.
        QTest::newRow("nested three deep")
            << (QStringLiteral("<ol>") +
                li(QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("root"),
                   QStringLiteral("<ol class=\"children\">") +
                       li(QStringLiteral("2"), QStringLiteral("B"), QStringLiteral("r1"),
                          QStringLiteral("<ol>") +
                              li(QStringLiteral("3"), QStringLiteral("C"), QStringLiteral("r2"),
                                 QStringLiteral("<ol>") +
                                     li(QStringLiteral("4"), QStringLiteral("D"), QStringLiteral("r3")) +
                                     QStringLiteral("</ol>")) +
                              QStringLiteral("</ol>")) +
                       li(QStringLiteral("5"), QStringLiteral("E"), QStringLiteral("r1b")) +
                       QStringLiteral("</ol>")) +
                li(QStringLiteral("6"), QStringLiteral("F"), QStringLiteral("second root")) +
                QStringLiteral("</ol>"))
            << QStringList{QStringLiteral("> 1 A []   {root}"), QStringLiteral(">> 2 B []   {r1}"),
                           QStringLiteral(">>> 3 C []   {r2}"), QStringLiteral(">>>> 4 D []   {r3}"),
                           QStringLiteral(">> 5 E []   {r1b}"), QStringLiteral("> 6 F []   {second root}")};

        // Entities are decoded once and the result is plain text, so &lt;b&gt; ends up as the
        // characters <b> and not as a tag. Decimal and hex forms both work, &nbsp; stays a U+00A0
        // and is not folded into a normal blank, and an unknown name or one without its semicolon
        // is kept as typed.
        QTest::newRow("entities")
            << li(QStringLiteral("1"), QStringLiteral("Tom &amp; Jerry"),
                  QStringLiteral("&lt;b&gt;粗&lt;/b&gt; &quot;q&quot; &#39;s&#39; &#x4E2D;&#25991; &nbsp;x "
                                 "&bogus; &amp"))
            << QStringList{
                   QStringLiteral("> 1 Tom & Jerry []   {<b>粗</b> \"q\" 's' 中文 \u00a0x &bogus; &amp}")};

        // A list inside a message is text of that message, and its closing tags end nothing else.
        QTest::newRow("list inside a message")
            << (QStringLiteral("<ol>") +
                li(QStringLiteral("1"), QStringLiteral("A"),
                   QStringLiteral("工具：<ul><li>截图</li><li>取色</li></ul>完"),
                   QStringLiteral("<ol>") +
                       li(QStringLiteral("2"), QStringLiteral("B"), QStringLiteral("reply")) +
                       QStringLiteral("</ol>")) +
                li(QStringLiteral("3"), QStringLiteral("C"), QStringLiteral("root 2")) +
                QStringLiteral("</ol>"))
            << QStringList{QStringLiteral("> 1 A []   {工具：|截图|取色|完}"),
                           QStringLiteral(">> 2 B []   {reply}"), QStringLiteral("> 3 C []   {root 2}")};

        // A plain list item outside the text field is no comment and does not end one.
        QTest::newRow("plain li beside fields")
            << QStringLiteral(
                   "<li class=\"comments__item\" data-comment-id=\"1\"><ul class=\"meta\"><li>赞 3</li></ul>"
                   "<span class=\"comments__name\">A</span><ul><li class=\"comments__item\" "
                   "data-comment-id=\"2\"><span class=\"comments__name\">B</span></li></ul></li>")
            << QStringList{QStringLiteral("> 1 A []   {}"), QStringLiteral(">> 2 B []   {}")};

        // A nested element of the same tag does not end the field early.
        QTest::newRow("nested same tag in text")
            << li(QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("a<div>b</div>c"))
            << QStringList{QStringLiteral("> 1 A []   {a|b|c}")};

        // Fields after the first reply belong to nobody.
        QTest::newRow("fields after replies ignored")
            << QStringLiteral(
                   "<li class=\"comments__item\" data-comment-id=\"1\"><span "
                   "class=\"comments__name\">A</span>"
                   "<ol><li class=\"comments__item\" data-comment-id=\"2\"><span class=\"comments__name\">B"
                   "</span></li></ol><span class=\"comments__time\">late</span></li>")
            << QStringList{QStringLiteral("> 1 A []   {}"), QStringLiteral(">> 2 B []   {}")};

        // The page ends in the middle of the img tag. The unfinished tag adds nothing, but the
        // text before it is kept and trimmed, and the still open comment 2 is delivered.
        QTest::newRow("truncated inside a tag")
            << (li(QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("whole")) +
                QStringLiteral("<li class=\"comments__item\" data-comment-id=\"2\"><span "
                               "class=\"comments__name\">B</span>"
                               "<div class=\"comments__text\">cut off <img src=\"http://x/a"))
            << QStringList{QStringLiteral("> 1 A []   {whole}"), QStringLiteral("> 2 B []   {cut off}")};

        // Item 2 starts while item 1 and its name are still open, so it counts as a reply to 1 and
        // gets depth 2. Its start also ends the name "A". The two blanks after the id in the
        // expected line are the empty name of comment 2.
        QTest::newRow("truncated: missing closing tags")
            << QStringLiteral(
                   "<li class=\"comments__item\" data-comment-id=\"1\"><span class=\"comments__name\">A"
                   "<li class=\"comments__item\" data-comment-id=\"2\"><div class=\"comments__text\">half")
            << QStringList{QStringLiteral("> 1 A []   {}"), QStringLiteral(">> 2  []   {half}")};

        // Single-quoted and unquoted attributes are read, a "<" followed by a blank is text, and
        // stray closing tags are ignored. The surplus </li></li> must not upset the depth: comment
        // 2 is still a root. The script holds a closing span and a comment item inside a string;
        // if its content were parsed as markup, a third comment would appear.
        QTest::newRow("malformed markup keeps going")
            << (QStringLiteral("<ol><!-- note --><li class='comments__item' data-comment-id=1 ><span "
                               "class=comments__name>A"
                               "</span><div class=\"comments__text\">1 < 2 and 3 > 2 </b></div></li><>< />") +
                QStringLiteral(
                    "</li></li><li class=\"comments__item\" data-comment-id=\"2\"><span "
                    "class=\"comments__name\">"
                    "B</span><script>var s = '</span><li class=\"comments__item\">';</script></li></ol>"))
            << QStringList{QStringLiteral("> 1 A []   {1 < 2 and 3 > 2}"), QStringLiteral("> 2 B []   {}")};
    }
    void parse()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, expected);
        QStringList got;
        // Comparing flat lines checks nesting, order and all fields together, and a failure names
        // the first line that differs.
        flatten(parse_comments(html), got);
        QCOMPARE(got, expected);
    }

    // ---- markup ------------------------------------------------------------------------------

    void render_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Start of a proxied picture address as it stands in HTML, hence &amp; for the ampersand.
        // The target is appended percent-encoded, so that its own "?" and "&" do not become part
        // of the proxy's query.
        const QString proxy = BASE + QStringLiteral("/auth.php?action=imgproxy&amp;url=");

        // Typed tags and both kinds of quotes turn into entities, while the line break turns into
        // a real <br>. Breaks have to be turned into tags without being escaped themselves.
        QTest::newRow("escaping") << QStringLiteral("<b>x</b> & \"q\" 'a'\nline")
                                  << QStringLiteral(
                                         "&lt;b&gt;x&lt;/b&gt; &amp; &quot;q&quot; &#39;a&#39;<br>line");
        // The link leads to the original address and only the img source goes through the proxy.
        // The address inside the mark must not be picked up again as a bare link, which would put
        // an anchor inside the attribute.
        QTest::newRow("picture through the proxy, not linked twice")
            << QStringLiteral("看 ![图](https://p.example/a.png) 了")
            << QStringLiteral("看 <a href=\"https://p.example/a.png\"><img src=\"") + proxy +
                   QStringLiteral("https%3A%2F%2Fp.example%2Fa.png\" width=\"300\" alt=\"图\"></a> 了");
        // The path is completed with content_base first and encoded afterwards, so both link and
        // proxy get the full address. An empty caption is allowed and gives an empty alt.
        QTest::newRow("root-relative picture")
            << QStringLiteral("![](/up/b.jpg)")
            << QStringLiteral("<a href=\"https://board.example/up/b.jpg\"><img src=\"") + proxy +
                   QStringLiteral("https%3A%2F%2Fboard.example%2Fup%2Fb.jpg\" width=\"300\" alt=\"\"></a>");
        // The word in brackets is matched without regard to case, and whatever it was, the visible
        // label is the same fixed text.
        QTest::newRow("media links")
            << QStringLiteral("[media](https://v.example/1.mp4) [视频](https://v.example/2) "
                              "[MEDIA](https://v.example/3)")
            << QStringLiteral(
                   "<a href=\"https://v.example/1.mp4\" style=\"color:#2196F3;\">[媒体] 点击查看</a> "
                   "<a href=\"https://v.example/2\" style=\"color:#2196F3;\">[媒体] 点击查看</a> "
                   "<a href=\"https://v.example/3\" style=\"color:#2196F3;\">[媒体] 点击查看</a>");
        // The full-width "。" does not end an address and so belongs to the first link, whereas ")"
        // does end the second. The third address follows a quote and is not linked at all. An "&"
        // is escaped in the href as well as in the visible text.
        QTest::newRow("bare links stop at quotes and brackets")
            << QStringLiteral("见 https://a.example/x?y=1&z=2。 (http://b.example/c) \"https://c.example/d\"")
            << QStringLiteral(
                   "见 <a href=\"https://a.example/x?y=1&amp;z=2。\">https://a.example/x?y=1&amp;z=2。</a> "
                   "(<a href=\"http://b.example/c\">http://b.example/c</a>) "
                   "&quot;https://c.example/d&quot;");
        QTest::newRow("link after = or quote stays text")
            << QStringLiteral("src=https://a.example/x 'https://b.example/y'")
            << QStringLiteral("src=https://a.example/x &#39;https://b.example/y&#39;");
        // Only names found in the emoji table become pictures. They keep a fixed size of 48,
        // independent of the picture width of 300 passed in, and their alt holds the typed mark.
        QTest::newRow("emoji by name, others stay text")
            << QStringLiteral("[汗][不存在][正Music]")
            << QStringLiteral("<img src=\"") + proxy +
                   QStringLiteral("https%3A%2F%2Fboard.example%2Fstatic%2Fimages%2Ft_0009.gif\" width=\"48\" "
                                  "height=\"48\" style=\"vertical-align: middle;\" "
                                  "alt=\"[汗]\">[不存在]<img src=\"") +
                   proxy +
                   QStringLiteral("https%3A%2F%2Fboard.example%2Fstatic%2Fimages%2Ft_0023.gif\" width=\"48\" "
                                  "height=\"48\" style=\"vertical-align: middle;\" "
                                  "alt=\"[正Music]\">");
        // The inner pair of brackets is the one matched; the outer two remain as text on either
        // side.
        QTest::newRow("bracket around an emoji")
            << QStringLiteral("[[顶]]")
            << QStringLiteral("[<img src=\"") + proxy +
                   QStringLiteral("https%3A%2F%2Fboard.example%2Fstatic%2Fimages%2F"
                                  "t_0006.gif\" width=\"48\" height=\"48\" style=\"vertical-align: middle;\" "
                                  "alt=\"[顶]\">]");
        // The whole mark stays as typed, caption and brackets included, so an address that does
        // not qualify leaves no half-converted markup behind.
        QTest::newRow("picture mark with a script address is not linked")
            << QStringLiteral("![x](javascript:alert(1))") << QStringLiteral("![x](javascript:alert(1))");
    }
    void render_text()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The cache and emoji folders are left unset, which is why the expected strings point to
        // the proxy. render_text_uses_local_files covers the case with files on disk.
        RenderContext ctx;
        ctx.content_base = BASE;
        QCOMPARE(account::render_text(text, 300, ctx), expected);
    }

    // Cached pictures and local emoji are shown from disk.
    void render_text_uses_local_files()
    {
        QTemporaryDir dir;
        const RenderContext ctx = context(dir);
        // Upper-case ending and query are deliberate: the file is found only if render_text
        // derives the same name from the full address as cache_file_name does here.
        const QString address = QStringLiteral("https://p.example/a.PNG?size=2");
        QFile f(QDir(ctx.cache_dir).filePath(cache_file_name(address)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file stays empty, as its presence alone decides that the local copy is shown.
        f.close();
        QFile e(QDir(ctx.emoji_dir).filePath(QStringLiteral("t_0009.gif")));
        QVERIFY(e.open(QIODevice::WriteOnly));
        e.close();
        const QString html = account::render_text(QStringLiteral("![p](%1)[汗]").arg(address), 300, ctx);
        QVERIFY2(html.contains(QUrl::fromLocalFile(f.fileName()).toString()), qPrintable(html));
        QVERIFY2(html.contains(QUrl::fromLocalFile(e.fileName()).toString()), qPrintable(html));
        // Both the picture and the emoji were found on disk, so neither may still go through the
        // proxy.
        QVERIFY(!html.contains(QStringLiteral("imgproxy")));
    }

    void build_doc()
    {
        RenderContext ctx;
        ctx.content_base = BASE;
        QVERIFY(account::build_doc({}, 300, ctx).contains(QStringLiteral("还没有留言，来抢沙发~")));

        // The name and time hold encoded markup. The parser decodes "&lt;i&gt;A" to "<i>A", so
        // build_doc has to escape it again; the checks below fail if either half of that round
        // trip is lost.
        const auto roots = parse_comments(QStringLiteral(
            "<li class=\"comments__item\" data-comment-id=\"1\"><span class=\"comments__name\">&lt;i&gt;A"
            "</span><span class=\"comments__time\">t&lt;1&gt;</span><div class=\"comments__text\">hi</div>"
            "<ol><li class=\"comments__item\" data-comment-id=\"2\"><div class=\"comments__text\">re"
            "</div></li></ol></li>"));
        const QString doc = account::build_doc(roots, 300, ctx);
        QVERIFY(doc.contains(QStringLiteral("&lt;i&gt;A")));
        QVERIFY(doc.contains(QStringLiteral("t&lt;1&gt;")));
        QVERIFY(!doc.contains(QStringLiteral("<i>")));
        QVERIFY(doc.contains(QStringLiteral("游客"))); // the reply has no author
        QVERIFY(doc.contains(QStringLiteral("👤")));    // nor an avatar
        // The indent of a reply one level deep.
        QVERIFY(doc.contains(QStringLiteral("margin-left:36px")));
        QVERIFY(doc.contains(QStringLiteral("#4CAF50")));
        // Both comments carry a reply link that reads back to them.
        QRegularExpression link(QStringLiteral("href=\"(vxloreply://[^\"]+)\""));
        QStringList ids;
        auto it = link.globalMatch(doc);
        while (it.hasNext())
            ids << read_reply_link(it.next().captured(1))->id;
        // The order matters too: the parent's link comes before the one of its reply. The extra
        // parentheses keep the macro from splitting its arguments at the comma inside the braces.
        QCOMPARE(ids, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    }

    void picture_width()
    {
        // The three results fit "width minus 60, held between 240 and 600": 100 gives 40 and is
        // raised to 240, 500 gives 440, and 2000 gives 1940 and is cut to 600.
        QCOMPARE(picture_width_for(100), 240);
        QCOMPARE(picture_width_for(500), 440);
        QCOMPARE(picture_width_for(2000), 600);
    }

    void picture_addresses()
    {
        // The avatar and /p/1.png each occur twice but are listed once, at their first place, with
        // a comment's avatar ahead of the pictures in its text. An address starting with "//" gets
        // https:, one starting with "/" gets the base. The items have no id and still count as
        // comments.
        const auto roots = parse_comments(QStringLiteral(
            "<li class=\"comments__item\"><img class=\"comments__avatar\" src=\"//cdn.example/a.png\">"
            "<div class=\"comments__text\">![a](/p/1.png) ![b](https://x/2.jpg) ![c](/p/1.png)</div>"
            "<ol><li class=\"comments__item\"><img class=\"comments__avatar\" src=\"//cdn.example/a.png\">"
            "</li></ol></li>"));
        QCOMPARE(account::picture_addresses(roots, BASE),
                 (QStringList{QStringLiteral("https://cdn.example/a.png"), BASE + QStringLiteral("/p/1.png"),
                              QStringLiteral("https://x/2.jpg")}));
    }

    // ---- reply links and cache names ---------------------------------------------------------

    void reply_links_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        // Qt Test stores a plain string literal in a row as a QString, so these match the QString
        // columns without a wrapper.
        QTest::newRow("plain") << "12"
                               << "https://b/p?reply=12&a=1"
                               << "管理员";
        // Three empty parts still make a readable link, unlike the bare prefix that
        // reply_link_refusals expects to be turned down.
        QTest::newRow("empty parts") << ""
                                     << ""
                                     << "";
        QTest::newRow("padding") << "1"
                                 << "u"
                                 << "ab"; // payload length not a multiple of 3
    }
    void reply_links()
    {
        QFETCH(QString, id);
        QFETCH(QString, url);
        QFETCH(QString, name);
        const QString link = make_reply_link(id, url, name);
        QVERIFY(link.startsWith(QStringLiteral("vxloreply://")));
        auto back = read_reply_link(link);
        // A failed QVERIFY leaves the slot at once, so the result is not dereferenced when it is
        // empty.
        QVERIFY(back);
        QCOMPARE(back->id, id);
        QCOMPARE(back->reply_url, url);
        QCOMPARE(back->name, name);
        // Padding that arrives percent-encoded still reads.
        QString encoded = link;
        // For a link without padding this changes nothing and the second reading simply repeats
        // the first.
        encoded.replace(QLatin1Char('='), QStringLiteral("%3D"));
        back = read_reply_link(encoded);
        QVERIFY(back);
        QCOMPARE(back->name, name);
    }
    void reply_link_refusals()
    {
        QVERIFY(!read_reply_link(QStringLiteral("https://example.com/")));
        QVERIFY(!read_reply_link(QStringLiteral("vxloreply://")));
        // The prefix is right, but "!" is not in the Base64 alphabet.
        QVERIFY(!read_reply_link(QStringLiteral("vxloreply://!!!")));
        // The payload here is valid Base64, so what gets it refused is its content: a single line
        // cannot supply id, address and name.
        QVERIFY(!read_reply_link(
            QStringLiteral("vxloreply://") +
            QString::fromLatin1(QByteArray("only one line").toBase64(QByteArray::Base64UrlEncoding))));
    }

    void cache_names_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("ext");
        // The ending is taken over in lower case.
        QTest::newRow("png") << "https://a.example/x/pic.PNG"
                             << ".png";
        // The query is dropped before the ending is looked for; otherwise ".gif" would win.
        QTest::newRow("query cut") << "https://a.example/p.webp?w=1.gif"
                                   << ".webp";
        QTest::newRow("none") << "https://a.example/pic"
                              << ".jpg";
        QTest::newRow("dot in host only") << "https://a.example"
                                          << ".jpg";
        // A plain search for the last dot would find the one in "v1.2" and yield ".2/pic", an
        // ending with a slash in it. Only the last path segment may supply the ending.
        QTest::newRow("dot in folder") << "https://a.example/v1.2/pic"
                                       << ".jpg";
        QTest::newRow("long") << "https://a.example/p.jpegxl"
                              << ".jpg";
        // Only endings of known pictures are kept; others become .jpg.
        QTest::newRow("not a picture") << "https://a.example/p.exe"
                                       << ".jpg";
        QTest::newRow("traversal") << "https://a.example/..%2F..%2Fx.sh"
                                   << ".jpg";
    }
    void cache_names()
    {
        QFETCH(QString, address);
        QFETCH(QString, ext);
        const QString name = cache_file_name(address);
        // The name is the first 12 hex digits of the MD5 over the whole address, query included,
        // so two addresses that differ only in their query get separate files. Changing this rule
        // would leave pictures already cached under names that are no longer looked up.
        const QString md5 = QString::fromLatin1(
            QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Md5).toHex().left(12));
        QCOMPARE(name, md5 + ext);
    }

    // ---- requests ----------------------------------------------------------------------------

    void token_not_in_addresses()
    {
        const QString token = QStringLiteral("tok+en/=secret");
        const HttpRequest list = board_list_request(BASE, 3, token);
        QCOMPARE(list.url.toString(), BASE + QStringLiteral("/message.php?action=list&page=3"));
        // Looks for the exact pair, with the token in its raw form after "Bearer ", not
        // percent-encoded.
        bool header = false;
        for (const auto &h : list.headers)
            header = header || (h.first == "Authorization" && h.second == "Bearer " + token.toUtf8());
        QVERIFY(header);
        // Posting and uploading carry the token in the body instead, as post_form_encoding and
        // upload_body_exact check.
        QVERIFY(!board_post_request(BASE, token, QStringLiteral("x"), QString(), QString())
                     .url.toString()
                     .contains(token));
        QVERIFY(!board_upload_request(BASE, token, QStringLiteral("a.png"), "x", "----VXLO0")
                     .url.toString()
                     .contains(token));
        // Without a token, no header at all.
        for (const auto &h : board_list_request(BASE, 1, QString()).headers)
            QVERIFY(h.first != "Authorization");
        // Pages count from 1, and a request for page 0 is raised to the first page.
        QCOMPARE(board_list_request(BASE, 0, QString()).url.toString(),
                 BASE + QStringLiteral("/message.php?action=list&page=1"));
    }

    void post_form_encoding()
    {
        // Picked for characters with a meaning in a form body ("+", "=", "&", "%"), plus non-ASCII
        // text and a line break. The token and the reply address contain "&" for the same reason:
        // left unencoded, "b=2" would be read as a field of its own.
        const QString comment = QStringLiteral("1+1=2 & 100% 中文\n第二行");
        const HttpRequest req = board_post_request(BASE, QStringLiteral("t&k"), comment, QStringLiteral("5"),
                                                   QStringLiteral("https://b/m?a=1&b=2"));
        QCOMPARE(req.method, QByteArray("POST"));
        QVERIFY(!req.body.contains('+')); // a "+" would read back as a blank
        // QUrlQuery leaves a "+" as it is and does not turn it into a blank, so the comparisons
        // below would pass even with a raw "+" in the body. That is why the check above is needed
        // as well.
        const QUrlQuery q(QString::fromLatin1(req.body));
        QCOMPARE(q.queryItemValue(QStringLiteral("comment"), QUrl::FullyDecoded), comment);
        QCOMPARE(q.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), QStringLiteral("t&k"));
        QCOMPARE(q.queryItemValue(QStringLiteral("parentid"), QUrl::FullyDecoded), QStringLiteral("5"));
        QCOMPARE(q.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded),
                 QStringLiteral("https://b/m?a=1&b=2"));
    }

    void upload_body_exact()
    {
        const QByteArray boundary = "----VXLO0123456789abcdef0123456789abcdef";
        // The length of 6 covers the byte 0x89, "PNG", CR and LF. The content ends in a line break
        // on purpose, to show that it is kept apart from the one the format adds.
        const QByteArray body = build_upload_body(
            boundary, QStringLiteral("tok"), QStringLiteral("我的 \"图\".png"), QByteArray("\x89PNG\r\n", 6));
        // Each delimiter is the boundary with two more dashes in front, and the last one has two
        // behind as well. Of the two line breaks after "PNG" the first belongs to the file and the
        // second to the delimiter; losing either would alter the uploaded bytes. The file name is
        // percent-encoded UTF-8, so its quotes cannot end the quoted value.
        const QByteArray expected = "------VXLO0123456789abcdef0123456789abcdef\r\n"
                                    "Content-Disposition: form-data; name=\"token\"\r\n"
                                    "\r\n"
                                    "tok\r\n"
                                    "------VXLO0123456789abcdef0123456789abcdef\r\n"
                                    "Content-Disposition: form-data; name=\"smfile\"; "
                                    "filename=\"%E6%88%91%E7%9A%84%20%22%E5%9B%BE%22.png\"\r\n"
                                    "Content-Type: application/octet-stream\r\n"
                                    "\r\n"
                                    "\x89PNG\r\n"
                                    "\r\n"
                                    "------VXLO0123456789abcdef0123456789abcdef--\r\n";
        QCOMPARE(body, expected);

        const HttpRequest req =
            board_upload_request(BASE, QStringLiteral("tok"), QStringLiteral("a.png"), "x", boundary);
        // The header must name the same boundary as the body, without the two extra dashes, or the
        // receiver cannot find the parts.
        bool type = false, agent = false;
        for (const auto &h : req.headers) {
            type = type ||
                   (h.first == "Content-Type" && h.second == "multipart/form-data; boundary=" + boundary);
            agent = agent || (h.first == "User-Agent" && h.second == UPLOAD_USER_AGENT);
        }
        QVERIFY(type);
        QVERIFY(agent);
        QCOMPARE(req.timeout_ms, 90000);
    }

    void boundary_shape()
    {
        const QByteArray a = new_upload_boundary();
        // The fixed start is followed by 32 hex digits, the same shape that upload_body_exact
        // uses.
        QVERIFY(QRegularExpression(QStringLiteral("^----VXLO[0-9a-f]{32}$"))
                    .match(QString::fromLatin1(a))
                    .hasMatch());
        // Each upload needs a fresh boundary, as one that also occurs in the file would cut its
        // content short.
        QVERIFY(a != new_upload_boundary());
    }

    void upload_checks_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal"); // a part of the reason; empty: accepted
        QTest::newRow("png") << png_bytes() << "a.png"
                             << "";
        // The content decides, not the name: a PNG called .jpg is accepted, while the next row has
        // the right name and is refused.
        QTest::newRow("png named jpg") << png_bytes() << "a.jpg"
                                       << "";
        QTest::newRow("text named png") << QByteArray("hello, not a picture") << "a.png"
                                        << "不是图片";
        QTest::newRow("empty") << QByteArray() << "a.png"
                               << "空";
        // Starts with the PNG signature so that size is the only ground for refusal. The 8
        // signature bytes come on top of the full limit, which puts the file 8 bytes over it.
        QTest::newRow("too large") << (QByteArray("\x89PNG\r\n\x1a\n") +
                                       QByteArray(int(UPLOAD_LIMIT_BYTES), 'x'))
                                   << "big.png"
                                   << "不能超过 5 MB";
        // Only the leading bytes are a GIF's, so acceptance rests on the signature and the picture
        // is not decoded.
        QTest::newRow("gif") << QByteArray("GIF89a....") << "a.gif"
                             << "";
        // The explicit length is needed because the literal contains zero bytes and would
        // otherwise end after "RIFF" and one more byte. It adds up to 4 for RIFF, 4 for the size,
        // 4 for WEBP and 4 for "VP8 ".
        QTest::newRow("webp") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) << "a.webp"
                              << "";
    }
    void upload_checks()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        // Closing writes out what QFile still buffers; without it the check could read a shorter
        // file.
        f.close();
        QByteArray bytes;
        const QString got = check_upload_file(path, &bytes);
        // An empty return value means accepted, and only then is the content handed over through
        // bytes. On refusal bytes stays empty and the text gives the reason.
        if (refusal.isEmpty()) {
            QCOMPARE(got, QString());
            QCOMPARE(bytes, content);
        } else {
            QVERIFY2(got.contains(refusal), qPrintable(got));
            QVERIFY(bytes.isEmpty());
        }
        // A file that cannot be read must also give a reason, since an empty answer would count as
        // accepted.
        QVERIFY(!check_upload_file(dir.filePath(QStringLiteral("missing.png")), &bytes).isEmpty());
    }

    void emoji_table_shape()
    {
        const auto &t = emoji_table();
        // Count, first and last entry together catch a lost or added line and a shift in the
        // numbering of the files.
        QCOMPARE(t.size(), 40);
        QCOMPARE(t.first().first, QStringLiteral("Kiss"));
        QCOMPARE(t.first().second, QStringLiteral("t_0001.gif"));
        QCOMPARE(t.last().first, QStringLiteral("震荡"));
        QCOMPARE(t.last().second, QStringLiteral("t_0040.gif"));
        // The question mark in this name is the full-width one and part of the key. With the ASCII
        // "?" nothing is found, and an unknown name gives an empty string.
        QCOMPARE(emoji_file(QStringLiteral("什么？")), QStringLiteral("t_0033.gif"));
        QCOMPARE(emoji_file(QStringLiteral("什么?")), QString());
    }
};

// Runs with a QCoreApplication and so needs no display; QImage in png_bytes works without a GUI
// application. The .moc file has to be included below because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestMessageBoardLogic)
#include "test_message_board_logic.moc"
