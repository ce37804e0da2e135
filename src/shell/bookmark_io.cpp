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
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>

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

QString strip_tags(const QString &html)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString s = html;
    s.remove(tag);
    return s;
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

// Links of one part of an HTML file; an address seen earlier in the same part is dropped.
QList<BookmarkEntry> html_links(const QString &part)
{
    static const QRegularExpression link(QStringLiteral("<A\\s+[^>]*HREF=\"([^\"]*)\"[^>]*>(.*?)</A>"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
    QList<BookmarkEntry> out;
    QSet<QString> seen;
    auto it = link.globalMatch(part);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString url = decode_html_entities(m.captured(1)).trimmed();
        const QString name = decode_html_entities(strip_tags(m.captured(2))).trimmed();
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
    static const QRegularExpression meta(QStringLiteral("<META[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression title(QStringLiteral("<TITLE>[^<]*</TITLE>"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression heading(QStringLiteral("<DT>\\s*<H3[^>]*>(.*?)</H3>"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::DotMatchesEverythingOption);
    text.remove(meta);
    text.remove(title);

    QList<BookmarkFolder> out;
    int pos = 0;
    QString folder_name;
    bool before_first = true;
    auto flush = [&](int end) {
        const QList<BookmarkEntry> links = html_links(text.mid(pos, end - pos));
        if (!links.isEmpty())
            out << BookmarkFolder{before_first ? QStringLiteral("书签") : folder_name, links};
    };
    auto it = heading.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        flush(m.capturedStart());
        before_first = false;
        folder_name = decode_html_entities(strip_tags(m.captured(1))).trimmed();
        if (folder_name.isEmpty())
            folder_name = QString::fromUtf8(IMPORTED_FOLDER_NAME);
        pos = m.capturedEnd();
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
