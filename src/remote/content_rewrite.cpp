// Article body rewriting: single forward passes over the HTML, in a fixed order, so that each
// pass sees the frame links of the passes before it and leaves them alone.
#include "content_rewrite.h"

#include "core/nav_model.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonValue>
#include <QUrl>

#include <vector>

namespace vexlo {

namespace {

const QString FRAME_FILE_NAME = QStringLiteral("视频播放器框架图.png");

const QStringList ALLOWED_IMAGE_EXTS = {
    QStringLiteral(".png"), QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".gif"),
    QStringLiteral(".bmp"), QStringLiteral(".webp"), QStringLiteral(".ico")};

// The rewriters below are single forward passes over the text (small tag and address scanners).
// Patterns with lazy ".*?" over the whole text cost time in the square of the input for unclosed
// markup (a long run of '<a href="' took tens of seconds); every search here remembers its last
// answer, so each position of the text is looked at a bounded number of times.

// The character classes of the markup rules are ASCII ones ("\\w" and "\\s" of a pattern without
// Unicode properties): a Chinese character right before "src" does not make it part of a longer name.
bool is_space(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || (u >= '\t' && u <= '\r');
}

bool is_word_char(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

bool is_word_or_dash(QChar c)
{
    return is_word_char(c) || c == QLatin1Char('-');
}

// A character that may stand in an address: not a blank, "<", ">" or a quote.
bool is_address_char(QChar c)
{
    return !is_space(c) && c != QLatin1Char('<') && c != QLatin1Char('>') && c != QLatin1Char('"') &&
           c != QLatin1Char('\'');
}

bool is_quote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

ushort ascii_lower(ushort u)
{
    return u >= 'A' && u <= 'Z' ? ushort(u + 32) : u;
}

// Whether text[at, at + lower.size()) is `lower` (ASCII, lower case) in any case.
bool ascii_ci_at(const QString &text, int at, const QString &lower)
{
    if (at < 0 || at + lower.size() > text.size())
        return false;
    const ushort *d = reinterpret_cast<const ushort *>(text.constData()) + at;
    const ushort *n = reinterpret_cast<const ushort *>(lower.constData());
    for (int k = 0; k < lower.size(); ++k) {
        if (ascii_lower(d[k]) != n[k])
            return false;
    }
    return true;
}

// The same with the lower-case needle as Latin-1 text.
inline bool ascii_ci_at(const QString &text, int at, QLatin1String lower)
{
    if (at < 0 || at + lower.size() > text.size())
        return false;
    const ushort *d = reinterpret_cast<const ushort *>(text.constData()) + at;
    for (int k = 0; k < lower.size(); ++k) {
        if (ascii_lower(d[k]) != ushort(uchar(lower.at(k).toLatin1())))
            return false;
    }
    return true;
}

// The first occurrence of an ASCII needle (given in lower case) at or after `from`, ASCII letters in
// any case; -1 when there is none. QString::indexOf with Qt::CaseInsensitive folds every character
// through the Unicode tables and costs many times more on long texts. A needle that starts with a
// character other than a letter (a tag start "<", a quote, ">") has one case of it, looked for with
// QString::indexOf(QChar), which compares many characters at a time; for a letter, a plain loop
// looks for both cases at once (so that no search runs past the answer).
int find_ascii_ci(const QString &text, const QString &needle, int from)
{
    const ushort *d = reinterpret_cast<const ushort *>(text.constData());
    const ushort *n = reinterpret_cast<const ushort *>(needle.constData());
    const int size = int(text.size());
    const int len = int(needle.size());
    if (len == 0 || from < 0)
        return from <= size ? qMax(from, 0) : -1;
    const ushort first = n[0];
    const ushort first_upper = first >= 'a' && first <= 'z' ? ushort(first - 32) : first;
    const int last_start = size - len;
    for (int i = from; i <= last_start; ++i) {
        if (d[i] != first && d[i] != first_upper) {
            if (first != first_upper)
                continue;
            i = int(text.indexOf(QChar(first), i + 1));
            if (i < 0 || i > last_start)
                return -1;
        }
        int k = 1;
        while (k < len && ascii_lower(d[i + k]) == n[k])
            ++k;
        if (k == len)
            return i;
    }
    return -1;
}

// The first occurrence of a needle at or after a position, optionally with a condition on what
// follows it. The last answer is kept: while the positions asked for do not go back past the
// earlier answer, no character is searched twice.
class Finder
{
public:
    using Accept = std::function<int(const QString &text, int at)>; // end of the match, or -1

    Finder(const QString &text, QString needle, Accept accept = Accept())
        : m_text(text), m_needle(needle.toLower()), m_accept(std::move(accept))
    {
    }

    // Start of the first accepted occurrence at or after `from`, or -1; `end` gets its end.
    int find(int from, int *end = nullptr)
    {
        if (!(m_asked >= 0 && from >= m_asked && (m_hit < 0 || m_hit >= from))) {
            m_asked = from;
            m_hit = -1;
            int at = from;
            while ((at = find_ascii_ci(m_text, m_needle, at)) >= 0) {
                const int e = m_accept ? m_accept(m_text, at) : at + int(m_needle.size());
                if (e >= 0) {
                    m_hit = at;
                    m_hit_end = e;
                    break;
                }
                ++at;
            }
        }
        if (end)
            *end = m_hit_end;
        return m_hit;
    }

private:
    const QString &m_text;
    QString m_needle;
    Accept m_accept;
    int m_asked = -1;
    int m_hit = -1;
    int m_hit_end = -1;
};

int skip_spaces(const QString &text, int at)
{
    while (at < text.size() && is_space(text.at(at)))
        ++at;
    return at;
}

// "<name" not followed by a word character or "-" (so "<img" is not "<imgx").
Finder open_tag(const QString &text, const QString &name)
{
    const int len = int(name.size()) + 1;
    return Finder(text, QLatin1Char('<') + name, [len](const QString &t, int at) {
        const int e = at + len;
        return e < t.size() && is_word_or_dash(t.at(e)) ? -1 : e;
    });
}

// "</name", blanks, ">".
Finder close_tag(const QString &text, const QString &name)
{
    const int len = int(name.size()) + 2;
    return Finder(text, QStringLiteral("</") + name, [len](const QString &t, int at) {
        const int e = skip_spaces(t, at + len);
        return e < t.size() && t.at(e) == QLatin1Char('>') ? e + 1 : -1;
    });
}

// The finders of one attribute name and of both quote characters, shared by one pass.
struct AttributeScanner
{
    AttributeScanner(const QString &text, const QString &name)
        : text(text),
          name(text, name,
               [](const QString &t, int at) { return at > 0 && is_word_or_dash(t.at(at - 1)) ? -1 : at; }),
          name_len(int(name.size())), dquote(text, QStringLiteral("\"")), squote(text, QStringLiteral("'"))
    {
    }

    // name\s*=\s*(["'])value\1 with the name starting in [from, name_limit) and the closing quote
    // before value_limit. Returns the value's start and end (without quotes) and the position after
    // the closing quote; false when there is none.
    bool quoted(int from, int name_limit, int value_limit, int *value_start, int *value_end, int *after)
    {
        int at = from;
        while (true) {
            const int n = name.find(at);
            if (n < 0 || n >= name_limit)
                return false;
            at = n + 1;
            int p = skip_spaces(text, n + name_len);
            if (p >= text.size() || text.at(p) != QLatin1Char('='))
                continue;
            p = skip_spaces(text, p + 1);
            if (p >= text.size() || !is_quote(text.at(p)))
                continue;
            Finder &closing = text.at(p) == QLatin1Char('"') ? dquote : squote;
            const int q = closing.find(p + 1);
            if (q < 0 || q >= value_limit)
                continue;
            *value_start = p + 1;
            *value_end = q;
            *after = q + 1;
            return true;
        }
    }

    // name\s*=\s*([^\s>]+), the name starting in [from, limit), the value cut at `limit`.
    bool bare(int from, int limit, int *value_start, int *value_end)
    {
        int at = from;
        while (true) {
            const int n = name.find(at);
            if (n < 0 || n >= limit)
                return false;
            at = n + 1;
            int p = skip_spaces(text, n + name_len);
            if (p >= limit || text.at(p) != QLatin1Char('='))
                continue;
            p = skip_spaces(text, p + 1);
            int e = p;
            while (e < limit && !is_space(text.at(e)) && text.at(e) != QLatin1Char('>'))
                ++e;
            if (e == p)
                continue;
            *value_start = p;
            *value_end = e;
            return true;
        }
    }

    const QString &text;
    Finder name;
    int name_len;
    Finder dquote;
    Finder squote;
};

// The source address of the iframe or video element text[start, end), or an empty string: the
// first quoted src value, else the first unquoted one.
QString element_source(const QString &text, int start, int end, AttributeScanner &src_attr)
{
    int vs = 0, ve = 0, after = 0;
    QString src;
    if (src_attr.quoted(start, end, end, &vs, &ve, &after))
        src = text.mid(vs, ve - vs);
    else if (src_attr.bare(start, end, &vs, &ve))
        src = text.mid(vs, ve - vs);
    src = src.trimmed();
    while (!src.isEmpty() && is_quote(src.at(0)))
        src.remove(0, 1);
    while (!src.isEmpty() && is_quote(src.at(src.size() - 1)))
        src.chop(1);
    if (src.startsWith(QLatin1String("//")))
        src.prepend(QLatin1String("https:"));
    return src;
}

// Every "<tag ...</tag>" element with a source becomes a video frame link; the rest stays.
QString replace_elements(const QString &html, const QString &tag, const QString &frame_picture)
{
    Finder open = open_tag(html, tag);
    Finder close = close_tag(html, tag);
    AttributeScanner src_attr(html, QStringLiteral("src"));
    QString out;
    int last = 0;
    int pos = 0;
    while (true) {
        int open_end = 0;
        const int start = open.find(pos, &open_end);
        if (start < 0)
            break;
        int end = 0;
        if (close.find(open_end, &end) < 0)
            break; // no element after this one can be closed either
        const QString src = element_source(html, start, end, src_attr);
        if (!src.isEmpty()) {
            out += html.midRef(last, start - last);
            out += video_shell(src, frame_picture);
            last = end;
        }
        pos = end;
    }
    if (last == 0)
        return html; // nothing replaced: the same (shared) text, no copy
    out += html.midRef(last);
    return out;
}

// Addresses starting with "http://" or "https://" (any case) that do not follow a quote directly
// (those are attribute values). For each, `match` gets the text, the address start, the end of its
// scheme and the end of the run of address characters, and returns the end of the address to
// replace or -1; `make` builds the replacement.
template <typename Match>
QString replace_addresses(const QString &text, const Match &match,
                          const std::function<QString(const QString &)> &make)
{
    // A plain loop over the characters: hostile text may hold an address start every few characters.
    const ushort *d = reinterpret_cast<const ushort *>(text.constData());
    const int size = int(text.size());
    QString out;
    out.reserve(size); // the memory is only touched when something is replaced
    int last = 0;
    int run_end = -1;
    for (int at = 0; at + 7 <= size; ++at) {
        // "http" in any case ("| 0x20" lower-cases ASCII letters and maps nothing else onto them).
        if ((d[at] | 0x20) != 'h' || (d[at + 1] | 0x20) != 't' || (d[at + 2] | 0x20) != 't' ||
            (d[at + 3] | 0x20) != 'p')
            continue;
        if (at > 0 && (d[at - 1] == '"' || d[at - 1] == '\''))
            continue;
        int scheme_end = at + 4;
        if ((d[scheme_end] | 0x20) == 's')
            ++scheme_end;
        if (scheme_end + 3 > size || d[scheme_end] != ':' || d[scheme_end + 1] != '/' ||
            d[scheme_end + 2] != '/')
            continue;
        scheme_end += 3;
        // Runs of address characters do not overlap: one that holds `at` is measured once.
        if (at >= run_end) {
            run_end = at;
            while (run_end < size && is_address_char(QChar(d[run_end])))
                ++run_end;
        }
        const int end = match(text, at, scheme_end, run_end);
        if (end < 0)
            continue;
        out += text.midRef(last, at - last);
        out += make(text.mid(at, end - at));
        last = end;
        at = end - 1;
    }
    if (last == 0)
        return text; // nothing replaced: the same (shared) text, no copy
    out += text.midRef(last);
    return out;
}

// Whether text[from, to) ends with "." + one of `exts` (any case), with at least one character
// between `min_dot` and the dot.
bool ends_with_extension(const QString &text, int min_dot, int to, const std::vector<QLatin1String> &exts)
{
    for (const QLatin1String &e : exts) {
        const int dot = to - int(e.size()) - 1;
        if (dot >= min_dot && text.at(dot) == QLatin1Char('.') && ascii_ci_at(text, dot + 1, e))
            return true;
    }
    return false;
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
    Finder img = open_tag(html, QStringLiteral("img"));
    Finder tag_end(html, QStringLiteral(">"));
    AttributeScanner src_attr(html, QStringLiteral("src"));
    QStringList out;
    int pos = 0;
    while (true) {
        int after_name = 0;
        const int start = img.find(pos, &after_name);
        if (start < 0)
            break;
        // The src attribute stands in the tag itself; its quoted value may run past a ">".
        const int gt = tag_end.find(after_name);
        int vs = 0, ve = 0, after = 0;
        if (src_attr.quoted(after_name, gt < 0 ? int(html.size()) : gt, int(html.size()), &vs, &ve, &after)) {
            out << html.mid(vs, ve - vs);
            pos = after;
        } else {
            pos = start + 1;
        }
    }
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
    // One pass over the address starts. A video site page (the host and path start, then at least one
    // more address character) or a video file (the path, up to the first "?", ends in a video
    // extension; a query may follow) takes the whole run of address characters, so the first start
    // of a run that matches takes it: an address is replaced once, and the link made for it is not
    // looked at again (an address inside its href would break the markup).
    static const std::vector<QLatin1String> site_prefixes{
        QLatin1String("youtube.com/watch?v="), QLatin1String("youtube.com/embed/"),
        QLatin1String("youtu.be/"), QLatin1String("bilibili.com/video/")};
    static const std::vector<QLatin1String> video_exts{QLatin1String("mp4"), QLatin1String("webm"),
                                                       QLatin1String("mov")};
    int question = -2; // first "?" at or after the last address asked about; -2 before the first
    const auto video = [&](const QString &t, int, int scheme_end, int run_end) {
        int p = scheme_end;
        if (ascii_ci_at(t, p, QLatin1String("www.")))
            p += 4;
        for (const QLatin1String &prefix : site_prefixes) {
            if (p + int(prefix.size()) < run_end && ascii_ci_at(t, p, prefix))
                return run_end;
        }
        if (question == -2 || (question >= 0 && question < scheme_end))
            question = int(t.indexOf(QLatin1Char('?'), scheme_end));
        const int q = question < 0 || question > run_end ? run_end : question;
        return ends_with_extension(t, scheme_end + 1, q, video_exts) ? run_end : -1;
    };
    return replace_addresses(html, video, make);
}

QString replace_picture_addresses(const QString &html, const VideoLinkMaker &make)
{
    // A picture address: some path ending in a picture extension, at the end of the address or
    // before a "?" that starts its query. For one run of address characters the furthest such
    // extension is found once; an address starting in the run matches when that extension lies
    // after its scheme.
    static const QStringList picture_exts{
        QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
        QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("svg"),  QStringLiteral("ico")};
    int measured_run = -1;
    int last_dot = -1; // start of the furthest extension's dot in that run
    const auto picture = [&](const QString &t, int at, int scheme_end, int run_end) {
        if (measured_run != run_end) {
            measured_run = run_end;
            last_dot = -1;
            for (int e = at; e <= run_end; ++e) {
                if (e != run_end && t.at(e) != QLatin1Char('?'))
                    continue;
                for (const QString &x : picture_exts) {
                    const int dot = e - int(x.size()) - 1;
                    if (dot > at && t.at(dot) == QLatin1Char('.') && ascii_ci_at(t, dot + 1, x))
                        last_dot = qMax(last_dot, dot);
                }
            }
        }
        return last_dot >= scheme_end + 1 ? run_end : -1;
    };
    return replace_addresses(html, picture, make);
}

QString replace_video_anchors(const QString &html, const QString &frame_picture)
{
    return replace_video_anchors(html, [&](const QString &url) { return video_shell(url, frame_picture); });
}

QString replace_video_anchors(const QString &html, const VideoLinkMaker &make)
{
    static const QStringList words = {QStringLiteral("youtube"), QStringLiteral("bilibili"),
                                      QStringLiteral("douyin"),  QStringLiteral("mp4"),
                                      QStringLiteral("webm"),    QStringLiteral("mov"),
                                      QStringLiteral("video"),   QStringLiteral("youtu.be")};
    const QString frame_stem = FRAME_FILE_NAME.left(FRAME_FILE_NAME.size() - 4);
    // "<a" followed by a blank or ">": only the tag a itself.
    Finder open(html, QStringLiteral("<a"), [](const QString &t, int at) {
        const int e = at + 2;
        return e < t.size() && (is_space(t.at(e)) || t.at(e) == QLatin1Char('>')) ? e : -1;
    });
    Finder tag_end(html, QStringLiteral(">"));
    Finder with_blank(html, QStringLiteral("<a"), [](const QString &t, int at) {
        return at + 2 < t.size() && is_space(t.at(at + 2)) ? at + 3 : -1;
    });
    Finder close = close_tag(html, QStringLiteral("a"));
    AttributeScanner href_attr(html, QStringLiteral("href"));
    QString out;
    int last = 0;
    int pos = 0;
    while (true) {
        int after_name = 0;
        const int start = open.find(pos, &after_name);
        if (start < 0)
            break;
        const int gt = tag_end.find(after_name);
        if (gt < 0)
            break; // no later anchor can end its opening tag either
        int end = 0;
        if (close.find(gt + 1, &end) < 0)
            break;
        pos = end;
        if (html.midRef(start, end - start).contains(frame_stem))
            continue;
        // The first href of an "<a" tag with a blank after "a" in the element (normally its own
        // opening tag); the quoted value ends inside the element.
        int vs = 0, ve = 0, after = 0;
        bool found = false;
        for (int tag_at = with_blank.find(start); tag_at >= 0 && tag_at < end && !found;
             tag_at = with_blank.find(tag_at + 1)) {
            const int tag_gt = tag_end.find(tag_at + 3);
            const int limit = tag_gt < 0 ? end : qMin(tag_gt, end);
            found = href_attr.quoted(tag_at + 3, limit, end, &vs, &ve, &after);
        }
        if (!found)
            continue;
        const QString url = html.mid(vs, ve - vs);
        for (const QString &w : words) {
            if (url.contains(w, Qt::CaseInsensitive)) {
                out += html.midRef(last, start - last);
                out += make(url);
                last = end;
                break;
            }
        }
    }
    if (last == 0)
        return html; // nothing replaced: the same (shared) text, no copy
    out += html.midRef(last);
    return out;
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
