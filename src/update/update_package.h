// The one-click update's package work, off the GUI thread: a fresh working folder of our own, the
// download (the software zone's resumable download, checked against the signed hash), the
// extraction (built-in ZIP reader, 7-Zip for other forms), the removal of the user's data folders
// and the list of files that the update replaces or adds.
#pragma once

#include "software/software_install.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace vexlo {

// Folders that an update never brings: the user's data.
extern const QStringList USER_DATA_DIRS;
// How the system compares file names: Windows ignores case, so "Config/settings.json" is the
// user's configuration there.
#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity FILE_NAME_CASE = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity FILE_NAME_CASE = Qt::CaseSensitive;
#endif
// Whether a relative path ("/" separators) lies in one of them.
bool is_user_data_path(const QString &rel, Qt::CaseSensitivity cs = FILE_NAME_CASE);

struct FileChange
{
    QString path;          // relative, "/" separators
    bool replaces = false; // "替换" (the file exists in the program folder) or "新增"
};

// Every file of `extract_dir` outside the user data folders, sorted by relative path. Symbolic
// links count as the files they point to.
QList<FileChange> collect_changes(const QString &extract_dir, const QString &program_dir);
// The file list's lines: the first `limit` changes ("替换" or "新增", two blanks, the path), then
// "... 还有 n 个文件" when there are more.
QStringList change_list_lines(const QList<FileChange> &changes, int limit = 30);

// ".zip", ".7z" or ".rar" from the address's path (query and fragment ignored); ".zip" otherwise.
QString update_archive_extension(const QString &url);

// Extracts the update archive into `destination`: ZIP with the built-in reader first, 7-Zip when
// that fails for another reason than unsafe entries, and 7-Zip for every other form. Afterwards no
// symbolic link may point outside the destination. Empty string on success, else the error.
QString extract_update_archive(const QString &archive, const QString &destination,
                               const std::atomic_bool *cancel = nullptr);

struct UpdateRequest
{
    QString url;
    QString sha256;      // expected package hash (lower-case hex); empty: none was signed
    QString program_dir; // the folder the update goes into
    QString temp_root;   // where the working folder is made; empty: the system's temporary folder
};

struct UpdatePreparation
{
    bool ok = false;
    bool cancelled = false;
    QString error;
    QString work_dir;    // our own fresh folder; holds the extraction folder (and later the helper)
    QString extract_dir; // "<work_dir>/extract"
    QString program_dir;
    QList<FileChange> changes;
};

// Runs the whole preparation on the calling (worker) thread. `progress` gets whole percentages of
// the download. A failure removes the working folder again.
UpdatePreparation prepare_update(const UpdateRequest &request, const std::atomic_bool *cancel = nullptr,
                                 const std::function<void(int percent)> &progress = {});

// prepare_update on a thread of its own; the signals reach the owner's thread queued. Destroying
// the job cancels it and waits for the thread.
class UpdateJob : public BackgroundJob
{
    Q_OBJECT
public:
    explicit UpdateJob(const UpdateRequest &request, QObject *parent = nullptr);
    void start();

Q_SIGNALS:
    void progress(int percent);
    void ready(const vexlo::UpdatePreparation &preparation);
    void failed(const QString &error);

private:
    UpdateRequest m_request;
};

// Starts the download and extraction; the callbacks run on `context`'s thread and are dropped
// when `context` is gone (the job is its child).
UpdateJob *do_update(QObject *context, const UpdateRequest &request, std::function<void(int)> on_progress,
                     std::function<void(const UpdatePreparation &)> on_ready,
                     std::function<void(const QString &)> on_error);

} // namespace vexlo

Q_DECLARE_METATYPE(vexlo::UpdatePreparation)
