// Linux: the quick-launch tools are the desktop's own programs, found through their desktop
// entries or on PATH, and started detached with an argument list.
#include "desktop_apps.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

namespace vexlo::platform {

namespace {
// Finding a tool reads the desktop entries; the answer is kept for the life of the process (the
// availability check, run off the GUI thread, fills it before the user can click).
ResolvedCommand cached_resolve(DesktopTool tool)
{
    static QMutex mutex;
    static QHash<int, ResolvedCommand> cache;
    {
        QMutexLocker lock(&mutex);
        const auto it = cache.constFind(int(tool));
        if (it != cache.constEnd())
            return *it;
    }
    const ResolvedCommand cmd = resolve_linux_tool(tool);
    QMutexLocker lock(&mutex);
    cache.insert(int(tool), cmd);
    return cmd;
}
} // namespace

bool desktop_tool_has_equivalent(DesktopTool tool)
{
    const DesktopToolCandidates c = linux_tool_candidates(tool);
    return c.open_temp_folder || !c.desktop_ids.isEmpty() || !c.categories.isEmpty() || !c.commands.isEmpty();
}

bool native_desktop_tool_available(DesktopTool tool)
{
    if (linux_tool_candidates(tool).open_temp_folder)
        return true;
    return cached_resolve(tool).isValid();
}

bool native_launch_desktop_tool(DesktopTool tool)
{
    if (linux_tool_candidates(tool).open_temp_folder)
        return native().open_url(QUrl::fromLocalFile(QDir::tempPath()));
    const ResolvedCommand cmd = cached_resolve(tool);
    if (!cmd.isValid())
        return false;
    return native().start_detached(cmd.program, cmd.args, QDir::homePath());
}

} // namespace vexlo::platform
