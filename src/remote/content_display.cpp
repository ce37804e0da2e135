/*
 * Prepares server HTML for display, and separately reduces it to a plain-text preview. For
 * display, three rewrites run in turn, each on the result of the one before. A picture's local
 * copy is found only by a file name computed from its address, so whatever fills that folder must
 * use the same naming. Nothing is downloaded here.
 */
#include "content_display.h"

#include "content_rewrite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace vexlo {

namespace {

// Escapes "&" too, which escape_attribute leaves as it is, so an address shown as link text reads
// as it was written.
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
    // The hash covers the address with its query, so "a.png?v=1" and "a.png?v=2" get different
    // names.
    const QString md5 =
        QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex().left(12));
    const QString bare = url.section(QLatin1Char('?'), 0, 0).toLower();
    static const QStringList exts{QStringLiteral(".png"), QStringLiteral(".jpg"),  QStringLiteral(".jpeg"),
                                  QStringLiteral(".gif"), QStringLiteral(".webp"), QStringLiteral(".bmp"),
                                  QStringLiteral(".ico")};
    // List order decides, not position: "a.gif.png" gets ".png". An ".svg" address, which the
    // picture pass accepts, falls through to ".png".
    for (const QString &e : exts)
        if (bare.contains(e))
            return md5 + e;
    return md5 + QStringLiteral(".png");
}

QString process_content_urls(const QString &html, const QString &box_dir)
{
    if (html.isEmpty())
        return html;
    const QString dir = display_picture_dir(box_dir);
    QString out = replace_picture_addresses(html, [&](const QString &url) {
        const QString local = dir + QLatin1Char('/') + display_picture_name(url);
        if (QFileInfo(local).isFile())
            return QStringLiteral("<img src=\"%1\" style=\"max-width:100%;\">").arg(escape_attribute(local));
        // Both values go into one arg() call, so a percent code in the address, such as "%20", is
        // not taken for a place marker.
        return QStringLiteral("<a href=\"%1\">📷 图片: %2…</a>")
            .arg(escape_attribute(url), html_escape(url.left(60)));
    });

    const QString frame = video_frame_picture(box_dir);
    const auto link = [&](const QString &url) { return video_link(url, frame); };
    out = process_video_urls(out, link);
    // Must come last: it skips anchors that hold the frame picture's name, so the links made by
    // the pass before are not replaced again.
    return replace_video_anchors(out, link);
}

QString strip_html(const QString &html, int max_length)
{
    // Tags ("<" up to the next ">") removed in one pass; a "<" that no ">" follows ends the text's
    // tags, and it stays with the rest, as the text it is.
    QString text;
    text.reserve(html.size());
    int pos = 0;
    while (pos < html.size()) {
        const int lt = html.indexOf(QLatin1Char('<'), pos);
        if (lt < 0)
            break;
        const int gt = html.indexOf(QLatin1Char('>'), lt + 1);
        if (gt < 0)
            break;
        text += html.midRef(pos, lt - pos);
        pos = gt + 1;
    }
    text += html.midRef(pos);
    // The five entities decoded in one pass: what one of them decodes to is never decoded again
    // ("&amp;quot;" is the text "&quot;").
    static const struct
    {
        QLatin1String entity;
        QChar character;
    } entities[] = {{QLatin1String("&nbsp;"), QLatin1Char(' ')},
                    {QLatin1String("&lt;"), QLatin1Char('<')},
                    {QLatin1String("&gt;"), QLatin1Char('>')},
                    {QLatin1String("&amp;"), QLatin1Char('&')},
                    {QLatin1String("&quot;"), QLatin1Char('"')}};
    int amp = text.indexOf(QLatin1Char('&'));
    if (amp >= 0) {
        QString decoded;
        decoded.reserve(text.size());
        int last = 0;
        for (; amp >= 0; amp = text.indexOf(QLatin1Char('&'), amp + 1)) {
            for (const auto &e : entities) {
                if (text.midRef(amp, e.entity.size()) == e.entity) {
                    decoded += text.midRef(last, amp - last);
                    decoded += e.character;
                    last = amp + int(e.entity.size());
                    // The loop searches on from amp + 1, which is then the first character after
                    // the entity. In "&lt;&gt;" the first match sets last to 4 and amp to 3, so
                    // the second is found at 4.
                    amp = last - 1;
                    break;
                }
            }
        }
        decoded += text.midRef(last);
        text = decoded;
    }
    // The cut comes before the trim, so leading blanks count towards the limit. With 120, a text
    // of 121 characters becomes 120 plus "…".
    if (text.size() > max_length)
        text = text.left(max_length) + QStringLiteral("…");
    return text.trimmed();
}

} // namespace vexlo
