// Icons for items, bookmarks and software cards, stored as local image files under the user icon
// folder "<box>/用户图标": the largest icon an executable carries (read by our own PE resource
// reader, on every platform), a copied image file, a bookmark's custom icon. Free functions without
// shared state; the slow ones are meant for worker threads.
#pragma once

#include <QString>

namespace vexlo {

// "<box>/用户图标".
QString user_icon_root();
// Today's dated subfolder "<box>/用户图标/<yyyyMMdd>", created.
QString get_icons_dir();

// Reduces any text to one safe file-name component: keeps letters, digits, CJK ideographs, '.', '_',
// '-' and blanks; trims; drops leading dots; at most 40 characters; `fallback` when nothing is left.
QString safe_filename(const QString &name, const QString &fallback = QStringLiteral("favicon"));

// The largest icon of an executable as "<today>/<base>_icon_v2.png" (reused when a valid one is
// already there). Empty when the file has no usable icon; `error` (when given) says why a write
// failed.
QString extract_exe_icon(const QString &exe_path, QString *error = nullptr);

// Copies an image file to "<today>/<prefix><ext>", or "<today>/<prefix>_<source name>" when that
// exists. Empty when the source is empty or missing or the copy fails.
QString copy_icon_file(const QString &src_path, const QString &tool_name = QString(),
                       QString *error = nullptr);

// Copies a bookmark's chosen image to "<root>/<safe id><ext>". A source that already is the target
// is kept as it is. Empty on failure, with `error` set.
QString set_custom_icon(const QString &bookmark_id, const QString &source_path, QString *error = nullptr);

// An existing cached icon of a bookmark in the folder root (by display name, else by id; .ico, .png,
// .jpg, .jpeg). Empty when none.
QString get_icon_path(const QString &bookmark_id, const QString &name = QString());

// Copies `src` over `target` through a temporary file, keeping the source's modification time.
// When both name the same file nothing is done (the file is never deleted). False on failure.
bool copy_file_replacing(const QString &src, const QString &target, QString *error = nullptr);

} // namespace vexlo
