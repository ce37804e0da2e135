// One small interface over media playback, so that the players of the entertainment center do not
// depend on Qt Multimedia directly and tests can use a fake. The real one wraps QMediaPlayer and a
// QVideoWidget; when Qt Multimedia has no back end, available() is false.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace vexlo::games {

class MediaPlayer : public QObject
{
    Q_OBJECT
public:
    enum class State { Stopped, Playing, Paused };
    using QObject::QObject;

    virtual bool available() const = 0;
    // The widget that shows the picture (created on first call, owned by the caller's parent);
    // null when there is none.
    virtual QWidget *video_widget(QWidget *parent) = 0;
    virtual void set_source(const QUrl &url) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void set_volume(int volume) = 0; // 0..100
    virtual void set_position(qint64 ms) = 0;
    virtual State state() const = 0;
    virtual QUrl source() const = 0;
    // Where playback stands and how long the media is, in ms (0 when the player cannot tell).
    virtual qint64 position() const;
    virtual qint64 duration() const;

Q_SIGNALS:
    void position_changed(qint64 ms);
    void duration_changed(qint64 ms);
    void state_changed(vexlo::games::MediaPlayer::State state);
    void ended();
    void error(const QString &text);
};

using MediaPlayerFactory = std::function<MediaPlayer *(QObject *parent)>;
// Replaces the factory (tests install a fake); an empty factory goes back to Qt Multimedia.
void set_media_player_factory(MediaPlayerFactory factory);
MediaPlayer *create_media_player(QObject *parent);

// Starts the media back end's own initialisation on a worker thread, so that the first player made
// on the GUI thread does not pay for it: GStreamer reads its plugin registry (and builds it when it
// is missing or stale, which takes seconds) the first time it is initialised. Only the first call
// does anything; nothing on Windows, whose back end starts quickly.
void prepare_media_backend();

} // namespace vexlo::games
