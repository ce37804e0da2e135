// Bookmark readers (Netscape HTML, browser JSON, our JSON), the exports, and merging into a column.
#include "shell/bookmark_io.h"

#include <QFile>
#include <QTest>

using namespace vexlo;

namespace {

// fixtures/netscape.html: nested folders, a repeated address, character references, tags inside a
// link, a heading without links, and a link before the first heading.
QByteArray fixture(const char *name)
{
    // QFINDTESTDATA looks for the file in several places, among them next to this source file, so
    // the test does not depend on the working directory.
    QFile f(QFINDTESTDATA(QString::fromLatin1("fixtures/") + QLatin1String(name)));
    // QVERIFY cannot be used in a function that returns a value, so a missing fixture ends the
    // whole run instead of passing as empty input.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

// Builds the expected entries from name and address pairs, with the memo left empty.
QList<BookmarkEntry> entries(std::initializer_list<std::pair<const char *, const char *>> l)
{
    QList<BookmarkEntry> out;
    for (const auto &p : l)
        out << BookmarkEntry{QString::fromUtf8(p.first), QString::fromUtf8(p.second), QString()};
    return out;
}

// Puts each tab on one line, "tab: name|url, name|url", so that one comparison covers the names,
// addresses and order of tabs and items. Ids, icons and order numbers are not included and are
// checked separately.
QStringList tab_summary(const NavItem &column)
{
    QStringList out;
    for (const TabPtr &t : column.l3_tabs) {
        QStringList items;
        for (const ItemPtr &i : t->tools)
            items << i->name + QLatin1Char('|') + i->url;
        out << t->name + QStringLiteral(": ") + items.join(QStringLiteral(", "));
    }
    return out;
}

} // namespace

class TestBookmarkIo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void netscape_reader();
    void netscape_without_headings();
    void netscape_refuses_invalid_utf8();
    void json_reader_data();
    void json_reader();
    void html_export_is_exact();
    void exports_read_back();
    void entities_data();
    void entities();
    void import_merges_without_duplicates();
};

void TestBookmarkIo::netscape_reader()
{
    const QList<BookmarkFolder> folders = read_bookmarks_html(fixture("netscape.html"));
    // The heading without links yields no folder, so it is not among the four.
    QCOMPARE(folders.size(), 4);
    // Links before the first heading are gathered under this default name.
    QCOMPARE(folders.at(0).name, QStringLiteral("书签"));
    QCOMPARE(folders.at(0).entries, entries({{"Top & Co", "https://top.example/"}}));
    QCOMPARE(folders.at(1).name, QStringLiteral("工具 <常用>"));
    // The repeated address within the same part is dropped; tags are removed from the name.
    QCOMPARE(folders.at(1).entries, entries({{"A site", "https://a.example/?x=1&y=2"}}));
    // Nested folders are flattened by position; an address seen in another part is kept.
    QCOMPARE(folders.at(2).name, QStringLiteral("Inner"));
    QCOMPARE(folders.at(2).entries,
             entries({{"B 中文", "b.example/path"}, {"Top & Co", "https://top.example/"}}));
    QCOMPARE(folders.at(3).name, QStringLiteral("Tail"));
    // The name of 20 characters is kept whole here as well and shortened only on import.
    QCOMPARE(folders.at(3).entries,
             entries({{"一二三四五六七八九十一二三四五六七八九十", "https://d.example/"}}));
}

void TestBookmarkIo::netscape_without_headings()
{
    const QByteArray html =
        "<DL><p><DT><A HREF=\"https://x.example/\">X</A><DT><A HREF=\"https://x.example/\">X2</A></DL>";
    const QList<BookmarkFolder> folders = read_bookmarks_html(html);
    QCOMPARE(folders.size(), 1);
    QCOMPARE(folders.at(0).name, QStringLiteral("书签"));
    // When an address is repeated, the first link wins: X stays and X2 is dropped.
    QCOMPARE(folders.at(0).entries, entries({{"X", "https://x.example/"}}));
    // A page without links gives no folders at all, not an empty default one.
    QVERIFY(read_bookmarks_html("<html><body>nothing here</body></html>").isEmpty());
}

void TestBookmarkIo::netscape_refuses_invalid_utf8()
{
    // 0xC4 announces a two-byte character, but 0xE3 cannot be its second byte. The whole input is
    // refused although the address itself is plain ASCII.
    QByteArray gbk = "<DT><A HREF=\"https://x.example/\">\xc4\xe3\xba\xc3</A>"; // GBK bytes are not UTF-8
    QVERIFY(read_bookmarks_html(gbk).isEmpty());
}

void TestBookmarkIo::json_reader_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("expected"); // "folder: name|url, ..."
    // Bookmarks outside any folder go under "导入的书签", while a folder keeps its own name.
    QTest::newRow("browser profile") << fixture("browser_profile.json")
                                     << QStringList{"导入的书签: Qt|https://www.qt.io/, Docs|doc.qt.io",
                                                    "Folder: Deep|https://deep.example/"};
    QTest::newRow("our export")
        << QByteArray(
               "[{\"name\":\"A\",\"url\":\"https://a/\",\"memo\":\"m\"},{\"name\":\"B\",\"url\":\"b\"}]")
        << QStringList{"导入的书签: A|https://a/, B|b"};
    // "title" and "uri" are accepted in place of "name" and "url".
    QTest::newRow("items key") << QByteArray("{\"items\":[{\"title\":\"T\",\"uri\":\"https://t/\"}]}")
                               << QStringList{"导入的书签: T|https://t/"};
    // "bookmarks" is present but holds a number, so the search has to go on to "children" instead
    // of stopping at the first known key.
    QTest::newRow("next key when first is no list")
        << QByteArray("{\"bookmarks\":5,\"children\":[{\"name\":\"C\",\"url\":\"c\"}]}")
        << QStringList{"导入的书签: C|c"};
    QTest::newRow("object without list") << QByteArray("{\"bookmarks\":{\"a\":1}}") << QStringList{};
    // No entries means no folder, as in the HTML reader.
    QTest::newRow("empty array") << QByteArray("[]") << QStringList{};
    QTest::newRow("not json") << QByteArray("<html>") << QStringList{};
    QTest::newRow("scalar") << QByteArray("42") << QStringList{};
}

void TestBookmarkIo::json_reader()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, expected);
    QStringList got;
    for (const BookmarkFolder &f : read_bookmarks_json(json)) {
        QStringList items;
        for (const BookmarkEntry &e : f.entries)
            items << e.name + QLatin1Char('|') + e.url;
        got << f.name + QStringLiteral(": ") + items.join(QStringLiteral(", "));
    }
    QCOMPARE(got, expected);
}

void TestBookmarkIo::html_export_is_exact()
{
    const QList<BookmarkEntry> list =
        entries({{"A & <B>", "https://x.example/?a=1&b=\"2\""}, {"中文", "https://y.example/"}});
    // Compared byte for byte: markup characters are escaped in both address and name, Chinese text
    // is written as UTF-8 bytes, and no line break follows the last tag.
    const QByteArray expected =
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
        "<TITLE>Bookmarks</TITLE>\n"
        "<H1>Bookmarks</H1>\n"
        "<DL><p>\n"
        "    <DT><A HREF=\"https://x.example/?a=1&amp;b=&quot;2&quot;\">A &amp; &lt;B&gt;</A>\n"
        "    <DT><A HREF=\"https://y.example/\">\xe4\xb8\xad\xe6\x96\x87</A>\n"
        "</DL><p>";
    QCOMPARE(bookmarks_to_html(list), expected);
}

void TestBookmarkIo::exports_read_back()
{
    QList<BookmarkEntry> list =
        entries({{"A & <B>", "https://x.example/?a=1&b=\"2\""}, {"中文 😀", "https://y.example/"}});
    const QList<BookmarkFolder> html = read_bookmarks_html(bookmarks_to_html(list));
    QCOMPARE(html.size(), 1);
    QCOMPARE(html.at(0).entries, list);
    // The memo is set only now because the HTML export has no place for it; set earlier, it would
    // break the comparison above.
    list[0].memo = QStringLiteral("备注");
    const QByteArray json = bookmarks_to_json(list);
    QVERIFY(json.contains("\"中文 😀\""));    // non-ASCII written as is
    QVERIFY(json.contains("\n  {\n    \"")); // 2-space indentation
    const QList<BookmarkFolder> back = read_bookmarks_json(json);
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.at(0).entries, list);
}

void TestBookmarkIo::entities_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("named") << "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;"
                           << "a & b <c> \"d\" 'e'";
    // 20013 is hexadecimal 4E2D, the character 中. The x of a hexadecimal reference may be in
    // either case.
    QTest::newRow("numeric") << "&#20013;&#x6587;&#X41;"
                             << "中文A";
    // This code lies above FFFF and takes two QChars in a QString, so it cannot be stored as a
    // single one.
    QTest::newRow("astral") << "&#x1F600;"
                            << "😀";
    // The result of one replacement is not decoded again: "&amp;amp;" loses one level and becomes
    // "&amp;".
    QTest::newRow("double escaped once") << "&amp;amp;"
                                         << "&amp;";
    // Zero and D800, half of a surrogate pair, are no usable characters, so such references stay
    // as text like the unknown ones.
    QTest::newRow("unknown kept") << "&bogus; & &#xZZ; &#0; &#xD800;"
                                  << "&bogus; & &#xZZ; &#0; &#xD800;";
    QTest::newRow("no semicolon") << "AT&T"
                                  << "AT&T";
}

void TestBookmarkIo::entities()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(decode_html_entities(in), out);
}

void TestBookmarkIo::import_merges_without_duplicates()
{
    NavItem column;
    column.name = QStringLiteral("网址收藏");
    auto existing = std::make_shared<Tab>();
    existing->id = QStringLiteral("l3-00000001");
    // The tab has the reader's default folder name, so that folder must be merged into it and not
    // create a second tab.
    existing->name = QStringLiteral("书签");
    auto item = std::make_shared<Item>();
    item->name = QStringLiteral("Top & Co");
    item->url = QStringLiteral("https://top.example/");
    existing->tools << item;
    column.l3_tabs << existing;

    const QList<BookmarkFolder> folders = read_bookmarks_html(fixture("netscape.html"));
    const BookmarkImportResult first = import_bookmark_folders(column, folders);
    QCOMPARE(first.folders_read, 4);
    // The four folders hold five entries. "Top & Co" occurs in two of them and is already in the
    // column, which leaves three to add, even though the second one belongs to a different folder.
    QCOMPARE(first.added, 3);
    const QStringList expected = {
        QStringLiteral("书签: Top & Co|https://top.example/"),
        QStringLiteral("工具 <常用>: A site|https://a.example/?x=1&y=2"),
        // "https://" is put in front of an address without it; a known pair is skipped.
        QStringLiteral("Inner: B 中文|https://b.example/path"),
        // Names longer than 14 characters keep 13 and an ellipsis.
        QStringLiteral("Tail: 一二三四五六七八九十一二三…|https://d.example/"),
    };
    QCOMPARE(tab_summary(column), expected);
    const ItemPtr added = column.l3_tabs.at(2)->tools.at(0);
    QCOMPARE(added->content_type, QStringLiteral("website"));
    QCOMPARE(added->icon_text, QStringLiteral("🌐"));
    // The prefix of three characters is followed by eight more.
    QVERIFY(added->id.startsWith(QLatin1String("it-")) && added->id.size() == 11);
    QVERIFY(column.l3_tabs.at(1)->id.startsWith(QLatin1String("l3-")));
    // The order number is the tab's position counted from zero.
    QCOMPARE(column.l3_tabs.at(3)->order, 3);
    QCOMPARE(first.icon_jobs.size(), 3);
    QCOMPARE(first.icon_jobs.at(1),
             qMakePair(QStringLiteral("https://b.example/path"), QStringLiteral("B 中文")));

    // The same file again adds nothing and leaves the column as it was.
    const BookmarkImportResult second = import_bookmark_folders(column, folders);
    QCOMPARE(second.added, 0);
    QVERIFY(second.icon_jobs.isEmpty());
    QCOMPARE(tab_summary(column), expected);

    // Fetched icons land on the first matching item of each tab.
    QCOMPARE(
        apply_fetched_icon(column, QStringLiteral(" https://d.example/ "), QStringLiteral("/icons/d.ico")),
        1);
    QCOMPARE(column.l3_tabs.at(3)->tools.at(0)->icon_path, QStringLiteral("/icons/d.ico"));
    QCOMPARE(column.l3_tabs.at(3)->tools.at(0)->icon_url, QStringLiteral("/icons/d.ico"));
    const auto jobs = missing_icon_jobs(column);
    // The three imported items and the one that was there before.
    QCOMPARE(jobs.size(), 4); // the icon path set above names no existing file
}

QTEST_MAIN(TestBookmarkIo)
#include "test_bookmark_io.moc"
