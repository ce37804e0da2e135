// A small HTML tokenizer and the comment tree built from its tokens.
#include "comment_parser.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>

#include <optional>

namespace vexlo::account {

namespace {

// Turns the HTML of a comment list into a tree of CommentNode values in one forward pass.
// parse_comments pulls tokens from Tokenizer and hands each to TreeBuilder. The builder keeps a
// stack of open list elements, which tells it the comment a tag belongs to, and at most one
// capture, which takes the tokens of a name, time or text field until that field ends. Nodes are
// gathered in a flat list with parent indexes, and finish() nests them once the input is used up.
// Broken markup raises no error: a cut-off tag ends the input, and what was read before it is
// still returned.
struct Token
{
    enum Kind { Text, Start, End } kind = Text;
    QString name; // lower case
    // In document order, names in lower case; unlike `text`, the values already have their
    // entities decoded.
    QList<QPair<QString, QString>> attrs;
    bool self_closing = false;
    QString text; // raw text, entities not yet decoded

    // The first of duplicate attributes wins. A missing attribute and one without a value both
    // give an empty string.
    QString attr(const QString &key) const
    {
        for (const auto &a : attrs)
            if (a.first == key)
                return a.second;
        return QString();
    }
    // Compares whole words of the class attribute, so "comments__item-x" does not count as
    // "comments__item".
    bool has_class(const QString &cls) const
    {
        return attr(QStringLiteral("class")).split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(cls);
    }
};

// Applies to tag names only; read_start ends attribute names at a space, "=", ">" or "/" instead.
bool is_name_char(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char(':') || c == QLatin1Char('_');
}

// The non-breaking space U+00A0 is not in this set, so collapse_spaces leaves it alone.
bool is_space(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r') || c == QLatin1Char('\f');
}

// Reads tokens one by one. A tag cut off by the end of the input yields no token and ends the input.
class Tokenizer
{
public:
    explicit Tokenizer(const QString &s) : m_s(s) {}

    // Fills `t` and moves m_pos behind the token, or returns false at the end of the input. After
    // false, `t` may be half filled and must not be used.
    bool next(Token &t)
    {
        while (m_pos < m_s.size()) {
            if (m_s.at(m_pos) != QLatin1Char('<'))
                return read_text(t);
            const QStringRef rest = m_s.midRef(m_pos);
            // Tested before the general "<!" case, because a comment may contain ">" and ends only
            // at "-->".
            if (rest.startsWith(QLatin1String("<!--"))) {
                const int end = m_s.indexOf(QLatin1String("-->"), m_pos + 4);
                if (end < 0)
                    return stop();
                m_pos = end + 3;
                continue;
            }
            if (rest.startsWith(QLatin1String("<!")) || rest.startsWith(QLatin1String("<?"))) {
                const int end = m_s.indexOf(QLatin1Char('>'), m_pos + 2);
                if (end < 0)
                    return stop();
                m_pos = end + 1;
                continue;
            }
            if (rest.startsWith(QLatin1String("</")) && m_pos + 2 < m_s.size() &&
                m_s.at(m_pos + 2).isLetter())
                return read_end(t);
            if (m_pos + 1 < m_s.size() && m_s.at(m_pos + 1).isLetter())
                return read_start(t);
            // A "<" that opens no tag is text.
            return read_text(t, true);
        }
        return false;
    }

private:
    bool stop()
    {
        // Moving to the end makes every further call of next() return false too.
        m_pos = m_s.size();
        return false;
    }

    bool read_text(Token &t, bool take_lt = false)
    {
        // With take_lt the text itself begins with "<", so the search starts one character later;
        // otherwise the token would be empty and m_pos would never advance. "< 3<br>" gives the
        // text "< 3".
        int end = m_s.indexOf(QLatin1Char('<'), m_pos + (take_lt ? 1 : 0));
        if (end < 0)
            end = m_s.size();
        t = Token();
        t.kind = Token::Text;
        t.text = m_s.mid(m_pos, end - m_pos);
        m_pos = end;
        return true;
    }

    QString read_name(int &p) const
    {
        const int start = p;
        while (p < m_s.size() && is_name_char(m_s.at(p)))
            ++p;
        return m_s.mid(start, p - start).toLower();
    }

    bool read_end(Token &t)
    {
        int p = m_pos + 2;
        const QString name = read_name(p);
        // Anything between the name and ">" in a closing tag is skipped.
        const int close = m_s.indexOf(QLatin1Char('>'), p);
        if (close < 0)
            return stop();
        t = Token();
        t.kind = Token::End;
        t.name = name;
        m_pos = close + 1;
        return true;
    }

    // Works on the local position `p` and stores it in m_pos only when the tag is complete.
    bool read_start(Token &t)
    {
        int p = m_pos + 1;
        t = Token();
        t.kind = Token::Start;
        t.name = read_name(p);
        for (;;) {
            while (p < m_s.size() && is_space(m_s.at(p)))
                ++p;
            if (p >= m_s.size())
                return stop();
            const QChar c = m_s.at(p);
            if (c == QLatin1Char('>')) {
                ++p;
                break;
            }
            if (c == QLatin1Char('/')) {
                if (p + 1 < m_s.size() && m_s.at(p + 1) == QLatin1Char('>')) {
                    t.self_closing = true;
                    p += 2;
                    break;
                }
                // A slash that does not close the tag only separates attributes, like a space.
                ++p;
                continue;
            }
            const int name_start = p;
            while (p < m_s.size() && !is_space(m_s.at(p)) && m_s.at(p) != QLatin1Char('=') &&
                   m_s.at(p) != QLatin1Char('>') && m_s.at(p) != QLatin1Char('/'))
                ++p;
            const QString key = m_s.mid(name_start, p - name_start).toLower();
            if (p == name_start) // a stray "=": skip it
                ++p;
            while (p < m_s.size() && is_space(m_s.at(p)))
                ++p;
            QString value;
            if (p < m_s.size() && m_s.at(p) == QLatin1Char('=')) {
                ++p;
                while (p < m_s.size() && is_space(m_s.at(p)))
                    ++p;
                if (p >= m_s.size())
                    return stop();
                const QChar q = m_s.at(p);
                if (q == QLatin1Char('"') || q == QLatin1Char('\'')) {
                    // Only the same quote character ends the value, so ">" and the other quote may
                    // appear inside it.
                    const int close = m_s.indexOf(q, p + 1);
                    if (close < 0)
                        return stop();
                    value = m_s.mid(p + 1, close - p - 1);
                    p = close + 1;
                } else {
                    // An unquoted value ends at a space or ">", but not at "/", so href=/x/1 keeps
                    // its slashes.
                    const int vstart = p;
                    while (p < m_s.size() && !is_space(m_s.at(p)) && m_s.at(p) != QLatin1Char('>'))
                        ++p;
                    value = m_s.mid(vstart, p - vstart);
                }
            }
            if (!key.isEmpty())
                t.attrs.append(qMakePair(key, decode_entities(value)));
        }
        m_pos = p;
        // The contents of script and style are not markup; skip them whole.
        if ((t.name == QLatin1String("script") || t.name == QLatin1String("style")) && !t.self_closing) {
            // m_pos stays on the closing tag itself, so the next call returns it as an ordinary
            // End token.
            const int close = m_s.indexOf(QLatin1String("</") + t.name, m_pos, Qt::CaseInsensitive);
            if (close < 0)
                return stop();
            m_pos = close;
        }
        return true;
    }

    const QString &m_s;
    int m_pos = 0;
};

// Elements that have no closing tag. Opening a capture on one, or counting it as nesting, would
// wait for an end that never comes.
bool is_void(const QString &tag)
{
    static const QStringList names{QStringLiteral("br"),     QStringLiteral("img"),  QStringLiteral("hr"),
                                   QStringLiteral("input"),  QStringLiteral("meta"), QStringLiteral("link"),
                                   QStringLiteral("source"), QStringLiteral("wbr")};
    return names.contains(tag);
}

// Folds each run of whitespace to one space, line breaks in the HTML source included. Runs are
// seen within a single text token only.
QString collapse_spaces(const QString &raw)
{
    QString out;
    out.reserve(raw.size());
    bool in_space = false;
    for (const QChar c : raw) {
        if (is_space(c)) {
            if (!in_space)
                out += QLatin1Char(' ');
            in_space = true;
        } else {
            out += c;
            in_space = false;
        }
    }
    return out;
}

// Lines trimmed, blank lines at both ends dropped.
QString tidy_lines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &l : lines)
        l = l.trimmed();
    // Blank lines between other lines stay.
    while (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

enum class Field { Name, Time, Text };

// The field being read: `node` is an index into m_nodes, `tag` is the element that opened the
// field, and `nesting` counts the elements of that same tag still open inside it.
struct Capture
{
    int node = -1;
    Field field = Field::Text;
    QString tag;
    int nesting = 0;
    QString buffer;
};

// `parent` is an index into the flat list, -1 for a top-level comment. An index stays valid when
// the vector grows, which a pointer would not.
struct FlatNode
{
    CommentNode node;
    int parent = -1;
    bool reply_started = false; // fields after the first nested reply belong to no one
};

// An open li, ul or ol; `node` is the comment of a comment li, else -1.
struct OpenElement
{
    QString tag;
    int node = -1;
};

// Expects all tokens in document order and then a single finish(), which moves the nodes out.
class TreeBuilder
{
public:
    void feed(const Token &t)
    {
        // An open capture sees the token first. It turns down only the start of a comment li,
        // after closing itself, and that same token then goes on to start(). Text outside a
        // capture is dropped.
        if (m_capture) {
            if (capture(t))
                return;
        }
        if (t.kind == Token::Start)
            start(t);
        else if (t.kind == Token::End)
            end(t);
    }

    std::vector<CommentNode> finish()
    {
        // A field still open at the end of the input keeps what it has collected.
        if (m_capture)
            end_capture();
        // Children in document order: nodes are numbered in that order.
        std::vector<std::vector<int>> kids(m_nodes.size());
        std::vector<int> roots;
        // Parents of -1, 0, 0, -1 give the roots 0 and 3, with 1 and 2 as the children of 0.
        for (int i = 0; i < int(m_nodes.size()); ++i) {
            if (m_nodes[size_t(i)].parent < 0)
                roots.push_back(i);
            else
                kids[size_t(m_nodes[size_t(i)].parent)].push_back(i);
        }
        std::vector<CommentNode> out;
        out.reserve(roots.size());
        for (int r : roots)
            out.push_back(assemble(r, kids));
        return out;
    }

private:
    CommentNode assemble(int i, const std::vector<std::vector<int>> &kids)
    {
        // Moves the node out, so each index can be assembled only once; this holds because a node
        // is either a root or in the list of exactly one parent.
        CommentNode n = std::move(m_nodes[size_t(i)].node);
        for (int k : kids[size_t(i)])
            n.children.push_back(assemble(k, kids));
        return n;
    }

    // Finds the innermost open comment. Plain li, ul and ol entries carry -1 and are passed over,
    // so tags inside them still count for the comment around them.
    int current_comment() const
    {
        for (auto it = m_open.rbegin(); it != m_open.rend(); ++it)
            if (it->node >= 0)
                return it->node;
        return -1;
    }

    // True when the token was taken by the field being read.
    bool capture(const Token &t)
    {
        Capture &c = *m_capture;
        if (t.kind == Token::Text) {
            // Folding comes before decoding, so only whitespace of the source is folded; a
            // character written as a reference, such as "&#10;", reaches the buffer unchanged.
            c.buffer += decode_entities(collapse_spaces(t.text));
            return true;
        }
        if (t.kind == Token::Start) {
            // A comment cannot sit inside a field: the field was never closed.
            if (t.name == QLatin1String("li") && t.has_class(QStringLiteral("comments__item"))) {
                end_capture();
                return false;
            }
            if (t.name == QLatin1String("br")) {
                c.buffer += QLatin1Char('\n');
            } else if (t.name == QLatin1String("li") || t.name == QLatin1String("p") ||
                       t.name == QLatin1String("div")) {
                // Adds a break only if the buffer has text and does not end in one already, so
                // "</p><p>" gives one line break, while each br adds its own.
                if (!c.buffer.isEmpty() && !c.buffer.endsWith(QLatin1Char('\n')))
                    c.buffer += QLatin1Char('\n');
            }
            if (t.name == c.tag && !t.self_closing && !is_void(t.name))
                ++c.nesting;
            // Tags inside a field do not reach start() or end(): a list in a comment text is not
            // put on m_open, and its closing tag removes nothing from there.
            return true;
        }
        // End tag.
        if (t.name == c.tag) {
            // Only the end tag at nesting 0 closes the field. In a div field holding
            // a<div>b</div>c, the inner div raises nesting to 1 and its end lowers it to 0, so the
            // next </div> ends the field with the text a, b and c on three lines.
            if (c.nesting == 0) {
                end_capture();
                return true;
            }
            --c.nesting;
        }
        // The end of a block inside the field ends its line.
        if (t.name == QLatin1String("li") || t.name == QLatin1String("p") || t.name == QLatin1String("div") ||
            t.name == QLatin1String("ul") || t.name == QLatin1String("ol")) {
            if (!c.buffer.isEmpty() && !c.buffer.endsWith(QLatin1Char('\n')))
                c.buffer += QLatin1Char('\n');
        }
        return true;
    }

    void end_capture()
    {
        // Copied because reset() destroys the stored capture. References into m_capture are
        // invalid afterwards, so capture() returns right after calling this.
        Capture c = *m_capture;
        m_capture.reset();
        CommentNode &n = m_nodes[size_t(c.node)].node;
        // Name and time are flattened to one line, while text keeps its line breaks. A second
        // element of the same field in a comment replaces the first value.
        switch (c.field) {
        case Field::Name:
            n.name = c.buffer.simplified();
            break;
        case Field::Time:
            n.time = c.buffer.simplified();
            break;
        case Field::Text:
            n.text = tidy_lines(c.buffer);
            break;
        }
    }

    void start(const Token &t)
    {
        if (t.name == QLatin1String("li") && t.has_class(QStringLiteral("comments__item"))) {
            // Looked up before the new node is pushed on m_open, so this is the enclosing comment
            // and not the new one.
            const int parent = current_comment();
            FlatNode f;
            f.parent = parent;
            f.node.id = t.attr(QStringLiteral("data-comment-id")).trimmed();
            // A top-level comment has depth 1, a reply to it 2, a reply to that 3.
            f.node.depth = parent < 0 ? 1 : m_nodes[size_t(parent)].node.depth + 1;
            if (parent >= 0)
                m_nodes[size_t(parent)].reply_started = true;
            m_nodes.push_back(std::move(f));
            // A self-closing li becomes a node but is never open, so nothing after it is taken as
            // its contents.
            if (!t.self_closing)
                m_open.push_back({t.name, int(m_nodes.size()) - 1});
            return;
        }
        if (t.name == QLatin1String("li") || t.name == QLatin1String("ul") || t.name == QLatin1String("ol")) {
            // Plain lists and items are tracked so that their closing tags match them; without the
            // entry, the </li> of a plain item would close the comment around it.
            if (!t.self_closing)
                m_open.push_back({t.name, -1});
            return;
        }
        const int node = current_comment();
        if (node < 0 || m_nodes[size_t(node)].reply_started)
            return; // outside a comment, or after its replies began: not its fields
        CommentNode &n = m_nodes[size_t(node)].node;
        if (t.name == QLatin1String("img") && t.has_class(QStringLiteral("comments__avatar")))
            n.avatar = t.attr(QStringLiteral("src")).trimmed();
        // The avatar and the reply address come from attributes and open no capture, so the same
        // element may still start a field below.
        if (t.has_class(QStringLiteral("replybtn")))
            n.reply_url = t.attr(QStringLiteral("data-reply-action")).trimmed();
        std::optional<Field> field;
        // An element with several of these classes counts as the first match in the order name,
        // time, text.
        if (t.has_class(QStringLiteral("comments__name")))
            field = Field::Name;
        else if (t.has_class(QStringLiteral("comments__time")))
            field = Field::Time;
        else if (t.has_class(QStringLiteral("comments__text")))
            field = Field::Text;
        // A void or self-closing element gets no end tag, so a capture opened on it would swallow
        // the tokens that follow.
        if (field && !t.self_closing && !is_void(t.name))
            m_capture = Capture{node, *field, t.name, 0, QString()};
    }

    void end(const Token &t)
    {
        // Closing an li ends the innermost open li; closing a list also ends the items left open
        // inside it. A closing tag with nothing to match is ignored.
        const bool is_li = t.name == QLatin1String("li");
        if (!is_li && t.name != QLatin1String("ul") && t.name != QLatin1String("ol"))
            return;
        int match = -1;
        // Searches from the innermost element outwards, so an end tag closes the nearest element
        // of its name.
        for (int i = int(m_open.size()) - 1; i >= 0; --i) {
            if (m_open[size_t(i)].tag == t.name) {
                match = i;
                break;
            }
        }
        if (match < 0)
            return;
        // Drops the match and everything opened after it. With ul, li, ul, li open, "</ul>"
        // matches index 2 and leaves ul, li.
        m_open.resize(size_t(match));
    }

    // Only grows while tokens are fed, so the indexes held in m_open and m_capture stay valid.
    std::vector<FlatNode> m_nodes;
    std::vector<OpenElement> m_open;
    std::optional<Capture> m_capture;
};

} // namespace

// Decodes in a single pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<".
QString decode_entities(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    // Names are matched exactly, upper and lower case included; an unlisted name stays in the text
    // as written.
    static const QHash<QString, QString> named{
        {QStringLiteral("amp"), QStringLiteral("&")},       {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},        {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},      {QStringLiteral("nbsp"), QString(QChar(0xa0))},
        {QStringLiteral("copy"), QString(QChar(0xa9))},     {QStringLiteral("reg"), QString(QChar(0xae))},
        {QStringLiteral("hellip"), QString(QChar(0x2026))}, {QStringLiteral("mdash"), QString(QChar(0x2014))},
        {QStringLiteral("ndash"), QString(QChar(0x2013))},  {QStringLiteral("middot"), QString(QChar(0xb7))},
        {QStringLiteral("ldquo"), QString(QChar(0x201c))},  {QStringLiteral("rdquo"), QString(QChar(0x201d))},
        {QStringLiteral("lsquo"), QString(QChar(0x2018))},  {QStringLiteral("rsquo"), QString(QChar(0x2019))},
        {QStringLiteral("laquo"), QString(QChar(0xab))},    {QStringLiteral("raquo"), QString(QChar(0xbb))},
        {QStringLiteral("times"), QString(QChar(0xd7))},    {QStringLiteral("yen"), QString(QChar(0xa5))},
    };
    QString out;
    out.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('&')) {
            out += c;
            ++i;
            continue;
        }
        const int semi = text.indexOf(QLatin1Char(';'), i + 1);
        // An "&" with no ";" within the next 12 characters is plain text, so an entity body has at
        // most 11 characters.
        if (semi < 0 || semi - i > 12) {
            out += c;
            ++i;
            continue;
        }
        const QString body = text.mid(i + 1, semi - i - 1);
        QString decoded;
        if (body.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex =
                body.size() > 1 && (body.at(1) == QLatin1Char('x') || body.at(1) == QLatin1Char('X'));
            // "&#65;" and "&#x41;" both give "A". If the digits do not parse, `decoded` stays null
            // and the text is kept as it is.
            const uint code = hex ? body.mid(2).toUInt(&ok, 16) : body.mid(1).toUInt(&ok, 10);
            if (ok) {
                // Zero, surrogates and values above 0x10FFFF are no usable characters and become
                // the replacement character U+FFFD.
                const bool valid = code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
                const char32_t cp = valid ? char32_t(code) : char32_t(0xFFFD);
                decoded = QString::fromUcs4(&cp, 1);
            }
        } else {
            decoded = named.value(body);
        }
        // Null means not recognised. Only the "&" is copied and the scan resumes right behind it,
        // so an entity inside the rejected stretch is still found: "&x&lt;" gives "&x<".
        if (decoded.isNull()) {
            out += c;
            ++i;
            continue;
        }
        out += decoded;
        i = semi + 1;
    }
    return out;
}

// Returns the top-level comments with their replies nested inside, or an empty vector when no
// comment li is found. One Token is reused for the whole run, since each read resets it first.
std::vector<CommentNode> parse_comments(const QString &list_html)
{
    Tokenizer tokenizer(list_html);
    TreeBuilder builder;
    Token t;
    while (tokenizer.next(t))
        builder.feed(t);
    return builder.finish();
}

} // namespace vexlo::account
