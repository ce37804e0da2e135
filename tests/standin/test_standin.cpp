// The stand-in server answers every path the program requests in the documented forms: CMS lists
// with paging and error answers, media whose bytes are what their type says, the catalog and update
// files, and a fault mode set from the command line. Also: every address inside its demo answers
// resolves, and a restart on the same data folder keeps its CA and content.
#include "net/http_client.h"
#include "standin_process.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#ifdef __linux__
#include <csignal>
#endif

using namespace vexlo;

// Starts one server process and questions it over HTTPS, slot by slot, comparing the replies with
// fixed numbers, with patterns or with the files in the server's data folder. initTestCase must
// succeed first, since the other slots need the running server and its CA. A slot with a matching
// _data method runs once per row. The server is shared, so a fault set on it stays until it is
// cleared. Two slots start a server process of their own: one on the same data folder with faults
// on its command line, the other to kill its parent.
class TestStandin : public QObject
{
    Q_OBJECT

private:
    StandinProcess m_server;

    // Returns the result without asserting, so that callers can also examine failures, such as a
    // 418 status or a refused path. `path` is appended to the base address as it stands and so has
    // to begin with a slash. `json` only sets expect_json on the request.
    HttpResult get(const QString &path, bool json = false, int timeout_ms = 15000)
    {
        HttpRequest r = HttpRequest::get(QUrl(m_server.base_url() + path), HttpCaller::CmsList, timeout_ms);
        r.expect_json = json;
        return http_fetch_blocking(r);
    }

    // Joins the items of all columns into one array. A failed request and an error answer both
    // come back as an empty array, so a loop over the result may run zero times; callers need a
    // check after the loop, such as a total or a text that must be found.
    QJsonArray items_of(const QString &query)
    {
        const HttpResult res = get(QStringLiteral("/api.php") + query, true);
        if (!res.ok || res.json.contains(QStringLiteral("error")))
            return {};
        QJsonArray all;
        for (const auto &c : res.json.value(QStringLiteral("columns")).toArray()) {
            for (const auto &i : c.toObject().value(QStringLiteral("items")).toArray())
                all.append(i);
        }
        return all;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        // Comes after start(), because the CA belongs to the server just started. The requests in
        // the other slots go to https addresses whose certificate is checked against it.
        QVERIFY(set_extra_ca_file(m_server.ca_path()));
    }

    void every_category_the_program_uses_lists_articles_data()
    {
        // A row's number is the size of the returned page, not of the category: with num=6 a count
        // of 6 only shows that at least six articles exist.
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("expected");
        // scode → items expected on the page asked for.
        QTest::newRow("36 sync") << "?scode=36" << 8;
        QTest::newRow("62 sync") << "?scode=62" << 6;
        QTest::newRow("marquee") << "?scode=2,3,4,5,61&num=20" << 20;
        for (int s : {44, 45, 46, 47, 48})
            QTest::addRow("row %d", s) << QStringLiteral("?scode=%1&num=6").arg(s) << 6;
        // Three small demo clips and two video zone clips per video category.
        for (int s : {64, 65, 66, 67})
            QTest::addRow("video %d", s) << QStringLiteral("?scode=%1&num=20").arg(s) << 5;
        QTest::newRow("images 68") << "?scode=68&num=50" << 5;
        // The three rows for 69 walk through 55 articles: 50 on the first page, the remaining 5 on
        // the second, none on the third. A page past the end is thus a normal, empty list and not
        // an error answer.
        QTest::newRow("69 page 1") << "?scode=69&num=50&page=1" << 50;
        QTest::newRow("69 page 2") << "?scode=69&num=50&page=2" << 5;
        QTest::newRow("69 page 3") << "?scode=69&num=50&page=3" << 0;
        QTest::newRow("72") << "?scode=72&num=50&page=1" << 12;
        QTest::newRow("73") << "?scode=73&num=50&page=1" << 8;
        // 30 and 5 make the 35 articles that pages_do_not_overlap counts again by id.
        QTest::newRow("31 page 1") << "?scode=31&num=30&page=1" << 30;
        QTest::newRow("31 page 2") << "?scode=31&num=30&page=2" << 5;
        QTest::newRow("42") << "?scode=42&num=30&page=1" << 10;
        // Without a query the server still lists 20 articles. The check of the category codes is
        // skipped for this row, since there is no scode to compare with.
        QTest::newRow("no query") << "" << 20;
    }
    void every_category_the_program_uses_lists_articles()
    {
        QFETCH(QString, query);
        QFETCH(int, expected);
        const HttpResult res = get(QStringLiteral("/api.php") + query, true);
        QVERIFY2(res.ok, qPrintable(res.error));
        QVERIFY(!res.json.contains(QStringLiteral("error")));
        const QJsonArray columns = res.json.value(QStringLiteral("columns")).toArray();
        // One column is expected even when the query names several categories, as "2,3,4,5,61"
        // does; their articles are mixed in a single list.
        QCOMPARE(columns.size(), 1);
        QVERIFY(!columns.first().toObject().value(QStringLiteral("name")).toString().isEmpty());
        const QJsonArray items = columns.first().toObject().value(QStringLiteral("items")).toArray();
        QCOMPARE(items.size(), expected);

        // The allowed codes are read from the query itself, so a new row needs no second list. For
        // "?scode=2,3,4,5,61&num=20" the capture stops at "&" and gives the set {2, 3, 4, 5, 61}.
        QSet<int> wanted;
        const QRegularExpression codes(QStringLiteral("scode=([0-9,]+)"));
        const auto m = codes.match(query);
        if (m.hasMatch()) {
            for (const QString &c : m.captured(1).split(QLatin1Char(',')))
                wanted.insert(c.toInt());
        }
        // Dates are compared as text. This start value sorts after the date of a present-day
        // article, so the first item passes.
        QString previous_date = QStringLiteral("9999");
        for (const auto &v : items) {
            const QJsonObject it = v.toObject();
            // QJsonValue holds numbers as doubles, so this accepts 12 and refuses the string "12".
            QVERIFY(it.value(QStringLiteral("id")).isDouble());
            QVERIFY(!it.value(QStringLiteral("title")).toString().isEmpty());
            // An article may lack a text if it names a video instead; only an article with neither
            // fails.
            QVERIFY(!it.value(QStringLiteral("content")).toString().isEmpty() ||
                    !it.value(QStringLiteral("ext_gamevideo")).toString().isEmpty());
            const QString date = it.value(QStringLiteral("date")).toString();
            // The fixed width with leading zeros is what makes the text comparison below agree
            // with the order in time. Equal dates pass it.
            QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                        .match(date)
                        .hasMatch());
            QVERIFY2(date <= previous_date, "newest first");
            previous_date = date;
            QVERIFY(!it.value(QStringLiteral("sort_name")).toString().isEmpty());
            if (!wanted.isEmpty())
                QVERIFY(wanted.contains(it.value(QStringLiteral("scode")).toInt()));
            QVERIFY(it.value(QStringLiteral("ico")).toString().startsWith(m_server.base_url()));
        }
    }

    void pages_do_not_overlap()
    {
        // Two counts are kept because they fail differently: an article that appears on both pages
        // still raises `total` but not the size of the set, while a missing article lowers both.
        QSet<int> ids;
        int total = 0;
        for (int page = 1; page <= 2; ++page) {
            for (const auto &v : items_of(QStringLiteral("?scode=31&num=30&page=%1").arg(page))) {
                ids.insert(v.toObject().value(QStringLiteral("id")).toInt());
                ++total;
            }
        }
        QCOMPARE(total, 35);
        QCOMPARE(ids.size(), 35);
    }

    void bad_requests_get_error_answers_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("unknown category") << "?scode=99";
        // One valid code does not rescue the list: the whole request is refused rather than
        // answered with the articles of category 2.
        QTest::newRow("one unknown of several") << "?scode=2,999";
        QTest::newRow("not a number") << "?scode=abc";
        QTest::newRow("empty piece") << "?scode=2,,3";
        QTest::newRow("num zero") << "?scode=36&num=0";
        QTest::newRow("num too large") << "?scode=36&num=100000";
        QTest::newRow("negative page") << "?scode=36&page=-1";
    }
    void bad_requests_get_error_answers()
    {
        QFETCH(QString, query);
        const HttpResult res = get(QStringLiteral("/api.php") + query, true);
        QVERIFY2(res.ok, qPrintable(res.error)); // an answer, in JSON, that says what is wrong
        QVERIFY(!res.json.value(QStringLiteral("error")).toString().isEmpty());
        // An error answer carries no list beside the error, so a reader can tell the two kinds of
        // answer apart by either key.
        QVERIFY(!res.json.contains(QStringLiteral("columns")));
    }

    void demo_articles_carry_what_the_rewriters_handle()
    {
        // The contents are joined before searching, so each form has to occur in at least one
        // article of the category, not in every one.
        QString all;
        for (const auto &v : items_of(QStringLiteral("?scode=36")))
            all += v.toObject().value(QStringLiteral("content")).toString();
        QVERIFY(all.contains(QLatin1String("<img src=\"")));
        QVERIFY(all.contains(QLatin1String("<img src='")));
        QVERIFY(all.contains(QLatin1String("<iframe")));
        QVERIFY(all.contains(QLatin1String("src=\"//localhost:")));
        // The character class in front of "https" excludes both quote marks, so an address inside
        // src="..." or href='...' does not count. Only a bare video address in the running text
        // matches.
        QVERIFY(QRegularExpression(QStringLiteral("[^\"']https://localhost:\\d+/media/video/\\S+\\.mp4"))
                    .match(all)
                    .hasMatch());
        QVERIFY(
            all.contains(QLatin1String("<a href=\"") + m_server.base_url() + QLatin1String("/media/video/")));

        QString workbench;
        for (const auto &v : items_of(QStringLiteral("?scode=69&num=50&page=1")))
            workbench += v.toObject().value(QStringLiteral("content")).toString();
        for (const char *line : {"标题：", "AppID：", "夸克：", "夸克二维码：", "操作：", "extract: "})
            QVERIFY2(workbench.contains(QString::fromUtf8(line)), line);

        // Collected with |= over the items, since one article with such a picture is enough. The
        // ", " in the searched text means that the relative path follows another entry in `pics`
        // and is not the first one. An empty list leaves this false and fails the check after the
        // loop.
        bool relative_pic = false;
        for (const auto &v : items_of(QStringLiteral("?scode=2,3,4,5,61&num=20"))) {
            const QJsonObject it = v.toObject();
            QVERIFY(!it.value(QStringLiteral("ext_ext_downloadlink4")).toString().isEmpty());
            relative_pic |=
                it.value(QStringLiteral("pics")).toString().contains(QLatin1String(", /media/pic/"));
        }
        QVERIFY(relative_pic);
    }

    // Every address the demo answers name (covers, pictures, videos, codes, downloads) can be fetched.
    void addresses_in_demo_answers_resolve()
    {
        // A set, so that a picture used by many articles is requested once.
        QSet<QString> addresses;
        // Matches only full https addresses; those written as "//localhost:" or "/media/pic/" are
        // passed over. The match ends at the first character outside the last class, such as the
        // quote or backslash that follows an address in JSON text.
        const QRegularExpression url(
            QStringLiteral("https://localhost:\\d+/(media|downloads|updates)/[A-Za-z0-9_./-]+"));
        // The bodies are searched as raw text instead of parsed JSON, so an address is found
        // whatever field it stands in, including HTML inside an article's content.
        QStringList bodies;
        for (const QString &q :
             {QStringLiteral("?scode=36"), QStringLiteral("?scode=62"),
              QStringLiteral("?scode=2,3,4,5,61&num=20"), QStringLiteral("?scode=44&num=6"),
              QStringLiteral("?scode=64&num=20"), QStringLiteral("?scode=68&num=50"),
              QStringLiteral("?scode=69&num=50"), QStringLiteral("?scode=31&num=30")})
            bodies << QString::fromUtf8(get(QStringLiteral("/api.php") + q).body);
        for (const QString &p : {QStringLiteral("/software.json"), QStringLiteral("/updates/version.json"),
                                 QStringLiteral("/api/get_games.php"),
                                 QStringLiteral("/api/messageboard-music.php?type=random_music")})
            bodies << QString::fromUtf8(get(p).body);
        for (const QString &b : bodies) {
            auto it = url.globalMatch(b);
            while (it.hasNext())
                addresses.insert(it.next().captured(0));
        }
        // Guards the loop below, which would pass without a single request if the lists came back
        // empty or the pattern stopped matching.
        QVERIFY(addresses.size() >= 15);
        for (const QString &a : addresses) {
            HttpRequest r = HttpRequest::get(QUrl(a), HttpCaller::Picture, 15000);
            // HEAD asks for the status without transferring the videos and packages.
            r.method = "HEAD";
            const HttpResult res = http_fetch_blocking(r);
            QVERIFY2(res.ok, qPrintable(a + QStringLiteral(": ") + res.error));
        }
    }

    void small_endpoints_are_well_formed_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");     // Content-Type prefix
        QTest::addColumn<QByteArray>("start"); // bytes the body starts with, at `at`
        QTest::addColumn<int>("at");
        QTest::newRow("announce") << "/updates/announce.html"
                                  << "text/html" << QByteArray("<!DOCTYPE html>") << 0;
        QTest::newRow("update log") << "/updates/updatelog.html"
                                    << "text/html" << QByteArray("<!DOCTYPE html>") << 0;
        QTest::newRow("jpeg") << "/media/pic/cover_01.jpg"
                              << "image/jpeg" << QByteArray("\xFF\xD8\xFF") << 0;
        QTest::newRow("png") << "/media/pic/qr_quark.png"
                             << "image/png" << QByteArray("\x89PNG\r\n\x1A\n") << 0;
        QTest::newRow("favicon") << "/favicon.png"
                                 << "image/png" << QByteArray("\x89PNG") << 0;
        // An MP4 file opens with the four-byte size of its first box, and the box type "ftyp"
        // follows, hence the offset 4.
        QTest::newRow("mp4") << "/media/video/clip_03.mp4"
                             << "video/mp4" << QByteArray("ftyp") << 4;
        QTest::newRow("mp3") << "/media/music/track_01.mp3"
                             << "audio/mpeg" << QByteArray("ID3") << 0;
        QTest::newRow("lyrics") << "/media/music/track_01.lrc"
                                << "text/plain" << QByteArray("[ti:") << 0;
        QTest::newRow("package") << "/downloads/demo_note.zip"
                                 << "application/zip" << QByteArray("PK\x03\x04") << 0;
        QTest::newRow("update package") << "/updates/vexlo_update.zip"
                                        << "application/zip" << QByteArray("PK\x03\x04") << 0;
    }
    void small_endpoints_are_well_formed()
    {
        QFETCH(QString, path);
        QFETCH(QString, type);
        QFETCH(QByteArray, start);
        QFETCH(int, at);
        const HttpResult res = get(path);
        QVERIFY2(res.ok, qPrintable(res.error));
        // Compared as a prefix, so a parameter such as a charset may follow the type.
        QVERIFY2(QString::fromLatin1(res.header("Content-Type")).startsWith(type),
                 res.header("Content-Type"));
        // A body that is too short yields a shorter slice, or an empty one, and fails the
        // comparison instead of reading past its end.
        QCOMPARE(res.body.mid(at, start.size()), start);
        // The served bytes must equal the file in the data folder. Most paths map directly, as
        // /media/pic/cover_01.jpg does, but two differ: /updates/vexlo_update.zip is stored under
        // /downloads, and /favicon.png under /media/pic.
        QCOMPARE(res.body, [&] {
            QFile f(m_server.data_dir() + (path.startsWith(QLatin1String("/updates/vexlo"))
                                               ? QStringLiteral("/downloads/vexlo_update.zip")
                                           : path == QLatin1String("/favicon.png")
                                               ? QStringLiteral("/media/pic/favicon.png")
                                               : path));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : res.body; // HTML pages are not files
        }());
    }

    void json_endpoints_have_their_keys()
    {
        const HttpResult sw = get(QStringLiteral("/software.json"), true);
        QVERIFY2(sw.ok, qPrintable(sw.error));
        const QJsonArray cats = sw.json.value(QStringLiteral("categories")).toArray();
        QVERIFY(cats.size() >= 2);
        for (const auto &c : cats) {
            QVERIFY(!c.toObject().value(QStringLiteral("name")).toString().isEmpty());
            for (const auto &i : c.toObject().value(QStringLiteral("items")).toArray()) {
                const QJsonObject o = i.toObject();
                // The key doubles as the failure message, so a failing run names the field that is
                // missing or empty.
                for (const char *k : {"name", "url", "version", "exe", "icon_url", "dir"})
                    QVERIFY2(!o.value(QLatin1String(k)).toString().isEmpty(), k);
                QVERIFY(o.value(QStringLiteral("url")).toString().endsWith(QLatin1String(".zip")));
            }
        }

        const HttpResult ver = get(QStringLiteral("/updates/version.json"), true);
        QVERIFY2(ver.ok, qPrintable(ver.error));
        QVERIFY(ver.json.value(QStringLiteral("version_code")).isDouble());
        QVERIFY(ver.json.value(QStringLiteral("direct_url")).toString().endsWith(QLatin1String(".zip")));
        QVERIFY(ver.json.value(QStringLiteral("force_update")).isBool());

        const HttpResult games = get(QStringLiteral("/api/get_games.php"), true);
        QVERIFY2(games.ok, qPrintable(games.error));
        const QJsonArray data = games.json.value(QStringLiteral("data")).toArray();
        QVERIFY(data.size() >= 2);
        for (const auto &g : data) {
            QVERIFY(g.toObject().value(QStringLiteral("id")).isDouble());
            QVERIFY(!g.toObject().value(QStringLiteral("name")).toString().isEmpty());
        }

        const HttpResult music = get(QStringLiteral("/api/messageboard-music.php?type=random_music"), true);
        QVERIFY2(music.ok, qPrintable(music.error));
        QCOMPARE(music.json.value(QStringLiteral("success")).toBool(), true);
        const QString track = music.json.value(QStringLiteral("url")).toString();
        // Must hold before the address of the lyrics is built: the last four characters are cut
        // off and replaced, turning track_01.mp3 into track_01.lrc.
        QVERIFY(track.endsWith(QLatin1String(".mp3")));
        // The lyrics lie beside the track.
        HttpRequest lrc = HttpRequest::get(QUrl(track.left(track.size() - 4) + QStringLiteral(".lrc")),
                                           HttpCaller::Media, 5000, m_server.base_url());
        const HttpResult lyr = http_fetch_blocking(lrc);
        QVERIFY2(lyr.ok, qPrintable(lyr.error));
        // Looks for a time tag within the first ten seconds, such as [00:05, which shows that the
        // lyrics are timed and not just plain text.
        QVERIFY(lyr.body.contains("[00:0"));

        const HttpResult other = get(QStringLiteral("/api/messageboard-music.php?type=other"), true);
        QVERIFY(other.ok);
        // The default is true here, so an answer without the key fails too. With the usual default
        // of false, a missing "success" would look like the expected refusal.
        QCOMPARE(other.json.value(QStringLiteral("success")).toBool(true), false);
        QVERIFY(!other.json.value(QStringLiteral("error")).toString().isEmpty());

        // Fetched without the JSON flag because the answer is a script that assigns an array; a
        // pattern checks the assignment.
        const HttpResult sup = get(QStringLiteral("/supporters.js"));
        QVERIFY2(sup.ok, qPrintable(sup.error));
        QVERIFY(QRegularExpression(QStringLiteral("VXLO_SUPPORTERS\\s*=\\s*\\["))
                    .match(QString::fromUtf8(sup.body))
                    .hasMatch());
    }

    void media_names_cannot_leave_their_folder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("dot dot") << "/media/pic/../../tls/server.key";
        // %2e is a dot and %2f a slash, so once decoded this is ../../tls/server.key. It covers a
        // server that checks the name before decoding it.
        QTest::newRow("encoded dot dot") << "/media/pic/%2e%2e%2f%2e%2e%2ftls%2fserver.key";
        QTest::newRow("hidden") << "/media/pic/.part";
        QTest::newRow("database") << "/media/pic/..state.sqlite3";
        QTest::newRow("other kind") << "/media/tls/server.key";
    }
    void media_names_cannot_leave_their_folder()
    {
        QFETCH(QString, path);
        const HttpResult res = get(path);
        QVERIFY(!res.ok);
        // The body of the refusal is examined as well, since a failed status alone would not show
        // that no key was sent along with it. Which error status the server picks is left open.
        QVERIFY(!res.body.contains("PRIVATE KEY"));
    }

    void range_requests_are_served()
    {
        HttpRequest r =
            HttpRequest::get(QUrl(m_server.base_url() + QStringLiteral("/downloads/demo_hash.zip")),
                             HttpCaller::Catalog, 10000);
        const HttpResult whole = http_fetch_blocking(r);
        QVERIFY2(whole.ok, qPrintable(whole.error));
        QCOMPARE(whole.header("Accept-Ranges"), QByteArray("bytes"));
        // The same request is sent again, now from byte 100 to the end. For a file of 1000 bytes
        // the body has to be the last 900 bytes and Content-Range "bytes 100-999/1000": the end
        // position counts from zero and is included, hence the size minus one.
        r.range_start = 100;
        const HttpResult part = http_fetch_blocking(r);
        QVERIFY2(part.ok, qPrintable(part.error));
        QCOMPARE(part.status, 206);
        QCOMPARE(part.body, whole.body.mid(100));
        QCOMPARE(part.header("Content-Range"), QByteArray("bytes 100-") +
                                                   QByteArray::number(whole.body.size() - 1) + '/' +
                                                   QByteArray::number(whole.body.size()));
    }

    void range_on_a_generated_answer_gets_the_whole_body()
    {
        HttpRequest r = HttpRequest::get(QUrl(m_server.base_url() + QStringLiteral("/software.json")),
                                         HttpCaller::Catalog, 10000);
        r.expect_json = true;
        const HttpResult whole = http_fetch_blocking(r);
        r.range_start = 5;
        const HttpResult again = http_fetch_blocking(r);
        QVERIFY2(again.ok, qPrintable(again.error));
        // A server may ignore a Range header and answer 200 with everything. A client that resumes
        // a download has to notice this and start over, or it would append the full body to the
        // part it already has; `partial` must therefore be false.
        QCOMPARE(again.status, 200);
        QVERIFY(!again.partial);
        QCOMPARE(again.body, whole.body);
    }

    void fault_flags_apply_per_path()
    {
        // Each --fault takes a path, a colon and the fault; a comma joins two faults for one path,
        // as for cover_02.jpg. The first server keeps running meanwhile, so both use the data
        // folder at the same time.
        StandinProcess faulty({QStringLiteral("--fault"), QStringLiteral("/software.json:status=503"),
                               QStringLiteral("--fault"), QStringLiteral("/api.php:delay=1500"),
                               QStringLiteral("--fault"),
                               QStringLiteral("/media/pic/cover_02.jpg:norange,truncate=50")},
                              m_server.data_dir());
        // Second instance on the same data folder: same CA, no new content.
        QVERIFY2(faulty.start(), qPrintable(faulty.error()));
        // Requests go to the second server, unlike those of get(). `range` stays at -1 where the
        // caller wants no range.
        auto fetch = [&](const QString &path, int timeout, qint64 range = -1) {
            HttpRequest r = HttpRequest::get(QUrl(faulty.base_url() + path), HttpCaller::Catalog, timeout);
            r.range_start = range;
            return http_fetch_blocking(r);
        };
        QCOMPARE(fetch(QStringLiteral("/software.json"), 5000).status, 503);
        QVERIFY(fetch(QStringLiteral("/updates/version.json"), 5000).ok); // other paths unaffected
        // The limit of 700 ms lies well below the delay of 1500 ms, so the request has to run out
        // of time. The count further down uses the same delayed path and allows 10 seconds.
        const HttpResult slow = fetch(QStringLiteral("/api.php?scode=36"), 700);
        QVERIFY(slow.timed_out);
        // Asks for the bytes from 10 on to trigger both faults at once. The status arrives before
        // the body is cut, so the result holds a 200 and at most 50 bytes, yet counts as failed.
        const HttpResult cut = fetch(QStringLiteral("/media/pic/cover_02.jpg"), 5000, 10);
        QVERIFY(!cut.ok);
        QCOMPARE(cut.status, 200); // the Range was ignored
        QVERIFY(cut.body.size() <= 50);

        // The same CMS content: a restart does not add articles twice.
        HttpRequest count =
            HttpRequest::get(QUrl(faulty.base_url() + QStringLiteral("/api.php?scode=69&num=100")),
                             HttpCaller::CmsList, 10000);
        count.expect_json = true;
        const HttpResult c = http_fetch_blocking(count);
        // delay applies to /api.php; allow for it
        QVERIFY2(c.ok, qPrintable(c.error));
        // 55 is the sum of the two pages checked for category 69 earlier, and num=100 leaves room
        // for more on one page. Had the second start added the articles again, 100 would come
        // back.
        QCOMPARE(c.json.value(QStringLiteral("columns"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("items"))
                     .toArray()
                     .size(),
                 55);
    }

    void admin_endpoint_sets_and_clears_faults()
    {
        // Sends the body as a POST to the shared server, so faults can change without a restart. A
        // body is either a path with its fault, in the form used on the command line, or the word
        // "clear".
        auto admin = [&](const QByteArray &body) {
            HttpRequest r;
            r.url = QUrl(m_server.base_url() + QStringLiteral("/__admin/fault"));
            r.method = "POST";
            r.body = body;
            return http_fetch_blocking(r);
        };
        // Two refusals: a path without its leading slash, and a fault name the server does not
        // know.
        QVERIFY(!admin("no-slash:status=500").ok);
        QVERIFY(!admin("/x:colour=red").ok);
        QVERIFY(admin("/updates/version.json:status=418").ok);
        QCOMPARE(get(QStringLiteral("/updates/version.json")).status, 418);
        // Takes the fault off again, as other slots use the same server; the request after it
        // shows that the path answers normally.
        QVERIFY(admin("clear").ok);
        QVERIFY(get(QStringLiteral("/updates/version.json"), true).ok);
    }

    void ends_with_the_process_that_started_it_data()
    {
        // The second row is the control: it shows that the server outlives its parent without the
        // flag, so the end seen in the first row is due to the flag.
        QTest::addColumn<bool>("flag");
        QTest::newRow("--exit-with-parent") << true;
        QTest::newRow("without it") << false;
    }

    // A test that crashes must not leave its server running: the server would hold the test
    // runner's output open until its time limit.
    void ends_with_the_process_that_started_it()
    {
#ifdef __linux__
        QFETCH(bool, flag);
        QTemporaryDir dir;
        const QString out = dir.filePath("out.txt");
        // A shell starts the server in the background and prints its process id; the shell then
        // dies the way a crashing test does.
        QProcess shell;
        // The words after the script become $0 to $3: program, data folder, option and output
        // file. The server's output goes to the file, so the pipe carries only the process id
        // printed by echo. `wait` keeps the shell alive as the server's parent until it is killed.
        shell.start("/bin/sh", {"-c", "\"$0\" --port 0 --data \"$1\" $2 >\"$3\" 2>/dev/null & echo $!; wait",
                                StandinProcess::program(), dir.filePath("data"),
                                flag ? "--exit-with-parent" : "--verbose", out});
        QVERIFY(shell.waitForStarted());
        QVERIFY(shell.waitForReadyRead(10000));
        const qint64 pid = shell.readLine().trimmed().toLongLong();
        // toLongLong gives 0 for text that is not a number. Such a value must not reach kill()
        // below, where process id 0 means the caller's whole process group.
        QVERIFY(pid > 0);
        // Up and serving (the first line is its address).
        QTRY_VERIFY_WITH_TIMEOUT(QFile(out).size() > 0, 120000);
        // The stat line has the form "1234 (name) S ...". The name may itself contain spaces and
        // brackets, so the state letter is found from the last ")": two characters further on. A
        // missing file means that the process is gone.
        const auto alive = [pid] {
            QFile stat(QString("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = stat.readAll();
            const int close = line.lastIndexOf(')');
            return close > 0 && line.mid(close + 2, 1) != "Z"; // a zombie has ended
        };
        // Without this, a server that had already ended by itself would pass as ended by the death
        // of its parent.
        QVERIFY(alive());
        ::kill(static_cast<pid_t>(shell.processId()), SIGKILL);
        QVERIFY(shell.waitForFinished(5000));
        if (flag) {
            QTRY_VERIFY_WITH_TIMEOUT(!alive(), 10000);
        } else {
            QTest::qWait(1500);
            // The result is stored and the server ended before the check, because a failing
            // QVERIFY returns at once and would leave the process running.
            const bool survived = alive();
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            QVERIFY(survived);
        }
#else
        QSKIP("the parent-death signal is Linux's");
#endif
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. The class is defined
// in a .cpp file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestStandin)
#include "test_standin.moc"
