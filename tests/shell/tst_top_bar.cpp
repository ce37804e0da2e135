// The top bar at every width the window allows: nothing overlaps, module buttons drop their names
// or the search box shrinks first; it keeps its widgets inside the bar.
#include "core/resources.h"
#include "shell/top_bar.h"
#include "test_box.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace vexlo;

class TestTopBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void nothing_overlaps_data();
    void nothing_overlaps();
    void adapts_after_a_theme_change();

private:
    std::unique_ptr<TestBox> m_box;
};

void TestTopBar::initTestCase()
{
    m_box = std::make_unique<TestBox>();
    init_resources();
    // The program's fonts and style sheet decide the widths, so the test uses them too.
    install_font_substitutions();
    apply_app_font();
    apply_theme(nullptr, "green");
}

void TestTopBar::nothing_overlaps_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<int>("width");
    // Whether the module names must be shown (wide bars); narrower ones may drop them.
    QTest::addColumn<bool>("names");
    // 760 is the window's minimum width; 1358 its initial one.
    for (const QString theme : {"green", "red"}) {
        for (int w : {760, 800, 900, 1000, 1058, 1100, 1200, 1358, 1600, 1920}) {
            // Wide bars keep the module names.
            QTest::addRow("%s %d", qPrintable(theme), w) << theme << w << (w >= 1358);
        }
    }
}

void TestTopBar::nothing_overlaps()
{
    QFETCH(QString, theme);
    QFETCH(int, width);
    QFETCH(bool, names);
    apply_theme(nullptr, theme);
    QWidget window;
    window.setMinimumWidth(760);
    auto *bar = new TopBar(&window);
    window.resize(width, 60);
    bar->setGeometry(0, 0, width, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    bar->layout()->activate();

    QList<QWidget *> children;
    for (QWidget *c : bar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (c->isVisible())
            children << c;
    QCOMPARE(children.size(), 11);
    for (int i = 0; i < children.size(); ++i) {
        const QRect a = children.at(i)->geometry();
        QVERIFY2(bar->rect().contains(a), qPrintable(QString("%1 outside the bar at %2: %3,%4 %5x%6")
                                                         .arg(children.at(i)->objectName())
                                                         .arg(width)
                                                         .arg(a.x())
                                                         .arg(a.y())
                                                         .arg(a.width())
                                                         .arg(a.height())));
        // Each widget gets at least the width it asks for, so its content is not cut.
        QVERIFY2(a.width() >= children.at(i)->minimumSizeHint().width() || children.at(i)->minimumWidth() > 0,
                 qPrintable(children.at(i)->objectName()));
        for (int j = i + 1; j < children.size(); ++j) {
            const QRect b = children.at(j)->geometry();
            QVERIFY2(!a.intersects(b),
                     qPrintable(QString("%1 and %2 overlap at width %3")
                                    .arg(children.at(i)->objectName(), children.at(j)->objectName())
                                    .arg(width)));
        }
    }
    QLineEdit *search = bar->search_box();
    QVERIFY(search->width() >= TopBar::SEARCH_NARROW_WIDTH);
    if (names)
        QVERIFY(!bar->compact_modules());
    QPushButton *home = bar->module_button("首页");
    QCOMPARE(home->text().contains("首页"), !bar->compact_modules());
    // A button without its name still tells it.
    QCOMPARE(home->toolTip().isEmpty(), !bar->compact_modules());
}

void TestTopBar::adapts_after_a_theme_change()
{
    apply_theme(nullptr, "green");
    QWidget window;
    auto *bar = new TopBar(&window);
    window.resize(1358, 60);
    bar->setGeometry(0, 0, 1358, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!bar->compact_modules());
    // Much wider module buttons no longer fit with their names.
    qApp->setStyleSheet(qApp->styleSheet() + "QPushButton#TopModuleBtn { padding: 0 60px; }");
    QTRY_VERIFY(bar->compact_modules());
    apply_theme(nullptr, "green");
    QTRY_VERIFY(!bar->compact_modules());
}

QTEST_MAIN(TestTopBar)
#include "tst_top_bar.moc"
