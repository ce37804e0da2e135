// The rewriters are single forward passes; their results must be those of the plain regular
// expressions that describe them (kept here as the reference, too slow on hostile input for the
// program itself), on thousands of random snippets of markup built from the pieces that matter:
// tag starts and ends in both cases, quotes, attribute names, address starts, video hosts and
// extensions. The large hostile inputs themselves are in bench/bench_rewrite and fuzz/.
#include "remote/content_rewrite.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <functional>

using namespace vexlo;

namespace reference {

using Rx = QRegularExpression;
// Dot-matches-everything lets an element whose tags are on different lines match as one piece;
// case-insensitivity covers pieces such as "<IFRAME " and ".MOV".
const Rx::PatternOptions CI_DOTALL = Rx::CaseInsensitiveOption | Rx::DotMatchesEverythingOption;
const QString FRAME_STEM = QStringLiteral("视频播放器框架图");

// Walks the matches from left to right, copying the gap before each one and then what make
// returns. A null QString from make means "keep the matched text", while an empty but non-null one
// would delete it, so the makers below return QString() to leave an element alone.
QString replace_each(const QString &text, const Rx &rx,
                     const std::function<QString(const QRegularExpressionMatch &)> &make)
{
    QString out;
    int last = 0;
    auto it = rx.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.midRef(last, m.capturedStart() - last);
        const QString repl = make(m);
        out += repl.isNull() ? m.captured() : repl;
        last = m.capturedEnd();
    }
    // Copies the rest after the last match. Without a match last is still 0, so the whole text
    // comes back unchanged.
    out += text.midRef(last);
    return out;
}

// Finds the address of a whole element, inner tags included, so the src of a nested source tag
// counts as well. A quoted src anywhere wins over a bare one: <video src=a><source src="b"> gives
// b.
QString element_source(const QString &element)
{
    // The lookbehind refuses names that merely end in src, such as data-src, and \1 demands the
    // same quote that opened the value.
    static const Rx quoted(QStringLiteral("(?<![\\w-])src\\s*=\\s*([\"'])(.*?)\\1"), CI_DOTALL);
    // Reached only when no closed quoted value exists. For an unclosed src="x> it captures "x with
    // its quote, which the loops below strip to x.
    static const Rx bare(QStringLiteral("(?<![\\w-])src\\s*=\\s*([^\\s>]+)"), Rx::CaseInsensitiveOption);
    QString src;
    const auto q = quoted.match(element);
    if (q.hasMatch()) {
        src = q.captured(2);
    } else {
        const auto b = bare.match(element);
        if (b.hasMatch())
            src = b.captured(1);
    }
    src = src.trimmed();
    while (!src.isEmpty() && (src.startsWith(QLatin1Char('"')) || src.startsWith(QLatin1Char('\''))))
        src.remove(0, 1);
    while (!src.isEmpty() && (src.endsWith(QLatin1Char('"')) || src.endsWith(QLatin1Char('\''))))
        src.chop(1);
    if (src.startsWith(QLatin1String("//")))
        src.prepend(QLatin1String("https:"));
    return src;
}

// Replaces each element from its opening tag to the nearest closing tag. The tag name goes into
// the pattern unescaped, so it must hold no regex characters. An element without a usable src
// yields a null string and stays as it was.
QString replace_elements(const QString &html, const QString &tag, const QString &frame)
{
    // Both %1 places take the tag name. The lookahead stops <video from matching a longer name
    // such as <videos or <video-x, and \s* accepts a closing tag with a line break before its
    // bracket.
    const Rx rx(QStringLiteral("<%1(?![\\w-]).*?</%1\\s*>").arg(tag), CI_DOTALL);
    return replace_each(html, rx, [&](const QRegularExpressionMatch &m) {
        const QString src = element_source(m.captured());
        return src.isEmpty() ? QString() : video_shell(src, frame);
    });
}

// Lists the quoted src values of img tags in document order, with duplicates kept. Values are
// returned raw: unlike element_source, nothing is trimmed and no scheme is added.
QStringList find_img_sources(const QString &html)
{
    // [^>]*? keeps the search for src inside the opening tag, but the quoted value itself may
    // contain a ">" or a line break.
    static const Rx rx(QStringLiteral("<img(?![\\w-])[^>]*?(?<![\\w-])src\\s*=\\s*([\"'])(.*?)\\1"),
                       CI_DOTALL);
    QStringList out;
    auto it = rx.globalMatch(html);
    while (it.hasNext())
        out << it.next().captured(2);
    return out;
}

QString process_video_urls(const QString &html, const VideoLinkMaker &make)
{
    // One pattern: at each address start a video site page or a video file, both running to the end
    // of the address, so a replaced address is never looked at again.
    static const QString tail = QStringLiteral("[^\\s<>\"']");
    static const Rx video(
        QStringLiteral("(?<![\"'])https?://(?:(?:www\\.)?(?:youtube\\.com/watch\\?v=|youtube\\.com/embed/|"
                       "youtu\\.be/|bilibili\\.com/video/)%1+|"
                       "[^\\s<>\"'?]+\\.(?:mp4|webm|mov)(?:\\?%1*)?(?=[\\s<>\"']|$))")
            .arg(tail),
        Rx::CaseInsensitiveOption);
    return replace_each(html, video, [&](const QRegularExpressionMatch &m) { return make(m.captured()); });
}

QString replace_picture_addresses(const QString &html, const VideoLinkMaker &make)
{
    static const Rx picture(
        QStringLiteral("(?<![\"'])https?://[^\\s<>\"']+?\\.(?:png|jpe?g|gif|webp|bmp|svg|ico)"
                       "(?:\\?[^\\s<>\"']*)?(?=[\\s<>\"']|$)"),
        Rx::CaseInsensitiveOption);
    return replace_each(html, picture, [&](const QRegularExpressionMatch &m) { return make(m.captured()); });
}

// Replaces an anchor only if it has a quoted href that contains one of the words; in the other
// cases the null string keeps it. The maker receives the raw href value, and the anchor's own text
// is dropped.
QString replace_video_anchors(const QString &html, const VideoLinkMaker &make)
{
    // The lookahead demands whitespace or ">" after the a, which keeps <abbr out.
    static const Rx anchor(QStringLiteral("<a(?=[\\s>])[^>]*>.*?</a\\s*>"), CI_DOTALL);
    // The search is not tied to the start of the element: if the outer tag has no href, that of an
    // <a nested before the first closing tag is used.
    static const Rx href(QStringLiteral("<a\\s[^>]*?(?<![\\w-])href\\s*=\\s*([\"'])(.*?)\\1"), CI_DOTALL);
    static const QStringList words = {QStringLiteral("youtube"), QStringLiteral("bilibili"),
                                      QStringLiteral("douyin"),  QStringLiteral("mp4"),
                                      QStringLiteral("webm"),    QStringLiteral("mov"),
                                      QStringLiteral("video"),   QStringLiteral("youtu.be")};
    return replace_each(html, anchor, [&](const QRegularExpressionMatch &m) {
        const QString element = m.captured();
        // An anchor that already shows the frame picture is kept, so it is not wrapped a second
        // time.
        if (element.contains(FRAME_STEM))
            return QString();
        const auto h = href.match(element);
        if (!h.hasMatch())
            return QString();
        const QString url = h.captured(2);
        for (const QString &w : words) {
            if (url.contains(w, Qt::CaseInsensitive))
                return make(url);
        }
        return QString();
    });
}

} // namespace reference

namespace {

const QString FRAME = QStringLiteral("/box/icons/视频播放器框架图.png");

// Joins random pieces into one snippet. Near misses such as "<imgx ", "data-src=\"", "-" and "_"
// probe the name boundaries; "é" is not a word character to these patterns, as they do not turn on
// Unicode properties. Adding or reordering pieces changes the inputs that the fixed seeds produce.
QString random_markup(QRandomGenerator &rng)
{
    static const QStringList pieces = {"<a ",
                                       "<a>",
                                       "<A\n",
                                       "<a href=\"",
                                       "<a class='v' href='",
                                       " href=",
                                       "data-href=\"",
                                       "\"",
                                       "'",
                                       ">",
                                       "</a>",
                                       "</A >",
                                       "</a",
                                       "<abbr ",
                                       "<iframe",
                                       "<IFRAME ",
                                       "</iframe>",
                                       "</iframe\n>",
                                       "<video",
                                       "</video>",
                                       "<source src=",
                                       " src=",
                                       "SRC = \"",
                                       " src='",
                                       "data-src=\"",
                                       "<img ",
                                       "<img",
                                       "<imgx ",
                                       "http://",
                                       "https://",
                                       "HTTP://",
                                       "www.",
                                       "youtube.com/watch?v=",
                                       "youtube.com/embed/",
                                       "youtu.be/",
                                       "bilibili.com/video/",
                                       ".mp4",
                                       ".MOV",
                                       ".webm",
                                       ".png",
                                       ".jpeg",
                                       ".svg",
                                       "?",
                                       "?x=1",
                                       "x",
                                       "v",
                                       " ",
                                       "\n",
                                       "video",
                                       "//",
                                       "视频播放器框架图",
                                       "-",
                                       "_",
                                       "=",
                                       "<",
                                       "/",
                                       "a",
                                       "\t",
                                       "é"};
    QString s;
    // The upper bound is exclusive, so a snippet has 1 to 27 pieces.
    const int n = rng.bounded(1, 28);
    for (int i = 0; i < n; ++i)
        s += pieces.at(rng.bounded(pieces.size()));
    return s;
}

// Stands in for the real link maker. The brackets show exactly which address was passed on, and
// the result is never null, so each call leads to a visible replacement.
QString tag(const QString &url)
{
    return QStringLiteral("[") + url + QStringLiteral("]");
}

} // namespace

class TestRewriteEquivalence : public QObject
{
    Q_OBJECT

private slots:
    void same_results_as_the_patterns_data()
    {
        // The number selects the case in the switch below. A row without a matching case would
        // compare two empty strings and pass.
        QTest::addColumn<int>("which");
        QTest::newRow("img sources") << 0;
        QTest::newRow("iframes") << 1;
        QTest::newRow("video elements") << 2;
        QTest::newRow("bare video addresses") << 3;
        QTest::newRow("picture addresses") << 4;
        QTest::newRow("video anchors") << 5;
    }

    void same_results_as_the_patterns()
    {
        QFETCH(int, which);
        // A fixed seed for each row, such as 20243 for row 3, makes a failure repeatable and gives
        // the rows different inputs.
        QRandomGenerator rng(20240 + which);
        const VideoLinkMaker make = tag;
        for (int i = 0; i < 6000; ++i) {
            const QString html = random_markup(rng);
            QString got, want;
            switch (which) {
            case 0:
                // No piece contains "|", so a separator in the joined text cannot come from an
                // address.
                got = find_img_sources(html).join(QLatin1Char('|'));
                want = reference::find_img_sources(html).join(QLatin1Char('|'));
                break;
            case 1:
                got = replace_iframes(html, FRAME);
                want = reference::replace_elements(html, QStringLiteral("iframe"), FRAME);
                break;
            case 2:
                got = replace_video_tags(html, FRAME);
                want = reference::replace_elements(html, QStringLiteral("video"), FRAME);
                break;
            case 3:
                got = process_video_urls(html, make);
                want = reference::process_video_urls(html, make);
                break;
            case 4:
                got = replace_picture_addresses(html, make);
                want = reference::replace_picture_addresses(html, make);
                break;
            case 5:
                got = replace_video_anchors(html, make);
                want = reference::replace_video_anchors(html, make);
                break;
            }
            // QFAIL leaves the test function, so a row stops at its first mismatch and prints the
            // snippet that caused it.
            if (got != want)
                QFAIL(qPrintable(QStringLiteral("input: %1\n   got: %2\n  want: %3").arg(html, got, want)));
        }
    }
};

// Only strings are handled, so the core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestRewriteEquivalence)
#include "test_rewrite_equivalence.moc"
