// The music search source (see music_search.h).
#include "music_search.h"

#include "music_logic.h"
#include "music_player.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>

namespace vexlo::games {

// Builds the music hits of the global search from two sources: the entries of the live music zone
// players and a cached listing of the box's music files. A search never waits for the disk:
// collect copies the last listing under the index mutex, starts a refresh on a worker thread when
// that listing is stale, and passes what it has to collect_music_hits. The worker shares only the
// reference-counted index with the source, so the source can be destroyed while a listing runs.
void collect_music_hits(SearchCollector &out, const NavItemPtr &zone, const QList<MusicTrackRef> &listed,
                        const QStringList &library)
{
    if (!zone)
        return;
    QSet<QString> seen;
    auto offer = [&](const QString &name, const QString &data, const QString &detail) {
        // Lyric lines have no data and are not tracks. The first offer of a path wins, so a listed
        // track keeps the name the player gave it and the library's file name is dropped.
        if (data.isEmpty() || seen.contains(data))
            return;
        seen.insert(data);
        out.offer(name, [&] {
            SearchResult r;
            r.name = name;
            r.detail = detail;
            r.icon = QStringLiteral("🎵");
            r.module = zone->module;
            r.column = zone->name;
            r.nav_id = zone->id;
            r.type = QStringLiteral("music");
            r.item_id = data;
            return r;
        });
    };
    for (const MusicTrackRef &t : listed) {
        const bool web =
            t.data.startsWith(QLatin1String("http://")) || t.data.startsWith(QLatin1String("https://"));
        offer(t.name, t.data, web ? QStringLiteral("在线音乐") : t.data);
    }
    for (const QString &path : library)
        offer(QFileInfo(path).completeBaseName(), path, path);
}

MusicSearchSource::MusicSearchSource(const QString &box_dir, std::function<QList<NavItemPtr>()> nav_items)
    : m_box(box_dir), m_nav_items(std::move(nav_items)), m_index(std::make_shared<Index>())
{
    refresh();
}

MusicSearchSource::~MusicSearchSource()
{
    // Destruction does not wait for a listing: the job holds its own copies of the index pointer
    // and the box path and uses nothing of this object.
    for (JobThread &t : m_threads)
        abandon_thread(std::move(t));
}

void MusicSearchSource::refresh() const
{
    {
        QMutexLocker lock(&m_index->mutex);
        if (m_index->running)
            return;
        m_index->running = true;
    }
    auto index = m_index;
    const QString box = m_box;
    // The previous listing has ended (its flag is down): its thread is joined, not kept.
    m_threads.clear();
    m_threads.emplace_back([index, box] {
        const QStringList files = list_local_music(box);
        QMutexLocker lock(&index->mutex);
        index->files = files;
        index->listed = QDateTime::currentDateTimeUtc();
        index->running = false;
    });
}

QStringList MusicSearchSource::library() const
{
    QMutexLocker lock(&m_index->mutex);
    return m_index->files;
}

void MusicSearchSource::collect(SearchCollector &out) const
{
    NavItemPtr zone;
    for (const NavItemPtr &n : m_nav_items())
        if (n && n->page_type == QLatin1String("music_zone")) {
            zone = n;
            break;
        }
    if (!zone)
        return;
    QList<MusicTrackRef> listed;
    for (MusicEngine *e : live_zone_engines())
        for (const MusicEntry &entry : e->entries())
            if (!entry.data.isEmpty())
                listed.append(MusicTrackRef{entry.name.isEmpty() ? entry.text : entry.name, entry.data});
    QStringList files;
    bool stale = false;
    {
        QMutexLocker lock(&m_index->mutex);
        files = m_index->files;
        stale = !m_index->running &&
                (!m_index->listed.isValid() || m_index->listed.secsTo(QDateTime::currentDateTimeUtc()) > 60);
    }
    // This must stay outside the locked block above: refresh locks the same mutex, which is not
    // recursive, and would deadlock. The new listing serves a later search, since this one goes on
    // with the copy already taken.
    if (stale)
        refresh();
    collect_music_hits(out, zone, listed, files);
}

} // namespace vexlo::games
