// The video zone's records and files: the four categories, the video items built from CMS list
// items, the zone's MP4 and thumbnail naming, video_zone_cache.json, the fetch of the four
// categories (VideoZoneWorker) with the start-up sync that feeds the video zone queue, and the row
// loading the page does from the cache file and the category folders. Plain functions, safe on
// worker threads; nothing here touches a widget.
#pragma once

#include "game_cache.h"
#include "video_pipeline.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QWidget;

namespace vexlo::games {

struct VzCategory
{
    QString scode;
    QString title;  // row heading
    QString folder; // below 用户视频/视频区缓存
    QSize card;
    QSize thumb;
};

// "64", "65", "66", "67" in display order.
const QList<VzCategory> &vz_categories();
// The category of a number; an unknown one gets the folder "其他" and small cards.
VzCategory vz_category(const QString &scode);

QString vz_root(const QString &box_dir); // 用户视频/视频区缓存
QString vz_folder(const QString &box_dir, const QString &scode);
QString video_zone_cache_file(const QString &box_dir);

// Where the MP4 of a video item lives. A local file inside the zone folder (a file found on disk) is
// its own MP4; otherwise the category folder plus the item id (when it is a plain name: letters,
// digits, "_", "-", "."-free) or else the 12-hex hash of the address, plus ".mp4".
QString vz_cached_mp4(const QString &box_dir, const QString &address, const QString &scode,
                      const QString &id);
// The thumbnail beside an MP4: "_thumb.jpg" in place of ".mp4".
QString vz_thumb_path(const QString &mp4);
// A thumbnail counts when it has at least 500 bytes.
bool vz_thumb_ready(const QString &thumb);

// The video addresses of a CMS list item: ext_gamevideo, else ext_newsvideo, else every "https://"
// address in the entity-decoded content (a candidate runs to the next blank, needs a dot, and is cut
// at the first quote or "<"). Distinct, in order; normalised against `base`.
QStringList video_addresses_of_item(const QJsonObject &item, const QString &base);
// One video item per address: id = article id + "_" + first 6 hex digits of the address's MD5.
QJsonArray video_items_of_item(const QJsonObject &item, const QString &base);

// video_zone_cache.json: category number → list of video items. Unreadable or missing gives {}.
QJsonObject load_video_zone_cache(const QString &box_dir);
bool save_video_zone_cache(const QString &box_dir, const QJsonObject &cache);

// One fetch of the four categories. Categories that answered replace their entries; the others keep
// the cached ones (a failed request never empties a row). Covers are fetched into the game center's
// picture cache. Writes the cache and reports the result; false when cancelled (nothing written).
bool run_video_zone_fetch(const SyncEnv &env, const std::atomic_bool &cancel,
                          const std::function<void(const QJsonObject &)> &data_ready);

// The items of the cache whose MP4 is not converted yet, as queue entries.
QList<VideoJob> unconverted_video_jobs(const QJsonObject &cache, const QString &box_dir);

class VideoZoneWorker : public QObject
{
    Q_OBJECT
public:
    explicit VideoZoneWorker(const SyncEnv &env, QObject *parent = nullptr);
    ~VideoZoneWorker() override;
    void start();
    // Nothing further is emitted, not even finished().
    void cancel();
    bool is_running() const;

Q_SIGNALS:
    void data_ready(const QJsonObject &categories);
    void finished();

private:
    SyncEnv m_env;
    std::shared_ptr<std::atomic_bool> m_cancel;
    std::shared_ptr<std::atomic_bool> m_running;
    JobThread m_thread;
};

// Starts the fetch once at start-up; its result queues every unconverted video into the video zone
// queue. The worker belongs to `owner`.
VideoZoneWorker *start_video_zone_sync(QWidget *owner, const SyncEnv &env);

// What the page shows: per category (table order) the items whose MP4 exists, then the MP4 files of
// the category folder (at least 100,000 bytes, file-name order) that no item names. Each item gets
// "mp4" (its file) and "cover_local" (its thumbnail when it counts, else "").
struct VideoRows
{
    QList<QPair<QString, QJsonArray>> rows; // scode → items; only categories with items
};
// `cache` is the parsed cache file.
VideoRows load_video_rows(const QString &box_dir, const QJsonObject &cache);
// Reads the cache file (three tries, 200 ms apart) and loads the rows (worker thread).
VideoRows read_video_rows(const QString &box_dir);

// The playlist of a click: every item of every row, rows in order, whose MP4 is ready (the same test
// as the click), starting at the clicked item's position. `start` is -1 when the clicked one is not
// ready.
struct Playlist
{
    QStringList files;
    QStringList titles;
    int start = -1;
};
Playlist build_playlist(const QList<QJsonArray> &rows, const QJsonObject &clicked);

} // namespace vexlo::games
