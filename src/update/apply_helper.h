// Applying a prepared update. The running program copies its own executable into the update's
// working folder and starts that copy in helper mode with argument lists, then quits; the helper
// waits for the program's process to end and replaces the program's files so that a kill or a
// power cut at any instant leaves a whole program:
//   1. every file that will be replaced is copied into the box's "update_backup" folder;
//   2. every new file is written beside its target under a temporary name and flushed to disk;
//   3. each is renamed over its target, the version file ("app_version.json") last.
// A journal in the box ("update_journal.json") says which step was reached: the next start (or the
// helper started again) rolls an interrupted update back when it stopped before step 3 and
// finishes it when it stopped during step 3. The backup stays until the next update, so that the
// settings can offer going back to the previous version. The helper starts the program again and
// keeps a log in the box folder ("update_log.txt").
#pragma once

#include "update_package.h"

#include <QJsonObject>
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

struct ApplyOptions
{
    // One line per step.
    std::function<void(const QString &)> log;
    // Tests: called with each relative path before its new copy is written; a non-empty text is
    // taken as that copy's error.
    std::function<QString(const QString &)> fault;
    // Tests: called at each point where a kill may strike ("backed-up", "staged:<path>", "swapping",
    // "swapped:<path>", "before-version-file", "swapped-all"); true stops the work dead there, as a
    // kill would, leaving every file and the journal as they are.
    std::function<bool(const QString &)> stop_at;
    // Versions of the update (from_version, from_version_code, to_version, to_version_code), kept
    // with the backup.
    QJsonObject versions;
};

// Replaces every file of `source` (outside the user data folders) in `target` in the three steps
// above. `backup` is the backup folder; the journal lies beside it ("update_journal.json" in
// `backup`'s parent). A failure before the first rename leaves `target` untouched; a failed rename
// puts back what was already renamed.
ApplyOutcome apply_update_files(const QString &source, const QString &target, const QString &backup,
                                const ApplyOptions &options = {});

// Puts back the files that the last update replaced and removes those it added, from `backup`,
// with the same journal and the same order (the version file last). The backup is gone afterwards.
ApplyOutcome roll_back_update_files(const QString &backup, const QString &target,
                                    const ApplyOptions &options = {});

enum class RecoveryResult {
    Nothing,    // no interrupted update
    RolledBack, // it had not replaced anything yet: the old files stay, its leftovers are removed
    Finished,   // it was replacing files: the rest were put in place
    Failed,     // neither was possible; the journal stays for the next try
};

// Finishes or rolls back an update (or a roll-back) that a kill interrupted, from the journal in
// `box`. Cheap when there is none (one file check).
RecoveryResult recover_interrupted_update(const QString &box,
                                          const std::function<void(const QString &)> &log = {});

// Waits until process `pid` has ended (a process that has ended but is not reaped yet counts as
// ended). False when it still runs after `timeout_ms`.
bool wait_for_process_end(qint64 pid, int timeout_ms);

// The helper's command line (without the program). An empty `source` asks for a roll-back to the
// version kept in the box's backup.
QStringList update_helper_args(qint64 pid, const QString &source, const QString &target, const QString &work,
                               const QString &restart, const QString &box);

// The box folder's update log, the note the restarted program reads, the journal and the backup.
QString update_log_path(const QString &box);
QString update_pending_path(const QString &box);
QString update_journal_path(const QString &box);
QString update_backup_path(const QString &box);

// The previous version kept by the last update for the program folder `program_dir`: its
// versions and files ("from_version", "to_version", …); empty when there is none to go back to.
QJsonObject previous_version_record(const QString &box, const QString &program_dir);

// GUI side, after the user confirmed: checks that the program folder can be written, leaves a
// note for the restarted program (with `changelog`, shown once the new version runs), copies the
// helper into the working folder, starts it and asks the application to quit. Returns the empty
// string when the helper runs, else the error (the program keeps running).
QString apply_and_restart(const UpdatePreparation &preparation, const QString &new_version, int new_code,
                          const QString &box_dir = QString(), const QString &changelog = QString());

// The same for going back to the previous version kept in the box ("回退到上一版本").
QString roll_back_and_restart(const QString &box_dir = QString());

// How apply_and_restart ends the application once the helper runs: by default a queued quit of
// the application's event loop. Tests replace it to keep their process running.
std::function<void()> &update_quit_handler();

// What the previous run's update note says, read once at start (the note is removed).
struct FinishedUpdate
{
    QString message;          // for the user; empty when there was no note
    bool took_effect = false; // the version running is the one the update installed
    bool rollback = false;
    QString changelog; // the installed version's change log as the server gave it (may be empty)
};
FinishedUpdate read_finished_update(const QString &box_dir = QString());

// Called once at start: when the previous run left an update note, says whether the update took
// effect (logged and returned as a message for the user); empty when there was no note.
QString finished_update_report(const QString &box_dir = QString());

} // namespace vexlo
