// The trusted certificates are loaded on a loader thread, never on the thread that makes a request.
// The extra authority from VEXLO_EXTRA_CA is read through a named pipe here, so the load stays
// stuck until the test writes the certificate: meanwhile the calling thread must keep running, and
// requests that wait for the load must still end by cancellation, by their time limit or with their
// receiver. Once the certificate arrives, the waiting request goes out and succeeds.
#include "net/http_client.h"
#include "standin_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

#ifdef Q_OS_UNIX
#include <fcntl.h>    // open
#include <sys/stat.h> // mkfifo
#include <unistd.h>   // write, close
#endif

using namespace vexlo;

class TestHttpTrustWait : public QObject
{
    Q_OBJECT

private:
    StandinProcess m_server;
    QTemporaryDir m_dir;
    QString m_fifo;
    bool m_released = false;

    HttpRequest request(int timeout_ms = 30000) const
    {
        HttpRequest r = HttpRequest::get(QUrl(m_server.base_url() + QStringLiteral("/software.json")),
                                         HttpCaller::Catalog, timeout_ms);
        r.expect_json = true;
        return r;
    }

    // Writes the stand-in's CA into the pipe once the loader has opened it for reading.
    bool release_loader()
    {
#ifdef Q_OS_UNIX
        if (m_released)
            return true;
        QFile ca(m_server.ca_path());
        if (!ca.open(QIODevice::ReadOnly))
            return false;
        const QByteArray pem = ca.readAll();
        int fd = -1;
        QElapsedTimer t;
        t.start();
        // Without a reader the open fails at once (ENXIO) instead of blocking.
        while ((fd = ::open(QFile::encodeName(m_fifo).constData(), O_WRONLY | O_NONBLOCK)) < 0 &&
               t.elapsed() < 10000)
            QTest::qWait(20);
        if (fd < 0)
            return false;
        const bool ok = ::write(fd, pem.constData(), size_t(pem.size())) == pem.size();
        ::close(fd);
        m_released = ok;
        return ok;
#else
        return false;
#endif
    }

private slots:
    void initTestCase()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs a named pipe");
#else
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        m_fifo = m_dir.filePath(QStringLiteral("ca.pem"));
        QVERIFY(::mkfifo(QFile::encodeName(m_fifo).constData(), 0600) == 0);
        qputenv("VEXLO_EXTRA_CA", QFile::encodeName(m_fifo));
#endif
    }

    void cleanupTestCase()
    {
        // Never leave the loader stuck on the pipe: the process waits for it when it ends.
        if (!m_fifo.isEmpty())
            release_loader();
    }

    // Everything below runs while the loader is stuck, until the last function releases it.
    void the_calling_thread_keeps_running_while_the_load_waits()
    {
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        QObject context;
        bool answered = false;
        // Would block right here if the certificates were loaded on this thread.
        HttpClient::start(request(), &context, [&](const HttpResult &) { answered = true; });
        QTRY_VERIFY(ticks >= 5);
        QVERIFY(!answered); // still waiting for the certificates
    }

    void waiting_request_is_aborted()
    {
        HttpReply *reply = HttpClient::start(request());
        QSignalSpy spy(reply, &HttpReply::finished);
        QTimer::singleShot(100, reply, &HttpReply::abort);
        QVERIFY(spy.wait(5000));
        const HttpResult res = spy.first().first().value<HttpResult>();
        QVERIFY(res.cancelled);
        QVERIFY(!res.ok);
        QCOMPARE(res.status, 0);
    }

    void waiting_request_times_out()
    {
        HttpReply *reply = HttpClient::start(request(300));
        QSignalSpy spy(reply, &HttpReply::finished);
        QVERIFY(spy.wait(5000));
        const HttpResult res = spy.first().first().value<HttpResult>();
        QVERIFY(res.timed_out);
        QVERIFY(!res.ok);
    }

    void waiting_blocking_call_is_cancelled()
    {
        std::atomic_bool cancel{false};
        HttpResult res;
        QThread *worker = QThread::create([&] { res = http_fetch_blocking(request(), &cancel); });
        worker->start();
        QTest::qWait(200);
        cancel = true;
        QVERIFY(worker->wait(5000));
        delete worker;
        QVERIFY(res.cancelled);
        QVERIFY(!res.ok);
    }

    void result_for_a_context_destroyed_while_waiting_is_dropped()
    {
        auto *context = new QObject;
        bool called = false;
        QPointer<HttpReply> reply =
            HttpClient::start(request(), context, [&](const HttpResult &) { called = true; });
        QTest::qWait(100);
        delete context;
        QTRY_VERIFY(reply.isNull());
        QVERIFY(!called);
    }

    void waiting_request_goes_out_once_the_certificates_are_loaded()
    {
        QObject context;
        HttpResult got;
        bool answered = false;
        HttpClient::start(request(), &context, [&](const HttpResult &r) {
            got = r;
            answered = true;
        });
        QTest::qWait(100);
        QVERIFY(!answered);
        QVERIFY(release_loader());
        QTRY_VERIFY_WITH_TIMEOUT(answered, 15000);
        QVERIFY2(got.ok, qPrintable(got.error)); // the authority from the pipe is trusted
        QVERIFY(!got.json.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHttpTrustWait)
#include "test_http_trust_wait.moc"
