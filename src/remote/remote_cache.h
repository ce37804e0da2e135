// The column sync's local copy, "<box>/config/remote_cache.json": one object whose keys are category
// numbers ("36") and whose values are list responses (rewritten bodies, plus "_target", the name of
// the column they fill). Read from any thread; written whole and atomically by the sync.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace vexlo {

// `box_dir` empty means the program's box directory.
QString remote_cache_path(const QString &box_dir = QString());

// The stored object, or an empty one when the file is missing or unreadable.
QJsonObject load_cache(const QString &box_dir = QString());
// Replaces the file; creates the config folder. Returns false (and leaves the old file) on failure.
bool save_cache(const QJsonObject &cache, const QString &box_dir = QString());

// The post records of the synced column named `column_name`: the first cached response (in the
// file's key order) whose "_target" is that name, items of all its columns in order. Empty when
// none matches or the file cannot be read.
QJsonArray load_posts_for_column(const QString &column_name, const QString &box_dir = QString());

} // namespace vexlo
