// Web addresses opened through the desktop's opener: on Linux xdg-open's exit status is the answer
// (a stand-in xdg-open on PATH plays the desktop), read without blocking the caller; an address no
// browser takes is reported to the user.
#include "platform/platform.h"
#include "ui/open_address.h"
#ifndef Q_OS_WIN
#include "platform/web_browser.h"
#endif

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using namespace vexlo;

namespace {

// Puts an executable "xdg-open" with `body` first on PATH while it lives; the script records its
// arguments, one per line, in `args`.
class FakeOpener
{
public:
    explicit FakeOpener(const QByteArray &body) : m_path(qgetenv("PATH"))
    {
        QFile f(m_dir.path() + QStringLiteral("/xdg-open"));
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                QFile::encodeName(args_path()) + "\"\n" + body + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_path);
    }
    ~FakeOpener() { qputenv("PATH", m_path); }
    QString args_path() const { return m_dir.path() + QStringLiteral("/args"); }
    QStringList args() const
    {
        QFile f(args_path());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};

QMessageBox *no_browser_box()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("NoBrowserBox") && w->isVisible())
            return qobject_cast<QMessageBox *>(w);
    return nullptr;
}

} // namespace

class TestOpenAddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opener_exit_status_data();
    void opener_exit_status();
    void failure_is_told_over_the_window();
};

void TestOpenAddress::opener_exit_status_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("opened");
    QTest::newRow("a browser took it") << QByteArray("exit 0") << true;
    QTest::newRow("no handler (status 3)") << QByteArray("exit 3") << false;
    QTest::newRow("the handler failed (status 4)") << QByteArray("exit 4") << false;
    QTest::newRow("killed") << QByteArray("kill -9 $$") << false;
    // A browser started in the opener's foreground keeps it running: taken once it has settled.
    QTest::newRow("still running") << QByteArray("sleep 5") << true;
}

void TestOpenAddress::opener_exit_status()
{
#ifdef Q_OS_WIN
    QSKIP("xdg-open is the Linux desktop's opener");
#else
    QFETCH(QByteArray, script);
    QFETCH(bool, opened);
    FakeOpener opener(script);
    const QUrl url(QStringLiteral("https://example.org/路径?q=a b&x=1"));
    int answers = 0;
    bool result = !opened;
    platform::open_url_with_xdg_open(
        url,
        [&](bool ok) {
            ++answers;
            result = ok;
        },
        1500);
    // The caller is not held up: the answer comes from the event loop.
    QCOMPARE(answers, 0);
    QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 5000);
    QCOMPARE(result, opened);
    // One argument: the encoded address.
    QTRY_COMPARE(opener.args(), QStringList{url.toString(QUrl::FullyEncoded)});
    QTest::qWait(100);
    QCOMPARE(answers, 1);
#endif
}

void TestOpenAddress::failure_is_told_over_the_window()
{
#ifdef Q_OS_WIN
    QSKIP("xdg-open is the Linux desktop's opener");
#else
    platform::set_current(nullptr); // the real Linux platform
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    {
        FakeOpener works("exit 0");
        QVERIFY(open_web_address(QUrl(QStringLiteral("https://example.org/")), &window));
        QTRY_COMPARE(works.args(), QStringList{QStringLiteral("https://example.org/")});
        QTest::qWait(200);
        QVERIFY(!no_browser_box());
    }
    FakeOpener none("exit 3");
    // Started is not opened: the answer is not known yet when the call returns.
    QVERIFY(open_web_address(QUrl(QStringLiteral("https://example.org/a?token=s3cret")), &window));
    QTRY_VERIFY(no_browser_box());
    QMessageBox *box = no_browser_box();
    QCOMPARE(box->parentWidget(), &window);
    QVERIFY2(box->text().startsWith(QStringLiteral("无法打开网址：没有找到可用的浏览器。")),
             qPrintable(box->text()));
    QVERIFY(box->text().contains(QStringLiteral("https://example.org/a")));
    QVERIFY(!box->text().contains(QStringLiteral("s3cret")));
    box->close();
#endif
}

QTEST_MAIN(TestOpenAddress)
#include "test_open_address.moc"
