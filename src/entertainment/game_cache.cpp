// Game center records and caches.
#include "game_cache.h"

#include "core/json_file.h"
#include "core/nav_model.h"
#include "net/http_client.h"
#include "remote/content_rewrite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace vexlo::games {

// Builds the game center's slide records from server items and looks after the files behind them.
// An item goes through slide_from_item, which completes its addresses and rewrites its article
// HTML. Pictures are then fetched by download_image and found again through cached_path, since a
// file name depends only on the address text. Each JSON cache has its own mutex, held for a whole
// file access, and a third mutex guards the in-use counts. Writers mark a file before touching it
// and release it afterwards, so that cleanup_order, given is_in_use as its test, passes over it.
const char *const LATEST_SCODES = "2,3,4,5,61";

namespace {

// Held for one load or one save, not across both: a caller that loads, changes and saves the
// marquee cache does not do so in one step.
QMutex g_cache_mutex;    // game_center_cache.json
QMutex g_category_mutex; // category_cache.json
QMutex g_in_use_mutex;
// Keyed by normal_key. An entry exists only while its count is above zero, and is_in_use relies on
// that.
QHash<QString, int> g_in_use;

const QStringList VIDEO_EXTS = {QStringLiteral(".mp4"), QStringLiteral(".webm"), QStringLiteral(".mkv"),
                                QStringLiteral(".mov"), QStringLiteral(".m4v")};

void log_error(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

QString last_segment_extension(const QString &url)
{
    // Query and fragment go first, then all but the last segment, so dots elsewhere do not count:
    // "/v1.2/Clip.MP4?t=1.5" gives ".mp4" and "/v1.2/clip" gives "". The dot stays in the result
    // because VIDEO_EXTS lists its entries with it.
    const QString path = url.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    const QString segment = path.section(QLatin1Char('/'), -1);
    const int dot = segment.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : segment.mid(dot).toLower();
}

QString normal_key(const QString &path)
{
    // Makes different spellings of one path share a count: "/box/a/../b.mp4" and "/box/b.mp4" give
    // the same key. Letter case is kept and symbolic links are not resolved.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

const QStringList &category_scodes()
{
    static const QStringList codes = {QStringLiteral("44"), QStringLiteral("45"), QStringLiteral("46"),
                                      QStringLiteral("47"), QStringLiteral("48")};
    return codes;
}

QString image_cache_dir(const QString &box_dir)
{
    return box_dir + QStringLiteral("/用户图标/game_center_cache");
}

QString video_cache_dir(const QString &box_dir)
{
    return box_dir + QStringLiteral("/用户视频/游戏预告缓存");
}

QString game_center_cache_file(const QString &box_dir)
{
    return box_dir + QStringLiteral("/config/game_center_cache.json");
}

QString category_cache_file(const QString &box_dir)
{
    return box_dir + QStringLiteral("/config/category_cache.json");
}

QString address_hash(const QString &url)
{
    // The whole address is hashed, query included, so two addresses that differ only in their
    // query get two files. Changing the hash or its length would leave the files already cached
    // unfound.
    return QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex().left(12));
}

QString cached_path(const QString &box_dir, const QString &url)
{
    // Only picture extensions name a cache file; anything else the server sends becomes ".jpg".
    QString ext = image_extension_from_url(url);
    if (ext.isEmpty())
        ext = QStringLiteral(".jpg");
    return image_cache_dir(box_dir) + QLatin1Char('/') + address_hash(url) + ext;
}

QString video_cache_path(const QString &box_dir, const QString &url)
{
    QString ext = last_segment_extension(url);
    // An address ending in ".m3u8" is not in the list and so gets ".mp4", the same file
    // converted_video_path names.
    if (!VIDEO_EXTS.contains(ext))
        ext = QStringLiteral(".mp4");
    return video_cache_dir(box_dir) + QLatin1Char('/') + address_hash(url) + ext;
}

QString converted_video_path(const QString &box_dir, const QString &url)
{
    // Shares its hash with video_cache_path but ignores the address's extension. For a ".webm"
    // address the two paths differ; for ".mp4" or an unlisted extension they are one file.
    return video_cache_dir(box_dir) + QLatin1Char('/') + address_hash(url) + QStringLiteral(".mp4");
}

QString lower_path(const QString &url)
{
    return url.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0).toLower();
}

bool is_hls_address(const QString &url)
{
    // Looks anywhere in the path, not just at its end, so "/live.m3u8/index" counts too. A ".m3u8"
    // that appears only in the query does not.
    return lower_path(url).contains(QLatin1String(".m3u8"));
}

QString norm_url(const QString &url, const QString &base)
{
    const QString u = url.trimmed();
    // Must be tested before the single slash: "//cdn/x.png" also starts with "/" and would
    // otherwise get the base address put in front.
    if (u.startsWith(QLatin1String("//")))
        return QStringLiteral("https:") + u;
    if (u.startsWith(QLatin1Char('/')))
        return base + u;
    return u;
}

QString normalize_img_srcs(const QString &html, const QString &base, const QString &local_root)
{
    // The added slash keeps a sibling folder from matching: with root "/box/", "/box2/a.png" is
    // not local. An empty root turns the local test off.
    const QString root =
        local_root.isEmpty() ? QString() : QDir::fromNativeSeparators(local_root) + QLatin1Char('/');
    // Group 1 is the tag up to the opening quote, group 2 the quote, group 3 the address. The
    // closing quote must equal the opening one, so an apostrophe inside a double-quoted address
    // does not end it. Unquoted sources do not match and stay unchanged.
    static const QRegularExpression rx(QStringLiteral("(<img\\b[^>]*?\\bsrc\\s*=\\s*)([\"'])(.*?)\\2"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::DotMatchesEverythingOption);
    QString out;
    int last = 0;
    auto it = rx.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        // Copies the text between the previous match and this one; `last` is the end of what has
        // been handled. The piece after the final match is added below the loop.
        out += html.midRef(last, m.capturedStart() - last);
        const QString src = m.captured(3);
        const bool local = !root.isEmpty() && QDir::fromNativeSeparators(src.trimmed()).startsWith(root);
        out += m.captured(1) + m.captured(2) + (local ? src : norm_url(src, base)) + m.captured(2);
        last = m.capturedEnd();
    }
    out += html.midRef(last);
    return out;
}

QString replace_video_tags(const QString &html, const QString &frame_picture)
{
    // The steps run in a fixed order, each on the result of the one before: paired iframes,
    // self-closing iframes, video elements, bare addresses, anchors.
    QString out = vexlo::replace_iframes(html, frame_picture);
    // Self-closing iframes have no closing tag for the step above.
    static const QRegularExpression self_closing(QStringLiteral("<iframe\\b[^>]*/>"),
                                                 QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression src(
        QStringLiteral("\\bsrc\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    QString tmp;
    int last = 0;
    auto it = self_closing.globalMatch(out);
    while (it.hasNext()) {
        const auto m = it.next();
        tmp += out.midRef(last, m.capturedStart() - last);
        const auto s = src.match(m.captured());
        // Only one of the three forms (double-quoted, single-quoted, unquoted) can match, and the
        // other captures are empty, so joining them yields the address.
        QString address = s.hasMatch() ? s.captured(1) + s.captured(2) + s.captured(3) : QString();
        if (address.endsWith(QLatin1Char('/')))
            address.chop(1); // the "/" of "/>" after an unquoted value
        address = address.trimmed();
        if (address.startsWith(QLatin1String("//")))
            address.prepend(QStringLiteral("https:"));
        // An iframe without a usable address is put back as it was.
        tmp += address.isEmpty() ? m.captured() : video_shell(address, frame_picture);
        last = m.capturedEnd();
    }
    tmp += out.midRef(last);
    // The qualification is needed: without it this function, which has the same name and
    // parameters, would call itself.
    out = vexlo::replace_video_tags(tmp, frame_picture);
    out = process_video_urls(out, frame_picture);
    out = replace_video_anchors(out, frame_picture);
    return out;
}

QString prepare_article_html(const QString &html, const QString &base, const QString &box_dir)
{
    return replace_video_tags(normalize_img_srcs(html, base, box_dir), video_frame_picture(box_dir));
}

QStringList remote_picture_addresses(const QString &html)
{
    QStringList out;
    for (const QString &src : find_img_sources(html)) {
        if (src.startsWith(QLatin1String("http")) && !out.contains(src))
            out << src;
    }
    return out;
}

QString replace_address(QString html, const QString &url, const QString &local)
{
    html.replace(url, local);
    return html;
}

QStringList parse_pics(const QJsonValue &pics, const QString &base)
{
    QStringList pieces;
    // Only the text form is split at commas; a comma inside a list element stays part of that
    // address.
    if (pics.isArray()) {
        for (const QJsonValue &v : pics.toArray())
            pieces << json_string(v);
    } else {
        pieces = json_string(pics).split(QLatin1Char(','));
    }
    QStringList out;
    for (const QString &p : pieces) {
        const QString t = p.trimmed();
        if (!t.isEmpty())
            out << norm_url(t, base);
    }
    return out;
}

QJsonArray first_column_items(const QJsonObject &response, QString *column_name)
{
    const QJsonArray columns = response.value(QStringLiteral("columns")).toArray();
    // `column_name` is left untouched here, so a caller should give it a starting value.
    if (columns.isEmpty())
        return {};
    const QJsonObject first = columns.first().toObject();
    if (column_name)
        *column_name = json_string(first.value(QStringLiteral("name")));
    return first.value(QStringLiteral("items")).toArray();
}

QJsonObject slide_from_item(const QJsonObject &item, const QString &column_name, const SyncEnv &env,
                            bool with_pics)
{
    QJsonObject s;
    s.insert(QStringLiteral("scode"), json_int(item.value(QStringLiteral("scode")), 0));
    // The item's own column name wins; the response's name only fills in when it is empty.
    QString column = json_string(item.value(QStringLiteral("sort_name")));
    if (column.isEmpty())
        column = column_name;
    s.insert(QStringLiteral("column"), column);
    // The id keeps the JSON type the server sent, number or text; a missing one becomes an empty
    // string.
    s.insert(QStringLiteral("id"),
             item.contains(QStringLiteral("id")) ? item.value(QStringLiteral("id")) : QJsonValue(QString()));
    s.insert(QStringLiteral("title"), json_string(item.value(QStringLiteral("title"))));
    // Keeps the day alone: "yyyy-MM-dd hh:mm:ss" is cut after its tenth character.
    s.insert(QStringLiteral("date"), json_string(item.value(QStringLiteral("date"))).left(10));
    s.insert(QStringLiteral("cover_url"),
             norm_url(json_string(item.value(QStringLiteral("ico"))), env.content_base));
    // Starts empty for resolve_cached_covers, which skips records that already have a local cover.
    s.insert(QStringLiteral("cover_local"), QString());
    const QString original = json_string(item.value(QStringLiteral("content")));
    s.insert(QStringLiteral("content"), prepare_article_html(original, env.content_base, env.box_dir));
    // What a favourite uploads: the server's own HTML, never the copy rewritten to local files.
    s.insert(QStringLiteral("content_orig"), original);
    if (with_pics)
        s.insert(QStringLiteral("pics"), QJsonArray::fromStringList(parse_pics(
                                             item.value(QStringLiteral("pics")), env.content_base)));
    // Trimmed before the test, so a value of blanks also falls through to ext_newsvideo.
    QString video = json_string(item.value(QStringLiteral("ext_gamevideo"))).trimmed();
    if (video.isEmpty())
        video = json_string(item.value(QStringLiteral("ext_newsvideo"))).trimmed();
    s.insert(QStringLiteral("video"), video.isEmpty() ? QString() : norm_url(video, env.content_base));
    s.insert(QStringLiteral("url"), json_string(item.value(QStringLiteral("url"))));
    // Download-code pictures keep their order: Quark, Xunlei, Baidu.
    QJsonObject dl;
    const QList<QPair<QString, QString>> labels = {
        {QStringLiteral("夸克下载"), QStringLiteral("ext_ext_downloadlink4")},
        {QStringLiteral("迅雷下载"), QStringLiteral("ext_ext_downloadlink5")},
        {QStringLiteral("百度下载"), QStringLiteral("ext_ext_downloadlink6")}};
    QJsonArray order;
    for (const auto &l : labels) {
        // Blank links are left out of both `dl` and `order`, so every label in `order` has an
        // address in `dl`.
        const QString v = json_string(item.value(l.second)).trimmed();
        if (!v.isEmpty()) {
            dl.insert(l.first, norm_url(v, env.content_base));
            order.append(l.first);
        }
    }
    s.insert(QStringLiteral("dl_imgs"), dl);
    // JSON objects do not keep their key order; the labels' order travels beside them.
    s.insert(QStringLiteral("dl_order"), order);
    return s;
}

int resolve_cached_covers(QJsonArray &slides, const QString &box_dir)
{
    int n = 0;
    for (int i = 0; i < slides.size(); ++i) {
        // This is a copy of the array element; the record must be stored back below or the new
        // path is lost.
        QJsonObject s = slides.at(i).toObject();
        if (!json_string(s.value(QStringLiteral("cover_local"))).isEmpty())
            continue;
        const QString url = json_string(s.value(QStringLiteral("cover_url")));
        if (url.isEmpty())
            continue;
        // Finds the file only if the picture was downloaded under exactly this address text,
        // because the name is its hash.
        const QString p = cached_path(box_dir, url);
        if (QFileInfo(p).isFile()) {
            s.insert(QStringLiteral("cover_local"), p);
            slides[i] = s;
            ++n;
        }
    }
    return n;
}

QJsonObject load_cache(const QString &box_dir)
{
    QMutexLocker lock(&g_cache_mutex);
    const JsonReadResult r = read_json_file(game_center_cache_file(box_dir));
    // A missing file is normal and gives {} silently; only a file that exists but cannot be read
    // is logged.
    if (r.exists && !r.ok) {
        log_error(QStringLiteral("[Vexlo] 加载缓存失败: ") + r.error);
        return {};
    }
    return r.value.toObject();
}

bool save_cache(const QString &box_dir, const QJsonObject &cache)
{
    QMutexLocker lock(&g_cache_mutex);
    QString error;
    if (!write_json_file(game_center_cache_file(box_dir), cache, &error)) {
        log_error(QStringLiteral("[Vexlo] 保存缓存失败: ") + error);
        return false;
    }
    return true;
}

QJsonObject load_category_cache(const QString &box_dir)
{
    QMutexLocker lock(&g_category_mutex);
    return read_json_file(category_cache_file(box_dir)).value.toObject();
}

bool store_category(const QString &box_dir, const QString &scode, const QJsonArray &slides)
{
    QMutexLocker lock(&g_category_mutex);
    const QString path = category_cache_file(box_dir);
    const JsonReadResult r = read_json_file(path);
    if (r.exists && !r.ok)
        set_aside_broken_file(path); // keep the unreadable file rather than overwrite it
    // Starts from what the file already holds, so inserting one key leaves the other categories in
    // place. The lock spans read and write; otherwise two syncs could each write back an old copy.
    QJsonObject all = r.value.toObject();
    all.insert(scode, slides);
    return write_json_file(path, all);
}

QString download_image(const QString &url, const SyncEnv &env, const std::atomic_bool *cancel)
{
    const QString path = cached_path(env.box_dir, url);
    // Existence alone counts as cached, which is why the checks below come before any write. It
    // also comes before the cancel test, so a cached picture is returned even to a cancelled
    // caller.
    if (QFileInfo(path).isFile())
        return path;
    if (cancel && cancel->load())
        return QString();
    // Logs the address without its query and cut to 80 characters, then gives the empty path that
    // means failure.
    auto fail = [&](const QString &error) {
        log_error(QStringLiteral("[Vexlo] 图片下载失败: ") + strip_query(url).left(80) +
                  QStringLiteral(" — ") + error);
        return QString();
    };
    QString address = url;
    // Only the request uses the unescaped form. `path` was built from the address as passed in, so
    // a later cached_path call with the same text finds the file.
    address.replace(QLatin1String("&amp;"), QLatin1String("&"));
    const QUrl u(address);
    if (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https"))
        return fail(QStringLiteral("不支持的地址"));
    HttpRequest req = HttpRequest::get(u, HttpCaller::Media, 10000, env.content_base);
    // 32 MiB, that is 33,554,432 bytes; the LL suffix makes the product 64-bit.
    req.max_body_bytes = 32LL * 1024 * 1024;
    const HttpResult r = http_fetch_blocking(req, cancel);
    // A cancelled request is no failure and ends without a log line.
    if (!r.ok)
        return r.cancelled ? QString() : fail(r.error);
    // A body cut short must never become a cache file: it would count as cached for good.
    const QByteArray length = r.header("Content-Length");
    // Stays false when the header is missing or not a number; the length comparison is then
    // skipped.
    bool has_length = false;
    const qint64 announced = length.toLongLong(&has_length);
    if (has_length && announced != r.body.size())
        return fail(QStringLiteral("数据不完整"));
    // A body of exactly 200 bytes is still refused; 201 passes on to the picture check.
    if (r.body.size() <= 200)
        return fail(QStringLiteral("数据过短"));
    if (image_extension_from_bytes(r.body).isEmpty())
        return fail(QStringLiteral("不是图片"));
    if (!QDir().mkpath(image_cache_dir(env.box_dir)))
        return fail(QStringLiteral("无法创建缓存文件夹"));
    // Each writer has its own temporary file; the rename leaves one complete copy.
    QSaveFile f(path);
    // Keeps a cleanup from choosing the target while it is written. No return may come between
    // this and the release, or the file would stay marked for the rest of the process.
    mark_in_use(path);
    // The order matters: commit is reached only after a complete write. After a failed or short
    // write the temporary file is dropped and no cache file appears under the final name.
    const bool ok = f.open(QIODevice::WriteOnly) && f.write(r.body) == r.body.size() && f.commit();
    release_in_use(path);
    if (!ok)
        return fail(f.errorString());
    return path;
}

CacheSettings read_cache_settings(const QString &box_dir)
{
    CacheSettings s;
    const JsonReadResult r = read_json_file(box_dir + QStringLiteral("/config/settings.json"));
    // A missing, unreadable or non-object file gives the defaults with `readable` false, so a
    // caller can tell them from real settings.
    if (!r.ok || !r.value.isObject())
        return s;
    const QJsonObject o = r.value.toObject();
    s.readable = true;
    s.pre_cache_videos = json_bool(o.value(QStringLiteral("pre_cache_videos")), false);
    s.monitor = json_bool(o.value(QStringLiteral("cache_monitor_enabled")), false);
    // A negative threshold becomes 0; a missing one becomes 500.
    s.threshold_mb = qMax(0, json_int(o.value(QStringLiteral("cache_threshold_mb")), 500));
    s.notify = json_bool(o.value(QStringLiteral("cache_notify")), false);
    s.autoclean = json_bool(o.value(QStringLiteral("cache_autoclean")), false);
    return s;
}

QList<WatchedFile> list_watched_files(const QString &box_dir)
{
    QList<WatchedFile> out;
    for (const QString &dir : {video_cache_dir(box_dir), image_cache_dir(box_dir)}) {
        // Subfolders are not entered, while hidden files are included and so count towards the
        // size.
        const QFileInfoList infos =
            QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QFileInfo &fi : infos) {
            WatchedFile f;
            f.path = fi.absoluteFilePath();
            f.size = fi.size();
            f.modified = fi.lastModified();
            const QString name = fi.fileName().toLower();
            // Unfinished ".part" files are grouped with the videos, which are first in line for
            // deletion.
            f.video = name.endsWith(QLatin1String(".mp4")) || name.endsWith(QLatin1String(".webm")) ||
                      name.endsWith(QLatin1String(".part"));
            out << f;
        }
    }
    return out;
}

qint64 total_size(const QList<WatchedFile> &files)
{
    qint64 t = 0;
    for (const WatchedFile &f : files)
        t += f.size;
    return t;
}

QList<WatchedFile> cleanup_order(const QList<WatchedFile> &files, qint64 limit_bytes,
                                 const std::function<bool(const QString &)> &in_use)
{
    QList<WatchedFile> sorted = files;
    // Stable, so files of one group with equal times keep the order they were listed in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const WatchedFile &a, const WatchedFile &b) {
        if (a.video != b.video)
            return a.video;
        return a.modified < b.modified;
    });
    qint64 total = total_size(files);
    QList<WatchedFile> out;
    for (const WatchedFile &f : sorted) {
        // Example with a limit of 100: an old video of 60, a newer one of 50 and a picture of 30
        // make 140. Taking the old video leaves 80, so the loop stops. A total equal to the limit
        // also stops it.
        if (total <= limit_bytes)
            break;
        // A skipped file still counts in the total, so others go in its place: were the old video
        // above in use, the newer one would be taken, leaving 90. If too much is in use, the plan
        // can end above the limit.
        if (in_use && in_use(f.path))
            continue;
        out << f;
        total -= f.size;
    }
    return out;
}

QString cache_notice_text(qint64 total_bytes, qint64 threshold_mb)
{
    return QStringLiteral("缓存文件已占用 %1 MB（阈值 %2 MB）\n可在设置中开启自动清理或调整阈值。")
        .arg(total_bytes / 1048576)
        .arg(threshold_mb);
}

void mark_in_use(const QString &path)
{
    QMutexLocker lock(&g_in_use_mutex);
    // A new key starts at 0 and becomes 1. Each call needs one release_in_use for the same file.
    ++g_in_use[normal_key(path)];
}

void release_in_use(const QString &path)
{
    QMutexLocker lock(&g_in_use_mutex);
    const QString key = normal_key(path);
    auto it = g_in_use.find(key);
    // A release without a matching mark is ignored and cannot push a count below zero.
    if (it == g_in_use.end())
        return;
    // The entry must go at zero, because is_in_use looks only for the key and not at its count.
    if (--it.value() <= 0)
        g_in_use.erase(it);
}

bool is_in_use(const QString &path)
{
    // Worked out before locking, as it touches no shared state.
    const QString key = normal_key(path);
    QMutexLocker lock(&g_in_use_mutex);
    // The target of a download or conversion under way counts as in use together with its ".part".
    return g_in_use.contains(key) || g_in_use.contains(key + QStringLiteral(".part"));
}

void ensure_frame_picture(const QString &box_dir)
{
    const QString path = video_frame_picture(box_dir);
    // An existing picture is never redrawn; a changed drawing shows only once the old file is
    // gone.
    if (QFileInfo(path).isFile())
        return;
    QImage img(480, 270, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0x1a, 0x1a, 0x1e));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(QColor(0, 0, 0, 130));
    // Centred on the 480 by 270 picture. The triangle spans x 226 to 264, so its centre of mass,
    // near 239, lies close to the circle's centre at 240.
    p.drawEllipse(QPointF(240, 135), 48, 48);
    QPainterPath tri;
    tri.moveTo(226, 113);
    tri.lineTo(226, 157);
    tri.lineTo(264, 135);
    tri.closeSubpath();
    p.fillPath(tri, Qt::white);
    // Painting must be finished before the image is saved below.
    p.end();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    // Commits only after the PNG was written in full. On failure no file appears, and the next
    // call tries again.
    if (f.open(QIODevice::WriteOnly) && img.save(&f, "PNG"))
        f.commit();
}

} // namespace vexlo::games
