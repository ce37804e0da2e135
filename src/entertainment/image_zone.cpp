// Image zone records, files, thumbnails, fetch and waterfall rules.
#include "image_zone.h"

#include "core/json_file.h"
#include "core/nav_model.h"
#include "game_cache.h"
#include "net/http_client.h"
#include "remote/cms_api.h"
#include "remote/content_rewrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <cstdio>

namespace vexlo::games {

namespace {

// The limit is exclusive: a file of exactly 500 bytes fails, as do a missing path and a folder.
// Pictures and thumbnails are both judged by this one test.
bool big_enough(const QString &path)
{
    const QFileInfo fi(path);
    return fi.isFile() && fi.size() > 500;
}

} // namespace

QString image_zone_dir(const QString &box_dir)
{
    return box_dir + QStringLiteral("/用户图片/图片区缓存");
}

QString image_zone_cache_file(const QString &box_dir)
{
    return box_dir + QStringLiteral("/config/image_zone_cache.json");
}

QStringList image_addresses_of_html(const QString &html, const QString &base)
{
    // Group 1 holds the opening quote and \1 demands the same one at the end, so the address is
    // always group 2 and may contain the other kind of quote. Unquoted values are not matched.
    static const QRegularExpression img_src(QStringLiteral("<img\\b[^>]*?\\bsrc\\s*=\\s*([\"'])(.*?)\\1"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression any_src(QStringLiteral("\\b[\\w\\-]+_src\\s*=\\s*([\"'])(.*?)\\1"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression href(QStringLiteral("\\bhref\\s*=\\s*([\"'])(.*?)\\1"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression picture_end(QStringLiteral("\\.(jpg|png|gif|webp|jpeg|bmp)$"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression api_php(QStringLiteral("api/\\w+\\.php"));
    QStringList raw;
    // Two full passes over the text, so every img source comes before the first "_src" value
    // wherever the two stand in the article.
    for (const QRegularExpression *re : {&img_src, &any_src}) {
        auto it = re->globalMatch(html);
        while (it.hasNext())
            raw << it.next().captured(2);
    }
    auto it = href.globalMatch(html);
    while (it.hasNext()) {
        const QString v = it.next().captured(2);
        // The extension must end the value: "a/b.jpg" is taken and "a/b.jpg?x=1" is not. The api
        // pattern may match anywhere, so "api/get.php?id=3" is taken with its query.
        if (picture_end.match(v.trimmed()).hasMatch() || api_php.match(v).hasMatch())
            raw << v;
    }
    QStringList out;
    for (const QString &r : qAsConst(raw)) {
        QString n = norm_url(r, base);
        // Must come before the duplicate test, so that "?a=1&amp;b=2" and "?a=1&b=2" count as one
        // address.
        n.replace(QLatin1String("&amp;"), QLatin1String("&"));
        if (n.startsWith(QLatin1String("http")) && !out.contains(n))
            out << n;
    }
    return out;
}

void append_image_records(QJsonArray &records, const QJsonObject &list_answer, const QString &base)
{
    QSet<QString> seen;
    // Seeded with the addresses already held and extended below, so a picture used by two articles
    // gets one record, with the id and title of the first.
    for (const QJsonValue &v : records)
        seen.insert(json_string(v.toObject().value(QStringLiteral("url"))));
    for (const QJsonValue &col : list_answer.value(QStringLiteral("columns")).toArray()) {
        for (const QJsonValue &iv : col.toObject().value(QStringLiteral("items")).toArray()) {
            const QJsonObject item = iv.toObject();
            const QString article = json_string(item.value(QStringLiteral("id")));
            const QString title = json_string(item.value(QStringLiteral("title"))).left(30);
            for (const QString &url :
                 image_addresses_of_html(json_string(item.value(QStringLiteral("content"))), base)) {
                if (seen.contains(url))
                    continue;
                seen.insert(url);
                QJsonObject r;
                // The article id alone would repeat for each of its pictures. Article "12" and a
                // hash starting "ab34ef" give "12_ab34ef".
                r.insert(QStringLiteral("id"), article + QLatin1Char('_') + address_hash(url).left(6));
                r.insert(QStringLiteral("url"), url);
                r.insert(QStringLiteral("title"), title);
                // An empty "local" marks a picture that is still to be downloaded;
                // run_image_zone_fetch picks its downloads by it.
                r.insert(QStringLiteral("local"), QString());
                records.append(r);
            }
        }
    }
}

// A missing, unreadable or non-array file gives an empty list, so a first run simply starts from
// nothing. A dropped record can come back through append_image_records as a new one with an empty
// "local".
QJsonArray load_image_zone_cache(const QString &box_dir)
{
    const JsonReadResult r = read_json_file(image_zone_cache_file(box_dir));
    QJsonArray out;
    if (!r.ok || !r.value.isArray())
        return out;
    // The closing slash keeps a sibling folder whose name merely begins the same from matching.
    // Both sides are cleaned, so a path that climbs out with ".." is compared by where it really
    // leads.
    const QString folder = QDir::cleanPath(image_zone_dir(box_dir)) + QLatin1Char('/');
    for (const QJsonValue &v : r.value.toArray()) {
        const QJsonObject o = v.toObject();
        const QString local = json_string(o.value(QStringLiteral("local")));
        // Only files of the zone's own folder are shown (the cache names no other file).
        if (!QDir::cleanPath(local).startsWith(folder) || !big_enough(local))
            continue;
        out.append(o);
    }
    return out;
}

bool save_image_zone_cache(const QString &box_dir, const QJsonArray &records)
{
    return write_json_file(image_zone_cache_file(box_dir), records);
}

QString existing_image_file(const QString &folder, const QString &url)
{
    const QString stem = address_hash(url);
    for (const QString &ext : {QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".gif"),
                               QStringLiteral(".webp"), QStringLiteral(".bmp")}) {
        const QString p = folder + QLatin1Char('/') + stem + ext;
        if (big_enough(p))
            return p;
    }
    return QString();
}

// An existing file is returned without any request. Otherwise the body must pass every check
// before the folder or file is touched, so a refused answer leaves nothing on disk.
QString download_image_to(const QString &url, const QString &folder, const SyncEnv &env,
                          const std::atomic_bool *cancel)
{
    const QString have = existing_image_file(folder, url);
    if (!have.isEmpty())
        return have;
    // Logs the address without its query, cut to 80 characters, and returns the empty string, so
    // each refusal below is a single return.
    auto fail = [&](const QString &error) {
        std::fputs((QStringLiteral("[Vexlo] 图片下载失败: ") + strip_query(url).left(80) +
                    QStringLiteral(" — ") + error + QLatin1Char('\n'))
                       .toUtf8()
                       .constData(),
                   stderr);
        return QString();
    };
    const QUrl u(url);
    if (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https"))
        return fail(QStringLiteral("不支持的地址"));
    HttpRequest req = HttpRequest::get(u, HttpCaller::Media, 15000, env.content_base);
    req.max_body_bytes = 64LL * 1024 * 1024;
    const HttpResult r = http_fetch_blocking(req, cancel);
    // A cancelled request is not an error: it returns empty without a log line.
    if (!r.ok)
        return r.cancelled ? QString() : fail(r.error);
    bool has_length = false;
    const qint64 announced = r.header("Content-Length").toLongLong(&has_length);
    // Compared only when the header is present and a number; an answer without a length goes on to
    // the next checks. 5000 announced and 4000 received is refused.
    if (has_length && announced != r.body.size())
        return fail(QStringLiteral("数据不完整"));
    if (r.body.size() <= 200)
        return fail(QStringLiteral("数据过短"));
    QString ext = image_extension_from_bytes(r.body);
    if (ext.isEmpty() || ext == QLatin1String(".ico"))
        return fail(QStringLiteral("不是图片"));
    if (ext == QLatin1String(".bmp"))
        ext = QStringLiteral(".jpg"); // the documented names know four extensions; Qt reads by content
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("无法创建文件夹"));
    const QString path = folder + QLatin1Char('/') + address_hash(url) + ext;
    // QSaveFile puts the file under its final name only on commit. That matters because
    // existing_image_file takes any file over 500 bytes with this name as complete.
    QSaveFile f(path);
    if (!(f.open(QIODevice::WriteOnly) && f.write(r.body) == r.body.size() && f.commit()))
        return fail(f.errorString());
    return path;
}

// "/z/ab12.png" gives "/z/thumbs/ab12_t800.jpg". Only the last extension is removed.
QString thumb_path(const QString &local)
{
    const QFileInfo fi(local);
    return fi.absolutePath() + QStringLiteral("/thumbs/") + fi.completeBaseName() +
           QStringLiteral("_t800.jpg");
}

QSize fitted_size(const QString &path, const QSize &box)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize full = reader.size();
    if (!full.isValid())
        return {};
    // size() reports the stored size, before the turn. The Rotate90 bit is set in every quarter
    // turn, mirrored or 270 degrees too, so a stored 4000x3000 becomes 3000x4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        full.transpose();
    // Pictures are never enlarged; one that already fits keeps its own size.
    if (full.width() <= box.width() && full.height() <= box.height())
        return full;
    // Very flat pictures would round to zero: 10000x2 in an 800x800 box gives 800x0, raised here
    // to 800x1.
    return full.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage decode_fitted(const QString &path, const QSize &box)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // The limit is on the pixel count, not on each side, and is tested before decoding: 30000x5000
    // passes, 20000x20000 does not. The 64-bit product cannot overflow.
    if (!full.isValid() || qint64(full.width()) * full.height() > qint64(16384) * 16384)
        return {};
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    // The decoder's size is before the turn: ask for the box turned the same way.
    const QSize decode_box = turned ? box.transposed() : box;
    // With an 800x600 box and a stored 4000x3000 picture to be turned, the decode box is 600x800
    // and the scaled size 600x450. After the turn that is 450x600, which fits the box.
    if (full.width() > decode_box.width() || full.height() > decode_box.height())
        reader.setScaledSize(full.scaled(decode_box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

// False covers both "already there" and "could not be made"; callers use true only as news of a
// fresh thumbnail.
bool ensure_thumb(const QString &local)
{
    const QString thumb = thumb_path(local);
    if (big_enough(thumb))
        return false;
    const QImage img = decode_fitted(local, QSize(THUMB_MAX, THUMB_MAX));
    if (img.isNull())
        return false;
    if (!QDir().mkpath(QFileInfo(thumb).absolutePath()))
        return false;
    QSaveFile f(thumb);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QImageWriter w(&f, "jpeg");
    w.setQuality(85);
    // JPEG has no alpha channel, so pictures that have one are converted first.
    const QImage rgb = img.hasAlphaChannel() ? img.convertToFormat(QImage::Format_RGB32) : img;
    // Commit runs only after a complete write; otherwise the temporary file is discarded and no
    // thumbnail appears.
    return w.write(rgb) && f.commit();
}

int waterfall_column_width(int page_width)
{
    // There is a gap at both edges and between the columns, hence one more than the columns. A
    // page of 1000 gives (1000 - 24) / 2 = 488; below 264 the minimum of 120 applies.
    return qMax(120, (page_width - WATERFALL_GAP * (WATERFALL_COLUMNS + 1)) / WATERFALL_COLUMNS);
}

// Heights 300, 100, 250, 50 with two columns and a gap of 8: the first goes left (308), the second
// right (108), the third right (366), the fourth left, giving 0, 1, 1, 0.
QVector<int> waterfall_assign(const QVector<int> &heights, int columns, int gap)
{
    QVector<int> out;
    out.reserve(heights.size());
    // At least one column exists even when `columns` is zero or negative, so acc[0] is always
    // valid.
    QVector<qint64> acc(qMax(1, columns), 0);
    for (int h : heights) {
        int best = 0;
        for (int c = 1; c < acc.size(); ++c)
            if (acc[c] < acc[best])
                best = c;
        out << best;
        acc[best] += h + gap;
    }
    return out;
}

int cell_height(const QSize &thumb_size, int column_width)
{
    if (!thumb_size.isValid() || thumb_size.width() <= 0)
        return PLACEHOLDER_HEIGHT;
    // Multiplied before dividing to keep precision: 800x600 at width 488 gives 366. A flat 800x50
    // gives 30 and is raised to 60.
    const int h = int(qint64(thumb_size.height()) * column_width / thumb_size.width());
    return qMax(MIN_CELL_HEIGHT, h);
}

// The callbacks run on the calling thread.
bool run_image_zone_fetch(const SyncEnv &env, const std::atomic_bool &cancel, const ImageZoneCallbacks &cb)
{
    QJsonArray records = load_image_zone_cache(env.box_dir);
    HttpRequest req =
        HttpRequest::get(cms_list_url(env.content_base, QString::fromLatin1(IMAGE_SCODE), IMAGE_NUM),
                         HttpCaller::CmsList, 15000);
    req.expect_json = true;
    const HttpResult r = http_fetch_blocking(req, &cancel);
    if (cancel)
        return false;
    // A successful request can still carry an "error" field. Either way the run goes on with the
    // cached records, so their missing thumbnails are still made.
    if (!r.ok || r.json.contains(QStringLiteral("error"))) {
        const QString error = r.ok ? json_string(r.json.value(QStringLiteral("error"))) : r.error;
        std::fputs(
            (QStringLiteral("[图片区] API获取失败: ") + error + QLatin1Char('\n')).toUtf8().constData(),
            stdout);
        std::fflush(stdout);
    } else {
        append_image_records(records, r.json, env.content_base);
    }
    // Reported before the slow downloads; records with an empty "local" are completed later
    // through image_done, matched by address.
    if (cb.data_ready)
        cb.data_ready(records);
    // Pictures kept from the cache may lack a thumbnail. Only those that get a new one are
    // reported here.
    for (const QJsonValue &v : qAsConst(records)) {
        if (cancel)
            return false;
        const QJsonObject o = v.toObject();
        const QString local = json_string(o.value(QStringLiteral("local")));
        if (!local.isEmpty() && ensure_thumb(local) && cb.image_done)
            cb.image_done(json_string(o.value(QStringLiteral("url"))), local);
    }
    const QString folder = image_zone_dir(env.box_dir);
    for (int i = 0; i < records.size(); ++i) {
        if (cancel)
            return false;
        QJsonObject o = records.at(i).toObject();
        if (!json_string(o.value(QStringLiteral("local"))).isEmpty())
            continue;
        const QString url = json_string(o.value(QStringLiteral("url")));
        const QString local = download_image_to(url, folder, env, &cancel);
        // A failed picture keeps its empty "local", so the next load drops the record and a later
        // list answer can offer it again.
        if (local.isEmpty())
            continue;
        o.insert(QStringLiteral("local"), local);
        // `o` is a copy; without writing it back the saved cache would lose the new path.
        records[i] = o;
        // Comes before image_done, so a receiver finds the thumbnail if one could be made. The
        // picture is reported even if not.
        ensure_thumb(local);
        if (cb.image_done)
            cb.image_done(url, local);
    }
    // Catches a cancel during the last download, which the check at the head of the loop no longer
    // sees.
    if (cancel)
        return false;
    save_image_zone_cache(env.box_dir, records);
    return true;
}

ImageZoneWorker::ImageZoneWorker(const SyncEnv &env, QObject *parent)
    : QObject(parent), m_env(env), m_cancel(std::make_shared<std::atomic_bool>(false))
{
}

// The flag is shared with the thread, so a run still winding down can read it after this object is
// gone.
ImageZoneWorker::~ImageZoneWorker()
{
    m_cancel->store(true);
    abandon_thread(std::move(m_thread));
}

void ImageZoneWorker::start()
{
    m_cancel->store(true);
    abandon_thread(std::move(m_thread));
    // Each run gets its own flag. Resetting the old one would bring the previous run back to life.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    QPointer<ImageZoneWorker> self(this);
    const SyncEnv env = m_env;
    auto cancel = m_cancel;
    m_thread = JobThread([self, env, cancel] {
        auto post = [self, cancel](std::function<void(ImageZoneWorker *)> f) {
            if (!QCoreApplication::instance())
                return;
            // Queued on the application object, not on the worker, which may be gone by then.
            // Worker and flag are tested on delivery, so signals already queued when cancel() is
            // called are dropped. The worker must therefore be used and destroyed on the
            // application object's thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, cancel, f] {
                    if (self && !cancel->load())
                        f(self);
                },
                Qt::QueuedConnection);
        };
        ImageZoneCallbacks cb;
        cb.data_ready = [&](const QJsonArray &records) {
            post([records](ImageZoneWorker *w) { emit w->data_ready(records); });
        };
        cb.image_done = [&](const QString &url, const QString &local) {
            post([url, local](ImageZoneWorker *w) { emit w->image_done(url, local); });
        };
        // Queued after all other signals of the run, so finished() arrives last; a cancelled run
        // does not send it.
        if (run_image_zone_fetch(env, *cancel, cb))
            post([](ImageZoneWorker *w) { emit w->finished(); });
    });
}

// Only sets the flag and returns without waiting. start() may be called again afterwards.
void ImageZoneWorker::cancel()
{
    m_cancel->store(true);
}

} // namespace vexlo::games
