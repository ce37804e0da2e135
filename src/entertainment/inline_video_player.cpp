// The inline video player and its cover page.
#include "inline_video_player.h"

#include "game_cache.h"
#include "game_cards.h"
#include "platform/platform.h"
#include "ui/html_view.h"
#include "ui/open_address.h"
#include "ui/theme.h"
#include "video_pipeline.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vexlo::games {

namespace {

// Shared by the position and the volume slider. The handle is taller than the 5-pixel groove, and
// the negative margin lets it stand out above and below.
const QString SLIDER_QSS =
    QStringLiteral("QSlider::groove:horizontal { height: 5px; background: #333; border-radius: 2px; }"
                   "QSlider::sub-page:horizontal { background: #4CAF50; border-radius: 2px; }"
                   "QSlider::handle:horizontal { width: 12px; height: 12px; margin: -4px 0; background: "
                   "#4CAF50; border-radius: 6px; }");

// Escape leaves full screen and a double click toggles it, on the video widget.
class FullScreenFilter : public QObject
{
public:
    // The filter is a child of the video widget, so it goes away with the widget it points to.
    FullScreenFilter(QWidget *video, std::function<void()> toggle)
        : QObject(video), m_video(video), m_toggle(std::move(toggle))
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MouseButtonDblClick) {
            m_toggle();
            return true;
        }
        // Escape is taken just in full screen, where the toggle can only mean leaving it.
        // Otherwise the key passes on, so that a surrounding dialog can still react to it.
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape &&
            m_video->isFullScreen()) {
            m_toggle();
            return true;
        }
        return false;
    }

private:
    QWidget *m_video;
    std::function<void()> m_toggle;
};

} // namespace

// The list is read in order and must not be empty: start_preparation() takes its first entry and
// next_message() divides by its size. At one message every two seconds, the 14 entries come round
// after 28 seconds.
const QStringList &cache_messages()
{
    static const QStringList msgs = {
        QStringLiteral("缓存开始啦"),
        QStringLiteral("速度取决于服务商及您的网速"),
        QStringLiteral("请您耐心等待"),
        QStringLiteral("缓存完成后视频将存在软件的目录内"),
        QStringLiteral("下次播放超级快"),
        QStringLiteral("~由于视频为m3u8的特殊格式"),
        QStringLiteral("缓存后还需要本地转码处理"),
        QStringLiteral("请您稍候"),
        QStringLiteral("转码过程中可能会存在资源高占用情况"),
        QStringLiteral("请您安心等待"),
        QStringLiteral("转码完成后下次打开直接秒播"),
        QStringLiteral("等一秒春暖花开...本视频已经开始后台缓存处理"),
        QStringLiteral("您可以先看看简介及其他游戏"),
        QStringLiteral("几分钟后痛快游览.~"),
    };
    return msgs;
}

QString format_clock(qint64 ms)
{
    // A negative time counts as zero. 125000 ms gives 02:05; there is no hour field, so 3725000 ms
    // gives 62:05.
    const qint64 s = qMax<qint64>(0, ms / 1000);
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// ---- CoverPage ----------------------------------------------------------------------------------------

CoverPage::CoverPage(const QString &cover_path, const QString &column, QWidget *parent)
    : QWidget(parent), m_cover_path(cover_path), m_column(column)
{
    setCursor(Qt::PointingHandCursor);
    if (!cover_path.isEmpty()) {
        // Decoded off the GUI thread; the gradient shows until it is there.
        load_cover_async(this, cover_path, QSize(960, 540), [this](const QImage &img) {
            // A null image leaves the gradient in place, since paintEvent() tests for it. The
            // scaled copy is dropped because paintEvent() compares sizes alone and could not tell
            // that the picture behind it has changed.
            m_cover = img;
            m_scaled = QPixmap();
            update();
        });
    }
}

void CoverPage::set_status(const QString &text)
{
    m_status = text;
    update();
}

void CoverPage::set_center_text(const QString &text)
{
    m_center = text;
    update();
}

void CoverPage::resizeEvent(QResizeEvent *)
{
    // The scaled copy is made again by the next paint, so several resizes in a row cost one
    // scaling.
    m_scaled = QPixmap();
}

void CoverPage::mouseReleaseEvent(QMouseEvent *e)
{
    // The page merely reports the click; the player decides from its state whether it means
    // anything.
    if (e->button() == Qt::LeftButton)
        emit clicked();
}

void CoverPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    p.setClipPath(clip);
    if (!m_cover.isNull()) {
        // Cropping the cover is done once per size and kept, as the page is repainted with every
        // new status message.
        if (m_scaled.size() != size())
            m_scaled = QPixmap::fromImage(fill_crop(m_cover, size()));
        p.drawPixmap(0, 0, m_scaled);
    } else {
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        g.setColorAt(0, QColor(0x26, 0x32, 0x38));
        g.setColorAt(1, QColor(0x1B, 0x5E, 0x20));
        p.fillRect(rect(), g);
        p.setFont(QFont(QStringLiteral("Microsoft YaHei"), 22, QFont::Bold));
        p.setPen(QColor(255, 255, 255, 70));
        p.drawText(rect(), Qt::AlignCenter, m_column.isEmpty() ? QStringLiteral("视频") : m_column);
    }
    // A dark veil over cover or gradient keeps the white symbol and the text readable on bright
    // pictures.
    p.fillRect(rect(), QColor(0, 0, 0, 70));
    const QPointF c = QRectF(rect()).center();
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(0, 0, 0, 130));
    p.drawEllipse(c, 36, 36);
    QPainterPath tri;
    // The triangle reaches further right (18) than left (10), which puts its centre of gravity
    // close to the middle of the circle.
    tri.moveTo(c + QPointF(-10, -16));
    tri.lineTo(c + QPointF(-10, 16));
    tri.lineTo(c + QPointF(18, 0));
    tri.closeSubpath();
    p.fillPath(tri, Qt::white);
    if (!m_center.isEmpty()) {
        p.setFont(QFont(QStringLiteral("Microsoft YaHei"), 13, QFont::Bold));
        p.setPen(QColor(0xFF, 0xC1, 0x07));
        p.drawText(QRect(20, int(c.y()) - 60, width() - 40, 30), Qt::AlignCenter, m_center);
    }
    if (!m_status.isEmpty()) {
        p.setFont(QFont(QStringLiteral("Microsoft YaHei"), 11, QFont::Bold));
        p.setPen(Qt::white);
        const QStringList lines = m_status.split(QLatin1Char('\n'));
        // Lines are 18 pixels high and end 12 above the lower edge: two lines on a page 360 high
        // start at 312 and 330. More lines push the block upwards.
        int y = height() - 12 - 18 * lines.size();
        for (const QString &l : lines) {
            p.drawText(QRect(0, y, width(), 18), Qt::AlignCenter, l);
            y += 18;
        }
    }
}

// ---- InlineVideoPlayer -----------------------------------------------------------------------------------

InlineVideoPlayer::InlineVideoPlayer(const QString &address, const Options &options, QWidget *parent)
    : QWidget(parent), m_address(address.trimmed()), m_opt(options)
{
    qRegisterMetaType<InlineVideoPlayer::State>();
    // Autoplay overrides the caller's loop setting.
    if (m_opt.autoplay)
        m_opt.loop = true;
    setFixedSize(m_opt.size);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    v->addWidget(m_stack);
    // Either the loading label or the cover page is created, not both. The other methods test
    // m_cover to find out which of the two carries the status text.
    if (m_opt.borderless) {
        m_loading = new QLabel(QStringLiteral("加载中…"), this);
        m_loading->setAlignment(Qt::AlignCenter);
        m_loading->setStyleSheet(QStringLiteral("color: #555; font-size: 13px; background: #1a1a1e;"));
        m_stack->addWidget(m_loading);
    } else {
        m_cover = new CoverPage(m_opt.cover_path, m_opt.column, this);
        m_stack->addWidget(m_cover);
        connect(m_cover, &CoverPage::clicked, this, [this] {
            // A click starts the work from Idle and tries again after a failure; in the other
            // states it does nothing.
            if (m_state == State::Idle || m_state == State::Failed)
                start_preparation();
        });
    }
    m_msg_timer = new QTimer(this);
    m_msg_timer->setInterval(2000);
    connect(m_msg_timer, &QTimer::timeout, this, &InlineVideoPlayer::next_message);

    if (!m_address.isEmpty()) {
        if (m_opt.autoplay) {
            // The delay lets the caller finish setting up and connect its slots first, and a
            // player deleted meanwhile takes its timer with it. The state is tested again because
            // a click or shutdown() may have come in between. A cached copy is preferred to a new
            // preparation.
            QTimer::singleShot(300, this, [this] {
                if (m_state == State::Idle && !check_cached_copy())
                    start_preparation();
            });
        } else if (!m_opt.borderless) {
            // Without autoplay, a video that is already cached still starts by itself; one that is
            // not waits for a click on the cover.
            QTimer::singleShot(250, this, [this] {
                if (m_state == State::Idle)
                    check_cached_copy();
            });
        }
    }
}

InlineVideoPlayer::~InlineVideoPlayer()
{
    // shutdown() empties m_in_use after releasing the file, so a player that was shut down first
    // does not release it twice.
    if (!m_in_use.isEmpty())
        release_in_use(m_in_use);
}

void InlineVideoPlayer::set_state(State s)
{
    // Listeners hear real changes only. play_source() sets Playing itself, and the media player's
    // own report of it then ends here. The new state is stored before the signal, so a slot that
    // asks for it gets the new one.
    if (s == m_state)
        return;
    m_state = s;
    emit state_changed(s);
}

bool InlineVideoPlayer::messages_cycling() const
{
    return m_msg_timer->isActive();
}

QString InlineVideoPlayer::status_text() const
{
    return m_cover ? m_cover->status() : m_loading->text();
}

bool InlineVideoPlayer::check_cached_copy()
{
    const QString path = cached_copy(m_address, pipeline_env().box_dir);
    if (path.isEmpty())
        return false;
    // True means that a copy was found and handed over, even if play_source() then fails for lack
    // of a multimedia back end. The autoplay timer relies on this to not start a download that
    // could not be played either.
    play_source(path);
    return true;
}

void InlineVideoPlayer::start_preparation()
{
    // A second call during preparation would start a second worker for the same address, and a
    // player that was shut down must stay that way. Failed is let through, which makes the retry
    // possible.
    if (m_address.isEmpty() || m_state == State::Preparing || m_state == State::Stopped)
        return;
    set_state(State::Preparing);
    if (m_cover) {
        m_msg_index = 0;
        m_cover->set_status(cache_messages().first());
        m_cover->set_center_text(QStringLiteral("视频缓存转码过程中，为防止意外情况，请勿关闭本弹窗~"));
        m_msg_timer->start();
    }
    // A worker left from an earlier attempt is disconnected first, so that a late signal from it
    // cannot change the state of the new attempt.
    if (m_worker) {
        m_worker->disconnect(this);
        m_worker->deleteLater();
    }
    auto *w = new VideoDlWorker(m_address, this);
    m_worker = w;
    // Both ends of the preparation come back here: a finished file goes to play_source(), an error
    // to fail().
    connect(w, &VideoDlWorker::done, this, [this](const QString &path) { play_source(path); });
    connect(w, &VideoDlWorker::failed, this, &InlineVideoPlayer::fail);
    w->start();
}

void InlineVideoPlayer::next_message()
{
    // Wraps after the last message: index 13 is followed by 0.
    m_msg_index = (m_msg_index + 1) % cache_messages().size();
    if (m_cover)
        m_cover->set_status(cache_messages().at(m_msg_index));
}

void InlineVideoPlayer::fail(const QString &error)
{
    if (m_state == State::Stopped)
        return;
    // The timer must stop before the error is written, or its next tick would replace the text
    // with a waiting message.
    m_msg_timer->stop();
    const QString text = QStringLiteral("缓冲失败: ") + error;
    if (m_cover) {
        m_cover->set_center_text(QString());
        m_cover->set_status(text);
    } else {
        m_loading->setText(text);
    }
    set_state(State::Failed);
}

void InlineVideoPlayer::build_video_page()
{
    // Player and page are built once and used again for later sources; a second build would
    // connect every signal twice.
    if (m_video_page)
        return;
    m_player = create_media_player(this);
    m_video_page = new QWidget(this);
    m_video_page->setStyleSheet(QStringLiteral("background: #000;"));
    auto *v = new QVBoxLayout(m_video_page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // m_video_page is set by now, so later calls return at the top. The controls do not exist in
    // this case, which is why play_source() has to ask available() before it touches them.
    if (!m_player->available()) {
        // Without a multimedia back end the page stays the cover with this text.
        return;
    }
    m_video_widget = m_player->video_widget(m_video_page);
    if (m_video_widget) {
        v->addWidget(m_video_widget, 1);
        m_video_widget->installEventFilter(
            new FullScreenFilter(m_video_widget, [this] { toggle_full_screen(); }));
    } else {
        // Without a video widget the stretch keeps the control bar at the bottom.
        v->addStretch(1);
    }
    // Looping is done here by rewinding and starting again.
    connect(m_player, &MediaPlayer::ended, this, [this] {
        if (m_opt.loop && m_state != State::Stopped) {
            m_player->set_position(0);
            m_player->play();
        }
    });
    connect(m_player, &MediaPlayer::state_changed, this, [this](MediaPlayer::State s) {
        // Stopping the back end during or after a shutdown may still send signals; they must not
        // bring the state back from Stopped.
        if (m_state == State::Stopped)
            return;
        if (s == MediaPlayer::State::Playing)
            set_state(State::Playing);
        else if (s == MediaPlayer::State::Paused)
            set_state(State::Paused);
        // Any state other than Playing shows the play symbol, including those that leave the
        // player's own state as it was.
        if (m_play)
            m_play->setText(s == MediaPlayer::State::Playing ? QStringLiteral("⏸") : QStringLiteral("▶"));
    });
    // A borderless player has no controls, so m_play, m_volume and the other bar widgets are not
    // created. Code that runs in both modes has to test for that before using them.
    if (m_opt.borderless)
        return;
    auto *bar = new QWidget(m_video_page);
    bar->setStyleSheet(QStringLiteral("background: #111;"));
    auto *h = new QHBoxLayout(bar);
    h->setContentsMargins(10, 5, 10, 6);
    h->setSpacing(8);
    m_play = new QPushButton(QStringLiteral("▶"), bar);
    m_play->setFixedSize(32, 26);
    m_play->setStyleSheet(
        QStringLiteral("QPushButton { background: #4CAF50; color: white; border: none; border-radius: 4px; }"
                       "QPushButton:hover { background: #66BB6A; }"));
    connect(m_play, &QPushButton::clicked, this, &InlineVideoPlayer::toggle_play);
    m_position = new QSlider(Qt::Horizontal, bar);
    m_position->setStyleSheet(SLIDER_QSS);
    m_time = new QLabel(QStringLiteral("00:00 / 00:00"), bar);
    m_time->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: transparent;")
                              .arg(tc().value(QStringLiteral("sub_text"), QStringLiteral("#999"))));
    auto *speaker = new QLabel(QStringLiteral("🔊"), bar);
    speaker->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_volume = new QSlider(Qt::Horizontal, bar);
    m_volume->setRange(0, 100);
    // Set before the slider is connected, so the back end does not hear of it here; play_source()
    // passes the value on.
    m_volume->setValue(80);
    m_volume->setMaximumWidth(80);
    m_volume->setStyleSheet(SLIDER_QSS);
    auto *full = new QPushButton(QStringLiteral("⛶"), bar);
    full->setToolTip(QStringLiteral("全屏"));
    auto *web = new QPushButton(QStringLiteral("🌐"), bar);
    web->setToolTip(QStringLiteral("浏览器打开"));
    for (QPushButton *b : {full, web}) {
        b->setFixedSize(30, 26);
        b->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: none; }"
                                        "QPushButton:hover { background: #333; }"));
    }
    h->addWidget(m_play);
    h->addWidget(m_position, 1);
    h->addWidget(m_time);
    h->addWidget(speaker);
    h->addWidget(m_volume);
    h->addWidget(full);
    h->addWidget(web);
    v->addWidget(bar);

    connect(m_volume, &QSlider::valueChanged, m_player, &MediaPlayer::set_volume);
    connect(full, &QPushButton::clicked, this, &InlineVideoPlayer::toggle_full_screen);
    connect(web, &QPushButton::clicked, this, [this] {
        const QUrl url(m_address);
        // The address may also be something a browser cannot open; then the button does nothing.
        if (is_openable_link(url))
            open_web_address(url, this);
    });
    connect(m_player, &MediaPlayer::duration_changed, this, [this](qint64 d) {
        m_duration = d;
        // The slider counts in milliseconds. Its int range is enough for about 24 days.
        m_position->setRange(0, int(d));
        m_time->setText(format_clock(m_position->value()) + QStringLiteral(" / ") + format_clock(d));
    });
    connect(m_player, &MediaPlayer::position_changed, this, [this](qint64 pos) {
        // While the user holds the handle, reports from the player must not pull it back.
        // setValue() does not emit sliderMoved, so following the playback does not cause a seek.
        if (!m_user_seeking)
            m_position->setValue(int(pos));
        m_time->setText(format_clock(pos) + QStringLiteral(" / ") + format_clock(m_duration));
    });
    connect(m_position, &QSlider::sliderPressed, this, [this] { m_user_seeking = true; });
    connect(m_position, &QSlider::sliderReleased, this, [this] {
        // Following resumes and the player is sent to the place where the handle was let go.
        m_user_seeking = false;
        m_player->set_position(m_position->value());
    });
    connect(m_position, &QSlider::sliderMoved, this, [this](int v) { m_player->set_position(v); });
}

void InlineVideoPlayer::play_source(const QString &source)
{
    // A worker or timer may deliver its result after shutdown(); it must not start playback again.
    if (m_state == State::Stopped)
        return;
    m_msg_timer->stop();
    if (m_cover)
        m_cover->set_center_text(QString());
    // Has to come before any use of m_player, which does not exist until the first source is
    // played.
    build_video_page();
    if (!m_player->available()) {
        if (m_cover)
            m_cover->set_status(QStringLiteral("多媒体不可用"));
        else
            m_loading->setText(QStringLiteral("多媒体不可用"));
        set_state(State::Failed);
        return;
    }
    // The prefix also covers https. It decides both how the address is built and whether there is
    // a local file to mark as in use.
    const bool remote = source.startsWith(QLatin1String("http"));
    // The player holds one mark at a time: changing to another file releases the old one first,
    // and playing the same file again leaves its mark as it is.
    if (!remote && source != m_in_use) {
        if (!m_in_use.isEmpty())
            release_in_use(m_in_use);
        m_in_use = source;
        mark_in_use(source); // the cache watch leaves a file that is being played alone
    }
    m_player->set_source(remote ? QUrl(source) : QUrl::fromLocalFile(source));
    // There is no volume slider in this mode, so it is silenced directly, whatever the muted
    // option says.
    if (m_opt.borderless) {
        m_player->set_volume(0);
    } else {
        if (m_opt.muted)
            m_volume->setValue(0);
        // Passed on explicitly because the slider emits nothing when its value has not changed,
        // for example when it still stands at its initial 80.
        m_player->set_volume(m_volume->value());
    }
    // The page joins the stack on the first playback; later sources find it there.
    if (m_stack->indexOf(m_video_page) < 0)
        m_stack->addWidget(m_video_page);
    m_stack->setCurrentWidget(m_video_page);
    m_player->play();
    if (m_play)
        m_play->setText(QStringLiteral("⏸"));
    // Set without waiting for the back end to report that it is playing.
    set_state(State::Playing);
}

void InlineVideoPlayer::toggle_play()
{
    if (!m_player)
        return;
    // Paused, ended and stopped all lead to play().
    if (m_player->state() == MediaPlayer::State::Playing)
        m_player->pause();
    else
        m_player->play();
}

void InlineVideoPlayer::toggle_full_screen()
{
    if (!m_video_widget)
        return;
    // The widget itself is asked, so there is no separate flag that could fall out of step with
    // it.
    if (m_video_widget->isFullScreen()) {
        // Full screen needs a top-level window, so the widget is turned into one and back.
        // Changing the flags hides a widget, hence the show() further down, and inserting it at 0
        // puts it above the control bar again with its stretch.
        m_video_widget->setWindowFlags(Qt::Widget);
        m_video_widget->showNormal();
        if (m_video_page && m_video_page->layout())
            static_cast<QVBoxLayout *>(m_video_page->layout())->insertWidget(0, m_video_widget, 1);
        m_video_widget->show();
    } else {
        m_video_widget->setWindowFlags(Qt::Window);
        m_video_widget->showFullScreen();
    }
}

void InlineVideoPlayer::shutdown()
{
    if (m_worker) {
        // Disconnected before the cancel, so that an error reported because of it does not reach
        // fail() and show up as a failed video.
        m_worker->disconnect(this);
        m_worker->cancel();
        m_worker->deleteLater();
    }
    m_msg_timer->stop();
    if (m_player)
        m_player->stop();
    if (!m_in_use.isEmpty()) {
        // Released after the player has stopped, because the mark keeps the cache watch away from
        // the file while it is being played.
        release_in_use(m_in_use);
        m_in_use.clear();
    }
    // Set last, so that signals sent while stopping cannot overwrite it. From here on
    // start_preparation(), play_source() and fail() return at once.
    set_state(State::Stopped);
}

} // namespace vexlo::games
