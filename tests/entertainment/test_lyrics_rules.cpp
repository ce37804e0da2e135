// The lyrics rules the music features rely on: lines out of order, several time tags on one line,
// offset and other letter tags, empty lines and a byte order mark in front of a downloaded text.
#include "core/lrc.h"

#include <QtTest>

using vexlo::LrcLine;

Q_DECLARE_METATYPE(QList<vexlo::LrcLine>)

class TestLyricsRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<LrcLine>>("expected");
        QTest::newRow("out of order lines are sorted by time")
            << QStringLiteral("[01:00.00]c\n[00:20.50]b\n[00:05]a\n")
            << QList<LrcLine>{{5.0, "a"}, {20.5, "b"}, {60.0, "c"}};
        QTest::newRow("several stamps on one line give one entry each, merged in time order")
            << QStringLiteral("[00:30][00:10][01:10]副歌\n[00:20]主歌\n")
            << QList<LrcLine>{{10.0, "副歌"}, {20.0, "主歌"}, {30.0, "副歌"}, {70.0, "副歌"}};
        // An offset tag is a letter tag: it is not a lyric line and does not move the times.
        QTest::newRow("offset tag is neither a line nor a shift")
            << QStringLiteral("[offset:+500]\n[ti:歌名]\n[00:01.00]一\n") << QList<LrcLine>{{1.0, "一"}};
        QTest::newRow("empty and blank lines between lines")
            << QStringLiteral("[00:01]a\n\n   \n\t\n[00:02]b") << QList<LrcLine>{{1.0, "a"}, {2.0, "b"}};
        QTest::newRow("time tag with no text is skipped")
            << QStringLiteral("[00:01]a\n[00:02]   \n[00:03]b") << QList<LrcLine>{{1.0, "a"}, {3.0, "b"}};
        // A text saved with a byte order mark must not carry it into the first lyric line.
        QTest::newRow("byte order mark in front")
            << (QString(QChar(0xFEFF)) + QStringLiteral("[00:01.00]第一句\r\n[00:02.00]第二句"))
            << QList<LrcLine>{{1.0, "第一句"}, {2.0, "第二句"}};
        QTest::newRow("byte order mark before a letter tag")
            << (QString(QChar(0xFEFF)) + QStringLiteral("[ar:某人]\n[00:04]x")) << QList<LrcLine>{{4.0, "x"}};
        QTest::newRow("three-digit fraction")
            << QStringLiteral("[00:01.125]x") << QList<LrcLine>{{1.125, "x"}};
        QTest::newRow("nothing but an empty text") << QString() << QList<LrcLine>{};
    }
    void rules()
    {
        QFETCH(QString, text);
        QFETCH(QList<LrcLine>, expected);
        const QList<LrcLine> got = vexlo::parse_lrc(text);
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i) {
            QVERIFY2(qFuzzyCompare(got[i].first + 1, expected[i].first + 1), qPrintable(QString::number(i)));
            QCOMPARE(got[i].second, expected[i].second);
        }
    }
};

QTEST_MAIN(TestLyricsRules)
#include "test_lyrics_rules.moc"
