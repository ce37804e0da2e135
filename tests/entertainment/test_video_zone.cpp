// The video zone: addresses of an article, file naming, row loading from the cache file and the
// folders around the 100,000-byte and 500-byte limits, the playlist agreeing with a click, the
// page's thumbnails (made off the GUI thread, a failure not retried), a click on a video still being
// converted, the full-screen playlist with a fake player, and the global search source.
#include "entertainment/media_player.h"
#include "entertainment/thread_reaper.h"
#include "entertainment/video_pipeline.h"
#include "entertainment/video_zone.h"
#include "entertainment/video_zone_page.h"
#include "entertainment/video_zone_search.h"
#include "test_box.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vexlo;
using namespace vexlo::games;

namespace {

// Loads and plays nothing. It logs each source and tracks a state, so a test can tell which file
// the playlist dialog asked for and in what order. A video's end comes only from finish().
class FakePlayer : public MediaPlayer
{
public:
    // The dialog gets its player through the factory set in initTestCase(), so a test has no
    // pointer of its own; the newest instance is found here, or null when it has been destroyed.
    static inline FakePlayer *s_last = nullptr;
    explicit FakePlayer(QObject *parent) : MediaPlayer(parent) { s_last = this; }
    ~FakePlayer() override
    {
        // The check matters when players overlap: an older one destroyed after a newer one was
        // made must not wipe the newer one's pointer.
        if (s_last == this)
            s_last = nullptr;
    }
    bool available() const override { return true; }
    // The widget is made on the first call and belongs to that call's parent; later calls return
    // the same one and ignore their argument.
    QWidget *video_widget(QWidget *parent) override
    {
        if (!m_widget)
            m_widget = new QWidget(parent);
        return m_widget;
    }
    // Appends rather than replaces, so the list's size is the number of loads. The state is left
    // alone until play().
    void set_source(const QUrl &url) override { sources << url.toLocalFile(); }
    void play() override { m_state = State::Playing; }
    void pause() override { m_state = State::Paused; }
    void stop() override { m_state = State::Stopped; }
    void set_volume(int) override {}
    void set_position(qint64) override {}
    State state() const override { return m_state; }
    QUrl source() const override { return sources.isEmpty() ? QUrl() : QUrl::fromLocalFile(sources.last()); }
    // Emits within the call. The playlist test reads the dialog's index on the next line, so the
    // dialog has to react before this returns.
    void finish() { emit ended(); }
    QStringList sources;

private:
    QWidget *m_widget = nullptr;
    State m_state = State::Stopped;
};

// Records every call; makes the thumbnail (its last argument) from a picture when FAKE_THUMB_OK is
// set, else fails.
const char *const FAKE_FFMPEG = R"(#!/bin/sh
echo "$*" >> "$FAKE_LOG"
out=""; for a in "$@"; do out="$a"; done
out="${out#file:}"
if [ -n "$FAKE_THUMB_OK" ]; then cp "$FAKE_THUMB_OK" "$out"; exit 0; fi
exit 1
)";

// Files are runs of the letter v, not real videos: the tests built on them depend on size and path
// alone. Writing an existing path again truncates it, which is how a test makes a file change.
void write_bytes(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed QVERIFY marks the test as failed but leaves only this helper; the calling test goes
    // on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write(QByteArray(size, 'v')) == size);
}

// Both cover fields start empty, so a cover seen later in a row must come from a thumbnail file on
// disk.
QJsonObject item(const QString &id, const QString &title, const QString &url)
{
    return QJsonObject{{"id", id},          {"title", title},   {"cover_url", ""},
                       {"cover_local", ""}, {"video_url", url}, {"date", "2024-06-01"}};
}

} // namespace

// Slots run in the order declared. They share the fake program, its log and the process
// environment, while the fixture tests each build their own box, so files written by one never
// reach another.
class TestVideoZone : public QObject
{
    Q_OBJECT

private:
    // Holds the fake ffmpeg, its log and the sample picture for the whole run; the folder is
    // deleted with the test object, after cleanupTestCase().
    QTemporaryDir m_tools;
    QString m_log;

    // The script writes one line per call, so lines equal calls. A missing log means no call since
    // init() removed it.
    int ffmpeg_calls()
    {
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        // Skipping empty parts drops the piece after the last newline: two calls log "a\nb\n",
        // which would otherwise split into three.
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts).size();
    }

    // A box with: 64 → a ready video, one of 99,999 bytes, one never converted, a second entry naming
    // the ready video's file; 66 → nothing in the cache but two hand-copied files (100,000 and
    // 99,999 bytes); 65 → a ready video with a thumbnail of 499 bytes; 67 → one with a 500-byte one.
    void make_fixture(const QString &box)
    {
        QJsonObject cache;
        // The fourth entry repeats the first one's id and address under another title, so a
        // duplicate can be recognised only by the file it leads to. The third gets no file below.
        cache.insert("64", QJsonArray{item("1001_aaaaaa", "竖屏一", "https://cms.example/a.mp4"),
                                      item("1002_bbbbbb", "竖屏二", "https://cms.example/b.mp4"),
                                      item("1003_cccccc", "竖屏三", "https://cms.example/c.mp4"),
                                      item("1001_aaaaaa", "竖屏一again", "https://cms.example/a.mp4")});
        cache.insert("65", QJsonArray{item("2001_dddddd", "解说", "https://cms.example/d.mp4")});
        cache.insert("67", QJsonArray{item("4001_eeeeee", "其他一", "https://cms.example/e.mp4")});
        QVERIFY(save_video_zone_cache(box, cache));
        write_bytes(vz_folder(box, "64") + "/1001_aaaaaa.mp4", 200000);
        write_bytes(vz_folder(box, "64") + "/1002_bbbbbb.mp4", 99999);
        // Section 66 has no entry in the cache, so its row can come only from looking into the
        // folder.
        write_bytes(vz_folder(box, "66") + "/my clip.mp4", 100000);
        write_bytes(vz_folder(box, "66") + "/tiny.mp4", 99999);
        write_bytes(vz_folder(box, "65") + "/2001_dddddd.mp4", 150000);
        write_bytes(vz_folder(box, "65") + "/2001_dddddd_thumb.jpg", 499);
        write_bytes(vz_folder(box, "67") + "/4001_eeeeee.mp4", 150000);
        write_bytes(vz_folder(box, "67") + "/4001_eeeeee_thumb.jpg", 500);
    }

    // An unknown section gives an empty array, the same as a section with no videos, so callers
    // check the size where that matters.
    static QJsonArray row_of(const VideoRows &rows, const QString &scode)
    {
        for (const auto &r : rows.rows)
            if (r.first == scode)
                return r.second;
        return {};
    }

private slots:
    // Runs once before the tests; a skip here skips them all.
    void initTestCase()
    {
#ifdef Q_OS_WIN
        QSKIP("the fake ffmpeg is a shell script");
#endif
        const QString fake = m_tools.filePath("ffmpeg");
        QFile f(fake);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(FAKE_FFMPEG);
        // Closing flushes the script to disk; it must be complete before anything starts it.
        f.close();
        // A newly created file has no execute permission, and without it the program could not be
        // started.
        QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_log = m_tools.filePath("calls.log");
        // Set in this process's environment, which child processes inherit; that is how the script
        // learns where to log.
        qputenv("FAKE_LOG", m_log.toUtf8());
        set_ffmpeg_program(fake);
        set_media_player_factory([](QObject *parent) { return new FakePlayer(parent); });
        // A real JPEG is needed because the script copies it as the thumbnail and a card must then
        // be able to decode it.
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        QVERIFY(img.save(m_tools.filePath("thumb.jpg"), "JPEG", 90));
    }

    // Runs before each test and each data row. Call counts start from zero, and thumbnails fail
    // again even after a test that had switched them to succeed.
    void init()
    {
        QFile::remove(m_log);
        qunsetenv("FAKE_THUMB_OK");
    }

    // Done once, after the last test, while m_tools still exists: work left running could
    // otherwise call the fake program after its folder is gone.
    void cleanupTestCase()
    {
        shutdown_video_queues();
        join_abandoned_threads();
    }

    // Each row is one run of addresses(). The expected lists are compared in order, so the order
    // of the addresses counts too.
    void addresses_data()
    {
        QTest::addColumn<QJsonObject>("article");
        QTest::addColumn<QStringList>("expected");
        const QString base = "https://cms.example";
        // Three rules in one row: the spaces are trimmed, the leading "//" gains "https:", and the
        // other two fields are ignored once this one gives an address.
        QTest::newRow("game video wins") << QJsonObject{{"ext_gamevideo", " //v.example/g.mp4 "},
                                                        {"ext_newsvideo", "https://v.example/n.mp4"},
                                                        {"content", "https://v.example/c.mp4"}}
                                         << QStringList{"https://v.example/g.mp4"};
        QTest::newRow("news video") << QJsonObject{{"ext_newsvideo", "https://v.example/n.mp4"}}
                                    << QStringList{"https://v.example/n.mp4"};
        // One address stands in plain text and one inside an href; both are found, in the order
        // they appear.
        QTest::newRow("two addresses in the text")
            << QJsonObject{{"content", "<p>看 https://v.example/1.mp4 和 <a "
                                       "href=\"https://v.example/2.mp4\">这</a></p>"}}
            << QStringList{"https://v.example/1.mp4", "https://v.example/2.mp4"};
        // Decoding has to come before the search: only then is there a real quote character to end
        // the address at, instead of "&quot;" staying attached to it.
        QTest::newRow("entities decoded, cut at the quote")
            << QJsonObject{{"content", "<video src=&quot;https://v.example/3.mp4&quot;></video>"}}
            << QStringList{"https://v.example/3.mp4"};
        // The localhost address is dropped for lacking a dot in its host. Cutting the second at
        // "<" makes it equal to the third, so one remains.
        QTest::newRow("no dot, duplicates, cut at <")
            << QJsonObject{{"content",
                            "https://localhost/x https://v.example/4.mp4<br> https://v.example/4.mp4"}}
            << QStringList{"https://v.example/4.mp4"};
        // A file address is refused even in the field that takes precedence, and the result is an
        // empty list.
        QTest::newRow("not a web address")
            << QJsonObject{{"ext_gamevideo", "file:///etc/passwd"}} << QStringList{};
        QTest::newRow("nothing") << QJsonObject{{"content", "<p>没有视频</p>"}} << QStringList{};
        Q_UNUSED(base);
    }
    void addresses()
    {
        QFETCH(QJsonObject, article);
        QFETCH(QStringList, expected);
        QCOMPARE(video_addresses_of_item(article, "https://cms.example"), expected);
    }

    void two_addresses_give_two_items()
    {
        // The id is a number here, not a string, and must still come out as the text "1234" in the
        // item ids.
        const QJsonObject article{{"id", 1234},
                                  {"title", "标题"},
                                  {"ico", "/pic/c.jpg"},
                                  {"date", "2024-06-01 10:00:00"},
                                  {"content", "https://v.example/1.mp4 https://v.example/2.mp4"}};
        const QJsonArray items = video_items_of_item(article, "https://cms.example");
        QCOMPARE(items.size(), 2);
        const QString a = items.at(0).toObject().value("id").toString();
        const QString b = items.at(1).toObject().value("id").toString();
        QVERIFY(a.startsWith("1234_") && b.startsWith("1234_"));
        // 4 digits of the article id, 1 underscore and 6 further characters make 11.
        QCOMPARE(a.size(), 11);
        // Both items share the article id, and the id names the cached file, so equal ids would
        // make the two videos overwrite each other.
        QVERIFY(a != b);
        QCOMPARE(items.at(0).toObject().value("cover_url").toString(),
                 QString("https://cms.example/pic/c.jpg"));
        QCOMPARE(items.at(0).toObject().value("date").toString(), QString("2024-06-01"));
    }

    void mp4_naming()
    {
        TestBox box;
        const QString root = vz_root(box.path());
        // The section code picks the folder and the id becomes the file name.
        QCOMPARE(vz_cached_mp4(box.path(), "https://x/a.mp4", "66", "7_abcdef"), root + "/搞笑/7_abcdef.mp4");
        // No id, or one that is not a plain name: the address's hash.
        const QString hashed = root + "/竖屏/" + address_hash("https://x/a.mp4") + ".mp4";
        QCOMPARE(vz_cached_mp4(box.path(), "https://x/a.mp4", "64", ""), hashed);
        // Used as a file name, this id would climb out of the section's folder.
        QCOMPARE(vz_cached_mp4(box.path(), "https://x/a.mp4", "64", "../../evil"), hashed);
        // An unknown section code falls back to the 其他 folder, and its card size is looked up
        // without failing.
        QCOMPARE(vz_cached_mp4(box.path(), "https://x/a.mp4", "99", "1_a"), root + "/其他/1_a.mp4");
        QCOMPARE(vz_category("99").card, QSize(200, 140));
        // A local file of the zone stands for itself; one elsewhere does not.
        write_bytes(root + "/其他/own.mp4", 10);
        write_bytes(box.file("elsewhere.mp4"), 10);
        // The path comes back unchanged; building it from the id would have given "own.mp4.mp4".
        QCOMPARE(vz_cached_mp4(box.path(), root + "/其他/own.mp4", "67", "own.mp4"), root + "/其他/own.mp4");
        QVERIFY(vz_cached_mp4(box.path(), box.file("elsewhere.mp4"), "67", "") != box.file("elsewhere.mp4"));
        QCOMPARE(vz_thumb_path(root + "/其他/own.mp4"), root + "/其他/own_thumb.jpg");
    }

    void row_loading_with_threshold_files()
    {
        TestBox box;
        make_fixture(box.path());
        const VideoRows rows = read_video_rows(box.path());
        const QJsonArray r64 = row_of(rows, "64");
        // The cached items whose file exists, each file once; the one never converted is left out.
        QCOMPARE(r64.size(), 2);
        QCOMPARE(r64.at(0).toObject().value("title").toString(), QString("竖屏一"));
        // This is the 99,999-byte file. For a cached item it is enough that the file exists; the
        // 100,000-byte limit applies to it only when playing.
        QCOMPARE(r64.at(1).toObject().value("title").toString(), QString("竖屏二"));
        // Hand-copied files: 100,000 bytes counts, 99,999 does not; the file name is the title.
        const QJsonArray r66 = row_of(rows, "66");
        QCOMPARE(r66.size(), 1);
        QCOMPARE(r66.at(0).toObject().value("title").toString(), QString("my clip"));
        // The id keeps the extension that the title loses.
        QCOMPARE(r66.at(0).toObject().value("id").toString(), QString("my clip.mp4"));
        // Thumbnails: 499 bytes do not count, 500 do.
        QCOMPARE(row_of(rows, "65").at(0).toObject().value("cover_local").toString(), QString());
        QCOMPARE(row_of(rows, "67").at(0).toObject().value("cover_local").toString(),
                 vz_folder(box.path(), "67") + "/4001_eeeeee_thumb.jpg");

        // The playlist and a click agree: the 99,999-byte video is in neither.
        QList<QJsonArray> all;
        // The rows are joined in display order, so playlist positions run on across sections.
        for (const auto &r : rows.rows)
            all << r.second;
        // The rows hold 2 + 1 + 1 + 1 = 5 videos; the one below the limit drops out, leaving 4.
        const Playlist from_ready = build_playlist(all, r66.at(0).toObject());
        QCOMPARE(from_ready.files.size(), 4); // 64 ready, 65, 66 hand-copied, 67
        QCOMPARE(from_ready.titles.at(from_ready.start), QString("my clip"));
        QVERIFY(!from_ready.titles.contains("竖屏二"));
        // A start of -1 means the clicked video is not in the playlist, matching what
        // zone_video_ready() says on the next line.
        QCOMPARE(build_playlist(all, r64.at(1).toObject()).start, -1);
        QVERIFY(!zone_video_ready(r64.at(1).toObject().value("mp4").toString()));
    }

    void unconverted_items_are_queued_once_each()
    {
        TestBox box;
        make_fixture(box.path());
        // 1002 is queued for its short file and 1003 for having none. The ready 1001 is skipped
        // both times it is listed, and tiny.mp4 in section 66 has no cache entry to make a job
        // from.
        const QList<VideoJob> jobs = unconverted_video_jobs(load_video_zone_cache(box.path()), box.path());
        QStringList ids;
        for (const VideoJob &j : jobs)
            ids << j.id;
        QCOMPARE(ids, (QStringList{"1002_bbbbbb", "1003_cccccc"}));
        // The job writes to the same path the row loader looks at, so a finished conversion is
        // picked up there.
        QCOMPARE(jobs.at(0).target, vz_folder(box.path(), "64") + "/1002_bbbbbb.mp4");
    }

    void page_thumbnails_off_thread_and_failures_remembered()
    {
        TestBox box;
        make_fixture(box.path());
        VideoZonePage page(nullptr, box.path());
        page.resize(1200, 900);
        // Both spies exist before show(), which starts the loading. wait() counts only signals
        // that arrive after it is called, so the rows must be delivered through the event loop,
        // not inside show().
        QSignalSpy loaded(&page, &VideoZonePage::rows_loaded);
        QSignalSpy thumbs(&page, &VideoZonePage::thumb_finished);
        page.show();
        QVERIFY(loaded.wait(5000));
        QCOMPARE(page.row("64")->cards().size(), 2); // the 99,999-byte video is shown (clicking queues it)
        QCOMPARE(page.row("66")->cards().size(), 1);
        // Three ready videos lack a thumbnail (64, 65 with 499 bytes, 66); the fake ffmpeg fails them.
        QTRY_COMPARE_WITH_TIMEOUT(thumbs.size(), 3, 10000);
        for (const auto &call : thumbs)
            QCOMPARE(call.at(1).toBool(), false);
        // Three videos with two attempts each make 6. The 99,999-byte video is not attempted, and
        // section 67 already has a thumbnail that counts.
        QCOMPARE(ffmpeg_calls(), 6); // 3 s in, then the first frame
        // Neither a refresh nor a reload on the next show tries them again.
        page.refresh();
        page.hide();
        page.show();
        QVERIFY(loaded.wait(5000));
        page.refresh();
        // Gives a retry that should not happen time to start and reach the log before the counts
        // are read.
        QTest::qWait(300);
        QCOMPARE(page.thumbs_running(), 0);
        QCOMPARE(ffmpeg_calls(), 6);

        // A file that changed is tried again; this time it works and only the picture changes.
        qputenv("FAKE_THUMB_OK", m_tools.filePath("thumb.jpg").toUtf8());
        // The pointer is kept to prove later that the card was updated in place; a rebuilt row
        // would hold a different card.
        VideoCard *card = page.row("66")->cards().at(0);
        const QString mp4 = card->item().value("mp4").toString();
        // Going from 100,000 to 120,000 bytes makes the remembered failure stale for this file
        // only, so the signal count rises from 3 to exactly 4.
        write_bytes(mp4, 120000);
        page.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(thumbs.size() == 4, 10000);
        QCOMPARE(thumbs.last().at(1).toBool(), true);
        QCOMPARE(page.row("66")->cards().at(0), card);
        QCOMPARE(card->cover(), vz_thumb_path(mp4));
        // The path is set before the picture is necessarily loaded, hence the wait.
        QTRY_VERIFY(card->has_picture());
    }

    // Seeking to 3 s in a 1 s clip yields no frame, so this passes only if the second attempt, at
    // the first frame, works. It needs a real ffmpeg.
    void thumbnail_of_a_clip_shorter_than_three_seconds()
    {
        const QString real = QStandardPaths::findExecutable("ffmpeg");
        if (real.isEmpty())
            QSKIP("ffmpeg is not installed");
        QTemporaryDir dir;
        const QString clip = dir.filePath("short.mp4");
        QProcess p;
        p.start(real, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc=duration=1:size=160x120:rate=10", "-pix_fmt", "yuv420p", clip});
        QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
        set_ffmpeg_program(real);
        // The result is stored and checked only after the fake is back: a failing QVERIFY returns
        // at once and would leave the real program set for the tests that follow.
        const bool made = generate_thumbnail(clip, vz_thumb_path(clip));
        set_ffmpeg_program(m_tools.filePath("ffmpeg"));
        QVERIFY(made);
        QCOMPARE(QImage(vz_thumb_path(clip)).size(), QSize(160, 120));
    }

    void click_on_video_in_conversion_queues_it()
    {
        TestBox box;
        make_fixture(box.path());
        // The click sends a job to the queue, so the pipeline must know this test's box before
        // play() is called.
        set_pipeline_env(PipelineEnv{box.path(), "https://cms.example", QString()});
        VideoZonePage page(nullptr, box.path());
        QSignalSpy loaded(&page, &VideoZonePage::rows_loaded);
        QSignalSpy notices(&page, &VideoZonePage::notice_shown);
        page.show();
        QVERIFY(loaded.wait(5000));
        const QJsonObject small = page.row("64")->cards().at(1)->item();
        QCOMPARE(small.value("title").toString(), QString("竖屏二"));
        page.play(small);
        // Checked straight after play(), so the message must be shown without blocking; a modal
        // loop would keep play() from returning.
        QCOMPARE(notices.size(), 1);
        // The signal carries a plain QWidget pointer; the cast gives null for another class, which
        // the next line catches before it is used.
        auto *box_widget = qobject_cast<QMessageBox *>(notices.at(0).at(0).value<QWidget *>());
        QVERIFY(box_widget);
        QCOMPARE(box_widget->text(), QString("视频正在后台转码中，请稍后再试…"));
        QCOMPARE(box_widget->windowTitle(), QString("提示"));
        QVERIFY(!page.playlist_dialog());
        // It went into the queue (the fake ffmpeg fails it, so it ends in the failed list).
        QVERIFY(transcode_queue().wait_idle(20000));
        QCOMPARE(transcode_queue().status().failed, 1);
        // The message stays open until closed, since nobody is there to press its button.
        box_widget->close();
    }

    void playlist_wraps_and_escape_closes()
    {
        TestBox box;
        make_fixture(box.path());
        VideoZonePage page(nullptr, box.path());
        QSignalSpy loaded(&page, &VideoZonePage::rows_loaded);
        page.show();
        QVERIFY(loaded.wait(5000));
        // The last ready video (row 67) is clicked.
        page.play(page.row("67")->cards().at(0)->item());
        // A QPointer turns null when the dialog is deleted, which the end of this test relies on.
        QPointer<VideoPlaylistDialog> dialog = page.playlist_dialog();
        QVERIFY(dialog);
        FakePlayer *player = FakePlayer::s_last;
        QVERIFY(player);
        // The playlist is 1001, 2001, my clip, 4001, so the clicked video has index 3.
        QCOMPARE(dialog->current(), 3);
        QVERIFY(player->sources.last().endsWith("4001_eeeeee.mp4"));
        // From 3 the next index would be 4, one past the end, so it becomes 0.
        QTest::keyClick(dialog, Qt::Key_Down); // wraps to the first
        QCOMPARE(dialog->current(), 0);
        QVERIFY(player->sources.last().endsWith("1001_aaaaaa.mp4"));
        QTest::keyClick(dialog, Qt::Key_Up); // and back
        QCOMPARE(dialog->current(), 3);
        player->finish(); // the end of a video starts the next one
        QCOMPARE(dialog->current(), 0);
        // The opening, Down, Up and the end of a video make four loads; a move that loaded twice
        // would show here.
        QCOMPARE(player->sources.size(), 4);
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Read before the event loop runs again, while the dialog and its player still exist.
        QCOMPARE(player->state(), MediaPlayer::State::Stopped);
        QVERIFY(dialog);
        // Deletion is deferred: the dialog outlives the key press and goes once this wait
        // processes events.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 2000);
    }

    void search_finds_converted_videos()
    {
        TestBox box;
        make_fixture(box.path());
        auto nav = std::make_shared<NavItem>();
        nav->id = "nav-video";
        nav->name = "视频区";
        nav->module = "娱乐中心";
        nav->page_type = "video_zone";
        // The columns come from a callback, not a fixed list; the hit's nav_id and detail below
        // are taken from the item it returns.
        VideoZoneSearchSource source(box.path(), [nav] { return QList<NavItemPtr>{nav}; });
        const QList<SearchResult> hits = collect_search_results("竖屏", {&source});
        // "竖屏二" is still being converted, "竖屏三" never was, and "竖屏一again" names the file of
        // "竖屏一" (the page shows that file once).
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.at(0).name, QString("竖屏一"));
        QCOMPARE(hits.at(0).type, QString("video"));
        // Column, section and video id together locate the hit: the column to open, the row in it
        // and the card in that row.
        QCOMPARE(hits.at(0).nav_id, QString("nav-video"));
        QCOMPARE(hits.at(0).l3_id, QString("64"));
        QCOMPARE(hits.at(0).item_id, QString("1001_aaaaaa"));
        QCOMPARE(hits.at(0).detail, QString("视频区 · 竖屏视频区"));
        QVERIFY(collect_search_results("解说", {&source}).size() == 1);
        // Without a video zone column there is nothing to locate.
        VideoZoneSearchSource none(box.path(), [] { return QList<NavItemPtr>{}; });
        // The box still holds the same videos, so the empty result comes from the missing column
        // alone.
        QVERIFY(collect_search_results("竖屏", {&none}).isEmpty());
    }
};

// Supplies main() with the application object that the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestVideoZone)
#include "test_video_zone.moc"
