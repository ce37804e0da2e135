// The scheduled backup's work without a window: the archivers to choose from, the size estimate,
// one backup run (7-Zip, WinRAR or the built-in ZIP writer), the retention of old archives and the
// wall-clock schedule with its catch-up of a missed run.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace vexlo {

// One entry of the tool chooser.
struct BackupArchiver
{
    enum Kind { SevenZip, Rar, Builtin };
    Kind kind = Builtin;
    QString name;    // "7-Zip", "WinRAR", "内置 ZIP"
    QString program; // empty for the built-in writer
    QString ext;     // ".zip" or ".rar"
    // "<name> (<program>)", or "<name> (内置)".
    QString chooser_text() const;
};

// 7-Zip and (on Windows) WinRAR when found with the backup's search order, then the built-in writer.
QList<BackupArchiver> detect_backup_archivers();
// The entry for `index`; an index outside the list means the first entry.
BackupArchiver archiver_at(const QList<BackupArchiver> &list, int index);

// The blank-separated tokens of `text` that begin with ".", lower-cased ("exe .RAR zip" → ".rar").
QStringList parse_excluded_exts(const QString &text);

// "backup_YYYYMMDD_HHMMSS<ext>" for the local time `when`.
QString backup_file_name(const QDateTime &when, const QString &ext);
// The time in one of our own archive names (backup_YYYYMMDD_HHMMSS.zip/.rar); invalid for any
// other name.
QDateTime backup_name_time(const QString &file_name);

struct SizeEstimate
{
    qint64 bytes = 0;
    int files = 0;
};

struct BackupResult
{
    bool ok = false;
    bool cancelled = false;
    QString archive;
    qint64 size = 0;
    QString error;   // Chinese; empty when ok
    QStringList log; // extra lines for the log (sources left out, …)
};

class BackupRunner
{
public:
    BackupRunner(const BackupArchiver &tool, const QString &out_dir, const QStringList &include_paths,
                 const QStringList &excluded_exts);

    // Files that would be packed (excluded extensions and the output folder left out).
    SizeEstimate estimate_total_size(const std::atomic_bool *cancel = nullptr) const;
    // Creates the output folder and writes one archive named for `started` (local time). Success
    // needs a clean exit of the archiver and an archive that opens; a failed, timed-out or cancelled
    // run leaves no partial archive behind.
    BackupResult run(const QDateTime &started, const std::atomic_bool *cancel = nullptr) const;

    // How long an external archiver may run.
    int timeout_ms = 300000;

    // The sources as they are packed: the output folder itself and sources inside it are dropped
    // (they would pack the backups into themselves); `inner_out` receives the output folder's path
    // relative to each source folder that contains it.
    static QStringList plan_sources(const QStringList &include_paths, const QString &out_dir,
                                    QStringList *dropped, QStringList *inner_out);

private:
    BackupArchiver m_tool;
    QString m_out_dir;
    QStringList m_includes;
    QStringList m_excluded;
};

// Whether `path` is an archive that opens: a ZIP is read through (every entry header); a RAR is
// tested by the RAR program when one is given.
bool backup_archive_opens(const QString &path, const QString &rar_program = QString());

// One archive of the output folder.
struct BackupFile
{
    QString name;
    QDateTime time; // from the name
    qint64 size = 0;
};

// Our own archives in `dir` (other files, even "backup_*.zip" with another pattern, are ignored),
// oldest first by the time in the name.
QList<BackupFile> list_backups(const QString &dir);

struct RetentionPlan
{
    QStringList remove;              // names to delete, oldest first
    bool newest_exceeds_cap = false; // the archive just written alone is above the size cap
};
// Keeps the newest `keep_count`, then (cap_bytes > 0) deletes the oldest while the total exceeds
// the cap. The archive named `just_written` is never deleted.
RetentionPlan plan_retention(const QList<BackupFile> &files, int keep_count, qint64 cap_bytes,
                             const QString &just_written);

struct RetentionOutcome
{
    int deleted = 0;
    QStringList failed;
    bool newest_exceeds_cap = false;
};
RetentionOutcome apply_retention(const QString &dir, int keep_count, bool cap_enabled, int cap_mb,
                                 const QString &just_written);

// Settings of the widget, read from its record with the defaults.
struct BackupSettings
{
    int interval_min = 5;
    int keep_count = 60;
    bool cap_enabled = false;
    int cap_mb = 500;
    QString out_dir;
    QString exclude_ext = QStringLiteral(".exe .rar .zip");
    int large_mb = 50;
    int tool_idx = 0;
    QStringList include_paths;
};

// The wall-clock schedule. Times are absolute (UTC milliseconds), so a run that fell into a sleep of
// the computer or a time the program was closed is noticed at the next tick or start, and made up
// for once.
class BackupSchedule
{
public:
    using Clock = std::function<QDateTime()>;
    explicit BackupSchedule(Clock clock = Clock());

    QDateTime now() const;
    bool running() const { return m_running; }
    qint64 next_due_ms() const { return m_next_due; }
    int interval_s() const { return m_interval_s; }

    // Starts with the next run one interval from now.
    void start(int interval_s);
    // Continues a schedule stored before (after a restart): `next_due_ms` as stored. True when that
    // time has passed and one run is to be made up for now.
    bool resume(int interval_s, qint64 next_due_ms);
    void stop();
    // A run is due (the caller checks that none is busy).
    bool due() const;
    // A run ended: the next one is an interval after now.
    void run_finished();

    int elapsed_s() const;
    int remaining_s() const;

    // "下次备份：MM:SS".
    static QString countdown_text(int remaining_s);

private:
    Clock m_clock;
    bool m_running = false;
    int m_interval_s = 300;
    qint64 m_next_due = 0;
};

} // namespace vexlo
