// The bookmark HTML reader is a set of forward scanners; its results must be those of the regular
// expressions that describe the format (kept here as the reference: they take time in the square of
// the file's size on unclosed markup, so the program does not use them), on thousands of random
// files built from the pieces that matter: anchors and headings in both cases, blanks, quotes,
// HREF=" in and out of tags, ">" inside addresses, META and TITLE elements, entities, CJK text.
#include "shell/bookmark_io.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace vexlo;

namespace reference {

using Rx = QRegularExpression;

QString strip_tags(const QString &html)
{
    // Needs a closing ">", so a lone "<" stays in the text: "<b>名</b>" gives "名", while "a<b" is
    // left as it is.
    static const Rx tag(QStringLiteral("<[^>]*>"));
    QString s = html;
    s.remove(tag);
    return s;
}

// Collects the links of one stretch of text in file order. The set of seen addresses lives for one
// call, so an address may appear once in each of two folders but not twice in the same one.
QList<BookmarkEntry> html_links(const QString &part)
{
    // "[^>]*" keeps HREF inside the anchor's own tag, while the quoted part may hold ">": <a x
    // href="u>v" y> gives the address u>v. The blank required after A keeps <abbr out, and the
    // lazy body ends at the first </A>.
    static const Rx link(QStringLiteral("<A\\s+[^>]*HREF=\"([^\"]*)\"[^>]*>(.*?)</A>"),
                         Rx::CaseInsensitiveOption | Rx::DotMatchesEverythingOption);
    QList<BookmarkEntry> out;
    QSet<QString> seen;
    auto it = link.globalMatch(part);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Entities are decoded before trimming, so blanks written as entities at the ends are
        // trimmed too, and duplicates are compared in decoded form.
        const QString url = decode_html_entities(m.captured(1)).trimmed();
        const QString name = decode_html_entities(strip_tags(m.captured(2))).trimmed();
        // An anchor without text is dropped before its address is recorded, so a later anchor with
        // the same address and a real name still counts. Of two named ones, the first wins.
        if (url.isEmpty() || name.isEmpty() || seen.contains(url))
            continue;
        seen.insert(url);
        out << BookmarkEntry{name, url, QString()};
    }
    return out;
}

// Cuts the text at its folder headings and reads the links between two headings as the content of
// the first of them.
QList<BookmarkFolder> read_bookmarks_html(const QString &input)
{
    static const Rx meta(QStringLiteral("<META[^>]*>"), Rx::CaseInsensitiveOption);
    static const Rx title(QStringLiteral("<TITLE>[^<]*</TITLE>"), Rx::CaseInsensitiveOption);
    static const Rx heading(QStringLiteral("<DT>\\s*<H3[^>]*>(.*?)</H3>"),
                            Rx::CaseInsensitiveOption | Rx::DotMatchesEverythingOption);
    QString text = input;
    // META goes before TITLE because a title must hold no "<": in <TITLE><META x></TITLE> the
    // title matches only once the META is gone. Both go before the headings are matched, so that
    // the positions below refer to the cleaned text.
    text.remove(meta);
    text.remove(title);
    QList<BookmarkFolder> out;
    int pos = 0;
    QString folder_name;
    bool before_first = true;
    // Captures by reference, so it uses pos, folder_name and before_first as they are at the
    // moment of the call. A stretch without links makes no folder, so empty folders are absent
    // from the result.
    auto flush = [&](int end) {
        const QList<BookmarkEntry> links = html_links(text.mid(pos, end - pos));
        if (!links.isEmpty())
            out << BookmarkFolder{before_first ? QStringLiteral("书签") : folder_name, links};
    };
    auto it = heading.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // The text up to this heading belongs to the heading before it, so it must be stored
        // before the name and position are changed below.
        flush(m.capturedStart());
        before_first = false;
        folder_name = decode_html_entities(strip_tags(m.captured(1))).trimmed();
        if (folder_name.isEmpty())
            folder_name = QString::fromUtf8(IMPORTED_FOLDER_NAME);
        // The next stretch starts behind </H3>, which keeps links inside a heading out of both
        // neighbouring folders.
        pos = m.capturedEnd();
    }
    // Stores what follows the last heading. In a file without headings this is the whole text, and
    // before_first is still true, so the folder is called 书签.
    flush(text.size());
    if (out.isEmpty()) {
        const QList<BookmarkEntry> all = html_links(text);
        if (!all.isEmpty())
            out << BookmarkFolder{QString::fromUtf8(IMPORTED_FOLDER_NAME), all};
    }
    return out;
}

} // namespace reference

namespace {

QString random_file(QRandomGenerator &rng)
{
    static const QStringList pieces = {"<A ",
                                       "<a\n",
                                       "<a",
                                       "<A\tx ",
                                       "<abbr ",
                                       "HREF=\"",
                                       "href=\"",
                                       " href=",
                                       "\"",
                                       ">",
                                       "</A>",
                                       "</a>",
                                       "</a",
                                       "<DT>",
                                       "<dt>",
                                       "<DT> \n",
                                       "<H3>",
                                       "<h3 x=\"1\">",
                                       "<H3",
                                       "</H3>",
                                       "</h3>",
                                       "<META x>",
                                       "<meta",
                                       "<TITLE>",
                                       "</TITLE>",
                                       "</title>",
                                       "<",
                                       " ",
                                       "\n",
                                       "&amp;",
                                       "&lt;",
                                       "&#x4E2D;",
                                       "http://u/",
                                       "https://v/",
                                       "x",
                                       "名",
                                       "<b>",
                                       "</b>",
                                       "<DL><p>",
                                       "<A HREF=\"https://w/\">",
                                       "<a x href=\"u>v\" y>",
                                       "<DT><H3>F</H3>",
                                       "名</A>",
                                       "\t"};
    QString s;
    // The upper bound is exclusive, so a file has 1 to 39 pieces and is never empty.
    const int n = rng.bounded(1, 40);
    for (int i = 0; i < n; ++i)
        s += pieces.at(rng.bounded(pieces.size()));
    return s;
}

QString summary(const QList<BookmarkFolder> &folders)
{
    QStringList out;
    for (const BookmarkFolder &f : folders) {
        QStringList entries;
        for (const BookmarkEntry &e : f.entries)
            entries << e.name + QLatin1Char('|') + e.url;
        out << f.name + QStringLiteral(": ") + entries.join(QStringLiteral(", "));
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace

class TestBookmarkScan : public QObject
{
    Q_OBJECT

private slots:
    void same_results_as_the_patterns()
    {
        // The fixed seed gives the same files on every run, so a failure can be repeated.
        QRandomGenerator rng(8088);
        int with_links = 0;
        for (int i = 0; i < 20000; ++i) {
            const QString html = random_file(rng);
            const QList<BookmarkFolder> want = reference::read_bookmarks_html(html);
            // The reader takes UTF-8 bytes and the reference takes the QString itself, so the
            // decoding of CJK text is compared as well.
            const QString got = summary(read_bookmarks_html(html.toUtf8()));
            if (got != summary(want))
                QFAIL(qPrintable(
                    QStringLiteral("input: %1\n   got: %2\n  want: %3").arg(html, got, summary(want))));
            // Counts by the reference result, so the check after the loop measures the random
            // files and not the reader under test.
            with_links += want.isEmpty() ? 0 : 1;
        }
        // The random files must reach the interesting cases, not only files without any link.
        QVERIFY2(with_links > 1000, qPrintable(QString::number(with_links)));
    }
};

QTEST_GUILESS_MAIN(TestBookmarkScan)
#include "test_bookmark_scan.moc"
