// Runs one external program to its end on the calling thread (a worker thread, never the GUI
// thread): argument list, no shell, a time limit, output handed over as it arrives, cancellable.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace vexlo {

struct ProcessCommand
{
    QString program;
    QStringList arguments;
    QString working_dir;         // empty: inherit
    int timeout_ms = 0;          // 0: no limit
    bool merge_channels = false; // standard error goes into standard output
    bool hide_window = true;     // no console window on Windows
    // Background work (video conversion, thumbnails, scheduled backups): the program runs at a lower
    // priority, so on a machine with few cores it does not take processor time from the window.
    bool low_priority = false;
};

struct ProcessOutcome
{
    bool started = false;
    bool finished = false; // ended on its own (normally or by crash)
    bool crashed = false;
    bool timed_out = false;
    bool cancelled = false;
    int exit_code = -1;
    QByteArray std_out;
    QByteArray std_err;
    QString error; // why it did not start or did not end on its own; empty otherwise

    // Ended on its own, without crashing, with this exit code.
    bool exited_with(int code) const { return finished && !crashed && exit_code == code; }
};

// `is_error_channel` is true for a chunk of standard error (never with merge_channels).
using ProcessOutput = std::function<void(const QByteArray &chunk, bool is_error_channel)>;

// Starts the program and waits for it. When `cancel` becomes true or the time limit passes, the
// program is killed and the outcome says so. Output is both passed to `on_output` (when given) and
// collected in the outcome.
ProcessOutcome run_process(const ProcessCommand &command, const std::atomic_bool *cancel = nullptr,
                           const ProcessOutput &on_output = ProcessOutput());

} // namespace vexlo
