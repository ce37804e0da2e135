// The player shared by the music zone and the music box: one list that is both the playlist and the
// lyric display, a title, the play/next/add/online controls and a volume slider, driven by the media
// player wrapper. Online tracks come from the content server's music API; they are downloaded
// through the verified HTTP client into the box's track cache and played from there, local tracks
// are played where they lie. Lyrics are followed by a 200 ms timer, the end of a track by a 300 ms
// poll. The whole state can be handed to another player (the music box's enlarged view) so that one
// track never plays in two places.
#pragma once

#include "core/lrc.h"
#include "media_player.h"
#include "music_logic.h"
#include "thread_reaper.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSlider;

namespace vexlo::games {

constexpr int MUSIC_LYRIC_INTERVAL_MS = 200;
constexpr int MUSIC_POLL_INTERVAL_MS = 300;
constexpr int MUSIC_DEFAULT_VOLUME = 70;
// How long a failure text stays before the player moves on to the next track.
constexpr int MUSIC_SKIP_DELAY_MS = 1500;

// List entry roles: the entry's track (local path or address; empty for a lyric line) and the
// track's name shown as the title while it plays.
constexpr int MUSIC_DATA_ROLE = 0x0100; // Qt::UserRole
constexpr int MUSIC_NAME_ROLE = 0x0100 + 1;

// Texts that differ between the two players.
struct MusicFlavor
{
    QString loading;
    QString buffering;
    bool centre_entries = false;
    bool zone = false; // the music zone (adding files makes the first current when none is)
};
MusicFlavor zone_flavor();
MusicFlavor box_flavor();

struct MusicEntry
{
    QString text;
    QString data;
    QString name;
};

// Everything a player hands to the one that takes over.
struct MusicHandover
{
    bool online = false;
    int volume = MUSIC_DEFAULT_VOLUME;
    QList<LrcLine> lyrics;
    QString lyrics_track; // the entry data the lyrics belong to
    QList<MusicEntry> entries;
    int current_row = -1;
    QString title;
    QString file;       // the local file loaded in the player; empty when none
    QString file_entry; // the entry data that file plays
    qint64 position = 0;
    bool playing = false;
    bool fetching = false;  // an online fetch was under way
    bool buffering = false; // the current entry was being downloaded
};

// The widgets a player drives; the host builds and lays them out.
struct MusicControls
{
    QListWidget *list = nullptr;
    QLabel *title = nullptr;
    QPushButton *play = nullptr;
    QPushButton *next = nullptr;
    QPushButton *add = nullptr;
    QPushButton *online = nullptr;
    QSlider *volume = nullptr;
};

class MusicEngine : public QObject
{
    Q_OBJECT
public:
    MusicEngine(const MusicControls &controls, const MusicFlavor &flavor, const QString &content_base,
                const QString &box_dir, QObject *parent);
    ~MusicEngine() override;

    bool available() const { return m_available; }
    MediaPlayer *player() const { return m_player; }
    bool is_playing() const { return m_playing; }
    bool is_fetching() const { return m_fetching; }
    bool online() const { return m_online; }
    const MusicFlavor &flavor() const { return m_flavor; }
    QString current_file() const { return m_file; }
    QString playing_entry() const { return m_file_entry; }
    const QList<LrcLine> &lyrics() const { return m_lyrics; }
    QList<MusicEntry> entries() const;
    int volume() const { return m_volume; }

    // A copy (the other view of a music box) switches online mode without fetching.
    void set_copy(bool copy) { m_copy = copy; }
    // Entries added from now on are centred (the music box's large layout).
    void set_centre_entries(bool centre) { m_flavor.centre_entries = centre; }
    bool is_copy() const { return m_copy; }
    // True once this player has handed its state to another one (until it takes one back).
    bool handed_off() const { return m_handed_off; }
    // Sets the "🌐" state; `fetch` fetches a track at once when turned on.
    void set_online(bool on, bool fetch);

    void fetch_online();
    void toggle();
    void next();
    void play_row(int row);
    void add_local_files(const QStringList &paths);
    void remove_row(int row);
    // Selects the entry playing `data`; false when the list has none.
    bool select_entry(const QString &data);
    // Pauses (playback stays where it is, the poll stops).
    void pause();
    void set_volume(int volume);
    void open_file_chooser(QWidget *parent, const QString &start_dir);

    // Gives the whole state away: this player pauses, drops results still on their way and forgets
    // pending work; the returned state continues in the player that takes it over.
    MusicHandover hand_over();
    void take_over(const MusicHandover &state);

    // The polls, reachable for tests (the timers call them).
    void follow_lyrics();
    void poll_end();

Q_SIGNALS:
    void background_wanted();
    void entries_changed();

private:
    void set_title(const QString &text);
    void set_play_text(bool playing);
    void on_fetched(quint64 generation, const MusicAnswer &answer);
    void on_downloaded(quint64 generation, const QString &entry, const TrackDownload &result);
    void play_current();
    void start_media(const QString &file, const QString &entry, const QString &title);
    void advance();
    int next_playable_row(int from) const;
    int row_of(const QString &data) const;
    void failed(const QString &text);
    void show_menu(const QPoint &pos);
    QListWidgetItem *make_item(const QString &text, const QString &data, const QString &name);

    MusicControls m_c;
    MusicFlavor m_flavor;
    QString m_base;
    QString m_box;
    MediaPlayer *m_player = nullptr;
    bool m_available = false;
    bool m_online = false;
    bool m_copy = false;
    bool m_handed_off = false;
    bool m_playing = false;
    bool m_was_playing = false;
    bool m_fetching = false;
    bool m_buffering = false;
    int m_volume = MUSIC_DEFAULT_VOLUME;
    int m_failures = 0;
    QString m_file;       // the file in the player
    QString m_file_entry; // the entry it plays
    QList<LrcLine> m_lyrics;
    QString m_lyrics_track;
    QTimer m_lyric_timer;
    QTimer m_poll;
    QTimer m_skip;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic_bool> m_cancel;
    std::vector<JobThread> m_threads;
};

// An area with a picture stretched over it (ignoring its aspect ratio), taken at random from a
// folder. Listing and decoding happen on a worker thread; an empty or unreadable folder leaves the
// picture as it was.
class MusicBackdrop : public QWidget
{
    Q_OBJECT
public:
    explicit MusicBackdrop(QWidget *parent = nullptr);
    ~MusicBackdrop() override;
    void pick_from(const QString &dir);
    bool has_picture() const { return !m_picture.isNull(); }
    void set_picture(const QImage &image);
    // Painted while there is no picture (white lyrics need a dark ground); invalid = nothing.
    void set_fallback(const QColor &color);

Q_SIGNALS:
    void picture_changed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
    QColor m_fallback;
    std::shared_ptr<std::atomic_bool> m_cancel;
    std::vector<JobThread> m_threads;
};

// The live players of the music zone, for the global search (GUI thread).
QList<MusicEngine *> live_zone_engines();

} // namespace vexlo::games
