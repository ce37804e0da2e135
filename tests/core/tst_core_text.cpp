// LRC lyrics parsing and record identifiers.
#include "core/ids.h"
#include "core/lrc.h"

#include <QRegularExpression>
#include <QtTest>

using namespace vexlo;

// Checks the LRC parser against a table of texts and the timed lines expected from them, then
// checks the form and spread of generated ids. Qt Test calls the data slot first and runs the
// parsing slot once per row, where each column is fetched by name. Declaring the list type to the
// meta-type system lets the expected lines be stored in that table.
Q_DECLARE_METATYPE(QList<vexlo::LrcLine>)

class TestCoreText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_lrc_data();
    void parse_lrc();
    void new_id_form();
};

void TestCoreText::parse_lrc_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<LrcLine>>("expected");
    QTest::newRow("several tags, letter tags and empty text")
        << "[00:01.50][01:02]Hello\n[ar:Someone]\n[00:03.00]\n"
        << QList<LrcLine>{{1.5, "Hello"}, {62.0, "Hello"}};
    // Both lines at 10 seconds come out as a before b although the text has b first, so equal
    // times are ordered by their text.
    QTest::newRow("carriage returns and sorting")
        << "[00:10]b\r\n[00:05]a\r\n[00:10]a\r\n" << QList<LrcLine>{{5.0, "a"}, {10.0, "a"}, {10.0, "b"}};
    QTest::newRow("tag in the middle is removed") << "[00:02]你[00:03]好" << QList<LrcLine>{{2.0, "你好"}, {3.0, "你好"}};
    // 123 * 60 + 4.25 = 7384.25 seconds.
    QTest::newRow("long minutes and fractions") << "  [123:04.25] x  " << QList<LrcLine>{{7384.25, "x"}};
    QTest::newRow("no tags") << "plain text\n\n" << QList<LrcLine>{};
    QTest::newRow("malformed tag keeps its text, has no time") << "[0a:01]text" << QList<LrcLine>{};
}

void TestCoreText::parse_lrc()
{
    QFETCH(QString, text);
    QFETCH(QList<LrcLine>, expected);
    QCOMPARE(vexlo::parse_lrc(text), expected);
}

void TestCoreText::new_id_form()
{
    const QRegularExpression re("^it-[0-9a-f]{8}$");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = new_id("it-");
        QVERIFY2(re.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
    }
    // The set drops duplicates, so at least 196 of the 200 ids must differ.
    QVERIFY(seen.size() > 195);
}

QTEST_GUILESS_MAIN(TestCoreText)
#include "tst_core_text.moc"
