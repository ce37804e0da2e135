// The navigation written straight from the records must be the very bytes the tree writer makes
// (and read back by Qt's parser to the same tree), whatever the records hold.
#include "core/json_file.h"
#include "core/json_writer.h"
#include "core/nav_json.h"
#include "core/nav_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace vexlo;

// Holds two ways of writing JSON to the same bytes: building a Qt JSON tree and printing it, and
// writing the text straight from the navigation records. One slot pins the printed format against
// a literal. The other is driven by a table of navigation texts: each is parsed into records,
// written both ways and compared, then read back by Qt's parser. The literal matters because the
// comparison alone would still pass if both writers changed their format together.
class TestJsonWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tree_text_format();
    void records_text_matches_tree_text_data();
    void records_text_matches_tree_text();
};

void TestJsonWriter::tree_text_format()
{
    // The keys are given out of order on purpose: QJsonObject keeps them sorted, so the expected
    // text starts with "b" and ends with the non-ASCII key.
    const QJsonObject o{{"数", QJsonArray{1, -7, 2.5, 1e-7, 1e20, 0.1}},
                        {"e", QJsonArray()},
                        {"o", QJsonObject()},
                        {"s", QStringLiteral("引号\"反斜杠\\\t\n\x01 é 😀")},
                        {"n", QJsonValue::Null},
                        {"b", QJsonArray{true, false, QJsonObject{{"k", QJsonArray{QJsonArray()}}}}}};
    QCOMPARE(to_json_text(o), QByteArray("{\n"
                                         "  \"b\": [\n"
                                         "    true,\n"
                                         "    false,\n"
                                         "    {\n"
                                         "      \"k\": [\n"
                                         "        []\n"
                                         "      ]\n"
                                         "    }\n"
                                         "  ],\n"
                                         "  \"e\": [],\n"
                                         "  \"n\": null,\n"
                                         "  \"o\": {},\n"
                                         "  \"s\": \"引号\\\"反斜杠\\\\\\t\\n\\u0001 é 😀\",\n"
                                         "  \"数\": [\n"
                                         "    1,\n"
                                         "    -7,\n"
                                         "    2.5,\n"
                                         "    1e-07,\n"
                                         "    1e+20,\n"
                                         "    0.1\n"
                                         "  ]\n"
                                         "}\n"));
    // Drives the writer directly, without a tree; an empty top-level array must stay on one line
    // and still end with a newline.
    QByteArray empty;
    JsonWriter w(&empty);
    w.begin_array();
    w.end_array();
    w.finish();
    QCOMPARE(empty, QByteArray("[]\n"));
}

void TestJsonWriter::records_text_matches_tree_text_data()
{
    QTest::addColumn<QByteArray>("nav");
    QTest::addColumn<bool>("shadow_keys"); // extra keys named like absent record keys

    QTest::newRow("no columns") << QByteArray("[]") << false;
    QTest::newRow("bare column") << QByteArray(R"([{"id": "nav-1"}])") << false;
    // The raw string leaves the backslashes for the JSON parser to decode. The unknown keys are
    // named to sort before, among and after the record's own: "aaa_first" precedes "id",
    // "m_between" falls between "id" and "memo", and "zzz_last" follows "path". Text written
    // straight from a record therefore has to merge both sets of keys in order to match the sorted
    // tree.
    QTest::newRow("full column, non-ASCII and escapes") << QByteArray(R"([{
        "id": "nav-1", "name": "常用\"工具\"", "module": "首页", "order": 3, "icon": "🔧",
        "type": "about", "page_type": "grid", "memo": "第一行\n第二行\ttab \\ \u0001", "protected": false,
        "remote_url": "https://example.org/a?b=1&c=é",
        "l3_tabs": [{"id": "l3-1", "name": "标签", "order": -2, "tools": [
            {"id": "it-1", "name": "工具", "path": "C:\\Program Files\\x.exe", "memo": "",
             "aaa_first": 1, "m_between": [1.5, -0.25, 1e-9, 123456789012], "zzz_last": {"k": null}},
            {"id": "it-2", "content_type": "text", "content": "😀 surrogate pair"}]},
            {"id": "l3-2", "tools": [], "extra_obj": {}}],
        "widgets": [{"id": "w-1", "type": "datedisplay", "order": 0, "visible": false,
                     "city": "北京", "list": [], "nested": {"a": {"b": [true, null]}}}],
        "bookmarks": [{"id": "b-1", "title": "旧标题", "link": "https://x.org", "order": "7"}],
        "posts": [{"title": "帖子", "n": 2}], "custom": "kept", "Upper": 1}])")
                                                        << false;
    // An empty array and a missing one must stay distinct: the first record keeps four empty
    // arrays, the second must not gain them.
    QTest::newRow("empty arrays kept, absent arrays left out")
        << QByteArray(R"([{"id": "a", "l3_tabs": [], "widgets": [], "bookmarks": [], "posts": []},
                          {"id": "b", "protected": true}])")
        << false;
    // The memo is present but empty here, and the checks at the end expect the extra value in its
    // place, so an empty memo counts as absent when written.
    QTest::newRow("extra keys shadowing absent record keys")
        << QByteArray(R"([{"id": "nav-1", "memo": ""}])") << true;
}

void TestJsonWriter::records_text_matches_tree_text()
{
    QFETCH(QByteArray, nav);
    QFETCH(bool, shadow_keys);
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(nav, &pe);
    QVERIFY2(pe.error == QJsonParseError::NoError, qPrintable(pe.errorString()));
    const QList<NavItemPtr> records = nav_items_from_json(doc.array());
    // Taking the first record relies on the row holding at least one; the row with an empty list
    // leaves the flag false.
    if (shadow_keys) {
        // Keys that from_json never leaves in `extra`, but code may put there: an absent record key
        // leaves them as they are, a present one replaces them.
        records.first()->extra.insert("type", "from extra");
        records.first()->extra.insert("memo", "from extra");
        records.first()->extra.insert("name", "from extra");
        records.first()->name = QStringLiteral("名");
    }

    const QJsonArray tree = nav_items_to_json(records);
    const QByteArray text = nav_items_json_text(records);
    // Comparing bytes rather than parsed values also catches differences in key order, spacing,
    // escapes and number format.
    QCOMPARE(text, to_json_text(tree));
    const QJsonDocument back = QJsonDocument::fromJson(text, &pe);
    QVERIFY2(pe.error == QJsonParseError::NoError, qPrintable(pe.errorString()));
    // Parsing the text again shows that it is valid JSON with the same values, which equal bytes
    // from two writers would not prove.
    QCOMPARE(back.array(), tree);
    // The comparisons above only show that both writers agree; these checks settle which value
    // wins when a record key and an extra key share a name.
    if (shadow_keys) {
        const QJsonObject first = back.array().first().toObject();
        QCOMPARE(first.value("type").toString(), QStringLiteral("from extra"));
        QCOMPARE(first.value("memo").toString(), QStringLiteral("from extra"));
        QCOMPARE(first.value("name").toString(), QStringLiteral("名"));
    }
}

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "tst_json_writer.moc"
