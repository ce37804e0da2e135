// The column sync end to end: list requests, picture caching, the cache file when a category fails,
// cancellation, and a run against the stand-in server.
#include "local_http.h"
#include "test_box.h"

#include "core/json_file.h"
#include "net/http_client.h"
#include "remote/cms_api.h"
#include "remote/content_rewrite.h"
#include "remote/remote_cache.h"
#include "remote/sync_worker.h"

#ifdef VEXLO_HAVE_STANDIN
#include "standin_process.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace vexlo;

namespace {

// The signature is followed by 300 filler bytes, 308 in all, so that the body passes the length
// check that the 100-byte cut of it served as small.png must fail.
const QByteArray PNG = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, 'p');
const QByteArray JPEG = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(300, 'j');

// Builds the answer for category 36. The base address goes into each %1 because arg() replaces
// every occurrence of the marker, so the pictures are fetched from the same local server that
// served the list.
QByteArray list_json(const QString &base)
{
    // One source for each outcome: a picture used twice with an escaped query, a body that is too
    // short, an HTML page under a .png name, a picture without an extension, and a 404. The iframe
    // address has no scheme.
    const QString body =
        QStringLiteral(
            "<p>图 <img src=\"%1/img/a.png?x=1&amp;y=2\"> 再 <img src=\"%1/img/a.png?x=1&amp;y=2\"></p>"
            "<img src=\"%1/img/small.png\"><img src=\"%1/img/page.png\">"
            "<img src=\"%1/img/noext\"><img src=\"%1/img/missing.png\">"
            "<iframe src=\"//player.example/v/1\"></iframe>")
            .arg(base);
    // The answer carries "name" but no "_target". The tests later find "_target" in the results,
    // so it is added on the client side.
    const QJsonObject resp{
        {"name", "软件资讯"},
        {"columns",
         QJsonArray{QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "11"},
                                                                 {"title", "新版本"},
                                                                 {"content", body},
                                                                 {"date", "2024-01-02 03:04:05"}}}}}}}};
    return QJsonDocument(resp).toJson(QJsonDocument::Compact);
}

struct Server
{
    // How "/api.php?scode=62" is answered: "500", "error" (an answer with "error" and "columns"), or "ok".
    QByteArray mode62 = "500";
    // Tested before the target, so while it is set no request gets a normal answer, whatever its
    // path.
    bool hang = false;
};

// Takes pointers because the base address is known only once LocalHttp has been built with this
// handler. Tests therefore declare server and base first, then http, then assign base before any
// request. That order also keeps both alive longer than the handler. Fields of Server changed
// between runs take effect from the next request.
LocalHttp::Handler handler_for(Server *server, const QString *base)
{
    return [server, base](const QByteArray &target, const QByteArray &) -> LocalReply {
        if (server->hang)
            return LocalReply{200, "", "", true};
        if (target == "/api.php?scode=36")
            return {200, "application/json", list_json(*base)};
        if (target == "/api.php?scode=62") {
            // Status 200 with both keys: a client that looked only at the status or at "columns"
            // would take this for success.
            if (server->mode62 == "error")
                return {200, "application/json", R"({"error":"栏目维护中","columns":[{"items":[]}]})"};
            if (server->mode62 == "ok")
                return {200, "application/json", R"({"columns":[{"items":[{"id":5,"title":"收藏"}]}]})"};
            return {500, "text/plain", "boom"};
        }
        // A prefix match, since the target includes the query. A wrongly sent "&amp;" would still
        // get the picture here, so the test checks the exact target separately.
        if (target.startsWith("/img/a.png"))
            return {200, "image/png", PNG};
        // The first 100 bytes still begin with a valid PNG signature, so only the length can rule
        // this body out.
        if (target == "/img/small.png")
            return {200, "image/png", PNG.left(100)};
        // At 313 bytes this is longer than the accepted pictures, so it has to be refused for what
        // it contains, despite the .png address.
        if (target == "/img/page.png")
            return {200, "text/html", "<html>" + QByteArray(300, 'h') + "</html>"};
        if (target == "/img/noext")
            return {200, "image/jpeg", JPEG};
        return {404, "text/plain", "not found"};
    };
}

QJsonObject read_cache_file(const QString &box)
{
    return read_json_file(box + "/config/remote_cache.json").value.toObject();
}

} // namespace

// Qt Test runs the slots in declaration order, and a slot ending in _data supplies the rows for
// the one it is named after. Tests that touch files make their own TestBox, so no cache carries
// over from one test to another.
class TestColumnSync : public QObject
{
    Q_OBJECT

private slots:
    void fetch_api_requests();
    void one_category_fails_keeps_its_cached_copy();
    void all_fail_data();
    void all_fail();
    void cancel_and_destroy();
    void posts_for_column();
    void against_standin();
};

void TestColumnSync::fetch_api_requests()
{
    Server server;
    QString base;
    LocalHttp http(handler_for(&server, &base));
    base = http.base();

    // Category 0 is sent without a scode parameter, which the handler does not know and answers
    // with 404.
    const QJsonObject zero = fetch_api(base, 0);
    QVERIFY(zero.contains("error")); // 404
    const QJsonObject ok = fetch_api(base, 36);
    QVERIFY(!ok.contains("error"));
    QCOMPARE(ok.value("columns").toArray().size(), 1);
    QCOMPARE(fetch_api(base, 62).keys(), QStringList{"error"});
    // The exact list also shows that neither the 404 nor the 500 is retried: three calls, three
    // requests.
    QCOMPARE(http.targets(), (QList<QByteArray>{"/api.php", "/api.php?scode=36", "/api.php?scode=62"}));
    // Index 1 is the request for category 36. Header names are case-insensitive, hence toLower(),
    // and the leading line break ties the match to the start of a header line.
    const QByteArray headers = http.header_blocks().at(1).toLower();
    QVERIFY2(headers.contains("\r\nuser-agent: vexlo/1.0"), headers.constData());
    QVERIFY(!headers.contains("\r\nreferer:"));
}

void TestColumnSync::one_category_fails_keeps_its_cached_copy()
{
    TestBox box;
    Server server;
    QString base;
    LocalHttp http(handler_for(&server, &base));
    base = http.base();

    // The extra "old" key marks the stored copy. If the sync merged into it instead of replacing
    // it, the key would stay in the file and the comparison with the delivered data would fail.
    const QJsonObject old36{{"_target", "软件资讯"}, {"columns", QJsonArray()}, {"old", true}};
    const QJsonObject old62{
        {"_target", "文章收藏"},
        {"columns", QJsonArray{QJsonObject{{"items", QJsonArray{QJsonObject{{"id", 1}}}}}}}};
    QVERIFY(write_json_file(box.file("config/remote_cache.json"), QJsonObject{{"36", old36}, {"62", old62}}));

    // The box is shared by both passes: the second starts from the cache file and the pictures the
    // first one left, which is what makes the download counts at the end meaningful.
    for (const QByteArray &mode : {QByteArray("500"), QByteArray("error")}) {
        server.mode62 = mode;
        SyncWorker worker(base, box.path());
        // The spy is attached before start() so that no signal can be missed.
        QSignalSpy spy(&worker, &SyncWorker::finished);
        worker.start();
        QVERIFY(spy.wait(30000));
        QCOMPARE(spy.count(), 1);
        const QJsonObject data = spy.at(0).at(0).toJsonObject();
        const QString error = spy.at(0).at(1).toString();
        QVERIFY2(!error.isEmpty(), "a failed category must be reported");
        // An error text sent by the server is passed on unchanged. For the 500 answer the wording
        // is left open and only has to be non-empty.
        if (mode == "error")
            QCOMPARE(error, QStringLiteral("栏目维护中"));
        // The signal carries just what was fetched in this run. The old copy of 62 stays in the
        // file but is not delivered.
        QCOMPARE(data.keys(), QStringList{"36"});
        QCOMPARE(data.value("36").toObject().value("_target").toString(), QStringLiteral("软件资讯"));

        // The fresh category replaces its copy; the failed one keeps what it had.
        const QJsonObject cache = read_cache_file(box.path());
        QCOMPARE(cache.keys(), (QStringList{"36", "62"}));
        QCOMPARE(cache.value("62").toObject(), old62);
        QCOMPARE(cache.value("36").toObject(), data.value("36").toObject());
    }

    // Pictures: named by hash, extension from the address or the bytes; short or non-picture bodies
    // and failed downloads keep the remote address.
    const QString content = read_cache_file(box.path())
                                .value("36")
                                .toObject()
                                .value("columns")
                                .toArray()
                                .at(0)
                                .toObject()
                                .value("items")
                                .toArray()
                                .at(0)
                                .toObject()
                                .value("content")
                                .toString();
    const QString cache_dir = box.file("用户图标/sync_cache");
    // The cache name is computed from the address as written in the HTML, "&amp;" included.
    // Passing the decoded form to image_cache_base could give another name.
    const QString a_url = base + "/img/a.png?x=1&amp;y=2";
    const QString a_file = cache_dir + "/" + image_cache_base(a_url) + ".png";
    const QString noext_file = cache_dir + "/" + image_cache_base(base + "/img/noext") + ".jpg";
    QStringList expected_files{QFileInfo(a_file).fileName(), QFileInfo(noext_file).fileName()};
    expected_files.sort();
    // Comparing the full listing also proves that nothing was stored for the short, non-picture
    // and missing sources.
    QCOMPARE(QDir(cache_dir).entryList(QDir::Files, QDir::Name), expected_files);
    QVERIFY(QFile::exists(a_file));
    QVERIFY(QFile::exists(noext_file));
    QCOMPARE(content.count(a_file), 2);
    QVERIFY(!content.contains(a_url));
    QVERIFY(content.contains(noext_file));
    QVERIFY(content.contains(base + "/img/small.png"));
    QVERIFY(content.contains(base + "/img/page.png"));
    QVERIFY(content.contains(base + "/img/missing.png"));
    QVERIFY(content.contains("<a href=\"https://player.example/v/1\">"));
    QFile png(a_file);
    QVERIFY(png.open(QIODevice::ReadOnly));
    QCOMPARE(png.readAll(), PNG);
    // The "&amp;" of the HTML is not sent to the server.
    QVERIFY(http.targets().contains("/img/a.png?x=1&y=2"));
    // Each picture is downloaded once across both runs.
    QCOMPARE(http.count("/img/a.png"), 1);
    QCOMPARE(http.count("/img/noext"), 1);
}

void TestColumnSync::all_fail_data()
{
    QTest::addColumn<bool>("cached");
    QTest::newRow("with a cache") << true;
    QTest::newRow("without a cache") << false;
}

void TestColumnSync::all_fail()
{
    QFETCH(bool, cached);
    TestBox box;
    // A closed port: nothing answers.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. It must be read before close(), because
    // serverPort() returns 0 once the server no longer listens.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    // Only one category is stored, so a result equal to this object can have come from nowhere but
    // the cache file.
    const QJsonObject stored{{"62", QJsonObject{{"_target", "文章收藏"}}}};
    if (cached)
        QVERIFY(write_json_file(box.file("config/remote_cache.json"), stored));

    SyncWorker worker(base, box.path());
    QSignalSpy spy(&worker, &SyncWorker::finished);
    worker.start();
    QVERIFY(spy.wait(30000));
    const QJsonObject data = spy.at(0).at(0).toJsonObject();
    const QString error = spy.at(0).at(1).toString();
    QVERIFY(!error.isEmpty());
    // The cause of the failure has to be reported, not the general "no data" text, even when there
    // is no cache to fall back on.
    QVERIFY(error != QStringLiteral("无数据"));
    // When every category fails the stored file is delivered whole, unlike a partial failure,
    // where only the fresh categories are. Without a cache the result is empty and no file is
    // created.
    QCOMPARE(data, cached ? stored : QJsonObject());
    QCOMPARE(QFile::exists(box.file("config/remote_cache.json")), cached);
}

void TestColumnSync::cancel_and_destroy()
{
    TestBox box;
    Server server;
    server.hang = true;
    QString base;
    LocalHttp http(handler_for(&server, &base));
    base = http.base();

    // cancel(): finished arrives promptly with "已取消", and nothing is written.
    {
        SyncWorker worker(base, box.path());
        QSignalSpy spy(&worker, &SyncWorker::finished);
        worker.start();
        // Waits until a request has reached the hanging server, so that cancel() hits a run in
        // progress.
        QTRY_VERIFY(http.count("/api.php") >= 1);
        QElapsedTimer clock;
        clock.start();
        worker.cancel();
        // wait() counts only signals emitted after it begins, so finished must arrive after
        // cancel() has returned. The 10 seconds merely bound a failing test; the 5-second check
        // below is the requirement.
        QVERIFY(spy.wait(10000));
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("已取消"));
        QVERIFY(!QFile::exists(box.file("config/remote_cache.json")));
    }

    // Destroying a running worker stops its thread; no result is delivered afterwards.
    {
        auto *worker = new SyncWorker(base, box.path());
        bool delivered = false;
        QObject context;
        // The context object ties the lambda to this block: it is destroyed before the flag the
        // lambda writes to, which ends the connection.
        connect(worker, &SyncWorker::finished, &context, [&]() { delivered = true; });
        worker->start();
        // The server's count runs on from the first part, so the second worker's request brings it
        // to at least two.
        QTRY_VERIFY(http.count("/api.php") >= 2);
        QElapsedTimer clock;
        clock.start();
        delete worker;
        QVERIFY(clock.elapsed() < 5000);
        // Runs the event loop for a while so that a late, queued signal would still be delivered
        // and caught.
        QTest::qWait(200);
        QVERIFY(!delivered);
    }
}

void TestColumnSync::posts_for_column()
{
    TestBox box;
    QCOMPARE(load_posts_for_column("软件资讯", box.path()), QJsonArray());
    QFile broken(box.file("config/remote_cache.json"));
    // QFile does not create directories, so the folder must exist before open().
    QDir().mkpath(box.file("config"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{ not json");
    broken.close();
    QCOMPARE(load_posts_for_column("软件资讯", box.path()), QJsonArray());

    const QJsonObject item1{{"id", 1}, {"title", "a"}};
    const QJsonObject item2{{"id", "2"}, {"title", "b"}};
    // The value under "10" is not an object and must be skipped. Category 36 has two columns whose
    // items are joined in order, and 62 has the same "_target" but no items to add. The numeric id
    // 1 and the string "2" must both give "sync-" ids.
    QVERIFY(write_json_file(
        box.file("config/remote_cache.json"),
        QJsonObject{{"10", "not an object"},
                    {"36", QJsonObject{{"_target", "软件资讯"},
                                       {"columns", QJsonArray{QJsonObject{{"items", QJsonArray{item1}}},
                                                              QJsonObject{{"items", QJsonArray{item2}}}}}}},
                    {"62", QJsonObject{{"_target", "软件资讯"}, {"columns", QJsonArray()}}}}));
    const QJsonArray posts = load_posts_for_column("软件资讯", box.path());
    QCOMPARE(posts.size(), 2);
    QCOMPARE(posts.at(0).toObject().value("id").toString(), QStringLiteral("sync-1"));
    QCOMPARE(posts.at(1).toObject().value("id").toString(), QStringLiteral("sync-2"));
    QCOMPARE(load_posts_for_column("文章收藏", box.path()), QJsonArray());
}

void TestColumnSync::against_standin()
{
#ifndef VEXLO_HAVE_STANDIN
    QSKIP("the stand-in server is not part of this build");
#else
    TestBox box;
    StandinProcess standin;
    QVERIFY2(standin.start(), qPrintable(standin.error()));
    QVERIFY(set_extra_ca_file(standin.ca_path()));

    SyncWorker worker(standin.base_url(), box.path());
    QSignalSpy spy(&worker, &SyncWorker::finished);
    worker.start();
    QVERIFY(spy.wait(60000));
    QCOMPARE(spy.at(0).at(1).toString(), QString());
    const QJsonObject data = spy.at(0).at(0).toJsonObject();
    QCOMPARE(data.keys(), (QStringList{"36", "62"}));
    QCOMPARE(data.value("36").toObject().value("_target").toString(), QStringLiteral("软件资讯"));
    QCOMPARE(data.value("62").toObject().value("_target").toString(), QStringLiteral("文章收藏"));
    // Reads the posts back from the cache file the run has written, not from the signal's data.
    const QJsonArray posts = load_posts_for_column("软件资讯", box.path());
    QVERIFY(!posts.isEmpty());
    QVERIFY(posts.at(0).toObject().value("id").toString().startsWith("sync-"));
    // The demo articles carry pictures and embedded videos: pictures now point at local copies,
    // and no iframe is left.
    const QString all_content = QString::fromUtf8(QJsonDocument(posts).toJson());
    QVERIFY(all_content.contains(box.file("用户图标/sync_cache/")));
    QVERIFY(!all_content.contains("<iframe", Qt::CaseInsensitive));
    QVERIFY(QDir(box.file("用户图标/sync_cache")).entryList(QDir::Files).size() > 0);
    const QJsonObject before = read_cache_file(box.path());

    // With the server gone, the cached copies stay.
    standin.stop();
    // The address is now that of a stopped server, so both categories fail and the result must be
    // the stored file, as in all_fail.
    SyncWorker again(standin.base_url(), box.path());
    QSignalSpy spy2(&again, &SyncWorker::finished);
    again.start();
    QVERIFY(spy2.wait(60000));
    QVERIFY(!spy2.at(0).at(1).toString().isEmpty());
    QCOMPARE(spy2.at(0).at(0).toJsonObject(), before);
    QCOMPARE(read_cache_file(box.path()), before);
    set_extra_ca_file(QString());
#endif
}

// No GUI is needed, but the application object is: the signals and the waits depend on its event
// loop. The moc file is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestColumnSync)
#include "test_column_sync.moc"
