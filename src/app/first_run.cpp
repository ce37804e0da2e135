#include "first_run.h"

#include "core/paths.h"

#include <QFile>
#include <QFileInfo>

namespace vexlo {

platform::ShortcutSpec first_run_shortcut()
{
    const QString program_dir = get_exe_dir();
    platform::ShortcutSpec spec;
    const QString packaged = program_dir + QStringLiteral("/Vexlo.exe");
    spec.target = QFile::exists(packaged) ? packaged : executable_path();
    spec.working_dir = program_dir;
    const QString icon = get_app_dir() + QStringLiteral("/168.ico");
    spec.icon = QFile::exists(icon) ? icon : spec.target;
    return spec;
}

bool run_first_run_setup(platform::Platform &p)
{
    if (p.read_value(QStringLiteral("Installed")) == QLatin1String("1"))
        return true;
    if (!p.create_desktop_shortcut(first_run_shortcut()))
        return false;
    return p.write_value(QStringLiteral("Installed"), QStringLiteral("1"));
}

} // namespace vexlo
