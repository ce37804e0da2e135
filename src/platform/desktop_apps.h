// The system tools the quick launch opens (task manager, settings, calculator, …). Windows starts
// its own tools; Linux looks for the desktop's equivalent through XDG desktop entries (by desktop
// id or by category), then known command names on PATH. Nothing is started through a shell.
#pragma once

#include "platform.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vexlo::platform {

enum class DesktopTool : int {
    TaskManager,
    ControlPanel,
    SecurityCenter,
    DeviceManager,
    DiskManagement,
    Services,
    SystemInfo,
    SystemConfig,
    GroupPolicy,
    PowerShell,
    Screenshot,
    TempFolder,
    Magnifier,
    ComputerManagement,
    ResourceMonitor,
    DiskCleanup,
    CharacterMap,
    Calculator,
    Paint,
    UninstallPrograms,
    NetworkInfo,
};

// Every tool in the quick launch's order.
QList<DesktopTool> all_desktop_tools();
// A short name for diagnostics and tests ("calculator").
QString desktop_tool_key(DesktopTool tool);

// How the Linux desktop may provide a tool, tried in this order: desktop ids, a desktop entry
// carrying every one of `categories`, then command lines whose program is on PATH.
struct DesktopToolCandidates
{
    bool open_temp_folder = false; // the tool is the temporary folder, opened by the default handler
    QStringList desktop_ids;
    QStringList categories;
    QList<QStringList> commands; // program followed by its fixed arguments
};
DesktopToolCandidates linux_tool_candidates(DesktopTool tool);

// A program with its arguments, resolved from a desktop entry or PATH.
struct ResolvedCommand
{
    QString program;
    QStringList args;
    bool isValid() const { return !program.isEmpty(); }
};

// The arguments of a desktop entry's Exec value (string escapes undone, quoting by the Desktop
// Entry rules, field codes such as %f or %U dropped, "%%" kept as "%"). Empty when malformed.
QStringList parse_desktop_exec(const QString &exec);

// Looks up a tool among the desktop entries below `data_dirs` (each holding "applications/") and
// the programs on `path_dirs`. Hidden and NoDisplay entries, entries that need a terminal and
// entries whose program is missing are skipped. Reads files: call it off the GUI thread.
ResolvedCommand resolve_linux_tool(DesktopTool tool, const QStringList &data_dirs,
                                   const QStringList &path_dirs);
// The same with the session's XDG data folders and PATH.
ResolvedCommand resolve_linux_tool(DesktopTool tool);

// Whether this kind of system has anything doing what the tool does (Windows: every tool; Linux:
// all but services, group policy and computer management). A tool with an equivalent may still be
// missing from this machine (desktop_tool_available).
bool desktop_tool_has_equivalent(DesktopTool tool);

// The native implementations behind Platform::desktop_tool_available / launch_desktop_tool.
bool native_desktop_tool_available(DesktopTool tool);
bool native_launch_desktop_tool(DesktopTool tool);

} // namespace vexlo::platform
