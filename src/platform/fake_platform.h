// A platform for tests: keeps values in memory, records every call, never touches the desktop.
#pragma once

#include "desktop_apps.h"
#include "platform.h"
#include "system_commands.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QThread>
#include <memory>

namespace vexlo::platform {

// What a test sees of and does to a tree started through the fake: it sets `leader_alive` and
// `active` to play the program's life; `terminated_with` records a terminate() call.
struct FakeTreeState
{
    bool leader_alive = true;
    int active = 1;
    int terminated_with = -1;
};

class FakeProcessTree : public ProcessTree
{
public:
    explicit FakeProcessTree(std::shared_ptr<FakeTreeState> state) : m_state(std::move(state)) {}
    qint64 pid() const override { return 4243; }
    bool leader_running() override { return m_state->leader_alive; }
    int active_processes() override { return m_state->active; }
    bool terminate(int exit_code) override
    {
        m_state->terminated_with = exit_code;
        m_state->leader_alive = false;
        m_state->active = 0;
        return true;
    }
    bool wait_finished(int) override { return m_state->active == 0; }

private:
    std::shared_ptr<FakeTreeState> m_state;
};

class FakePlatform : public Platform
{
public:
    struct Started
    {
        QString program;
        QStringList args;
        QString working_dir;
    };

    QHash<QString, QString> values;
    QStringList held_locks;
    bool autostart = false;
    QString autostart_command;
    QString shortcut_file;          // where the fake creates its launcher
    bool shortcut_fails = false;
    int shortcut_calls = 0;
    QList<QUrl> opened;
    QList<Started> started;
    QString exe = QStringLiteral("/opt/vexlo/vexlo");
    QList<Started> started_trees;
    QList<std::shared_ptr<FakeTreeState>> trees; // one per started tree, in order
    bool tree_start_fails = false;
    QList<InstalledProgram> installed;
    QHash<QString, QString> secrets;
    bool secrets_persist = true; // false: behaves like a desktop without a secret store
    SystemCounters counters;     // what read_system_counters() returns; tests move it on
    QList<DiskUsage> disks;
    int counter_reads = 0;
    QList<DesktopTool> launched_tools;  // every launch_desktop_tool call, in order
    QList<DesktopTool> missing_tools;   // tools this fake desktop does not have
    bool tool_launch_fails = false;

    std::unique_ptr<InstanceLock> acquire_instance_lock(const QString &name) override
    {
        if (held_locks.contains(name))
            return nullptr;
        held_locks << name;
        return std::make_unique<InstanceLock>();
    }
    QString read_value(const QString &key) override { return values.value(key); }
    bool write_value(const QString &key, const QString &value) override
    {
        values.insert(key, value);
        return true;
    }
    bool set_autostart(bool enabled, const QString &command) override
    {
        autostart = enabled;
        autostart_command = enabled ? command : QString();
        return true;
    }
    bool autostart_enabled() override { return autostart; }
    QString desktop_shortcut_path(const ShortcutSpec &) override { return shortcut_file; }
    bool create_desktop_shortcut(const ShortcutSpec &) override
    {
        ++shortcut_calls;
        if (QFile::exists(shortcut_file))
            return true;
        if (shortcut_fails)
            return false;
        QFile f(shortcut_file);
        return f.open(QIODevice::WriteOnly) && f.write("fake") == 4;
    }
    bool open_url(const QUrl &url) override
    {
        opened << url;
        return !open_url_fails;
    }
    // Makes open_url fail (no browser).
    bool open_url_fails = false;
    bool start_detached(const QString &program, const QStringList &args, const QString &working_dir,
                        qint64 *pid) override
    {
        started << Started{program, args, working_dir};
        if (pid)
            *pid = 4242;
        return true;
    }
    QString executable_path() override { return exe; }
    std::unique_ptr<ProcessTree> start_process_tree(const QString &program, const QStringList &args,
                                                    const QString &working_dir, QString *error) override
    {
        started_trees << Started{program, args, working_dir};
        if (tree_start_fails) {
            if (error)
                *error = QStringLiteral("fake start failure");
            return nullptr;
        }
        trees << std::make_shared<FakeTreeState>();
        return std::make_unique<FakeProcessTree>(trees.last());
    }
    QList<InstalledProgram> installed_programs() override { return installed; }
    bool store_secret(const QString &key, const QString &value) override
    {
        secrets.insert(key, value);
        return secrets_persist;
    }
    QString load_secret(const QString &key) override
    {
        if (secret_delay_ms > 0)
            QThread::msleep(static_cast<unsigned long>(secret_delay_ms));
        return secrets.value(key);
    }
    // A slow desktop keyring: every read waits this long (on the caller's thread).
    int secret_delay_ms = 0;
    void remove_secret(const QString &key) override { secrets.remove(key); }
    SystemCounters read_system_counters() override
    {
        ++counter_reads;
        return counters;
    }
    QList<DiskUsage> fixed_disks() override { return disks; }
    bool desktop_tool_available(DesktopTool tool) override { return !missing_tools.contains(tool); }
    bool launch_desktop_tool(DesktopTool tool) override
    {
        launched_tools << tool;
        return !tool_launch_fails && !missing_tools.contains(tool);
    }
};

// Records the system commands a test makes run; answers with `answer` (or the one queued for a
// program in `answers`).
class FakeCommandRunner : public CommandRunner
{
public:
    CommandRun run(const CommandLine &line, int timeout_ms, const std::atomic_bool *) override
    {
        calls << line;
        timeouts << timeout_ms;
        CommandRun r = answers.value(line.program, answer);
        return r;
    }
    QList<CommandLine> calls;
    QList<int> timeouts;
    CommandRun answer{true, false, 0, QByteArray()};
    QHash<QString, CommandRun> answers;
};

} // namespace vexlo::platform
