// The table of the quick batch commands: 28 buttons, each a system command (through the platform
// layer), a file tool or the reminder, and whether it can run on this system.
#pragma once

#include "platform/system_commands.h"

#include <QList>
#include <QString>

namespace vexlo {

enum class QuickTool {
    None,
    ShutdownTimer,
    Reminder,
    BatchRename,
    FindReplace,
    BackupDesktop,
    FolderGenerator,
    Passwords,
    FileList,
    FolderStats,
    FolderTree,
    ToggleHidden,
    ExportClipboard,
    SortIntoFolders,
    RenamePhotos,
    CleanCaches,
    RebuildIconCache,
};

struct QuickCommand
{
    QString label;
    QString description;
    QuickTool tool = QuickTool::None;                                          // a dialog or file tool
    platform::SystemCommand command = platform::SystemCommand::CancelShutdown; // when tool is None
    // Whether the button works on `os` ("需要 Windows" otherwise).
    bool available(platform::TargetOs os) const;
};

// The 28 entries in button order.
const QList<QuickCommand> &quick_commands();

// Text of a disabled button's tool tip.
QString needs_windows_text();

// Runs command lines one after the other through `runner` (each with `timeout_ms`) and returns what
// they printed, each block headed by the program and its arguments. Stops at a cancel.
QString run_command_lines(const QList<platform::CommandLine> &lines, platform::CommandRunner &runner,
                          int timeout_ms, const std::atomic_bool *cancel = nullptr);

// Empties a folder of its files and sub-folders where possible (the cache cleaning); returns the
// number of files removed. The folder itself stays.
int empty_folder(const QString &folder, const std::atomic_bool *cancel = nullptr);

} // namespace vexlo
