// Marquee and category syncs.
#include "game_sync.h"

#include "core/nav_model.h"
#include "net/http_client.h"
#include "remote/cms_api.h"
#include "thread_reaper.h"
#include "video_pipeline.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>

#include <cstdio>

namespace vexlo::games {

namespace {

// Fetches article lists, completes them with local covers and pictures, and reports each stage to
// the GUI while the work goes on in a background thread. A worker's start() hands one of the run
// functions to launch(), which gives it callbacks that post results back to the GUI thread. The
// runs first deliver the slides with whatever covers are already on disk, then download what is
// missing and report it piece by piece. A shared cancel flag links both sides: the run checks it
// between steps, and posted reports check it again on arrival.
struct ListAnswer
{
    QJsonArray items;
    QString column_name;
    QString error;
};

// Returns either items or an error text. A cancelled request has no mark of its own in the result,
// so callers must test the flag themselves before trusting an empty list.
ListAnswer fetch_list(const SyncEnv &env, const QString &scodes, int num, const std::atomic_bool &cancel)
{
    ListAnswer a;
    HttpRequest req =
        HttpRequest::get(cms_list_url(env.content_base, scodes, num), HttpCaller::CmsList, 12000);
    req.expect_json = true;
    const HttpResult r = http_fetch_blocking(req, &cancel);
    if (!r.ok) {
        a.error = r.error;
        return a;
    }
    // A request that succeeded as HTTP can still carry an error in its JSON; this is treated like
    // a failed one.
    if (r.json.contains(QStringLiteral("error"))) {
        a.error = json_string(r.json.value(QStringLiteral("error")), QStringLiteral("服务器错误"));
        return a;
    }
    a.items = first_column_items(r.json, &a.column_name);
    return a;
}

// Downloads the missing covers in order, reporting each success.
bool fetch_covers(QJsonArray &slides, const SyncEnv &env, const std::atomic_bool &cancel,
                  const SyncCallbacks &cb)
{
    for (int i = 0; i < slides.size(); ++i) {
        if (cancel)
            return false;
        QJsonObject s = slides.at(i).toObject();
        const QString url = json_string(s.value(QStringLiteral("cover_url")));
        // Covers found by resolve_cached_covers already have a local path and are skipped, so that
        // step has to come before this function.
        if (url.isEmpty() || !json_string(s.value(QStringLiteral("cover_local"))).isEmpty())
            continue;
        const QString path = download_image(url, env, &cancel);
        // A cover that fails is left without a path and the loop goes on; only cancelling ends it
        // early.
        if (path.isEmpty())
            continue;
        s.insert(QStringLiteral("cover_local"), path);
        // at() returns a copy, so the changed record must be written back into the array.
        slides[i] = s;
        if (cb.image_ready)
            cb.image_ready(url, path);
    }
    return !cancel;
}

// Localises the article pictures of one record and fetches its download-code pictures.
bool localise_slide(QJsonObject &s, const SyncEnv &env, const std::atomic_bool &cancel,
                    const SyncCallbacks &cb)
{
    const QString before = json_string(s.value(QStringLiteral("content")));
    QString html = before;
    // The addresses come from the untouched text while the replacements pile up in html. A picture
    // that cannot be downloaded keeps its remote address.
    for (const QString &url : remote_picture_addresses(before)) {
        if (cancel)
            return false;
        const QString path = download_image(url, env, &cancel);
        if (!path.isEmpty())
            html = replace_address(html, url, path);
    }
    const QJsonObject dl = s.value(QStringLiteral("dl_imgs")).toObject();
    for (auto it = dl.begin(); it != dl.end(); ++it) {
        if (cancel)
            return false;
        const QString url = json_string(it.value());
        // The returned path is dropped: the download is made for the file it leaves behind, and
        // the record keeps the remote address.
        if (url.startsWith(QLatin1String("http")))
            download_image(url, env, &cancel);
    }
    // A record in which nothing was replaced is neither changed nor reported, which spares the
    // receiver a pointless refresh. Only "content" is rewritten; content_orig is not touched here.
    if (html != before) {
        s.insert(QStringLiteral("content"), html);
        if (cb.content_ready)
            cb.content_ready(slide_key(s), html);
    }
    return !cancel;
}

} // namespace

QString slide_key(const QJsonObject &slide)
{
    return json_string(slide.value(QStringLiteral("id")));
}

// Returns false only for a cancelled run. A failed request counts as a completed run, whether the
// cache stands in for it or the error goes out through slides_ready.
bool run_marquee_sync(const SyncEnv &env, bool pre_cache, const std::atomic_bool &cancel,
                      const SyncCallbacks &cb)
{
    QJsonObject cache = load_cache(env.box_dir);
    const ListAnswer list = fetch_list(env, QString::fromLatin1(LATEST_SCODES), LATEST_NUM, cancel);
    QJsonArray slides;
    QJsonArray shots;
    for (const QJsonValue &v : list.items) {
        if (cancel)
            return false;
        const QJsonObject s = slide_from_item(v.toObject(), list.column_name, env, true);
        const QJsonArray pics = s.value(QStringLiteral("pics")).toArray();
        // At most the first two pictures of an article become shots: five pictures give two, a
        // single one gives one.
        for (int i = 0; i < qMin(2, pics.size()); ++i)
            shots.append(pics.at(i));
        slides.append(s);
    }
    if (cancel)
        return false;
    const bool from_network = !slides.isEmpty();
    if (!from_network) {
        // An offline start shows the last known content; the cache file stays as it is.
        slides = cache.value(QStringLiteral("slides")).toArray();
        shots = cache.value(QStringLiteral("shots")).toArray();
    }
    if (slides.isEmpty()) {
        // The request's error is reported only when the cache has nothing to show either; with
        // cached slides it is passed over in silence.
        if (cb.slides_ready)
            cb.slides_ready(QJsonArray(), list.error.isEmpty() ? QStringLiteral("无数据") : list.error);
        return true;
    }
    // Covers already on disk are filled in before the first report, so they appear at once and
    // fetch_covers has only the missing ones left.
    resolve_cached_covers(slides, env.box_dir);
    if (cb.slides_ready)
        cb.slides_ready(slides, QString());

    if (!fetch_covers(slides, env, cancel, cb))
        return false;
    for (int i = 0; i < slides.size(); ++i) {
        QJsonObject s = slides.at(i).toObject();
        if (!localise_slide(s, env, cancel, cb))
            return false;
        slides[i] = s;
        // Saved after every article, so that an interrupted run keeps what it has done. A run that
        // fell back to the cache writes back the cache with whatever it could complete.
        save_cache(env.box_dir,
                   QJsonObject{{QStringLiteral("slides"), slides}, {QStringLiteral("shots"), shots}});
    }
    for (const QJsonValue &v : shots) {
        if (cancel)
            return false;
        const QString url = json_string(v);
        const QString path =
            url.startsWith(QLatin1String("http")) ? download_image(url, env, &cancel) : QString();
        if (!path.isEmpty() && cb.image_ready)
            cb.image_ready(url, path);
    }
    // Both the caller's flag and the stored setting must allow it. The setting is read at this
    // point, so a change made during the downloads still counts.
    if (pre_cache && read_cache_settings(env.box_dir).pre_cache_videos) {
        for (const QJsonValue &v : slides) {
            if (cancel)
                return false;
            const QString video = json_string(v.toObject().value(QStringLiteral("video")));
            if (!video.isEmpty() && cb.queue_video)
                cb.queue_video(video);
        }
    }
    if (cancel)
        return false;
    save_cache(env.box_dir,
               QJsonObject{{QStringLiteral("slides"), slides}, {QStringLiteral("shots"), shots}});
    return true;
}

bool run_category_sync(const SyncEnv &env, const QString &scode, const std::atomic_bool &cancel,
                       const SyncCallbacks &cb)
{
    const ListAnswer list = fetch_list(env, scode, CATEGORY_NUM, cancel);
    if (cancel)
        return false;
    if (!list.error.isEmpty()) {
        const QString line =
            QStringLiteral("[分类] scode=") + scode + QStringLiteral(" 获取失败: ") + list.error;
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    }
    QJsonArray slides;
    // The length is capped again, in case the server returns more items than were asked for.
    for (int i = 0; i < qMin(CATEGORY_NUM, list.items.size()); ++i)
        slides.append(slide_from_item(list.items.at(i).toObject(), list.column_name, env, false));
    resolve_cached_covers(slides, env.box_dir);
    if (slides.isEmpty())
        return true; // the row keeps what the cache gave it
    // Saved before the cancel check and the downloads, so even a run stopped right afterwards
    // leaves the new list for the next start. The HTML localised below is not stored again and
    // reaches the receiver only through content_ready.
    store_category(env.box_dir, scode, slides);
    if (cancel)
        return false;
    if (cb.slides_ready)
        cb.slides_ready(slides, QString());
    if (!fetch_covers(slides, env, cancel, cb))
        return false;
    for (int i = 0; i < slides.size(); ++i) {
        QJsonObject s = slides.at(i).toObject();
        if (!localise_slide(s, env, cancel, cb))
            return false;
        slides[i] = s;
    }
    for (const QJsonValue &v : slides) {
        if (cancel)
            return false;
        const QString video = json_string(v.toObject().value(QStringLiteral("video")));
        if (!video.isEmpty() && cb.queue_video)
            cb.queue_video(video);
    }
    return !cancel;
}

// ---- workers ----------------------------------------------------------------------------------------

SyncWorkerBase::SyncWorkerBase(const SyncEnv &env, QObject *parent)
    : QObject(parent), m_env(env), m_cancel(std::make_shared<std::atomic_bool>(false)),
      m_running(std::make_shared<std::atomic_bool>(false))
{
}

SyncWorkerBase::~SyncWorkerBase()
{
    // The flag is set before the thread is given up, so that the run stops early. It may outlive
    // this object, which works because it holds copies and shared flags instead of a pointer it
    // would use unchecked.
    cancel();
    // The run ends at its next check; the GUI thread does not wait for it.
    abandon_thread(std::move(m_thread));
}

void SyncWorkerBase::cancel()
{
    // Nothing sets the flag back to false, so a cancelled worker cannot be used for another run; a
    // new one is needed.
    m_cancel->store(true);
}

bool SyncWorkerBase::is_running() const
{
    return m_running->load();
}

SyncCallbacks SyncWorkerBase::callbacks()
{
    // Every report is posted to this object's thread and dropped when the object is gone or the run
    // was cancelled meanwhile.
    QPointer<SyncWorkerBase> self(this);
    auto cancel = m_cancel;
    auto post = [self, cancel](std::function<void(SyncWorkerBase *)> f) {
        // The application object is the receiver because the worker may be deleted before the call
        // is delivered. Testing self inside the queued call, on the thread where the worker lives,
        // keeps the test and the use from being split by its destruction.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, cancel, f] {
                if (self && !cancel->load())
                    f(self.data());
            },
            Qt::QueuedConnection);
    };
    SyncCallbacks cb;
    cb.slides_ready = [post](const QJsonArray &slides, const QString &error) {
        post([slides, error](SyncWorkerBase *w) { w->deliver_slides(slides, error); });
    };
    cb.image_ready = [post](const QString &url, const QString &path) {
        post([url, path](SyncWorkerBase *w) { emit w->image_ready(url, path); });
    };
    cb.content_ready = [post](const QString &id, const QString &html) {
        post([id, html](SyncWorkerBase *w) { emit w->content_ready(id, html); });
    };
    // This one is called directly on the job thread, without posting, so enqueue_game_video has to
    // cope with calls from there.
    cb.queue_video = [](const QString &address) { enqueue_game_video(address); };
    return cb;
}

void SyncWorkerBase::launch(std::function<void(const SyncCallbacks &)> body)
{
    // While m_thread still holds a thread, a further start is ignored.
    if (m_thread.joinable())
        return;
    // Set before the thread exists, so is_running() is already true when start() returns.
    m_running->store(true);
    const SyncCallbacks cb = callbacks();
    QPointer<SyncWorkerBase> self(this);
    auto cancel = m_cancel;
    auto running = m_running;
    m_thread = JobThread([body, cb, self, cancel, running] {
        body(cb);
        // Cleared before finished is posted, so a slot connected to it sees is_running() as false.
        // The signal is queued behind the run's reports and arrives after them; a cancelled run
        // does not emit it.
        running->store(false);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, cancel] {
                if (self && !cancel->load())
                    emit self->finished();
            },
            Qt::QueuedConnection);
    });
}

GameCenterWorker::GameCenterWorker(const SyncEnv &env, bool pre_cache, QObject *parent)
    : SyncWorkerBase(env, parent), m_pre_cache(pre_cache)
{
}

void GameCenterWorker::start()
{
    // The job receives copies of the members and the shared flag instead of this, since the worker
    // can be destroyed while the run continues.
    const SyncEnv env = m_env;
    const bool pre_cache = m_pre_cache;
    auto cancel = m_cancel;
    launch(
        [env, pre_cache, cancel](const SyncCallbacks &cb) { run_marquee_sync(env, pre_cache, *cancel, cb); });
}

void GameCenterWorker::deliver_slides(const QJsonArray &slides, const QString &error)
{
    emit slides_ready(slides, error);
}

CategoryLatestWorker::CategoryLatestWorker(const SyncEnv &env, const QString &scode, QObject *parent)
    : SyncWorkerBase(env, parent), m_scode(scode)
{
}

void CategoryLatestWorker::start()
{
    const QJsonArray cached = load_category_cache(m_env.box_dir).value(m_scode).toArray();
    if (!cached.isEmpty()) {
        QJsonArray slides = cached;
        resolve_cached_covers(slides, m_env.box_dir);
        // Emitted directly inside start(), before the thread is launched, so receivers must be
        // connected beforehand. They should expect a second data_ready with the fresh list; if the
        // request brings nothing, the cached one stands.
        emit data_ready(slides);
    }
    const SyncEnv env = m_env;
    const QString scode = m_scode;
    auto cancel = m_cancel;
    launch([env, scode, cancel](const SyncCallbacks &cb) { run_category_sync(env, scode, *cancel, cb); });
}

// The error is dropped without loss, because run_category_sync calls slides_ready only with a
// filled list and an empty error.
void CategoryLatestWorker::deliver_slides(const QJsonArray &slides, const QString &)
{
    emit data_ready(slides);
}

} // namespace vexlo::games
