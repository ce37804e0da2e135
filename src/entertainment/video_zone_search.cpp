// Global search over the video zone.
#include "video_zone_search.h"

#include "video_zone.h"

#include <QFileInfo>
#include <QSet>

namespace vexlo::games {

VideoZoneSearchSource::VideoZoneSearchSource(const QString &box_dir,
                                             std::function<QList<NavItemPtr>()> nav_items)
    : m_box(box_dir), m_nav_items(std::move(nav_items))
{
}

void VideoZoneSearchSource::collect(SearchCollector &out) const
{
    NavItemPtr nav;
    // The list is asked for on each search, and the first entry of this page type is taken.
    // Without one there is nowhere to open a hit, so the search gives no results.
    for (const NavItemPtr &n : m_nav_items())
        if (n->page_type == QLatin1String("video_zone")) {
            nav = n;
            break;
        }
    if (!nav)
        return;
    const QFileInfo file(video_zone_cache_file(m_box));
    // The parsed cache is kept between searches and read again only when the file's time or size
    // differs. The method is const, but what m_parsed points to is updated.
    if (file.lastModified() != m_parsed->modified || file.size() != m_parsed->size) {
        m_parsed->modified = file.lastModified();
        m_parsed->size = file.size();
        m_parsed->cache = load_video_zone_cache(m_box);
    }
    QSet<QString> files; // each file once, as the page shows it
    for (const VzCategory &c : vz_categories()) {
        for (const QJsonValue &v : m_parsed->cache.value(c.scode).toArray()) {
            if (out.full())
                return;
            const QJsonObject o = v.toObject();
            const QString title = json_string(o.value(QStringLiteral("title")));
            const QString id = json_string(o.value(QStringLiteral("id")));
            const QString address = json_string(o.value(QStringLiteral("video_url")));
            if (title.isEmpty() || address.isEmpty())
                continue;
            // Only what the page shows (a video still being converted cannot be played yet).
            if (out.matcher().match(title) == TextMatcher::NoMatch)
                continue;
            // The path and file checks come after the title match, so the disk is not asked about
            // titles that do not match.
            const QString mp4 = vz_cached_mp4(m_box, address, c.scode, id);
            if (files.contains(mp4) || !zone_video_ready(mp4))
                continue;
            files.insert(mp4);
            // The lambda captures the loop's locals by reference, so it must not be kept beyond
            // this iteration.
            out.offer(title, [&] {
                SearchResult r;
                r.name = title;
                r.detail = QStringLiteral("视频区 · ") + c.title;
                r.icon = QStringLiteral("🎬");
                r.module = nav->module;
                r.column = nav->name;
                r.nav_id = nav->id;
                r.type = QStringLiteral("video");
                // The category number and item id together are what the page's select_item_by_id()
                // and open_item_by_id() take.
                r.l3_id = c.scode;
                r.item_id = id;
                return r;
            });
        }
    }
}

} // namespace vexlo::games
