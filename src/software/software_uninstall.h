// Uninstalling a downloaded program: finding its own uninstaller, telling when an uninstall is
// over, the queue of requested uninstalls and the removal of what is left of the program folder.
#pragma once

#include "software_catalog.h"

#include <QList>
#include <QString>

#include <atomic>

namespace vexlo {

namespace platform {
struct InstalledProgram;
class ProcessTree;
} // namespace platform

// The program's uninstaller, first hit wins: the catalog's "unins" (relative to the folder, and it
// must be a file inside it); a file of the folder itself whose name starts with "unins" or "卸载"
// and ends with ".exe" (both also looked for in the folder's only entry when that is a folder, as
// an archive with one top folder extracts); an installed-program entry whose name contains the program's name or is
// contained in it (names of at least two characters), when its program file exists. Empty when
// there is none.
QString find_uninstaller(const SoftwareItem &item, const QString &folder,
                         const QList<platform::InstalledProgram> &installed);

// The program path of an uninstall command line: the quoted first part, else up to the first blank.
QString uninstall_program_of(const QString &command);

// True when `folder` does not exist or holds nothing.
bool folder_missing_or_empty(const QString &folder);

// An uninstall is over when its process tree (if one was started) has no live process left and the
// program folder is gone or empty.
bool uninstall_finished(platform::ProcessTree *tree, const QString &folder);

struct RemoveOutcome
{
    bool removed = false; // nothing of the folder is left
    bool refused = false; // the folder is not a program folder of the cache: nothing was touched
};

// Deletes a program folder: only when is_program_folder(root, folder) holds; up to `rounds` tries
// with `pause_ms` between them (files of a program that is just ending may still be in use).
RemoveOutcome remove_program_folder(const QString &root, const QString &folder, int rounds = 30,
                                    int pause_ms = 1000, const std::atomic_bool *cancel = nullptr);

// Uninstall requests in the order they came, one running at a time.
class UninstallQueue
{
public:
    enum Result { Begin, Queued, Ignored };
    // Begin: nothing runs, start this one now (the queue is marked busy). Queued: appended behind
    // the running one. Ignored: this program is already running or waiting.
    Result request(const SoftwareItem &item);
    // Marks the running uninstall as done.
    void finish_current();
    // The next waiting item, taken off the queue and marked running; false when none is waiting.
    bool take_next(SoftwareItem *item);
    bool busy() const { return m_busy; }
    int waiting() const { return m_queue.size(); }
    const QString &current_key() const { return m_current; }

private:
    QList<SoftwareItem> m_queue;
    bool m_busy = false;
    QString m_current;
};

} // namespace vexlo
