// Article body rewriting: regular-expression passes over the HTML, in a fixed order, so that each
// pass sees the frame links of the passes before it and leaves them alone.
#include "content_rewrite.h"

#include "core/nav_model.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>

namespace vexlo {

namespace {

const QString FRAME_FILE_NAME = QStringLiteral("视频播放器框架图.png");

const QStringList ALLOWED_IMAGE_EXTS = {
    QStringLiteral(".png"), QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".gif"),
    QStringLiteral(".bmp"), QStringLiteral(".webp"), QStringLiteral(".ico")};

using Rx = QRegularExpression;
const Rx::PatternOptions CI_DOTALL = Rx::CaseInsensitiveOption | Rx::DotMatchesEverythingOption;

// Replaces each match of `rx` by `make(match)`; an empty result keeps the match as it was.
QString replace_each(const QString &text, const Rx &rx,
                     const std::function<QString(const QRegularExpressionMatch &)> &make)
{
    QString out;
    int last = 0;
    auto it = rx.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.midRef(last, m.capturedStart() - last);
        const QString repl = make(m);
        out += repl.isNull() ? m.captured() : repl;
        last = m.capturedEnd();
    }
    out += text.midRef(last);
    return out;
}

// The source address of an iframe or video element, or an empty string.
QString element_source(const QString &element)
{
    static const Rx quoted(QStringLiteral("(?<![\\w-])src\\s*=\\s*([\"'])(.*?)\\1"), CI_DOTALL);
    static const Rx bare(QStringLiteral("(?<![\\w-])src\\s*=\\s*([^\\s>]+)"), Rx::CaseInsensitiveOption);
    QString src;
    const auto q = quoted.match(element);
    if (q.hasMatch()) {
        src = q.captured(2);
    } else {
        const auto b = bare.match(element);
        if (b.hasMatch())
            src = b.captured(1);
    }
    src = src.trimmed();
    while (!src.isEmpty() && (src.startsWith(QLatin1Char('"')) || src.startsWith(QLatin1Char('\''))))
        src.remove(0, 1);
    while (!src.isEmpty() && (src.endsWith(QLatin1Char('"')) || src.endsWith(QLatin1Char('\''))))
        src.chop(1);
    if (src.startsWith(QLatin1String("//")))
        src.prepend(QLatin1String("https:"));
    return src;
}

QString replace_elements(const QString &html, const QString &tag, const QString &frame_picture)
{
    const Rx rx(QStringLiteral("<%1(?![\\w-]).*?</%1\\s*>").arg(tag), CI_DOTALL);
    return replace_each(html, rx, [&](const QRegularExpressionMatch &m) {
        const QString src = element_source(m.captured());
        return src.isEmpty() ? QString() : video_shell(src, frame_picture);
    });
}

} // namespace

QString escape_attribute(QString s)
{
    s.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return s;
}

QString video_frame_picture(const QString &box_dir)
{
    return QDir::fromNativeSeparators(QDir::cleanPath(box_dir + QStringLiteral("/icons/") + FRAME_FILE_NAME));
}

QString video_link(const QString &video_url, const QString &frame_picture)
{
    return QStringLiteral("<a href=\"%1\"><img src=\"%2\" "
                          "style=\"max-width:100%;border-radius:8px;border:1px solid #444;\"></a>")
        .arg(escape_attribute(video_url), escape_attribute(QDir::fromNativeSeparators(frame_picture)));
}

QString video_shell(const QString &video_url, const QString &frame_picture)
{
    return QStringLiteral("<div style=\"margin:6px;\">") + video_link(video_url, frame_picture) +
           QStringLiteral("</div>");
}

QStringList find_img_sources(const QString &html)
{
    static const Rx rx(QStringLiteral("<img(?![\\w-])[^>]*?(?<![\\w-])src\\s*=\\s*([\"'])(.*?)\\1"),
                       CI_DOTALL);
    QStringList out;
    auto it = rx.globalMatch(html);
    while (it.hasNext())
        out << it.next().captured(2);
    return out;
}

QString replace_iframes(const QString &html, const QString &frame_picture)
{
    return replace_elements(html, QStringLiteral("iframe"), frame_picture);
}

QString replace_video_tags(const QString &html, const QString &frame_picture)
{
    return replace_elements(html, QStringLiteral("video"), frame_picture);
}

QString process_video_urls(const QString &html, const QString &frame_picture)
{
    return process_video_urls(html, [&](const QString &url) { return video_shell(url, frame_picture); });
}

QString process_video_urls(const QString &html, const VideoLinkMaker &make)
{
    // An address runs up to a blank, "<", ">" or a quote; one right after a quote is an attribute.
    static const QString tail = QStringLiteral("[^\\s<>\"']");
    static const Rx youtube(
        QStringLiteral("(?<![\"'])https?://(?:www\\.)?(?:youtube\\.com/watch\\?v=|youtube\\.com/embed/|"
                       "youtu\\.be/)%1+")
            .arg(tail),
        Rx::CaseInsensitiveOption);
    static const Rx bilibili(
        QStringLiteral("(?<![\"'])https?://(?:www\\.)?bilibili\\.com/video/%1+").arg(tail),
        Rx::CaseInsensitiveOption);
    static const Rx file(
        QStringLiteral("(?<![\"'])https?://[^\\s<>\"'?]+\\.(?:mp4|webm|mov)(?:\\?%1*)?(?=[\\s<>\"']|$)")
            .arg(tail),
        Rx::CaseInsensitiveOption);
    QString out = html;
    for (const Rx *rx : {&youtube, &bilibili, &file}) {
        out = replace_each(out, *rx, [&](const QRegularExpressionMatch &m) { return make(m.captured()); });
    }
    return out;
}

QString replace_video_anchors(const QString &html, const QString &frame_picture)
{
    return replace_video_anchors(html, [&](const QString &url) { return video_shell(url, frame_picture); });
}

QString replace_video_anchors(const QString &html, const VideoLinkMaker &make)
{
    static const Rx anchor(QStringLiteral("<a(?=[\\s>])[^>]*>.*?</a\\s*>"), CI_DOTALL);
    static const Rx href(QStringLiteral("<a\\s[^>]*?(?<![\\w-])href\\s*=\\s*([\"'])(.*?)\\1"), CI_DOTALL);
    static const QStringList words = {QStringLiteral("youtube"), QStringLiteral("bilibili"),
                                      QStringLiteral("douyin"),  QStringLiteral("mp4"),
                                      QStringLiteral("webm"),    QStringLiteral("mov"),
                                      QStringLiteral("video"),   QStringLiteral("youtu.be")};
    return replace_each(html, anchor, [&](const QRegularExpressionMatch &m) {
        const QString element = m.captured();
        if (element.contains(FRAME_FILE_NAME.left(FRAME_FILE_NAME.size() - 4)))
            return QString();
        const auto h = href.match(element);
        if (!h.hasMatch())
            return QString();
        const QString url = h.captured(2);
        for (const QString &w : words) {
            if (url.contains(w, Qt::CaseInsensitive))
                return make(url);
        }
        return QString();
    });
}

QString rewrite_article(const QString &html, const QString &frame_picture, const ImageLocaliser &localise)
{
    QString body = html;
    if (localise) {
        QStringList seen;
        for (const QString &src : find_img_sources(html)) {
            if (!src.startsWith(QLatin1String("http")) || seen.contains(src))
                continue;
            seen << src;
            const QString local = localise(src);
            if (!local.isEmpty())
                body.replace(src, local);
        }
    }
    body = replace_iframes(body, frame_picture);
    body = replace_video_tags(body, frame_picture);
    body = process_video_urls(body, frame_picture);
    body = replace_video_anchors(body, frame_picture);
    return body;
}

QStringList allowed_image_extensions()
{
    return ALLOWED_IMAGE_EXTS;
}

QString image_cache_base(const QString &url)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex().left(12));
}

QString image_extension_from_url(const QString &url)
{
    QString path = url.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    const QString segment = path.section(QLatin1Char('/'), -1);
    const int dot = segment.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    const QString ext = segment.mid(dot).toLower();
    return ALLOWED_IMAGE_EXTS.contains(ext) ? ext : QString();
}

QString image_extension_from_bytes(const QByteArray &b)
{
    if (b.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral(".png");
    if (b.startsWith("\xff\xd8\xff"))
        return QStringLiteral(".jpg");
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a"))
        return QStringLiteral(".gif");
    if (b.startsWith("BM") && b.size() > 14)
        return QStringLiteral(".bmp");
    if (b.size() > 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP")
        return QStringLiteral(".webp");
    if (b.startsWith(QByteArray("\x00\x00\x01\x00", 4)))
        return QStringLiteral(".ico");
    return QString();
}

QString image_cache_name(const QString &url, const QByteArray &bytes)
{
    const QString sniffed = image_extension_from_bytes(bytes);
    if (!bytes.isNull() && sniffed.isEmpty())
        return QString();
    QString ext = image_extension_from_url(url);
    if (ext.isEmpty())
        ext = sniffed;
    if (ext.isEmpty())
        return QString();
    return image_cache_base(url) + ext;
}

QJsonObject post_from_item(const QJsonObject &item)
{
    const QString date = json_string(item.value(QStringLiteral("date")));
    return QJsonObject{
        {QStringLiteral("id"), QStringLiteral("sync-") + json_string(item.value(QStringLiteral("id")))},
        {QStringLiteral("title"), json_string(item.value(QStringLiteral("title")))},
        {QStringLiteral("content"), json_string(item.value(QStringLiteral("content")))},
        {QStringLiteral("tags"), QJsonArray()},
        {QStringLiteral("tags_str"), QString()},
        {QStringLiteral("source_url"), QString()},
        {QStringLiteral("created_at"), date},
        {QStringLiteral("updated_at"), date}};
}

QJsonArray posts_from_response(const QJsonObject &response)
{
    QJsonArray out;
    for (const QJsonValue &col : response.value(QStringLiteral("columns")).toArray()) {
        for (const QJsonValue &item : col.toObject().value(QStringLiteral("items")).toArray()) {
            if (item.isObject())
                out.append(post_from_item(item.toObject()));
        }
    }
    return out;
}

} // namespace vexlo
