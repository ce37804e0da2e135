// The Qt Multimedia media player behind the MediaPlayer interface.
#include "media_player.h"

#include "thread_reaper.h"

#include <QMediaPlayer>
#include <QMultimedia>
#include <QVideoWidget>

#ifndef Q_OS_WIN
#include <QLibrary>
#include <QLibraryInfo>

#include <sys/resource.h> // setpriority
#include <unistd.h>       // gettid
#endif

#include <mutex>

namespace vexlo::games {

namespace {

MediaPlayerFactory &factory_slot()
{
    static MediaPlayerFactory f;
    return f;
}

class QtMediaPlayer : public MediaPlayer
{
public:
    explicit QtMediaPlayer(QObject *parent)
        : MediaPlayer(parent), m_player(new QMediaPlayer(this, QMediaPlayer::VideoSurface))
    {
        connect(m_player, &QMediaPlayer::positionChanged, this, &MediaPlayer::position_changed);
        connect(m_player, &QMediaPlayer::durationChanged, this, &MediaPlayer::duration_changed);
        connect(m_player, &QMediaPlayer::stateChanged, this, [this](QMediaPlayer::State s) {
            emit state_changed(s == QMediaPlayer::PlayingState  ? State::Playing
                               : s == QMediaPlayer::PausedState ? State::Paused
                                                                : State::Stopped);
        });
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus st) {
            if (st == QMediaPlayer::EndOfMedia)
                emit ended();
        });
        connect(m_player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this,
                [this](QMediaPlayer::Error) { emit error(m_player->errorString()); });
    }
    bool available() const override { return m_player->availability() == QMultimedia::Available; }
    QWidget *video_widget(QWidget *parent) override
    {
        if (!m_widget) {
            m_widget = new QVideoWidget(parent);
            m_player->setVideoOutput(m_widget);
        }
        return m_widget;
    }
    void set_source(const QUrl &url) override { m_player->setMedia(url); }
    void play() override { m_player->play(); }
    void pause() override { m_player->pause(); }
    void stop() override { m_player->stop(); }
    void set_volume(int volume) override { m_player->setVolume(volume); }
    void set_position(qint64 ms) override { m_player->setPosition(ms); }
    State state() const override
    {
        switch (m_player->state()) {
        case QMediaPlayer::PlayingState:
            return State::Playing;
        case QMediaPlayer::PausedState:
            return State::Paused;
        default:
            return State::Stopped;
        }
    }
    QUrl source() const override { return m_player->media().request().url(); }
    qint64 position() const override { return m_player->position(); }
    qint64 duration() const override { return m_player->duration(); }

private:
    QMediaPlayer *m_player;
    QVideoWidget *m_widget = nullptr;
};

} // namespace

qint64 MediaPlayer::position() const
{
    return 0;
}

qint64 MediaPlayer::duration() const
{
    return 0;
}

void set_media_player_factory(MediaPlayerFactory factory)
{
    factory_slot() = std::move(factory);
}

MediaPlayer *create_media_player(QObject *parent)
{
    if (factory_slot())
        return factory_slot()(parent);
    return new QtMediaPlayer(parent);
}

void prepare_media_backend()
{
#ifndef Q_OS_WIN
    static std::once_flag once;
    std::call_once(once, [] {
        JobThread thread([] {
#ifdef Q_OS_LINUX
            // On a first run GStreamer builds its plugin registry here (seconds of work, partly in
            // helper processes started from this thread, which inherit its priority): it must not
            // take processor time from the window. Only this thread is lowered.
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
            // gst_init_check takes GStreamer's own lock, so a player made meanwhile simply waits for
            // it; once done, Qt's back end finds GStreamer initialised. The library stays loaded.
            QLibrary gst(QStringLiteral("gstreamer-1.0"), 0);
            using InitCheck = int (*)(int *, char ***, void **);
            auto init = reinterpret_cast<InitCheck>(gst.resolve("gst_init_check"));
            if (!init || !init(nullptr, nullptr, nullptr))
                return;
            // Qt's player back end and GStreamer's playback elements are loaded here too, so the
            // first player does not read and relocate them on the GUI thread. Both stay loaded.
            QLibrary backend(QLibraryInfo::location(QLibraryInfo::PluginsPath) +
                             QStringLiteral("/mediaservice/libgstmediaplayer.so"));
            backend.load();
            using Make = void *(*)(const char *, const char *);
            using Ref = void *(*)(void *);
            using Unref = void (*)(void *);
            auto make = reinterpret_cast<Make>(gst.resolve("gst_element_factory_make"));
            auto sink = reinterpret_cast<Ref>(gst.resolve("gst_object_ref_sink"));
            auto unref = reinterpret_cast<Unref>(gst.resolve("gst_object_unref"));
            if (make && sink && unref)
                if (void *element = make("playbin", nullptr))
                    unref(sink(element));
        });
        // Waited for at exit with the other threads nobody owns.
        abandon_thread(std::move(thread));
    });
#endif
}

} // namespace vexlo::games
