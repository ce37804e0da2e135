// Video conversion, download, player preparation and the two queues.
#include "video_pipeline.h"

#include "archive/process_runner.h"
#include "game_cache.h"
#include "net/http_client.h"
#include "software/software_install.h"
#include "thread_reaper.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace vexlo::games {

namespace {

// Guards g_env, which is replaced and read as a whole: both accessors copy the struct under this
// mutex, so a thread can never see the folder of one setting combined with the certificate file of
// another.
QMutex g_env_mutex;
PipelineEnv g_env;

const QString CANCELLED = QStringLiteral("已取消");

// One operation per target file: the player and a queue may ask for the same video at once.
std::mutex g_target_mutex;
// Paired with g_target_mutex and notified whenever a TargetLock gives up its target. Every waiter
// wakes and tests its own target again, because one condition variable serves all targets.
std::condition_variable g_target_cv;
QSet<QString> g_busy_targets;

// Scoped claim on one output path, shared by all threads through g_busy_targets. Targets are
// compared as plain strings, so two spellings of one path count as different files. Use one object
// per operation, acquire once with a non-empty path, and keep it alive until the finished file is
// in place.
class TargetLock
{
public:
    // Waits until no other operation works on `target`; false when cancelled meanwhile.
    bool acquire(const QString &target, const std::atomic_bool *cancel, const ProgressFn &progress)
    {
        std::unique_lock<std::mutex> lock(g_target_mutex);
        while (g_busy_targets.contains(target)) {
            if (cancel && cancel->load())
                return false;
            // The wait is capped at 200 ms because setting the cancel flag notifies nobody;
            // without the cap a cancelled waiter would sleep until the other job ended.
            g_target_cv.wait_for(lock, std::chrono::milliseconds(200));
            // The callback runs with g_target_mutex held, so it must not acquire or release a
            // TargetLock itself. The beat also keeps VideoQueue::process() from taking a queued
            // job that merely waits here for a stalled one.
            if (progress)
                progress(PROGRESS_HEARTBEAT); // waiting on another job's progress is progress
        }
        g_busy_targets.insert(target);
        m_target = target;
        return true;
    }
    ~TargetLock()
    {
        // m_target is set only when acquire() succeeds. A waiter that gave up on cancellation
        // therefore leaves the entry alone, which still belongs to the operation it was waiting
        // for.
        if (m_target.isEmpty())
            return;
        {
            std::lock_guard<std::mutex> lock(g_target_mutex);
            g_busy_targets.remove(m_target);
        }
        g_target_cv.notify_all();
    }

private:
    QString m_target;
};

void log_line(const QString &text)
{
    // The newline is joined on first so that the whole line goes out in one fputs call; separate
    // calls could let lines from different threads mix.
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

bool file_present(const QString &path)
{
    const QFileInfo fi(path);
    // An empty file counts as absent, so a zero-byte leftover is neither returned as a finished
    // video nor accepted as ffmpeg's output.
    return fi.isFile() && fi.size() > 0;
}

bool replace_file(const QString &from, const QString &to)
{
    // QFile::rename refuses to overwrite, so an old target has to go first. Between the two steps
    // no target exists, which is why the caller holds the TargetLock for that path.
    QFile::remove(to);
    return QFile::rename(from, to);
}

} // namespace

void set_pipeline_env(const PipelineEnv &env)
{
    QMutexLocker lock(&g_env_mutex);
    // Only later readers see the new values. A VideoDlWorker copies the environment when it is
    // constructed and keeps that copy for its whole job.
    g_env = env;
}

PipelineEnv pipeline_env()
{
    QMutexLocker lock(&g_env_mutex);
    return g_env;
}

DownloadRequest media_download_request(const QString &address, const QString &destination,
                                       const PipelineEnv &env)
{
    DownloadRequest req;
    req.url = address;
    req.destination = destination;
    req.attempts = 3;
    req.idle_timeout_ms = 60000;
    req.idle_timeout_step_ms = 0;
    req.caller = HttpCaller::Media;
    req.content_base = env.content_base;
    return req;
}

// Runs ffmpeg on the input and reads the media description it prints. The exit code is
// deliberately ignored, so callers must judge the result by the ProbeInfo fields, as
// convert_video_to() does with has_video and duration.
ProbeInfo probe_media(const QString &input, const std::atomic_bool *cancel, int timeout_ms)
{
    ProcessCommand cmd;
    cmd.program = ffmpeg_program();
    cmd.low_priority = true;
    cmd.arguments = ffmpeg_probe_args(input);
    // ffmpeg prints its description on the error channel, while the parser below is given std_out
    // only; without merging there would be nothing to parse.
    cmd.merge_channels = true;
    cmd.timeout_ms = timeout_ms;
    const ProcessOutcome out = run_process(cmd, cancel);
    // Without an output file ffmpeg ends with an error; the description is all that is wanted.
    return parse_probe_output(QString::fromUtf8(out.std_out));
}

MediaOutcome convert_video(const QString &address, bool use_h264, const std::atomic_bool *cancel,
                           const ProgressFn &progress, const PipelineEnv &env)
{
    return convert_video_to(address, converted_video_path(env.box_dir, address), use_h264, cancel, progress,
                            env);
}

bool zone_video_ready(const QString &mp4)
{
    const QFileInfo fi(mp4);
    // Stricter than file_present(): a zone video must also reach the minimum size. A small file
    // can thus satisfy convert_video_to() and still fail here, a case the transcode queue handles
    // separately.
    return fi.isFile() && fi.size() >= ZONE_VIDEO_MIN_BYTES;
}

// Converts into "<target>.part" and moves that to `target` only after ffmpeg exited with 0 and the
// probe found a video stream with a duration. An existing non-empty target is returned at once,
// without looking at the address, so a caller that wants a fresh conversion must remove the old
// file first.
MediaOutcome convert_video_to(const QString &address, const QString &target, bool use_h264,
                              const std::atomic_bool *cancel, const ProgressFn &progress,
                              const PipelineEnv &env)
{
    MediaOutcome out;
    const QString dir = QFileInfo(target).absolutePath();
    if (file_present(target)) {
        out.ok = true;
        out.path = target;
        return out;
    }
    if (!is_allowed_ffmpeg_input(address)) {
        out.error = QStringLiteral("不支持的地址");
        return out;
    }
    if (!QDir().mkpath(dir)) {
        out.error = QStringLiteral("无法创建文件夹 ") + dir;
        return out;
    }
    TargetLock target_lock;
    if (!target_lock.acquire(target, cancel, progress)) {
        out.cancelled = true;
        out.error = CANCELLED;
        return out;
    }
    // The first check ran without the lock. Another job may have finished the same target while
    // this one waited, and converting again would replace a file that is perhaps already being
    // played.
    if (file_present(target)) { // made by the operation we waited for
        out.ok = true;
        out.path = target;
        return out;
    }

    const QString part = target + QStringLiteral(".part");
    // From here on each way out has to call release_in_use(part); the returns for cancellation,
    // failed start, success and final failure all do, and a new one must too.
    mark_in_use(part);
    QString last_failure;
    // With use_h264 there is a single attempt. Otherwise the first run goes without the h264 flag
    // and a second one with it follows only if the first gave no usable file; the error reported
    // at the end is that of the last attempt.
    const QList<bool> modes = use_h264 ? QList<bool>{true} : QList<bool>{false, true};
    for (bool h264 : modes) {
        // Reader and buffer are created anew for each attempt, so unfinished text or failure lines
        // of the first run cannot leak into the second.
        ConvertProgress reader;
        QByteArray pending;
        auto take_line = [&](const QByteArray &raw) {
            // Decoding happens per complete line, not per chunk: a chunk may end in the middle of
            // a multi-byte UTF-8 character, and its two halves would decode to garbage.
            const QString line = QTextCodec::codecForName("UTF-8")->toUnicode(raw);
            for (int code : reader.feed_line(line)) {
                if (progress)
                    progress(code);
            }
        };
        ProcessCommand cmd;
        cmd.program = ffmpeg_program();
        cmd.low_priority = true;
        cmd.arguments = ffmpeg_convert_args(address, part, h264, env.ca_file);
        cmd.merge_channels = true;
        const ProcessOutcome run = run_process(cmd, cancel, [&](const QByteArray &chunk, bool) {
            pending += chunk;
            for (;;) {
                int cut = -1;
                for (int i = 0; i < pending.size(); ++i) {
                    // ffmpeg rewrites its progress line with a bare carriage return, so waiting
                    // for a newline alone would hold progress back until the end. Example: with
                    // "ab\rcd" pending, "ab" is taken, three bytes are removed, and "cd" stays
                    // until its own line end arrives.
                    if (pending.at(i) == '\n' || pending.at(i) == '\r') {
                        cut = i;
                        break;
                    }
                }
                if (cut < 0)
                    break;
                take_line(pending.left(cut));
                pending.remove(0, cut + 1);
            }
        });
        // The last line may come without a line end, and it is often the one that says why ffmpeg
        // stopped.
        if (!pending.isEmpty())
            take_line(pending);

        // Tested before the exit code, so that a killed ffmpeg is reported as cancelled and not as
        // a failed conversion that would lead to the second attempt.
        if ((cancel && cancel->load()) || run.cancelled) {
            QFile::remove(part);
            release_in_use(part);
            out.cancelled = true;
            out.error = CANCELLED;
            return out;
        }
        // A program that cannot be started will not start with other arguments either, so this
        // returns without trying the next mode.
        if (!run.started) {
            QFile::remove(part);
            release_in_use(part);
            out.error = run.error;
            return out;
        }
        // Success is the exit status and an output that is a playable video; a run that wrote
        // something and then failed never becomes the cached result.
        bool good = run.exited_with(0) && file_present(part);
        if (good) {
            const ProbeInfo probe = probe_media(part, cancel);
            good = probe.has_video && probe.duration > 0;
            // The reason is fed to the reader like a line of ffmpeg's own output, because
            // last_failure is later taken from the reader alone.
            if (!good)
                reader.feed_line(QStringLiteral("输出文件不是有效的视频"));
        } else if (run.finished && !run.exited_with(0)) {
            reader.feed_line(QStringLiteral("exit code %1").arg(run.exit_code));
        }
        if (good && replace_file(part, target)) {
            release_in_use(part);
            if (progress)
                progress(PROGRESS_DONE);
            out.ok = true;
            out.path = target;
            return out;
        }
        QFile::remove(part);
        last_failure = reader.failure_text();
    }
    release_in_use(part);
    out.error = last_failure.isEmpty() ? QStringLiteral("ffmpeg 转换失败: 未知错误") : last_failure;
    return out;
}

// Fetches a plain video file into the cache, with the same two checks around the lock as
// convert_video_to(). The bytes are kept as they come: nothing here probes or converts them, so a
// WebM address stays WebM.
MediaOutcome download_video_file(const QString &address, const std::atomic_bool *cancel,
                                 const ProgressFn &progress, const PipelineEnv &env)
{
    MediaOutcome out;
    const QString target = video_cache_path(env.box_dir, address);
    if (file_present(target)) {
        out.ok = true;
        out.path = target;
        return out;
    }
    const QUrl url(address);
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
        out.error = QStringLiteral("不支持的地址");
        return out;
    }
    TargetLock target_lock;
    if (!target_lock.acquire(target, cancel, progress)) {
        out.cancelled = true;
        out.error = CANCELLED;
        return out;
    }
    if (file_present(target)) {
        out.ok = true;
        out.path = target;
        return out;
    }
    const DownloadRequest req = media_download_request(address, target, env);
    const QString part = target + QStringLiteral(".part");
    mark_in_use(part);
    const DownloadOutcome d = download_file(req, cancel, [&](qint64 received, qint64 total) {
        if (!progress)
            return;
        // The product is computed in 64 bits: 3,000,000,000 of 4,000,000,000 bytes gives 75, where
        // 32 bits would overflow. The cap at 100 covers a server that sends more than it
        // announced, and an unknown total yields a heartbeat in place of a percentage.
        progress(total > 0 ? static_cast<int>(qMin<qint64>(100, received * 100 / total))
                           : PROGRESS_HEARTBEAT);
    });
    release_in_use(part);
    if (d.cancelled) {
        QFile::remove(part);
        out.cancelled = true;
        out.error = CANCELLED;
        return out;
    }
    out.ok = d.ok;
    out.path = d.ok ? d.path : QString();
    out.error = d.ok ? QString() : strip_query(d.error);
    return out;
}

// Blocks until ffmpeg is done and takes no cancel flag; each try is limited to 30 seconds. An
// existing picture above 1000 bytes is reused, a smaller one is made again.
bool generate_thumbnail(const QString &video, const QString &thumbnail)
{
    const QFileInfo fi(thumbnail);
    if (fi.isFile() && fi.size() > 1000)
        return true;
    // 3 s in; a video shorter than that has no frame there, so its first frame is taken instead.
    for (int seconds : {3, 0}) {
        ProcessCommand cmd;
        cmd.program = ffmpeg_program();
        cmd.low_priority = true;
        cmd.arguments = ffmpeg_thumbnail_args(video, thumbnail, seconds);
        cmd.merge_channels = true;
        cmd.timeout_ms = 30000;
        const ProcessOutcome out = run_process(cmd);
        const QFileInfo made(thumbnail);
        // Exit code 0 alone is not enough, since ffmpeg can seek past the end of a short video and
        // finish normally without writing a picture. The file check is what leads to the second
        // try at 0 seconds.
        if (out.exited_with(0) && made.isFile() && made.size() > 0)
            return true;
        if (!out.finished)
            break; // timed out or could not start: a second try would not fare better
    }
    return false;
}

VideoKind classify_video(const QString &address)
{
    // The .m3u8 test comes first and matches anywhere in the path, while the file extensions count
    // only at its end. A path such as "/a.m3u8/b.mp4" is therefore treated as HLS.
    const QString p = lower_path(address.trimmed());
    if (p.contains(QLatin1String(".m3u8")))
        return VideoKind::Hls;
    if (p.endsWith(QLatin1String(".mp4")) || p.endsWith(QLatin1String(".webm")))
        return VideoKind::File;
    return VideoKind::Browser;
}

QString cached_copy(const QString &address, const QString &box_dir)
{
    const QString a = address.trimmed();
    if (a.isEmpty())
        return QString();
    // The path has to be chosen the way the producers choose it: HLS results come from
    // convert_video(), everything else from download_video_file(). Changing one side alone would
    // make finished videos look missing.
    const QString path =
        classify_video(a) == VideoKind::Hls ? converted_video_path(box_dir, a) : video_cache_path(box_dir, a);
    return file_present(path) ? path : QString();
}

// ---- player preparation ---------------------------------------------------------------------------

VideoDlWorker::VideoDlWorker(const QString &address, QObject *parent)
    : QObject(parent), m_address(address.trimmed()), m_env(pipeline_env()),
      m_cancel(std::make_shared<std::atomic_bool>(false))
{
}

VideoDlWorker::~VideoDlWorker()
{
    // The flag must be set before the thread is handed over: it ends the job early, and it also
    // makes results that are already queued do nothing.
    cancel();
    // A running ffmpeg is killed within moments; the GUI thread does not wait for it.
    abandon_thread(std::move(m_thread));
}

void VideoDlWorker::start()
{
    if (m_thread.joinable())
        return;
    // The thread can outlive this object, so the job works on copies and a shared cancel flag and
    // never touches `this`. The QPointer is only looked at inside the posted function, on the
    // application's thread.
    QPointer<VideoDlWorker> self(this);
    const QString address = m_address;
    const PipelineEnv env = m_env;
    auto cancel = m_cancel;
    // Results are posted to this object's thread and dropped when it is gone or cancelled.
    auto post = [self, cancel](std::function<void(VideoDlWorker *)> f) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, cancel, f] {
                // Both tests are made at delivery, not at posting, so a cancel() issued while a
                // result waits in the event queue still suppresses its signal.
                if (self && !cancel->load())
                    f(self.data());
            },
            Qt::QueuedConnection);
    };
    m_thread = JobThread([address, env, cancel, post] {
        auto report = [&](int code) { post([code](VideoDlWorker *w) { emit w->progress(code); }); };
        MediaOutcome r;
        switch (classify_video(address)) {
        case VideoKind::Hls:
            r = convert_video(address, true, cancel.get(), report, env);
            break;
        case VideoKind::File:
            r = download_video_file(address, cancel.get(), report, env);
            break;
        case VideoKind::Browser:
            r.error = QStringLiteral("浏览器播放");
            break;
        }
        if (r.ok) {
            const QString path = r.path;
            post([path](VideoDlWorker *w) { emit w->done(path); });
        } else {
            const QString error = r.error.left(60);
            post([error](VideoDlWorker *w) { emit w->failed(error); });
        }
    });
}

void VideoDlWorker::cancel()
{
    m_cancel->store(true); // also stops a running ffmpeg within moments
}

bool VideoDlWorker::is_running() const
{
    return m_thread.joinable() && !m_cancel->load();
}

// ---- queues ---------------------------------------------------------------------------------------

VideoQueue::VideoQueue(Hooks hooks, int stall_ms) : m_hooks(std::move(hooks)), m_stall_ms(stall_ms) {}

VideoQueue::~VideoQueue()
{
    shutdown();
}

// Adds a job unless it is blank, skipped by the hook, or already pending, failed or in progress. A
// job in the failed list is not started by asking again; it gets its next try in the retry pass of
// a later run, which any other new job sets off.
void VideoQueue::enqueue(const VideoJob &job)
{
    if (job.address.trimmed().isEmpty())
        return;
    if (m_hooks.skip && m_hooks.skip(job))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping)
        return;
    // Entries with a target file are told apart by it (one address may feed two files).
    auto key = [](const VideoJob &j) { return j.target.isEmpty() ? j.address : j.target; };
    auto same = [&](const VideoJob &j) { return key(j) == key(job); };
    if (std::any_of(m_pending.begin(), m_pending.end(), same) ||
        std::any_of(m_failed.begin(), m_failed.end(), same) || m_current_address == key(job))
        return;
    m_pending.push_back(job);
    if (!m_active) {
        // This join happens with m_mutex held. It cannot deadlock only because run() never takes
        // the mutex again once it has cleared m_active; anything added after that point, on_idle
        // included, must keep to this.
        if (m_worker.joinable())
            m_worker.join(); // the previous run has cleared its mark and is returning
        m_active = true;
        m_worker = JobThread([this] { run(); });
    }
}

// A snapshot for display. Jobs that run() has moved to its local retry list are in neither count,
// so `failed` drops as soon as a retry pass begins.
VideoQueueStatus VideoQueue::status() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    VideoQueueStatus s;
    s.pending = static_cast<int>(m_pending.size());
    s.failed = m_failed.size();
    s.current = m_current.left(80);
    s.active = m_active;
    return s;
}

// Final: m_stopping is never reset, so later enqueue() calls are ignored. Pending jobs are
// dropped, the current one is cancelled, and the call blocks until the worker has ended. Calling
// it again, as the destructor does, is harmless.
void VideoQueue::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_pending.clear();
        if (m_item_cancel)
            m_item_cancel->store(true);
    }
    // Joined outside the lock, because the worker needs m_mutex to finish its job and see that it
    // should stop.
    if (m_worker.joinable())
        m_worker.join();
}

bool VideoQueue::wait_idle(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns false on timeout. Idle is announced before the on_idle hook runs, so a caller may
    // wake while that hook is still at work.
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !m_active; });
}

// Runs one job on its own thread while this one watches for silence. The job borrows locals of
// this function by reference, so no path may return before the join.
MediaOutcome VideoQueue::process(const VideoJob &job, bool *timed_out)
{
    auto cancel = std::make_shared<std::atomic_bool>(false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_item_cancel = cancel;
        // Publishing the flag and reading m_stopping under one lock leaves no gap: shutdown()
        // either finds this flag and sets it, or has already set m_stopping, which is seen here.
        if (m_stopping)
            cancel->store(true);
    }
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> last_beat{0};
    std::atomic_bool finished{false};
    MediaOutcome result;
    JobThread job_thread([&] {
        result = m_hooks.run(job, *cancel, [&] { last_beat = clock.elapsed(); });
        finished = true;
    });
    *timed_out = false;
    while (!finished.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // What counts is the time since the last beat, not the total run time. With a limit of
        // 5000 ms and a last beat at 12000 ms, the job is cancelled at the first poll after 17000
        // ms. last_beat starts at 0, so a job that never reports gets the same limit from its
        // start.
        if (!*timed_out && !cancel->load() && clock.elapsed() - last_beat.load() > m_stall_ms) {
            *timed_out = true;
            cancel->store(true); // the job's ffmpeg is killed and its download aborted
            log_line(m_hooks.timeout_tag + job.address.left(60));
        }
    }
    // The cancelled job ends within moments; waiting keeps two jobs from writing one file.
    job_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_item_cancel.reset();
    }
    return result;
}

// Works in the order pending jobs, retries, then the failed list as a new retry pass. Example: A
// fails and B succeeds, so the order is A, B, A again. If A fails once more it stays in m_failed
// and the run ends; a later job C starts a new run, which does C and then A.
void VideoQueue::run()
{
    bool retry_pass = false;
    QList<VideoJob> retries;
    for (;;) {
        VideoJob job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stopping) {
                m_pending.clear();
                retries.clear();
            }
            if (!m_pending.empty()) {
                job = m_pending.front();
                m_pending.pop_front();
                retry_pass = false;
            } else if (!retries.isEmpty()) {
                job = retries.takeFirst();
                // The !retry_pass condition keeps this loop finite: a job that fails during the
                // retry pass returns to m_failed but is not picked up again at once. Taking a new
                // pending job clears the mark and so permits another pass.
                retry_pass = true;
            } else if (!m_failed.isEmpty() && !m_stopping && !retry_pass) {
                retries = m_failed;
                m_failed.clear();
                job = retries.takeFirst();
                retry_pass = true;
            } else {
                m_active = false;
                m_current_address.clear();
                lock.unlock();
                m_idle.notify_all();
                if (m_hooks.on_idle && !m_stopping)
                    m_hooks.on_idle();
                return;
            }
            // current_text is called with m_mutex held and must not call back into the queue. The
            // other hooks run without the lock.
            m_current = m_hooks.current_text ? m_hooks.current_text(job) : job.address;
            m_current_address = job.target.isEmpty() ? job.address : job.target;
        }
        if (m_hooks.on_start)
            m_hooks.on_start(job, retry_pass);
        bool timed_out = false;
        const MediaOutcome r = process(job, &timed_out);
        if (m_hooks.on_result)
            m_hooks.on_result(job, r);
        // A failure waits for the retry pass (of this run, or of the next one when it failed in the
        // retry pass); a timed-out or cancelled item is not retried.
        if (!r.ok && !timed_out && !r.cancelled) {
            // The job enters m_failed before m_current_address is cleared below, so enqueue()
            // recognises a duplicate at every moment in between.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_stopping)
                m_failed << job;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current_address.clear();
    }
}

namespace {

MediaOutcome run_game_video(const VideoJob &job, const std::atomic_bool &cancel,
                            const std::function<void()> &beat)
{
    const ProgressFn progress = [&](int) { beat(); };
    switch (classify_video(job.address)) {
    case VideoKind::Hls:
        return convert_video(job.address, true, &cancel, progress);
    case VideoKind::File:
        return download_video_file(job.address, &cancel, progress);
    case VideoKind::Browser:
        break;
    }
    MediaOutcome nothing;
    nothing.ok = true; // nothing to fetch for a page that only a browser plays
    return nothing;
}

QString zone_id_text(const VideoJob &job)
{
    return job.id.isEmpty() ? job.address.left(80) : job.id;
}

void post_zone(std::function<void()> f)
{
    // Queued even when called from the receiver's own thread, so signals are emitted from the
    // event loop and never inside a queue hook.
    QMetaObject::invokeMethod(&TranscodeQueueEvents::instance(), std::move(f), Qt::QueuedConnection);
}

} // namespace

VideoQueue &game_video_queue()
{
    // The hooks are filled in by position: run, skip, current_text, on_start, on_result, on_idle,
    // timeout_tag. Adding or moving a member of Hooks means changing this list and the one in
    // transcode_queue().
    static VideoQueue queue(VideoQueue::Hooks{run_game_video,
                                              {},
                                              [](const VideoJob &j) { return j.address; },
                                              {},
                                              {},
                                              {},
                                              QStringLiteral("[游戏视频超时] ")},
                            5000);
    return queue;
}

void enqueue_game_video(const QString &address)
{
    game_video_queue().enqueue(VideoJob{address.trimmed(), {}, {}, {}});
}

TranscodeQueueEvents &TranscodeQueueEvents::instance()
{
    static TranscodeQueueEvents *events = [] {
        // Nothing here deletes the object, so a job that ends late during program exit still has a
        // receiver to post to.
        auto *e = new TranscodeQueueEvents;
        // Created perhaps on a worker thread; its signals belong to the GUI thread.
        if (QCoreApplication::instance())
            e->moveToThread(QCoreApplication::instance()->thread());
        return e;
    }();
    return *events;
}

VideoQueue &transcode_queue()
{
    TranscodeQueueEvents::instance(); // made before any worker thread can ask for it first
    static VideoQueue queue(
        VideoQueue::Hooks{
            [](const VideoJob &job, const std::atomic_bool &cancel, const std::function<void()> &beat) {
                MediaOutcome r;
                // Checked again although enqueue() already skips finished targets: the file may
                // have appeared while the job waited, and retries do not pass through the skip
                // hook.
                if (zone_video_ready(job.target)) {
                    r.ok = true;
                    r.path = job.target;
                } else {
                    // A file below the size rule is no conversion: it is made again.
                    const bool own_source =
                        QFileInfo(job.address).absoluteFilePath() == QFileInfo(job.target).absoluteFilePath();
                    // convert_video_to() returns any non-empty target as it is, so an undersized
                    // one must go first. When source and target are the same file it stays, since
                    // deleting it would destroy the source.
                    if (!own_source && QFileInfo::exists(job.target))
                        QFile::remove(job.target);
                    // Straight into the zone's own file: the game center's copy of the same address
                    // (perhaps an unconverted download) is neither taken nor moved away.
                    r = convert_video_to(job.address, job.target, true, &cancel, [&](int) { beat(); });
                    if (r.ok && zone_video_ready(r.path)) {
                        QString thumb = job.target;
                        thumb.replace(QRegularExpression(QStringLiteral("\\.mp4$")),
                                      QStringLiteral("_thumb.jpg"));
                        // The result is ignored on purpose: a video without a picture still counts
                        // as converted. "clip.mp4" gets "clip_thumb.jpg" beside it.
                        generate_thumbnail(job.target, thumb);
                    } else if (r.ok) {
                        if (!own_source)
                            QFile::remove(r.path);
                        r.ok = false;
                        r.error = QStringLiteral("转码结果过小");
                    }
                }
                if (r.ok) {
                    const VideoJob j = job;
                    const QString path = r.path;
                    post_zone([j, path] {
                        emit TranscodeQueueEvents::instance().item_done(j.category, path, j.id);
                    });
                } else if (!r.cancelled) {
                    log_line(QStringLiteral("[转码失败] ") + zone_id_text(job).left(30) +
                             QStringLiteral(": ") + r.error);
                }
                return r;
            },
            [](const VideoJob &job) { return zone_video_ready(job.target); },
            zone_id_text,
            [](const VideoJob &job, bool retry) {
                const QString text = (retry ? QStringLiteral("重试: ") : QStringLiteral("转码中: ")) +
                                     zone_id_text(job).left(30);
                post_zone([text] { emit TranscodeQueueEvents::instance().progress(text); });
            },
            {},
            [] {
                post_zone(
                    [] { emit TranscodeQueueEvents::instance().progress(QStringLiteral("全部转码完成")); });
            },
            QStringLiteral("[转码超时] ")},
        30000);
    return queue;
}

void enqueue_transcode(const QString &address, const QString &category, const QString &id,
                       const QString &target)
{
    // The target path, not the address, identifies this job in the queue, so one address can be
    // queued for two zone files.
    transcode_queue().enqueue(VideoJob{address.trimmed(), category, id, target});
}

void shutdown_video_queues()
{
    // Blocks until both workers have ended, the game queue first. Neither queue accepts jobs
    // afterwards.
    game_video_queue().shutdown();
    transcode_queue().shutdown();
}

} // namespace vexlo::games
