// The video pipeline: conversion of a stream or file into MP4 with ffmpeg, the resumable download of
// a video file into the video cache, the preparation worker of the article viewer's player, the two
// process-wide queues (game videos, video zone transcodes) and the frame grab for thumbnails.
//
// Every function that waits runs on a worker thread. A result file appears only complete: it is
// written as "<target>.part" and renamed when it checked out (download: its announced length;
// conversion: ffmpeg's exit status and an output that probes as a video). One operation at a time
// works on one target file; a second one waits for it and then finds the file cached.
#pragma once

#include "ffmpeg_tool.h"
#include "software/software_install.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include "thread_reaper.h"
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vexlo::games {

// Where results go and how the content server is asked; set once on the GUI thread at start-up
// (tests set their own).
struct PipelineEnv
{
    QString box_dir;
    QString content_base;
    QString ca_file; // extra certificate authority for ffmpeg's https inputs (VEXLO_EXTRA_CA)
};
void set_pipeline_env(const PipelineEnv &env);
PipelineEnv pipeline_env();

using ProgressFn = std::function<void(int code)>;

struct MediaOutcome
{
    bool ok = false;
    bool cancelled = false;
    QString path;
    QString error;
};

// The download of a media file from the content server as every video download asks for it: three
// attempts, a minute without data ends an attempt, the media caller's headers.
DownloadRequest media_download_request(const QString &address, const QString &destination,
                                       const PipelineEnv &env);

// Opens a file or address with ffmpeg and reads its description (worker thread).
ProbeInfo probe_media(const QString &input, const std::atomic_bool *cancel = nullptr, int timeout_ms = 20000);

// Converts `address` into converted_video_path. A cached result is returned at once without calling
// `progress`. Modes: "h264" only when `use_h264`, else "copy" then "h264". Errors: "已取消",
// "ffmpeg 转换失败: …", "不支持的地址", or the system's text when ffmpeg cannot be started.
MediaOutcome convert_video(const QString &address, bool use_h264, const std::atomic_bool *cancel = nullptr,
                           const ProgressFn &progress = ProgressFn(),
                           const PipelineEnv &env = pipeline_env());

// The same conversion into a given target file (the video zone names its own files).
MediaOutcome convert_video_to(const QString &address, const QString &target, bool use_h264,
                              const std::atomic_bool *cancel = nullptr, const ProgressFn &progress = ProgressFn(),
                              const PipelineEnv &env = pipeline_env());

// A video zone MP4 counts as converted from this size on; the page, its playlist, a click and the
// queue all use this one test.
constexpr qint64 ZONE_VIDEO_MIN_BYTES = 100000;
bool zone_video_ready(const QString &mp4);

// Downloads a video file into video_cache_path with resume (three attempts); progress is the percent
// after every piece when the length is known. A cancelled download deletes its ".part" file.
MediaOutcome download_video_file(const QString &address, const std::atomic_bool *cancel = nullptr,
                                 const ProgressFn &progress = ProgressFn(),
                                 const PipelineEnv &env = pipeline_env());

// One frame of `video` as `thumbnail` (skipped when it exists with more than 1000 bytes); 30 s limit.
bool generate_thumbnail(const QString &video, const QString &thumbnail);

// How the player gets a video: a local cached copy, a conversion now, a download now, or not at all.
enum class VideoKind { Hls, File, Browser };
VideoKind classify_video(const QString &address);
// The cached copy that the player may use at once, or "" when there is none.
QString cached_copy(const QString &address, const QString &box_dir);

// The player's preparation: HLS is converted to H.264, MP4/WebM files are downloaded into the
// cache (the client verifies the server's certificate, which a media back end may not), anything
// else fails with "浏览器播放". done() or failed() comes exactly once unless cancelled; destroying the
// worker cancels it and waits for its thread.
class VideoDlWorker : public QObject
{
    Q_OBJECT
public:
    explicit VideoDlWorker(const QString &address, QObject *parent = nullptr);
    ~VideoDlWorker() override;
    void start();
    void cancel();
    bool is_running() const;

Q_SIGNALS:
    void progress(int code);
    void done(const QString &path);
    void failed(const QString &error);

private:
    QString m_address;
    PipelineEnv m_env;
    std::shared_ptr<std::atomic_bool> m_cancel;
    JobThread m_thread;
};

// Status of one queue, for the settings dialog's report.
struct VideoQueueStatus
{
    int pending = 0;
    int failed = 0;
    QString current;
    bool active = false;
};

// One entry of a queue.
struct VideoJob
{
    QString address;
    QString category; // video zone only
    QString id;       // video zone only
    QString target;   // video zone only: where the MP4 goes
};

// A queue with one worker thread. Items run one at a time, each on a job thread of its own with its
// own cancel flag, under a stall watchdog: a job that has not reported for `stall_ms` is cancelled
// (its ffmpeg killed), reported on standard output and not retried. Failed items are retried once
// after the pending list is done.
class VideoQueue
{
public:
    struct Hooks
    {
        // The work for one entry; `beat` marks progress for the watchdog.
        std::function<MediaOutcome(const VideoJob &, const std::atomic_bool &cancel,
                                   const std::function<void()> &beat)>
            run;
        // An entry to leave out of the queue (e.g. already cached).
        std::function<bool(const VideoJob &)> skip;
        // The text shown as "current".
        std::function<QString(const VideoJob &)> current_text;
        std::function<void(const VideoJob &, bool retry)> on_start;
        std::function<void(const VideoJob &, const MediaOutcome &)> on_result;
        std::function<void()> on_idle;
        QString timeout_tag = QStringLiteral("[游戏视频超时] ");
    };
    VideoQueue(Hooks hooks, int stall_ms);
    ~VideoQueue();
    VideoQueue(const VideoQueue &) = delete;
    VideoQueue &operator=(const VideoQueue &) = delete;

    // Ignores an empty address and one already pending, failed or being worked on.
    void enqueue(const VideoJob &job);
    VideoQueueStatus status() const;
    // Stops the current item, drops the pending ones and waits for the threads (program exit).
    void shutdown();
    // Waits until the queue is idle (tests); false on time-out.
    bool wait_idle(int timeout_ms);

private:
    void run();
    MediaOutcome process(const VideoJob &job, bool *timed_out);

    Hooks m_hooks;
    int m_stall_ms;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<VideoJob> m_pending;
    QList<VideoJob> m_failed;
    QString m_current;
    QString m_current_address;
    bool m_active = false;
    bool m_stopping = false;
    std::shared_ptr<std::atomic_bool> m_item_cancel;
    JobThread m_worker;
};

// The game video queue: HLS addresses are converted with H.264, MP4/WebM files downloaded; 5 s
// stall limit. Created on first use (thread-safe).
VideoQueue &game_video_queue();
void enqueue_game_video(const QString &address);

// Signals of the video zone queue, delivered on the GUI thread.
class TranscodeQueueEvents : public QObject
{
    Q_OBJECT
public:
    static TranscodeQueueEvents &instance();
Q_SIGNALS:
    // "转码中: <id>", "重试: <id>", "全部转码完成".
    void progress(const QString &text);
    void item_done(const QString &category, const QString &mp4_path, const QString &id);
};

// The video zone queue: converts with H.264 straight into the entry's target, with a thumbnail
// beside it ("_thumb.jpg"). An entry whose target is ready (zone_video_ready) is not queued. Entries
// are told apart by their target, so one address in two categories gives two files. Created on first use.
VideoQueue &transcode_queue();
void enqueue_transcode(const QString &address, const QString &category, const QString &id,
                       const QString &target);

// Stops both queues (program exit).
void shutdown_video_queues();

} // namespace vexlo::games
