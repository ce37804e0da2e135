// Helper mode of our own executable that replaces the program's files, and the GUI side that
// starts it.
#include "apply_helper.h"

#include "updater.h"

#include "core/json_file.h"
#include "core/nav_model.h"
#include "core/paths.h"
#include "platform/file_replace.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h> // OpenProcess, WaitForSingleObject, CloseHandle
#else
#include <cerrno>
#include <csignal> // kill
#endif

namespace vexlo {

// The flag has to be the first argument: update_helper_args puts it there, and
// is_update_helper_mode looks at argv[1] alone.
const char *const UPDATE_HELPER_ARG = "--vexlo-apply-update";

namespace {

// Two minutes for the old program to end. When they run out the helper gives up before it has
// touched a program file.
const int PROCESS_END_TIMEOUT_MS = 120000;

// Writes each line to the log file and to stderr. With an empty path, or when the file can't be
// opened, stderr still gets the lines. The file is opened for appending, so earlier runs stay
// readable.
class UpdateLog
{
public:
    explicit UpdateLog(const QString &path) : m_file(path)
    {
        if (!path.isEmpty())
            m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    }
    void line(const QString &text)
    {
        const QByteArray l =
            (QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd HH:mm:ss] ")) + text +
             QLatin1Char('\n'))
                .toUtf8();
        if (m_file.isOpen()) {
            m_file.write(l);
            // Flushed after each line, so that the lines so far are in the file if the helper is
            // killed during the next step.
            m_file.flush();
        }
        std::fwrite(l.constData(), 1, size_t(l.size()), stderr);
        std::fflush(stderr);
    }

private:
    QFile m_file;
};

// Returns the argument after the first occurrence of the name, or an empty string when the name is
// missing or comes last. A missing --pid therefore reads as 0, and wait_for_process_end returns at
// once for it.
QString arg_value(const QStringList &args, const QString &name)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
}

} // namespace

// Works on the raw argv, so it can be asked before any application object exists;
// run_update_helper creates its own QCoreApplication.
bool is_update_helper_mode(int argc, char **argv)
{
    return argc > 1 && std::strcmp(argv[1], UPDATE_HELPER_ARG) == 0;
}

// Builds the command line that run_update_helper takes apart; the names in both must match. An
// empty source selects a roll-back: process 42 then gives the flag, --pid 42, --rollback,
// --target, --work, --restart and --box, with no --source.
QStringList update_helper_args(qint64 pid, const QString &source, const QString &target, const QString &work,
                               const QString &restart, const QString &box)
{
    QStringList args{QString::fromLatin1(UPDATE_HELPER_ARG), QStringLiteral("--pid"), QString::number(pid)};
    if (source.isEmpty())
        args << QStringLiteral("--rollback");
    else
        args << QStringLiteral("--source") << source;
    args << QStringLiteral("--target") << target << QStringLiteral("--work") << work
         << QStringLiteral("--restart") << restart << QStringLiteral("--box") << box;
    return args;
}

QString update_log_path(const QString &box)
{
    return box + QStringLiteral("/update_log.txt");
}

namespace {
// Applied when the note is written and again when it is read back, so a longer text in the file on
// disk is cut as well.
constexpr int MAX_NOTE_CHANGELOG_CHARS = 20000;
} // namespace

QString update_pending_path(const QString &box)
{
    return box + QStringLiteral("/update_pending.json");
}

QString update_journal_path(const QString &box)
{
    return box + QStringLiteral("/update_journal.json");
}

QString update_backup_path(const QString &box)
{
    return box + QStringLiteral("/update_backup");
}

namespace {

// Appended to the full target path, so lib/a.dll is staged as lib/a.dll.vexlo-new in the same
// folder. The final step is then a rename within one folder and not a copy.
const QString STAGED_SUFFIX = QStringLiteral(".vexlo-new");
const QString VERSION_FILE = QStringLiteral("app_version.json");

// Takes the backup's parent folder as the box: /box/update_backup gives /box/update_journal.json.
// recover_interrupted_update looks for the journal at that path, so the backup must lie directly
// in the box.
QString journal_beside(const QString &backup)
{
    return update_journal_path(QFileInfo(backup).absolutePath());
}

// The saved files get a subfolder of their own, so that a program file named backup.json can't
// collide with the record beside it.
QString backup_files(const QString &backup)
{
    return backup + QStringLiteral("/files");
}

QString backup_record_path(const QString &backup)
{
    return backup + QStringLiteral("/backup.json");
}

// One file of the work. The path is relative to the program folder and uses the same layout under
// the source, the target and the backup.
struct Entry
{
    QString path;
    bool existed = false; // the program folder had this file before the update
    bool remove = false;  // the step removes the file instead of putting a new one in place
};

// What the journal holds: enough to finish or undo the work after a kill.
struct Journal
{
    QString operation; // "update" or "rollback"
    QString state;     // "backup", "staging" or "swapping"
    QString source;    // the new files (update) or the backup's files (roll-back)
    QString target;
    QString backup;
    QList<Entry> entries;  // in the order of the renames, the version file last
    QStringList made_dirs; // folders made for new files, outermost first
    // Taken from ApplyOptions for an update and carried into the backup record, where a later
    // roll-back finds from_version and from_version_code.
    QJsonObject versions;

    bool is_update() const { return operation == QLatin1String("update"); }
    QString dst(const Entry &e) const { return target + QLatin1Char('/') + e.path; }
    QString staged(const Entry &e) const { return dst(e) + STAGED_SUFFIX; }

    // The journal's form on disk. The backup record is the same object without operation, state
    // and source, so from_json reads both; a renamed key would break backups that already exist.
    QJsonObject to_json() const
    {
        QJsonArray list;
        for (const Entry &e : entries)
            list.append(QJsonObject{{QStringLiteral("path"), e.path},
                                    {QStringLiteral("existed"), e.existed},
                                    {QStringLiteral("remove"), e.remove}});
        return {{QStringLiteral("operation"), operation},
                {QStringLiteral("state"), state},
                {QStringLiteral("source"), source},
                {QStringLiteral("target"), target},
                {QStringLiteral("backup"), backup},
                {QStringLiteral("entries"), list},
                {QStringLiteral("made_dirs"), QJsonArray::fromStringList(made_dirs)},
                {QStringLiteral("versions"), versions}};
    }

    // Reads a journal or a backup record. Entries with an empty, absolute or escaping path are
    // dropped: a/../../x cleans to ../x and is left out, while a/../x cleans to x and stays.
    static Journal from_json(const QJsonObject &o)
    {
        Journal j;
        j.operation = json_string(o.value(QLatin1String("operation")));
        j.state = json_string(o.value(QLatin1String("state")));
        j.source = json_string(o.value(QLatin1String("source")));
        j.target = json_string(o.value(QLatin1String("target")));
        j.backup = json_string(o.value(QLatin1String("backup")));
        for (const QJsonValue &v : o.value(QLatin1String("entries")).toArray()) {
            const QJsonObject e = v.toObject();
            Entry entry;
            entry.path = json_string(e.value(QLatin1String("path")));
            entry.existed = json_bool(e.value(QLatin1String("existed")));
            entry.remove = json_bool(e.value(QLatin1String("remove")));
            // A path that leaves the program folder is no entry of ours.
            if (!entry.path.isEmpty() && !QDir::isAbsolutePath(entry.path) &&
                !QDir::cleanPath(entry.path).startsWith(QLatin1String("..")))
                j.entries.append(entry);
        }
        for (const QJsonValue &v : o.value(QLatin1String("made_dirs")).toArray())
            j.made_dirs << v.toString();
        j.versions = o.value(QLatin1String("versions")).toObject();
        return j;
    }
};

// Matches the version file at the top of the program folder, not one of the same name in a
// subfolder, because the whole relative path is compared.
bool is_version_file(const QString &rel)
{
    return rel.compare(VERSION_FILE, FILE_NAME_CASE) == 0;
}

// Sorted by path, the version file last: it must never claim a version whose files are not in place.
void order_entries(QList<Entry> &entries)
{
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        const bool va = is_version_file(a.path), vb = is_version_file(b.path);
        // When just one of the two is the version file, a comes first if b is that file. So z.dll
        // sorts before app_version.json although its name is later in the alphabet; other pairs go
        // by path.
        return va != vb ? vb : a.path < b.path;
    });
}

// Carries one journal through backup, staging, renaming and completion, or back out again. The
// methods return false on failure with the error text filled in; false with an empty error means
// that a test stopped the work, and the disk is then left as a kill would leave it.
class Work
{
public:
    Work(Journal journal, QString journal_path, const ApplyOptions &options)
        : j(std::move(journal)), m_path(std::move(journal_path)), m_options(options)
    {
    }

    Journal j;

    void say(const QString &t) const
    {
        if (m_options.log)
            m_options.log(t);
    }
    // Test hook: true makes the calling step return at once without tidying up, which imitates a
    // kill at the named point.
    bool stop(const QString &point) const { return m_options.stop_at && m_options.stop_at(point); }
    // Test hook: a text that is not empty stands for the reason of a failed copy, and stage() then
    // skips the real one.
    QString fault(const QString &rel) const { return m_options.fault ? m_options.fault(rel) : QString(); }

    // Called before the phase it names begins, so the journal on disk is never behind the work.
    // Recovery relies on this to choose between undoing and finishing.
    bool save(const QString &state, QString *error)
    {
        j.state = state;
        return write_json_file(m_path, j.to_json(), error);
    }
    // Without a journal recovery has nothing to do, so this comes last, once the files are in a
    // settled state.
    void forget() const { QFile::remove(m_path); }

    // Folders that new files need, outermost first.
    void plan_folders()
    {
        // Has to run before stage() creates the folders, since it notes what is missing at that
        // moment. The save that follows puts the list on disk, so recovery can remove the folders
        // after a kill.
        j.made_dirs.clear();
        for (const Entry &e : j.entries) {
            if (e.remove)
                continue;
            QStringList missing;
            // Climbs from the file's folder to the first one that exists. With a missing,
            // a/b/c.txt yields a and then a/b, because each parent is put in front.
            for (QDir d = QFileInfo(j.dst(e)).absoluteDir(); !d.exists();
                 d = QFileInfo(d.absolutePath()).absoluteDir())
                missing.prepend(d.absolutePath());
            for (const QString &m : missing) {
                if (!j.made_dirs.contains(m))
                    j.made_dirs << m;
            }
        }
    }

    void remove_made_dirs() const
    {
        // Backwards, so inner folders go before the ones around them. rmdir refuses a folder that
        // is not empty, so one that has gained other files stays.
        for (int i = j.made_dirs.size() - 1; i >= 0; --i)
            QDir().rmdir(j.made_dirs.at(i));
    }

    void discard_staged() const
    {
        for (const Entry &e : j.entries) {
            const QString staged = j.staged(e);
            // isFile() follows links and is false for a dangling one, hence the second test.
            if (QFileInfo(staged).isFile() || QFileInfo(staged).isSymLink())
                QFile::remove(staged);
        }
    }

    // Before the first rename the program folder holds the old files and our temporary copies:
    // the copies, the folders made for them, an update's partial backup and the journal go.
    void undo_before_swap() const
    {
        // The copies go first, because a folder that still holds one can't be removed by rmdir.
        discard_staged();
        remove_made_dirs();
        // A roll-back keeps its backup: that is the source of its files, and it can be tried
        // again.
        if (j.is_update())
            QDir(j.backup).removeRecursively();
        // The journal goes last, so a kill during the steps above makes the next recovery repeat
        // them. Each of them tolerates what is already gone.
        forget();
    }

    // Step 1: the files that will be replaced, into the backup folder.
    bool back_up(QString *error)
    {
        // The previous backup, record included, is dropped here, so one earlier version is kept at
        // most. The new folder has no record until complete() writes it, and until then no
        // roll-back is offered.
        QDir(j.backup).removeRecursively();
        for (const Entry &e : j.entries) {
            // A file that the update adds has no old copy to keep; undoing the update deletes it
            // instead.
            if (!e.existed)
                continue;
            const QString keep = backup_files(j.backup) + QLatin1Char('/') + e.path;
            QString why;
            if (!QDir().mkpath(QFileInfo(keep).absolutePath()) ||
                !platform::copy_file_synced(j.dst(e), keep, &why)) {
                *error = QStringLiteral("备份失败: %1（%2）").arg(e.path, why);
                return false;
            }
        }
        return true;
    }

    // Step 2: each new file beside its target under a temporary name, on the disk.
    bool stage(QString *error)
    {
        // The folders are already listed in the saved journal, so those made before a failure or
        // kill can be found again.
        for (const QString &d : j.made_dirs) {
            if (!QDir().mkpath(d)) {
                *error = QStringLiteral("无法创建文件夹: ") + d;
                return false;
            }
        }
        for (const Entry &e : j.entries) {
            if (e.remove)
                continue;
            // The test hook's reason, or empty. Removing the leftover and copying both depend on
            // it being empty, so an injected fault leaves the disk alone.
            QString why = fault(e.path);
            const QString staged = j.staged(e);
            // A staged copy left by an earlier run would be in the way of the new one, and a link
            // there could lead the copy elsewhere.
            if (why.isEmpty() && (QFileInfo(staged).exists() || QFileInfo(staged).isSymLink()))
                QFile::remove(staged);
            if (why.isEmpty())
                platform::copy_file_synced(j.source + QLatin1Char('/') + e.path, staged, &why);
            if (!why.isEmpty()) {
                *error = QStringLiteral("复制失败: %1（%2）").arg(e.path, why);
                return false;
            }
            // Returns with the error still empty, which stage_and_swap takes as a stop and not as
            // a failure, so it does not tidy up.
            if (stop(QStringLiteral("staged:") + e.path))
                return false;
        }
        return true;
    }

    // Step 3: the renames (and removals), in order. Entries whose staged file is gone were renamed
    // before a kill, so running this again after one finishes the work.
    bool swap(QString *error)
    {
        // Each folder touched is noted once and synced after the loop, before the caller goes on
        // to complete() and drops the journal.
        QStringList folders;
        for (const Entry &e : j.entries) {
            // Tests can stop here, with the other files renamed and the old version file still in
            // place. That is the state the entry order exists for: the program still reports the
            // old version.
            if (is_version_file(e.path) && stop(QStringLiteral("before-version-file")))
                return false;
            const QString dst = j.dst(e);
            if (e.remove) {
                const QFileInfo fi(dst);
                // A file that is already gone counts as removed, so a second run after a kill gets
                // past it.
                if ((fi.isFile() || fi.isSymLink()) && !QFile::remove(dst)) {
                    *error = QStringLiteral("无法删除: ") + e.path;
                    return false;
                }
            } else if (QFileInfo::exists(j.staged(e))) {
                QString why;
                if (!platform::replace_file_atomically(j.staged(e), dst, &why)) {
                    *error = QStringLiteral("替换失败: %1（%2）").arg(e.path, why);
                    return false;
                }
            }
            // Noted even when the entry had nothing left to do, so a run that resumes after a kill
            // also syncs the folders of the earlier renames.
            const QString folder = QFileInfo(dst).absolutePath();
            if (!folders.contains(folder))
                folders << folder;
            if (stop(QStringLiteral("swapped:") + e.path))
                return false;
        }
        for (const QString &f : folders)
            platform::sync_folder(f);
        // Stopped after the last rename, the journal still says swapping. Recovery then finds
        // nothing staged, passes over the entries and completes the work.
        return !stop(QStringLiteral("swapped-all"));
    }

    // After a failed rename of an update: the replaced files from the backup, the added ones removed.
    bool restore_from_backup()
    {
        // A failure is recorded but does not end the loop, so as many files as possible are put
        // back.
        bool ok = true;
        // New files that were staged but not yet renamed go first, which also frees their names
        // for the copies from the backup.
        discard_staged();
        for (const Entry &e : j.entries) {
            const QString dst = j.dst(e);
            if (e.existed) {
                const QString keep = backup_files(j.backup) + QLatin1Char('/') + e.path;
                QString why;
                // Goes through the staged name again, so the target is exchanged by a rename and
                // is not overwritten piece by piece.
                if (!platform::copy_file_synced(keep, j.staged(e), &why) ||
                    !platform::replace_file_atomically(j.staged(e), dst, &why)) {
                    ok = false;
                    say(QStringLiteral("恢复失败: %1（%2）").arg(e.path, why));
                }
            } else if ((QFileInfo(dst).isFile() || QFileInfo(dst).isSymLink()) && !QFile::remove(dst)) {
                ok = false;
                say(QStringLiteral("无法删除新增的文件: ") + e.path);
            }
        }
        // The folders are left alone after a partial restore; the journal stays too, and still
        // lists them.
        if (ok)
            remove_made_dirs();
        return ok;
    }

    // The end: an update leaves the record of its backup; a roll-back removes the backup.
    void complete(const QStringList &update_made_dirs = {})
    {
        if (j.is_update()) {
            // The record is written before the journal is dropped. A kill in between makes
            // recovery run swap() with nothing staged and write the record again.
            QJsonObject record = j.to_json();
            record.remove(QStringLiteral("state"));
            // The source of an update lies in the working folder, which goes after success; a
            // roll-back takes its files from the backup instead.
            record.remove(QStringLiteral("source"));
            record.remove(QStringLiteral("operation"));
            record.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODate));
            QString error;
            // A failed write is logged and the update still stands, since its files are in place.
            // Without the record previous_version_record finds nothing to go back to.
            if (!write_json_file(backup_record_path(j.backup), record, &error))
                say(QStringLiteral("无法保存备份记录: ") + error);
        } else {
            // The folders that the undone update had made, innermost first; swap() has removed the
            // added files in them by now. They go before the backup, because recovery reads this
            // list from the record inside it.
            for (int i = update_made_dirs.size() - 1; i >= 0; --i)
                QDir().rmdir(update_made_dirs.at(i));
            QDir(j.backup).removeRecursively();
        }
        forget();
    }

    // Counts the files put in place, not the removals: three replaced and one removed gives 3.
    int put_count() const
    {
        int n = 0;
        for (const Entry &e : j.entries)
            n += e.remove ? 0 : 1;
        return n;
    }

private:
    QString m_path;
    const ApplyOptions &m_options;
};

// Staging and renaming, shared by updates and roll-backs; the update has backed up already.
ApplyOutcome stage_and_swap(Work &w, const QStringList &update_made_dirs)
{
    ApplyOutcome out;
    QString error;
    // Before the first save, so that the staging journal already names the folders that stage() is
    // about to make.
    w.plan_folders();
    // For failures before the first rename, when undoing means removing our own copies and
    // folders. Later failures must not come here, as this would delete an update's backup while
    // some files are already new.
    const auto give_up = [&w, &out](const QString &why) {
        out.error = why;
        w.say(why);
        w.undo_before_swap();
        w.say(QStringLiteral("程序文件未改动"));
        return out;
    };
    if (!w.save(QStringLiteral("staging"), &error))
        return give_up(QStringLiteral("无法写入更新日志: ") + error);
    if (!w.stage(&error)) {
        if (error.isEmpty())
            return out; // stopped dead (tests)
        return give_up(error);
    }
    // The turning point: while the journal says staging, recovery undoes the work; once it says
    // swapping, recovery goes forward. It must be written when every file is staged and before the
    // first rename.
    if (!w.save(QStringLiteral("swapping"), &error))
        return give_up(QStringLiteral("无法写入更新日志: ") + error);
    if (w.stop(QStringLiteral("swapping")))
        return out;
    if (!w.swap(&error)) {
        if (error.isEmpty())
            return out; // stopped dead (tests)
        out.error = error;
        w.say(error);
        // An update can return to its backup. A roll-back has no copy of the files it replaces, so
        // its journal stays in the swapping state and the next recovery carries on.
        if (w.j.is_update()) {
            const bool restored = w.restore_from_backup();
            // Backup and journal go only when every file is back. Otherwise both stay, for
            // recovery to try again or for putting files back by hand.
            if (restored) {
                QDir(w.j.backup).removeRecursively();
                w.forget();
            }
            w.say(restored ? QStringLiteral("已从备份恢复原文件")
                           : QStringLiteral("部分文件未能恢复，备份保留在 ") + w.j.backup);
        } else {
            w.say(QStringLiteral("回退未完成，下次启动时继续"));
        }
        return out;
    }
    w.complete(update_made_dirs);
    out.ok = true;
    // Based on the plan and not on the renames done in this run; it is right here because swap()
    // has succeeded.
    out.copied = w.put_count();
    w.say(QStringLiteral("已复制 %1 个文件").arg(out.copied));
    return out;
}

} // namespace

// Lists the new files, backs up those they replace, then stages and renames. Files that exist only
// in the program folder are no entries and stay as they are. The caller makes sure that the
// program has ended.
ApplyOutcome apply_update_files(const QString &source, const QString &target, const QString &backup,
                                const ApplyOptions &options)
{
    Journal j;
    j.operation = QStringLiteral("update");
    j.source = QDir(source).absolutePath();
    j.target = QDir(target).absolutePath();
    j.backup = QDir(backup).absolutePath();
    j.versions = options.versions;
    const QDir src_root(source);
    QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = src_root.relativeFilePath(it.next());
        // User data in the new files is skipped entirely, so the user's own copy is neither backed
        // up nor replaced.
        if (is_user_data_path(rel))
            continue;
        Entry e;
        e.path = rel;
        // Recorded before anything changes, as it decides the way back: true means restore the old
        // copy, false means delete the file.
        e.existed = QFileInfo(j.dst(e)).isFile();
        j.entries << e;
    }
    order_entries(j.entries);
    // The parent folder of the backup also holds the journal, so it must exist before the first
    // save.
    QDir().mkpath(QFileInfo(j.backup).absolutePath());
    Work w(j, journal_beside(j.backup), options);

    ApplyOutcome out;
    QString error;
    // Nothing in the program folder is touched before the journal and every backup are on disk.
    if (!w.save(QStringLiteral("backup"), &error)) {
        out.error = QStringLiteral("无法写入更新日志: ") + error;
        w.say(out.error);
        return out;
    }
    if (!w.back_up(&error)) {
        out.error = error;
        w.say(error);
        // Nothing has been staged yet, so removing the partial backup and the journal undoes
        // everything.
        QDir(w.j.backup).removeRecursively();
        w.forget();
        return out;
    }
    int saved = 0;
    for (const Entry &e : w.j.entries)
        saved += e.existed ? 1 : 0;
    w.say(QStringLiteral("已备份 %1 个文件到 %2").arg(saved).arg(w.j.backup));
    if (w.stop(QStringLiteral("backed-up")))
        return out;
    return stage_and_swap(w, {});
}

// Turns the record of the last update into a new journal with the backup as its source, then uses
// the same staging and renaming as an update. Only the files of that update are touched.
ApplyOutcome roll_back_update_files(const QString &backup, const QString &target, const ApplyOptions &options)
{
    ApplyOutcome out;
    const JsonReadResult r = read_json_file(backup_record_path(backup));
    const Journal record = Journal::from_json(r.value.toObject());
    if (!r.ok || record.entries.isEmpty()) {
        out.error = QStringLiteral("没有可回退的版本");
        if (options.log)
            options.log(out.error);
        return out;
    }
    Journal j;
    j.operation = QStringLiteral("rollback");
    j.source = backup_files(QDir(backup).absolutePath());
    j.target = QDir(target).absolutePath();
    j.backup = QDir(backup).absolutePath();
    j.versions = record.versions;
    for (Entry e : record.entries) {
        // A replaced app.exe has existed true and is put back; an added new.dll has existed false
        // and is removed.
        e.remove = !e.existed;
        // Each saved file is checked before a journal is written, so an incomplete backup is
        // refused with the program folder unchanged.
        if (e.existed && !QFileInfo(j.source + QLatin1Char('/') + e.path).isFile()) {
            out.error = QStringLiteral("备份不完整: ") + e.path;
            if (options.log)
                options.log(out.error);
            return out;
        }
        j.entries << e;
    }
    order_entries(j.entries);
    Work w(j, journal_beside(j.backup), options);
    w.say(QStringLiteral("回退到上一版本：v%1")
              .arg(json_string(record.versions.value(QLatin1String("from_version")), QStringLiteral("?"))));
    // The folders made by the update are passed separately, because plan_folders() overwrites the
    // journal's own list with those that this roll-back needs.
    return stage_and_swap(w, record.made_dirs);
}

// Settles what a killed helper left behind. Before the renames the work is undone; once they have
// begun it is finished, or an update is restored from its backup if that fails. Failed after a
// failed swap leaves the journal for another try.
RecoveryResult recover_interrupted_update(const QString &box, const std::function<void(const QString &)> &log)
{
    const QString path = update_journal_path(box);
    if (!QFileInfo::exists(path))
        return RecoveryResult::Nothing;
    const ApplyOptions options{log, {}, {}, {}};
    const JsonReadResult r = read_json_file(path);
    Journal j = Journal::from_json(r.value.toObject());
    if (!r.ok || j.target.isEmpty() ||
        (j.operation != QLatin1String("update") && j.operation != QLatin1String("rollback"))) {
        // Written by QSaveFile, the journal is whole or absent; anything else is not ours to act on.
        set_aside_broken_file(path);
        if (log)
            log(QStringLiteral("更新日志无法读取，已另存"));
        return RecoveryResult::Failed;
    }
    // Read now, since complete() deletes the backup together with the record that holds this list.
    QStringList update_made_dirs;
    if (!j.is_update())
        update_made_dirs =
            Journal::from_json(read_json_file(backup_record_path(j.backup)).value.toObject()).made_dirs;
    Work w(j, path, options);
    // In the backup and staging states no program file has been renamed, so removing our own files
    // is enough.
    if (j.state != QLatin1String("swapping")) {
        w.undo_before_swap();
        w.say(j.is_update() ? QStringLiteral("上次更新在替换文件前中断，已保留原版本")
                            : QStringLiteral("上次回退在替换文件前中断，已保留当前版本"));
        return RecoveryResult::RolledBack;
    }
    QString error;
    // swap() skips entries without a staged file. If a.dll was renamed before the kill and b.dll
    // was not, only b.dll is renamed now.
    if (w.swap(&error)) {
        w.complete(update_made_dirs);
        w.say(j.is_update() ? QStringLiteral("已完成上次中断的更新")
                            : QStringLiteral("已完成上次中断的回退"));
        return RecoveryResult::Finished;
    }
    w.say(error);
    if (j.is_update() && w.restore_from_backup()) {
        QDir(j.backup).removeRecursively();
        w.forget();
        w.say(QStringLiteral("上次中断的更新无法完成，已从备份恢复原文件"));
        return RecoveryResult::RolledBack;
    }
    return RecoveryResult::Failed;
}

// The record of the version that can be restored, or an empty object when there is none. It
// applies the checks a roll-back depends on, so callers can tell beforehand whether one is
// possible.
QJsonObject previous_version_record(const QString &box, const QString &program_dir)
{
    const QString backup = update_backup_path(box);
    if (QFileInfo::exists(update_journal_path(box)))
        return QJsonObject(); // an update or roll-back is still under way
    const JsonReadResult r = read_json_file(backup_record_path(backup));
    if (!r.ok)
        return QJsonObject();
    const QJsonObject record = r.value.toObject();
    const Journal j = Journal::from_json(record);
    // The backup must belong to this program folder; files saved from a different one must not be
    // put over it.
    if (j.entries.isEmpty() || QDir::cleanPath(j.target).compare(
                                   QDir::cleanPath(QDir(program_dir).absolutePath()), FILE_NAME_CASE) != 0)
        return QJsonObject();
    for (const Entry &e : j.entries) {
        if (e.existed && !QFileInfo(backup_files(backup) + QLatin1Char('/') + e.path).isFile())
            return QJsonObject();
    }
    return record;
}

// True once the process is gone, false when the time runs out. A pid of 0 or below means that
// there is nothing to wait for; on POSIX, kill() would take such a number as a process group.
bool wait_for_process_end(qint64 pid, int timeout_ms)
{
    if (pid <= 0)
        return true;
#ifdef Q_OS_WIN
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h)
        return true; // no such process (any more)
    const DWORD r = WaitForSingleObject(h, DWORD(timeout_ms));
    CloseHandle(h);
    return r == WAIT_OBJECT_0;
#else
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        // Signal 0 sends nothing and only tests whether the process exists. EPERM means that it
        // does exist but belongs to someone else.
        bool alive = ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
        if (alive) {
            // An ended process that its parent has not reaped yet is a zombie: its files are free.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (stat.open(QIODevice::ReadOnly)) {
                const QByteArray s = stat.readAll();
                // The process name stands in brackets and may itself contain spaces or brackets,
                // so the last one counts. In "42 (my app) Z 1" it is at index 10 and the state
                // letter at 12.
                const int close = s.lastIndexOf(')');
                if (close > 0 && close + 2 < s.size() && (s.at(close + 2) == 'Z' || s.at(close + 2) == 'X'))
                    alive = false;
            }
        }
        if (!alive)
            return true;
        if (deadline.hasExpired())
            return false;
        // Polled every 100 ms, because waitpid works only for child processes and the program we
        // wait for is not a child of the helper.
        QThread::msleep(100);
    }
#endif
}

// The helper's main function. It waits for the program to end, settles interrupted work, applies
// the update or roll-back and starts the program again. Exit code 2 means bad arguments, 1 that
// the work was not done, 0 success.
int run_update_helper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const qint64 pid = arg_value(args, QStringLiteral("--pid")).toLongLong();
    const bool rollback = args.contains(QStringLiteral("--rollback"));
    const QString source = arg_value(args, QStringLiteral("--source"));
    const QString target = arg_value(args, QStringLiteral("--target"));
    const QString work = arg_value(args, QStringLiteral("--work"));
    const QString restart = arg_value(args, QStringLiteral("--restart"));
    const QString box = arg_value(args, QStringLiteral("--box"));
    UpdateLog log(box.isEmpty() ? QString() : update_log_path(box));
    // Checked before waiting or writing state. A roll-back needs no source, since its files come
    // from the backup.
    if (target.isEmpty() || work.isEmpty() || !QFileInfo(target).isDir() ||
        (!rollback && (source.isEmpty() || !QFileInfo(source).isDir()))) {
        log.line(QStringLiteral("更新助手参数无效"));
        return 2;
    }
    // The journal and the backup live in the box; without one, in the working folder.
    const QString state_dir = box.isEmpty() ? work : box;
    log.line(rollback ? QStringLiteral("回退开始：目标 %1").arg(target)
                      : QStringLiteral("更新开始：源 %1，目标 %2").arg(source, target));
    log.line(QStringLiteral("等待程序退出（进程 %1）...").arg(pid));
    if (!wait_for_process_end(pid, PROCESS_END_TIMEOUT_MS)) {
        log.line(QStringLiteral("程序未退出，更新已放弃（未改动任何文件）"));
        return 1;
    }
    const auto say = [&log](const QString &t) { log.line(t); };
    // A helper killed earlier left its journal: that work is finished or undone first.
    if (recover_interrupted_update(state_dir, say) == RecoveryResult::Failed) {
        log.line(QStringLiteral("上次中断的更新无法处理，本次更新已放弃"));
        return 1;
    }
    ApplyOptions options;
    options.log = say;
    ApplyOutcome o;
    if (rollback) {
        o = roll_back_update_files(update_backup_path(state_dir), target, options);
    } else {
        // The note left by start_helper supplies the versions for the journal. It is read but not
        // removed, because the restarted program compares its own version with it.
        const JsonReadResult note = read_json_file(update_pending_path(state_dir));
        options.versions = note.value.toObject();
        o = apply_update_files(source, target, update_backup_path(state_dir), options);
    }
    if (o.ok) {
        log.line(rollback ? QStringLiteral("回退完成，清理临时文件")
                          : QStringLiteral("更新完成，清理临时文件"));
        // On Windows the running helper and its libraries stay until the next clean-up of the
        // temporary folder; everything else goes.
        QDir(work).removeRecursively();
    } else {
        log.line(QStringLiteral("更新失败，临时文件保留在 ") + work);
    }
    // Also done after a failed attempt, so the user gets a running program back; it then finds the
    // note and reports that the update did not finish.
    if (!restart.isEmpty()) {
        qint64 started = 0;
        if (platform::native().start_detached(restart, {}, QFileInfo(restart).absolutePath(), &started))
            log.line(QStringLiteral("已重新启动程序（进程 %1）").arg(started));
        else
            log.line(QStringLiteral("无法重新启动程序: ") + restart);
    }
    return o.ok ? 0 : 1;
}

namespace {

// Copies the running executable into `work_dir` and starts it in helper mode, after leaving the
// note that the restarted program reads. The empty string when it runs, else the error.
QString start_helper(const QString &box, const QString &work_dir, const QString &source,
                     const QString &program_dir, const QJsonObject &note)
{
    // The helper runs from a copy in our own working folder, so it never replaces itself.
    const QString exe = executable_path();
    // A subfolder of the working folder, so that the copied executable and libraries don't mix
    // with its other contents.
    const QString helper_dir = work_dir + QStringLiteral("/helper");
    QDir().mkpath(helper_dir);
    const QString helper = helper_dir + QLatin1Char('/') + QFileInfo(exe).fileName();
    // QFile::copy does not overwrite, so a helper left by an earlier attempt would make the copy
    // fail.
    QFile::remove(helper);
    if (!QFile::copy(exe, helper))
        return QStringLiteral("无法准备更新助手: ") + helper;
#ifdef Q_OS_WIN
    // The copy loads its libraries from its own folder, leaving the program folder's free to replace.
    for (const QFileInfo &dll :
         QDir(QFileInfo(exe).absolutePath()).entryInfoList({QStringLiteral("*.dll")}, QDir::Files))
        QFile::copy(dll.absoluteFilePath(), helper_dir + QLatin1Char('/') + dll.fileName());
#endif
    // Written before the helper starts, since the helper reads its versions from the note.
    QString error;
    if (!write_json_file(update_pending_path(box), note, &error))
        return QStringLiteral("无法写入更新记录: ") + error;
    // Our own process id is the one the helper waits for, and our own executable is the one it
    // starts again afterwards.
    const QStringList args =
        update_helper_args(QCoreApplication::applicationPid(), source, program_dir, work_dir, exe, box);
    if (!platform::current().start_detached(helper, args, work_dir)) {
        // With no helper running, a note left behind would make the next start report an update
        // that did not finish.
        QFile::remove(update_pending_path(box));
        return QStringLiteral("无法启动更新助手: ") + helper;
    }
    // The helper waits for this process to end, so quitting lets it begin. An empty handler is
    // skipped, and the program then keeps running until something else ends it.
    if (update_quit_handler())
        update_quit_handler()();
    return QString();
}

} // namespace

// Checks the folders, builds the note and starts the helper. An empty result means that the helper
// is running and the program was asked to quit, not that files have been replaced; a text is the
// error for the user.
QString apply_and_restart(const UpdatePreparation &preparation, const QString &new_version, int new_code,
                          const QString &box_dir, const QString &changelog)
{
    const QString box = box_dir.isEmpty() ? get_app_dir() : box_dir;
    const QString program_dir = preparation.program_dir;
    const QFileInfo dir_info(program_dir);
    if (!dir_info.isDir() || !dir_info.isWritable())
        return QStringLiteral("程序目录不可写，无法一键更新：") + program_dir;
    if (!QFileInfo(preparation.extract_dir).isDir())
        return QStringLiteral("更新文件已不存在，请重新下载");
    // The change log is kept for the restarted program to show; a server's text is bounded here.
    const QJsonObject note{{QStringLiteral("to_version"), new_version},
                           {QStringLiteral("to_version_code"), new_code},
                           {QStringLiteral("from_version"), app_version(box)},
                           {QStringLiteral("from_version_code"), app_version_code(box)},
                           {QStringLiteral("changelog"), changelog.left(MAX_NOTE_CHANGELOG_CHARS)}};
    return start_helper(box, preparation.work_dir, preparation.extract_dir, program_dir, note);
}

// The counterpart of apply_and_restart for the saved version. It creates its own working folder,
// which needs room only for the helper because the files come from the backup.
QString roll_back_and_restart(const QString &box_dir)
{
    const QString box = box_dir.isEmpty() ? get_app_dir() : box_dir;
    const QString program_dir = get_exe_dir();
    const QJsonObject record = previous_version_record(box, program_dir);
    if (record.isEmpty())
        return QStringLiteral("没有可回退的版本");
    if (!QFileInfo(program_dir).isWritable())
        return QStringLiteral("程序目录不可写，无法回退：") + program_dir;
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/vexlo-update-XXXXXX"));
    if (!work.isValid())
        return QStringLiteral("无法创建临时文件夹");
    // The helper runs from this folder after our process has ended, so it must outlive the
    // QTemporaryDir object. The helper removes it on success.
    work.setAutoRemove(false);
    const QJsonObject versions = record.value(QLatin1String("versions")).toObject();
    // Turns the direction round: if the last update went from 1.2 to 1.3, this note says to 1.2
    // and takes 1.3 from the running program.
    const QJsonObject note{
        {QStringLiteral("to_version"), versions.value(QLatin1String("from_version"))},
        {QStringLiteral("to_version_code"), versions.value(QLatin1String("from_version_code"))},
        {QStringLiteral("from_version"), app_version(box)},
        {QStringLiteral("from_version_code"), app_version_code(box)},
        {QStringLiteral("rollback"), true}};
    // The empty source makes update_helper_args pass --rollback.
    const QString error = start_helper(box, work.path(), QString(), program_dir, note);
    // Automatic removal is off, so the folder has to be removed here when no helper was started.
    if (!error.isEmpty())
        QDir(work.path()).removeRecursively();
    return error;
}

// Returns a reference, so the handler can be replaced by assigning to it. The default queues the
// quit with a zero timer, so the calling function returns to the event loop first; without an
// application object it does nothing.
std::function<void()> &update_quit_handler()
{
    static std::function<void()> handler = [] {
        if (QCoreApplication::instance())
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    };
    return handler;
}

// Tells the restarted program how the last update or roll-back ended. Without a note the result is
// empty, which is the case on an ordinary start.
FinishedUpdate read_finished_update(const QString &box_dir)
{
    FinishedUpdate out;
    const QString box = box_dir.isEmpty() ? get_app_dir() : box_dir;
    const QString path = update_pending_path(box);
    if (!QFileInfo::exists(path))
        return out;
    const JsonReadResult r = read_json_file(path);
    // Removed before it is judged, so the outcome is reported once even if the note is unreadable.
    QFile::remove(path);
    const QJsonObject note = r.value.toObject();
    const int expected = json_int(note.value(QLatin1String("to_version_code")), 0);
    UpdateLog log(update_log_path(box));
    out.rollback = json_bool(note.value(QLatin1String("rollback")));
    // Success is judged by the version code now in place, not by the helper's word. If the note
    // expects 130 and the program has 130 it took effect; with 129, or with no usable code in the
    // note, it counts as not finished.
    if (r.ok && expected > 0 && app_version_code(box) == expected) {
        out.took_effect = true;
        out.changelog = json_string(note.value(QLatin1String("changelog"))).left(MAX_NOTE_CHANGELOG_CHARS);
        out.message = (out.rollback ? QStringLiteral("已回退到 v%1") : QStringLiteral("已更新到 v%1"))
                          .arg(app_version(box));
        log.line(QStringLiteral("新版本已启动：v%1（%2）").arg(app_version(box)).arg(app_version_code(box)));
    } else {
        out.message = QStringLiteral("更新未完成，仍是 v%1。详情见 update_log.txt").arg(app_version(box));
        log.line(QStringLiteral("程序已重新启动，但版本仍是 v%1（%2）")
                     .arg(app_version(box))
                     .arg(app_version_code(box)));
    }
    return out;
}

// Uses up the note as well: after this call read_finished_update returns an empty result, so a
// caller that needs the change log must call that one instead.
QString finished_update_report(const QString &box_dir)
{
    return read_finished_update(box_dir).message;
}

} // namespace vexlo
