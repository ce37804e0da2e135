// Uninstaller search, the end-of-uninstall test, the queue and the folder removal.
#include "software_uninstall.h"

#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace vexlo {

namespace {

// Finds the program that uninstalls an item, judges when its uninstall is over, deletes the folder
// and keeps further requests in line. The search tries the catalog's relative path, then file
// names in the folder, then the installed programs passed in. UninstallQueue starts nothing
// itself: request() or take_next() claims the single running slot, and finish_current() must free
// it before take_next() hands out another item.
bool inside(const QString &canonical_root, const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    // The added slash keeps siblings out: for root /c/app, /c/app/x passes and /c/app2/x fails.
    // Links are resolved first, so one that leads out of the root fails, as does a missing path,
    // whose canonical form is empty.
    return !c.isEmpty() && !canonical_root.isEmpty() && c.startsWith(canonical_root + QLatin1Char('/'));
}

bool looks_like_uninstaller(const QFileInfo &fi)
{
    const QString lower = fi.fileName().toLower();
    if (!lower.startsWith(QLatin1String("unins")) && !lower.startsWith(QStringLiteral("卸载")))
        return false;
    if (lower.endsWith(QLatin1String(".exe")))
        return true;
#ifndef Q_OS_WIN
    return lower.endsWith(QLatin1String(".sh")) || (fi.permissions() & QFileDevice::ExeOwner);
#else
    return false;
#endif
}

} // namespace

QString uninstall_program_of(const QString &command)
{
    const QString c = command.trimmed();
    if (c.startsWith(QLatin1Char('"'))) {
        const int end = c.indexOf(QLatin1Char('"'), 1);
        return end > 0 ? c.mid(1, end - 1) : c.mid(1);
    }
    const int blank = c.indexOf(QLatin1Char(' '));
    return blank >= 0 ? c.left(blank) : c;
}

namespace {
// Where a program's own files are: the folder, and when it holds nothing but one folder (an
// archive packed with a top folder extracts that way) that folder too.
QStringList program_roots(const QString &root)
{
    QStringList roots{root};
    // Hidden and system entries count, so even one hidden file beside the only folder keeps the
    // search at the top.
    const QFileInfoList entries =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (entries.size() == 1 && entries.first().isDir() && !entries.first().isSymLink())
        roots << entries.first().absoluteFilePath();
    return roots;
}
} // namespace

QString find_uninstaller(const SoftwareItem &item, const QString &folder,
                         const QList<platform::InstalledProgram> &installed)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (!root.isEmpty()) {
        const QString unins = item.unins.trimmed();
        // The catalog's path is tried in both roots before any file name is guessed at, so it wins
        // over a match higher up.
        for (const QString &dir : program_roots(root)) {
            if (!unins.isEmpty() && !QDir::isAbsolutePath(unins)) {
                const QString path = QDir::cleanPath(dir + QLatin1Char('/') + unins);
                if (QFileInfo(path).isFile() && inside(root, path))
                    return QFileInfo(path).canonicalFilePath();
            }
        }
        for (const QString &dir : program_roots(root)) {
            // Sorted by name, so the pick is repeatable: unins000.exe comes before unins001.exe.
            const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
            for (const QFileInfo &fi : files) {
                if (looks_like_uninstaller(fi) && inside(root, fi.absoluteFilePath()))
                    return fi.absoluteFilePath();
            }
        }
    }
    const QString name = item.name.trimmed().toLower();
    if (name.size() >= 2) {
        for (const platform::InstalledProgram &p : installed) {
            const QString shown = p.display_name.trimmed().toLower();
            if (shown.isEmpty() || p.uninstall_string.trimmed().isEmpty())
                continue;
            // Matches either way round: "foo" finds "foo 2.1", and "foo pro" finds "foo".
            if (!shown.contains(name) && !name.contains(shown))
                continue;
            const QString program = uninstall_program_of(p.uninstall_string);
            if (!program.isEmpty() && QFileInfo(program).isFile())
                return program;
        }
    }
    return QString();
}

bool folder_missing_or_empty(const QString &folder)
{
    const QFileInfo fi(folder);
    // A link whose target is gone reports exists() as false, yet it still occupies the path and so
    // counts as present.
    if (!fi.exists() && !fi.isSymLink())
        return true;
    return fi.isDir() &&
           QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

bool uninstall_finished(platform::ProcessTree *tree, const QString &folder)
{
    // Child processes count as well, since an uninstaller may hand its work to another process and
    // exit. Without a tree the folder alone decides.
    if (tree && (tree->leader_running() || tree->active_processes() > 0))
        return false;
    return folder_missing_or_empty(folder);
}

RemoveOutcome remove_program_folder(const QString &root, const QString &folder, int rounds, int pause_ms,
                                    const std::atomic_bool *cancel)
{
    RemoveOutcome out;
    // Must stay ahead of the loop, as nothing after it checks what gets deleted.
    if (!is_program_folder(root, folder)) {
        out.refused = true;
        return out;
    }
    for (int i = 0; i < rounds; ++i) {
        const QFileInfo fi(folder);
        if (!fi.exists() && !fi.isSymLink())
            break;
        // removeRecursively does not descend into linked folders; it removes the links themselves.
        QDir(folder).removeRecursively();
        if (!QFileInfo::exists(folder))
            break;
        // Polled after the attempt, so even a job already cancelled tries once if rounds is at
        // least 1; a pause under way is not cut short.
        if (cancel && cancel->load())
            break;
        QThread::msleep(static_cast<unsigned long>(qMax(0, pause_ms)));
    }
    // Read from the disk, not from the loop, so a folder that something else removed counts too.
    out.removed = !QFileInfo::exists(folder);
    return out;
}

UninstallQueue::Result UninstallQueue::request(const SoftwareItem &item)
{
    const QString key = item.state_key();
    if (m_busy && key == m_current)
        return Ignored;
    for (const SoftwareItem &q : m_queue) {
        if (q.state_key() == key)
            return Ignored;
    }
    if (m_busy) {
        m_queue.append(item);
        return Queued;
    }
    m_busy = true;
    m_current = key;
    return Begin;
}

void UninstallQueue::finish_current()
{
    m_busy = false;
    m_current.clear();
}

bool UninstallQueue::take_next(SoftwareItem *item)
{
    // On false `item` is left untouched and the queue keeps its order.
    if (m_busy || m_queue.isEmpty())
        return false;
    *item = m_queue.takeFirst();
    m_busy = true;
    m_current = item->state_key();
    return true;
}

} // namespace vexlo
