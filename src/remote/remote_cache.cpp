// The column sync's cache file.
#include "remote_cache.h"

#include "content_rewrite.h"
#include "core/json_file.h"
#include "core/paths.h"

namespace vexlo {

QString remote_cache_path(const QString &box_dir)
{
    const QString box = box_dir.isEmpty() ? get_app_dir() : box_dir;
    return box + QStringLiteral("/config/remote_cache.json");
}

QJsonObject load_cache(const QString &box_dir)
{
    const JsonReadResult r = read_json_file(remote_cache_path(box_dir));
    return r.ok ? r.value.toObject() : QJsonObject();
}

bool save_cache(const QJsonObject &cache, const QString &box_dir)
{
    return write_json_file(remote_cache_path(box_dir), cache);
}

QJsonArray load_posts_for_column(const QString &column_name, const QString &box_dir)
{
    // QJsonObject iterates in key order; the file's own order is not kept by Qt's reader, so "first"
    // is the lowest category number, which is also the order the sync writes.
    const QJsonObject cache = load_cache(box_dir);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        const QJsonObject resp = it.value().toObject();
        if (it.value().isObject() && resp.value(QStringLiteral("_target")).toString() == column_name)
            return posts_from_response(resp);
    }
    return QJsonArray();
}

} // namespace vexlo
