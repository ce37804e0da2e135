// Top bar: module buttons, search signals, window buttons, dragging and double-click.
#include "shell/top_bar.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vexlo;

// Drives a TopBar inside a real frameless window through simulated mouse and key input, and checks
// the signals it emits and what it does to that window. init() builds a fresh window and bar
// before each test function or data row and cleanup() destroys them, so checked buttons, search
// text and window state do not carry over. Signal spies are attached before the input they are
// meant to record. Checks on window state or position poll with the QTRY macros, since such
// changes may arrive through the event loop.
class TestTopBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void modules();
    void set_active_module_data();
    void set_active_module();
    void search_signals();
    void clear_button_follows_the_text();
    void settings_button();
    void double_click_toggles_maximized();
    void small_jitter_starts_no_move();
    void drag_moves_window();

private:
    // Owned by the test between init() and cleanup(); the bar is its child and is never deleted
    // separately.
    QWidget *m_window = nullptr;
    TopBar *m_bar = nullptr;
};

void TestTopBar::init()
{
    m_window = new QWidget(nullptr, Qt::FramelessWindowHint);
    auto *lay = new QVBoxLayout(m_window);
    // Without margins the bar spans the full window width, so the points at x 600 and 700 used
    // below lie on it.
    lay->setContentsMargins(0, 0, 0, 0);
    m_bar = new TopBar(m_window);
    lay->addWidget(m_bar);
    lay->addStretch(1);
    m_window->resize(1358, 838);
    m_window->move(100, 100);
    m_window->show();
    // Mouse, focus and visibility checks need a window that is really on screen, so no test starts
    // before it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestTopBar::cleanup()
{
    // Deleting the window deletes the bar with it; init() assigns m_bar anew before the next test
    // uses it.
    delete m_window;
    m_window = nullptr;
}

void TestTopBar::modules()
{
    const QStringList names = TopBar::module_names();
    QCOMPARE(names.size(), 5);
    QPushButton *home = m_bar->module_button(QStringLiteral("首页"));
    QVERIFY(home && home->isChecked());
    // The label carries an emoji in front, but the lookup and the signal use the plain module
    // name.
    QCOMPARE(m_bar->module_button(QStringLiteral("游戏工作台"))->text(),
             QStringLiteral("🗄️ 游戏工作台"));
    QSignalSpy spy(m_bar, &TopBar::module_clicked);
    QPushButton *fun = m_bar->module_button(QStringLiteral("娱乐中心"));
    QTest::mouseClick(fun, Qt::LeftButton);
    QTest::mouseClick(fun, Qt::LeftButton); // an already checked module is announced again
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("娱乐中心"));
    QVERIFY(fun->isChecked());
    QVERIFY(!home->isChecked());
}

void TestTopBar::set_active_module_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("checked"); // index of the checked button, -1 for none
    QTest::newRow("known") << QStringLiteral("软件工具") << 1;
    QTest::newRow("last") << QStringLiteral("支持者们") << 4;
    // No loop index equals -1, so this row demands that every button is unchecked, which an
    // ordinary exclusive group would not allow by itself.
    QTest::newRow("unknown unchecks all") << QStringLiteral("不存在") << -1;
}

void TestTopBar::set_active_module()
{
    QFETCH(QString, name);
    QFETCH(int, checked);
    // Records nothing if all is well: selecting a module from code must not look like a click, or
    // a window that answers the signal by setting the module could loop.
    QSignalSpy spy(m_bar, &TopBar::module_clicked);
    m_bar->set_active_module(name);
    const QStringList names = TopBar::module_names();
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(m_bar->module_button(names.at(i))->isChecked(), i == checked);
    QCOMPARE(spy.count(), 0);
}

void TestTopBar::search_signals()
{
    QSignalSpy changed(m_bar, &TopBar::search_changed);
    QSignalSpy submitted(m_bar, &TopBar::search_submitted);
    QLineEdit *box = m_bar->search_box();
    QCOMPARE(box->placeholderText(), QStringLiteral("搜索..."));
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral(" ab "));
    // One signal per typed character: " ", " a", " ab" and " ab ".
    QCOMPARE(changed.count(), 4);
    QCOMPARE(changed.last().at(0).toString(), QStringLiteral(" ab "));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(submitted.count(), 1);
    // Live changes pass the text untouched, while submitting trims it: " ab " arrives as "ab".
    QCOMPARE(submitted.at(0).at(0).toString(), QStringLiteral("ab"));
    box->clear(); // the window clears the box after a search: the live filter must hear of it
    QCOMPARE(changed.last().at(0).toString(), QString());
}

void TestTopBar::clear_button_follows_the_text()
{
    QLineEdit *box = m_bar->search_box();
    const QList<QToolButton *> buttons = box->findChildren<QToolButton *>();
    // With exactly one tool button in the box, first() is certain to be the clear button.
    QCOMPARE(buttons.size(), 1);
    QToolButton *clear = buttons.first();
    QVERIFY(!clear->isVisible());
    QVERIFY(!clear->icon().isNull());

    QSignalSpy changed(m_bar, &TopBar::search_changed);
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("wz"));
    QTRY_VERIFY(clear->isVisible());
    QTest::mouseClick(clear, Qt::LeftButton);
    QVERIFY(box->text().isEmpty());
    QCOMPARE(changed.last().at(0).toString(), QString());
    QTRY_VERIFY(!clear->isVisible());
}

void TestTopBar::settings_button()
{
    QSignalSpy spy(m_bar, &TopBar::settings_clicked);
    QPushButton *settings = nullptr;
    // The object name narrows the search to the bar's own buttons, and the tooltip picks out the
    // settings one.
    for (QPushButton *b : m_bar->findChildren<QPushButton *>(QStringLiteral("TopBarBtn")))
        if (b->toolTip() == QStringLiteral("设置"))
            settings = b;
    QVERIFY(settings);
    QTest::mouseClick(settings, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
}

void TestTopBar::double_click_toggles_maximized()
{
    // On a button the double-click is the button's own.
    QTest::mouseDClick(m_bar->module_button(QStringLiteral("首页")), Qt::LeftButton);
    // A double-click on a button must not reach the bar's own handling, so the window stays as it
    // was.
    QVERIFY(!m_window->isMaximized());
    QTest::mouseDClick(m_bar, Qt::LeftButton, Qt::NoModifier, QPoint(600, 30));
    QTRY_VERIFY(m_window->isMaximized());
    QTest::mouseDClick(m_bar, Qt::LeftButton, Qt::NoModifier, QPoint(600, 30));
    QTRY_VERIFY(!m_window->isMaximized());
}

void TestTopBar::drag_moves_window()
{
    // Offscreen has no window-system move, so the bar moves the window itself.
    const QPoint start = m_window->pos();
    const QPoint press(700, 30);
    QTest::mousePress(m_bar, Qt::LeftButton, Qt::NoModifier, press);
    // Built by hand because the bar must see the left button held during the move: no button
    // caused the event, but the left one is in the pressed state. The global position is passed as
    // well, since it is what stays meaningful while the window itself moves.
    QMouseEvent move(QEvent::MouseMove, press + QPoint(40, 25), m_bar->mapToGlobal(press + QPoint(40, 25)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_bar, &move);
    QTest::mouseRelease(m_bar, Qt::LeftButton, Qt::NoModifier, press + QPoint(40, 25));
    // The window follows the pointer by the same offset: from (100, 100) it ends at (140, 125).
    QTRY_COMPARE(m_window->pos(), start + QPoint(40, 25));
}

// A press that moves less than the drag distance (a hand that shakes between the two clicks of a
// double-click) starts no move: the window stays where it is and the double-click still toggles.
void TestTopBar::small_jitter_starts_no_move()
{
    const QPoint start = m_window->pos();
    const QPoint press(700, 30);
    // With a drag distance of 10 this is 5 pixels right and 1 down, 6 in all and so below the
    // threshold.
    const QPoint jitter = press + QPoint(QApplication::startDragDistance() / 2, 1);
    QTest::mousePress(m_bar, Qt::LeftButton, Qt::NoModifier, press);
    QMouseEvent move(QEvent::MouseMove, jitter, m_bar->mapToGlobal(jitter), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(m_bar, &move);
    QTest::mouseRelease(m_bar, Qt::LeftButton, Qt::NoModifier, jitter);
    // Lets a pending move take effect first, so the unchanged position is not just read too early.
    QCoreApplication::processEvents();
    QCOMPARE(m_window->pos(), start);
    // The press and release before this must leave nothing behind that keeps the double-click from
    // toggling.
    QTest::mouseDClick(m_bar, Qt::LeftButton, Qt::NoModifier, jitter);
    QTRY_VERIFY(m_window->isMaximized());
    QTest::mouseDClick(m_bar, Qt::LeftButton, Qt::NoModifier, jitter);
    QTRY_VERIFY(!m_window->isMaximized());
}

QTEST_MAIN(TestTopBar)
#include "test_top_bar.moc"
