// The one interface to facilities that differ between operating systems. The build picks the
// Linux or the Windows implementation; tests install a fake that records calls.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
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
    // Waits until no process of the tree is alive; false when `timeout_ms` passed first.
    virtual bool wait_finished(int timeout_ms) = 0;
};

// One entry of the system's list of installed programs (the Windows "Uninstall" registry keys).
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
};

// The active implementation (the native one unless a test installed another).
Platform &current();
// Installs `p` as the active implementation; passing null restores the native one. Not owned.
void set_current(Platform *p);

// The native implementation of this build.
Platform &native();

} // namespace vexlo::platform
