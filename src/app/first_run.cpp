#include "first_run.h"

#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#ifndef Q_OS_WIN
// The program's icon is a resource of the shell library, registered by name.
static void init_shell_icon_resource()
{
    Q_INIT_RESOURCE(shell);
}
#endif

namespace vexlo {

namespace {

#ifndef Q_OS_WIN
// Desktop launchers name their icon from the icon theme: the program's icon goes into the user's
// hicolor theme as "vexlo". Returns the name, or empty when it could not be written.
QString install_theme_icon()
{
    init_shell_icon_resource();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/icons/hicolor/scalable/apps");
    QFile source(QStringLiteral(":/icons/vexlo.svg"));
    if (!QDir().mkpath(dir) || !source.open(QIODevice::ReadOnly))
        return {};
    QSaveFile out(dir + QStringLiteral("/vexlo.svg"));
    if (!out.open(QIODevice::WriteOnly) || out.write(source.readAll()) < 0 || !out.commit())
        return {};
    return QStringLiteral("vexlo");
}
#endif

} // namespace

platform::ShortcutSpec first_run_shortcut()
{
    const QString program_dir = get_exe_dir();
    platform::ShortcutSpec spec;
    const QString packaged = program_dir + QStringLiteral("/Vexlo.exe");
    spec.target = QFile::exists(packaged) ? packaged : executable_path();
    spec.working_dir = program_dir;
    const QString icon = get_app_dir() + QStringLiteral("/168.ico");
    spec.icon = QFile::exists(icon) ? icon : spec.target;
#ifndef Q_OS_WIN
    // A program binary is no icon for a desktop launcher.
    if (!QFile::exists(icon)) {
        const QString themed = install_theme_icon();
        if (!themed.isEmpty())
            spec.icon = themed;
    }
#endif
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
