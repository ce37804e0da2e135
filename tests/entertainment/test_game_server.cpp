// The game center against the stand-in: the marquee and category syncs fill the caches (five
// categories at once keep five keys), an offline start keeps every cache, a truncated picture is
// never cached, a cancelled sync reports nothing more, a video file is downloaded into the video
// cache; and the cloud favourites (add, list, remove, logout clears the cache) with their dialog.
#include "account/account_http.h"
#include "account/background_call.h"
#include "account/user_store.h"
#include "core/config_manager.h"
#include "entertainment/game_cache.h"
#include "entertainment/game_favs.h"
#include "entertainment/game_sync.h"
#include "entertainment/thread_reaper.h"
#include "entertainment/video_pipeline.h"
#include "net/http_client.h"
#include "platform/fake_platform.h"
#include "standin_process.h"
#include "test_box.h"

#include <QFile>
#include <QLabel>
#include <QtTest>

#include <optional>
#include <thread>
#include <vector>

using namespace vexlo;
using namespace vexlo::games;

namespace {

// The server receives this through its environment and the favourites test logs in with it, so
// both must use the same value.
const QString DEMO_PASSWORD = QStringLiteral("game-favs-demo-1");

// What one sync reported, in the order of arrival. slides and errors grow together, so equal
// positions belong to the same report.
struct Collected
{
    QList<QJsonArray> slides;
    QStringList errors;
    QStringList images;
    QStringList videos;
    int contents = 0;
};

// Builds callbacks that write into c by reference, so c must outlive the sync that uses them.
// Tests read it only after the sync has returned.
SyncCallbacks collect(Collected &c)
{
    // One lock for all collectors, because callbacks may arrive from several threads, as when five
    // category syncs run at once.
    static std::mutex m;
    SyncCallbacks cb;
    // The error is stored even when empty; an empty first error means that the report came without
    // a failure.
    cb.slides_ready = [&c](const QJsonArray &s, const QString &e) {
        std::lock_guard<std::mutex> lock(m);
        c.slides << s;
        c.errors << e;
    };
    cb.image_ready = [&c](const QString &url, const QString &) {
        std::lock_guard<std::mutex> lock(m);
        c.images << url;
    };
    cb.content_ready = [&c](const QString &, const QString &) {
        std::lock_guard<std::mutex> lock(m);
        ++c.contents;
    };
    cb.queue_video = [&c](const QString &v) {
        std::lock_guard<std::mutex> lock(m);
        c.videos << v;
    };
    return cb;
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// One server serves all tests, while each test makes its own box, so caches do not carry over.
// Favourites do live on in the server, which is why that test empties the list first.
class TestGameServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StandinProcess> m_server;
    QString m_base;
    platform::FakePlatform m_platform;

    // The configuration is one object for the whole process, so the server's address is written
    // again for each new box.
    std::unique_ptr<TestBox> box()
    {
        auto b = std::make_unique<TestBox>();
        ConfigManager::instance().set_value(QStringLiteral("content_base"), m_base);
        ConfigManager::instance().save();
        return b;
    }

private slots:
    void initTestCase()
    {
        // Must be set before the server starts, since a child process receives its environment at
        // that moment.
        qputenv("VEXLO_STANDIN_DEMO_PASSWORD", DEMO_PASSWORD.toUtf8());
        // One picture is cut short after 300 bytes by the stand-in's fault mode.
        m_server =
            std::make_unique<StandinProcess>(QStringList{"--fault", "/media/pic/icon_01.png:truncate=300"});
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_base = m_server->base_url();
        // Lets the HTTP client accept the certificate of the local server; otherwise the https
        // calls would fail their check.
        QVERIFY(set_extra_ca_file(m_server->ca_path()));
        platform::set_current(&m_platform);
    }

    void cleanupTestCase()
    {
        // The platform object is a member of this class, so the global pointer to it is withdrawn
        // before the object goes away.
        platform::set_current(nullptr);
        account::BackgroundCall::shut_down();
        // Threads that outlived their worker are joined here, so none is still running while the
        // process ends.
        join_abandoned_threads();
    }

    void marquee_sync_fills_caches()
    {
        auto b = box();
        const SyncEnv env{m_base, b->path()};
        Collected c;
        std::atomic_bool cancel{false};
        // Videos are queued only if both this second argument and the settings switch say so. The
        // test tries three cases: true with the switch off, true with it on, and false with it on;
        // only the middle one queues any.
        QVERIFY(run_marquee_sync(env, true, cancel, collect(c)));
        QCOMPARE(c.slides.size(), 1);
        QCOMPARE(c.errors.first(), QString());
        const QJsonArray slides = c.slides.first();
        QCOMPARE(slides.size(), LATEST_NUM);
        // The newest article carries the HLS trailer.
        QVERIFY(
            slides.first().toObject().value("video").toString().endsWith("/media/hls/trailer/index.m3u8"));
        const QJsonObject cache = load_cache(env.box_dir);
        QCOMPARE(cache.value("slides").toArray().size(), LATEST_NUM);
        QVERIFY(cache.value("shots").toArray().size() >= LATEST_NUM);
        int localised = 0;
        for (const QJsonValue &v : cache.value("slides").toArray()) {
            const QJsonObject s = v.toObject();
            // cover_local must name a file that exists, and the next check makes sure it lies in
            // this box's picture cache.
            QVERIFY(QFileInfo(s.value("cover_local").toString()).isFile());
            QVERIFY(s.value("cover_local").toString().startsWith(image_cache_dir(env.box_dir)));
            const QString content = s.value("content").toString();
            if (content.contains(image_cache_dir(env.box_dir)))
                ++localised;
            QCOMPARE(remote_picture_addresses(content), QStringList()); // every picture is local now
        }
        // Every slide's HTML has at least one picture pointing into the cache; together with the
        // check above, none of them is left with a remote one.
        QCOMPARE(localised, LATEST_NUM);
        QVERIFY(c.contents >= 1);
        QVERIFY(c.images.size() >= LATEST_NUM);
        // Video pre-caching follows the settings switch: off by default.
        QVERIFY(c.videos.isEmpty());
        QDir().mkpath(b->file("config"));
        // The sync reads the switch from the saved settings, so the change has to be saved before
        // the next run.
        ConfigManager::instance().set_value(QStringLiteral("pre_cache_videos"), true);
        ConfigManager::instance().save();
        Collected again;
        QVERIFY(run_marquee_sync(env, true, cancel, collect(again)));
        QVERIFY(!again.videos.isEmpty());
        Collected no_pre;
        QVERIFY(run_marquee_sync(env, false, cancel, collect(no_pre)));
        QVERIFY(no_pre.videos.isEmpty());
    }

    // Fills both caches from the server, remembers their state, then repeats the syncs against an
    // address that does not answer. What was cached must survive unchanged.
    void categories_and_offline()
    {
        auto b = box();
        const SyncEnv env{m_base, b->path()};
        std::vector<std::thread> threads;
        // Sized before the threads start, because each one keeps a reference to its element and a
        // growing vector would move them.
        std::vector<Collected> results(category_scodes().size());
        std::atomic_bool cancel{false};
        for (int i = 0; i < category_scodes().size(); ++i) {
            // The index is copied, as the loop goes on changing it while the thread runs;
            // everything else is shared by reference and outlives the join below.
            threads.emplace_back(
                [&, i] { run_category_sync(env, category_scodes().at(i), cancel, collect(results[i])); });
        }
        for (auto &t : threads)
            t.join();
        QJsonObject cats = load_category_cache(env.box_dir);
        QCOMPARE(cats.keys(), category_scodes());
        for (int i = 0; i < category_scodes().size(); ++i) {
            QCOMPARE(cats.value(category_scodes().at(i)).toArray().size(), CATEGORY_NUM);
            // Every category sync queues its videos, whatever the switch says.
            QVERIFY(!results[i].videos.isEmpty());
            QVERIFY(!cats.value(category_scodes().at(i)).toArray().first().toObject().contains("pics"));
        }
        Collected marquee;
        QVERIFY(run_marquee_sync(env, false, cancel, collect(marquee)));
        // Kept as raw bytes, so that the later comparison also notices a rewrite that changes only
        // the layout.
        const QByteArray cats_before = read_all(category_cache_file(env.box_dir));
        const int slides_before = load_cache(env.box_dir).value("slides").toArray().size();

        // Offline: a server that is not there.
        const SyncEnv offline{QStringLiteral("https://127.0.0.1:9"), b->path()};
        Collected off;
        // Being offline still counts as a completed run and returns true; false is what a
        // cancelled sync returns.
        QVERIFY(run_marquee_sync(offline, false, cancel, collect(off)));
        QCOMPARE(off.slides.size(), 1);
        QCOMPARE(off.slides.first().size(), slides_before); // the cache stands in
        QCOMPARE(off.errors.first(), QString());
        for (const QString &code : category_scodes()) {
            Collected row;
            QVERIFY(run_category_sync(offline, code, cancel, collect(row)));
            // Unlike the marquee, a category sync that fails reports no list at all, so a row
            // already on screen is not replaced.
            QVERIFY(row.slides.isEmpty());
        }
        QCOMPARE(read_all(category_cache_file(env.box_dir)), cats_before);
        QCOMPARE(load_cache(env.box_dir).value("slides").toArray().size(), slides_before);

        // Offline with no cache at all: an empty list and the failure text.
        auto empty = box();
        Collected none;
        // With neither server nor cache the run still returns true and reports once; the trouble
        // shows only in the error text.
        QVERIFY(run_marquee_sync(SyncEnv{offline.content_base, empty->path()}, false, cancel, collect(none)));
        QCOMPARE(none.slides.size(), 1);
        QVERIFY(none.slides.first().isEmpty());
        QVERIFY(!none.errors.first().isEmpty());
    }

    void truncated_picture_is_not_cached()
    {
        auto b = box();
        const SyncEnv env{m_base, b->path()};
        // The very picture that initTestCase() told the server to cut short after 300 bytes.
        const QString cut = m_base + "/media/pic/icon_01.png";
        // An empty path is how download_image() reports a failure.
        QCOMPARE(download_image(cut, env), QString());
        QVERIFY(!QFile::exists(cached_path(env.box_dir, cut)));
        // Hidden files are listed too, so a temporary file left by the broken download would be
        // noticed.
        QVERIFY(QDir(image_cache_dir(env.box_dir)).entryList(QDir::Files | QDir::Hidden).isEmpty());
        const QString whole = m_base + "/media/pic/icon_02.png";
        const QString path = download_image(whole, env);
        QCOMPARE(path, cached_path(env.box_dir, whole));
        // Decoding the file shows that a real picture was stored, not merely that something has
        // the right name.
        QVERIFY(QImage(path).width() == 128);
        // Not a picture at all.
        QCOMPARE(download_image(m_base + "/software.json", env), QString());
    }

    // Sets the cancel flag from inside the third picture report, the earliest moment at which a
    // caller can react to it.
    void cancelled_sync_reports_nothing_more()
    {
        auto b = box();
        std::atomic_bool cancel{false};
        Collected c;
        SyncCallbacks cb = collect(c);
        // The original callback is copied out before the member is replaced; calling
        // cb.image_ready from the new one would call itself without end.
        auto inner = cb.image_ready;
        int images = 0;
        cb.image_ready = [&](const QString &u, const QString &p) {
            inner(u, p);
            if (++images == 3)
                cancel = true;
        };
        QVERIFY(!run_marquee_sync(SyncEnv{m_base, b->path()}, false, cancel, cb));
        // Exactly three: no picture is reported once the flag is set, and the article contents,
        // which would come later, are not reported at all.
        QCOMPARE(c.images.size(), 3);
        QCOMPARE(c.contents, 0);
    }

    void worker_signals()
    {
        auto b = box();
        GameCenterWorker w(SyncEnv{m_base, b->path()}, false);
        // Both spies are attached before start(), so that an early signal is not missed.
        QSignalSpy ready(&w, &GameCenterWorker::slides_ready);
        QSignalSpy done(&w, &GameCenterWorker::finished);
        w.start();
        // Waiting runs the event loop, which delivers the signals sent from the worker's thread.
        QVERIFY(done.wait(60000));
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().first().toJsonArray().size(), LATEST_NUM);
        // A category worker first reports its cached row at start().
        store_category(b->path(), "45", QJsonArray{QJsonObject{{"title", "cached"}}});
        CategoryLatestWorker cw(SyncEnv{m_base, b->path()}, "45");
        QSignalSpy rows(&cw, &CategoryLatestWorker::data_ready);
        cw.start();
        // No event loop has run since start(), so the cached row must have been reported directly
        // within that call.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().first().toJsonArray().first().toObject().value("title").toString(),
                 QStringLiteral("cached"));
        QSignalSpy cdone(&cw, &CategoryLatestWorker::finished);
        QVERIFY(cdone.wait(60000));
        // The second report is the server's list; it follows the cached one and does not suppress
        // it.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.last().first().toJsonArray().size(), CATEGORY_NUM);
    }

    // Downloads a plain file and compares its size with the original in the server's data folder,
    // so a shortened copy would fail.
    void video_download()
    {
        auto b = box();
        const PipelineEnv env{b->path(), m_base, QString()};
        const QString url = m_base + "/media/video/clip_02.mp4";
        QList<int> codes;
        const MediaOutcome r = download_video_file(
            url, nullptr, [&](int c) { codes << c; }, env);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.path, video_cache_path(b->path(), url));
        QCOMPARE(QFileInfo(r.path).size(),
                 QFileInfo(m_server->data_dir() + "/media/video/clip_02.mp4").size());
        QCOMPARE(codes.last(), 100);
        // The ".part" name must be gone once the finished file is in place.
        QVERIFY(!QFile::exists(r.path + ".part"));
    }

    // One long story whose steps build on each other: logged out, log in, empty the list, add,
    // list, show, remove, page through, log out. Moving a step changes what the later ones find.
    void favourites()
    {
        auto b = box();
        // Called before the first login, so the favourites already follow the account when the
        // logout at the end has to clear them.
        watch_account_for_favs();
        // Logged out: the list is empty at once and the cache is cleared.
        std::optional<QJsonArray> list;
        QString error;
        QObject owner;
        fetch_cloud_favs(
            [&](const QJsonArray &items, const QString &e) {
                list = items;
                error = e;
            },
            &owner);
        // Nothing has waited for events, so the logged-out answer must arrive within the call
        // itself. The same holds for fav_add() below, whose result is read straight away.
        QVERIFY(list && list->isEmpty() && error.isEmpty());
        std::optional<QString> add_error;
        fav_add(
            QJsonObject{{"id", "1"}}, [&](const QJsonObject &, const QString &e) { add_error = e; }, &owner);
        QCOMPARE(*add_error, QStringLiteral("请先登录"));

        // Log in.
        std::optional<QJsonObject> answer;
        account::run_login(
            "demo", DEMO_PASSWORD, [&](const QVariant &r, const QString &) { answer = r.toJsonObject(); },
            &owner);
        // The login answers later, through the event loop, which qWaitFor() keeps running.
        QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }, 60000));
        QJsonObject record = answer->value("data").toObject();
        // The token stands beside "data" in the answer, not in it, so it is copied into the record
        // before saving.
        record.insert("token", answer->value("token"));
        account::save_user(record);

        // Start from an empty list (earlier runs of this server may have left some).
        list.reset();
        fetch_cloud_favs(
            [&](const QJsonArray &items, const QString &e) {
                list = items;
                error = e;
            },
            &owner);
        QVERIFY(QTest::qWaitFor([&] { return list.has_value(); }, 30000));
        QCOMPARE(error, QString());
        for (const QJsonValue &v : *list) {
            // The callback holds a reference to this local flag, so the wait below must end before
            // the loop moves on.
            bool gone = false;
            fav_del(
                account::json_text(v.toObject().value("id")),
                [&](const QString &, const QString &) { gone = true; }, &owner);
            QVERIFY(QTest::qWaitFor([&] { return gone; }, 30000));
        }

        // content holds a path of this computer and content_orig the server's HTML;
        // favourite_from_slide() has to send the second.
        const QJsonObject slide{
            {"id", 9001},
            {"title", "预告片"},
            {"cover_url", m_base + "/media/pic/cover_05.jpg"},
            {"date", "2024-06-30"},
            {"content", "<img src=\"" + b->path() + "/用户图标/game_center_cache/x.png\">"},
            {"content_orig", "<img src=\"/media/pic/shot_03.png\">"},
            {"url", m_base + "/?article/9001.html"}};
        std::optional<QJsonObject> added;
        fav_add(
            favourite_from_slide(slide),
            [&](const QJsonObject &f, const QString &e) {
                added = f;
                error = e;
            },
            &owner);
        QVERIFY(QTest::qWaitFor([&] { return added.has_value(); }, 30000));
        QCOMPARE(error, QString());
        // Known at once after adding, without fetching the list again.
        QVERIFY(is_fav("9001"));

        // Another client's favourites show after a list.
        clear_fav_cache();
        // With the cache emptied the favourite is unknown here although the server has it; only
        // the next list brings it back.
        QVERIFY(!is_fav("9001"));
        list.reset();
        fetch_cloud_favs(
            [&](const QJsonArray &items, const QString &e) {
                list = items;
                error = e;
            },
            &owner);
        QVERIFY(QTest::qWaitFor([&] { return list.has_value(); }, 30000));
        QCOMPARE(list->size(), 1);
        const QJsonObject stored = list->first().toObject();
        QCOMPARE(stored.value("url").toString(), m_base + "/?article/9001.html");
        QCOMPARE(stored.value("ico").toString(), m_base + "/media/pic/cover_05.jpg");
        // The server got the article's own HTML, never a path of this computer.
        QCOMPARE(stored.value("content").toString(), QStringLiteral("<img src=\"/media/pic/shot_03.png\">"));
        QVERIFY(is_fav("9001") && favs_ready());

        // The dialog lists it.
        {
            GameFavsDialog dialog;
            // The dialog fetches the list by itself after it is built, so the card appears only
            // once events have run.
            QVERIFY(QTest::qWaitFor([&] { return dialog.cards().size() == 1; }, 30000));
            QCOMPARE(dialog.page_label()->text(), fav_page_label(1, 1));
        }

        // Remove.
        std::optional<QString> removed;
        fav_del(
            "9001",
            [&](const QString &id, const QString &e) {
                removed = id;
                error = e;
            },
            &owner);
        QVERIFY(QTest::qWaitFor([&] { return removed.has_value(); }, 30000));
        // The callback hands back the id that was removed, so a caller with several removals under
        // way can tell them apart.
        QCOMPARE(*removed, QStringLiteral("9001"));
        QVERIFY(!is_fav("9001"));

        // Thirteen favourites make two pages; page 2 holds one card.
        for (int i = 0; i < 13; ++i) {
            bool ok = false;
            fav_add(
                QJsonObject{{"id", QString::number(100 + i)},
                            {"title", QStringLiteral("收藏 %1").arg(i)},
                            {"ico", m_base + "/media/pic/cover_01.jpg"},
                            {"date", "2024-01-01"}},
                [&](const QJsonObject &, const QString &) { ok = true; }, &owner);
            QVERIFY(QTest::qWaitFor([&] { return ok; }, 30000));
        }
        {
            GameFavsDialog dialog;
            QVERIFY(QTest::qWaitFor([&] { return dialog.cards().size() == 12; }, 30000));
            dialog.show_page(2);
            // Read without waiting: the second page is built from the list already fetched, and 13
            // - 12 leaves one card.
            QCOMPARE(dialog.cards().size(), 1);
            QCOMPARE(dialog.page_label()->text(), QStringLiteral("  第 2 / 2 页 · 共 13 个收藏"));
        }
        QVERIFY(is_fav("105"));

        // Logging out clears the cache.
        account::clear_user();
        QVERIFY(!is_fav("105"));
        // Not only the entries go: the cache also counts as not loaded again, which differs from a
        // loaded but empty list.
        QVERIFY(!favs_ready());
        {
            // Without an account there is nothing to fetch, so the request to log in must stand
            // there as soon as the dialog is built.
            GameFavsDialog dialog;
            QVERIFY(dialog.message_label()->text().contains(QStringLiteral("请先登录后查看游戏收藏")));
        }
    }
};

QTEST_MAIN(TestGameServer)
#include "test_game_server.moc"
