// FlowLayout: placement table (wrapping, margins, spacing, row heights), height for width, hidden
// items, and the item operations.
#include "ui/flow_layout.h"
#include "ui/tool_card.h"

#include "test_box.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QtTest>

using vexlo::FlowLayout;

// Drives FlowLayout directly and compares the widget rectangles and heights it produces with
// numbers worked out by hand. HintWidget and make_card supply children of fixed size, so the
// expected positions do not depend on fonts or styles. The placement test runs once for each row
// of its data table, while the other tests build their own small layout. Tests that need Qt to
// activate the layout by itself show the container and wait for it; the rest call setGeometry on a
// container that is not shown. The two declarations here let lists of sizes and points travel as
// test data columns.
Q_DECLARE_METATYPE(QList<QSize>)
Q_DECLARE_METATYPE(QList<QPoint>)

namespace {

// A widget that reports its size only through its size hint.
class HintWidget : public QWidget
{
public:
    HintWidget(QSize hint, QWidget *parent) : QWidget(parent), m_hint(hint) {}
    QSize sizeHint() const override { return m_hint; }
    // Both hints report the same size, so the expected numbers hold whichever of the two the
    // layout asks for.
    QSize minimumSizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

// A card-like widget: its size hint lies, its card size does not.
QWidget *make_card(QSize card, QWidget *parent)
{
    // The 5 by 5 hint is a decoy: a layout that measured this widget by its hint would give it a 5
    // by 5 rectangle, and the geometry checks in placement() would fail. The real size travels in
    // the two dynamic properties set below.
    auto *w = new HintWidget(QSize(5, 5), parent);
    w->setProperty("card_width", card.width());
    w->setProperty("card_height", card.height());
    return w;
}

} // namespace

class TestFlowLayout : public QObject
{
    Q_OBJECT

private slots:
    void placement_data();
    void placement();
    void real_cards_one_per_row();
    void hidden_items_keep_their_place();
    void measuring_does_not_move_items();
    void item_operations();
    void set_spacing_relayouts();
    void minimum_size_and_policy();
    void no_container_means_no_margins();
    void destroying_the_layout_keeps_the_widgets();
};

void TestFlowLayout::placement_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QList<QSize>>("cards");
    QTest::addColumn<QList<QPoint>>("positions");
    QTest::addColumn<int>("height");

    const QSize icon(130, 170);
    // The usable width is 300 - 2 * 16 = 268. A second card would span 158 to 288, so it wraps,
    // and each row starts 170 + 12 = 182 below the one before: 16, 198, 380.
    QTest::newRow("300 wide, one icon card per row")
        << 300 << 16 << 12 << QList<QSize>{icon, icon, icon} << QList<QPoint>{{16, 16}, {16, 198}, {16, 380}}
        << 380 + 170 + 16;
    // x is compared with the usable width, so the fourth card (ending at 572 > 568) wraps even
    // though it would end before the right margin (584).
    QTest::newRow("row ends one left margin short")
        << 600 << 16 << 12 << QList<QSize>{icon, icon, icon, icon, icon}
        << QList<QPoint>{{16, 16}, {158, 16}, {300, 16}, {16, 198}, {158, 198}} << 198 + 170 + 16;
    // The third item would end at 320 and wraps. Its row starts below the 80 high item, not the 50
    // high one: 80 + 10 = 90, and 90 + 30 gives the height of 120.
    QTest::newRow("row height is the tallest item")
        << 250 << 0 << 10 << QList<QSize>{{100, 50}, {100, 80}, {100, 30}}
        << QList<QPoint>{{0, 0}, {110, 0}, {0, 90}} << 120;
    // A 500 wide item can never fit in 184, so wrapping it would only leave an empty row above. It
    // stays at the top and the next item goes to 8 + 40 + 8 = 56.
    QTest::newRow("first item of a row is never wrapped")
        << 200 << 8 << 8 << QList<QSize>{{500, 40}, {50, 20}} << QList<QPoint>{{8, 8}, {8, 56}}
        << 56 + 20 + 8;
    // The usable width is 200. The second item ends at 100 + 100 = 200, which is still allowed;
    // the third would end at 201 and wraps, so the limit itself counts as fitting.
    QTest::newRow("exact fit stays on the row")
        << 220 << 10 << 0 << QList<QSize>{{90, 10}, {100, 10}, {1, 10}}
        << QList<QPoint>{{10, 10}, {100, 10}, {10, 20}} << 40;
    QTest::newRow("empty layout is its margins") << 300 << 8 << 8 << QList<QSize>{} << QList<QPoint>{} << 16;
}

void TestFlowLayout::placement()
{
    QFETCH(int, width);
    QFETCH(int, margin);
    QFETCH(int, spacing);
    QFETCH(QList<QSize>, cards);
    QFETCH(QList<QPoint>, positions);
    QFETCH(int, height);

    QWidget container;
    auto *layout = new FlowLayout(&container, margin, spacing);
    QList<QWidget *> widgets;
    for (int i = 0; i < cards.size(); ++i) {
        // Alternate card-sized widgets and plain size-hint widgets: both must be measured alike.
        QWidget *w = i % 2 ? static_cast<QWidget *>(new HintWidget(cards[i], &container))
                           : make_card(cards[i], &container);
        layout->addWidget(w);
        widgets << w;
    }
    // The height is asked for before any geometry is set, so the answer cannot lean on an earlier
    // placement.
    QCOMPARE(layout->heightForWidth(width), height);
    layout->setGeometry(QRect(0, 0, width, height));
    for (int i = 0; i < widgets.size(); ++i)
        QCOMPARE(widgets[i]->geometry(), QRect(positions[i], cards[i]));
}

void TestFlowLayout::real_cards_one_per_row()
{
    // Declared first so that the temporary configuration is in place before the cards are built
    // and is torn down after the container.
    TestBox box;
    QWidget container;
    auto *layout = new FlowLayout(&container, 16, 12);
    QList<vexlo::ToolCard *> cards;
    for (int i = 0; i < 2; ++i) {
        cards << new vexlo::ToolCard(std::make_shared<vexlo::Item>(), QStringLiteral("icon"));
        layout->addWidget(cards.last());
    }
    container.resize(300, 600);
    container.show();
    QVERIFY(QTest::qWaitForWindowExposed(&container));
    layout->activate();
    QCOMPARE(cards[0]->geometry(), QRect(16, 16, 130, 170));
    QCOMPARE(cards[1]->geometry(), QRect(16, 198, 130, 170));
    QCOMPARE(layout->heightForWidth(300), 198 + 170 + 16);
    // At 600 both cards fit side by side, so only one row counts.
    QCOMPARE(layout->heightForWidth(600), 16 + 170 + 16);
}

void TestFlowLayout::hidden_items_keep_their_place()
{
    QWidget container;
    auto *layout = new FlowLayout(&container, 0, 10);
    QWidget *a = make_card({50, 50}, &container);
    QWidget *b = make_card({50, 50}, &container);
    QWidget *c = make_card({50, 50}, &container);
    layout->addWidget(a);
    layout->addWidget(b);
    layout->addWidget(c);
    b->hide();
    layout->setGeometry(QRect(0, 0, 500, 100));
    // The hidden widget still takes its slot: 2 * (50 + 10) = 120. Had it been skipped, c would
    // sit at 60, where b is expected once it is shown again.
    QCOMPARE(c->geometry().topLeft(), QPoint(120, 0));
    b->show();
    layout->setGeometry(QRect(0, 0, 500, 100));
    QCOMPARE(b->geometry().topLeft(), QPoint(60, 0));
}

void TestFlowLayout::measuring_does_not_move_items()
{
    QWidget container;
    auto *layout = new FlowLayout(&container, 4, 4);
    QWidget *a = make_card({100, 20}, &container);
    QWidget *b = make_card({100, 20}, &container);
    layout->addWidget(a);
    layout->addWidget(b);
    layout->setGeometry(QRect(0, 0, 400, 100));
    const QRect before = b->geometry();
    // With 142 usable, the second item would end at 208 and wraps, giving two rows. At 400 both
    // sat in one row, so a measurement that also placed the items would move b and fail the next
    // check.
    QCOMPARE(layout->heightForWidth(150), 4 + 20 + 4 + 20 + 4);
    QCOMPARE(b->geometry(), before);
    QVERIFY(layout->hasHeightForWidth());
}

void TestFlowLayout::item_operations()
{
    QWidget container;
    auto *layout = new FlowLayout(&container, 0, 0);
    // Created without a parent, so the parent check below can only pass if inserting the widget
    // adopts it.
    QWidget *a = make_card({10, 10}, nullptr);
    QWidget *b = make_card({10, 10}, nullptr);
    QWidget *c = make_card({10, 10}, nullptr);
    layout->insertWidget(5, a);  // out of range: appended
    layout->insertWidget(-1, b); // out of range: appended
    // Inserting at 0 shifts the two appended widgets, which leaves the order c, a, b.
    layout->insertWidget(0, c);
    QCOMPARE(layout->count(), 3);
    QCOMPARE(layout->itemAt(0)->widget(), c);
    QCOMPARE(layout->itemAt(1)->widget(), a);
    QCOMPARE(layout->itemAt(2)->widget(), b);
    // Inserted widgets are adopted by the container.
    QCOMPARE(a->parentWidget(), &container);
    QVERIFY(!layout->itemAt(3));
    QVERIFY(!layout->itemAt(-1));
    QVERIFY(!layout->takeAt(3));
    QVERIFY(!layout->takeAt(-1));

    layout->removeWidget(a);
    QCOMPARE(layout->count(), 2);
    QCOMPARE(layout->itemAt(1)->widget(), b);
    QCOMPARE(a->parentWidget(), &container); // the widget itself stays
    layout->removeWidget(a);                 // not held any more: nothing happens
    QCOMPARE(layout->count(), 2);

    QLayoutItem *taken = layout->takeAt(0);
    QCOMPARE(taken->widget(), c);
    // takeAt hands the item over to the caller, who must delete it. Deleting the item leaves its
    // widget alone; the container still owns c.
    delete taken;
    QCOMPARE(layout->count(), 1);
}

void TestFlowLayout::set_spacing_relayouts()
{
    QWidget container;
    auto *layout = new FlowLayout(&container, 0, 8);
    QWidget *a = make_card({40, 40}, &container);
    QWidget *b = make_card({40, 40}, &container);
    layout->addWidget(a);
    layout->addWidget(b);
    container.resize(400, 200);
    container.show();
    QVERIFY(QTest::qWaitForWindowExposed(&container));
    // Placement happens in the event loop, so the position is polled: 40 + 8 = 48.
    QTRY_COMPARE(b->x(), 48);
    layout->setSpacing(20);
    QCOMPARE(layout->spacing(), 20);
    // Nothing resizes the container between the two checks, so setSpacing itself has to trigger
    // the new placement at 40 + 20 = 60.
    QTRY_COMPARE(b->x(), 60);
    // Vertical spacing follows too.
    container.resize(70, 200);
    // At 70 wide the second card would end at 100 and wraps to y = 40 + 20.
    QTRY_COMPARE(b->pos(), QPoint(0, 60));
}

void TestFlowLayout::minimum_size_and_policy()
{
    QWidget container;
    auto *layout = new FlowLayout(&container, 5, 5);
    layout->addWidget(new HintWidget({30, 70}, &container));
    layout->addWidget(new HintWidget({90, 20}, &container));
    // Width and height come from different items: the widest is 90 and the tallest 70, each plus a
    // margin of 5 on both sides.
    QCOMPARE(layout->minimumSize(), QSize(100, 80));
    QCOMPARE(layout->sizeHint(), layout->minimumSize());
    QCOMPARE(layout->expandingDirections(), Qt::Orientations());
}

void TestFlowLayout::no_container_means_no_margins()
{
    FlowLayout layout(nullptr, 16, 3);
    // The margin of 16 passed to the constructor is ignored without a parent widget, while the
    // spacing of 3 still applies: b lands at 10 + 3 = 13.
    QCOMPARE(layout.contentsMargins(), QMargins());
    QWidget holder;
    QWidget *a = make_card({10, 10}, &holder);
    QWidget *b = make_card({10, 10}, &holder);
    layout.addWidget(a);
    layout.addWidget(b);
    layout.setGeometry(QRect(0, 0, 100, 20));
    QCOMPARE(a->pos(), QPoint(0, 0));
    QCOMPARE(b->pos(), QPoint(13, 0));
}

void TestFlowLayout::destroying_the_layout_keeps_the_widgets()
{
    QWidget container;
    auto *layout = new FlowLayout(&container);
    // The guarded pointer turns null if the widget is destroyed, so the check after the delete
    // shows whether a survived its layout.
    QPointer<QWidget> a = make_card({10, 10}, &container);
    layout->addWidget(a);
    delete layout;
    QVERIFY(a);
    QCOMPARE(a->parentWidget(), &container);
}

QTEST_MAIN(TestFlowLayout)
#include "test_flow_layout.moc"
