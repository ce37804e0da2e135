// Built-in archive handling without external programs: ZIP and TAR (plain, gzip, bzip2, xz)
// extraction and ZIP writing. Every function runs to its end on the calling thread (a worker
// thread) and can be cancelled through a flag.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace vexlo {

struct ExtractOptions
{
    const std::atomic_bool *cancel = nullptr;
    // Called after each entry with the number of entries done and the total.
    std::function<void(int done, int total)> progress;
};

struct ExtractResult
{
    bool ok = false;
    bool cancelled = false;
    QString error;              // empty when ok; "已取消" when cancelled
    int entries = 0;            // entries written
    QStringList unsafe_entries; // names refused because they would land outside the target
};

// Extracts a ZIP or TAR archive into `target` (created when missing). Before anything is written the
// whole archive is read once: when any entry would land outside the target (absolute name, drive
// letter, UNC name, "..", a link that points out), nothing is extracted and the result lists the
// entries. Writing never follows a symbolic link, and links that only point out through other links
// are removed again afterwards (the result is then a failure). Owners and times are not restored;
// files keep only their execute bit. A ZIP whose names are not UTF-8 is read as GBK (CP936).
// Non-ASCII names are handled whatever the process locale is.
ExtractResult extract_builtin(const QString &archive, const QString &target,
                              const ExtractOptions &options = ExtractOptions());

struct ZipWriteOptions
{
    QStringList excluded_exts;    // lower-case extensions with the dot (".zip"); files of a folder only
    bool skip_dot_folders = true; // sub-folders whose name begins with "." are left out
    const std::atomic_bool *cancel = nullptr;
};

struct ZipWriteResult
{
    bool ok = false;
    bool cancelled = false;
    qint64 size = 0; // size of the archive written
    int files = 0;   // files stored
    QString error;
};

// Writes a deflate ZIP archive of `sources` to `output`, atomically: the file appears only when it
// is complete. A folder is stored under its own name (paths relative to its parent), recursively;
// a single file under its file name. Files that cannot be read, links to folders and the output
// itself are left out.
ZipWriteResult write_zip(const QString &output, const QStringList &sources,
                         const ZipWriteOptions &options = ZipWriteOptions());

} // namespace vexlo
