// The one interface to facilities that differ between operating systems. The build picks the
// Linux or the Windows implementation; tests install a fake that records calls.
#pragma once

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
};

// The active implementation (the native one unless a test installed another).
Platform &current();
// Installs `p` as the active implementation; passing null restores the native one. Not owned.
void set_current(Platform *p);

// The native implementation of this build.
Platform &native();

} // namespace vexlo::platform
