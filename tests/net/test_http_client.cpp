// The HTTP client against the local stand-in server: headers per caller, form and multipart
// bodies, time-outs, failure statuses, bad JSON, short bodies, certificate trust, Range resume and
// restart, cancellation, and the asynchronous calls' lifetime rules.
#include "net/http_client.h"
#include "platform/thread_priority.h"
#include "standin_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace vexlo;

// Drives http_fetch_blocking() and HttpClient::start() against one server process that stays up
// for the whole run. A test may first post a fault to that server, then makes its request and
// checks the HttpResult, and cleanup() clears the fault before the next test or data row. The
// order of the tests matters: the first one needs a client without the extra CA and leaves it set,
// and the later requests to the same server rely on that. Data-driven tests take their rows from
// the function of the same name ending in _data, and the declaration here lets HttpCaller be one
// of their column types.
Q_DECLARE_METATYPE(vexlo::HttpCaller)

class TestHttpClient : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests, so a fault set in one of them stays active on the server until it is
    // cleared.
    StandinProcess m_server;
    QUrl url(const QString &path) const { return QUrl(m_server.base_url() + path); }

    // Sets a fault on the running server through its admin endpoint.
    void fault(const QString &spec)
    {
        // The fault is posted through the client under test, so the extra CA must already be set.
        // A failing QVERIFY2 in this helper records the failure but returns only from the helper,
        // and the calling test runs on.
        HttpRequest r;
        r.url = url(QStringLiteral("/__admin/fault"));
        r.method = "POST";
        r.body = spec.toUtf8();
        r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
        const HttpResult res = http_fetch_blocking(r);
        QVERIFY2(res.ok, qPrintable(res.error));
    }

    // An unreadable file gives an empty array, the same as an empty file, so a test that depends
    // on real content should check the size first.
    QByteArray whole_file(const QString &rel)
    {
        QFile f(m_server.data_dir() + rel);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // When this fails, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.error())); }

    // Qt Test calls this after each test function and after each data row, so a delay or error
    // status set for one row cannot reach the next.
    void cleanup() { fault(QStringLiteral("clear")); }

    // Runs first: no extra CA is trusted yet, so the stand-in's certificate must be refused.
    void untrusted_certificate_is_refused()
    {
        // With the variable set, the client could trust the server's certificate through the
        // environment, and the refusal below would not be tested.
        QVERIFY(qgetenv("VEXLO_EXTRA_CA").isEmpty());
        const HttpResult res = http_fetch_blocking(
            HttpRequest::get(url(QStringLiteral("/software.json")), HttpCaller::Catalog, 10000));
        QVERIFY(!res.ok);
        // Status 0 means that no HTTP answer was received: the connection failed at the
        // certificate, before any status line.
        QCOMPARE(res.status, 0);
        QVERIFY(!res.error.isEmpty());

        // A missing file must be reported as false. The valid path set next stays in force for the
        // rest of the run, and the cleanup() call right after this test already needs it.
        QVERIFY(!set_extra_ca_file(m_server.data_dir() + QStringLiteral("/no-such.pem")));
        QVERIFY(set_extra_ca_file(m_server.ca_path()));
        const HttpResult trusted = http_fetch_blocking(
            HttpRequest::get(url(QStringLiteral("/software.json")), HttpCaller::Catalog, 10000));
        QVERIFY2(trusted.ok, qPrintable(trusted.error));

        // The certificate also names the loopback address itself.
        const HttpResult by_ip = http_fetch_blocking(HttpRequest::get(
            QUrl(m_server.base_url().replace(QStringLiteral("localhost"), QStringLiteral("127.0.0.1")) +
                 QStringLiteral("/software.json")),
            HttpCaller::Catalog, 10000));
        QVERIFY2(by_ip.ok, qPrintable(by_ip.error));
    }

    // One row per caller with the User-Agent it must send. The last column says whether a Referer
    // may reach the server, which holds for Media alone.
    void headers_per_caller_data()
    {
        QTest::addColumn<HttpCaller>("caller");
        QTest::addColumn<QString>("agent");
        QTest::addColumn<bool>("referer");
        QTest::newRow("cms list") << HttpCaller::CmsList << "Vexlo/1.0" << false;
        QTest::newRow("catalog") << HttpCaller::Catalog << "Vexlo/2.0" << false;
        QTest::newRow("picture") << HttpCaller::Picture << "Mozilla/5.0" << false;
        QTest::newRow("media") << HttpCaller::Media << "Mozilla/5.0" << true;
        QTest::newRow("account") << HttpCaller::Account << QString::fromLatin1(BROWSER_USER_AGENT) << false;
    }
    void headers_per_caller()
    {
        QFETCH(HttpCaller, caller);
        QFETCH(QString, agent);
        QFETCH(bool, referer);
        // A referer is passed for every caller, so the rows with false prove that the client
        // leaves it out, not merely that none was given.
        HttpRequest r = HttpRequest::get(url(QStringLiteral("/__admin/echo")), caller, 10000,
                                         m_server.base_url() + QStringLiteral("/"));
        r.expect_json = true;
        const HttpResult res = http_fetch_blocking(r);
        QVERIFY2(res.ok, qPrintable(res.error));
        // The echo endpoint answers with the request as the server saw it; header names are looked
        // up in lower case.
        const QJsonObject h = res.json.value(QStringLiteral("headers")).toObject();
        QCOMPARE(h.value(QStringLiteral("user-agent")).toString(), agent);
        if (referer)
            QCOMPARE(h.value(QStringLiteral("referer")).toString(),
                     m_server.base_url() + QStringLiteral("/"));
        else
            QVERIFY(!h.contains(QStringLiteral("referer")));
    }

    void form_and_multipart_bodies_arrive_intact()
    {
        HttpRequest form;
        form.url = url(QStringLiteral("/__admin/echo"));
        form.expect_json = true;
        // The values hold characters with a meaning in a form body: a bare "&" would start a new
        // field, "+" would be read as a space and "%d" as the start of an escape. They come back
        // unchanged only if they were encoded on the way out.
        form.set_form({{QStringLiteral("user"), QStringLiteral("小明 & co")},
                       {QStringLiteral("pass"), QStringLiteral("a=b+c%d")}});
        const HttpResult f = http_fetch_blocking(form);
        QVERIFY2(f.ok, qPrintable(f.error));
        // No method was set on this request, so POST has to come from its having a form.
        QCOMPARE(f.json.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        const QJsonObject params = f.json.value(QStringLiteral("params")).toObject();
        QCOMPARE(params.value(QStringLiteral("user")).toString(), QStringLiteral("小明 & co"));
        QCOMPARE(params.value(QStringLiteral("pass")).toString(), QStringLiteral("a=b+c%d"));

        HttpRequest up;
        up.url = url(QStringLiteral("/__admin/echo"));
        up.method = "POST";
        up.expect_json = true;
        // 7 and 256 share no factor, so i * 7 runs through all 256 byte values before it repeats.
        // Zero is at i = 0, LF at i = 38 (266 - 256 = 10) and CR at i = 75 (525 - 512 = 13), so
        // code that stops at a zero byte or alters line ends would change the size.
        QByteArray binary(3000, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char(i * 7);
        // The first part has no file name and acts as a plain field. The second has quotes and
        // non-ASCII text in its file name, which must not break the part's header.
        up.multipart = {{"action", "upload", QString(), QByteArray()},
                        {"file", binary, QStringLiteral("图片 \"1\".png"), "image/png"}};
        const HttpResult u = http_fetch_blocking(up);
        QVERIFY2(u.ok, qPrintable(u.error));
        const QJsonArray files = u.json.value(QStringLiteral("files")).toArray();
        // The echo lists the plain field here as well, hence two entries. They are told apart by
        // name, so their order does not matter.
        QCOMPARE(files.size(), 2);
        bool seen_file = false;
        for (const auto &v : files) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("name")).toString() == QLatin1String("file")) {
                seen_file = true;
                QCOMPARE(o.value(QStringLiteral("size")).toInt(), binary.size());
                QCOMPARE(o.value(QStringLiteral("content_type")).toString(), QStringLiteral("image/png"));
            } else {
                QCOMPARE(o.value(QStringLiteral("content")).toString(), QStringLiteral("upload"));
            }
        }
        // Without this, two entries with other names could pass through the else branch and the
        // upload would never be checked.
        QVERIFY(seen_file);
    }

    void total_timeout_ends_a_slow_call()
    {
        // The delay is far longer than the 600 ms allowed to the call. The 3000 ms bound below
        // lies between the two, so it holds only if the time-out ended the call and not the late
        // answer.
        fault(QStringLiteral("/api.php:delay=4000"));
        QElapsedTimer t;
        t.start();
        const HttpResult res = http_fetch_blocking(
            HttpRequest::get(url(QStringLiteral("/api.php?scode=36")), HttpCaller::CmsList, 600));
        QVERIFY(!res.ok);
        QVERIFY(res.timed_out);
        // A time-out and a cancellation are separate outcomes, and a caller can tell them apart by
        // these two flags.
        QVERIFY(!res.cancelled);
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    }

    // An empty fault_spec means that the server's normal answer is already the failure. Status 200
    // marks the rows where the status line is fine and the body is at fault, either not JSON or
    // cut short.
    void failures_data()
    {
        QTest::addColumn<QString>("fault_spec");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("status");
        QTest::newRow("404 unknown path") << QString() << "/no/such/file.json?token=SECRET1" << false << 404;
        QTest::newRow("500 fault") << "/api.php:status=500"
                                   << "/api.php?scode=36&token=SECRET1" << true << 500;
        QTest::newRow("503 on a JSON file") << "/software.json:status=503"
                                            << "/software.json?token=SECRET1" << true << 503;
        QTest::newRow("not JSON") << QString() << "/supporters.js?token=SECRET1" << true << 200;
        QTest::newRow("HTML is not JSON")
            << QString() << "/updates/announce.html?token=SECRET1" << true << 200;
        // JSON is not expected in this row although the path is a JSON file, so the error has to
        // come from noticing the short body and not from the parser.
        QTest::newRow("short body") << "/software.json:truncate=20"
                                    << "/software.json?token=SECRET1" << false << 200;
        QTest::newRow("short media body") << "/media/pic/cover_01.jpg:truncate=100"
                                          << "/media/pic/cover_01.jpg?token=SECRET1" << false << 200;
    }
    void failures()
    {
        QFETCH(QString, fault_spec);
        QFETCH(QString, path);
        QFETCH(bool, json);
        QFETCH(int, status);
        if (!fault_spec.isEmpty())
            fault(fault_spec);
        HttpRequest r = HttpRequest::get(url(path), HttpCaller::CmsList, 10000);
        r.expect_json = json;
        const HttpResult res = http_fetch_blocking(r);
        QVERIFY(!res.ok);
        // In the 200 rows the failure lies in the body, and the status reported with it is left
        // open.
        if (status != 200)
            QCOMPARE(res.status, status);
        QVERIFY(!res.error.isEmpty());
        // Tokens travel in queries: no error text may show them.
        QVERIFY2(!res.error.contains(QLatin1String("SECRET1")), qPrintable(res.error));
        // Once a status was received, the error must still name the host, so removing the query
        // must not remove the whole address. With status 0 the host may be absent.
        QVERIFY2(res.error.contains(QLatin1String("localhost")) || res.status == 0, qPrintable(res.error));
    }

    void json_answer_is_parsed()
    {
        HttpRequest r =
            HttpRequest::get(url(QStringLiteral("/api.php?scode=36")), HttpCaller::CmsList, 10000);
        r.expect_json = true;
        const HttpResult res = http_fetch_blocking(r);
        QVERIFY2(res.ok, qPrintable(res.error));
        QCOMPARE(res.status, 200);
        QVERIFY(!res.json.value(QStringLiteral("columns")).toArray().isEmpty());
    }

    // A server's text longer than the limit is cut where it arrives, with the notice, and the rest of
    // the answer is untouched; a caller that needs the whole text can lift the limit.
    void long_json_strings_are_cut_where_they_arrive()
    {
        // The default limit has to be above 0, because 0 switches the cutting off, as the second
        // half of this test shows.
        QVERIFY(SERVER_JSON_STRING_MAX_CHARS > 0);
        const QString big(40, QLatin1Char('x'));
        HttpRequest r;
        r.url = url(QStringLiteral("/__admin/echo"));
        r.expect_json = true;
        // 40 characters against a limit of 30: the first 30 stay and the notice is added after
        // them, so the result is longer than the limit. The two-character title is below it and
        // stays as it was.
        r.max_json_string_chars = 30;
        r.set_form({{QStringLiteral("content"), big}, {QStringLiteral("title"), QStringLiteral("标题")}});
        HttpResult res = http_fetch_blocking(r);
        QVERIFY2(res.ok, qPrintable(res.error));
        QJsonObject params = res.json.value(QStringLiteral("params")).toObject();
        QCOMPARE(params.value(QStringLiteral("content")).toString(),
                 big.left(30) + QString::fromUtf16(SERVER_TEXT_CUT_NOTICE));
        QCOMPARE(params.value(QStringLiteral("title")).toString(), QStringLiteral("标题"));

        // The same request is sent again with only the limit changed, so the full 40 characters
        // can be due to nothing else.
        r.max_json_string_chars = 0;
        res = http_fetch_blocking(r);
        QVERIFY2(res.ok, qPrintable(res.error));
        params = res.json.value(QStringLiteral("params")).toObject();
        QCOMPARE(params.value(QStringLiteral("content")).toString(), big);
    }

    void cap_json_text_strings_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("cut");
        QTest::newRow("nothing long") << QByteArray(R"({"a":"abc","b":[1,"de"]})") << 3
                                      << QByteArray(R"({"a":"abc","b":[1,"de"]})") << 0;
        QTest::newRow("nested in arrays and objects")
            << QByteArray(R"({"a":[{"x":"abcdef"},"ghijk"],"b":"ok"})") << 3
            << QByteArray(R"({"a":[{"x":"abc…（内容过长，已截断）"},"ghi…（内容过长，已截断）"],"b":"ok"})") << 2;
        // JSON text with escapes, written without raw strings (moc reads this file too).
        QTest::newRow("escapes count as one") << QByteArray("{\"a\":\"\\\"\\\\\\n\\u4e2dxyz\"}") << 4
                                              << QByteArray("{\"a\":\"\\\"\\\\\\n\u4e2d…（内容过长，已截断）\"}") << 1;
        // The escaped quote neither ends the string nor counts as two: x, quote and y are exactly
        // 3, so nothing is cut.
        QTest::newRow("quotes inside strings") << QByteArray("{\"a\":\"x\\\"y\",\"b\":\"z\"}") << 3
                                               << QByteArray("{\"a\":\"x\\\"y\",\"b\":\"z\"}") << 0;
        // The pair takes units 2 and 3. A cut at 2 would leave half of it, so the text ends after
        // "a", one unit short of the limit.
        QTest::newRow("escaped pair not split") << QByteArray("{\"a\":\"a\\ud83d\\ude00b\"}") << 2
                                                << QByteArray("{\"a\":\"a…（内容过长，已截断）\"}") << 1;
        // "a😀b": the limit falls between the two halves of the emoji, which goes whole.
        QTest::newRow("no half character") << QByteArray("{\"a\":\"a\xF0\x9F\x98\x80" "b\"}") << 2
                                           << QByteArray(R"({"a":"a…（内容过长，已截断）"})") << 1;
    }
    void cap_json_text_strings()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, limit);
        QFETCH(QByteArray, expected);
        QFETCH(int, cut);
        // Starting from -1 shows that the function writes the count even when it cuts nothing and
        // the answer is 0.
        int count = -1;
        const QByteArray out = vexlo::cap_json_text_strings(json, limit, &count);
        QCOMPARE(count, cut);
        // Both texts are compared as parsed objects, so an escaped character equals the same one
        // written out. The error is checked as well, because text that fails to parse would only
        // show up as an empty object.
        QJsonParseError error{};
        const QJsonObject parsed = QJsonDocument::fromJson(out, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(parsed, QJsonDocument::fromJson(expected).object());
    }

    // Background threads (every thread that makes blocking calls) are marked once each, never the
    // application's own thread; the platform's marking really lowers the thread's priority.
    void background_threads_are_marked_once_and_yield()
    {
        // Static storage lets the hook below use these without capturing anything. The counter is
        // set back to 0 so that the count starts with this test.
        static std::atomic_int marked{0};
        static std::atomic_int worker_priority{-100};
        marked = 0;
        // The hook runs on the thread being marked, so the priority it lowers and then reads is
        // the worker's own.
        set_background_thread_hook([] {
            ++marked;
            platform::lower_current_thread_priority();
            worker_priority = platform::current_thread_priority();
        });
        const int main_priority = platform::current_thread_priority();
        const HttpRequest r =
            HttpRequest::get(url(QStringLiteral("/software.json")), HttpCaller::Catalog, 10000);
        // A blocking call on the application's thread must work without calling the hook.
        QVERIFY(http_fetch_blocking(r).ok);
        QCOMPARE(marked.load(), 0);
        // Two calls on one thread, so a hook that ran per call would give 2 where 1 is expected.
        std::thread worker([&r] {
            http_fetch_blocking(r);
            http_fetch_blocking(r);
        });
        worker.join();
        // Removed before the checks, since a failing check returns at once and would leave the
        // hook installed for the tests that follow.
        set_background_thread_hook(nullptr);
        QCOMPARE(marked.load(), 1);
        // A larger number means a lower priority here, so the worker's value has to be above the
        // main thread's.
        QVERIFY2(worker_priority.load() > main_priority,
                 qPrintable(QStringLiteral("%1 vs %2").arg(worker_priority.load()).arg(main_priority)));
        QCOMPARE(platform::current_thread_priority(), main_priority);
    }

    // Three rows have a scheme other than http or https, one has the right scheme but no host, and
    // one is an empty address.
    void only_web_addresses_are_fetched_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("ftp") << "ftp://localhost/x";
        QTest::newRow("javascript") << "javascript:alert(1)";
        QTest::newRow("no host") << "https:///path";
        QTest::newRow("empty") << "";
    }
    void only_web_addresses_are_fetched()
    {
        QFETCH(QString, address);
        const HttpResult res =
            http_fetch_blocking(HttpRequest::get(QUrl(address), HttpCaller::Picture, 5000));
        QVERIFY(!res.ok);
        QVERIFY(!res.error.isEmpty());
        QVERIFY(res.body.isEmpty());

        // The asynchronous call reports the refusal too, after the caller had a chance to connect.
        bool called = false;
        QObject context;
        HttpClient::start(HttpRequest::get(QUrl(address), HttpCaller::Picture, 5000), &context,
                          [&](const HttpResult &r) {
                              called = true;
                              QVERIFY(!r.ok);
                          });
        // No event loop has run since start(), so a true value here would mean that the callback
        // was called from inside it. QTRY_VERIFY then runs the loop until the refusal is
        // delivered.
        QVERIFY(!called);
        QTRY_VERIFY(called);
    }

    void range_request_resumes_with_206()
    {
        const QByteArray whole = whole_file(QStringLiteral("/media/video/clip_01.mp4"));
        // Makes sure that the file was read and that there is something left to fetch after the
        // first 4000 bytes.
        QVERIFY(whole.size() > 5000);
        HttpRequest r = HttpRequest::get(url(QStringLiteral("/media/video/clip_01.mp4")), HttpCaller::Media,
                                         10000, m_server.base_url());
        r.range_start = 4000;
        QList<qint64> offsets;
        // Stands for an earlier, interrupted download: the first 4000 bytes are there and the sink
        // adds the rest.
        QByteArray assembled = whole.left(4000);
        qint64 last_progress = -1, progress_total = -2;
        const HttpResult res = http_fetch_blocking(
            r, nullptr,
            [&](qint64 got, qint64 total) {
                last_progress = got;
                progress_total = total;
            },
            [&](qint64 offset, const QByteArray &chunk) {
                // Each chunk comes with its offset in the whole file. Cutting to that offset
                // before appending keeps the first 4000 bytes on a resume, and would drop them if
                // the server started again from 0.
                offsets.append(offset);
                assembled.truncate(int(offset));
                assembled += chunk;
                return true;
            });
        QVERIFY2(res.ok, qPrintable(res.error));
        QCOMPARE(res.status, 206);
        QVERIFY(res.partial);
        // total_size is the size of the whole file, while progress counts only what this call
        // fetches. For a file of 10000 bytes that would be 10000 here and 6000 of 6000 in the
        // progress values below.
        QCOMPARE(res.total_size, qint64(whole.size()));
        QVERIFY(!offsets.isEmpty());
        QCOMPARE(offsets.first(), qint64(4000));
        QCOMPARE(assembled, whole);
        QVERIFY(res.body.isEmpty()); // the sink took it
        QCOMPARE(last_progress, qint64(whole.size() - 4000));
        QCOMPARE(progress_total, qint64(whole.size() - 4000));

        // Without a sink the body holds only the rest.
        const HttpResult mem = http_fetch_blocking(r);
        QVERIFY2(mem.ok, qPrintable(mem.error));
        QCOMPARE(mem.body, whole.mid(4000));
    }

    void range_answered_with_200_restarts_from_zero()
    {
        // The server now ignores the Range header and answers 200 with the whole file.
        fault(QStringLiteral("/media/video/clip_02.mp4:norange"));
        const QByteArray whole = whole_file(QStringLiteral("/media/video/clip_02.mp4"));
        HttpRequest r = HttpRequest::get(url(QStringLiteral("/media/video/clip_02.mp4")), HttpCaller::Media,
                                         10000, m_server.base_url());
        r.range_start = 1000;
        QByteArray file = QByteArray(1000, 'x'); // what a caller had on disk
        qint64 first_offset = -1;
        const HttpResult res =
            http_fetch_blocking(r, nullptr, HttpProgress(), [&](qint64 offset, const QByteArray &chunk) {
                // Only the first offset is kept: it must be 0 although the request asked for 1000,
                // since that tells the caller to discard what it had.
                if (first_offset < 0)
                    first_offset = offset;
                // The first chunk cuts the file to 0 and removes the 1000 filler bytes. Appending
                // without this would leave them in front of the full content.
                file.truncate(int(offset));
                file += chunk;
                return true;
            });
        QVERIFY2(res.ok, qPrintable(res.error));
        QCOMPARE(res.status, 200);
        QVERIFY(!res.partial);
        QCOMPARE(first_offset, qint64(0));
        QCOMPARE(file, whole);
        QCOMPARE(res.total_size, qint64(whole.size()));
    }

    void failing_sink_fails_the_call()
    {
        HttpRequest r = HttpRequest::get(url(QStringLiteral("/media/video/clip_02.mp4")), HttpCaller::Media,
                                         10000, m_server.base_url());
        // A sink that returns false, as one would on a failed disk write, must turn the call into
        // a failure with an error text, even though the server's answer is fine.
        const HttpResult res =
            http_fetch_blocking(r, nullptr, HttpProgress(), [](qint64, const QByteArray &) { return false; });
        QVERIFY(!res.ok);
        QVERIFY(!res.error.isEmpty());
    }

    void body_limit_fails_the_call()
    {
        HttpRequest r = HttpRequest::get(url(QStringLiteral("/media/video/clip_02.mp4")), HttpCaller::Media,
                                         10000, m_server.base_url());
        // Going over the limit is a failure, not a silently shortened success, and the body kept
        // must not exceed the limit either.
        r.max_body_bytes = 1000;
        const HttpResult res = http_fetch_blocking(r);
        QVERIFY(!res.ok);
        QVERIFY(res.body.size() <= 1000);
    }

    void blocking_call_is_cancelled_from_another_thread()
    {
        fault(QStringLiteral("/api.php:delay=5000"));
        std::atomic_bool cancel{false};
        // Written by the worker and read here only after join(), so it needs no lock.
        HttpResult res;
        QElapsedTimer t;
        t.start();
        std::thread worker([&] {
            res = http_fetch_blocking(
                HttpRequest::get(url(QStringLiteral("/api.php?scode=62")), HttpCaller::CmsList, 20000),
                &cancel);
        });
        // Gives the worker time to send its request, so the flag is raised while the call waits
        // for the delayed answer. The 3000 ms bound is below both the 5000 ms delay and the 20000
        // ms time-out, so only the cancellation can meet it.
        QThread::msleep(300);
        cancel = true;
        worker.join();
        QVERIFY(!res.ok);
        QVERIFY(res.cancelled);
        QVERIFY(!res.timed_out);
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));

        // Already set before the call: nothing is sent.
        const HttpResult early = http_fetch_blocking(
            HttpRequest::get(url(QStringLiteral("/software.json")), HttpCaller::Catalog, 5000), &cancel);
        QVERIFY(early.cancelled);
    }

    void blocking_calls_run_on_several_threads_at_once()
    {
        const QStringList paths{QStringLiteral("/api.php?scode=44&num=6"),
                                QStringLiteral("/api.php?scode=45&num=6"), QStringLiteral("/software.json"),
                                QStringLiteral("/api/get_games.php")};
        // Sized before the threads start, so each one writes to its own element and the vector
        // never grows while they run.
        QVector<HttpResult> results(paths.size());
        std::vector<std::thread> threads;
        for (int i = 0; i < paths.size(); ++i) {
            // The index is captured by value because the loop goes on changing i while the threads
            // run.
            threads.emplace_back([&, i] {
                HttpRequest r = HttpRequest::get(url(paths[i]), HttpCaller::Catalog, 15000);
                r.expect_json = true;
                results[i] = http_fetch_blocking(r);
            });
        }
        // All threads are joined before the first check: a failing QVERIFY2 returns, and
        // destroying a std::thread that is still joinable ends the process.
        for (auto &t : threads)
            t.join();
        for (const HttpResult &r : results)
            QVERIFY2(r.ok, qPrintable(r.error));
    }

    void async_call_delivers_to_its_context()
    {
        auto *context = new QObject;
        HttpResult got;
        int calls = 0;
        HttpRequest r =
            HttpRequest::get(url(QStringLiteral("/api/get_games.php")), HttpCaller::Catalog, 10000);
        r.expect_json = true;
        HttpReply *reply = HttpClient::start(r, context, [&](const HttpResult &res) {
            got = res;
            ++calls;
        });
        // Becomes null when the reply is deleted, which makes the deletion visible without
        // touching a dangling pointer.
        QPointer<HttpReply> guard(reply);
        QTRY_COMPARE(calls, 1);
        QVERIFY2(got.ok, qPrintable(got.error));
        QVERIFY(!got.json.value(QStringLiteral("data")).toArray().isEmpty());
        QTRY_VERIFY(guard.isNull()); // the reply cleans itself up
        delete context;
    }

    void async_result_for_a_destroyed_context_is_dropped()
    {
        // The delay keeps the answer on its way while the context is deleted.
        fault(QStringLiteral("/api/get_games.php:delay=800"));
        auto *context = new QObject;
        bool called = false;
        HttpReply *reply = HttpClient::start(
            HttpRequest::get(url(QStringLiteral("/api/get_games.php")), HttpCaller::Catalog, 10000), context,
            [&](const HttpResult &) { called = true; });
        QPointer<HttpReply> guard(reply);
        delete context;
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);
        // Waits longer than the 800 ms delay, so a late answer would have arrived and set the flag
        // before it is checked.
        QTest::qWait(1200);
        QVERIFY(!called);
    }

    void async_abort_reports_cancelled()
    {
        fault(QStringLiteral("/api/get_games.php:delay=3000"));
        // Started without context or callback, so the result is taken from the finished signal.
        HttpReply *reply = HttpClient::start(
            HttpRequest::get(url(QStringLiteral("/api/get_games.php")), HttpCaller::Catalog, 10000));
        QSignalSpy spy(reply, &HttpReply::finished);
        // Aborts well before the 3000 ms delay is over. The wait below ends after 2500 ms, so a
        // signal within it cannot come from the server's answer.
        QTimer::singleShot(200, reply, &HttpReply::abort);
        QVERIFY(spy.wait(2500));
        // The spy keeps a copy of the signal's arguments, so the result can be read without using
        // the reply again.
        const HttpResult res = spy.first().first().value<HttpResult>();
        QVERIFY(res.cancelled);
        QVERIFY(!res.ok);
    }

    // The cut runs from "?" or "#" to the next space or the end of the text, so in the row with
    // two addresses the final full stop goes with the query. A question mark outside an address is
    // left alone.
    void strip_query_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "https://a.example/x.php?token=abc"
                               << "https://a.example/x.php";
        QTest::newRow("in a sentence") << "Error transferring https://h/p?a=1&b=2 - server replied: Not Found"
                                       << "Error transferring https://h/p - server replied: Not Found";
        QTest::newRow("fragment") << "http://h/p#frag"
                                  << "http://h/p";
        QTest::newRow("two addresses") << "http://a/?x=1 and https://b/c?y=2."
                                       << "http://a/ and https://b/c";
        QTest::newRow("question mark in text") << "为什么? 无网络"
                                               << "为什么? 无网络";
    }
    void strip_query()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(vexlo::strip_query(text), expected);
    }
};

// Provides a QCoreApplication, whose event loop the asynchronous tests need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
