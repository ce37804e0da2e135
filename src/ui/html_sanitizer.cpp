// Server HTML through gumbo's parser and back out through a whitelist, without recursion: a page of
// a million nested elements walks an explicit stack.
#include "html_sanitizer.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QTextDocument> // Qt::mightBeRichText
#include <QUrl>

#include <gumbo.h>

#include <cstring>
#include <string>
#include <vector>

namespace vexlo {

const char16_t *const SANITIZE_TRUNCATED_NOTICE = u"…（内容过长，已截断）";

namespace {

// How an element is written.
enum class Rule {
    Keep,   // the element with its allowed attributes
    Unwrap, // its content without its tags
    Drop,   // neither tags nor content
};

Rule rule_for(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_I:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_U:
    case GUMBO_TAG_S:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_DEL:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_VAR:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_DFN:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_CAPTION:
        return Rule::Keep;
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
        return Rule::Drop;
    default:
        return Rule::Unwrap;
    }
}

bool is_void(GumboTag tag)
{
    return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_HR || tag == GUMBO_TAG_IMG;
}

// Elements after which flattened text needs a separator, so that cells and lines do not run together.
bool is_block(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_TABLE:
        return true;
    default:
        return false;
    }
}

// Qt's line layout takes quadratic time over a word that does not fit a line: a run of tens of
// thousands of characters without a break opportunity froze the view. Such runs get an invisible
// break opportunity (U+200B) every LONG_RUN characters; CJK text breaks anywhere already.
constexpr int LONG_RUN = 64;

void append_escaped(std::string &out, const char *text, size_t length, bool attribute, int *run = nullptr)
{
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (run) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                *run = 0;
            } else if ((u & 0xC0) != 0x80 && ++*run > LONG_RUN) {
                out += "\xE2\x80\x8B";
                *run = 1;
            }
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            if (attribute)
                out += "&quot;";
            else
                out += c;
            break;
        case '\0':
            break;
        default:
            out += c;
        }
    }
}

bool is_number(const char *value, size_t max_digits)
{
    const size_t n = std::strlen(value);
    if (n == 0 || n > max_digits)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (value[i] < '0' || value[i] > '9')
            return false;
    }
    return true;
}

// A size: a number of pixels up to 4 digits, or a percentage.
bool is_size(const char *value)
{
    const size_t n = std::strlen(value);
    if (n >= 2 && value[n - 1] == '%') {
        std::string digits(value, n - 1);
        return is_number(digits.c_str(), 3);
    }
    return is_number(value, 4);
}

bool is_colour(const char *value)
{
    const size_t n = std::strlen(value);
    if (n == 0 || n > 32)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = value[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#'))
            return false;
    }
    return true;
}

QString lower_scheme(const char *value)
{
    const QString v = QString::fromUtf8(value).trimmed();
    const int colon = v.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return QString();
    const QString scheme = v.left(colon).toLower();
    for (const QChar c : scheme) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') ||
              c == QLatin1Char('.')))
            return QString(); // "C:\…" or text with a colon: no scheme
    }
    return scheme;
}

bool link_allowed(const char *value)
{
    const QString scheme = lower_scheme(value);
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

// Pictures come from the web (fetched, if at all, by the program itself) or from the program's own
// cache as local files; which local files load is the view's decision. Inline data is refused: it
// can be any size.
bool image_allowed(const char *value)
{
    const QString scheme = lower_scheme(value);
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("file"))
        return true;
    return scheme.isEmpty() && value[0] == '/';
}

// Inline styles of Qt's rich text load nothing by themselves except through url(); anything that
// names another resource or looks like script is dropped whole.
bool style_allowed(const char *value)
{
    const size_t n = std::strlen(value);
    if (n > 600)
        return false;
    const QByteArray lower = QByteArray(value, int(n)).toLower();
    return !lower.contains("url(") && !lower.contains("expression") && !lower.contains("@import") &&
           !lower.contains("javascript:") && !lower.contains('\\') && !lower.contains("behavior");
}

bool attribute_allowed(GumboTag tag, const char *name, const char *value)
{
    if (std::strcmp(name, "style") == 0)
        return style_allowed(value);
    if (std::strcmp(name, "title") == 0 || std::strcmp(name, "dir") == 0)
        return std::strlen(value) <= 500;
    if (std::strcmp(name, "align") == 0 || std::strcmp(name, "valign") == 0)
        return is_colour(value); // a plain word
    switch (tag) {
    case GUMBO_TAG_A:
        return (std::strcmp(name, "href") == 0 && std::strlen(value) <= 4096 && link_allowed(value)) ||
               (std::strcmp(name, "name") == 0 && std::strlen(value) <= 200);
    case GUMBO_TAG_IMG:
        if (std::strcmp(name, "src") == 0)
            return std::strlen(value) <= 4096 && image_allowed(value);
        if (std::strcmp(name, "alt") == 0)
            return std::strlen(value) <= 500;
        return (std::strcmp(name, "width") == 0 || std::strcmp(name, "height") == 0) && is_size(value);
    case GUMBO_TAG_FONT:
        return ((std::strcmp(name, "color") == 0 || std::strcmp(name, "face") == 0) && is_colour(value)) ||
               (std::strcmp(name, "size") == 0 && std::strlen(value) <= 2);
    case GUMBO_TAG_OL:
        return (std::strcmp(name, "start") == 0 && is_number(value, 6)) ||
               (std::strcmp(name, "type") == 0 && std::strlen(value) == 1);
    case GUMBO_TAG_TABLE:
        return ((std::strcmp(name, "border") == 0 || std::strcmp(name, "cellpadding") == 0 ||
                 std::strcmp(name, "cellspacing") == 0) &&
                is_number(value, 2)) ||
               (std::strcmp(name, "width") == 0 && is_size(value)) ||
               (std::strcmp(name, "bgcolor") == 0 && is_colour(value));
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
        return ((std::strcmp(name, "colspan") == 0 || std::strcmp(name, "rowspan") == 0) &&
                is_number(value, 2)) ||
               ((std::strcmp(name, "width") == 0 || std::strcmp(name, "height") == 0) && is_size(value)) ||
               (std::strcmp(name, "bgcolor") == 0 && is_colour(value)) ||
               (std::strcmp(name, "nowrap") == 0 && std::strlen(value) <= 10);
    case GUMBO_TAG_TR:
        return std::strcmp(name, "bgcolor") == 0 && is_colour(value);
    default:
        return false;
    }
}

struct Frame
{
    const GumboNode *node;
    unsigned next_child = 0;
    bool wrote_tag = false; // the end tag is due when the frame ends
    bool flat = false;      // only text is written inside
    bool table = false;
};

class Writer
{
public:
    explicit Writer(const SanitizeLimits &limits) : m_limits(limits), m_text_only(limits.text_only) {}

    std::string run(const GumboNode *root)
    {
        std::vector<Frame> stack;
        stack.push_back(Frame{root});
        stack.back().flat = m_text_only;
        int table_depth = 0;
        while (!stack.empty()) {
            Frame &top = stack.back();
            const GumboNode *node = top.node;
            const GumboVector *children =
                node->type == GUMBO_NODE_ELEMENT ? &node->v.element.children : &node->v.document.children;
            if (m_full || top.next_child >= children->length) {
                if (top.wrote_tag)
                    end_tag(node->v.element.tag);
                else if (top.flat && node->type == GUMBO_NODE_ELEMENT && is_block(node->v.element.tag))
                    separator();
                if (top.table)
                    --table_depth;
                stack.pop_back();
                continue;
            }
            const GumboNode *child = static_cast<const GumboNode *>(children->data[top.next_child++]);
            const bool flat = top.flat;
            switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                text(child->v.text.text);
                continue;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                break;
            default:
                continue; // comments, the doctype
            }
            const GumboTag tag = child->v.element.tag;
            const Rule rule = child->type == GUMBO_NODE_TEMPLATE ? Rule::Drop : rule_for(tag);
            if (rule == Rule::Drop)
                continue;
            Frame f{child};
            f.flat = flat;
            if (tag == GUMBO_TAG_TABLE) {
                f.table = true;
                ++table_depth;
                if (table_depth > m_limits.max_table_depth)
                    f.flat = true;
            }
            if (int(stack.size()) > m_limits.max_depth)
                f.flat = true;
            if (rule == Rule::Keep && !f.flat) {
                start_tag(child);
                f.wrote_tag = !is_void(tag);
            } else if (f.flat && is_void(tag)) {
                separator();
            }
            stack.push_back(f);
        }
        if (m_full)
            m_out += QString::fromUtf16(SANITIZE_TRUNCATED_NOTICE).toStdString();
        return std::move(m_out);
    }

private:
    void reserve_end(size_t n) { m_closing += n; }

    bool room(size_t more)
    {
        if (m_out.size() + more + m_closing > size_t(m_limits.max_output)) {
            m_full = true;
            return false;
        }
        return true;
    }

    void text(const char *t)
    {
        const size_t n = std::strlen(t);
        if (m_full)
            return;
        if (!room(n)) {
            // As much of the text as fits, cut at a character boundary.
            const size_t budget = size_t(m_limits.max_output) > m_out.size() + m_closing
                                      ? size_t(m_limits.max_output) - m_out.size() - m_closing
                                      : 0;
            size_t cut = std::min(budget / 2, n);
            while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80)
                --cut;
            if (m_text_only)
                m_out.append(t, cut);
            else
                append_escaped(m_out, t, cut, false, &m_run);
            return;
        }
        if (m_text_only)
            m_out.append(t, n);
        else
            append_escaped(m_out, t, n, false, &m_run);
    }

    void separator()
    {
        if (!m_full && room(1))
            m_out += m_text_only ? '\n' : ' ';
    }

    void start_tag(const GumboNode *node)
    {
        const GumboTag tag = node->v.element.tag;
        std::string t = "<";
        t += gumbo_normalized_tagname(tag);
        const GumboVector &attrs = node->v.element.attributes;
        for (unsigned i = 0; i < attrs.length; ++i) {
            const auto *a = static_cast<const GumboAttribute *>(attrs.data[i]);
            if (!attribute_allowed(tag, a->name, a->value))
                continue;
            t += ' ';
            t += a->name;
            t += "=\"";
            append_escaped(t, a->value, std::strlen(a->value), true);
            t += '"';
        }
        t += '>';
        const size_t closing = is_void(tag) ? 0 : std::strlen(gumbo_normalized_tagname(tag)) + 3;
        if (!room(t.size() + closing))
            return;
        m_out += t;
        reserve_end(closing);
    }

    void end_tag(GumboTag tag)
    {
        const char *name = gumbo_normalized_tagname(tag);
        const size_t n = std::strlen(name) + 3;
        m_out += "</";
        m_out += name;
        m_out += '>';
        m_closing -= std::min(m_closing, n);
    }

    const SanitizeLimits &m_limits;
    std::string m_out;
    size_t m_closing = 0; // room kept for the end tags still due
    int m_run = 0;        // characters since the last break opportunity
    bool m_text_only = false;
    bool m_full = false;
};

const GumboNode *find_body(const GumboNode *document)
{
    const GumboVector &top = document->v.document.children;
    for (unsigned i = 0; i < top.length; ++i) {
        const auto *html = static_cast<const GumboNode *>(top.data[i]);
        if (html->type != GUMBO_NODE_ELEMENT || html->v.element.tag != GUMBO_TAG_HTML)
            continue;
        const GumboVector &parts = html->v.element.children;
        for (unsigned j = 0; j < parts.length; ++j) {
            const auto *body = static_cast<const GumboNode *>(parts.data[j]);
            if (body->type == GUMBO_NODE_ELEMENT && body->v.element.tag == GUMBO_TAG_BODY)
                return body;
        }
    }
    return nullptr;
}

// A linear pass before the parser that keeps at most `cap` elements open: the parser's scope
// checks walk its stack of open elements, so a page of 100,000 nested elements costs it seconds.
// Tags past the cap are left out (their text stays); raw text (scripts, styles) is copied as it
// is, and the elements that close themselves implicitly (p, li, td, …) are closed here too, so
// that ordinary pages never reach the cap.
QString cap_nesting(const QString &html, int cap)
{
    static const QStringList void_tags{
        QStringLiteral("br"),    QStringLiteral("hr"),    QStringLiteral("img"),   QStringLiteral("input"),
        QStringLiteral("meta"),  QStringLiteral("link"),  QStringLiteral("base"),  QStringLiteral("col"),
        QStringLiteral("area"),  QStringLiteral("embed"), QStringLiteral("param"), QStringLiteral("source"),
        QStringLiteral("track"), QStringLiteral("wbr"),   QStringLiteral("keygen")};
    static const QStringList raw_tags{QStringLiteral("script"),   QStringLiteral("style"),
                                      QStringLiteral("textarea"), QStringLiteral("title"),
                                      QStringLiteral("xmp"),      QStringLiteral("iframe"),
                                      QStringLiteral("noembed"),  QStringLiteral("noframes")};
    static const QStringList self_closing_siblings{
        QStringLiteral("p"),  QStringLiteral("li"), QStringLiteral("dt"), QStringLiteral("dd"),
        QStringLiteral("tr"), QStringLiteral("td"), QStringLiteral("th"), QStringLiteral("option")};
    QString out;
    out.reserve(html.size());
    QStringList open;
    const int n = html.size();
    const QChar *d = html.constData();
    int i = 0;
    auto is_alpha = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    while (i < n) {
        const int lt = html.indexOf(QLatin1Char('<'), i);
        if (lt < 0) {
            out.append(d + i, n - i);
            break;
        }
        out.append(d + i, lt - i);
        const bool closing = lt + 1 < n && d[lt + 1] == QLatin1Char('/');
        const int name_start = lt + (closing ? 2 : 1);
        if (name_start >= n || !is_alpha(d[name_start])) {
            out += QLatin1Char('<'); // text, a comment or a doctype: the parser's business
            i = lt + 1;
            continue;
        }
        int name_end = name_start;
        while (name_end < n && (d[name_end].isLetterOrNumber() || d[name_end] == QLatin1Char('-')))
            ++name_end;
        // The tag's end, with quoted attribute values skipped.
        int end = name_end;
        QChar quote;
        while (end < n) {
            const QChar c = d[end];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                break;
            }
            ++end;
        }
        if (end >= n) {
            out.append(d + lt, n - lt); // an unfinished tag at the end: the parser drops it
            break;
        }
        const QString name = QString(d + name_start, name_end - name_start).toLower();
        const int tag_len = end + 1 - lt;
        i = end + 1;
        if (closing) {
            const int at = open.lastIndexOf(name);
            if (at >= 0) {
                while (open.size() > at)
                    open.removeLast();
                out.append(d + lt, tag_len);
            } else if (open.size() < cap) {
                out.append(d + lt, tag_len); // a stray end tag: harmless, the parser ignores it
            }
            continue;
        }
        if (raw_tags.contains(name)) {
            // Copied with its content up to its end tag, which the parser reads as raw text too.
            const int close = html.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
            const int stop = close < 0 ? n : close;
            out.append(d + lt, stop - lt);
            i = stop;
            if (close >= 0) {
                const int gt = html.indexOf(QLatin1Char('>'), close);
                const int after = gt < 0 ? n : gt + 1;
                out.append(d + close, after - close);
                i = after;
            }
            continue;
        }
        const bool self_closed = d[end - 1] == QLatin1Char('/');
        if (void_tags.contains(name) || self_closed) {
            out.append(d + lt, tag_len);
            continue;
        }
        if (!open.isEmpty() && self_closing_siblings.contains(name)) {
            const QString &top = open.last();
            const bool cell = name == QLatin1String("td") || name == QLatin1String("th");
            if (top == name || (cell && (top == QLatin1String("td") || top == QLatin1String("th"))))
                open.removeLast();
        }
        if (open.size() >= cap)
            continue; // past the cap: the tag goes, its text stays
        open.append(name);
        out.append(d + lt, tag_len);
    }
    return out;
}

} // namespace

bool sanitize_needs_worker(const QString &html)
{
    return html.size() > 32 * 1024;
}

QString sanitize_server_html(const QString &html, const SanitizeLimits &limits)
{
    if (html.isEmpty())
        return QString();
    const bool cut_input = html.size() > limits.max_input;
    const QByteArray utf8 =
        cap_nesting(cut_input ? html.left(limits.max_input) : html, limits.max_parse_depth).toUtf8();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // the parser's error list is of no use here and costs memory
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    std::string out;
    if (const GumboNode *body = find_body(output->document))
        out = Writer(limits).run(body);
    gumbo_destroy_output(&options, output);
    QString result = QString::fromStdString(out);
    if (cut_input && !result.endsWith(QString::fromUtf16(SANITIZE_TRUNCATED_NOTICE)))
        result += QString::fromUtf16(SANITIZE_TRUNCATED_NOTICE);
    return result;
}

QString server_text_to_plain(const QString &text, int max_chars)
{
    if (!Qt::mightBeRichText(text)) {
        if (text.size() <= max_chars)
            return text;
        return text.left(max_chars) + QString::fromUtf16(SANITIZE_TRUNCATED_NOTICE);
    }
    SanitizeLimits limits;
    limits.text_only = true;
    limits.max_output = max_chars * 3; // UTF-8 bytes of as many characters
    limits.max_input = std::max(max_chars * 8, 64 * 1024);
    QString plain = sanitize_server_html(text, limits);
    // Lines from blocks: no run of blank lines, no blanks at the ends.
    static const QRegularExpression blank_lines(QStringLiteral("\\n\\s*\\n(\\s*\\n)+"));
    plain.replace(blank_lines, QStringLiteral("\n\n"));
    return plain.trimmed();
}

} // namespace vexlo
