// Video zone records, files, fetch and row loading.
#include "video_zone.h"

#include "account/comment_parser.h"
#include "core/json_file.h"
#include "core/nav_model.h"
#include "game_cache.h"
#include "net/http_client.h"
#include "remote/cms_api.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <thread>

namespace vexlo::games {

namespace {

// Makes one spelling per file, absolute and without "." or "..", so that paths can be compared as
// plain strings. Symbolic links are not resolved and the file need not exist.
QString normal_path(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool inside(const QString &path, const QString &folder)
{
    const QString p = normal_path(path);
    // The added slash keeps a sibling folder whose name merely begins with the same text from
    // matching; the folder itself does not count as inside either.
    const QString f = normal_path(folder) + QLatin1Char('/');
    return p.startsWith(f);
}

// Ids name files: only plain names (the server's "<article>_<hex>" form and hand-copied file names)
// are used as they are.
bool plain_name(const QString &id)
{
    // Dots and slashes are not in the set, so an accepted id can neither leave the folder it is
    // put in nor bring an extension of its own.
    static const QRegularExpression re(QStringLiteral("^[\\w\\-\\x{4e00}-\\x{9fff} ]{1,120}$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re.match(id).hasMatch() && !id.startsWith(QLatin1Char(' ')) && !id.endsWith(QLatin1Char(' '));
}

} // namespace

// The order here is the order of fetching and of the rows. The list is built on the first call and
// lives until exit, so the reference may be kept.
const QList<VzCategory> &vz_categories()
{
    static const QList<VzCategory> list = {
        {QStringLiteral("64"), QStringLiteral("竖屏视频区"), QStringLiteral("竖屏"), QSize(280, 460),
         QSize(276, 450)},
        {QStringLiteral("65"), QStringLiteral("单机游戏解说"), QStringLiteral("横屏"), QSize(312, 179),
         QSize(307, 169)},
        {QStringLiteral("66"), QStringLiteral("搞笑视频"), QStringLiteral("搞笑"), QSize(312, 179),
         QSize(307, 169)},
        {QStringLiteral("67"), QStringLiteral("其他视频"), QStringLiteral("其他"), QSize(312, 179),
         QSize(307, 169)},
    };
    return list;
}

// Returns a copy because an unknown code has no list entry to refer to; it gets a record made up
// on the spot, so vz_folder has a folder for it too.
VzCategory vz_category(const QString &scode)
{
    for (const VzCategory &c : vz_categories())
        if (c.scode == scode)
            return c;
    return VzCategory{scode, scode, QStringLiteral("其他"), QSize(200, 140), QSize(196, 100)};
}

QString vz_root(const QString &box_dir)
{
    return box_dir + QStringLiteral("/用户视频/视频区缓存");
}

QString vz_folder(const QString &box_dir, const QString &scode)
{
    return vz_root(box_dir) + QLatin1Char('/') + vz_category(scode).folder;
}

QString video_zone_cache_file(const QString &box_dir)
{
    return box_dir + QStringLiteral("/config/video_zone_cache.json");
}

// Gives the one path that queueing and row loading both use for an entry; the file may not exist
// yet. The id takes precedence over the address, so one address under two plain ids means two
// files.
QString vz_cached_mp4(const QString &box_dir, const QString &address, const QString &scode, const QString &id)
{
    // Only files of the zone's own folder stand for themselves; a server address naming some other
    // local file is never played or listed as such.
    const QFileInfo fi(address);
    // Rows made from files found on disk carry their own path as video_url, and this branch maps
    // them back to that file.
    if (!address.isEmpty() && fi.isAbsolute() && fi.isFile() && inside(address, vz_root(box_dir)))
        return normal_path(address);
    // An id such as "812_a1b2c3" becomes "812_a1b2c3.mp4"; one with a dot or slash, or an empty
    // one, is replaced by the hash of the address.
    const QString name = plain_name(id) ? id : address_hash(address);
    return vz_folder(box_dir, scode) + QLatin1Char('/') + name + QStringLiteral(".mp4");
}

// "clip.MP4" gives "clip_thumb.jpg". The name has to agree with the one the transcode queue writes
// beside the video, or the thumbnail is never found.
QString vz_thumb_path(const QString &mp4)
{
    QString t = mp4;
    if (t.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive))
        t.chop(4);
    return t + QStringLiteral("_thumb.jpg");
}

// A smaller file counts as no thumbnail, and the row then gets an empty cover_local.
bool vz_thumb_ready(const QString &thumb)
{
    const QFileInfo fi(thumb);
    return fi.isFile() && fi.size() >= 500;
}

// The two address fields win over the text, which is searched only when both are blank. The result
// keeps the order of appearance, without duplicates.
QStringList video_addresses_of_item(const QJsonObject &item, const QString &base)
{
    QStringList found;
    QString direct = json_string(item.value(QStringLiteral("ext_gamevideo"))).trimmed();
    if (direct.isEmpty())
        direct = json_string(item.value(QStringLiteral("ext_newsvideo"))).trimmed();
    if (!direct.isEmpty()) {
        found << direct;
    } else {
        const QString text = account::decode_entities(json_string(item.value(QStringLiteral("content"))));
        const QString head = QStringLiteral("https://");
        int at = text.indexOf(head);
        while (at >= 0) {
            const int from = at + head.size();
            int end = from;
            while (end < text.size() && !text.at(end).isSpace())
                ++end;
            QString rest = text.mid(from, end - from);
            if (rest.contains(QLatin1Char('.'))) {
                // Cuts at whichever delimiter comes first. For a.com/v.mp4"></video> the quote is
                // at 11 and the "<" at 13, so 11 characters remain: a.com/v.mp4.
                int cut = rest.size();
                for (QChar c : {QChar('"'), QChar('\''), QChar('<')}) {
                    const int i = rest.indexOf(c);
                    if (i >= 0 && i < cut)
                        cut = i;
                }
                rest.truncate(cut);
                if (!rest.isEmpty())
                    found << head + rest;
            }
            at = text.indexOf(head, from);
        }
    }
    QStringList out;
    for (const QString &a : qAsConst(found)) {
        // Duplicates are compared after normalising, so two spellings that come out the same are
        // queued once.
        const QString n = norm_url(a, base);
        // Only web addresses go to the queue; anything else would be a local path or a protocol.
        if ((n.startsWith(QLatin1String("http://")) || n.startsWith(QLatin1String("https://"))) &&
            !out.contains(n))
            out << n;
    }
    return out;
}

QJsonArray video_items_of_item(const QJsonObject &item, const QString &base)
{
    QJsonArray out;
    const QString article = json_string(item.value(QStringLiteral("id")));
    for (const QString &address : video_addresses_of_item(item, base)) {
        QJsonObject v;
        // The hash part tells several videos of one article apart. It depends on the normalised
        // address, so a changed address gives a new id and with it a new file name.
        v.insert(QStringLiteral("id"), article + QLatin1Char('_') + address_hash(address).left(6));
        v.insert(QStringLiteral("title"), json_string(item.value(QStringLiteral("title"))));
        v.insert(QStringLiteral("cover_url"), norm_url(json_string(item.value(QStringLiteral("ico"))), base));
        v.insert(QStringLiteral("cover_local"), QString());
        v.insert(QStringLiteral("video_url"), address);
        // Ten characters keep the day of a value such as "2024-05-01 12:30:00".
        v.insert(QStringLiteral("date"), json_string(item.value(QStringLiteral("date"))).left(10));
        out.append(v);
    }
    return out;
}

QJsonObject load_video_zone_cache(const QString &box_dir)
{
    const JsonReadResult r = read_json_file(video_zone_cache_file(box_dir));
    // A file that is absent, unreadable or not an object gives an empty cache, not an error.
    return r.ok && r.value.isObject() ? r.value.toObject() : QJsonObject();
}

bool save_video_zone_cache(const QString &box_dir, const QJsonObject &cache)
{
    return write_json_file(video_zone_cache_file(box_dir), cache);
}

// Returns false only on cancellation, and then nothing is saved or handed over. A failed category
// still ends in true, with the data gathered so far.
bool run_video_zone_fetch(const SyncEnv &env, const std::atomic_bool &cancel,
                          const std::function<void(const QJsonObject &)> &data_ready)
{
    const QJsonObject cached = load_video_zone_cache(env.box_dir);
    // Starting from the cached data lets each fetched category replace just its own key.
    QJsonObject result = cached;
    for (const VzCategory &c : vz_categories()) {
        if (cancel)
            return false;
        HttpRequest req =
            HttpRequest::get(cms_list_url(env.content_base, c.scode, 20), HttpCaller::CmsList, 12000);
        req.expect_json = true;
        const HttpResult r = http_fetch_blocking(req, &cancel);
        if (cancel)
            return false;
        // A request that succeeded can still carry an "error" entry in its JSON, so both are
        // tested.
        if (!r.ok || r.json.contains(QStringLiteral("error"))) {
            std::fprintf(stdout, "[视频区] 获取失败 %s: %s\n", qPrintable(c.scode),
                         qPrintable(r.ok ? json_string(r.json.value(QStringLiteral("error"))) : r.error));
            std::fflush(stdout);
            break; // the categories not fetched keep their cached entries
        }
        QJsonArray items;
        for (const QJsonValue &col : r.json.value(QStringLiteral("columns")).toArray())
            for (const QJsonValue &it : col.toObject().value(QStringLiteral("items")).toArray())
                for (const QJsonValue &v : video_items_of_item(it.toObject(), env.content_base))
                    items.append(v);
        for (int i = 0; i < items.size(); ++i) {
            if (cancel)
                return false;
            // This is a copy; without writing it back below, the cover path would be lost. An
            // entry whose cover fails to download stays in the list with cover_local empty.
            QJsonObject v = items.at(i).toObject();
            const QString cover = json_string(v.value(QStringLiteral("cover_url")));
            if (cover.isEmpty())
                continue;
            const QString path = download_image(cover, env, &cancel);
            if (!path.isEmpty()) {
                v.insert(QStringLiteral("cover_local"), path);
                items[i] = v;
            }
        }
        result.insert(c.scode, items);
    }
    if (cancel)
        return false;
    save_video_zone_cache(env.box_dir, result);
    if (data_ready)
        data_ready(result);
    return true;
}

// Lists what still lacks a finished MP4. The target comes from vz_cached_mp4, as in
// load_video_rows, so a converted file is found under its entry later.
QList<VideoJob> unconverted_video_jobs(const QJsonObject &cache, const QString &box_dir)
{
    QList<VideoJob> jobs;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        for (const QJsonValue &v : it.value().toArray()) {
            const QJsonObject o = v.toObject();
            const QString address = json_string(o.value(QStringLiteral("video_url"))).trimmed();
            if (address.isEmpty())
                continue;
            const QString id = json_string(o.value(QStringLiteral("id")));
            const QString mp4 = vz_cached_mp4(box_dir, address, it.key(), id);
            if (!zone_video_ready(mp4))
                jobs << VideoJob{address, it.key(), id, mp4};
        }
    }
    return jobs;
}

// ---- worker -----------------------------------------------------------------------------------------

VideoZoneWorker::VideoZoneWorker(const SyncEnv &env, QObject *parent)
    : QObject(parent), m_env(env), m_cancel(std::make_shared<std::atomic_bool>(false)),
      m_running(std::make_shared<std::atomic_bool>(false))
{
}

// The thread's function holds copies, shared flags and a guarded pointer, never `this`, so it can
// outlive the worker; the raised flag makes it stop early and drops signals still queued.
VideoZoneWorker::~VideoZoneWorker()
{
    m_cancel->store(true);
    abandon_thread(std::move(m_thread));
}

void VideoZoneWorker::start()
{
    // A cancelled run counts as running here until its fetch returns, so start() does nothing
    // until then, although is_running() already says false.
    if (m_running->load())
        return;
    // A fresh flag, not a reset one: signals still queued by an earlier cancelled run hold the old
    // flag and stay suppressed.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    m_running->store(true);
    QPointer<VideoZoneWorker> self(this);
    const SyncEnv env = m_env;
    auto cancel = m_cancel;
    auto running = m_running;
    // The thread of an ended run is still held here and has to be handed over before m_thread is
    // assigned again.
    if (m_thread.joinable())
        abandon_thread(std::move(m_thread));
    m_thread = JobThread([self, env, cancel, running] {
        // Signals go through the application object's event loop, so the worker is touched only on
        // the GUI thread.
        auto post = [self, cancel](std::function<void(VideoZoneWorker *)> f) {
            if (!QCoreApplication::instance())
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, cancel, f] {
                    // Tested at delivery, not at posting, so destroying or cancelling the worker
                    // in between silences the signal.
                    if (self && !cancel->load())
                        f(self);
                },
                Qt::QueuedConnection);
        };
        const bool done = run_video_zone_fetch(env, *cancel, [&](const QJsonObject &data) {
            post([data](VideoZoneWorker *w) { emit w->data_ready(data); });
        });
        // Cleared before finished() is posted, so a slot on finished() can call start() again.
        running->store(false);
        if (done)
            post([](VideoZoneWorker *w) { emit w->finished(); });
    });
}

// Only raises the flag and returns; the thread notices it at its next check. Neither data_ready()
// nor finished() is delivered afterwards.
void VideoZoneWorker::cancel()
{
    m_cancel->store(true);
}

bool VideoZoneWorker::is_running() const
{
    return m_running->load() && !m_cancel->load();
}

// The owner is the worker's parent and destroys it. Each sync also queues leftovers of earlier
// ones, because the data includes cached entries of categories that were not fetched.
VideoZoneWorker *start_video_zone_sync(QWidget *owner, const SyncEnv &env)
{
    auto *worker = new VideoZoneWorker(env, owner);
    const QString box = env.box_dir;
    QObject::connect(worker, &VideoZoneWorker::data_ready, worker, [box](const QJsonObject &data) {
        for (const VideoJob &job : unconverted_video_jobs(data, box))
            enqueue_transcode(job.address, job.category, job.id, job.target);
    });
    worker->start();
    return worker;
}

// ---- rows ----------------------------------------------------------------------------------------------

VideoRows load_video_rows(const QString &box_dir, const QJsonObject &cache)
{
    VideoRows out;
    for (const VzCategory &c : vz_categories()) {
        QJsonArray items;
        QSet<QString> kept;
        for (const QJsonValue &v : cache.value(c.scode).toArray()) {
            QJsonObject o = v.toObject();
            const QString address = json_string(o.value(QStringLiteral("video_url"))).trimmed();
            if (address.isEmpty())
                continue;
            const QString mp4 =
                vz_cached_mp4(box_dir, address, c.scode, json_string(o.value(QStringLiteral("id"))));
            const QString key = normal_path(mp4);
            // The first entry for a file wins. Existence is enough here; build_playlist tests the
            // size before playing.
            if (kept.contains(key) || !QFileInfo(mp4).isFile())
                continue;
            kept.insert(key);
            const QString thumb = vz_thumb_path(mp4);
            o.insert(QStringLiteral("mp4"), key);
            // Replaces the downloaded server cover with the frame taken from the video, or with
            // nothing.
            o.insert(QStringLiteral("cover_local"), vz_thumb_ready(thumb) ? thumb : QString());
            items.append(o);
        }
        const QDir dir(vz_folder(box_dir, c.scode));
        // Second source: files in the folder that no cached entry claimed, such as hand-copied
        // ones, sorted by name after the known entries.
        for (const QFileInfo &fi : dir.entryInfoList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name)) {
            const QString key = normal_path(fi.absoluteFilePath());
            if (kept.contains(key) || !zone_video_ready(key))
                continue;
            kept.insert(key);
            const QString thumb = vz_thumb_path(key);
            QJsonObject o;
            o.insert(QStringLiteral("id"), fi.fileName());
            o.insert(QStringLiteral("title"), fi.completeBaseName());
            o.insert(QStringLiteral("cover_url"), QString());
            o.insert(QStringLiteral("cover_local"), vz_thumb_ready(thumb) ? thumb : QString());
            // The local path stands in for the address; vz_cached_mp4 accepts it because it lies
            // inside the zone's folder.
            o.insert(QStringLiteral("video_url"), key);
            o.insert(QStringLiteral("date"), QString());
            o.insert(QStringLiteral("mp4"), key);
            items.append(o);
        }
        if (!items.isEmpty())
            out.rows.append({c.scode, items});
    }
    return out;
}

// Sleeps between attempts, so it belongs on a worker thread; a file that stays unreadable costs
// about 600 ms, as the third failure waits too.
VideoRows read_video_rows(const QString &box_dir)
{
    const QString file = video_zone_cache_file(box_dir);
    QJsonObject cache;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const JsonReadResult r = read_json_file(file);
        if (r.ok && r.value.isObject()) {
            cache = r.value.toObject();
            break;
        }
        // Retrying helps only with a file that exists but cannot be read at the moment; an absent
        // one is final.
        if (!QFileInfo::exists(file))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Even with an empty cache the MP4 files in the folders still give rows.
    return load_video_rows(box_dir, cache);
}

Playlist build_playlist(const QList<QJsonArray> &rows, const QJsonObject &clicked)
{
    Playlist p;
    const QString target = json_string(clicked.value(QStringLiteral("mp4")));
    for (const QJsonArray &row : rows) {
        for (const QJsonValue &v : row) {
            const QJsonObject o = v.toObject();
            const QString mp4 = json_string(o.value(QStringLiteral("mp4")));
            if (!zone_video_ready(mp4))
                continue;
            // The start is an index into the files kept, not into the row: with the first entry
            // skipped and the second clicked, it is 0. It stays negative when the clicked video is
            // not ready.
            if (p.start < 0 && mp4 == target)
                p.start = p.files.size();
            // Files and titles grow together, so one index serves both.
            p.files << mp4;
            p.titles << json_string(o.value(QStringLiteral("title")));
        }
    }
    return p;
}

} // namespace vexlo::games
