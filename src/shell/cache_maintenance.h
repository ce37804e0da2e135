// Media-cache bookkeeping for the settings dialog: which folders hold caches, what the manual
// clean-up would delete and how it asks, and the text of the cache and transcode progress report.
// Plain functions over the file system; the dialog runs the measuring off the GUI thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace vexlo {

struct CacheFolder
{
    QString relative_path; // below the box directory
    QString label;         // name in the progress report
    bool cleared_by_hand;  // part of the manual clean-up
};

const QList<CacheFolder> &cache_folders();

struct CacheFile
{
    QString path;
    QString name;
    qint64 size = 0;
    bool is_video = false;
};

// True for the file endings the "videos only" clean-up removes (any case).
bool is_cache_video(const QString &file_name);

// Whether a file name is one the program gives its cache entries: the 12 lower-case hex digits of
// the address hash, alone or followed by an extension (also ".part" and the temporary suffix of an
// atomic write). Anything else in a cache folder was put there by the user and is left alone.
bool is_cache_file_name(const QString &file_name);

// Cache entries (is_cache_file_name) lying directly in the folders cleared by hand (no subfolders),
// largest first.
QList<CacheFile> collect_clearable_files(const QString &box_dir);

// The question of the manual clean-up (lists the 15 largest files).
QString cleanup_question(const QList<CacheFile> &files);

struct CleanupResult
{
    int deleted = 0;
    qint64 freed = 0;
};
// Deletes all files, or only the video files; files that cannot be deleted are skipped.
CleanupResult delete_cache_files(const QList<CacheFile> &files, bool videos_only);
QString cleanup_report(const CleanupResult &r);

// Status of one transcode queue.
struct QueueStatus
{
    bool active = false;
    int pending = 0;
    int failed = 0;
    QString current;
};

struct FolderUsage
{
    QString label;
    bool exists = false;
    qint64 bytes = 0;
    int files = 0;
};

// Sizes of every cache folder that exists, all files below it.
QList<FolderUsage> measure_cache_folders(const QString &box_dir);

// "12 MB (3 文件)", "5 KB (1 文件)", "10 B (1 文件)" or "空".
QString format_usage(qint64 bytes, int files);

// The whole progress report text.
QString progress_report(const QueueStatus &game_videos, const QueueStatus &zone_videos,
                        const QList<FolderUsage> &usage);

// Where the progress report gets the status of the two transcode queues; idle until the video
// pipeline installs its providers.
using QueueStatusProvider = std::function<QueueStatus()>;
void set_queue_status_providers(QueueStatusProvider game_videos, QueueStatusProvider zone_videos);
QueueStatus game_video_queue_status();
QueueStatus zone_video_queue_status();

} // namespace vexlo
