// The game center's records and caches: slide records built from CMS list items, the HTML and
// address normalisers applied to every game article, the picture and video cache naming (hash of
// the address plus an allowed extension), the picture download, the two JSON caches, the cache
// switches of the settings file and the size watch's plan. Plain functions, safe to call from
// worker threads; nothing here touches a widget or the configuration store.
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace vexlo::games {

// Categories of the marquee request and the five category rows, in tab order.
extern const char *const LATEST_SCODES; // "2,3,4,5,61"
constexpr int LATEST_NUM = 20;
constexpr int CATEGORY_NUM = 6;
const QStringList &category_scodes(); // "44" … "48"

// What a worker needs to know, read on the GUI thread before it starts.
struct SyncEnv
{
    QString content_base; // no trailing slash
    QString box_dir;
};

// Folders and files below the box directory.
QString image_cache_dir(const QString &box_dir); // 用户图标/game_center_cache
QString video_cache_dir(const QString &box_dir); // 用户视频/游戏预告缓存
QString game_center_cache_file(const QString &box_dir);
QString category_cache_file(const QString &box_dir);

// First 12 lower-case hex digits of the MD5 of the address's UTF-8 bytes.
QString address_hash(const QString &url);
// The picture cache file of an address: hash plus the address's own extension when it is an allowed
// picture extension, else ".jpg". Whether it exists is not checked.
QString cached_path(const QString &box_dir, const QString &url);
// The video cache file of an address: hash plus the address's own extension when it is an allowed
// video extension (.mp4, .webm, .mkv, .mov, .m4v), else ".mp4".
QString video_cache_path(const QString &box_dir, const QString &url);
// Where the converted MP4 of an address lives: hash + ".mp4".
QString converted_video_path(const QString &box_dir, const QString &url);
// The path of an address in lower case without query and fragment (used to classify videos).
QString lower_path(const QString &url);
bool is_hls_address(const QString &url);

// "//x" gets "https:", "/x" gets the base address, anything else (also "") is returned trimmed.
QString norm_url(const QString &url, const QString &base);
// The quoted src value of every img tag normalised like norm_url; the rest of the HTML unchanged.
// Sources inside `local_root` (the box directory: cached pictures, the frame picture) are local files
// and stay as they are, so that preparing an already prepared article changes nothing.
QString normalize_img_srcs(const QString &html, const QString &base, const QString &local_root = QString());
// Iframes (with closing tag, then self-closing), video elements, bare video addresses and video
// anchors become video frame links pointing at `frame_picture`.
QString replace_video_tags(const QString &html, const QString &frame_picture);
// normalize_img_srcs (keeping the box's own files), then replace_video_tags with the box's frame picture.
QString prepare_article_html(const QString &html, const QString &base, const QString &box_dir);

// Distinct img sources of the HTML that start with "http", in order of appearance.
QStringList remote_picture_addresses(const QString &html);
// Replaces every occurrence of `url` (also in its "&amp;" form) by `local`.
QString replace_address(QString html, const QString &url, const QString &local);

// One slide record from a list item. `column_name` is the response column's name; `with_pics`
// keeps the screenshot list (marquee records only).
QJsonObject slide_from_item(const QJsonObject &item, const QString &column_name, const SyncEnv &env,
                            bool with_pics);
// The items and name of the first column of a list response ({} when there is none).
QJsonArray first_column_items(const QJsonObject &response, QString *column_name = nullptr);
// Screenshot addresses of an item's `pics` (comma-separated text or a list), trimmed, empties
// dropped, normalised.
QStringList parse_pics(const QJsonValue &pics, const QString &base);

// Sets `cover_local` where the cover's cache file exists; returns how many were set.
int resolve_cached_covers(QJsonArray &slides, const QString &box_dir);

// Marquee cache (game_center_cache.json): {"slides": [...], "shots": [...]}. Loading a missing or
// unreadable file gives {}. Writes are whole and atomic, and serialised within the process.
QJsonObject load_cache(const QString &box_dir);
bool save_cache(const QString &box_dir, const QJsonObject &cache);
// Category cache (category_cache.json): category number → list of slide records.
QJsonObject load_category_cache(const QString &box_dir);
// Replaces one category's entry; the read, change and write are one step within the process, so
// syncs of different categories keep each other's entries.
bool store_category(const QString &box_dir, const QString &scode, const QJsonArray &slides);

// Downloads a picture into its cache file unless it is there; returns the path, or "" on failure
// (also for a body of 200 bytes or less, a body shorter than announced, or one that is not a
// picture). Two threads fetching one address end with one complete file.
QString download_image(const QString &url, const SyncEnv &env, const std::atomic_bool *cancel = nullptr);

// The cache switches, read from config/settings.json at the moment of use.
struct CacheSettings
{
    bool readable = false;
    bool pre_cache_videos = false;
    bool monitor = false;
    qint64 threshold_mb = 500;
    bool notify = false;
    bool autoclean = false;
};
CacheSettings read_cache_settings(const QString &box_dir);

// The size watch.
struct WatchedFile
{
    QString path;
    qint64 size = 0;
    QDateTime modified;
    bool video = false;
};
// Plain files directly inside the video cache and the picture cache.
QList<WatchedFile> list_watched_files(const QString &box_dir);
qint64 total_size(const QList<WatchedFile> &files);
// The files to delete, in order (videos first, each group oldest first), until the total would no
// longer exceed `limit_bytes`. Files for which `in_use` is true are never chosen.
QList<WatchedFile> cleanup_order(const QList<WatchedFile> &files, qint64 limit_bytes,
                                 const std::function<bool(const QString &)> &in_use = {});
// "缓存文件已占用 {total} MB（阈值 {thresh} MB）\n可在设置中开启自动清理或调整阈值。"
QString cache_notice_text(qint64 total_bytes, qint64 threshold_mb);

// Files that must not be deleted now: being written by a download or conversion, or being played.
// Counted, so that two users of one file both have to release it.
void mark_in_use(const QString &path);
void release_in_use(const QString &path);
bool is_in_use(const QString &path);

// Makes the frame picture that stands for a video in article HTML when it is missing.
void ensure_frame_picture(const QString &box_dir);

} // namespace vexlo::games
