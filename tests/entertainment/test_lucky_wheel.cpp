// The random game picker: colour table and game list rules, the modes' geometry, and the page's
// behaviour without a server (fallback list, busy rules, result dialog hand-over, pause while hidden,
// one cover fetch per address).
#include "entertainment/lucky_wheel.h"
#include "entertainment/thread_reaper.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

using namespace vexlo;
using namespace vexlo::games;

// Tests the random game picker at two levels: free functions that turn an id, a server body, a
// window size or a tick number into plain values, and a live LuckyWheelPage whose modes run on
// real timers. Each table-driven slot has a matching _data slot that fills its rows, and Qt runs
// the slot once per row. The mode tests show the page and wait for it to be exposed before they
// start anything, because a hidden mode may stand still, then follow it from start to the result
// dialog the page opens. Every page test builds its own page, so no game list, fetch count or open
// dialog carries over from one to the next.
Q_DECLARE_METATYPE(QJsonValue)

namespace {

// Written out here because M_PI is not part of standard C++ and is missing on some compilers.
constexpr double PI = 3.14159265358979323846;

GameEntry game(int id, const QString &name, const QString &image = QString())
{
    return GameEntry{
        {QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("image"), image}};
}

// Keeps the order of the list, so comparing its result with an expected list checks the order of
// the entries as well as which ones are there.
QStringList names_of(const QVector<GameEntry> &list)
{
    QStringList out;
    for (const GameEntry &g : list)
        out << g.value(QStringLiteral("name")).toString();
    return out;
}

} // namespace

class TestLuckyWheel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once, after the last test slot and while the application object still exists, so
    // threads that outlived their page are joined before the process winds down.
    void cleanupTestCase() { join_abandoned_threads(); }

    // The colour is the whole part of a numeric id modulo 7, moved into 0..6 when negative. For
    // example, -9 leaves -2 in C++, and adding 7 gives index 5. Anything that is not a JSON number
    // counts as index 0, the same colour as ids 0 and 7.
    void colour_table_data()
    {
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<QString>("colour");
        QTest::newRow("0") << QJsonValue(0) << "#ff4757";
        QTest::newRow("9 mod 7 = 2") << QJsonValue(9) << "#ffd32a";
        QTest::newRow("6 last colour") << QJsonValue(6) << "#ff6b81";
        QTest::newRow("7 wraps") << QJsonValue(7) << "#ff4757";
        QTest::newRow("-1 stays positive") << QJsonValue(-1) << "#ff6b81";
        QTest::newRow("-9") << QJsonValue(-9) << "#9b59b6";
        // 10.7 is cut to 10, and 10 mod 7 is 3. Rounding to 11 would pick index 4 instead.
        QTest::newRow("fraction cut") << QJsonValue(10.7) << "#2e86de";
        QTest::newRow("text id") << QJsonValue(QStringLiteral("abc")) << "#ff4757";
        QTest::newRow("numeric text is not a number") << QJsonValue(QStringLiteral("3")) << "#ff4757";
        QTest::newRow("null") << QJsonValue() << "#ff4757";
        // 1e15 + 3 does not fit an int but is exact in a double, so the remainder has to be taken
        // before narrowing. 1e15 leaves 6 when divided by 7, and with the 3 added the index is 9
        // mod 7 = 2.
        QTest::newRow("huge") << QJsonValue(1e15 + 3)
                              << QColor(lot_colors().at(int(std::fmod(1e15 + 3, 7)))).name();
    }
    void colour_table()
    {
        QFETCH(QJsonValue, id);
        QFETCH(QString, colour);
        QCOMPARE(lot_color_for(id).name(), colour);
        // The expected values in the rows rest on this size. An added or removed colour shifts the
        // index of nearly every id, so the rows have to change with it.
        QCOMPARE(lot_colors().size(), 7);
    }

    // An unusable answer gives an empty list and not an error, which is what lets the page fall
    // back to its built-in entries. The games must sit in a list under "data"; a bare top-level
    // list is not accepted even when its entries are well formed.
    void game_list_answers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("two games") << QByteArray(R"({"data":[{"id":1,"name":"A"},{"id":2,"name":"B"}]})")
                                   << QStringList{"A", "B"};
        QTest::newRow("empty list") << QByteArray(R"({"data":[]})") << QStringList();
        QTest::newRow("data not a list") << QByteArray(R"({"data":{"id":1}})") << QStringList();
        QTest::newRow("top-level list") << QByteArray(R"([{"id":1,"name":"A"}])") << QStringList();
        QTest::newRow("not JSON") << QByteArray("<html>502</html>") << QStringList();
        // One bad entry costs that entry alone: the number and the text are passed over and the
        // object after them is still read.
        QTest::newRow("entries that are not objects are skipped")
            << QByteArray(R"({"data":[3,"x",{"id":4,"name":"C"}]})") << QStringList{"C"};
        // An undecodable byte inside a string is dropped instead of failing the whole answer.
        QTest::newRow("bad UTF-8 byte")
            << QByteArray("{\"data\":[{\"id\":1,\"name\":\"Ga\xffme\"}]}") << QStringList{"Game"};
    }
    void game_list_answers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, names);
        QCOMPARE(names_of(parse_game_list(body)), names);
    }

    void page_keeps_fallback_without_a_usable_list()
    {
        LuckyWheelPage page(nullptr, QString());
        const QStringList fallback{QStringLiteral("抽个游戏玩玩"), QStringLiteral("不知道玩什么？")};
        QCOMPARE(names_of(page.games()), fallback);
        // An empty list passed to set_games means "nothing usable", not "show nothing", so a
        // failed fetch can be handed over without a special case.
        page.set_games(parse_game_list(R"({"data":[]})"));
        QCOMPARE(names_of(page.games()), fallback);
        page.set_games({game(5, QStringLiteral("X"))});
        QCOMPARE(names_of(page.games()), QStringList{QStringLiteral("X")});
        // A later failure restores the fallback entries rather than leaving nothing to pick.
        page.set_games({});
        QCOMPARE(names_of(page.games()), fallback);
        // Draws often enough that both fallback entries turn up. If each has an even chance, 200
        // draws miss one of them with a probability of about 2 to the power -199. The result of
        // pick() is dereferenced directly, which holds because the fallback keeps the list from
        // being empty.
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i)
            seen.insert(page.pick()->value(QStringLiteral("name")).toString());
        QCOMPARE(seen, QSet<QString>(fallback.begin(), fallback.end()));
        // A name made of blanks counts as missing and is shown as a question mark.
        QCOMPARE(game_display_name(game(3, QStringLiteral("  "))), QStringLiteral("?"));
    }

    // Three buckets sit 120 degrees apart on a circle and sin θ measures how near each one is. At
    // rest bucket 0 has sin θ = 1 and the other two have -0.5. Screen y grows downwards, so the
    // nearest bucket is also the lowest.
    void lot_geometry()
    {
        const QSize size(1000, 600);
        // The smaller of the two limits wins: 240 from the width against 114 from the height. The
        // front bucket is then centred at y = 0.42 * 600 + 114 = 366.
        const double radius = std::min(0.24 * 1000, 0.19 * 600); // 114
        // 6π is three full turns, which has to give the same picture as no rotation. Positions are
        // compared with a tolerance because the sines of large angles carry rounding errors.
        for (double rotation : {0.0, 6 * PI}) {
            const QVector<LotBucket> b = lot_buckets(size, rotation);
            QCOMPARE(b.size(), 3);
            // Painted back to front: the front bucket (bucket 0 at rest) comes last and is largest.
            QCOMPARE(b.last().index, 0);
            QVERIFY(b.last().front);
            QVERIFY(!b[0].front && !b[1].front);
            QVERIFY(std::abs(b.last().pos.x() - 500) < 1e-6);
            QVERIFY(std::abs(b.last().pos.y() - (0.42 * 600 + radius)) < 1e-6);
            QVERIFY(std::abs(b.last().scale - 1.12) < 1e-9);
            QVERIFY(!b.last().dark);
            QVERIFY(b[0].dark && b[1].dark); // sin θ = −0.5: scale 0.925
            for (int i = 1; i < 3; ++i)
                QVERIFY(std::sin(b[i - 1].theta) <= std::sin(b[i].theta));
        }
        // Half a turn: bucket 0 is at the back, and nothing is the front.
        const QVector<LotBucket> half = lot_buckets(size, PI);
        QCOMPARE(half.first().index, 0);
        // With bucket 0 at sin θ = -1 the other two share sin θ = 0.5, so neither has reached the
        // front place.
        for (const LotBucket &x : half)
            QVERIFY(!x.front);
    }

    // The small sizes matter most. At a height of 520 the usual hint top is 0.68 * 520 - 12 =
    // 341.6 and its 24 px end at 365.6, while the button begins at 0.8 * 520 - 62 = 354, so the
    // hint has to move elsewhere.
    void lot_hint_clear_of_the_buckets_data()
    {
        QTest::addColumn<QSize>("size");
        // The page at the window's usual sizes, a tall narrow one and the smallest window.
        QTest::newRow("1138x778") << QSize(1138, 778);
        QTest::newRow("1380x940") << QSize(1380, 940);
        QTest::newRow("600x900") << QSize(600, 900);
        QTest::newRow("540x520") << QSize(540, 520);
    }

    void lot_hint_clear_of_the_buckets()
    {
        QFETCH(QSize, size);
        // PickModePage::button_rect
        const QRectF button(size.width() / 2.0 - 62, 0.8 * size.height() - 62, 124, 124);
        const double top = lot_hint_top(size, 0, button);
        const QRectF hint(0, top, size.width(), 24);
        for (const LotBucket &b : lot_buckets(size, 0))
            QVERIFY2(!hint.intersects(lot_bucket_body(b)),
                     qPrintable(QString("bucket %1 bottom %2, hint top %3")
                                    .arg(b.index)
                                    .arg(lot_bucket_body(b).bottom())
                                    .arg(top)));
        QVERIFY2(!hint.intersects(button),
                 qPrintable(QString("button top %1, hint top %2").arg(button.top()).arg(top)));
        QVERIFY(hint.bottom() <= size.height());
        // Its words point at the button from where it stands.
        const QString text = lot_hint_text(top, button);
        // The words have to follow the place in both directions: "下方" (below) exactly when the
        // hint ends above the button, "上方" (above) exactly when it starts under it.
        QCOMPARE(text.contains(QStringLiteral("下方")), hint.bottom() <= button.top());
        QCOMPARE(text.contains(QStringLiteral("上方")), hint.top() >= button.bottom());
        // With room to spare it keeps its place at 0.68 of the height.
        if (lot_bucket_body(lot_buckets(size, 0).last()).bottom() + 2 < 0.68 * size.height() - 12 &&
            0.68 * size.height() - 12 < button.top() - 26)
            QCOMPARE(top, 0.68 * size.height() - 12);
    }

    // The stick climbs by 7 per tick, from 23 at tick 1 to 72 at tick 8, then sinks by 2.2 per
    // tick from tick 9. Tick 17 gives 72 - 17.6 = 54.4; one more step would give 52.2, but tick 18
    // ends at exactly 52.
    void lot_stick_schedule_data()
    {
        QTest::addColumn<int>("tick");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("hops");
        QTest::addColumn<bool>("done");
        QTest::newRow("1") << 1 << 23.0 << true << false;
        QTest::newRow("8 highest") << 8 << 72.0 << true << false;
        QTest::newRow("9 settles") << 9 << 72.0 << false << false;
        QTest::newRow("17") << 17 << 72 - 8 * 2.2 << false << false;
        QTest::newRow("18 ends") << 18 << 52.0 << false << true;
    }
    void lot_stick_schedule()
    {
        QFETCH(int, tick);
        QFETCH(double, height);
        QFETCH(bool, hops);
        QFETCH(bool, done);
        const LotStickStep s = lot_stick_step(tick);
        QVERIFY(std::abs(s.height - height) < 1e-9);
        QCOMPARE(s.hop != 0, hops);
        QCOMPARE(s.done, done);
    }

    void flip_and_dice_geometry()
    {
        const QVector<QRect> cards = flip_card_rects(QSize(800, 600));
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards[0], QRect(198, 167, 112, 156)); // 404 px row centred; 358 px area from y 66
        // QRect::right() is left + width - 1, so the extra 1 is needed to get the true gap of 34
        // px between two cards.
        QCOMPARE(cards[1].left() - cards[0].right() - 1, 34);
        QCOMPARE(cards[2].right() + 1, 800 - 198);
        const QVector<QRect> dice = dice_rects(QSize(800, 600));
        QCOMPARE(dice.size(), 2);
        // Two dice of 86 px and a gap of 38 px make a row of 210 px, which starts at (800 - 210) /
        // 2 = 295.
        QCOMPARE(dice[0], QRect(295, 62 + (362 - 86) / 2, 86, 86));
        QCOMPARE(dice[1].left() - dice[0].right() - 1, 38);
        QCOMPARE(flip_squeeze(0), 1.0);
        QCOMPARE(flip_squeeze(0.5), 0.05); // never collapses to nothing
        QVERIFY(std::abs(flip_squeeze(1) - 1.0) < 1e-9);
        for (int face = 1; face <= 6; ++face) {
            const QVector<QPointF> pips = die_pips(face);
            QCOMPARE(pips.size(), face);
            // Compares each pair of pips once. The right number of pips is not enough, as two on
            // the same spot would look like one.
            for (int i = 0; i < pips.size(); ++i)
                for (int j = i + 1; j < pips.size(); ++j)
                    QVERIFY(pips[i] != pips[j]);
        }
        // Shaking: 15 fast, 8 slower, 4 still ticks, then the last one.
        int total = 0;
        // Adds up the delays of the ticks before the last one, 750 + 880 + 640 = 2270 ms in all.
        // Tick 20 falls in the slower phase and is still tilted; tick 25 falls in the still phase
        // and has no sideways shift.
        for (int t = 1; t <= 27; ++t) {
            QVERIFY(!dice_tick(t).last);
            total += dice_tick(t).interval_ms;
        }
        QVERIFY(dice_tick(28).last);
        QCOMPARE(total, 15 * 50 + 8 * 110 + 4 * 160);
        QCOMPARE(dice_tick(20).tilt, 5);
        QCOMPARE(dice_tick(25).dx, 0);
    }

    void lot_ignores_start_while_rotating_and_shows_result()
    {
        LuckyWheelPage page(nullptr, QString());
        page.resize(700, 520);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *lot = qobject_cast<LotPage *>(page.mode(0));
        QVERIFY(lot);
        // The spy has to be connected before start(), so that no finished signal is missed and a
        // second one would show up in the count.
        QSignalSpy done(lot, &PickModePage::finished);
        lot->start();
        QTRY_VERIFY(lot->rotation() > 1.0);
        const double before = lot->rotation();
        lot->start(); // while rotating: nothing restarts
        QTest::qWait(50);
        // A restart would throw the angle back towards zero, so an angle that has not dropped
        // shows that the second start() was ignored.
        QVERIFY(lot->rotation() >= before);
        QVERIFY(lot->is_busy());
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 8000);
        QVERIFY(!lot->is_busy());
        QCOMPARE(lot->stick_height(), 52.0);
        QVERIFY(page.dialog());
        QVERIFY(page.dialog()->isModal());
        const QString name = page.dialog()->name_text();
        // No list was set, so the picked name has to be one of the fallback entries; which one is
        // left to chance.
        QVERIFY(names_of(lot_fallback()).contains(name));
        // Closing the result resets every mode.
        page.dialog()->reject();
        QTRY_VERIFY(!page.dialog());
        QCOMPARE(lot->stick_height(), 0.0);
    }

    void flip_second_card_replaces_the_open_result()
    {
        LuckyWheelPage page(nullptr, QString());
        // With a single game every card gives the same name, which makes the dialog text
        // predictable.
        page.set_games({game(9, QStringLiteral("九"))});
        page.resize(700, 520);
        page.show();
        page.select_mode(1);
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *flip = qobject_cast<FlipPage *>(page.mode(1));
        QVERIFY(flip);
        flip->click_card(0);
        QVERIFY(flip->is_busy());
        QCOMPARE(flip->hint(), QStringLiteral("翻牌中…"));
        flip->click_card(1); // ignored while busy
        QCOMPARE(flip->progress(1), 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(page.dialog(), 3000);
        // A QPointer turns null when its dialog is deleted. That lets the test tell a new dialog
        // from the old one and then wait for the old one to be gone.
        QPointer<WinDialog> first = page.dialog();
        QCOMPARE(first->name_text(), QStringLiteral("九"));
        QCOMPARE(flip->hint(), QStringLiteral("🎉 翻出结果啦！关闭弹窗后可继续"));
        flip->click_card(0); // already face up
        QVERIFY(!flip->is_busy());
        flip->click_card(1);
        QVERIFY(flip->is_busy());
        QTRY_VERIFY_WITH_TIMEOUT(page.dialog() && page.dialog() != first, 3000);
        QTRY_VERIFY(!first);
        // The replaced dialog did not reset the modes: the first card is still face up.
        QCOMPARE(flip->progress(0), 1.0);
        // Closing the dialog that is current does reset the modes, unlike the replacement above,
        // so the first card turns back.
        page.dialog()->reject();
        QTRY_COMPARE(flip->progress(0), 0.0);
        QCOMPARE(flip->hint(), QStringLiteral("🂠 点击任意一张牌，翻出你的游戏"));
    }

    void dice_pauses_while_hidden()
    {
        LuckyWheelPage page(nullptr, QString());
        page.resize(700, 520);
        page.show();
        page.select_mode(2);
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *dice = qobject_cast<DicePage *>(page.mode(2));
        dice->start();
        QTRY_VERIFY(dice->tick_count() >= 2);
        page.select_mode(0); // the dice page is hidden behind the first mode
        const int at_hide = dice->tick_count();
        // 300 ms is longer than the slowest dice interval of 160 ms, so at least one tick would
        // have arrived if the timer were still running.
        QTest::qWait(300);
        QCOMPARE(dice->tick_count(), at_hide);
        // Hiding pauses the throw and does not cancel it: the mode stays busy and carries on from
        // the same tick when it is shown again, up to tick 28.
        QVERIFY(dice->is_busy());
        QSignalSpy done(dice, &PickModePage::finished);
        page.select_mode(2);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 6000);
        QCOMPARE(dice->tick_count(), 28);
        QVERIFY(page.dialog());
    }

    void a_cover_address_is_fetched_once()
    {
        LuckyWheelPage page(nullptr, QString());
        // A refused port: the fetch fails, and failing does not make it fetch again.
        const QString image = QStringLiteral("http://127.0.0.1:9/cover.png");
        page.show_result(game(1, QStringLiteral("A"), image));
        QCOMPARE(page.cover_fetches(), 1);
        // The leading blanks are trimmed before the address is looked up, so this counts as the
        // address already tried, although the game is a different one.
        page.show_result(game(2, QStringLiteral("B"), QStringLiteral("  ") + image));
        QCOMPARE(page.cover_fetches(), 1);
        QVERIFY(!page.dialog()->has_cover());
        // Addresses other than web ones are never fetched.
        page.show_result(game(3, QStringLiteral("C"), QStringLiteral("file:///etc/passwd")));
        QCOMPARE(page.cover_fetches(), 1);
        // Nothing picked: no dialog change.
        QPointer<WinDialog> open = page.dialog();
        page.show_result(std::nullopt);
        QCOMPARE(page.dialog(), open.data());
    }
};

QTEST_MAIN(TestLuckyWheel)
#include "test_lucky_wheel.moc"
