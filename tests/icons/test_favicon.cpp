// Favicon fetching against a local HTTP responder: status checks, the .png fallback, size and image
// checks, the time box, caching, and the normalisation to 64 px.
#include "local_http.h"
#include "test_box.h"

#include "library/favicon.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace vexlo;

namespace {

// Runs the favicon download end to end on one machine: a test fills a Responder's route table,
// fetch_in_thread runs the blocking fetch_favicon on a worker thread, and the test thread keeps
// its event loop turning so that the server can answer. The routes must be filled before the fetch
// starts. The tests then compare the returned path, the list of requested targets and the stored
// image; an empty path means failure. Address clean-up and scaling are checked by direct calls to
// favicon_base and save_icon, without a server.
struct Answer
{
    int status = 200;
    QByteArray body;
    // Handed to the local server with the reply; time_box sets 5000 here to outlast its 700 ms
    // limit.
    int delay_ms = 0;
};

// Answers GET requests from a fixed table (set before the first request); everything else is a 404.
class Responder : public LocalHttp
{
public:
    QMap<QByteArray, Answer> routes;

    // The base class is constructed before routes exists, so the lambda must not run until
    // construction has finished. It looks the table up at request time, which lets a test add
    // routes to a finished server.
    Responder()
        : LocalHttp([this](const QByteArray &target, const QByteArray &) {
              // The default body is 22 × 10 = 220 bytes, above the 100-byte minimum, so a 404 is
              // not turned down merely for being short.
              const Answer a =
                  routes.value(target, Answer{404, QByteArray("<html>not found</html>").repeated(10), 0});
              LocalReply r;
              r.status = a.status;
              // Images and HTML pages carry the same type, so the fetch can tell them apart only
              // by status and content.
              r.content_type = "application/octet-stream";
              r.body = a.body;
              r.delay_ms = a.delay_ms;
              return r;
          })
    {
    }
};

// Returns an empty array when Qt has no writer for the format; ico_picks_largest uses that to skip
// itself.
QByteArray image_bytes(int w, int h, const char *format = "PNG")
{
    // Noise keeps small images above the 100-byte minimum.
    QImage img(w, h, QImage::Format_ARGB32);
    // A fixed seed gives the same pixels on each run, so the encoded size does not vary between
    // runs.
    quint32 seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
            seed = seed * 1103515245u + 12345u;
            // qRgba keeps the low 8 bits of each argument, so the shifted seed needs no masking.
            img.setPixel(x, y, qRgba(seed >> 24, seed >> 16, seed >> 8, 255));
        }
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return out;
}

// Runs the blocking fetch on a worker thread while this thread keeps serving.
QString fetch_in_thread(const QString &url, const QString &name, const QString &dir,
                        int timeout_ms = FAVICON_TIMEOUT_MS)
{
    // Written by the worker and read here only after wait(), so the two threads never touch it at
    // the same time.
    QString result;
    // The lambda holds references to this function's locals and parameters, so the function must
    // not return before the thread has ended.
    QThread *t = QThread::create([&] { result = fetch_favicon(url, name, dir, nullptr, timeout_ms); });
    t->start();
    QElapsedTimer timer;
    timer.start();
    // Calling wait() straight away would block the event loop that serves the replies, and the
    // fetch would run into its timeout. qWait processes events between the checks.
    while (!t->isFinished() && timer.elapsed() < 30000)
        QTest::qWait(10);
    // If the 30 s ran out, this still blocks until the fetch gives up by itself; deleting a
    // running QThread would abort the program.
    t->wait();
    delete t;
    return result;
}

} // namespace

class TestFavicon : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void base_address_data();
    void base_address();
    void answers_data();
    void answers();
    void scaling_data();
    void scaling();
    void ico_picks_largest();
    void cached_file_needs_no_network();
    void time_box();
};

// Input without a scheme gets https, and the path and query are cut off. A scheme other than http
// or https gives an empty string, the same result as empty input.
void TestFavicon::base_address_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("base");
    QTest::newRow("no scheme, path dropped") << "www.example.com/a/b?q=1"
                                             << "https://www.example.com";
    QTest::newRow("port kept") << "http://h.example:8080/x"
                               << "http://h.example:8080";
    QTest::newRow("other scheme") << "ftp://h.example/"
                                  << "";
    QTest::newRow("javascript") << "javascript:alert(1)"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestFavicon::base_address()
{
    QFETCH(QString, url);
    QFETCH(QString, base);
    QCOMPARE(favicon_base(url), base);
}

// The last column counts requests: 1 when the .ico is accepted, 2 when it is turned down for
// whatever reason and the .png is tried.
void TestFavicon::answers_data()
{
    QTest::addColumn<int>("ico_status");
    QTest::addColumn<QByteArray>("ico_body");
    QTest::addColumn<int>("png_status");
    QTest::addColumn<QByteArray>("png_body");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("requests");
    const QByteArray png = image_bytes(32, 32);
    // 33 × 10 = 330 bytes, so the page passes the size minimum and has to be rejected for its
    // content.
    const QByteArray html = QByteArray("<html><body>Welcome</body></html>").repeated(10);
    QTest::newRow("ico found") << 200 << png << 200 << QByteArray() << true << 1;
    QTest::newRow("404 then png") << 404 << png << 200 << png << true << 2;
    QTest::newRow("server error then png") << 500 << png << 200 << png << true << 2;
    QTest::newRow("error page with 200 is no icon") << 200 << html << 404 << html << false << 2;
    QTest::newRow("100 bytes are too few") << 200 << QByteArray(100, 'x') << 200 << png << true << 2;
    QTest::newRow("nothing anywhere") << 404 << html << 404 << html << false << 2;
}

void TestFavicon::answers()
{
    QFETCH(int, ico_status);
    QFETCH(QByteArray, ico_body);
    QFETCH(int, png_status);
    QFETCH(QByteArray, png_body);
    QFETCH(bool, stored);
    QFETCH(int, requests);
    TestBox box;
    Responder server;
    server.routes["/favicon.ico"] = Answer{ico_status, ico_body, 0};
    server.routes["/favicon.png"] = Answer{png_status, png_body, 0};
    // The page address has a path and a query, yet the request must go to /favicon.ico at the
    // root. In the name, the colon and slash are dropped and the blank stays.
    const QString path = fetch_in_thread(server.base() + QStringLiteral("/some/page?x=1"),
                                         QStringLiteral("站点: A/B"), box.path());
    QCOMPARE(server.targets().size(), requests);
    QCOMPARE(server.targets().first(), QByteArray("/favicon.ico"));
    if (!stored) {
        QVERIFY(path.isEmpty());
        QVERIFY(!QFile::exists(box.file(QStringLiteral("站点 AB.ico")))); // a failure leaves no file
        return;
    }
    QCOMPARE(path, box.file(QStringLiteral("站点 AB.ico")));
    // The format is named explicitly so that the .ico suffix does not steer the choice of decoder.
    const QImage img(path, "PNG"); // PNG data under the .ico name
    QCOMPARE(img.size(), QSize(64, 64));
}

// The longer side becomes 64 and the other follows in proportion: 48x24 gives 24 × 64 / 48 = 32.
// For 3x200 the short side would be 0.96 and must end as 1, not 0.
void TestFavicon::scaling_data()
{
    QTest::addColumn<QSize>("in");
    QTest::addColumn<QSize>("out");
    QTest::newRow("16x16") << QSize(16, 16) << QSize(64, 64);
    QTest::newRow("48x24") << QSize(48, 24) << QSize(64, 32);
    QTest::newRow("128x64") << QSize(128, 64) << QSize(64, 32);
    QTest::newRow("64x10 kept") << QSize(64, 10) << QSize(64, 10);
    QTest::newRow("3x200") << QSize(3, 200) << QSize(1, 64);
}

void TestFavicon::scaling()
{
    QFETCH(QSize, in);
    QFETCH(QSize, out);
    TestBox box;
    const QString path = box.file(QStringLiteral("x.ico"));
    QVERIFY(save_icon(image_bytes(in.width(), in.height()), path));
    QCOMPARE(QImage(path, "PNG").size(), out);
    // At 380 bytes the text is long enough, so the failure comes from decoding.
    QVERIFY(!save_icon(QByteArray("not an image at all").repeated(20), box.file(QStringLiteral("y.ico"))));
    QVERIFY(!QFile::exists(box.file(QStringLiteral("y.ico"))));
}

void TestFavicon::ico_picks_largest()
{
    TestBox box;
    const QByteArray ico = image_bytes(48, 48, "ICO");
    if (ico.isEmpty())
        QSKIP("no ICO writer available");
    Responder server;
    server.routes["/favicon.ico"] = Answer{200, ico, 0};
    const QString path = fetch_in_thread(server.base(), QString(), box.path());
    // Without a display name the host names the file.
    QCOMPARE(path, box.file(QStringLiteral("127.0.0.1.ico")));
    // The 48x48 source is enlarged and stored as PNG, just like PNG input.
    QCOMPARE(QImage(path, "PNG").size(), QSize(64, 64));
}

void TestFavicon::cached_file_needs_no_network()
{
    TestBox box;
    Responder server;
    QFile f(box.file(QStringLiteral("Known.ico")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // These bytes are no image, so the returned path shows that an existing file is accepted
    // without being decoded.
    f.write("cached");
    f.close();
    QCOMPARE(fetch_in_thread(server.base(), QStringLiteral("Known"), box.path()), f.fileName());
    QVERIFY(server.targets().isEmpty());
}

// Both answers are held back for 5 s while the fetch may take 700 ms. The 3 s bound leaves room
// for thread start and a slow machine, yet is shorter than waiting for even one answer.
void TestFavicon::time_box()
{
    TestBox box;
    Responder server;
    server.routes["/favicon.ico"] = Answer{200, image_bytes(16, 16), 5000};
    server.routes["/favicon.png"] = Answer{200, image_bytes(16, 16), 5000};
    QElapsedTimer timer;
    timer.start();
    const QString path = fetch_in_thread(server.base(), QStringLiteral("slow"), box.path(), 700);
    QVERIFY(path.isEmpty());
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
}

// The class with Q_OBJECT lives in this .cpp, so its moc output has to be included after the
// declaration.
QTEST_MAIN(TestFavicon)
#include "test_favicon.moc"
