// Windows implementation: named mutex, HKCU registry values, the Run key, a shell link on the
// desktop, ShellExecute for addresses, CREATE_NO_WINDOW for child programs, job objects for
// process trees, the Uninstall keys for the installed programs, and secrets protected for the
// current user with DPAPI; load counters from the system times, memory status, disk space and
// the interface table.
#include "platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

// windows.h must come before the COM headers.
// clang-format off
#define WIN32_LEAN_AND_MEAN
#include <windows.h>   // CreateMutexW, CreateProcessW, job objects, GetSystemTimes, GlobalMemoryStatusEx, GetDiskFreeSpaceExW, GetLogicalDrives, GetDriveTypeW, GetModuleFileNameW, LoadLibraryW
#include <winsock2.h>  // needed before the IP helper headers
#include <ws2ipdef.h>
#include <iphlpapi.h>  // MIB_IF_TABLE2 / MIB_IF_ROW2 (GetIfTable2 itself is loaded at run time)
#include <wincrypt.h>  // DATA_BLOB
#include <dpapi.h>     // CryptProtectData, CryptUnprotectData
#include <objbase.h>   // CoInitializeEx, CoCreateInstance
#include <shellapi.h>  // ShellExecuteW (left out of windows.h by WIN32_LEAN_AND_MEAN)
#include <shlobj.h>    // CLSID_ShellLink
#include <shobjidl.h>  // IShellLinkW, IPersistFile
// clang-format on

namespace vexlo::platform {

namespace {

// Hands Qt's UTF-16 buffer to the Win32 W functions without a copy, which works because wchar_t is
// 16 bits wide on Windows. The pointer belongs to the string: a temporary passed in here lives
// only to the end of the full expression, so use the result inside the same call and don't store
// it.
const wchar_t *wstr(const QString &s)
{
    return reinterpret_cast<const wchar_t *>(s.utf16());
}

// Joins the two 32-bit halves into one count of 100 ns units. The high half is widened before the
// shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5 give 4294967296 + 5 =
// 4294967301.
quint64 filetime_value(const FILETIME &ft)
{
    return (quint64(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Expects a root such as "C:\"; the first two characters, "C:", become the name. On failure *out
// stays untouched, which read_system_counters relies on when it fills in its own fallback.
bool drive_usage(const QString &root, DiskUsage *out)
{
    ULARGE_INTEGER avail{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER total_free{};
    if (!GetDiskFreeSpaceExW(wstr(root), &avail, &total, &total_free))
        return false;
    out->name = root.left(2);
    out->total = total.QuadPart;
    // This is the free space of the whole volume; avail would be the part open to the calling
    // user, which disk quotas can make smaller.
    out->free = total_free.QuadPart;
    return true;
}

// The interface table of iphlpapi, loaded at run time so that the link line needs no extra library.
// GetIfTable2 has 64-bit octet counters, which do not wrap between two samples.
bool network_totals(quint64 *received, quint64 *sent)
{
    using GetIfTable2Fn = DWORD(WINAPI *)(PMIB_IF_TABLE2 *);
    using FreeMibTableFn = VOID(WINAPI *)(PVOID);
    // The library and both function pointers are looked up on the first call and kept in statics,
    // so sampling repeatedly doesn't load them again. The library is never unloaded, which keeps
    // the pointers valid.
    static HMODULE lib = LoadLibraryW(L"iphlpapi.dll");
    if (!lib)
        return false;
    static const auto get_table =
        reinterpret_cast<GetIfTable2Fn>(reinterpret_cast<void (*)()>(GetProcAddress(lib, "GetIfTable2")));
    static const auto free_table =
        reinterpret_cast<FreeMibTableFn>(reinterpret_cast<void (*)()>(GetProcAddress(lib, "FreeMibTable")));
    if (!get_table || !free_table)
        return false;
    // GetIfTable2 allocates the table and the caller has to give it back with FreeMibTable. There
    // is no return between here and free_table that leaves a table behind; keep it so when adding
    // checks to the loop.
    PMIB_IF_TABLE2 table = nullptr;
    if (get_table(&table) != NO_ERROR || !table)
        return false;
    // Summed in locals, so the caller's values change only on success. The sums cover the adapters
    // present at this moment and can therefore drop between two samples when an adapter
    // disappears.
    quint64 rx = 0;
    quint64 tx = 0;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IF_ROW2 &row = table->Table[i];
        // Filter drivers appear as extra rows of the same adapter; counting them would double the traffic.
        if (!row.InterfaceAndOperStatusFlags.HardwareInterface ||
            row.InterfaceAndOperStatusFlags.FilterInterface)
            continue;
        if (row.Type == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        rx += row.InOctets;
        tx += row.OutOctets;
    }
    free_table(table);
    *received = rx;
    *sent = tx;
    return true;
}

class MutexLock : public InstanceLock
{
public:
    explicit MutexLock(HANDLE h) : m_h(h) {}
    // The handle is kept until the process ends.
    ~MutexLock() override = default;

private:
    // Windows keeps a named mutex alive while any handle to it is open. Destroying the MutexLock
    // object doesn't give up the name; the end of the process does.
    HANDLE m_h;
};

// One argument quoted for CommandLineToArgvW / the C runtime: backslashes count only before quotes.
QString quote_argument(const QString &arg)
{
    if (!arg.isEmpty() && !arg.contains(QRegularExpression(QStringLiteral("[\\s\"]"))))
        return arg;
    QString out = QStringLiteral("\"");
    // Length of the current run of backslashes. They are held back until the next character shows
    // whether they stand before a quote and have to be doubled.
    int slashes = 0;
    for (const QChar c : arg) {
        if (c == QLatin1Char('\\')) {
            ++slashes;
            continue;
        }
        // A run of n backslashes before a quote becomes 2n + 1: the pairs yield the n backslashes
        // and the odd one escapes the quote. With n = 1, \" turns into \\\". Before other
        // characters the run is written as it was.
        if (c == QLatin1Char('"'))
            out += QString(slashes * 2 + 1, QLatin1Char('\\'));
        else
            out += QString(slashes, QLatin1Char('\\'));
        slashes = 0;
        out += c;
    }
    out += QString(slashes * 2, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

// The started process and, when it could be assigned, a job that every process it starts joins.
class JobProcessTree : public ProcessTree
{
public:
    // Takes ownership of both handles and closes them in the destructor. The process handle must
    // be valid; job may be null, and the methods then see the started process alone. While the
    // process handle is open, Windows doesn't reuse the pid.
    JobProcessTree(HANDLE process, DWORD pid, HANDLE job) : m_process(process), m_pid(pid), m_job(job) {}
    ~JobProcessTree() override
    {
        // Without JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE closing the job leaves its processes running.
        if (m_job)
            CloseHandle(m_job);
        CloseHandle(m_process);
    }

    qint64 pid() const override { return m_pid; }

    // A process handle becomes signalled when the process ends, so a wait of zero polls the state
    // without blocking. This concerns the first process only; others in the job may outlive it.
    bool leader_running() override { return WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }

    // Returns the number of live processes in the job, 0 or 1 for the leader when there is no job,
    // and -1 when the query fails. Callers must not take -1 for an empty tree.
    int active_processes() override
    {
        if (!m_job)
            return leader_running() ? 1 : 0;
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
        ZeroMemory(&info, sizeof info);
        if (!QueryInformationJobObject(m_job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                       nullptr))
            return -1;
        return static_cast<int>(info.ActiveProcesses);
    }

    bool terminate(int exit_code) override
    {
        const UINT code = static_cast<UINT>(exit_code);
        if (m_job)
            TerminateJobObject(m_job, code);
        else if (leader_running())
            TerminateProcess(m_process, code);
        // Termination is only started by the calls above and may complete after they return, so
        // the result comes from waiting and not from their return values.
        return wait_finished(5000);
    }

private:
    HANDLE m_process;
    DWORD m_pid;
    HANDLE m_job;
};

// Windows starts the commands listed under this key when the user logs on. Being in the user's own
// hive, it can be written without administrator rights.
const char *const RUN_KEY = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// SECRETS_KEY is a subkey of this one and QSettings treats a slash as a subkey separator, so a key
// beginning with "Secrets/" in read_value or write_value would land among the secrets.
const char *const APP_KEY = "HKEY_CURRENT_USER\\Software\\Vexlo";
// DPAPI blobs (Base64) of the secrets: readable only by the same Windows user on this machine.
const char *const SECRETS_KEY = "HKEY_CURRENT_USER\\Software\\Vexlo\\Secrets";

// Has no fields: settings, autostart and secrets live in the registry, and each of those methods
// opens its own QSettings for the call. The single instance is handed out by native().
class WindowsPlatform : public Platform
{
public:
    std::unique_ptr<InstanceLock> acquire_instance_lock(const QString &name) override
    {
        // The existence of the name is the lock, so the mutex is never waited on and initial
        // ownership is FALSE. If the name exists, CreateMutexW still succeeds with a handle to the
        // existing mutex and only GetLastError tells the difference; nothing may be called in
        // between that could overwrite it.
        HANDLE h = CreateMutexW(nullptr, FALSE, wstr(name));
        if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(h);
            return nullptr;
        }
        return std::make_unique<MutexLock>(h);
    }

    QString instance_channel_name(const QString &lock_name) override
    {
        // Pipe names are machine-wide; the user's name keeps two users' instances apart (the
        // server also restricts access to its user, see InstanceChannel).
        return lock_name + QLatin1Char('_') + qEnvironmentVariable("USERNAME");
    }

    // A missing value gives an empty string, the same as a stored empty one.
    QString read_value(const QString &key) override
    {
        QSettings s(QString::fromLatin1(APP_KEY), QSettings::NativeFormat);
        return s.value(key).toString();
    }

    bool write_value(const QString &key, const QString &value) override
    {
        QSettings s(QString::fromLatin1(APP_KEY), QSettings::NativeFormat);
        s.setValue(key, value);
        // setValue reports nothing itself; the status after sync is what carries a failed write
        // back to the caller.
        s.sync();
        return s.status() == QSettings::NoError;
    }

    // The whole command is wrapped in one pair of quotes so that a path with spaces stays one
    // piece: C:/My Apps/a.exe is stored as "C:\My Apps\a.exe". It must therefore be a bare path,
    // because arguments would end up inside the quotes.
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

    // Checks only that the entry exists, not which path it holds.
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
        // An existing link counts as success and is left as it is, so a changed target or icon
        // doesn't reach it until the file is removed.
        if (QFile::exists(lnk))
            return true;
        // COM must be initialised on this thread before CoCreateInstance. Both interfaces are
        // released before CoUninitialize below, and that order has to stay.
        const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IShellLinkW *link = nullptr;
        bool ok = false;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       reinterpret_cast<void **>(&link)))) {
            link->SetPath(wstr(QDir::toNativeSeparators(spec.target)));
            link->SetWorkingDirectory(wstr(QDir::toNativeSeparators(spec.working_dir)));
            // Without an icon of its own the link shows the first icon, index 0, of the target.
            link->SetIconLocation(wstr(QDir::toNativeSeparators(spec.icon.isEmpty() ? spec.target : spec.icon)), 0);
            IPersistFile *file = nullptr;
            if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
                ok = SUCCEEDED(file->Save(wstr(QDir::toNativeSeparators(lnk)), TRUE));
                file->Release();
            }
            link->Release();
        }
        // Every successful CoInitializeEx needs its CoUninitialize, including S_FALSE for a thread
        // already initialised. If the thread runs in another apartment mode the call fails, and
        // uninitialising would then undo someone else's initialisation.
        if (SUCCEEDED(init))
            CoUninitialize();
        return ok && QFile::exists(lnk);
    }

    bool open_url(const QUrl &url) override
    {
        const QString target = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
        const auto r = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wstr(target), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW returns a value above 32 on success; the HINSTANCE type is historical. At
        // 32 or below, Qt gets a second try.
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
        // A detached child isn't tied to p, so it keeps running after p is destroyed here.
        return p.startDetached(pid);
    }

    QString executable_path() override
    {
        // Long enough for the longest extended path, about 32767 characters, at the price of 64 KB
        // of stack. On failure n is 0 and the result is an empty string.
        wchar_t buf[32768];
        const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
        return QDir::fromNativeSeparators(QString::fromWCharArray(buf, static_cast<int>(n)));
    }

    std::unique_ptr<ProcessTree> start_process_tree(const QString &program, const QStringList &args,
                                                    const QString &working_dir, QString *error) override
    {
        const QString native_program = QDir::toNativeSeparators(program);
        // The program is repeated as the first item because the child reads its argument list,
        // including argv[0], from this line alone.
        QString command = quote_argument(native_program);
        for (const QString &a : args)
            command += QLatin1Char(' ') + quote_argument(a);
        std::wstring cmd = command.toStdWString(); // CreateProcessW may write into it
        const QString native_dir = QDir::toNativeSeparators(working_dir);
        STARTUPINFOW si;
        ZeroMemory(&si, sizeof si);
        si.cb = sizeof si;
        PROCESS_INFORMATION pi;
        ZeroMemory(&pi, sizeof pi);
        // Suspended until it is in the job, so that nothing it starts can slip out.
        if (!CreateProcessW(wstr(native_program), &cmd[0], nullptr, nullptr, FALSE,
                            CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                            working_dir.isEmpty() ? nullptr : wstr(native_dir), &si, &pi)) {
            if (error)
                *error = QStringLiteral("CreateProcess 失败（错误 %1）").arg(GetLastError());
            return nullptr;
        }
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        // Without a job the process still runs, and JobProcessTree then tracks and terminates just
        // the leader.
        if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
            CloseHandle(job);
            job = nullptr;
        }
        // Must come after the assignment to the job: membership is inherited by children started
        // later, not given to those already running. The thread handle has no further use, while
        // the process handle passes to JobProcessTree.
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        return std::make_unique<JobProcessTree>(pi.hProcess, pi.dwProcessId, job);
    }

    QList<InstalledProgram> installed_programs() override
    {
        struct Root
        {
            const char *key;
            QSettings::Format format;
        };
        // The 64-bit view is named explicitly so that a 32-bit build isn't redirected; entries of
        // 32-bit programs are then reached through their real location under WOW6432Node.
        const Root roots[] = {
            {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
             QSettings::NativeFormat},
            {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
             QSettings::Registry64Format},
            {"HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
             QSettings::Registry64Format},
        };
        QList<InstalledProgram> out;
        for (const Root &r : roots) {
            QSettings s(QString::fromLatin1(r.key), r.format);
            const QStringList groups = s.childGroups();
            for (const QString &g : groups) {
                s.beginGroup(g);
                InstalledProgram p;
                p.display_name = s.value(QStringLiteral("DisplayName")).toString();
                p.uninstall_string = s.value(QStringLiteral("UninstallString")).toString();
                s.endGroup();
                // Entries lacking a name or an uninstall command are skipped. The roots aren't
                // compared with each other, so a program registered under two of them is listed
                // twice.
                if (!p.display_name.isEmpty() && !p.uninstall_string.isEmpty())
                    out << p;
            }
        }
        return out;
    }

    bool store_secret(const QString &key, const QString &value) override
    {
        QByteArray plain = value.toUtf8();
        DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE *>(plain.data())};
        DATA_BLOB out{};
        // UI_FORBIDDEN makes the call fail instead of showing a prompt. The optional entropy, the
        // third argument, is null here and in load_secret; both must use the same value or stored
        // secrets can't be decrypted.
        const BOOL ok = CryptProtectData(&in, L"Vexlo", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
        // Wipes the UTF-8 copy before the result is checked, so it happens on failure too.
        SecureZeroMemory(plain.data(), static_cast<SIZE_T>(plain.size()));
        if (!ok)
            return false;
        // Copies the bytes, which allows the buffer allocated by Windows to be released right
        // after.
        const QByteArray blob(reinterpret_cast<const char *>(out.pbData), static_cast<int>(out.cbData));
        LocalFree(out.pbData);
        QSettings s(QString::fromLatin1(SECRETS_KEY), QSettings::NativeFormat);
        s.setValue(key, QString::fromLatin1(blob.toBase64()));
        s.sync();
        return s.status() == QSettings::NoError;
    }

    // Reverses store_secret: Base64 text to blob to UTF-8. A missing key, an empty value and a
    // failed decryption all return an empty string.
    QString load_secret(const QString &key) override
    {
        QSettings s(QString::fromLatin1(SECRETS_KEY), QSettings::NativeFormat);
        QByteArray blob = QByteArray::fromBase64(s.value(key).toString().toLatin1());
        if (blob.isEmpty())
            return QString();
        DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE *>(blob.data())};
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return QString(); // another user's or machine's blob: as good as none
        const QString value = QString::fromUtf8(reinterpret_cast<const char *>(out.pbData), static_cast<int>(out.cbData));
        // The decrypted buffer is wiped after the copy and before LocalFree, as its size and
        // contents are no longer ours afterwards.
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return value;
    }

    void remove_secret(const QString &key) override
    {
        QSettings s(QString::fromLatin1(SECRETS_KEY), QSettings::NativeFormat);
        s.remove(key);
        s.sync();
    }

    // Takes one sample. The CPU and network figures are running totals, so a load or rate comes
    // from the difference of two samples. Each group has its own success flag or fallback, and one
    // failing query doesn't stop the others.
    SystemCounters read_system_counters() override
    {
        SystemCounters c;
        FILETIME idle{};
        FILETIME kernel{};
        FILETIME user{};
        if (GetSystemTimes(&idle, &kernel, &user)) {
            c.cpu_ok = true;
            c.cpu_idle = filetime_value(idle);
            // Adding idle again would count it twice. If idle grows by 80, kernel by 90 and user
            // by 10, the total grows by 100 and the busy share is 20 of 100.
            c.cpu_total = filetime_value(kernel) + filetime_value(user); // kernel time includes idle time
        }
        MEMORYSTATUSEX mem{};
        // GlobalMemoryStatusEx fails unless the size is set beforehand.
        mem.dwLength = sizeof(mem);
        if (GlobalMemoryStatusEx(&mem)) {
            c.memory_ok = true;
            c.memory_total = mem.ullTotalPhys;
            c.memory_available = mem.ullAvailPhys;
            c.memory_load = int(mem.dwMemoryLoad);
        }
        // On failure the entry keeps its name with zero sizes, so whoever computes a percentage
        // must check for a total of 0.
        if (!drive_usage(QStringLiteral("C:\\"), &c.system_disk))
            c.system_disk = DiskUsage{QStringLiteral("C:"), 0, 0};
        c.network_ok = network_totals(&c.net_received, &c.net_sent);
        // Milliseconds to whole seconds, rounded down: 90500 becomes 90. The 64-bit counter
        // doesn't wrap after 49.7 days as the 32-bit one does.
        c.uptime_seconds = qint64(GetTickCount64() / 1000);
        return c;
    }

    QList<DiskUsage> fixed_disks() override
    {
        QList<DiskUsage> out;
        const DWORD mask = GetLogicalDrives();
        for (int i = 0; i < 26; ++i) {
            if (!(mask & (1u << i)))
                continue;
            const QString root = QString(QChar(u'A' + i)) + QStringLiteral(":\\");
            DiskUsage d;
            // The type is tested first, so removable and network drives are never asked for their
            // space, which could be slow or find no medium. A fixed drive whose query fails is
            // left out.
            if (GetDriveTypeW(wstr(root)) == DRIVE_FIXED && drive_usage(root, &d))
                out << d;
        }
        return out;
    }
};

} // namespace

// The object is created on the first call, which C++ makes thread-safe for local statics, and
// lives until the program exits. Callers get a reference to this one instance and must not delete
// it.
Platform &native()
{
    static WindowsPlatform p;
    return p;
}

} // namespace vexlo::platform
