// System command tables for Linux and Windows and the real runner.
#include "system_commands.h"

#include <QElapsedTimer>
#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h> // CREATE_NO_WINDOW (winbase.h)
#endif

namespace vexlo::platform {

namespace {

const QString EXPLORER_KEY =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced");

CommandLine line(const QString &program, const QStringList &args, bool detached = false)
{
    return CommandLine{program, args, detached};
}

QList<CommandLine> linux_lines(SystemCommand c, const CommandParams &p)
{
    switch (c) {
    case SystemCommand::ShutdownTimer:
        // systemd's shutdown counts in minutes; a part of a minute is rounded up.
        return {line(QStringLiteral("shutdown"),
                     {QStringLiteral("-h"), QStringLiteral("+%1").arg(qMax(1, (p.seconds + 59) / 60))})};
    case SystemCommand::CancelShutdown:
        return {line(QStringLiteral("shutdown"), {QStringLiteral("-c")})};
    case SystemCommand::Sleep:
        return {line(QStringLiteral("systemctl"), {QStringLiteral("suspend")})};
    case SystemCommand::Lock:
        return {line(QStringLiteral("loginctl"), {QStringLiteral("lock-session")})};
    case SystemCommand::FlushDns:
        return {line(QStringLiteral("resolvectl"), {QStringLiteral("flush-caches")})};
    case SystemCommand::ScreenOff:
        return {line(QStringLiteral("xset"),
                     {QStringLiteral("dpms"), QStringLiteral("force"), QStringLiteral("off")})};
    case SystemCommand::OpenRecent:
        return {line(QStringLiteral("gio"), {QStringLiteral("open"), QStringLiteral("recent:///")}, true)};
    default:
        return {};
    }
}

QList<CommandLine> windows_lines(SystemCommand c, const CommandParams &p)
{
    const QString explorer = QStringLiteral("explorer.exe");
    const CommandLine kill_explorer =
        line(QStringLiteral("taskkill.exe"), {QStringLiteral("/f"), QStringLiteral("/im"), explorer});
    switch (c) {
    case SystemCommand::ShutdownTimer:
        return {line(QStringLiteral("shutdown.exe"),
                     {QStringLiteral("/s"), QStringLiteral("/t"), QString::number(qMax(0, p.seconds))})};
    case SystemCommand::CancelShutdown:
        return {line(QStringLiteral("shutdown.exe"), {QStringLiteral("/a")})};
    case SystemCommand::Sleep:
        return {line(QStringLiteral("shutdown.exe"), {QStringLiteral("/h")})};
    case SystemCommand::Lock:
        return {line(QStringLiteral("rundll32.exe"), {QStringLiteral("user32.dll,LockWorkStation")})};
    case SystemCommand::FlushDns:
        return {line(QStringLiteral("ipconfig.exe"), {QStringLiteral("/flushdns")})};
    case SystemCommand::CleanCaches:
        // The folders themselves are emptied by the caller, file by file; no "del" of a shell.
        return {line(QStringLiteral("ipconfig.exe"), {QStringLiteral("/flushdns")})};
    case SystemCommand::RestartShell:
        return {kill_explorer, line(explorer, {}, true)};
    case SystemCommand::NetworkRepair:
        return {line(QStringLiteral("netsh.exe"), {QStringLiteral("winsock"), QStringLiteral("reset")}),
                line(QStringLiteral("ipconfig.exe"), {QStringLiteral("/flushdns")}),
                line(QStringLiteral("ipconfig.exe"), {QStringLiteral("/renew")})};
    case SystemCommand::ScreenOff:
        // A fixed script without any outside text in it: broadcast SC_MONITORPOWER 2 (off).
        return {
            line(QStringLiteral("powershell.exe"),
                 {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
                  QStringLiteral("(Add-Type '[DllImport(\"user32.dll\")]public static extern int "
                                 "SendMessage(int hWnd,int Msg,int wParam,int lParam);' -Name a "
                                 "-Pas)::SendMessage(-1,0x0112,0xF170,2)")})};
    case SystemCommand::IdleTasks:
        return {line(QStringLiteral("rundll32.exe"), {QStringLiteral("advapi32.dll,ProcessIdleTasks")})};
    case SystemCommand::RebuildIconCache: {
        QList<CommandLine> out{kill_explorer};
        // The cache files are deleted by the caller between these two steps; see files_to_delete.
        out << line(explorer, {}, true);
        return out;
    }
    case SystemCommand::RestartAudio:
        return {line(QStringLiteral("net.exe"),
                     {QStringLiteral("stop"), QStringLiteral("audiosrv"), QStringLiteral("/y")}),
                line(QStringLiteral("net.exe"), {QStringLiteral("start"), QStringLiteral("audiosrv")}),
                line(QStringLiteral("net.exe"),
                     {QStringLiteral("start"), QStringLiteral("AudioEndpointBuilder")})};
    case SystemCommand::WifiPasswords:
        return {line(QStringLiteral("netsh.exe"),
                     {QStringLiteral("wlan"), QStringLiteral("show"), QStringLiteral("profile"),
                      QStringLiteral("name=*"), QStringLiteral("key=clear")})};
    case SystemCommand::ToggleHidden: {
        const QString reg = QStringLiteral("reg.exe");
        auto set = [&](const QString &name, int v) {
            return line(reg, {QStringLiteral("add"), EXPLORER_KEY, QStringLiteral("/v"), name,
                              QStringLiteral("/t"), QStringLiteral("REG_DWORD"), QStringLiteral("/d"),
                              QString::number(v), QStringLiteral("/f")});
        };
        return {set(QStringLiteral("Hidden"), p.hidden_shown ? 2 : 1), set(QStringLiteral("HideFileExt"), 0),
                set(QStringLiteral("ShowSuperHidden"), 1), kill_explorer, line(explorer, {}, true)};
    }
    case SystemCommand::StepsRecorder:
        return {line(QStringLiteral("psr.exe"), {}, true)};
    case SystemCommand::OpenRecent:
        return {line(explorer, {QStringLiteral("shell:recent")}, true)};
    }
    return {};
}

class RealRunner : public CommandRunner
{
public:
    CommandRun run(const CommandLine &cmd, int timeout_ms, const std::atomic_bool *cancel) override
    {
        CommandRun out;
        if (cmd.detached) {
            out.started = QProcess::startDetached(cmd.program, cmd.arguments);
            out.exit_code = out.started ? 0 : -1;
            return out;
        }
        QProcess proc;
        proc.setProgram(cmd.program);
        proc.setArguments(cmd.arguments);
        proc.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_WIN
        proc.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#endif
        // Nothing is typed into a command: standard input is closed, so a question ends it.
        proc.start(QIODevice::ReadOnly);
        if (!proc.waitForStarted(10000)) {
            out.output = proc.errorString().toUtf8();
            return out;
        }
        out.started = true;
        QElapsedTimer clock;
        clock.start();
        while (proc.state() != QProcess::NotRunning) {
            proc.waitForFinished(50);
            out.output += proc.readAll();
            if (proc.state() == QProcess::NotRunning)
                break;
            if ((cancel && cancel->load()) || (timeout_ms > 0 && clock.elapsed() >= timeout_ms)) {
                out.timed_out = true;
                proc.kill();
                proc.waitForFinished(3000);
                return out;
            }
        }
        out.output += proc.readAll();
        out.exit_code = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
        return out;
    }
};

CommandRunner *g_runner_override = nullptr;

} // namespace

TargetOs native_os()
{
#ifdef Q_OS_WIN
    return TargetOs::Windows;
#else
    return TargetOs::Linux;
#endif
}

QList<CommandLine> system_command_lines(SystemCommand command, const CommandParams &params, TargetOs os)
{
    return os == TargetOs::Windows ? windows_lines(command, params) : linux_lines(command, params);
}

bool system_command_available(SystemCommand command, TargetOs os)
{
    return !system_command_lines(command, CommandParams(), os).isEmpty();
}

CommandLine hidden_files_query()
{
    return line(QStringLiteral("reg.exe"),
                {QStringLiteral("query"), EXPLORER_KEY, QStringLiteral("/v"), QStringLiteral("Hidden")});
}

bool hidden_files_shown(const QByteArray &query_output)
{
    // "Hidden    REG_DWORD    0x1" means shown; 0x2 hidden.
    return !query_output.contains("0x2");
}

CommandRunner &command_runner()
{
    static RealRunner real;
    return g_runner_override ? *g_runner_override : real;
}

void set_command_runner(CommandRunner *runner)
{
    g_runner_override = runner;
}

} // namespace vexlo::platform
