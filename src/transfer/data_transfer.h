// Export and import of all of a user's data: the configuration (config/settings.json,
// config/nav_items.json) and the user folders of the box, in one ZIP with a manifest.json.
// Every function runs to its end on the calling thread (a worker thread, or the command line) and
// can be cancelled through a flag; none touches widgets or the live configuration store.
#pragma once

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/paths.h"

#include <atomic>
#include <functional>
#include <memory>

class QLockFile;

namespace vexlo {

// Format of the archive written here; an archive of a newer format is refused.
constexpr int DATA_FORMAT_VERSION = 1;

// The user folders of the box that move with the data.
QStringList user_folder_names();

// The most an import unpacks (8 GiB). A user's configuration and folders stay far below it; a file
// that declares more is refused before anything is written, so that a small archive of huge
// entries (a "ZIP bomb") cannot fill the disk beside the box.
constexpr qint64 IMPORT_MAX_UNPACKED_BYTES = qint64(8) << 30;

// The settings that decide whom the program trusts: the keys that sign updates and the extra
// certificate authority. Trust comes only from the program or from the user's own choice on this
// machine, so an import never takes them, in either mode; the box keeps its own.
QStringList trust_setting_keys();
// The server address settings (product site, content server). An import takes one only when the
// user asks for it; otherwise the box keeps the address it has.
QStringList server_setting_keys();
// The Chinese name of a trust or server setting, for previews and messages.
QString setting_label(const QString &key);
// "已忽略：更新签名密钥、证书颁发机构（出于安全考虑从不导入）" for the given trust keys; empty when none.
QString ignored_trust_text(const QStringList &keys);

// A server address of the imported settings that differs from the one the box uses.
struct ServerAddressChange
{
    QString key;      // one of server_setting_keys()
    QString current;  // the address in use (the built-in one when the box sets none)
    QString incoming; // the address the data file carries (the built-in one when it is empty)
};

struct TransferCounts
{
    int columns = 0;
    int items = 0; // tools of all tabs of all columns
    int widgets = 0;
    int bookmarks = 0;
    int files = 0; // files of the user folders (and caches, when included)
    qint64 bytes = 0;
};

// Counts of a navigation array (columns, items, widgets, bookmarks).
TransferCounts count_nav_items(const QJsonArray &nav);

// Stored paths that point into the box become relative with "/" separators (relativize_box_paths
// of core/paths.h), so that the data can move to another machine (and between Windows and Linux).

// The folders of the box, other than the user folders, that the configuration points into and
// that therefore travel with the data: "icons" (column icons).
QStringList referenced_folder_names();

// Every cache folder the program makes inside the box, relative to it ("用户视频/视频区缓存",
// "software_cache", "config/dlc_img_cache", …). An export carries them only when asked to.
QStringList cache_folder_names();

struct TransferProgress
{
    QString stage;   // what is being done, for the progress text
    int percent = 0; // 0..100, or -1 while the amount of work is not known
};
using ProgressFn = std::function<void(const TransferProgress &)>;

struct ExportOptions
{
    // The cache files of config/ and every cache folder (cache_folder_names()); without it, none.
    bool include_caches = false;
    const std::atomic_bool *cancel = nullptr;
    ProgressFn progress;
};

struct ExportResult
{
    bool ok = false;
    bool cancelled = false;
    QString error;
    TransferCounts counts;
    qint64 archive_size = 0;
};

// Writes the box's data to `output` (atomically: the file appears only when complete). While the
// ZIP is written, the progress tells files and bytes stored of the whole.
ExportResult export_data(const QString &box, const QString &output,
                         const ExportOptions &options = ExportOptions());

// An archive opened and checked for import. Everything was extracted into `staging`, a folder
// beside the box, which the caller removes with discard_import() or apply_import().
struct ImportPreview
{
    bool ok = false;
    bool cancelled = false;
    QString error;
    QString staging;
    // "<staging>.lock", held while the staging folder is in use (released by discard_import and
    // apply_import, or when the last copy of the preview is gone).
    std::shared_ptr<QLockFile> staging_lock;
    QJsonObject manifest;
    QString program_version; // from the manifest
    QString created;         // from the manifest (ISO 8601)
    bool has_settings = false;
    bool has_nav = false;
    QJsonObject settings; // the file's settings without the trust settings
    QJsonArray nav;
    TransferCounts counts;          // of what the archive really holds, not what the manifest claims
    QStringList ignored_trust_keys; // trust settings the file carried (never imported)
    QList<ServerAddressChange> server_changes; // the file's server addresses that differ from the box's
    qint64 unpacked_bytes = 0;                 // the total size the archive declares
};

struct ImportOptions
{
    const std::atomic_bool *cancel = nullptr;
    ProgressFn progress;
    // An archive declaring more than this (uncompressed, all entries) is refused unopened.
    qint64 max_unpacked_bytes = IMPORT_MAX_UNPACKED_BYTES;
};

// Extracts `archive` beside `box` and checks it before anything of the box is touched: every entry
// inside the staging folder (no links, no names outside it, only the known top-level parts), the
// manifest (format and version) and every JSON file (parsed; settings an object, navigation an
// array of objects with an id). Before anything is written, the sizes the archive's central
// directory declares must fit the limit and the free space of the box's disk; unpacking stops when
// the entries hold more than they declare.
ImportPreview inspect_import(const QString &archive, const QString &box,
                             const ImportOptions &options = ImportOptions());

// Removes the staging folder of a preview that is not applied.
void discard_import(const ImportPreview &preview);

// Removes the staging folders "<box>.import-<8 hex digits>" beside `box` that no running import
// holds: their lock file is left by a process that has ended (on this machine), or they have none.
// A folder whose lock a live process holds, here or on another machine sharing the folder, stays.
// Returns how many folders were removed; stops early (leaving the rest) when `cancel` is set.
int remove_stale_imports(const QString &box, const std::atomic_bool *cancel = nullptr);
// The same on a worker thread, at program start; it stops when the application quits.
QFuture<int> start_stale_import_cleanup(const QString &box);

enum class ImportMode { Merge, Replace };

struct MergeStats
{
    int columns_added = 0;
    int items_added = 0;
    int widgets_added = 0;
    int bookmarks_added = 0;
    int kept = 0; // records whose id was already there (the current one stays)
};

// Adds the records of `incoming` whose id is not in `current`: columns by id, and inside a column
// present in both its tabs, the tabs' tools, its widgets and its bookmarks by id.
QJsonArray merge_nav_items(const QJsonArray &current, const QJsonArray &incoming, MergeStats *stats);

struct ApplyResult
{
    bool ok = false;
    QString error;
    MergeStats merge;
    int files_added = 0;   // merge: files copied; replace: files in the new box
    int files_kept = 0;    // merge: files already there under the same name (left as they are)
    QString backup_folder; // replace: where the replaced data was kept
};

// What the user chose beyond the mode.
struct ImportChoices
{
    // Server address settings to take from the file (ticked in the preview, or all of them with
    // --with-server-settings); every other one keeps the box's address.
    QStringList server_keys;
};

// Applies a checked preview to the box and removes the staging folder. Merge adds what is not there
// (by id for records, by name for files); Replace first moves the current configuration and user
// folders to "<box>.before-import-<yyyyMMdd-HHmmss>" and then moves the imported ones in. In both
// modes the box keeps its trust settings and, unless chosen, its server addresses. On any failure
// the box is put back as it was.
ApplyResult apply_import(const ImportPreview &preview, const QString &box, ImportMode mode,
                         const ImportChoices &choices = ImportChoices());

// The export's progress while the ZIP is written: the text ("文件 3/10，1.5/20.0 MB") and the
// percentage, by bytes (by files when there are no bytes).
QString write_progress_text(int files, int total_files, qint64 bytes, qint64 total_bytes);
int write_progress_percent(int files, int total_files, qint64 bytes, qint64 total_bytes);

// One-line summary of counts for previews and the command line.
QString counts_text(const TransferCounts &c);

} // namespace vexlo
