// Windows: the quick-launch tools are the system's own programs, snap-ins and control panel items,
// opened through the shell's default handler (ShellExecuteW), which needs no command interpreter.
#include "desktop_apps.h"

#include <QDir>

#include <windows.h>  // general Win32 types (before the other Windows headers)
#include <shellapi.h> // ShellExecuteW

#include <string>

namespace vexlo::platform {

namespace {

struct WinTool
{
    const wchar_t *file;
    const wchar_t *params;
};

WinTool windows_tool(DesktopTool tool)
{
    switch (tool) {
    case DesktopTool::TaskManager:
        return {L"taskmgr.exe", nullptr};
    case DesktopTool::ControlPanel:
        return {L"control.exe", nullptr};
    case DesktopTool::SecurityCenter:
        return {L"windowsdefender:", nullptr};
    case DesktopTool::DeviceManager:
        return {L"devmgmt.msc", nullptr};
    case DesktopTool::DiskManagement:
        return {L"diskmgmt.msc", nullptr};
    case DesktopTool::Services:
        return {L"services.msc", nullptr};
    case DesktopTool::SystemInfo:
        return {L"msinfo32.exe", nullptr};
    case DesktopTool::SystemConfig:
        return {L"msconfig.exe", nullptr};
    case DesktopTool::GroupPolicy:
        return {L"gpedit.msc", nullptr};
    case DesktopTool::PowerShell:
        return {L"powershell.exe", nullptr};
    case DesktopTool::Screenshot:
        return {L"snippingtool.exe", nullptr};
    case DesktopTool::TempFolder:
        return {nullptr, nullptr};
    case DesktopTool::Magnifier:
        return {L"magnify.exe", nullptr};
    case DesktopTool::ComputerManagement:
        return {L"compmgmt.msc", nullptr};
    case DesktopTool::ResourceMonitor:
        return {L"resmon.exe", nullptr};
    case DesktopTool::DiskCleanup:
        return {L"cleanmgr.exe", nullptr};
    case DesktopTool::CharacterMap:
        return {L"charmap.exe", nullptr};
    case DesktopTool::Calculator:
        return {L"calc.exe", nullptr};
    case DesktopTool::Paint:
        return {L"mspaint.exe", nullptr};
    case DesktopTool::UninstallPrograms:
        return {L"appwiz.cpl", nullptr};
    // The network connections of the control panel: the system's own view of the adapters and
    // their addresses, without a command interpreter.
    case DesktopTool::NetworkInfo:
        return {L"control.exe", L"ncpa.cpl"};
    }
    return {nullptr, nullptr};
}

bool shell_open(const std::wstring &file, const wchar_t *params)
{
    // ShellExecuteW returns a value greater than 32 on success.
    const HINSTANCE h = ShellExecuteW(nullptr, L"open", file.c_str(), params, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(h) > 32;
}

} // namespace

bool desktop_tool_has_equivalent(DesktopTool)
{
    return true;
}

bool native_desktop_tool_available(DesktopTool)
{
    return true;
}

bool native_launch_desktop_tool(DesktopTool tool)
{
    if (tool == DesktopTool::TempFolder) {
        const QString temp = QDir::toNativeSeparators(qEnvironmentVariable("TEMP", QDir::tempPath()));
        return shell_open(temp.toStdWString(), nullptr);
    }
    const WinTool t = windows_tool(tool);
    if (!t.file)
        return false;
    return shell_open(std::wstring(t.file), t.params);
}

} // namespace vexlo::platform
