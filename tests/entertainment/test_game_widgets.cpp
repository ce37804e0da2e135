// The entertainment center's widgets without a server: the inline player's state machine with a
// fake media player, the marquee (wrap, pause under the mouse and when hidden, arrow clicks), the
// page's 600 s sync rule, the card click rule and the article viewer's structure.
#include "entertainment/article_dialog.h"
#include "entertainment/entertainment.h"
#include "entertainment/game_cache.h"
#include "entertainment/game_cards.h"
#include "entertainment/game_center_page.h"
#include "entertainment/inline_video_player.h"
#include "entertainment/media_player.h"
#include "entertainment/thread_reaper.h"
#include "entertainment/video_converter_widget.h"
#include "entertainment/video_pipeline.h"
#include "platform/fake_platform.h"
#include "remote/content_rewrite.h"
#include "test_box.h"
#include "ui/html_view.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QtTest>

using namespace vexlo;
using namespace vexlo::games;

namespace {

// Runs the entertainment widgets through their states with playback, network and caches faked, so
// each check sees what a widget itself decides. Before each test a fresh temporary box replaces
// the previous one and the video pipeline is pointed at it, so cached files of one test do not
// reach the next. The widgets get this fake player through the factory installed at the start of
// the run, and a test reaches it through the static pointer to the player built last. Steps that a
// widget finishes in its own call are compared directly, while those that depend on the event loop
// or a worker are waited for. Abandoned threads are joined before the fake platform is taken away.
class FakePlayer : public MediaPlayer
{
public:
    // Read on every available() call, so a test has to clear it before the widget asks. init()
    // sets it back to true.
    static inline bool s_available = true;
    // The player constructed last, not owned: the pointer dangles once that player's parent
    // deletes it, so read it only while the widget under test is alive.
    static inline FakePlayer *s_last = nullptr;
    explicit FakePlayer(QObject *parent) : MediaPlayer(parent) { s_last = this; }
    bool available() const override { return s_available; }
    // The widget is made on the first call and belongs to that call's parent. Later calls return
    // the same widget and ignore their argument.
    QWidget *video_widget(QWidget *parent) override
    {
        if (!m_widget)
            m_widget = new QWidget(parent);
        return m_widget;
    }
    void set_source(const QUrl &url) override { m_source = url; }
    // Counts calls rather than state changes, so a replay shows up even when the player is already
    // Playing.
    void play() override
    {
        ++plays;
        set(State::Playing);
    }
    void pause() override { set(State::Paused); }
    void stop() override { set(State::Stopped); }
    void set_volume(int v) override { volume = v; }
    void set_position(qint64 ms) override { position = ms; }
    State state() const override { return m_state; }
    QUrl source() const override { return m_source; }
    // Emits the end of the media without touching the state, so whatever follows comes from the
    // widget's own handler.
    void finish() { emit ended(); }

    int plays = 0;
    // Starts at -1, outside the values the tests expect, so a muted 0 differs from a volume that
    // was not set. The position below starts at -1 for the same reason.
    int volume = -1;
    qint64 position = -1;

private:
    // The state is stored before the signal goes out, so a slot that calls state() sees the new
    // value. The signal is sent even when the state stays the same.
    void set(State s)
    {
        m_state = s;
        emit state_changed(s);
    }
    QWidget *m_widget = nullptr;
    QUrl m_source;
    State m_state = State::Stopped;
};

// The 1 MB threshold is what the file sizes in size_watch_cleans are chosen around.
const QByteArray WATCH_SETTINGS =
    "{\"cache_monitor_enabled\": true, \"cache_threshold_mb\": 1, \"cache_autoclean\": true}";

QJsonObject slide(int i, const QString &content = QStringLiteral("<p>x</p>"))
{
    return QJsonObject{{"id", i},
                       {"title", QStringLiteral("游戏 %1").arg(i)},
                       {"column", "单机资讯"},
                       {"content", content},
                       {"cover_url", QStringLiteral("https://x/c%1.jpg").arg(i)}};
}

} // namespace

class TestGameWidgets : public QObject
{
    Q_OBJECT

private:
    // Holds the temporary folder of the running test. The pipeline works on its path, so init()
    // has to renew both together.
    std::unique_ptr<TestBox> m_box;
    // Lives as long as the test object, because platform::set_current is given its address for the
    // whole run.
    platform::FakePlatform m_platform;

    // Writes 200000 filler bytes where the player looks for a finished copy. They are no real
    // video, which is enough because the fake player does not decode anything.
    QString make_cached_copy(const QString &address)
    {
        const QString path = cached_copy_target(address);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(200000, 'v'));
        return path;
    }
    // An HLS stream is cached as a converted file and other kinds under their own cache name, so
    // the path depends on how the address is classified.
    QString cached_copy_target(const QString &address)
    {
        return classify_video(address) == VideoKind::Hls ? converted_video_path(m_box->path(), address)
                                                         : video_cache_path(m_box->path(), address);
    }

private slots:
    // The factory has to be in place before the first InlineVideoPlayer is built, or the tests
    // would not get the fake player.
    void initTestCase()
    {
        set_media_player_factory([](QObject *parent) { return new FakePlayer(parent); });
        platform::set_current(&m_platform);
    }
    // Clearing the last player as well keeps a test from reading one that died with the test
    // before.
    void init()
    {
        m_box = std::make_unique<TestBox>();
        set_pipeline_env(PipelineEnv{m_box->path(), QStringLiteral("https://127.0.0.1:9"), QString()});
        FakePlayer::s_available = true;
        FakePlayer::s_last = nullptr;
    }
    void cleanup() { m_box.reset(); }
    // The threads are joined first, so that none of them is still running when the current
    // platform becomes null.
    void cleanupTestCase()
    {
        join_abandoned_threads();
        platform::set_current(nullptr);
    }

    // No click is needed here: the player is Idle right after construction, and the check for a
    // cached copy starts playback once the event loop runs.
    void cached_copy_plays_after_check()
    {
        const QString address = QStringLiteral("https://x/v/index.m3u8");
        const QString file = make_cached_copy(address);
        InlineVideoPlayer p(address, InlineVideoPlayer::Options{});
        QCOMPARE(p.state(), InlineVideoPlayer::State::Idle);
        QTRY_COMPARE(p.state(), InlineVideoPlayer::State::Playing);
        QCOMPARE(FakePlayer::s_last->source(), QUrl::fromLocalFile(file));
        QCOMPARE(FakePlayer::s_last->volume, 80);
        QCOMPARE(p.play_button()->text(), QStringLiteral("⏸"));
        QVERIFY(is_in_use(file)); // the cache watch leaves it alone while it plays
        p.play_button()->click();
        QCOMPARE(p.state(), InlineVideoPlayer::State::Paused);
        QCOMPARE(p.play_button()->text(), QStringLiteral("▶"));
        // Shutdown must both stop the media player and give up the in-use mark, otherwise the
        // cache watch would go on sparing the file.
        p.shutdown();
        QCOMPARE(p.state(), InlineVideoPlayer::State::Stopped);
        QCOMPARE(FakePlayer::s_last->state(), MediaPlayer::State::Stopped);
        QVERIFY(!is_in_use(file));
    }

    // This address cannot be buffered, so preparing ends in Failed with a hint to play it in the
    // browser. The cycling messages and the cover's centre text must end with it.
    void failure_and_retry()
    {
        InlineVideoPlayer p(QStringLiteral("https://www.youtube.com/watch?v=abc"),
                            InlineVideoPlayer::Options{});
        QSignalSpy states(&p, &InlineVideoPlayer::state_changed);
        QTest::mouseClick(p.cover_page(), Qt::LeftButton);
        // Checked before the event loop runs again, so the failure cannot have arrived yet.
        QCOMPARE(p.state(), InlineVideoPlayer::State::Preparing);
        QCOMPARE(p.status_text(), cache_messages().first());
        QVERIFY(p.messages_cycling());
        QVERIFY(!p.cover_page()->center_text().isEmpty());
        QTRY_COMPARE(p.state(), InlineVideoPlayer::State::Failed);
        QCOMPARE(p.status_text(), QStringLiteral("缓冲失败: 浏览器播放"));
        QVERIFY(!p.messages_cycling());
        QVERIFY(p.cover_page()->center_text().isEmpty());
        // A click starts preparing again.
        QTest::mouseClick(p.cover_page(), Qt::LeftButton);
        QCOMPARE(p.state(), InlineVideoPlayer::State::Preparing);
        QTRY_COMPARE(p.state(), InlineVideoPlayer::State::Failed);
        // Two rounds of Preparing and Failed make four changes. The comparison is a lower bound,
        // so further states in between are allowed.
        QVERIFY(states.size() >= 4);
    }

    void no_multimedia_backend()
    {
        FakePlayer::s_available = false;
        const QString address = QStringLiteral("https://x/v.mp4");
        make_cached_copy(address);
        InlineVideoPlayer p(address, InlineVideoPlayer::Options{});
        // True means that a cached copy was found, not that it plays: the missing backend shows in
        // the status and state afterwards.
        QVERIFY(p.check_cached_copy());
        QCOMPARE(p.status_text(), QStringLiteral("多媒体不可用"));
        QCOMPARE(p.state(), InlineVideoPlayer::State::Failed);
    }

    void without_cached_copy_stays_idle()
    {
        const QString address = QStringLiteral("https://x/v.mp4");
        InlineVideoPlayer p(address, InlineVideoPlayer::Options{});
        // Calling the check directly gives the answer at once, without waiting for the event loop.
        QVERIFY(!p.check_cached_copy());
        QCOMPARE(p.state(), InlineVideoPlayer::State::Idle);
    }

    // A borderless player has no cover page to click, so autoplay has to start it from the cached
    // copy.
    void borderless_autoplay_loops_silently()
    {
        const QString address = QStringLiteral("https://x/clip.webm");
        make_cached_copy(address);
        InlineVideoPlayer::Options o;
        o.borderless = true;
        o.autoplay = true;
        o.muted = true;
        InlineVideoPlayer p(address, o);
        QVERIFY(!p.cover_page());
        QTRY_COMPARE(p.state(), InlineVideoPlayer::State::Playing);
        FakePlayer *fp = FakePlayer::s_last;
        QCOMPARE(fp->volume, 0);
        const int plays = fp->plays;
        // The signal is handled within this call, so the rewind to 0 and the second play() can be
        // compared without waiting.
        fp->finish();
        QCOMPARE(fp->plays, plays + 1);
        QCOMPARE(fp->position, 0);
    }

    void marquee_motion()
    {
        QWidget host;
        host.resize(1000, 300);
        CoverMarquee m(&host);
        m.resize(1000, MARQUEE_HEIGHT);
        host.show();
        // The host is visible from here on, so the marquee standing still in the next check comes
        // from having no slides and not from being hidden.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(!m.is_running()); // no slides: still
        m.set_slides(QJsonArray{slide(1)});
        // A single slide is repeated until there are six cards, which makes the strip 6 *
        // MARQUEE_STEP long.
        QCOMPARE(m.card_count(), 6);
        QVERIFY(m.is_running());
        // The mouse over the marquee stops it at once; leaving restarts it.
        QEvent enter(QEvent::Enter);
        // sendEvent delivers the event before it returns, so the effect can be checked at once and
        // the real cursor does not matter.
        QApplication::sendEvent(&m, &enter);
        QVERIFY(!m.is_running());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&m, &leave);
        QVERIFY(m.is_running());
        // Hidden: paused.
        host.hide();
        QVERIFY(!m.is_running());
        host.show();
        QVERIFY(m.is_running());
        // From here only the explicit ticks may move the strip. The sum below also counts on the
        // offset still being 0, so nothing since set_slides waits on the event loop, where the
        // timer could have ticked.
        m.pause();
        // Ticks wrap around the strip.
        const int strip = 6 * MARQUEE_STEP;
        for (int i = 0; i < 2000; ++i)
            m.tick();
        QVERIFY(m.offset() >= 0 && m.offset() < strip);
        // The tolerance covers the rounding that 2000 small additions gather compared with one
        // multiplication.
        QVERIFY(qAbs(m.offset() - std::fmod(2000 * MARQUEE_SPEED, strip)) < 0.01);
        // Three quick clicks on "›": each starts from where the strip is now.
        const double start = m.offset();
        m.right_arrow()->click();
        m.right_arrow()->click();
        m.right_arrow()->click();
        QTest::qWait(400);
        // Adding the strip length keeps the distance positive across the wrap: from strip - 10 to
        // 20 it gives 30. The clicks come faster than the slide animation, so the total is at
        // least about one step but less than two, not three.
        const double moved = std::fmod(m.offset() - start + strip, strip);
        QVERIFY2(moved >= MARQUEE_STEP - 1 && moved < 2 * MARQUEE_STEP, qPrintable(QString::number(moved)));
        // A card with content is found under the mouse; the placeholder has none.
        int visible = -1;
        // Looks for a card whose left edge lies between 0 and 699, so that the point 20 px further
        // right is inside the 1000 px wide marquee.
        for (int j = 0; j < m.card_count() && visible < 0; ++j) {
            const int x = marquee_card_x(j, m.offset(), m.card_count());
            if (x >= 0 && x < 700)
                visible = x;
        }
        QVERIFY(visible >= 0);
        QVERIFY(!m.slide_at(QPoint(visible + 20, 50)).isEmpty());
        QVERIFY(m.slide_at(QPoint(visible + CARD_W + 5, 50)).isEmpty()); // the gap
        m.set_slides(QJsonArray());
        QVERIFY(!m.is_running());
        QVERIFY(m.slide_at(QPoint(20, 50)).isEmpty());
    }

    // The same card is used twice, so the first click also shows that an empty content leaves no
    // signal behind to be counted later.
    void card_click_needs_content()
    {
        GameCard card;
        card.show();
        QSignalSpy clicks(&card, &GameCard::clicked);
        card.set_data(slide(1, QString()));
        QTest::mouseClick(&card, Qt::LeftButton);
        QCOMPARE(clicks.size(), 0);
        card.set_data(slide(2));
        QTest::mouseClick(&card, Qt::LeftButton);
        QCOMPARE(clicks.size(), 1);
    }

    void category_row_grid()
    {
        CategoryRow row;
        row.resize(560, 400);
        row.set_items(QJsonArray{slide(1), slide(2), slide(3), slide(4)});
        QCOMPARE(row.cards().size(), 4);
        QCOMPARE(row.cards().first()->size(), QSize(180, 139));
        // The card is matched by its cover address, so c3 changes the third card, at index 2.
        row.update_cover("https://x/c3.jpg", "/nowhere/c3.jpg");
        QCOMPARE(row.cards().at(2)->data().value("cover_local").toString(),
                 QStringLiteral("/nowhere/c3.jpg"));
        // Matched by id as text, although slide() stores the integer 4: the row has to compare
        // across both forms.
        row.update_content("4", "<p>本地</p>");
        QCOMPARE(row.cards().at(3)->data().value("content").toString(), QStringLiteral("<p>本地</p>"));
    }

    void page_syncs_at_most_every_600_s()
    {
        QJsonArray cached{slide(1), slide(2)};
        QDir().mkpath(m_box->file("config"));
        // The cache has to be written before the page is built, because the page shows it from the
        // start, before any sync.
        save_cache(m_box->path(), QJsonObject{{"slides", cached}, {"shots", QJsonArray()}});
        GameCenterPage page(nullptr, SyncEnv{QStringLiteral("https://127.0.0.1:9"), m_box->path()});
        QCOMPARE(page.marquee()->slides().size(), 2); // the cache shows at once
        QCOMPARE(page.sync_count(), 0);
        page.show();
        // The first show syncs. Hiding and showing again within 600 s must leave the count at 1.
        QCOMPARE(page.sync_count(), 1);
        page.hide();
        QVERIFY(!page.marquee()->is_running());
        page.show();
        QCOMPARE(page.sync_count(), 1);
        page.hide();
        // Moves the last sync 601 s into the past instead of waiting, just beyond the limit.
        page.age_last_sync(601);
        page.show();
        QCOMPARE(page.sync_count(), 2);
        // An offline sync keeps the slides already shown.
        QTest::qWait(1500);
        QCOMPARE(page.marquee()->slides().size(), 2);
        QCOMPARE(page.tabs()->buttons().size(), 5);
        QVERIFY(page.tabs()->buttons().first()->isChecked());
    }

    // The content alternates text and video, and the dialog must keep that order as four separate
    // widgets. With an empty url and no video field, the first dialog has neither a web button nor
    // a media row.
    void article_structure()
    {
        const QString frame = video_frame_picture(m_box->path());
        QJsonObject rec{{"id", 5},
                        {"title", "文章"},
                        {"url", ""},
                        {"content", QStringLiteral("<p>一</p>") + video_shell("https://x/a.mp4", frame) +
                                        QStringLiteral("<p>二</p>") + video_shell("https://x/b.webm", frame)},
                        {"dl_imgs", QJsonObject()}};
        {
            ArticleDialog d(rec);
            // The usual 1200 × 1030 is kept within the screen (800 × 600 here), edges and all.
            const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
            QVERIFY2(d.width() <= room.width() && d.height() <= room.height(),
                     qPrintable(QStringLiteral("%1x%2").arg(d.width()).arg(d.height())));
            QVERIFY(!d.media_row_shown());
            QVERIFY(!d.web_button());
            const QList<QWidget *> w = d.content_widgets();
            QCOMPARE(w.size(), 4);
            QVERIFY(qobject_cast<HtmlView *>(w[0]) && qobject_cast<InlineVideoPlayer *>(w[1]) &&
                    qobject_cast<HtmlView *>(w[2]) && qobject_cast<InlineVideoPlayer *>(w[3]));
            QCOMPARE(d.content_players().size(), 2);
            QCOMPARE(d.fav_button()->text(), QStringLiteral("☆ 收藏"));
            // Closing has to stop the players inside the content too, and they are already Stopped
            // when reject() returns.
            d.reject();
            for (InlineVideoPlayer *p : d.content_players())
                QCOMPARE(p->state(), InlineVideoPlayer::State::Stopped);
        }
        // The same record now has a page address, a main video and a download picture, so the
        // second dialog shows the parts that the first one lacked.
        rec.insert("url", "https://x/?article/5.html");
        rec.insert("video", "https://x/v/index.m3u8");
        rec.insert("dl_imgs", QJsonObject{{"夸克下载", "https://x/qr.png"}});
        ArticleDialog d(rec);
        QVERIFY(d.media_row_shown());
        QVERIFY(d.media_player());
        QVERIFY(d.web_button());
        QCOMPARE(d.web_button()->toolTip(), QStringLiteral("https://x/?article/5.html"));
    }

    // The PROGRESS_ values are markers with a fixed text and bar position. An ordinary number is a
    // percentage, so 42 gives both "42%" and a bar at 42.
    void converter_dialog()
    {
        QCOMPARE(convert_display(PROGRESS_OPENING).text, QStringLiteral("📡 正在下载流媒体…"));
        QCOMPARE(convert_display(PROGRESS_OPENING).bar, 5);
        QCOMPARE(convert_display(PROGRESS_HEARTBEAT).bar, 10);
        QCOMPARE(convert_display(PROGRESS_SECOND).text, QStringLiteral("⚙ 正在转码处理…"));
        QCOMPARE(convert_display(42).text, QStringLiteral("⚙ 转码中 42%"));
        QCOMPARE(convert_display(42).bar, 42);

        VideoConvertDialog d;
        // With no address the dialog refuses at once, and the start button stays enabled because
        // no work has begun.
        d.start();
        QCOMPARE(d.status_label()->text(), QStringLiteral("❌ 请输入视频链接"));
        QVERIFY(d.start_button()->isEnabled());
        d.address_edit()->setText(QStringLiteral("https://x/movie.avi"));
        // The button is disabled while the work runs, which prevents a second start. After the
        // failure it is enabled again, the bar is back at 0 and there is nothing to open.
        d.start();
        QVERIFY(!d.start_button()->isEnabled());
        QTRY_COMPARE(d.status_label()->text(), QStringLiteral("❌ 失败：不支持的格式"));
        QVERIFY(d.start_button()->isEnabled());
        QVERIFY(!d.open_button()->isEnabled());
        QCOMPARE(d.bar()->value(), 0);
    }

    // The size watch with auto-clean: videos go first, oldest first, until the caches fit; a file
    // being played is kept.
    void size_watch_cleans()
    {
        QDir().mkpath(m_box->file("config"));
        QFile settings(m_box->file("config/settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(WATCH_SETTINGS);
        // Closing writes out the buffered text, so the check reads complete settings.
        settings.close();
        const QString videos = video_cache_dir(m_box->path());
        const QString pictures = image_cache_dir(m_box->path());
        QDir().mkpath(videos);
        QDir().mkpath(pictures);
        auto make = [](const QString &path, int kb, int age_days) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(kb * 1024, 'x'));
            f.close();
            // The file is reopened because setFileTime needs an open file, and in Append mode
            // because WriteOnly would empty it. The date is set last, since writing would renew
            // it.
            f.open(QIODevice::Append);
            f.setFileTime(QDateTime::currentDateTime().addDays(-age_days), QFileDevice::FileModificationTime);
        };
        // The four files make 2100 KB against a limit of 1024. Removing old.mp4 leaves 1500 and
        // removing new.webm leaves 900, which fits. The playing file is the oldest video and the
        // cover is older still, so age alone would have picked them first.
        make(videos + "/playing.mp4", 600, 9);
        make(videos + "/old.mp4", 600, 5);
        make(videos + "/new.webm", 600, 1);
        make(pictures + "/cover.jpg", 300, 20);
        mark_in_use(videos + "/playing.mp4");
        QWidget owner;
        check_cache_and_cleanup(&owner, m_box->path());
        QTRY_VERIFY(!QFile::exists(videos + "/old.mp4"));
        QTRY_VERIFY(!QFile::exists(videos + "/new.webm"));
        // Leaves time for one deletion too many to show up before the survivors are checked.
        QTest::qWait(200);
        QVERIFY(QFile::exists(videos + "/playing.mp4"));
        QVERIFY(QFile::exists(pictures + "/cover.jpg")); // 900 KB left: within 1 MB
        // The mark is not tied to an object of this test, so it has to be given back by hand.
        release_in_use(videos + "/playing.mp4");
    }
};

// Supplies main() with the QApplication that widgets need. The moc include has to follow because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestGameWidgets)
#include "test_game_widgets.moc"
