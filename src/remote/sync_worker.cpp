// The column sync run and its thread.
#include "sync_worker.h"

#include "cms_api.h"
#include "content_rewrite.h"
#include "core/nav_model.h"
#include "core/paths.h"
#include "net/http_client.h"
#include "remote_cache.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QThread>

#include <cstdio>

namespace vexlo {

namespace {

const QString CANCELLED_TEXT = QStringLiteral("已取消");

void log_image_failure(const QString &url, const QString &error)
{
    // The address may carry tokens in its query; the log never shows them.
    const QString line = QStringLiteral("[Vexlo] 同步图片下载失败: ") + strip_query(url).left(80) +
                         QStringLiteral(" — ") + error + QLatin1Char('\n');
    std::fputs(line.toUtf8().constData(), stderr);
}

// Finds or fetches the local copy of one article picture; empty keeps the remote address.
QString localise_image(const QString &url, const QString &cache_dir, const std::atomic_bool *cancel)
{
    // The cache name is built from the address exactly as it stands in the article, both here and
    // when the picture is stored, so a later run finds the same file. An address that shows no
    // extension gives no hint of the stored file's suffix, so each allowed one is tried.
    const QString base = image_cache_base(url);
    const QString url_ext = image_extension_from_url(url);
    const QStringList exts = url_ext.isEmpty() ? allowed_image_extensions() : QStringList{url_ext};
    for (const QString &ext : exts) {
        const QString path = cache_dir + QLatin1Char('/') + base + ext;
        if (QFileInfo(path).isFile())
            return path;
    }
    // Checked only after the cache lookup: a cancelled run still uses pictures already on disk but
    // starts no new download.
    if (cancel && cancel->load())
        return QString();

    // Addresses are taken from HTML, where "&" is written as "&amp;".
    QString address = url;
    address.replace(QLatin1String("&amp;"), QLatin1String("&"));
    HttpRequest req = HttpRequest::get(QUrl(address), HttpCaller::Picture, 8000);
    // The body is limited to 32 * 1024 * 1024 = 33,554,432 bytes.
    req.max_body_bytes = 32LL * 1024 * 1024;
    const HttpResult r = http_fetch_blocking(req, cancel);
    if (!r.ok) {
        if (!r.cancelled)
            log_image_failure(url, r.error);
        return QString();
    }
    // A body of 100 bytes or fewer is dropped without a log line, and the article keeps its remote
    // address.
    if (r.body.size() <= 100)
        return QString();
    const QString name = image_cache_name(url, r.body);
    if (name.isEmpty()) {
        log_image_failure(url, QStringLiteral("不是图片"));
        return QString();
    }
    if (!QDir().mkpath(cache_dir))
        return QString();
    const QString path = cache_dir + QLatin1Char('/') + name;
    QSaveFile f(path);
    // QSaveFile writes to a temporary file and puts it in place on commit(). A failed write
    // therefore leaves no partial picture under the cache name, which the lookup above would
    // accept on the next run merely because the file exists.
    if (!f.open(QIODevice::WriteOnly) || f.write(r.body) != r.body.size() || !f.commit()) {
        log_image_failure(url, f.errorString());
        return QString();
    }
    return path;
}

// Qt's toObject() and toArray() hand out copies, so a changed article has to be put back level by
// level: item into items, items into its column, column into columns, columns into the response.
// Leaving out one of these steps would silently lose the rewriting. Entries that are not objects
// stay as they are.
QJsonObject rewrite_response(QJsonObject resp, const QString &frame, const QString &cache_dir,
                             const std::atomic_bool *cancel)
{
    const ImageLocaliser localise = [&](const QString &url) {
        return localise_image(url, cache_dir, cancel);
    };
    QJsonArray columns = resp.value(QStringLiteral("columns")).toArray();
    for (int c = 0; c < columns.size(); ++c) {
        if (!columns.at(c).isObject())
            continue;
        QJsonObject col = columns.at(c).toObject();
        QJsonArray items = col.value(QStringLiteral("items")).toArray();
        for (int i = 0; i < items.size(); ++i) {
            if (!items.at(i).isObject())
                continue;
            QJsonObject item = items.at(i).toObject();
            const QString content = json_string(item.value(QStringLiteral("content")));
            item.insert(QStringLiteral("content"), rewrite_article(content, frame, localise));
            items.replace(i, item);
        }
        col.insert(QStringLiteral("items"), items);
        columns.replace(c, col);
    }
    // Without this test a response that has no "columns" would gain an empty array.
    if (resp.contains(QStringLiteral("columns")))
        resp.insert(QStringLiteral("columns"), columns);
    return resp;
}

} // namespace

const QList<SyncColumn> &sync_columns()
{
    static const QList<SyncColumn> columns = {{36, QStringLiteral("软件资讯")},
                                              {62, QStringLiteral("文章收藏")}};
    return columns;
}

SyncOutcome run_column_sync(const QString &content_base, const QString &box_dir,
                            const std::atomic_bool *cancel)
{
    const QString box = box_dir.isEmpty() ? get_app_dir() : box_dir;
    const QString frame = video_frame_picture(box);
    const QString cache_dir = box + QStringLiteral("/用户图标/sync_cache");
    // A null `cancel` means the run cannot be cancelled.
    auto cancelled = [&]() { return cancel && cancel->load(); };

    SyncOutcome out;
    QJsonObject fetched;
    for (const SyncColumn &col : sync_columns()) {
        if (cancelled())
            break;
        const QJsonObject resp = fetch_api(content_base, col.scode, cancel);
        if (resp.contains(QStringLiteral("error"))) {
            // Only the first failure's text is kept; the loop goes on, so one failing category
            // does not stop the next.
            if (out.error.isEmpty()) {
                out.error = json_string(resp.value(QStringLiteral("error")));
                if (out.error.isEmpty())
                    out.error = QStringLiteral("服务器返回错误");
            }
            continue;
        }
        // A cancel during this call makes the remaining uncached pictures keep their remote
        // addresses. The check after the loop then discards the whole run, so such a result never
        // reaches the cache.
        QJsonObject rewritten = rewrite_response(resp, frame, cache_dir, cancel);
        rewritten.insert(QStringLiteral("_target"), col.name);
        fetched.insert(QString::number(col.scode), rewritten);
    }
    if (cancelled()) {
        // A half-done run is never stored.
        return {load_cache(box), CANCELLED_TEXT};
    }

    if (!fetched.isEmpty()) {
        QJsonObject merged = load_cache(box);
        // Fetched categories replace their old entries and the others survive: if only 36 arrives,
        // the cached 62 stays. The outcome then carries data for 36 together with the error text
        // of 62.
        for (auto it = fetched.begin(); it != fetched.end(); ++it)
            merged.insert(it.key(), it.value());
        save_cache(merged, box);
        out.data = fetched;
    } else {
        out.data = load_cache(box);
        if (out.data.isEmpty() && out.error.isEmpty())
            out.error = QStringLiteral("无数据");
    }
    return out;
}

SyncWorker::SyncWorker(const QString &content_base, const QString &box_dir, QObject *parent)
    : QObject(parent), m_base(content_base), m_box(box_dir.isEmpty() ? get_app_dir() : box_dir)
{
}

SyncWorker::~SyncWorker()
{
    // The thread's function uses `this` and m_cancel, so it must have ended before the members go
    // away.
    if (m_thread) {
        m_cancel = true;
        m_thread->wait();
        delete m_thread;
    }
}

void SyncWorker::start()
{
    // A non-null m_thread is the running mark. It is cleared only by the queued call below, so a
    // start() between the end of the work and that call is still ignored.
    if (m_thread)
        return;
    // Clears what an earlier cancel() left behind; otherwise the new run would stop before its
    // first category.
    m_cancel = false;
    const QString base = m_base;
    const QString box = m_box;
    m_thread = QThread::create([this, base, box]() {
        const SyncOutcome out = run_column_sync(base, box, &m_cancel);
        // Queued to this object: dropped if it is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, out]() {
                if (m_thread) {
                    // This call can arrive while the thread function is still returning, and a
                    // QThread must not be deleted while it runs.
                    m_thread->wait();
                    delete m_thread;
                    m_thread = nullptr;
                }
                // Emitted after m_thread is cleared, so a slot connected to finished() may call
                // start() again.
                emit finished(out.data, out.error);
            },
            Qt::QueuedConnection);
    });
    m_thread->start();
}

void SyncWorker::cancel()
{
    m_cancel = true;
}

} // namespace vexlo
