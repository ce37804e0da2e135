// The game center's syncs: the marquee sync (newest articles of five news categories) and one
// category row's sync. Each run fetches the list, builds slide records, fills the picture cache and
// localises the article pictures, keeps the JSON caches, and queues the videos.
//
// The runs are plain functions with callbacks (tests drive them directly); the worker objects run
// them on a thread of their own and turn the callbacks into queued signals. Records cross threads
// by value: a record already handed to the GUI thread is never changed by the worker; later
// completions (a cached cover, the localised HTML) arrive by their own signals.
#pragma once

#include "game_cache.h"

#include <QJsonArray>
#include <QObject>
#include <QString>

#include "thread_reaper.h"
#include <atomic>
#include <functional>
#include <memory>

namespace vexlo::games {

struct SyncCallbacks
{
    std::function<void(const QJsonArray &slides, const QString &error)> slides_ready;
    std::function<void(const QString &url, const QString &path)> image_ready;
    // The article HTML of the record with this id, with its pictures now local.
    std::function<void(const QString &id, const QString &html)> content_ready;
    std::function<void(const QString &address)> queue_video;
};

// The text id of a record ("" when absent), used to match completions to records.
QString slide_key(const QJsonObject &slide);

// One marquee sync. Returns false when cancelled (then nothing further was reported).
bool run_marquee_sync(const SyncEnv &env, bool pre_cache, const std::atomic_bool &cancel,
                      const SyncCallbacks &cb);
// One category row's sync; `data_ready` is SyncCallbacks::slides_ready with an empty error.
bool run_category_sync(const SyncEnv &env, const QString &scode, const std::atomic_bool &cancel,
                       const SyncCallbacks &cb);

// Base of the two workers: a run on a thread of its own, cancelled and waited for on destruction.
class SyncWorkerBase : public QObject
{
    Q_OBJECT
public:
    explicit SyncWorkerBase(const SyncEnv &env, QObject *parent = nullptr);
    ~SyncWorkerBase() override;
    // Stops the run at its next check; nothing further is emitted, not even finished().
    void cancel();
    bool is_running() const;

Q_SIGNALS:
    void image_ready(const QString &url, const QString &path);
    void content_ready(const QString &id, const QString &html);
    void finished();

protected:
    void launch(std::function<void(const SyncCallbacks &)> body);
    SyncCallbacks callbacks();
    virtual void deliver_slides(const QJsonArray &slides, const QString &error) = 0;

    SyncEnv m_env;
    std::shared_ptr<std::atomic_bool> m_cancel;
    JobThread m_thread;
    std::shared_ptr<std::atomic_bool> m_running;
};

// The marquee sync; `pre_cache` allows the video step (which also needs the pre_cache_videos switch).
class GameCenterWorker : public SyncWorkerBase
{
    Q_OBJECT
public:
    GameCenterWorker(const SyncEnv &env, bool pre_cache, QObject *parent = nullptr);
    void start();

Q_SIGNALS:
    void slides_ready(const QJsonArray &slides, const QString &error);

protected:
    void deliver_slides(const QJsonArray &slides, const QString &error) override;

private:
    bool m_pre_cache;
};

class CategoryLatestWorker : public SyncWorkerBase
{
    Q_OBJECT
public:
    CategoryLatestWorker(const SyncEnv &env, const QString &scode, QObject *parent = nullptr);
    // Emits the cached records at once (on the caller's thread), then fetches on a thread.
    void start();
    QString scode() const { return m_scode; }

Q_SIGNALS:
    void data_ready(const QJsonArray &slides);

protected:
    void deliver_slides(const QJsonArray &slides, const QString &error) override;

private:
    QString m_scode;
};

} // namespace vexlo::games
