// The external archivers (7-Zip, WinRAR/UnRAR/Rar): where each caller looks for them, the argument
// lists it sends, how their output is read (progress, error text) and when a run counts as a success.
// Everything here is a pure function; process_runner.h starts the programs.
#pragma once

#include "entry_paths.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vexlo {

struct ProcessOutcome;

// The callers of the archivers; each has its own search order, command line and success rule.
enum class ArchiverCaller {
    InstallStep,      // workbench install scripts
    SoftwareDownload, // software zone packages
    SelfUpdate,       // the update archive
    AutoExtract,      // the automatic extraction widget
    Backup,           // the scheduled backup widget
};

// What the search orders are built from; from_environment() reads the running system, tests fill it.
struct ArchiverSearchContext
{
    QString exe_dir;
    QString box_dir;
    QStringList path_dirs;     // folders of PATH, in order
    QString program_files;     // %ProgramFiles% (Windows)
    QString program_files_x86; // %ProgramFiles(x86)% (Windows)
    QString local_app_data;    // %LOCALAPPDATA% (Windows)
    // Install folders of 7-Zip and WinRAR read from the registry (Windows), in registry order.
    QStringList registry_7zip_dirs;
    QStringList registry_winrar_exes;

    static ArchiverSearchContext from_environment();
};

// Splits a PATH value into folders. Empty and relative entries are dropped: they would resolve
// against whatever the working folder happens to be, letting a file there pose as the archiver.
QStringList split_path_variable(const QString &value);

// Candidate files of 7-Zip for one caller, in search order (the first existing file wins).
QStringList seven_zip_candidates(ArchiverCaller caller, const ArchiverSearchContext &ctx);
// Candidates of the RAR extractor (UnRAR, then WinRAR) used by the automatic extraction.
QStringList unrar_candidates(const ArchiverSearchContext &ctx);
// Candidates of the RAR writer used by the backup.
QStringList rar_candidates(const ArchiverSearchContext &ctx);

// The first candidate that is an existing executable file, or an empty string.
QString first_existing_program(const QStringList &candidates);
// Convenience: searches with the running system's context.
QString find_seven_zip(ArchiverCaller caller);
QString find_unrar();
QString find_rar();

// Argument lists (the program itself is not included). Every path is made absolute first, so that
// a name starting with "-" or "@" cannot be read as a switch or a list file.
QStringList seven_zip_extract_args(ArchiverCaller caller, const QString &archive, const QString &target);
QStringList unrar_extract_args(const QString &archive, const QString &target);
// A source folder is passed as "<folder>/*"; each excluded extension (".zip") adds one switch right
// after "a".
QStringList seven_zip_backup_args(const QString &output, const QStringList &sources,
                                  const QStringList &excluded_exts);
QStringList rar_backup_args(const QString &output, const QStringList &sources,
                            const QStringList &excluded_exts);

// The automatic extraction's full command line: the one above, plus one "-x!<name>" per entry to
// leave out (links that point outside the target) and always "-p<password>" (empty when none is
// known), so that 7-Zip never stops to ask on its own.
QStringList seven_zip_auto_extract_args(const QString &archive, const QString &target,
                                        const QStringList &left_out, const QString &password = QString());
// "l -slt -ba <archive>": the technical listing, one "Key = value" block per entry. With a password
// ("-p<password>") an archive with encrypted names can be listed too; without one, "-p" with an
// empty value keeps 7-Zip from waiting for a password that nobody types.
QStringList seven_zip_list_args(const QString &archive, const QString &password = QString());

// One entry of a 7-Zip listing.
struct ListedEntry
{
    QString path;
    QString symlink;  // link text of a symbolic link, else empty
    QString hardlink; // target of a hard link, else empty
    bool folder = false;
    bool encrypted = false;
};
// Reads the output of seven_zip_list_args (UTF-8, or GBK when that fails).
QList<ListedEntry> parse_seven_zip_listing(const QByteArray &output);

// What an extraction by 7-Zip will do with the listed entries under the confinement rule: names that
// would leave the target are written confined (7-Zip drops the same parts), links pointing out are
// left out. `left_out` holds the names to pass as exclusions, `names` the confined names of
// everything that is written, `notes` each renamed or skipped entry.
struct SevenZipPlan
{
    QStringList names;
    QStringList left_out;
    QList<EntryNote> notes;
};
SevenZipPlan plan_seven_zip_extraction(const QList<ListedEntry> &entries);

// The distinct first parts of entry names ("a/b.txt" and "a/c" give "a"), in order.
QStringList top_level_names(const QStringList &names);

// Whether 7-Zip's output shows that it needed a password it did not get, or got a wrong one.
bool seven_zip_wants_password(const QByteArray &output);
bool seven_zip_wrong_password(const QByteArray &output);

// "7z 解压失败，返回码 <code>", followed by "（<line>）" where <line> is the last output line that
// mentions "error" (any case), or else the last non-blank line, cut to 150 characters. The output is
// read as UTF-8, or as GBK when it is not valid UTF-8.
QString seven_zip_error_text(int code, const QByteArray &output);
// The software download's text: "7z 解压失败：" + the last 400 characters of the error output
// (standard output when that is empty), read as GBK with undecodable bytes dropped.
QString software_extract_error_text(const QByteArray &std_err, const QByteArray &std_out);
// The self-update's text: "解压失败: " + the error output (standard output when that is empty).
QString self_update_extract_error_text(const QByteArray &std_err, const QByteArray &std_out);
// The automatic extraction's text: "解压失败（返回码: <code>）".
QString auto_extract_error_text(int code);
// The backup's text: "<name> 压缩失败" ("7-Zip", "WinRAR").
QString backup_error_text(const QString &archiver_name);

// Whether a finished run did its job. The exit code always counts: a run that ended with an error
// code, crashed, timed out or was cancelled is a failure even if it left files behind.
// InstallStep accepts 0 and 1 (warnings); SoftwareDownload and SelfUpdate accept 0 only;
// AutoExtract accepts 0 and 1 and also needs `path` (the target folder) to exist and be non-empty;
// Backup accepts 0 and 1 and also needs `path` (the archive) to be larger than 100 bytes.
bool seven_zip_succeeded(ArchiverCaller caller, const ProcessOutcome &outcome,
                         const QString &path = QString());
// UnRAR/WinRAR extraction: exit 0 only.
bool unrar_succeeded(const ProcessOutcome &outcome);

// The percentage of one progress line: the first run of digits directly followed by "%", clamped to
// 0..100; -1 when the line has none.
int progress_percent(const QString &line);

// Reads 7-Zip's "-bsp1" output as it arrives. The tool redraws its progress with backspaces and
// carriage returns rather than line breaks, so pieces are split on all three.
class ProgressParser
{
public:
    // Feeds a chunk of output; returns the percentages of the pieces completed by it that differ from
    // the last one returned.
    QList<int> feed(const QByteArray &chunk);
    // Ends the output: the unfinished last piece counts too.
    QList<int> finish();
    int last() const { return m_last; }

private:
    void take_piece(const QByteArray &piece, QList<int> &out);
    QByteArray m_pending;
    int m_last = -1;
};

} // namespace vexlo
