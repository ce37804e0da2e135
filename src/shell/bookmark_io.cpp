// Bookmark import and export of the bookmark column.
#include "bookmark_io.h"

#include "core/ids.h"
#include "core/json_file.h"
#include "core/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextCodec>

#include <algorithm>
#include <vector>

namespace vexlo {

const char *const IMPORTED_FOLDER_NAME = "导入的书签";

namespace {

const QHash<QString, uint> &named_entities()
{
    static const QHash<QString, uint> map = {
        {QStringLiteral("amp"), '&'},      {QStringLiteral("lt"), '<'},
        {QStringLiteral("gt"), '>'},       {QStringLiteral("quot"), '"'},
        {QStringLiteral("apos"), '\''},    {QStringLiteral("nbsp"), 0xA0},
        {QStringLiteral("copy"), 0xA9},    {QStringLiteral("reg"), 0xAE},
        {QStringLiteral("trade"), 0x2122}, {QStringLiteral("hellip"), 0x2026},
        {QStringLiteral("mdash"), 0x2014}, {QStringLiteral("ndash"), 0x2013},
        {QStringLiteral("middot"), 0xB7},  {QStringLiteral("laquo"), 0xAB},
        {QStringLiteral("raquo"), 0xBB},   {QStringLiteral("ldquo"), 0x201C},
        {QStringLiteral("rdquo"), 0x201D}, {QStringLiteral("lsquo"), 0x2018},
        {QStringLiteral("rsquo"), 0x2019}, {QStringLiteral("yen"), 0xA5},
        {QStringLiteral("euro"), 0x20AC},
    };
    return map;
}

// The HTML reader is a set of small forward scanners: a file is read in time proportional to its
// size whatever it holds (patterns with lazy ".*?" over the whole text took time in the square of
// the size for a file of unclosed anchors or headings). Blanks and letters are the ASCII ones of
// the markup.

bool is_blank(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || (u >= '\t' && u <= '\r');
}

// Whether text[at, at + lower.size()) is `lower` (ASCII, lower case) in any case.
bool at_ci(const QString &text, int at, QLatin1String lower)
{
    if (at < 0 || at + lower.size() > text.size())
        return false;
    for (int k = 0; k < lower.size(); ++k) {
        ushort c = text.at(at + k).unicode();
        if (c >= 'A' && c <= 'Z')
            c = ushort(c + 32);
        if (c != ushort(uchar(lower.at(k).toLatin1())))
            return false;
    }
    return true;
}

// The first occurrence of `lower` in any case at or after `from`, or -1. Every needle here but one
// starts with "<", looked for with QString::indexOf, which compares many characters at a time.
int find_ci(const QString &text, QLatin1String lower, int from)
{
    const QChar first = lower.at(0);
    const bool letter = first >= QLatin1Char('a') && first <= QLatin1Char('z');
    const int last = int(text.size() - lower.size());
    for (int i = qMax(from, 0); i <= last; ++i) {
        if (!letter && text.at(i) != first) {
            i = int(text.indexOf(first, i + 1));
            if (i < 0 || i > last)
                return -1;
        }
        if (at_ci(text, i, lower))
            return i;
    }
    return -1;
}

// Every "<" up to the next ">" removed; a "<" that no ">" follows stays with the rest.
QString strip_tags(const QString &html)
{
    QString s;
    int pos = 0;
    while (pos < html.size()) {
        const int lt = int(html.indexOf(QLatin1Char('<'), pos));
        const int gt = lt < 0 ? -1 : int(html.indexOf(QLatin1Char('>'), lt + 1));
        if (gt < 0)
            break;
        s += html.midRef(pos, lt - pos);
        pos = gt + 1;
    }
    if (pos == 0)
        return html;
    s += html.midRef(pos);
    return s;
}

// Removes every element "<name ... >" (`open` is "<name", any case) up to the next ">".
QString remove_tags(const QString &text, QLatin1String open)
{
    QString out;
    int pos = 0;
    for (int at = find_ci(text, open, 0); at >= 0; at = find_ci(text, open, pos)) {
        const int gt = int(text.indexOf(QLatin1Char('>'), at + int(open.size())));
        if (gt < 0)
            break; // no later one is closed either
        out += text.midRef(pos, at - pos);
        pos = gt + 1;
    }
    if (pos == 0)
        return text;
    out += text.midRef(pos);
    return out;
}

// Removes every "<title>" whose text (no "<" in it) is followed by "</title>", any case.
QString remove_titles(const QString &text)
{
    QString out;
    int pos = 0;
    int search = 0;
    int at = 0;
    while ((at = find_ci(text, QLatin1String("<title>"), search)) >= 0) {
        const int lt = int(text.indexOf(QLatin1Char('<'), at + 7));
        if (lt < 0)
            break; // nor a later one
        // The next "<title>" cannot start before `lt`, so no character is looked at twice.
        search = lt;
        if (!at_ci(text, lt, QLatin1String("</title>")))
            continue;
        out += text.midRef(pos, at - pos);
        pos = lt + 8;
        search = pos;
    }
    if (pos == 0)
        return text;
    out += text.midRef(pos);
    return out;
}

BookmarkEntry entry_from_json(const QJsonObject &o)
{
    auto str = [&o](const char *a, const char *b) {
        QString v = json_string(o.value(QLatin1String(a)));
        if (v.isEmpty() && b)
            v = json_string(o.value(QLatin1String(b)));
        return v;
    };
    return {str("name", "title"), str("url", "uri"), str("memo", nullptr)};
}

// Entries of `list` go to `into`; nested folder entries (objects with a "children" array and no
// address) become folders of their own after it. Depth is bounded against hostile files.
void collect_json_list(const QJsonArray &list, BookmarkFolder &into, QList<BookmarkFolder> &nested, int depth)
{
    for (const QJsonValue &v : list) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        const BookmarkEntry e = entry_from_json(o);
        const QJsonValue children = o.value(QLatin1String("children"));
        if (e.url.isEmpty() && children.isArray()) {
            if (depth >= 32)
                continue;
            BookmarkFolder sub;
            sub.name =
                e.name.trimmed().isEmpty() ? QString::fromUtf8(IMPORTED_FOLDER_NAME) : e.name.trimmed();
            QList<BookmarkFolder> deeper;
            collect_json_list(children.toArray(), sub, deeper, depth + 1);
            nested << sub << deeper;
            continue;
        }
        into.entries << e;
    }
}

// The bookmark array of a JSON document, following the shapes browsers and our export write.
bool find_json_list(const QJsonValue &doc, QJsonArray *out)
{
    if (doc.isArray()) {
        *out = doc.toArray();
        return true;
    }
    if (!doc.isObject())
        return false;
    const QJsonObject o = doc.toObject();
    for (const char *key : {"bookmarks", "items", "roots", "children"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isArray()) {
            *out = v.toArray();
            return true;
        }
        if (!v.isObject())
            continue;
        const QJsonObject inner = v.toObject();
        for (const char *root : {"bookmark_bar", "other", "synced"}) {
            const QJsonValue r = inner.value(QLatin1String(root));
            if (r.isObject() && r.toObject().value(QLatin1String("children")).isArray()) {
                *out = r.toObject().value(QLatin1String("children")).toArray();
                return true;
            }
        }
        for (const QJsonValue &member : inner) {
            if (member.isArray()) {
                *out = member.toArray();
                return true;
            }
        }
    }
    return false;
}

// Links of one part of an HTML file; an address seen earlier in the same part is dropped. A link is
// "<a", blanks, the tag's text up to its first ">" holding HREF="address", the rest of the tag, ">",
// the name, and the first "</a>" after it (all in any case). The address may hold a ">" (it ends at
// the next quote); of several HREF=" in one tag the last one that can still be closed counts.
QList<BookmarkEntry> html_links(const QString &part)
{
    const int size = int(part.size());
    const QLatin1String href("href=\"");
    std::vector<int> hrefs; // every HREF=" of the part, in order
    for (int h = find_ci(part, href, 0); h >= 0; h = find_ci(part, href, h + 1))
        hrefs.push_back(h);
    // A link whose address starts at h is complete when a quote closes the address, a ">" follows
    // and a "</a>" after that: that holds exactly for h up to `latest` (the last quote before the
    // last ">" before the last "</a>", less the length of HREF=").
    int latest = -1;
    int close = -1;
    for (int c = find_ci(part, QLatin1String("</a>"), 0); c >= 0;
         c = find_ci(part, QLatin1String("</a>"), c + 1))
        close = c;
    const int last_gt = close > 0 ? int(part.lastIndexOf(QLatin1Char('>'), close - 1)) : -1;
    const int last_quote = last_gt > 0 ? int(part.lastIndexOf(QLatin1Char('"'), last_gt - 1)) : -1;
    if (last_quote >= 0)
        latest = last_quote - int(href.size());

    QList<BookmarkEntry> out;
    QSet<QString> seen;
    int search = 0;
    int tag_gt = -2; // the first ">" at or after the last tag asked about; -2 before the first
    int at = 0;
    while ((at = find_ci(part, QLatin1String("<a"), search)) >= 0) {
        search = at + 1;
        if (at + 2 >= size || !is_blank(part.at(at + 2)))
            continue;
        if (tag_gt == -2 || (tag_gt >= 0 && tag_gt < at + 3))
            tag_gt = int(part.indexOf(QLatin1Char('>'), at + 3));
        const int limit = std::min(tag_gt < 0 ? size : tag_gt, latest + 1);
        const auto next = std::lower_bound(hrefs.begin(), hrefs.end(), limit);
        if (next == hrefs.begin() || *(next - 1) < at + 3)
            continue;
        const int h = *(next - 1);
        const int quote = int(part.indexOf(QLatin1Char('"'), h + int(href.size())));
        const int gt = int(part.indexOf(QLatin1Char('>'), quote + 1));
        const int end = gt < 0 ? -1 : find_ci(part, QLatin1String("</a>"), gt + 1);
        if (quote < 0 || end < 0)
            break; // cannot happen for h up to `latest`
        search = end + 4;
        const int url_start = h + int(href.size());
        const QString url = decode_html_entities(part.mid(url_start, quote - url_start)).trimmed();
        const QString name = decode_html_entities(strip_tags(part.mid(gt + 1, end - gt - 1))).trimmed();
        if (url.isEmpty() || name.isEmpty() || seen.contains(url))
            continue;
        seen.insert(url);
        out << BookmarkEntry{name, url, QString()};
    }
    return out;
}

QString cut_name(const QString &trimmed)
{
    const QVector<uint> cps = trimmed.toUcs4();
    if (cps.size() <= 14)
        return trimmed;
    return QString::fromUcs4(cps.constData(), 13) + QStringLiteral("…");
}

} // namespace

QString decode_html_entities(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    int i = 0;
    const int n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('&')) {
            out += c;
            ++i;
            continue;
        }
        const int semi = text.indexOf(QLatin1Char(';'), i + 1);
        if (semi < 0 || semi - i > 12) {
            out += c;
            ++i;
            continue;
        }
        const QString ref = text.mid(i + 1, semi - i - 1);
        uint cp = 0;
        bool ok = false;
        if (ref.startsWith(QLatin1Char('#'))) {
            if (ref.size() > 1 && (ref.at(1) == QLatin1Char('x') || ref.at(1) == QLatin1Char('X')))
                cp = ref.mid(2).toUInt(&ok, 16);
            else
                cp = ref.mid(1).toUInt(&ok, 10);
            // Surrogates, NUL and values beyond Unicode are not characters.
            ok = ok && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        } else {
            const auto it = named_entities().constFind(ref);
            if (it != named_entities().constEnd()) {
                cp = it.value();
                ok = true;
            }
        }
        if (!ok) {
            out += c;
            ++i;
            continue;
        }
        out += QString::fromUcs4(&cp, 1);
        i = semi + 1;
    }
    return out;
}

QString escape_html(const QString &text)
{
    QString s = text;
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    s.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return s;
}

QList<BookmarkFolder> read_bookmarks_json(const QByteArray &data)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError)
        return {};
    QJsonArray list;
    if (!find_json_list(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()), &list))
        return {};
    BookmarkFolder top;
    top.name = QString::fromUtf8(IMPORTED_FOLDER_NAME);
    QList<BookmarkFolder> nested;
    collect_json_list(list, top, nested, 0);
    QList<BookmarkFolder> out;
    if (!top.entries.isEmpty())
        out << top;
    for (const BookmarkFolder &f : qAsConst(nested))
        if (!f.entries.isEmpty())
            out << f;
    return out;
}

QList<BookmarkFolder> read_bookmarks_html(const QByteArray &data)
{
    QTextCodec *codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    QString text = codec->toUnicode(data.constData(), data.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return {};
    text = remove_tags(text, QLatin1String("<meta"));
    text = remove_titles(text);

    QList<BookmarkFolder> out;
    int pos = 0;
    QString folder_name;
    bool before_first = true;
    auto flush = [&](int end) {
        const QList<BookmarkEntry> links = html_links(text.mid(pos, end - pos));
        if (!links.isEmpty())
            out << BookmarkFolder{before_first ? QStringLiteral("书签") : folder_name, links};
    };
    // Folder headings: "<dt>", blanks, "<h3", the rest of that tag, the name up to the first "</h3>".
    int search = 0;
    int at = 0;
    while ((at = find_ci(text, QLatin1String("<dt>"), search)) >= 0) {
        search = at + 1;
        int h3 = at + 4;
        while (h3 < text.size() && is_blank(text.at(h3)))
            ++h3;
        if (!at_ci(text, h3, QLatin1String("<h3")))
            continue;
        const int gt = int(text.indexOf(QLatin1Char('>'), h3 + 3));
        const int end = gt < 0 ? -1 : find_ci(text, QLatin1String("</h3>"), gt + 1);
        if (end < 0)
            break; // no later heading is closed either
        flush(at);
        before_first = false;
        folder_name = decode_html_entities(strip_tags(text.mid(gt + 1, end - gt - 1))).trimmed();
        if (folder_name.isEmpty())
            folder_name = QString::fromUtf8(IMPORTED_FOLDER_NAME);
        pos = end + 5;
        search = pos;
    }
    flush(text.size());
    if (out.isEmpty()) {
        const QList<BookmarkEntry> all = html_links(text);
        if (!all.isEmpty())
            out << BookmarkFolder{QString::fromUtf8(IMPORTED_FOLDER_NAME), all};
    }
    return out;
}

QList<BookmarkFolder> read_bookmark_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Bookmark files are small; a huge file is not one.
    if (f.size() > 64LL * 1024 * 1024)
        return {};
    const QByteArray data = f.readAll();
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return read_bookmarks_html(data);
    return read_bookmarks_json(data);
}

QList<BookmarkEntry> collect_bookmarks(const NavItem &column)
{
    QList<BookmarkEntry> out;
    for (const TabPtr &tab : column.l3_tabs)
        if (tab)
            for (const ItemPtr &item : tab->tools)
                if (item)
                    out << BookmarkEntry{item->name, item->url, item->memo};
    return out;
}

QByteArray bookmarks_to_json(const QList<BookmarkEntry> &entries)
{
    QJsonArray a;
    for (const BookmarkEntry &e : entries)
        a.append(QJsonObject{{QStringLiteral("name"), e.name},
                             {QStringLiteral("url"), e.url},
                             {QStringLiteral("memo"), e.memo}});
    return to_json_text(a);
}

QByteArray bookmarks_to_html(const QList<BookmarkEntry> &entries)
{
    QStringList lines = {
        QStringLiteral("<!DOCTYPE NETSCAPE-Bookmark-file-1>"),
        QStringLiteral("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">"),
        QStringLiteral("<TITLE>Bookmarks</TITLE>"),
        QStringLiteral("<H1>Bookmarks</H1>"),
        QStringLiteral("<DL><p>"),
    };
    for (const BookmarkEntry &e : entries)
        lines << QStringLiteral("    <DT><A HREF=\"%1\">%2</A>").arg(escape_html(e.url), escape_html(e.name));
    lines << QStringLiteral("</DL><p>");
    return lines.join(QLatin1Char('\n')).toUtf8();
}

QString bookmark_display_name(const QString &name)
{
    return cut_name(name.trimmed());
}

BookmarkImportResult import_bookmark_folders(NavItem &column, const QList<BookmarkFolder> &folders)
{
    BookmarkImportResult result;
    result.folders_read = folders.size();
    QSet<QPair<QString, QString>> known;
    for (const TabPtr &tab : column.l3_tabs)
        if (tab)
            for (const ItemPtr &item : tab->tools)
                if (item)
                    known.insert({item->name, item->url});

    for (const BookmarkFolder &folder : folders) {
        if (folder.entries.isEmpty())
            continue;
        QString tab_name = folder.name.trimmed();
        if (tab_name.isEmpty())
            tab_name = QString::fromUtf8(IMPORTED_FOLDER_NAME);
        TabPtr tab;
        for (const TabPtr &t : column.l3_tabs)
            if (t && t->name == tab_name) {
                tab = t;
                break;
            }
        for (const BookmarkEntry &e : folder.entries) {
            const QString name = bookmark_display_name(e.name);
            QString url = e.url.trimmed();
            if (name.isEmpty() || url.isEmpty())
                continue;
            url = with_default_scheme(url);
            if (known.contains({name, url}))
                continue;
            // The tab is created only once something goes into it, so that a second import of the
            // same file leaves the column exactly as it was.
            if (!tab) {
                tab = std::make_shared<Tab>();
                tab->id = new_id(QStringLiteral("l3-"));
                tab->name = tab_name;
                tab->order = int(column.l3_tabs.size());
                column.l3_tabs << tab;
                column.has_l3_tabs = true;
            }
            auto item = std::make_shared<Item>();
            item->id = new_id(QStringLiteral("it-"));
            item->content_type = QStringLiteral("website");
            item->name = name;
            item->url = url;
            item->memo = e.memo;
            item->icon_text = QStringLiteral("🌐");
            tab->tools << item;
            known.insert({name, url});
            result.icon_jobs << qMakePair(url, name);
            ++result.added;
        }
    }
    return result;
}

QList<QPair<QString, QString>> missing_icon_jobs(const NavItem &column)
{
    QList<QPair<QString, QString>> jobs;
    for (const TabPtr &tab : column.l3_tabs)
        if (tab)
            for (const ItemPtr &item : tab->tools) {
                if (!item || item->url.trimmed().isEmpty())
                    continue;
                if (item->icon_path.isEmpty() || !QFileInfo(resolve_box_path(item->icon_path)).isFile())
                    jobs << qMakePair(item->url.trimmed(), item->name);
            }
    return jobs;
}

int apply_fetched_icon(NavItem &column, const QString &url, const QString &icon_file)
{
    const QString wanted = url.trimmed();
    int changed = 0;
    for (const TabPtr &tab : column.l3_tabs) {
        if (!tab)
            continue;
        for (const ItemPtr &item : tab->tools) {
            if (item && item->url.trimmed() == wanted) {
                item->icon_path = icon_file;
                item->icon_url = icon_file;
                ++changed;
                break;
            }
        }
    }
    return changed;
}

} // namespace vexlo
