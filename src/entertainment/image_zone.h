// The image zone's records and files: picture addresses gathered from the newest articles of one
// category, image_zone_cache.json, the picture files (hash name, extension from the file's own
// bytes), their 800 px thumbnails, the fetch (ImageZoneWorker), the waterfall's column rules and
// the decoding of a picture at the size it is shown at. Plain functions, safe on worker threads.
#pragma once

#include "game_cache.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include "thread_reaper.h"
#include <atomic>
#include <functional>
#include <memory>

namespace vexlo::games {

constexpr const char *IMAGE_SCODE = "68";
constexpr int IMAGE_NUM = 50;
constexpr int THUMB_MAX = 800;
constexpr int WATERFALL_COLUMNS = 2;
constexpr int WATERFALL_GAP = 8;
constexpr int AUTO_SCROLL_LIMIT = 80;
constexpr int PLACEHOLDER_HEIGHT = 160;
constexpr int MIN_CELL_HEIGHT = 60;

QString image_zone_dir(const QString &box_dir); // 用户图片/图片区缓存
QString image_zone_cache_file(const QString &box_dir);

// Picture addresses of an article's HTML in the order: img sources, quoted values of attributes
// whose name ends in "_src", href values that end in a picture extension or contain "api/<word>.php".
// Distinct, normalised against `base`, only those starting with "http".
QStringList image_addresses_of_html(const QString &html, const QString &base);

// The records of one list answer appended to `records` (addresses already present are skipped).
void append_image_records(QJsonArray &records, const QJsonObject &list_answer, const QString &base);

// The cache: a list of records {id, url, title, local}. Loading keeps only the records whose file
// exists with more than 500 bytes.
QJsonArray load_image_zone_cache(const QString &box_dir);
bool save_image_zone_cache(const QString &box_dir, const QJsonArray &records);

// A file already downloaded for `url` (any extension, more than 500 bytes) or "".
QString existing_image_file(const QString &folder, const QString &url);
// Downloads a picture into `folder` as hash + extension from its first bytes; "" on failure (the
// failure is written to standard error). A body that is not a picture is refused.
QString download_image_to(const QString &url, const QString &folder, const SyncEnv &env,
                          const std::atomic_bool *cancel = nullptr);

// thumbs/<base name>_t800.jpg beside the picture.
QString thumb_path(const QString &local);
// Makes the thumbnail unless it exists with more than 500 bytes; true only when it made a new one.
// The picture is decoded at the reduced size directly (a 12-megapixel JPEG never lies in memory whole).
bool ensure_thumb(const QString &local);

// Decodes a picture fitted into `box`, keeping its aspect ratio, asking the decoder for that size
// directly (JPEG decodes at a fraction of its size). Null when it cannot be read.
QImage decode_fitted(const QString &path, const QSize &box);
// The size a picture would have fitted into `box` without decoding it (header only); invalid when
// unreadable.
QSize fitted_size(const QString &path, const QSize &box);

// Waterfall: the column width of a page `page_width` wide, and the column of each picture in list
// order (the column with the smaller accumulated height, the left one on a tie; each picture adds
// its height plus the gap).
int waterfall_column_width(int page_width);
QVector<int> waterfall_assign(const QVector<int> &heights, int columns = WATERFALL_COLUMNS,
                              int gap = WATERFALL_GAP);
// The shown height of a picture: its thumbnail's height at the column width, or the placeholder's;
// at least MIN_CELL_HEIGHT.
int cell_height(const QSize &thumb_size, int column_width);

struct ImageZoneCallbacks
{
    std::function<void(const QJsonArray &records)> data_ready;
    std::function<void(const QString &url, const QString &local)> image_done;
};
// One fetch; false when cancelled (then the cache file is not written).
bool run_image_zone_fetch(const SyncEnv &env, const std::atomic_bool &cancel, const ImageZoneCallbacks &cb);

class ImageZoneWorker : public QObject
{
    Q_OBJECT
public:
    explicit ImageZoneWorker(const SyncEnv &env, QObject *parent = nullptr);
    ~ImageZoneWorker() override;
    void start();
    void cancel();

Q_SIGNALS:
    void data_ready(const QJsonArray &records);
    void image_done(const QString &url, const QString &local);
    void finished();

private:
    SyncEnv m_env;
    std::shared_ptr<std::atomic_bool> m_cancel;
    JobThread m_thread;
};

} // namespace vexlo::games
