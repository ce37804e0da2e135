// Bounds on what a hostile or broken server can make the program hold or write: the client's read
// buffer and body limit (memory follows the limit, not the body), and downloads bounded by the
// announced size, by a cap when nothing is announced, and by the free disk space.
#include "net/http_client.h"
#include "software/software_install.h"
#include "stream_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace vexlo;

namespace {

constexpr qint64 MB = 1024 * 1024;

// Peak resident size of this process in bytes since the last reset_peak_memory() (Linux); -1 when
// unknown or meaningless. Under AddressSanitizer freed blocks stay resident in its quarantine (up to
// 256 MiB), so the resident size no longer tells how much the transfer held: the memory checks are
// left to the plain build there, the back-pressure checks still run.
qint64 peak_memory()
{
#if defined(__SANITIZE_ADDRESS__)
    return -1;
#endif
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

void reset_peak_memory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace

class TestTransferBounds : public QObject
{
    Q_OBJECT

private slots:
    // The caller is slow to take the data (here: its progress handler blocks a while), as the GUI
    // thread is when busy. The client must not read the answer ahead of it into memory.
    void memory_follows_the_body_limit_not_the_body()
    {
        StreamServer server(StreamServer::head_without_length(), 256 * MB);
        HttpRequest req = HttpRequest::get(QUrl(server.url()), HttpCaller::None, 60000);
        req.max_body_bytes = 8 * MB;
        bool waited = false;
        reset_peak_memory();
        const qint64 before = peak_memory();
        const HttpResult r = http_fetch_blocking(req, nullptr, [&](qint64, qint64) {
            // Busy for up to 3 s at the first piece: an unbounded client keeps reading meanwhile
            // (the server gets rid of 64 MB and more); a bounded one stops after its buffer.
            if (waited)
                return;
            waited = true;
            QElapsedTimer t;
            t.start();
            while (server.sent() < 64 * MB && t.elapsed() < 3000)
                QThread::msleep(10);
        });
        const qint64 growth = peak_memory() - before;
        QVERIFY(!r.ok);
        QVERIFY(r.oversized);
        QVERIFY(r.body.size() <= 8 * MB);
        // The limit plus the read buffer and the kernel's socket buffers; far below the 256 MiB body.
        QVERIFY2(server.sent() < 48 * MB, qPrintable(QString::number(server.sent())));
        if (before > 0)
            QVERIFY2(growth < 96 * MB, qPrintable(QString::number(growth)));
    }

    // A download's sink is the disk writer; a slow disk must hold the server back, not fill memory.
    void slow_sink_holds_the_server_back()
    {
        StreamServer server(StreamServer::head_without_length(), 256 * MB);
        HttpRequest req = HttpRequest::get(QUrl(server.url()), HttpCaller::None, 60000);
        req.max_body_bytes = 0;
        req.max_unannounced_bytes = 16 * MB;
        bool waited = false;
        qint64 sent_while_stuck = -1;
        reset_peak_memory();
        const qint64 before = peak_memory();
        const HttpResult r =
            http_fetch_blocking(req, nullptr, HttpProgress(), [&](qint64, const QByteArray &) {
                if (!waited) {
                    waited = true;
                    QElapsedTimer t;
                    t.start();
                    while (server.sent() < 64 * MB && t.elapsed() < 3000)
                        QThread::msleep(10);
                    sent_while_stuck = server.sent();
                }
                return true;
            });
        const qint64 growth = peak_memory() - before;
        QVERIFY(r.oversized); // ends at the cap once the writer catches up
        QVERIFY2(sent_while_stuck >= 0 && sent_while_stuck < 48 * MB,
                 qPrintable(QString::number(sent_while_stuck)));
        if (before > 0)
            QVERIFY2(growth < 64 * MB, qPrintable(QString::number(growth)));
    }

    void announced_length_over_the_limit_fails_before_reading()
    {
        StreamServer server(StreamServer::head_with_length(512 * MB), 512 * MB);
        HttpRequest req = HttpRequest::get(QUrl(server.url()), HttpCaller::None, 60000);
        req.max_body_bytes = 4 * MB;
        const HttpResult r = http_fetch_blocking(req);
        QVERIFY(!r.ok);
        QVERIFY(r.oversized);
        QVERIFY(r.body.isEmpty());
        QVERIFY2(server.sent() < 32 * MB, qPrintable(QString::number(server.sent())));
    }

    // A JSON answer is bounded even when the caller's general limit is higher (or none).
    void json_answer_has_its_own_bound_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::newRow("default limit") << HttpRequest().max_body_bytes;
        QTest::newRow("no limit") << qint64(0);
        QTest::newRow("caller's 32 MB") << 32 * MB;
    }
    void json_answer_has_its_own_bound()
    {
        QFETCH(qint64, limit);
        StreamServer server(StreamServer::head_with_length(64 * MB), 64 * MB);
        HttpRequest req = HttpRequest::get(QUrl(server.url()), HttpCaller::None, 60000);
        req.expect_json = true;
        req.max_body_bytes = limit;
        const HttpResult r = http_fetch_blocking(req);
        QVERIFY(!r.ok);
        QVERIFY(r.oversized);
        QVERIFY2(server.sent() < 32 * MB, qPrintable(QString::number(server.sent())));
    }

    void sink_stops_at_the_resource_bound_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<qint64>("unannounced_cap");
        QTest::newRow("catalog size, no length")
            << StreamServer::head_without_length() << 3 * MB << qint64(-1);
        QTest::newRow("catalog size smaller than the length")
            << StreamServer::head_with_length(64 * MB) << 3 * MB << qint64(-1);
        QTest::newRow("no size anywhere: the cap")
            << StreamServer::head_without_length() << qint64(-1) << 3 * MB;
    }

    void sink_stops_at_the_resource_bound()
    {
        QFETCH(QByteArray, head);
        QFETCH(qint64, bound);
        QFETCH(qint64, unannounced_cap);
        StreamServer server(head, 256 * MB);
        HttpRequest req = HttpRequest::get(QUrl(server.url()), HttpCaller::None, 60000);
        req.max_body_bytes = 0;
        req.max_resource_bytes = bound;
        req.max_unannounced_bytes = unannounced_cap;
        qint64 furthest = 0;
        const HttpResult r =
            http_fetch_blocking(req, nullptr, HttpProgress(), [&](qint64 at, const QByteArray &c) {
                furthest = qMax(furthest, at + c.size());
                return true;
            });
        QVERIFY(!r.ok);
        QVERIFY(r.oversized);
        QVERIFY2(furthest <= 3 * MB, qPrintable(QString::number(furthest)));
        QVERIFY2(server.sent() < 48 * MB, qPrintable(QString::number(server.sent())));
    }

    void download_stops_past_the_catalog_size_data()
    {
        QTest::addColumn<qint64>("catalog_size");
        QTest::addColumn<qint64>("cap");
        QTest::newRow("catalog size") << 2 * MB << DOWNLOAD_CAP_WITHOUT_SIZE;
        QTest::newRow("no size: stated cap") << qint64(-1) << 2 * MB;
    }

    void download_stops_past_the_catalog_size()
    {
        QFETCH(qint64, catalog_size);
        QFETCH(qint64, cap);
        StreamServer server(StreamServer::head_without_length(), 256 * MB);
        QTemporaryDir dir;
        DownloadRequest req;
        req.url = server.url();
        req.destination = dir.filePath(QStringLiteral("app.zip"));
        req.expected_size = catalog_size;
        req.max_unannounced_size = cap;
        req.reserve_free_bytes = 0;
        qint64 furthest = 0;
        const DownloadOutcome out = download_file(
            req, nullptr, [&](qint64 received, qint64) { furthest = qMax(furthest, received); });
        QVERIFY(!out.ok);
        QVERIFY(!out.error.isEmpty());
        QCOMPARE(out.requests, 1); // more than announced is not retried
        QVERIFY2(furthest <= 2 * MB, qPrintable(QString::number(furthest)));
        QVERIFY(!QFileInfo::exists(req.destination));
        QVERIFY(QFileInfo(req.destination + QStringLiteral(".part")).size() <= 2 * MB);
        QVERIFY2(server.sent() < 48 * MB, qPrintable(QString::number(server.sent())));
    }

    void download_needs_free_space_data()
    {
        QTest::addColumn<qint64>("catalog_size");
        QTest::newRow("size known: refused before asking") << 4 * MB;
        QTest::newRow("size unknown: stops at the first piece") << qint64(-1);
    }

    void download_needs_free_space()
    {
        QFETCH(qint64, catalog_size);
        StreamServer server(StreamServer::head_without_length(), 64 * MB);
        QTemporaryDir dir;
        const qint64 available = QStorageInfo(dir.path()).bytesAvailable();
        QVERIFY(available > 0);
        DownloadRequest req;
        req.url = server.url();
        req.destination = dir.filePath(QStringLiteral("app.zip"));
        req.expected_size = catalog_size;
        req.reserve_free_bytes = available + 64 * MB; // the disk is "full" for this download
        const DownloadOutcome out = download_file(req);
        QVERIFY(!out.ok);
        QVERIFY2(out.error.contains(QStringLiteral("磁盘空间不足")), qPrintable(out.error));
        QVERIFY(QFileInfo(req.destination + QStringLiteral(".part")).size() == 0);
        if (catalog_size >= 0)
            QCOMPARE(out.requests, 0);
    }
};

QTEST_GUILESS_MAIN(TestTransferBounds)
#include "test_transfer_bounds.moc"
