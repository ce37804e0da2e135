// The toast with an action button: what it shows, that its action runs once and only while it is
// offered, and that a newer toast or the end of its owner withdraws the offer.
#include "ui/action_toast.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

using namespace vexlo;

// Each slot shows a toast whose action only raises a counter, then ends the offer in some way and
// checks the counter. The action is tried by a mouse click or by calling trigger() directly.
// QPointer is used where the toast may delete itself, so a pointer that has become null is an
// accepted outcome.
class TestActionToast : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shows_text_and_button_over_the_window();
    void click_runs_the_action_once();
    void withdrawn_offer_runs_nothing_data();
    void withdrawn_offer_runs_nothing();
};

void TestActionToast::shows_text_and_button_over_the_window()
{
    QWidget window;
    window.resize(800, 600);
    auto *inner = new QWidget(&window);
    window.show();
    // The toast is requested for the inner widget but must become a child of the window around it.
    // The markup in the text must show up literally.
    ActionToast *t = ActionToast::show_toast(inner, QStringLiteral("已删除标签「<b>工具</b>」及其 3 个项目"),
                                             QStringLiteral("撤销"), &window, [] {});
    QVERIFY(t);
    QCOMPARE(ActionToast::current(), t);
    QCOMPARE(t->parentWidget(), &window);
    QVERIFY(t->isVisible());
    QCOMPARE(t->label()->text(), QStringLiteral("已删除标签「<b>工具</b>」及其 3 个项目"));
    QCOMPARE(t->label()->textFormat(), Qt::PlainText);
    QCOMPARE(t->button()->text(), QStringLiteral("撤销"));
    // Bottom centre, inside the window, and it follows a resize.
    QVERIFY(window.rect().contains(t->geometry()));
    // One pixel of tolerance absorbs integer rounding: for an even width, QRect::center() falls
    // just left of width / 2.
    QVERIFY(qAbs(t->geometry().center().x() - window.width() / 2) <= 1);
    window.resize(1000, 700);
    // The new centre is 1000 / 2 = 500. The check is retried because the move may come with a
    // later event.
    QTRY_VERIFY(qAbs(t->geometry().center().x() - 500) <= 1);
    QVERIFY(t->geometry().bottom() < 700 && t->geometry().bottom() > 500);
}

void TestActionToast::click_runs_the_action_once()
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    int runs = 0;
    QPointer<ActionToast> t = ActionToast::show_toast(&window, QStringLiteral("已删除项目「a」"),
                                                      QStringLiteral("撤销"), &window, [&runs] { ++runs; });
    QTest::mouseClick(t->button(), Qt::LeftButton);
    QCOMPARE(runs, 1);
    QVERIFY(!ActionToast::current());
    // The offer has ended but the object may still exist until the event loop deletes it, so a
    // second trigger is tried on it.
    if (t)
        t->trigger();
    QCOMPARE(runs, 1);
    QTRY_VERIFY(!t);
}

void TestActionToast::withdrawn_offer_runs_nothing_data()
{
    // Qt Test runs this function first and then the test once per row, with the row's word
    // choosing how the offer ends.
    QTest::addColumn<QString>("how");
    QTest::newRow("time is up") << "timeout";
    QTest::newRow("a newer toast") << "replaced";
    QTest::newRow("owner destroyed") << "context";
}

void TestActionToast::withdrawn_offer_runs_nothing()
{
    QFETCH(QString, how);
    QWidget window;
    window.resize(600, 400);
    window.show();
    // The owner is separate from the window, so it can be destroyed while the window stays open.
    auto *owner = new QObject;
    int runs = 0;
    // Only the "timeout" row gets 50 ms; the others use UNDO_MSEC.
    QPointer<ActionToast> t = ActionToast::show_toast(
        &window, QStringLiteral("已删除栏目「x」"), QStringLiteral("撤销"), owner, [&runs] { ++runs; },
        how == QLatin1String("timeout") ? 50 : ActionToast::UNDO_MSEC);
    QVERIFY(t);
    int newer_runs = 0;
    if (how == QLatin1String("replaced")) {
        ActionToast *n =
            ActionToast::show_toast(&window, QStringLiteral("已删除项目「y」"), QStringLiteral("撤销"),
                                    &window, [&newer_runs] { ++newer_runs; });
        QCOMPARE(ActionToast::current(), n);
    } else if (how == QLatin1String("context")) {
        delete owner;
        // Cleared so that the delete at the end does nothing in this row.
        owner = nullptr;
    }
    // The withdrawn toast goes away, and nothing it offered can run any more.
    QTRY_VERIFY(!t || !t->isVisible());
    if (t)
        t->trigger();
    QCOMPARE(runs, 0);
    // The newer toast was shown but not clicked, so replacing the old one must not run either
    // action.
    QCOMPARE(newer_runs, 0);
    QTRY_VERIFY(!t);
    delete owner;
}

QTEST_MAIN(TestActionToast)
#include "test_action_toast.moc"
