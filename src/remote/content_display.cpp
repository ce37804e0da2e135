#include "content_display.h"

#include "content_rewrite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace vexlo {

namespace {

QString html_escape(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

QString display_picture_dir(const QString &box_dir)
{
    return QDir::cleanPath(box_dir + QStringLiteral("/用户图标/cache"));
}

QString display_picture_name(const QString &url)
{
    const QString md5 =
        QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex().left(12));
    const QString bare = url.section(QLatin1Char('?'), 0, 0).toLower();
    static const QStringList exts{QStringLiteral(".png"), QStringLiteral(".jpg"),  QStringLiteral(".jpeg"),
                                  QStringLiteral(".gif"), QStringLiteral(".webp"), QStringLiteral(".bmp"),
                                  QStringLiteral(".ico")};
    for (const QString &e : exts)
        if (bare.contains(e))
            return md5 + e;
    return md5 + QStringLiteral(".png");
}

QString process_content_urls(const QString &html, const QString &box_dir)
{
    if (html.isEmpty())
        return html;
    static const QRegularExpression picture(
        QStringLiteral("(?<![\"'])https?://[^\\s<>\"']+?\\.(?:png|jpe?g|gif|webp|bmp|svg|ico)"
                       "(?:\\?[^\\s<>\"']*)?(?=[\\s<>\"']|$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QString dir = display_picture_dir(box_dir);
    QString out;
    int last = 0;
    auto it = picture.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += html.midRef(last, m.capturedStart() - last);
        const QString url = m.captured();
        const QString local = dir + QLatin1Char('/') + display_picture_name(url);
        if (QFileInfo(local).isFile()) {
            out += QStringLiteral("<img src=\"%1\" style=\"max-width:100%;\">").arg(escape_attribute(local));
        } else {
            out += QStringLiteral("<a href=\"%1\">📷 图片: %2…</a>")
                       .arg(escape_attribute(url), html_escape(url.left(60)));
        }
        last = m.capturedEnd();
    }
    out += html.midRef(last);

    const QString frame = video_frame_picture(box_dir);
    const auto link = [&](const QString &url) { return video_link(url, frame); };
    out = process_video_urls(out, link);
    return replace_video_anchors(out, link);
}

QString strip_html(const QString &html, int max_length)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString text = html;
    text.remove(tag);
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    if (text.size() > max_length)
        text = text.left(max_length) + QStringLiteral("…");
    return text.trimmed();
}

} // namespace vexlo
