// The video zone page: four rows of converted videos (one per category) that scroll slowly by
// themselves, thumbnails grabbed from the files off the GUI thread, the queue's status line, and the
// full-screen playlist that a click opens. The page never fetches the list: it reads the cache file
// and the category folders, and follows the video zone queue.
#pragma once

#include "core/nav_model.h"
#include "video_zone.h"

#include <QDialog>
#include <QFrame>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QTimer;

namespace vexlo::games {

class MediaPlayer;

class VideoCard : public QFrame
{
    Q_OBJECT
public:
    VideoCard(const QJsonObject &item, const VzCategory &category, QWidget *parent = nullptr);
    const QJsonObject &item() const { return m_item; }
    // Shows the picture of `path` (loaded off the GUI thread); "" shows the 🎬 placeholder.
    void set_cover(const QString &path);
    QString cover() const { return json_string(m_item.value(QStringLiteral("cover_local"))); }
    bool has_picture() const { return m_has_picture; }
    void set_highlighted(bool on);

Q_SIGNALS:
    void clicked(const QJsonObject &item);

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QJsonObject m_item;
    VzCategory m_category;
    QLabel *m_picture = nullptr;
    bool m_has_picture = false;
};

class VideoRow : public QWidget
{
    Q_OBJECT
public:
    explicit VideoRow(const VzCategory &category, QWidget *parent = nullptr);
    // Shows the items whose MP4 exists; `on_click` is called with the clicked item.
    void set_items(const QJsonArray &items, std::function<void(const QJsonObject &)> on_click);
    QJsonArray items() const;
    const QList<VideoCard *> &cards() const { return m_cards; }
    const VzCategory &category() const { return m_category; }
    QScrollArea *strip_view() const { return m_view; }
    QWidget *strip() const { return m_strip; }
    // One step of the slow scroll (the 40 ms timer's slot; tests call it).
    void tick();
    void ensure_visible(VideoCard *card);

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    VzCategory m_category;
    QScrollArea *m_view = nullptr;
    QWidget *m_strip = nullptr;
    QHBoxLayout *m_strip_layout = nullptr;
    QList<VideoCard *> m_cards;
    QTimer *m_timer = nullptr;
};

// The full-screen playlist: plays local files one after the other without end. Up/Down step back
// and forth (wrapping), Escape stops and closes.
class VideoPlaylistDialog : public QDialog
{
    Q_OBJECT
public:
    VideoPlaylistDialog(const Playlist &playlist, QWidget *parent = nullptr);
    ~VideoPlaylistDialog() override;
    bool player_available() const;
    int current() const { return m_index; }
    MediaPlayer *player() const { return m_player; }
    void play_index(int index);
    void next();
    void previous();

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    Playlist m_list;
    int m_index = 0;
    MediaPlayer *m_player = nullptr;
    QLabel *m_title = nullptr;
    bool m_closing = false;
};

class VideoZonePage : public QWidget
{
    Q_OBJECT
public:
    VideoZonePage(const NavItemPtr &nav, const QString &box_dir, QWidget *parent = nullptr);
    ~VideoZonePage() override;

    Q_INVOKABLE void filter_by_text(const QString &) {}
    // The global search's "定位" and "打开" of a video: scroll to its card and mark it / play it.
    Q_INVOKABLE void select_item_by_id(const QString &scode, const QString &id);
    Q_INVOKABLE void open_item_by_id(const QString &scode, const QString &id);

    VideoRow *row(const QString &scode) const;
    QLabel *status_label() const { return m_status; }
    // Loads the rows from the cache file and the folders (off the GUI thread).
    void load_rows();
    // One refresh of the thumbnails (the 3000 ms timer's slot).
    void refresh();
    // What a click does (tests call it).
    void play(const QJsonObject &item);
    int loads_done() const { return m_loads_done; }
    int thumbs_running() const { return m_thumbs_running.size(); }
    bool thumb_failed(const QString &mp4) const;
    QPointer<VideoPlaylistDialog> playlist_dialog() const { return m_dialog; }

Q_SIGNALS:
    void rows_loaded();
    void thumb_finished(const QString &mp4, bool ok);
    // The "提示" box of a video still being converted (tests look at it).
    void notice_shown(QWidget *box);

protected:
    void showEvent(QShowEvent *) override;

private:
    void apply_rows(const VideoRows &rows);
    void request_thumb(const QString &mp4);
    void thumb_done(const QString &mp4, bool ok);
    void schedule_reload(int ms);
    VideoCard *find_card(const QString &scode, const QString &id) const;

    NavItemPtr m_nav;
    QString m_box;
    QList<VideoRow *> m_rows;
    QLabel *m_status = nullptr;
    QScrollArea *m_scroll = nullptr;
    QTimer *m_refresh = nullptr;
    QTimer *m_reload = nullptr;
    bool m_shown_once = false;
    int m_load_generation = 0;
    int m_loads_done = 0;
    QSet<QString> m_thumbs_running;
    // MP4 files whose thumbnail could not be made, with the size and time they had then: not tried
    // again until the file changes.
    QHash<QString, QString> m_thumb_failures;
    QPointer<VideoPlaylistDialog> m_dialog;
};

} // namespace vexlo::games
