// The article viewer's video player: a cover with a play button; a click (or autoplay) plays a cached
// copy at once or prepares the video through the video pipeline while rotating waiting messages, then
// plays it through the MediaPlayer wrapper with a small control bar.
//
// States: Idle (cover) → Preparing (cover with messages) → Playing/Paused (video page); Preparing →
// Failed (cover with "缓冲失败: …"), Failed → Preparing on a click; Idle → Playing when the delayed
// check finds a cached copy; any state → Stopped by shutdown().
#pragma once

#include "media_player.h"

#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTimer;

namespace vexlo::games {

class VideoDlWorker;

// The waiting messages, in order.
const QStringList &cache_messages();

// The idle page: cover (or gradient with the column), veil, play button, centre text and status.
class CoverPage : public QWidget
{
    Q_OBJECT
public:
    CoverPage(const QString &cover_path, const QString &column, QWidget *parent = nullptr);
    void set_status(const QString &text);
    void set_center_text(const QString &text);
    QString status() const { return m_status; }
    QString center_text() const { return m_center; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QString m_cover_path;
    QString m_column;
    QImage m_cover;
    QPixmap m_scaled;
    QString m_status;
    QString m_center;
};

// "mm:ss" of whole seconds; minutes are not wrapped at 60.
QString format_clock(qint64 ms);

class InlineVideoPlayer : public QWidget
{
    Q_OBJECT
public:
    enum class State { Idle, Preparing, Playing, Paused, Failed, Stopped };
    struct Options
    {
        QString cover_path;
        QString column;
        QSize size = QSize(888, 500);
        bool muted = false;
        bool autoplay = false; // implies loop
        bool loop = false;
        bool borderless = false;
    };
    InlineVideoPlayer(const QString &address, const Options &options, QWidget *parent = nullptr);
    ~InlineVideoPlayer() override;

    State state() const { return m_state; }
    QString address() const { return m_address; }
    // Stops preparing and playing.
    void shutdown();
    // What a click on the cover does.
    void start_preparation();
    // The delayed check: plays a cached copy when there is one; true when it did.
    bool check_cached_copy();

    CoverPage *cover_page() const { return m_cover; }
    MediaPlayer *media_player() const { return m_player; }
    QPushButton *play_button() const { return m_play; }
    QLabel *time_label() const { return m_time; }
    QSlider *volume_slider() const { return m_volume; }
    int message_index() const { return m_msg_index; }
    bool messages_cycling() const;
    // The status text shown on the idle page (or the borderless label).
    QString status_text() const;

Q_SIGNALS:
    void state_changed(vexlo::games::InlineVideoPlayer::State state);

private:
    void set_state(State s);
    void play_source(const QString &source);
    void fail(const QString &error);
    void build_video_page();
    void toggle_play();
    void next_message();
    void toggle_full_screen();

    QString m_address;
    Options m_opt;
    State m_state = State::Idle;
    QStackedWidget *m_stack = nullptr;
    CoverPage *m_cover = nullptr;
    QLabel *m_loading = nullptr;
    QWidget *m_video_page = nullptr;
    QWidget *m_video_widget = nullptr;
    MediaPlayer *m_player = nullptr;
    QPushButton *m_play = nullptr;
    QSlider *m_position = nullptr;
    QLabel *m_time = nullptr;
    QSlider *m_volume = nullptr;
    QTimer *m_msg_timer = nullptr;
    int m_msg_index = 0;
    qint64 m_duration = 0;
    bool m_user_seeking = false;
    QPointer<VideoDlWorker> m_worker;
    QString m_in_use; // the local file being played
};

} // namespace vexlo::games

Q_DECLARE_METATYPE(vexlo::games::InlineVideoPlayer::State)
