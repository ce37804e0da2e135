// System commands of the quick batch commands (shutdown timer, lock, DNS flush, …) as argument
// lists for each operating system, and the runner that starts them: never through a shell, with a
// time limit, output collected. The tables of both systems are plain data, so both can be checked
// anywhere; the runner is replaced by a recording fake in tests.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

namespace vexlo::platform {

enum class TargetOs { Linux, Windows };
TargetOs native_os();

enum class SystemCommand {
    ShutdownTimer, // seconds
    CancelShutdown,
    Sleep, // "休眠": suspend (Linux) / hibernate (Windows)
    Lock,
    FlushDns,
    CleanCaches,
    RestartShell,
    NetworkRepair,
    ScreenOff,
    IdleTasks,
    RebuildIconCache,
    RestartAudio,
    WifiPasswords,
    ToggleHidden, // hidden_shown: the current state as read before
    StepsRecorder,
    OpenRecent,
};

struct CommandLine
{
    QString program;
    QStringList arguments;
    bool detached = false; // started and left running (a program with a window)
    bool operator==(const CommandLine &o) const
    {
        return program == o.program && arguments == o.arguments && detached == o.detached;
    }
};

struct CommandParams
{
    int seconds = 0;
    bool hidden_shown = false;
    QStringList files_to_delete; // icon cache files, found by the caller
};

// The command lines of one command, run in order; empty when the system has no equivalent.
QList<CommandLine> system_command_lines(SystemCommand command, const CommandParams &params, TargetOs os);
bool system_command_available(SystemCommand command, TargetOs os);

// The registry query that tells whether hidden files are shown (Windows), and how to read its answer.
CommandLine hidden_files_query();
bool hidden_files_shown(const QByteArray &query_output);

struct CommandRun
{
    bool started = false;
    bool timed_out = false;
    int exit_code = -1;
    QByteArray output; // standard output and error together
};

class CommandRunner
{
public:
    virtual ~CommandRunner() = default;
    // Runs to the end on the calling thread (a worker thread), or starts a detached program.
    virtual CommandRun run(const CommandLine &line, int timeout_ms, const std::atomic_bool *cancel) = 0;
};

// The runner in use: a test's override, else the real one.
CommandRunner &command_runner();
void set_command_runner(CommandRunner *runner);

} // namespace vexlo::platform
