// Lifetime of asynchronous calls whose context is a widget: a widget announces its destruction from
// ~QWidget, when its own class's part is already gone but guards on it are not yet cleared, so a
// result delivered then would run on a half-destroyed object. The result must be dropped before the
// transfer is aborted.
#include "local_http.h"
#include "net/http_client.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

using namespace vexlo;

namespace {

// Stands for a page or widget whose callback touches its own members.
class ContextWidget : public QWidget
{
public:
    explicit ContextWidget(int *live) : m_live(live) { ++*m_live; }
    ~ContextWidget() override { --*m_live; }
    int *m_live;
};

} // namespace

class TestHttpLifetime : public QObject
{
    Q_OBJECT

private slots:
    void result_for_a_destroyed_widget_is_dropped_data()
    {
        QTest::addColumn<bool>("hang");
        QTest::newRow("request still waiting") << true;
        QTest::newRow("answer on its way") << false;
    }

    void result_for_a_destroyed_widget_is_dropped()
    {
        QFETCH(bool, hang);
        LocalHttp server([hang](const QByteArray &, const QByteArray &) {
            LocalReply r;
            r.hang = hang;
            r.delay_ms = 300;
            r.body = "{}";
            return r;
        });
        int live = 0;
        auto *widget = new ContextWidget(&live);
        int calls_while_dead = 0;
        int calls = 0;
        HttpReply *reply = HttpClient::start(
            HttpRequest::get(QUrl(server.base() + QStringLiteral("/x")), HttpCaller::CmsList, 10000), widget,
            [&, widget](const HttpResult &) {
                ++calls;
                if (live == 0)
                    ++calls_while_dead; // the callback would touch a destroyed widget here
                Q_UNUSED(widget)
            });
        QPointer<HttpReply> guard(reply);
        QTest::qWait(50);
        delete widget;
        QCOMPARE(live, 0);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);
        QTest::qWait(500);
        QCOMPARE(calls_while_dead, 0);
        QCOMPARE(calls, 0);
    }

    void result_for_a_live_widget_arrives()
    {
        LocalHttp server([](const QByteArray &, const QByteArray &) {
            LocalReply r;
            r.body = "{\"a\":1}";
            return r;
        });
        int live = 0;
        ContextWidget widget(&live);
        int calls = 0;
        HttpRequest req =
            HttpRequest::get(QUrl(server.base() + QStringLiteral("/x")), HttpCaller::CmsList, 10000);
        req.expect_json = true;
        HttpResult got;
        HttpClient::start(req, &widget, [&](const HttpResult &r) {
            ++calls;
            got = r;
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
        QVERIFY2(got.ok, qPrintable(got.error));
        QCOMPARE(got.json.value(QStringLiteral("a")).toInt(), 1);
    }
};

QTEST_MAIN(TestHttpLifetime)
#include "test_http_lifetime.moc"
