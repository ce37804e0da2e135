// Global search: the result record, the collector that keeps the documented limit and order, and
// the sources it draws from. The configuration's columns, items, posts and bookmarks are one
// source; pages built later (workbench, entertainment zones) plug in by adding a SearchSource to
// the window, or by offering `collect_search_results` (see PageSearchSource).
#pragma once

#include "core/nav_model.h"
#include "core/pinyin.h"

#include <QJsonArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

namespace vexlo {

// At most this many results per search.
constexpr int SEARCH_LIMIT = 30;

struct SearchResult
{
    QString name;
    QString detail;
    QString icon;
    QString module;
    QString column;
    QString nav_id;
    QString type;
    QString l3_id;
    QString item_id;
    QString tab_key;
    // Found by pinyin only (not part of the record's keys; the page may mark it).
    bool by_pinyin = false;

    QVariantMap to_variant() const;
    static SearchResult from_variant(const QVariantMap &map);
    bool operator==(const SearchResult &o) const;
};

// Gathers hits in the order sources offer them. Substring hits keep that order; hits found only
// by pinyin follow them; the whole list is cut at the limit.
class SearchCollector
{
public:
    explicit SearchCollector(const QString &text, int limit = SEARCH_LIMIT);

    const TextMatcher &matcher() const { return m_matcher; }
    // Tries `name` against the query; on a match `make()` builds the result, which is kept when
    // there is room. Returns whether it matched.
    template <typename Make> bool offer(const QString &name, Make make)
    {
        if (full())
            return false;
        const TextMatcher::Match m = m_matcher.match(name);
        if (m == TextMatcher::NoMatch)
            return false;
        add(make(), m);
        return true;
    }
    void add(SearchResult result, TextMatcher::Match match);
    // True once `limit` substring hits are in: nothing later can get into the list.
    bool full() const { return m_substring.size() >= m_limit; }
    QList<SearchResult> results() const;

private:
    TextMatcher m_matcher;
    int m_limit;
    QList<SearchResult> m_substring;
    QList<SearchResult> m_pinyin;
};

class SearchSource
{
public:
    virtual ~SearchSource() = default;
    virtual void collect(SearchCollector &out) const = 0;
};

// The synced posts of a column by its name (the column sync's local copy).
using SyncedPostsLookup = std::function<QJsonArray(const QString &column_name)>;

// Columns, items, posts and bookmarks of the navigation, in stored order, per column: the column,
// its tabs' items, its posts (the stored ones; for a "forum_list" column without stored posts the
// synced ones), its bookmarks.
class NavSearchSource : public SearchSource
{
public:
    NavSearchSource(std::function<QList<NavItemPtr>()> nav_items, SyncedPostsLookup synced_posts = {});
    void set_synced_posts(SyncedPostsLookup lookup) { m_synced_posts = std::move(lookup); }
    void collect(SearchCollector &out) const override;

private:
    std::function<QList<NavItemPtr>()> m_nav_items;
    SyncedPostsLookup m_synced_posts;
};

// Icon and detail helpers of the record, shared with tests.
QString search_icon_for_type(const QString &content_type);
QString search_column_icon(const QString &icon);

// Runs the sources in order and returns at most `limit` results.
QList<SearchResult> collect_search_results(const QString &text,
                                           const std::vector<const SearchSource *> &sources,
                                           int limit = SEARCH_LIMIT);

} // namespace vexlo

Q_DECLARE_METATYPE(vexlo::SearchResult)
