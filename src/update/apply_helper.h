// Applying a prepared update. The running program copies its own executable into the update's
// working folder and starts that copy in helper mode with argument lists, then quits; the helper
// waits for the program's process to end, backs up every file it will replace, copies the new
// files into the program folder, restores the backup when any copy fails, starts the program
// again and keeps a log in the box folder ("update_log.txt").
#pragma once

#include "update_package.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace vexlo {

// The first argument that selects helper mode.
extern const char *const UPDATE_HELPER_ARG;

bool is_update_helper_mode(int argc, char **argv);
// Runs helper mode to its end; the process's exit code.
int run_update_helper(int argc, char **argv);

struct ApplyOutcome
{
    bool ok = false;
    QString error;
    int copied = 0;
};

// Copies every file of `source` (outside the user data folders) into `target`. Before the first copy
// each file that will be replaced is saved under `backup`; when a copy fails, every file already
// written is put back from the backup (or removed when it was new) and the folders made for new
// files are removed again. `log` gets one line per step. `fault` (tests) may fail a copy: called
// with each relative path before it is copied, a non-empty text is taken as that copy's error.
ApplyOutcome apply_update_files(const QString &source, const QString &target, const QString &backup,
                                const std::function<void(const QString &)> &log,
                                const std::function<QString(const QString &)> &fault = {});

// Waits until process `pid` has ended (a process that has ended but is not reaped yet counts as
// ended). False when it still runs after `timeout_ms`.
bool wait_for_process_end(qint64 pid, int timeout_ms);

// The helper's command line (without the program).
QStringList update_helper_args(qint64 pid, const QString &source, const QString &target, const QString &work,
                               const QString &restart, const QString &box);

// The box folder's update log and the note the restarted program reads.
QString update_log_path(const QString &box);
QString update_pending_path(const QString &box);

// GUI side, after the user confirmed: checks that the program folder can be written, leaves a
// note for the restarted program, copies the helper into the working folder, starts it and asks
// the application to quit. Returns the empty string when the helper runs, else the error (the
// program keeps running).
QString apply_and_restart(const UpdatePreparation &preparation, const QString &new_version, int new_code,
                          const QString &box_dir = QString());

// How apply_and_restart ends the application once the helper runs: by default a queued quit of
// the application's event loop. Tests replace it to keep their process running.
std::function<void()> &update_quit_handler();

// Called once at start: when the previous run left an update note, says whether the update took
// effect (logged and returned as a message for the user); empty when there was no note.
QString finished_update_report(const QString &box_dir = QString());

} // namespace vexlo
