// The scheduled backup's work without a window: the archivers to choose from, the program's own
// listing of what is backed up, the size estimate, one backup run (7-Zip, WinRAR or the built-in ZIP
// writer) that says which files it missed, the retention of old archives and the wall-clock schedule
// with its catch-up of a missed run.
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

// "backup_YYYYMMDD_HHMMSS<ext>" for the local time `when`; a backup that missed files carries
// "_incomplete" before the extension, so that it is known as such after a restart too.
QString backup_file_name(const QDateTime &when, const QString &ext, bool incomplete = false);
// The time in one of our own archive names (backup_YYYYMMDD_HHMMSS[_incomplete].zip/.rar); invalid
// for any other name.
QDateTime backup_name_time(const QString &file_name);
// Whether one of our archive names marks a backup that missed files. Names without the mark,
// including those written before the mark existed, are complete backups.
bool backup_name_incomplete(const QString &file_name);
// Beside an incomplete archive: a text file with every file it missed and why.
QString backup_skipped_list_name(const QString &archive_name);

// A file or folder a backup left out, and why (Chinese).
struct BackupSkip
{
    QString path;
    QString reason;
};
// The log text for missed files: a header with the count, then at most `cap` entries and
// "…还有 N 个" for the rest.
QString skipped_summary(const QList<BackupSkip> &skipped, int cap = 20);

// One thing to store, found by the program's own walk of a source.
struct BackupItem
{
    enum Kind { File, Folder, Link };
    Kind kind = File;
    QString rel;         // below the group's base, "/"-separated
    QString link_target; // Link: the link's own text (never resolved)
    qint64 size = 0;
    qint64 mtime = 0;
    bool executable = false;
    bool empty_folder = false; // Folder with nothing at all in it on disk
};

// The items below one base folder: a source folder (its content), or the folder of single files.
struct BackupGroup
{
    QString base; // absolute
    QString top;  // built-in ZIP: the source folder's own name as the top level; empty for files
    QList<BackupItem> items;
};

struct BackupListing
{
    QList<BackupGroup> groups;
    QList<BackupSkip> skipped;
    int files = 0;
    qint64 bytes = 0;
    int entries = 0; // files, folders and links
    bool cancelled = false;
};

struct BackupListOptions
{
    QStringList excluded_exts;     // lower case with the dot; files below a source folder only
    QString out_dir;               // left out wherever it appears
    bool skip_dot_folders = false; // the built-in writer leaves folders named ".*" out
    // Whether a regular file can be read; null means not checked (the estimate). Tests put a fault in.
    std::function<bool(const QString &path)> readable;
    const std::atomic_bool *cancel = nullptr;
};

// Walks the sources without ever following a link or opening anything but regular files: folders
// and regular files are taken, symbolic links are kept as links (on Windows, where a link could not
// be restored faithfully, they are skipped), FIFOs, sockets and devices are skipped, and files that
// cannot be read are skipped; every skip is reported. Runs on a worker thread.
BackupListing list_backup_sources(const QStringList &sources, const BackupListOptions &options);

// Whether a regular file opens for reading (never a FIFO, never through a link).
bool backup_file_readable(const QString &path);

// What 7-Zip reported as not read in its warnings ("<name> : <reason>" lines), names as it printed
// them.
QList<BackupSkip> parse_seven_zip_warnings(const QByteArray &output);

struct SizeEstimate
{
    qint64 bytes = 0;
    int files = 0;
};

struct BackupResult
{
    bool ok = false;
    bool cancelled = false;
    // Written, but files were missed: the archive carries the mark in its name and `skipped` says
    // what is missing.
    bool incomplete = false;
    QList<BackupSkip> skipped;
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
    // Creates the output folder, lists the sources and writes one archive of that list named for
    // `started` (local time); 7-Zip gets the list as a list file. Success needs a clean exit of the
    // archiver (or its warning code) and an archive that opens; a failed, timed-out or cancelled run
    // leaves no partial archive behind. Anything the listing, the writer or 7-Zip's warnings left
    // out makes the result incomplete.
    BackupResult run(const QDateTime &started, const std::atomic_bool *cancel = nullptr) const;

    // How long an external archiver may run (in all, over its runs).
    int timeout_ms = 300000;
    // Fault hook for tests: whether a file can be read; null checks the file itself.
    std::function<bool(const QString &path)> readable;

    // The sources as they are packed: the output folder itself and sources inside it are dropped
    // (they would pack the backups into themselves); `inner_out` receives the output folder's path
    // relative to each source folder that contains it.
    static QStringList plan_sources(const QStringList &include_paths, const QString &out_dir,
                                    QStringList *dropped, QStringList *inner_out);

private:
    BackupListOptions list_options(bool check_reading, const std::atomic_bool *cancel) const;
    BackupResult run_external(const QString &path, const BackupListing &listing, const QStringList &inner,
                              const std::atomic_bool *cancel) const;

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
    bool complete = true; // from the name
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
// the cap. The archive named `just_written` is never deleted, nor is the newest complete backup (the
// one just written when it is complete); incomplete backups go before complete ones, and a complete
// backup is deleted by count only while more than `keep_count` complete ones remain, so an
// incomplete backup never pushes a complete one out.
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
    bool resume_on_start = false; // "启动时继续": a running schedule goes on after a restart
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
