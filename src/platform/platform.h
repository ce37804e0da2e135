// The one interface to facilities that differ between operating systems. The build picks the
// Linux or the Windows implementation; tests install a fake that records calls.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

namespace vexlo::platform {

// Held while this process is the one GUI instance; released when destroyed or the process ends.
class InstanceLock
{
public:
    virtual ~InstanceLock() = default;
};

struct ShortcutSpec
{
    QString target;      // executable the shortcut starts
    QString working_dir; // folder it starts in
    QString icon;        // icon file
    QString name = QStringLiteral("Vexlo");
};

// A started program together with the processes it starts in turn (a Windows job object, a Linux
// process group). Installers and uninstallers often hand over to a copy of themselves and exit at
// once; the tree is how their end is told apart from the hand-over. Destroying the object neither
// waits for nor ends the processes.
class ProcessTree
{
public:
    virtual ~ProcessTree() = default;

    virtual qint64 pid() const = 0;
    // Whether the started program itself has not exited yet.
    virtual bool leader_running() = 0;
    // How many processes of the tree are alive (the started one included); -1 when it cannot be told.
    virtual int active_processes() = 0;
    // Ends every process of the tree at once. True when none is left running afterwards.
    virtual bool terminate(int exit_code) = 0;
    // Waits until no process of the tree is alive; false when `timeout_ms` passed first. Polls
    // active_processes() every 20 ms on the calling thread.
    virtual bool wait_finished(int timeout_ms);
};

// A snapshot of the machine's load counters. CPU times and network byte counts are running totals
// since start-up: rates come from the difference of two snapshots.
struct DiskUsage
{
    QString name;      // "C:" on Windows, the mount point on Linux
    quint64 total = 0; // bytes
    quint64 free = 0;  // bytes free, including those the system keeps for itself; used = total - free
};

struct SystemCounters
{
    bool cpu_ok = false;
    quint64 cpu_idle = 0;  // idle time (any unit; the same for both fields)
    quint64 cpu_total = 0; // idle plus busy time
    bool memory_ok = false;
    quint64 memory_total = 0;     // bytes
    quint64 memory_available = 0; // bytes
    int memory_load = 0;          // percent in use
    DiskUsage system_disk;        // the system drive (C:) or the root file system; zeros when unreadable
    bool network_ok = false;
    quint64 net_received = 0; // bytes over all interfaces but the loopback
    quint64 net_sent = 0;
    qint64 uptime_seconds = 0;
};

// One entry of the system's list of installed programs (the Windows "Uninstall" registry keys).
// A system tool of the quick launch (desktop_apps.h).
enum class DesktopTool : int;

struct InstalledProgram
{
    QString display_name;
    QString uninstall_string; // the command line as stored
};

class Platform
{
public:
    virtual ~Platform() = default;

    // Takes the single-instance lock `name`. Returns null when another process holds it.
    virtual std::unique_ptr<InstanceLock> acquire_instance_lock(const QString &name) = 0;
    // The local socket (QLocalServer name or full path) through which a second start reaches the
    // instance holding lock `name`: private to the user, in the lock's own scope. Empty when the
    // system has none (then a second start cannot hand over).
    virtual QString instance_channel_name(const QString &lock_name);

    // Per-user persistent values of the program ("registry" values on Windows).
    virtual QString read_value(const QString &key) = 0;
    virtual bool write_value(const QString &key, const QString &value) = 0;

    // Starting the program with the user's session. `command` is the executable's full path.
    virtual bool set_autostart(bool enabled, const QString &command) = 0;
    virtual bool autostart_enabled() = 0;

    // The desktop launcher of the program.
    virtual QString desktop_shortcut_path(const ShortcutSpec &spec) = 0;
    // Creates the launcher; true when it exists afterwards.
    virtual bool create_desktop_shortcut(const ShortcutSpec &spec) = 0;

    // Opens an address or a file with the desktop's default handler.
    virtual bool open_url(const QUrl &url) = 0;
    // Opens a web address in the default browser without waiting for it; `done` (may be empty) is
    // called with whether a browser took the address, on the calling thread (which needs a running
    // event loop: the GUI thread), possibly before this returns. By default open_url's answer.
    virtual void open_web_url(const QUrl &url, std::function<void(bool opened)> done)
    {
        const bool opened = open_url(url);
        if (done)
            done(opened);
    }
    // Starts a program detached, without a console window, with an argument list (never a shell).
    virtual bool start_detached(const QString &program, const QStringList &args, const QString &working_dir,
                                qint64 *pid = nullptr) = 0;
    // Absolute path of the running executable (works before the Qt application exists).
    virtual QString executable_path() = 0;

    // Starts a program (argument list, never a shell) as the root of a new process tree. Null when
    // it could not be started; `error` (when given) then says why.
    virtual std::unique_ptr<ProcessTree> start_process_tree(const QString &program, const QStringList &args,
                                                            const QString &working_dir,
                                                            QString *error = nullptr) = 0;
    // The programs the system lists as installed, in the system's order (empty where there is no
    // such list).
    virtual QList<InstalledProgram> installed_programs() = 0;
    // Secrets (session tokens) kept protected for the current user, never in the clear on disk.
    // store_secret returns true when the secret will outlive this process; false when it could only
    // be kept in memory for this run (no protected store reachable) or not at all. load_secret gives
    // an empty string when nothing is stored. May block briefly (a call to the desktop's store):
    // call them for user actions or once at start, not per frame.
    virtual bool store_secret(const QString &key, const QString &value) = 0;
    virtual QString load_secret(const QString &key) = 0;
    virtual void remove_secret(const QString &key) = 0;

    // The load counters now. Fast (a few file reads or system calls) and safe on any thread.
    virtual SystemCounters read_system_counters() = 0;
    // Every fixed (local, disk-backed) drive with its space; drives that cannot be queried are left
    // out. Safe on any thread.
    virtual QList<DiskUsage> fixed_disks() = 0;

    // The quick launch's system tools (desktop_apps.h): whether this desktop has the tool, and
    // starting it (never through a shell). The defaults use the native desktop; the first may read
    // many small files, so call it off the GUI thread.
    virtual bool desktop_tool_available(DesktopTool tool);
    virtual bool launch_desktop_tool(DesktopTool tool);
};

// Parsers of the Linux counter files, pure so that they are tested on fixture text.
namespace linux_counters {
// First "cpu " line of /proc/stat: idle = idle + iowait, total = user … steal. False when absent.
bool parse_proc_stat(const QByteArray &text, quint64 *idle, quint64 *total);
// /proc/meminfo: MemTotal and MemAvailable in bytes (MemFree + Buffers + Cached on kernels
// without MemAvailable). False without MemTotal.
bool parse_meminfo(const QByteArray &text, quint64 *total, quint64 *available);
// /proc/net/dev: received and sent bytes summed over every interface but "lo".
bool parse_net_dev(const QByteArray &text, quint64 *received, quint64 *sent);
// /proc/uptime: whole seconds; -1 when unreadable.
qint64 parse_uptime(const QByteArray &text);
// /proc/self/mounts: mount points of file systems backed by a block device ("/dev/..."), each
// device once (its first mount), in file order; octal escapes (\040) decoded.
QStringList parse_disk_mounts(const QByteArray &text);
} // namespace linux_counters

// The active implementation (the native one unless a test installed another).
Platform &current();
// Installs `p` as the active implementation; passing null restores the native one. Not owned.
void set_current(Platform *p);

// The native implementation of this build.
Platform &native();

} // namespace vexlo::platform
