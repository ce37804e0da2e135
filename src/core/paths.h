// Where the program's files are: the box directory (user data and resources), the exe directory
// (where external tools are looked for) and helpers to resolve stored relative paths.
#pragma once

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

// The folder "<box>/<base>/<yyyyMMdd>" for user files copied by the program (e.g. "用户图标").
QString dated_user_folder(const QString &base);

// The config folder "<box>/config".
QString config_dir();

} // namespace vexlo
