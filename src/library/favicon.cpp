// Website icons: download with a time box, normalise to a 64 px PNG, cache by display name.
#include "favicon.h"

#include "icon_utils.h"

#include "net/http_client.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QUrl>

#include <cmath>
#include <cstdio>

namespace vexlo {

namespace {

// Finds a site's icon and keeps it as a small PNG on disk. fetch_favicon() derives the file name
// and returns an existing file; otherwise download_favicon() tries two well-known addresses below
// favicon_base(), and save_icon() scales and stores the bytes. decode_largest() serves both as the
// test for a real image and as the decoder for saving. The calls block the thread they run on, and
// the limits below bound what is downloaded and decoded.
constexpr int MAX_FAVICON_SIDE = 4096;
constexpr qint64 MAX_FAVICON_BYTES = 8LL * 1024 * 1024;
constexpr int MIN_FAVICON_BYTES = 100;

void log_line(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

// Decodes the image in `data`; for a multi-image file (ICO) the image with the most pixels.
QImage decode_largest(const QByteArray &data)
{
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    // The bytes decide the format, since an address ending in ".ico" may well deliver a PNG.
    reader.setDecideFormatFromContent(true);
    QImage best;
    // A count of 0, given when the format cannot tell, becomes 1 so that one read is still tried;
    // a count of 200 is cut to 64.
    const int count = std::max(1, std::min(reader.imageCount(), 64));
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        // The declared size is checked before decoding to avoid allocating a huge picture. Formats
        // that declare none are checked after the read.
        const QSize declared = reader.size();
        if (declared.isValid() &&
            (declared.width() > MAX_FAVICON_SIDE || declared.height() > MAX_FAVICON_SIDE))
            continue;
        const QImage img = reader.read();
        if (img.isNull() || img.width() > MAX_FAVICON_SIDE || img.height() > MAX_FAVICON_SIDE)
            continue;
        // The null image counts as 0 pixels, so the first decoded one wins; among equals the
        // earlier stays.
        if (qint64(img.width()) * img.height() > qint64(best.width()) * best.height())
            best = img;
    }
    return best;
}

int round_half_even(double v)
{
    return int(std::nearbyint(v)); // the default rounding mode rounds halves to even
}

} // namespace

QString favicon_base(const QString &url)
{
    QString text = url.trimmed();
    if (text.isEmpty())
        return QString();
    if (!text.contains(QLatin1String("://")))
        text.prepend(QStringLiteral("https://"));
    // StrictMode rejects a malformed address instead of repairing it.
    const QUrl u(text, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    QUrl base;
    base.setScheme(scheme);
    base.setHost(u.host());
    base.setPort(u.port());
    return base.toString(QUrl::FullyEncoded);
}

QByteArray download_favicon(const QString &url, int timeout_ms, const std::atomic_bool *cancel)
{
    const QString base = favicon_base(url);
    if (base.isEmpty()) {
        log_line(QStringLiteral("[Vexlo] favicon解析失败: %1 — %2")
                     .arg(strip_query(url), QStringLiteral("无效的网址")));
        return QByteArray();
    }
    const QDeadlineTimer deadline(timeout_ms);
    for (const char *name : {"/favicon.ico", "/favicon.png"}) {
        // Each request gets the time that remains, not a fresh budget: if the first takes 3000 of
        // 5000 ms, the second has 2000.
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || (cancel && cancel->load()))
            break;
        const QUrl address(base + QLatin1String(name));
        HttpRequest req = HttpRequest::get(address, HttpCaller::Picture, int(std::max<qint64>(1, left)));
        req.max_body_bytes = MAX_FAVICON_BYTES;
        const HttpResult r = http_fetch_blocking(req, cancel);
        if (!r.ok) {
            log_line(QStringLiteral("[Vexlo] favicon下载失败: %1 — %2").arg(strip_query(address), r.error));
            continue;
        }
        // Bodies of up to 100 bytes are passed over without a log line.
        if (r.body.size() <= MIN_FAVICON_BYTES)
            continue;
        // Servers answer missing icons with error pages; only an image is an icon.
        if (decode_largest(r.body).isNull()) {
            log_line(QStringLiteral("[Vexlo] favicon下载失败: %1 — %2")
                         .arg(strip_query(address), QStringLiteral("不是图片")));
            continue;
        }
        return r.body;
    }
    return QByteArray();
}

bool save_icon(const QByteArray &data, const QString &path)
{
    QImage img = decode_largest(data);
    if (img.isNull())
        return false;
    if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32)
        img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    const int longer = std::max(w, h);
    // Leaves alone just the images whose longer side is exactly 64. A 200 x 50 image has the
    // factor 0.32 and becomes 64 x 16; a 16 x 16 one grows to 64 x 64.
    if ((w < 64 && h < 64) || w > 64 || h > 64) {
        const double f = 64.0 / longer;
        // The lower bound keeps thin images alive: for 300 x 1 the height would round to 0.
        const int nw = std::max(1, round_half_even(w * f));
        const int nh = std::max(1, round_half_even(h * f));
        img = img.scaled(nw, nh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QSaveFile out(path);
    // The format is named explicitly because the cached file ends in ".ico". Committing at the end
    // matters, as fetch_favicon() takes any existing file for a finished icon.
    if (!out.open(QIODevice::WriteOnly) || !img.save(&out, "PNG"))
        return false;
    return out.commit();
}

QString fetch_favicon(const QString &url, const QString &name, const QString &save_dir,
                      const std::atomic_bool *cancel, int timeout_ms)
{
    const QString dir = save_dir.isEmpty() ? user_icon_root() : save_dir;
    if (!QDir().mkpath(dir))
        return QString();
    // Without a display name the site's host names the file, so that two sites never share one.
    QString stem = name.trimmed();
    if (stem.isEmpty())
        stem = QUrl(favicon_base(url)).host();
    const QString file = dir + QLatin1Char('/') + safe_filename(stem) + QStringLiteral(".ico");
    // The file name is the whole cache key: an existing file is returned whatever `url` says.
    if (QFileInfo(file).isFile())
        return file;
    const QByteArray data = download_favicon(url, timeout_ms, cancel);
    if (data.isEmpty())
        return QString();
    return save_icon(data, file) ? file : QString();
}

} // namespace vexlo
