// Process runner: polls a QProcess owned by the calling thread, so that it needs no event loop and
// can notice cancellation and the time limit while the program runs.
#include "process_runner.h"

#include <QElapsedTimer>
#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h> // CREATE_NO_WINDOW, BELOW_NORMAL_PRIORITY_CLASS (winbase.h)
#else
#include <sys/resource.h> // setpriority
#endif

namespace vexlo {

ProcessOutcome run_process(const ProcessCommand &command, const std::atomic_bool *cancel,
                           const ProcessOutput &on_output)
{
    ProcessOutcome out;
    QProcess proc;
    proc.setProgram(command.program);
    proc.setArguments(command.arguments);
    if (!command.working_dir.isEmpty())
        proc.setWorkingDirectory(command.working_dir);
    proc.setProcessChannelMode(command.merge_channels ? QProcess::MergedChannels : QProcess::SeparateChannels);
    proc.closeWriteChannel();
#ifdef Q_OS_WIN
    if (command.hide_window || command.low_priority) {
        const bool hide = command.hide_window;
        const bool low = command.low_priority;
        proc.setCreateProcessArgumentsModifier([hide, low](QProcess::CreateProcessArguments *args) {
            if (hide)
                args->flags |= CREATE_NO_WINDOW;
            if (low)
                args->flags |= BELOW_NORMAL_PRIORITY_CLASS;
        });
    }
#endif

    auto drain = [&]() {
        const QByteArray o = proc.readAllStandardOutput();
        if (!o.isEmpty()) {
            out.std_out += o;
            if (on_output)
                on_output(o, false);
        }
        if (!command.merge_channels) {
            const QByteArray e = proc.readAllStandardError();
            if (!e.isEmpty()) {
                out.std_err += e;
                if (on_output)
                    on_output(e, true);
            }
        }
    };

    proc.start(QIODevice::ReadOnly);
    if (!proc.waitForStarted(30000)) {
        out.error = proc.errorString();
        return out;
    }
    out.started = true;
#ifndef Q_OS_WIN
    // Lowered at once, before the program has started the threads that do its work (they inherit
    // it). Failing to lower it changes nothing else.
    if (command.low_priority && proc.processId() > 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(proc.processId()), 10);
#endif

    QElapsedTimer clock;
    clock.start();
    while (proc.state() != QProcess::NotRunning) {
        // A short wait keeps cancellation prompt; output is read into QProcess's buffers meanwhile.
        proc.waitForFinished(50);
        drain();
        if (proc.state() == QProcess::NotRunning)
            break;
        const bool stop_cancel = cancel && cancel->load();
        const bool stop_time = command.timeout_ms > 0 && clock.elapsed() >= command.timeout_ms;
        if (stop_cancel || stop_time) {
            out.cancelled = stop_cancel;
            out.timed_out = !stop_cancel;
            proc.kill();
            proc.waitForFinished(5000);
            drain();
            out.error = stop_cancel ? QStringLiteral("已取消")
                                    : QStringLiteral("超时（%1 秒）").arg(command.timeout_ms / 1000);
            return out;
        }
    }
    drain();
    out.finished = true;
    out.crashed = proc.exitStatus() == QProcess::CrashExit;
    out.exit_code = proc.exitCode();
    if (out.crashed)
        out.error = proc.errorString();
    return out;
}

} // namespace vexlo
