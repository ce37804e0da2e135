// Windows implementation: named mutex, HKCU registry values, the Run key, a shell link on the
// desktop, ShellExecute for addresses, and CREATE_NO_WINDOW for child programs.
#include "platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

// windows.h must come before the COM headers.
// clang-format off
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

namespace vexlo::platform {

namespace {

const wchar_t *wstr(const QString &s)
{
    return reinterpret_cast<const wchar_t *>(s.utf16());
}

class MutexLock : public InstanceLock
{
public:
    explicit MutexLock(HANDLE h) : m_h(h) {}
    // The handle is kept until the process ends.
    ~MutexLock() override = default;

private:
    HANDLE m_h;
};

const char *const RUN_KEY = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char *const APP_KEY = "HKEY_CURRENT_USER\\Software\\Vexlo";

class WindowsPlatform : public Platform
{
public:
    std::unique_ptr<InstanceLock> acquire_instance_lock(const QString &name) override
    {
        HANDLE h = CreateMutexW(nullptr, FALSE, wstr(name));
        if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(h);
            return nullptr;
        }
        return std::make_unique<MutexLock>(h);
    }

    QString read_value(const QString &key) override
    {
        QSettings s(QString::fromLatin1(APP_KEY), QSettings::NativeFormat);
        return s.value(key).toString();
    }

    bool write_value(const QString &key, const QString &value) override
    {
        QSettings s(QString::fromLatin1(APP_KEY), QSettings::NativeFormat);
        s.setValue(key, value);
        s.sync();
        return s.status() == QSettings::NoError;
    }

    bool set_autostart(bool enabled, const QString &command) override
    {
        QSettings s(QString::fromLatin1(RUN_KEY), QSettings::NativeFormat);
        if (enabled)
            s.setValue(QStringLiteral("Vexlo"), QLatin1Char('"') + QDir::toNativeSeparators(command) + QLatin1Char('"'));
        else
            s.remove(QStringLiteral("Vexlo"));
        s.sync();
        return s.status() == QSettings::NoError;
    }

    bool autostart_enabled() override
    {
        QSettings s(QString::fromLatin1(RUN_KEY), QSettings::NativeFormat);
        return s.contains(QStringLiteral("Vexlo"));
    }

    QString desktop_shortcut_path(const ShortcutSpec &spec) override
    {
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/') + spec.name +
               QStringLiteral(".lnk");
    }

    bool create_desktop_shortcut(const ShortcutSpec &spec) override
    {
        const QString lnk = desktop_shortcut_path(spec);
        if (QFile::exists(lnk))
            return true;
        const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IShellLinkW *link = nullptr;
        bool ok = false;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       reinterpret_cast<void **>(&link)))) {
            link->SetPath(wstr(QDir::toNativeSeparators(spec.target)));
            link->SetWorkingDirectory(wstr(QDir::toNativeSeparators(spec.working_dir)));
            link->SetIconLocation(wstr(QDir::toNativeSeparators(spec.icon.isEmpty() ? spec.target : spec.icon)), 0);
            IPersistFile *file = nullptr;
            if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
                ok = SUCCEEDED(file->Save(wstr(QDir::toNativeSeparators(lnk)), TRUE));
                file->Release();
            }
            link->Release();
        }
        if (SUCCEEDED(init))
            CoUninitialize();
        return ok && QFile::exists(lnk);
    }

    bool open_url(const QUrl &url) override
    {
        const QString target = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
        const auto r = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wstr(target), nullptr, nullptr, SW_SHOWNORMAL));
        return r > 32 || QDesktopServices::openUrl(url);
    }

    bool start_detached(const QString &program, const QStringList &args, const QString &working_dir,
                        qint64 *pid) override
    {
        QProcess p;
        p.setProgram(program);
        p.setArguments(args);
        p.setWorkingDirectory(working_dir);
        p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *a) {
            a->flags |= CREATE_NO_WINDOW;
        });
        return p.startDetached(pid);
    }

    QString executable_path() override
    {
        wchar_t buf[32768];
        const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
        return QDir::fromNativeSeparators(QString::fromWCharArray(buf, static_cast<int>(n)));
    }
};

} // namespace

Platform &native()
{
    static WindowsPlatform p;
    return p;
}

} // namespace vexlo::platform
