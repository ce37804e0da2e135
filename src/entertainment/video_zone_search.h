// The video zone's videos as a source of the global search: titles of the converted videos of the
// video zone cache, found under the navigation's video zone column ("🎬", type "video"). The page
// locates a hit by scrolling to its card and opens it by playing it.
#pragma once

#include "core/nav_model.h"
#include "shell/search.h"

#include <QDateTime>
#include <QJsonObject>
#include <functional>
#include <memory>

namespace vexlo::games {

class VideoZoneSearchSource : public SearchSource
{
public:
    VideoZoneSearchSource(const QString &box_dir, std::function<QList<NavItemPtr>()> nav_items);
    void collect(SearchCollector &out) const override;

private:
    QString m_box;
    std::function<QList<NavItemPtr>()> m_nav_items;
    // The cache file is parsed once per version of it, not at every search.
    struct Parsed
    {
        QDateTime modified;
        qint64 size = -1;
        QJsonObject cache;
    };
    std::shared_ptr<Parsed> m_parsed = std::make_shared<Parsed>();
};

} // namespace vexlo::games
