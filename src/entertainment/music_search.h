// The music part of the global search: the audio files of the box's music folder ("用户音乐", the
// online track cache left out) and the tracks listed in the music zone, found by name. Hits lead to
// the music zone column, which selects (or lists) the track.
#pragma once

#include "shell/search.h"
#include "thread_reaper.h"

#include <QDateTime>
#include <QMutex>
#include <QStringList>

#include <functional>
#include <memory>

namespace vexlo::games {

struct MusicTrackRef
{
    QString name; // shown and matched
    QString data; // local path or address
};

// Offers every track to the collector (the zone's own list first, then the library; a path listed in
// both is offered once). `zone` is the music zone column; without it nothing is offered.
void collect_music_hits(SearchCollector &out, const NavItemPtr &zone, const QList<MusicTrackRef> &listed,
                        const QStringList &library);

class MusicSearchSource : public SearchSource
{
public:
    // `nav_items` gives the columns (the music zone is the one whose page_type is "music_zone").
    MusicSearchSource(const QString &box_dir, std::function<QList<NavItemPtr>()> nav_items);
    ~MusicSearchSource() override;
    void collect(SearchCollector &out) const override;

    // Lists the music folder again, on a worker thread (collect asks for it when the last listing is
    // older than a minute; a search uses the listing it has).
    void refresh() const;
    // The last listing (tests).
    QStringList library() const;

private:
    struct Index
    {
        QMutex mutex;
        QStringList files;
        QDateTime listed;
        bool running = false;
    };
    QString m_box;
    std::function<QList<NavItemPtr>()> m_nav_items;
    std::shared_ptr<Index> m_index;
    mutable std::vector<JobThread> m_threads;
};

} // namespace vexlo::games
