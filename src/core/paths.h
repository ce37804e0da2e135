// Where the program's files are: the box directory (user data and resources), the exe directory
// (where external tools are looked for) and helpers to resolve stored relative paths.
#pragma once

#include <QJsonValue>
#include <QString>

namespace vexlo {

// Records the absolute path of the running executable. Called once at start-up, before any other
// function here; works without a Qt application object.
void set_executable_path(const QString &path);
QString executable_path();

// The box directory. VEXLO_BOX_DIR overrides it; otherwise a portable install (a "config" folder
// or a "portable" marker beside the executable) uses the executable's folder, and an installed
// program uses the per-user data folder. Creates nothing.
QString get_app_dir();

// The folder that holds the executable.
QString get_exe_dir();

// A stored path: absolute paths are returned as they are, relative ones are taken against the box
// directory. An empty path stays empty.
QString resolve_box_path(const QString &stored);

// A stored path as the configuration keeps it: a path into `box` becomes relative to it with "/"
// separators, so that the box can move (another folder, another machine, Windows and Linux). Also
// for a "file:" column icon (the prefix stays) and for ";"-separated lists of paths (gallery
// pictures), each entry on its own. Anything else is returned as it is.
QString box_relative_path(const QString &stored, const QString &box);
// box_relative_path applied to every string of a JSON value (objects and arrays walked through).
QJsonValue relativize_box_paths(const QJsonValue &value, const QString &box);

// The folder "<box>/<base>/<yyyyMMdd>" for user files copied by the program (e.g. "用户图标").
QString dated_user_folder(const QString &base);

// The config folder "<box>/config".
QString config_dir();

} // namespace vexlo
