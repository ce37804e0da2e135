// Message markup, reply links, picture cache names and the page document of the message board.
#include "message_render.h"

#include "account_http.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QUrl>

#include <functional>

namespace vexlo::account {

namespace {

// Turns a tree of comments into one HTML document, escaping the names, times and text that people
// wrote. build_doc walks the roots and their replies; message bodies go through render_text,
// pictures through picture_source, and reply buttons through make_reply_link, which
// read_reply_link undoes when given the link again. A picture's cache file is named after its
// absolute address, so picture_addresses, which lists the pictures of a tree, has to build
// addresses the same way as the rendering. No state is kept between calls beyond constant tables
// and patterns; folders and the base address arrive in RenderContext.
QString escape_html(const QString &text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Plain text as HTML: escaped, line breaks as br.
QString text_html(const QString &text)
{
    // Escaping comes first: done after the replacement, it would turn the inserted break tags into
    // visible text.
    QString out = escape_html(text);
    out.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return out;
}

bool is_web_address(const QString &address)
{
    return address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString emoji_source(const RenderContext &ctx, const QString &file)
{
    const QString local = QDir(ctx.emoji_dir).filePath(file);
    // An empty emoji_dir has to be ruled out explicitly, because QDir would then look in the
    // working directory and could pick up a file of the same name there.
    if (!ctx.emoji_dir.isEmpty() && QFileInfo::exists(local))
        return QUrl::fromLocalFile(local).toString();
    return imgproxy(ctx.content_base, ctx.content_base + QStringLiteral("/static/images/") + file);
}

} // namespace

// The position in the list makes the file name: "Kiss" is first and gets t_0001.gif, "88" is
// eighth and gets t_0008.gif. New names belong at the end, since one inserted earlier would shift
// the picture of each name after it. Names must also fit the 1 to 8 characters that render_text
// accepts between brackets.
const QList<QPair<QString, QString>> &emoji_table()
{
    static const QList<QPair<QString, QString>> table = [] {
        const QStringList names{
            QStringLiteral("Kiss"),     QStringLiteral("Love"),     QStringLiteral("Yeah"),
            QStringLiteral("啊！"),     QStringLiteral("背扭"),     QStringLiteral("顶"),
            QStringLiteral("抖胸"),     QStringLiteral("88"),       QStringLiteral("汗"),
            QStringLiteral("瞌睡"),     QStringLiteral("鲁拉"),     QStringLiteral("拍砖"),
            QStringLiteral("揉脸"),     QStringLiteral("生日快乐"), QStringLiteral("摊手"),
            QStringLiteral("睡觉"),     QStringLiteral("瘫坐"),     QStringLiteral("无聊"),
            QStringLiteral("星星闪"),   QStringLiteral("旋转"),     QStringLiteral("也不行"),
            QStringLiteral("郁闷"),     QStringLiteral("正Music"),  QStringLiteral("抓墙"),
            QStringLiteral("撞墙至死"), QStringLiteral("歪头"),     QStringLiteral("戳眼"),
            QStringLiteral("飘过"),     QStringLiteral("互相拍砖"), QStringLiteral("砍死你"),
            QStringLiteral("扔桌子"),   QStringLiteral("少林寺"),   QStringLiteral("什么？"),
            QStringLiteral("转头"),     QStringLiteral("我爱牛奶"), QStringLiteral("我踢"),
            QStringLiteral("摇晃"),     QStringLiteral("晕厥"),     QStringLiteral("在笼子里"),
            QStringLiteral("震荡")};
        QList<QPair<QString, QString>> t;
        for (int i = 0; i < names.size(); ++i)
            t.append(qMakePair(names.at(i), QStringLiteral("t_%1.gif").arg(i + 1, 4, 10, QLatin1Char('0'))));
        return t;
    }();
    return table;
}

// The match is exact, case included. An empty result is how render_text tells ordinary text in
// brackets from an emoji.
QString emoji_file(const QString &name)
{
    for (const auto &e : emoji_table())
        if (e.first == name)
            return e.second;
    return QString();
}

// Gives an empty string for blank input and for refused schemes, so callers have to check for
// that. "img/a.png" and "/img/a.png" both end up as content_base followed by "/img/a.png".
QString absolute_address(const QString &address, const QString &content_base)
{
    const QString a = address.trimmed();
    if (a.isEmpty() || is_web_address(a))
        return a;
    // Any other scheme (javascript:, file:, data:, …) is nothing the board shows or fetches.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    // Only a colon before the first slash counts as a scheme: "img/a:b.png" passes as a relative
    // path, while "a:b.png" is refused.
    if (scheme.match(a).hasMatch())
        return QString();
    // Has to be tested before the single slash, which would match too and put content_base in
    // front of an address that names its own host.
    if (a.startsWith(QLatin1String("//")))
        return QStringLiteral("https:") + a;
    if (a.startsWith(QLatin1Char('/')))
        return content_base + a;
    return content_base + QLatin1Char('/') + a;
}

// The name is the first 12 hex digits of the MD5 of the whole address plus a known picture
// extension. The query is part of the hash, so "a.png?v=1" and "a.png?v=2" get different files,
// both ending in .png.
QString cache_file_name(const QString &address)
{
    const QByteArray md5 = QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Md5).toHex();
    QString path = address.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    const int scheme = path.indexOf(QLatin1String("://"));
    // Skips scheme and host, so that a dot in the host of an address without a path is not taken
    // for the start of an extension.
    if (scheme >= 0) {
        const int slash = path.indexOf(QLatin1Char('/'), scheme + 3);
        path = slash < 0 ? QString() : path.mid(slash);
    }
    const QString last = path.section(QLatin1Char('/'), -1);
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    QString ext = dot < 0 ? QString() : last.mid(dot).toLower();
    static const QStringList allowed{QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                     QStringLiteral(".gif"), QStringLiteral(".bmp"), QStringLiteral(".webp")};
    // Addresses without a listed extension, such as one ending in "show.php", are stored as .jpg,
    // so the extension does not prove the format of the content.
    if (!allowed.contains(ext))
        ext = QStringLiteral(".jpg");
    return QString::fromLatin1(md5.left(12)) + ext;
}

// The address must already be absolute: the file name is a hash of the exact string, so a relative
// spelling of the same picture would look for another file. Only the existence of the file is
// checked, not whether it can be read as a picture.
QString cached_picture(const RenderContext &ctx, const QString &address)
{
    if (ctx.cache_dir.isEmpty() || address.isEmpty())
        return QString();
    const QString file = QDir(ctx.cache_dir).filePath(cache_file_name(address));
    return QFileInfo::exists(file) ? file : QString();
}

namespace {

// The width a picture is shown at: never wider than `limit`, and a cached picture that is narrower
// keeps its own width rather than being blown up.
int shown_width(const RenderContext &ctx, const QString &address, int limit)
{
    const QString cached = cached_picture(ctx, address);
    // Until the picture is in the cache its size is unknown, so the full limit is used; a later
    // rendering may show it narrower.
    if (cached.isEmpty())
        return limit;
    const int natural = QImageReader(cached).size().width(); // reads the header only
    // An unreadable file reports a width of -1 and falls back to the limit. With a limit of 600, a
    // picture 300 wide stays at 300 and one 900 wide is shown at 600.
    return natural > 0 ? qMin(natural, limit) : limit;
}

} // namespace

// Takes relative and absolute addresses alike. A cached copy wins; otherwise the address goes
// through imgproxy, so rendering again after a download switches the picture to the local file.
QString picture_source(const RenderContext &ctx, const QString &address)
{
    const QString abs = absolute_address(address, ctx.content_base);
    const QString cached = cached_picture(ctx, abs);
    if (!cached.isEmpty())
        return QUrl::fromLocalFile(cached).toString();
    return imgproxy(ctx.content_base, abs);
}

// The fields are joined by line breaks in the order id, reply address, name. The name is last
// because it is the only field that may itself contain a line break; read_reply_link depends on
// this order.
QString make_reply_link(const QString &id, const QString &reply_url, const QString &name)
{
    const QByteArray payload = (id + QLatin1Char('\n') + reply_url + QLatin1Char('\n') + name).toUtf8();
    return QStringLiteral("vxloreply://") +
           QString::fromLatin1(
               payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::KeepTrailingEquals));
}

std::optional<ReplyTarget> read_reply_link(const QString &link)
{
    static const QString prefix = QStringLiteral("vxloreply://");
    if (!link.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    QString b64 = link.mid(prefix.size());
    b64.replace(QLatin1String("%3D"), QLatin1String("="), Qt::CaseInsensitive);
    // The URL-safe base64 alphabet uses "-" and "_" and has no slash, so this cannot cut off part
    // of the payload.
    while (b64.endsWith(QLatin1Char('/')))
        b64.chop(1); // some URL handling adds a trailing slash to an address without a path
    const auto decoded = QByteArray::fromBase64Encoding(
        b64.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || b64.isEmpty())
        return std::nullopt;
    const QString text = QString::fromUtf8(*decoded);
    const QStringList parts = text.split(QLatin1Char('\n'));
    // Empty fields still count as parts, so a link with an empty reply address or name is
    // accepted; only a payload with fewer than two line breaks is rejected.
    if (parts.size() < 3)
        return std::nullopt;
    ReplyTarget t;
    t.id = parts.at(0);
    t.reply_url = parts.at(1);
    // Puts a name with line breaks together again: the parts "7", "/r", "A", "B" give the name
    // "A", line break, "B".
    t.name = parts.mid(2).join(QLatin1Char('\n'));
    return t;
}

QString render_text(const QString &text, int picture_width, const RenderContext &ctx)
{
    // One pass over the raw text, so that what one rule produced is never read by another (an
    // address inside a picture mark is not linked twice).
    static const QRegularExpression re(
        QStringLiteral("!\\[(?<alt>[^\\]\\n]*)\\]\\((?<pic>[^\\s)]+)\\)"
                       "|\\[(?:[Mm][Ee][Dd][Ii][Aa]|视频)\\]\\((?<media>[^\\s)]+)\\)"
                       "|\\[(?<emoji>[^\\[\\]\\n]{1,8})\\]"
                       "|(?<url>https?://[^\\s<>\"')\\]]+)"));
    QString out;
    int pos = 0;
    // Where several rules could match at one position, the first in the pattern wins. So
    // "[media](x)" becomes a media link before the emoji rule can take "[media]" alone.
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // pos is the end of what has been written out. Each round first adds the plain text
        // between pos and the match, escaped, so nothing is lost or written twice.
        out += text_html(text.mid(pos, m.capturedStart() - pos));
        pos = m.capturedEnd();
        const QString whole = m.captured(0);
        // A group that took no part in the match starts at -1, which shows which of the rules
        // applied.
        if (m.capturedStart(QStringLiteral("pic")) >= 0) {
            const QString address = absolute_address(m.captured(QStringLiteral("pic")), ctx.content_base);
            // A refused scheme leaves the whole mark visible as the text that was typed.
            if (address.isEmpty()) {
                out += text_html(whole);
                continue;
            }
            // One multi-argument arg(): a percent-encoded address must not be read as a place marker.
            const QString img = QStringLiteral("<img src=\"%1\" width=\"%2\" alt=\"%3\">")
                                    .arg(escape_html(picture_source(ctx, address)),
                                         QString::number(shown_width(ctx, address, picture_width)),
                                         escape_html(m.captured(QStringLiteral("alt"))));
            // The link leads to the picture's own address even when the image shown comes from the
            // cache or the proxy.
            out += is_web_address(address)
                       ? QStringLiteral("<a href=\"%1\">%2</a>").arg(escape_html(address), img)
                       : img;
        } else if (m.capturedStart(QStringLiteral("media")) >= 0) {
            const QString address = absolute_address(m.captured(QStringLiteral("media")), ctx.content_base);
            if (address.isEmpty()) {
                out += text_html(whole);
                continue;
            }
            out += QStringLiteral("<a href=\"%1\" style=\"color:#2196F3;\">[媒体] 点击查看</a>")
                       .arg(escape_html(address));
        } else if (m.capturedStart(QStringLiteral("emoji")) >= 0) {
            const QString file = emoji_file(m.captured(QStringLiteral("emoji")));
            if (file.isEmpty()) {
                // Not an emoji: the brackets stay text, and what is inside is read again.
                out += text_html(QStringLiteral("["));
                // For "[hello]" only the bracket is written, pos becomes 1 and "hello]" is
                // searched afresh. The new iterator is needed because the old one would go on
                // after the closing bracket. pos grows by at least one each time, so the loop
                // ends.
                pos = m.capturedStart() + 1;
                it = re.globalMatch(text, pos);
                continue;
            }
            out += QStringLiteral("<img src=\"%1\" width=\"48\" height=\"48\" style=\"vertical-align: "
                                  "middle;\" alt=\"%2\">")
                       .arg(escape_html(emoji_source(ctx, file)), escape_html(whole));
        } else {
            const int at = m.capturedStart();
            // An address right after an equals sign or a quote, as in pasted HTML attributes,
            // stays plain text. At the start of the text the null character matches none of the
            // three.
            const QChar before = at > 0 ? text.at(at - 1) : QChar();
            if (before == QLatin1Char('=') || before == QLatin1Char('"') || before == QLatin1Char('\''))
                out += text_html(whole);
            else
                out += QStringLiteral("<a href=\"%1\">%1</a>").arg(escape_html(whole));
        }
    }
    out += text_html(text.mid(pos));
    return out;
}

namespace {

QString avatar_html(const CommentNode &n, const RenderContext &ctx)
{
    // The placeholder takes the same 38 by 38 space as a real avatar, so the names beside it line
    // up.
    if (n.avatar.isEmpty())
        return QStringLiteral(
            "<table cellspacing=\"0\" cellpadding=\"0\" style=\"background-color:#dddddd;\">"
            "<tr><td width=\"38\" height=\"38\" align=\"center\" valign=\"middle\" "
            "style=\"font-size:20px;\">👤</td></tr></table>");
    return QStringLiteral("<img src=\"%1\" width=\"38\" height=\"38\">")
        .arg(escape_html(picture_source(ctx, n.avatar)));
}

// For display only: reply_button puts the raw name into the link, so a reply to a nameless comment
// carries an empty name.
QString name_of(const CommentNode &n)
{
    return n.name.isEmpty() ? QStringLiteral("游客") : n.name;
}

QString reply_button(const CommentNode &n)
{
    return QStringLiteral("<div style=\"margin-top:6px;\"><a href=\"%1\" style=\"text-decoration:none;\">"
                          "<span style=\"background-color:#2196F3; color:#ffffff; font-weight:bold; "
                          "font-size:12px;\">&nbsp; ↙ 回复 &nbsp;</span></a></div>")
        .arg(escape_html(make_reply_link(n.id, n.reply_url, n.name)));
}

QString message_html(const CommentNode &n, int width, const RenderContext &ctx)
{
    // The rendered message must stay the only value filled in here. A second chained arg() would
    // take a "%1" typed by a user, or one in an encoded address, for a place marker.
    return QStringLiteral("<div style=\"font-size:13px; color:#333333; margin-top:6px;\">%1</div>")
        .arg(render_text(n.text, width, ctx));
}

// Calls itself for the answers and places them inside its own cell, so each level moves 20 pixels
// further in. The picture width is passed down unchanged and does not shrink with depth.
QString reply_html(const CommentNode &n, int width, const RenderContext &ctx)
{
    QString children;
    for (const CommentNode &c : n.children)
        children += reply_html(c, width, ctx);
    QString out =
        QStringLiteral(
            "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" style=\"margin-top:6px;\">"
            "<tr><td width=\"3\" style=\"background-color:#4CAF50;\"></td>"
            "<td style=\"background-color:#f7f7f7; padding:6px 8px;\">"
            "<span style=\"color:#888888; font-size:12px;\">回复</span>&nbsp;"
            "<b style=\"color:#333333;\">%1</b>&nbsp;&nbsp;<span style=\"color:#999999;\">%2</span>")
            .arg(escape_html(name_of(n)), escape_html(n.time));
    out += message_html(n, width, ctx) + reply_button(n);
    if (!children.isEmpty())
        out += QStringLiteral("<div style=\"margin-left:20px;\">%1</div>").arg(children);
    out += QStringLiteral("</td></tr></table>");
    return out;
}

} // namespace

QString build_doc(const std::vector<CommentNode> &roots, int picture_width, const RenderContext &ctx)
{
    if (roots.empty())
        return QStringLiteral(
            "<html><body style=\"font-family:'Microsoft YaHei'; font-size:13px;\">"
            "<p align=\"center\" style=\"color:#999999; margin-top:40px;\">还没有留言，来抢沙发~</p>"
            "</body></html>");
    QString out = QStringLiteral("<html><body style=\"font-family:'Microsoft YaHei'; font-size:13px;\">");
    for (const CommentNode &n : roots) {
        out += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"10\" border=\"1\" "
                              "style=\"border-color:#e8e8e8; border-style:solid; background-color:#ffffff; "
                              "margin-bottom:8px;\"><tr><td style=\"border-color:#e8e8e8;\">");
        // All three values go into one arg() call, so percent signs in an avatar address or a name
        // are not read as place markers.
        out += QStringLiteral(
                   "<table cellspacing=\"0\" cellpadding=\"0\"><tr><td valign=\"middle\">%1</td>"
                   "<td valign=\"middle\" style=\"padding-left:8px;\"><b style=\"color:#333333;\">%2</b>"
                   "&nbsp;&nbsp;<span style=\"color:#999999;\">%3</span></td></tr></table>")
                   .arg(avatar_html(n, ctx), escape_html(name_of(n)), escape_html(n.time));
        out += message_html(n, picture_width, ctx) + reply_button(n);
        // The first level of replies is indented by 36 pixels here; deeper levels add their own
        // indent in reply_html.
        if (!n.children.empty()) {
            QString replies;
            for (const CommentNode &c : n.children)
                replies += reply_html(c, picture_width, ctx);
            out += QStringLiteral("<div style=\"margin-left:36px;\">%1</div>").arg(replies);
        }
        out += QStringLiteral("</td></tr></table>");
    }
    out += QStringLiteral("</body></html>");
    return out;
}

int picture_width_for(int viewport_width)
{
    // Leaves 60 pixels beside the picture and keeps the result between 240 and 600: a view of 500
    // gives 440, one of 800 gives 600. Below 300 the lower bound holds, even if the view is
    // narrower than the picture.
    return qMax(240, qMin(600, viewport_width - 60));
}

// Lists avatars and message pictures in document order, parents before their replies, each address
// once. Emoji and media links are not included.
QStringList picture_addresses(const std::vector<CommentNode> &roots, const QString &content_base)
{
    // Has to accept the same picture marks as the first rule in render_text; if the two drift
    // apart, pictures are shown that are not listed here, or the reverse.
    static const QRegularExpression pic(QStringLiteral("!\\[[^\\]\\n]*\\]\\(([^\\s)]+)\\)"));
    QStringList out;
    std::function<void(const CommentNode &)> walk = [&](const CommentNode &n) {
        auto add = [&](const QString &a) {
            const QString abs = absolute_address(a, content_base);
            // Drops missing avatars and refused schemes, both of which arrive as an empty string,
            // and repeats such as the avatar of someone who wrote several comments.
            if (!abs.isEmpty() && !out.contains(abs))
                out << abs;
        };
        add(n.avatar);
        auto it = pic.globalMatch(n.text);
        while (it.hasNext())
            add(it.next().captured(1));
        for (const CommentNode &c : n.children)
            walk(c);
    };
    for (const CommentNode &r : roots)
        walk(r);
    return out;
}

} // namespace vexlo::account
