// Collection of global search results.
#include "search.h"

#include <QHash>

namespace vexlo {

namespace {

const QString TOOL = QStringLiteral("tool");

QString json_text(const QJsonObject &o, const char *key)
{
    return json_string(o.value(QLatin1String(key)));
}

} // namespace

QVariantMap SearchResult::to_variant() const
{
    // Seven keys are present even when their text is empty; the three ids below are added only
    // when set, so a reader must allow for their absence. by_pinyin is left out.
    QVariantMap m{{QStringLiteral("name"), name},     {QStringLiteral("detail"), detail},
                  {QStringLiteral("icon"), icon},     {QStringLiteral("module"), module},
                  {QStringLiteral("column"), column}, {QStringLiteral("nav_id"), nav_id},
                  {QStringLiteral("type"), type}};
    if (!l3_id.isEmpty())
        m.insert(QStringLiteral("l3_id"), l3_id);
    if (!item_id.isEmpty())
        m.insert(QStringLiteral("item_id"), item_id);
    if (!tab_key.isEmpty())
        m.insert(QStringLiteral("tab_key"), tab_key);
    return m;
}

SearchResult SearchResult::from_variant(const QVariantMap &m)
{
    // A missing key gives an invalid QVariant and so an empty string, which restores the ids that
    // to_variant skipped. by_pinyin stays false.
    SearchResult r;
    r.name = m.value(QStringLiteral("name")).toString();
    r.detail = m.value(QStringLiteral("detail")).toString();
    r.icon = m.value(QStringLiteral("icon")).toString();
    r.module = m.value(QStringLiteral("module")).toString();
    r.column = m.value(QStringLiteral("column")).toString();
    r.nav_id = m.value(QStringLiteral("nav_id")).toString();
    r.type = m.value(QStringLiteral("type")).toString();
    r.l3_id = m.value(QStringLiteral("l3_id")).toString();
    r.item_id = m.value(QStringLiteral("item_id")).toString();
    r.tab_key = m.value(QStringLiteral("tab_key")).toString();
    return r;
}

bool SearchResult::operator==(const SearchResult &o) const
{
    // by_pinyin counts here, so a pinyin hit that went through to_variant and from_variant no
    // longer equals the original.
    return name == o.name && detail == o.detail && icon == o.icon && module == o.module &&
           column == o.column && nav_id == o.nav_id && type == o.type && l3_id == o.l3_id &&
           item_id == o.item_id && tab_key == o.tab_key && by_pinyin == o.by_pinyin;
}

SearchCollector::SearchCollector(const QString &text, int limit) : m_matcher(text), m_limit(limit) {}

void SearchCollector::add(SearchResult result, TextMatcher::Match match)
{
    // Substring hits are limited only by their own number, whatever pinyin hits came before. With
    // a limit of 30, ten pinyin hits followed by 25 substring hits are all stored, 35 in total,
    // and results() makes the cut.
    if (match == TextMatcher::Substring) {
        if (m_substring.size() < m_limit)
            m_substring.append(std::move(result));
    } else if (m_pinyin.size() + m_substring.size() < m_limit) {
        // Pinyin hits beyond what the substring hits could leave over are never shown.
        result.by_pinyin = true;
        m_pinyin.append(std::move(result));
    }
}

QList<SearchResult> SearchCollector::results() const
{
    // Substring hits go first and pinyin hits fill what is left: 25 and 10 with a limit of 30 give
    // 25 and the first 5. The stored lists stay unchanged, so this can be called repeatedly.
    QList<SearchResult> out = m_substring;
    for (const SearchResult &r : m_pinyin) {
        if (out.size() >= m_limit)
            break;
        out.append(r);
    }
    return out;
}

QString search_icon_for_type(const QString &content_type)
{
    static const QHash<QString, QString> icons{
        {QStringLiteral("tool"), QStringLiteral("⚙")},  {QStringLiteral("website"), QStringLiteral("🌐")},
        {QStringLiteral("text"), QStringLiteral("📝")},  {QStringLiteral("gallery"), QStringLiteral("🖼")},
        {QStringLiteral("video"), QStringLiteral("🎬")}, {QStringLiteral("music"), QStringLiteral("🎵")}};
    return icons.value(content_type, QStringLiteral("📄"));
}

QString search_column_icon(const QString &icon)
{
    // The card puts the icon in front of the name as text, so the result must be something a label
    // can show. A blank icon becomes a page sign, and a "file:" address becomes a picture sign
    // instead of a long path.
    if (icon.trimmed().isEmpty())
        return QStringLiteral("📄");
    if (icon.startsWith(QLatin1String("file:")))
        return QStringLiteral("🖼️");
    return icon;
}

NavSearchSource::NavSearchSource(std::function<QList<NavItemPtr>()> nav_items, SyncedPostsLookup synced_posts)
    : m_nav_items(std::move(nav_items)), m_synced_posts(std::move(synced_posts))
{
}

void NavSearchSource::collect(SearchCollector &out) const
{
    // Without a provider the navigation counts as empty. The list is fetched anew for each search,
    // so changes made since the last one are found.
    const QList<NavItemPtr> nav = m_nav_items ? m_nav_items() : QList<NavItemPtr>();
    for (const NavItemPtr &n : nav) {
        // Only saves work: offer() also refuses everything once the collector is full, so a column
        // that fills it midway adds nothing more.
        if (out.full())
            return;
        // Fills the fields that all hits of this column share. It refers to the loop variable,
        // which is fine because offer() calls the builder before it returns; a builder kept for
        // later would outlive it.
        auto base = [&n](const QString &name, const QString &detail, const QString &icon,
                         const QString &type) {
            SearchResult r;
            r.name = name;
            r.detail = detail;
            r.icon = icon;
            r.module = n->module;
            r.column = n->name;
            r.nav_id = n->id;
            r.type = type;
            return r;
        };
        out.offer(n->name, [&] {
            return base(n->name, n->module + QStringLiteral(" 栏目"), search_column_icon(n->icon),
                        QStringLiteral("column"));
        });
        for (const TabPtr &tab : n->l3_tabs) {
            for (const ItemPtr &item : tab->tools) {
                out.offer(item->name, [&] {
                    // An item without a content type counts as a tool. A path such as "Run.PYW" is
                    // lowered first and so gets the Python detail and icon, while the record's
                    // type stays the content type that the badge is chosen by.
                    const QString type = item->content_type.isEmpty() ? TOOL : item->content_type;
                    const QString lower = item->path.toLower();
                    const bool python =
                        lower.endsWith(QLatin1String(".py")) || lower.endsWith(QLatin1String(".pyw"));
                    SearchResult r = base(item->name, python ? QStringLiteral("Python脚本") : type,
                                          python ? QStringLiteral("🐍") : search_icon_for_type(type), type);
                    r.l3_id = tab->id;
                    r.item_id = item->id;
                    return r;
                });
            }
        }
        // A local copy, so that putting the synced posts in it leaves the column's stored posts
        // alone. The two are never mixed: one stored post is enough to skip the lookup.
        QJsonArray posts = n->posts;
        if (posts.isEmpty() && n->page_type == QLatin1String("forum_list") && m_synced_posts)
            posts = m_synced_posts(n->name);
        // qAsConst keeps the loop from detaching the shared array.
        for (const QJsonValue &v : qAsConst(posts)) {
            const QJsonObject post = v.toObject();
            const QString title = json_text(post, "title");
            out.offer(title, [&] {
                // Posts have no detail text, so their card has no detail line.
                SearchResult r = base(title, QString(), QStringLiteral("📝"), QStringLiteral("post"));
                r.item_id = json_text(post, "id");
                return r;
            });
        }
        for (const BookmarkPtr &b : n->bookmarks) {
            out.offer(b->name, [&] {
                SearchResult r = base(b->name, b->url, QStringLiteral("🔖"), QStringLiteral("bookmark"));
                r.item_id = b->id;
                return r;
            });
        }
    }
}

QList<SearchResult> collect_search_results(const QString &text,
                                           const std::vector<const SearchSource *> &sources, int limit)
{
    SearchCollector out(text, limit);
    for (const SearchSource *s : sources) {
        // Sources are asked in the order given, and the later ones are not asked at all once
        // substring hits fill the list. Pinyin hits alone do not stop the search, as a later
        // source may still have better ones.
        if (out.full())
            break;
        // A null entry is skipped, so callers may leave a slot empty.
        if (s)
            s->collect(out);
    }
    return out.results();
}

} // namespace vexlo
