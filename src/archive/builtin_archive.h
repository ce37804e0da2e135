// Built-in archive handling without external programs: ZIP and TAR (plain, gzip, bzip2, xz)
// extraction and ZIP writing. Every function runs to its end on the calling thread (a worker
// thread) and can be cancelled through a flag.
#pragma once

#include "entry_paths.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace vexlo {

struct ExtractOptions
{
    const std::atomic_bool *cancel = nullptr;
    // Called after each entry. For a ZIP `done` and `total` count entries; for a TAR, whose number
    // of entries is known only at its end, they are thousandths of the archive file read (of 1000).
    std::function<void(int done, int total)> progress;
    // When not negative, the run stops with an error (leaving nothing) as soon as the data written
    // would pass this many bytes: the caller checked what the archive declares against the disk,
    // and entries that inflate past their declared size must not fill it anyway.
    qint64 max_total_bytes = -1;
};

struct ExtractResult
{
    bool ok = false;
    bool cancelled = false;
    QString error;          // Chinese text; empty when ok; "已取消" when cancelled
    int entries = 0;        // entries written
    QList<EntryNote> notes; // entries renamed to stay inside the target, and entries skipped
};

// Extracts a ZIP or TAR archive into `target` (created when missing), reading it once. An archive
// refused half-way (a name that cannot be read, damaged data, a write that fails) leaves the target
// as it was (not even created); a cancelled run keeps the entries completed. Nothing is ever written outside
// the target: a name that would leave it (absolute, drive letter, UNC, "..") is confined
// (confine_entry_path) and the entry written there; a symbolic or hard link that points out is
// skipped; every other entry is extracted, and each renamed or skipped entry is reported in `notes`.
// Writing never follows a symbolic link (an entry whose way passes through one is skipped), and links
// that only point out through other links are removed again afterwards and reported. Owners and
// times are not restored; files keep only their execute bit. A ZIP whose names are not UTF-8 is read
// as GBK (CP936). Non-ASCII names are handled whatever the process locale is.
ExtractResult extract_builtin(const QString &archive, const QString &target,
                              const ExtractOptions &options = ExtractOptions());

// The entry names of a ZIP or TAR archive as they would be extracted (confined, skipped entries
// left out), in archive order. False with a Chinese `error` when the archive cannot be read.
bool list_builtin(const QString &archive, QStringList *names, QString *error);

// Removes every symbolic link under `folder` that leads outside it (directly or through other links)
// and reports each as skipped. Used after an external tool has extracted into the folder.
QList<EntryNote> remove_escaping_links(const QString &folder);

struct ZipWriteOptions
{
    QStringList excluded_exts;    // lower-case extensions with the dot (".zip"); files of a folder only
    bool skip_dot_folders = true; // sub-folders whose name begins with "." are left out
    QStringList excluded_dirs;    // absolute folders left out wherever they appear (the output folder)
    const std::atomic_bool *cancel = nullptr;
    // Called on the writing thread after each stored file: files stored, files in all, bytes read, bytes in all.
    std::function<void(int, int, qint64, qint64)> progress;
};

struct ZipWriteResult
{
    bool ok = false;
    bool cancelled = false;
    qint64 size = 0; // size of the archive written
    int files = 0;   // files stored
    QString error;
    QStringList unreadable; // files left out because they could not be opened (absolute paths)
};

// Writes a deflate ZIP archive of `sources` to `output`, atomically: the file appears only when it
// is complete. A folder is stored under its own name (paths relative to its parent), recursively;
// a single file under its file name. Files that cannot be read, links to folders and the output
// itself are left out.
ZipWriteResult write_zip(const QString &output, const QStringList &sources,
                         const ZipWriteOptions &options = ZipWriteOptions());

// One entry of an explicit list: the caller has walked the sources itself.
struct ZipListEntry
{
    enum Kind { File, Folder, Link };
    Kind kind = File;
    QString path;        // on disk, absolute (File: read from here)
    QString name;        // inside the archive, "/"-separated
    QString link_target; // Link: the link's text, stored as it is
    bool executable = false;
    qint64 size = 0;
    qint64 mtime = 0; // seconds since the epoch
};

// Writes exactly `entries`, in order, atomically as write_zip does. Files are opened as regular
// files only and never through a link (a FIFO or link put in a file's place is not followed); a file
// that cannot be opened is left out and listed in `unreadable`. Excluded extensions and folders of
// `options` do not apply: the list is what is stored.
ZipWriteResult write_zip_entries(const QString &output, const QList<ZipListEntry> &entries,
                                 const ZipWriteOptions &options = ZipWriteOptions());

// Opens `path` for reading only if it is a regular file, without following a link and without
// blocking on a FIFO.
bool open_regular_file(QFile *file, const QString &path);

} // namespace vexlo
