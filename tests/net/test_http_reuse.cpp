// Connection reuse: the requests of one thread share that thread's network manager, so they travel
// over one kept-alive connection (and one TLS handshake). Also what must not be reused: connections
// opened under a previous set of trusted authorities, connections the server has closed, and the
// manager of a thread that has ended.
#include "net/http_client.h"
#include "standin_process.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace vexlo;

namespace {

// Plain HTTP on loopback, on its own thread: answers every request with "ok" and keeps the
// connection, or closes it a while after each answer (a server whose keep-alive time ran out).
class KeepAliveServer : public QObject
{
public:
    explicit KeepAliveServer(int close_after_ms = -1) : m_close_after_ms(close_after_ms)
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_server = new QTcpServer;
                m_server->listen(QHostAddress::LocalHost, 0);
                m_port = m_server->serverPort();
                connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
            },
            Qt::BlockingQueuedConnection);
    }
    ~KeepAliveServer() override
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                qDeleteAll(m_server->findChildren<QTcpSocket *>());
                delete m_server;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(m_port)); }
    int accepted() const { return m_accepted; }
    int open() const { return m_open; }

private:
    void accept()
    {
        while (QTcpSocket *s = m_server->nextPendingConnection()) {
            s->setParent(m_server);
            ++m_accepted;
            ++m_open;
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                --m_open;
                s->deleteLater();
            });
            connect(s, &QTcpSocket::readyRead, this, [this, s] { answer(s); });
        }
    }

    void answer(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        int end;
        while ((end = buf.indexOf("\r\n\r\n")) >= 0) {
            buf.remove(0, end + 4);
            s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok");
            if (m_close_after_ms >= 0) {
                QPointer<QTcpSocket> guard(s);
                QTimer::singleShot(m_close_after_ms, this, [guard] {
                    if (guard)
                        guard->disconnectFromHost();
                });
            }
        }
    }

    const int m_close_after_ms;
    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    std::atomic_int m_accepted{0};
    std::atomic_int m_open{0};
};

// Runs `f` on a thread of its own and waits for it (and for the thread's end).
template <typename F> void on_worker(F f)
{
    QThread *t = QThread::create(std::move(f));
    t->start();
    t->wait();
    delete t;
}

} // namespace

class TestHttpReuse : public QObject
{
    Q_OBJECT

private:
    StandinProcess m_server;

    // The client port the stand-in saw for one request to its echo endpoint, -1 on failure.
    static int peer_port(const HttpResult &r)
    {
        return r.ok ? r.json.value(QStringLiteral("peer_port")).toInt(-1) : -1;
    }
    HttpRequest echo() const
    {
        HttpRequest r = HttpRequest::get(QUrl(m_server.base_url() + QStringLiteral("/__admin/echo")),
                                         HttpCaller::None, 10000);
        r.expect_json = true;
        return r;
    }
    int async_peer_port()
    {
        QObject context;
        int port = 0;
        HttpClient::start(echo(), &context, [&](const HttpResult &r) { port = peer_port(r); });
        if (!QTest::qWaitFor([&] { return port != 0; }, 10000))
            return -2;
        return port;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(set_extra_ca_file(m_server.ca_path()));
    }

    void sequential_requests_share_one_connection_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("blocking, on the test thread") << "blocking";
        QTest::newRow("blocking, on a worker thread") << "worker";
        QTest::newRow("asynchronous, on the test thread") << "async";
    }

    void sequential_requests_share_one_connection()
    {
        QFETCH(QString, how);
        int first = -1, second = -1;
        if (how == QLatin1String("blocking")) {
            first = peer_port(http_fetch_blocking(echo()));
            second = peer_port(http_fetch_blocking(echo()));
        } else if (how == QLatin1String("worker")) {
            on_worker([&] {
                first = peer_port(http_fetch_blocking(echo()));
                second = peer_port(http_fetch_blocking(echo()));
            });
        } else {
            first = async_peer_port();
            second = async_peer_port();
        }
        QVERIFY(first > 0);
        QCOMPARE(second, first);
    }

    // Connections keep the authorities they were verified with; a new set must not ride on them.
    void changed_authorities_open_a_new_connection()
    {
        const int before = peer_port(http_fetch_blocking(echo()));
        QVERIFY(before > 0);
        QCOMPARE(peer_port(http_fetch_blocking(echo())), before);
        QVERIFY(set_extra_ca_file(m_server.ca_path()));
        const int after = peer_port(http_fetch_blocking(echo()));
        QVERIFY(after > 0);
        QVERIFY(after != before);
        QCOMPARE(peer_port(http_fetch_blocking(echo())), after);
    }

    // A change of the trusted set while a request is under way leaves that request alone.
    void request_under_way_survives_a_change_of_authorities()
    {
        HttpRequest slow = HttpRequest::get(QUrl(m_server.base_url() + QStringLiteral("/software.json")),
                                            HttpCaller::Catalog, 15000);
        slow.expect_json = true;
        HttpRequest fault;
        fault.url = QUrl(m_server.base_url() + QStringLiteral("/__admin/fault"));
        fault.method = "POST";
        fault.body = "/software.json:delay=1500";
        fault.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
        QVERIFY(http_fetch_blocking(fault).ok);

        QObject context;
        HttpResult slow_result;
        bool slow_done = false;
        HttpClient::start(slow, &context, [&](const HttpResult &r) {
            slow_result = r;
            slow_done = true;
        });
        QTest::qWait(300); // under way
        QVERIFY(!slow_done);
        QVERIFY(set_extra_ca_file(m_server.ca_path()));
        QVERIFY(async_peer_port() > 0); // a request with the new set, on the same thread
        QTRY_VERIFY_WITH_TIMEOUT(slow_done, 10000);
        QVERIFY2(slow_result.ok, qPrintable(slow_result.error));

        fault.body = "clear";
        QVERIFY(http_fetch_blocking(fault).ok);
    }

    void connection_closed_by_the_server_is_not_reused_data()
    {
        QTest::addColumn<int>("close_after_ms");
        QTest::addColumn<int>("pause_ms");
        QTest::newRow("closed at once after the answer") << 0 << 0;
        QTest::newRow("closed while idle") << 50 << 300;
    }

    void connection_closed_by_the_server_is_not_reused()
    {
        QFETCH(int, close_after_ms);
        QFETCH(int, pause_ms);
        KeepAliveServer server(close_after_ms);
        HttpRequest r = HttpRequest::get(server.url(), HttpCaller::None, 5000);
        for (int i = 0; i < 3; ++i) {
            const HttpResult res = http_fetch_blocking(r);
            QVERIFY2(res.ok, qPrintable(res.error));
            QCOMPARE(res.body, QByteArray("ok"));
            QTest::qWait(pause_ms);
        }
        QVERIFY(server.accepted() >= 2);
    }

    void kept_connection_serves_the_next_request_and_ends_with_its_thread()
    {
        KeepAliveServer server;
        HttpRequest r = HttpRequest::get(server.url(), HttpCaller::None, 5000);
        QList<HttpResult> results;
        on_worker([&] {
            for (int i = 0; i < 4; ++i)
                results << http_fetch_blocking(r);
        });
        for (const HttpResult &res : results)
            QVERIFY2(res.ok, qPrintable(res.error));
        QCOMPARE(server.accepted(), 1);
        // The thread's manager went with the thread, and with it the connection.
        QTRY_COMPARE(server.open(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHttpReuse)
#include "test_http_reuse.moc"
