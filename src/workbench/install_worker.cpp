// The install steps themselves and the thread that runs them.
#include "install_worker.h"

#include "archive/archiver.h"
#include "archive/process_runner.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace vexlo::workbench {

namespace {

// Leads the log line of a failed step; do_step's extraction failures swap it for their own text
// through extract_failed().
const QString FAILED = QStringLiteral("  ❌ 失败: ");
// Doubles as a marker: extract() returns exactly this text when 7-Zip was cancelled, and do_step
// compares against it, so a reworded cancel message must go through this constant.
const QString CANCELLED = QStringLiteral("已取消");

// How one step ended.
enum class Outcome { Done, Skipped, Failed };

// What do_step hands back to the loop in run(), which counts the outcome and, for a failure, logs
// prefix followed by reason. Done and Skipped steps write their own log lines beforehand, so their
// prefix is never read.
struct StepEnd
{
    Outcome outcome;
    QString reason; // for Failed
    QString prefix = FAILED;
};

StepEnd done()
{
    return {Outcome::Done, QString(), FAILED};
}
StepEnd skipped()
{
    return {Outcome::Skipped, QString(), FAILED};
}
StepEnd failed(const QString &reason)
{
    return {Outcome::Failed, reason, FAILED};
}
// A failed extraction has a log line of its own.
StepEnd extract_failed(const QString &reason)
{
    return {Outcome::Failed, reason, QStringLiteral("  解压失败: ")};
}

// A null flag means the run cannot be cancelled, so callers may pass none.
bool cancelled(const std::atomic_bool *cancel)
{
    return cancel && cancel->load();
}

// Case is ignored and just the end of the name counts: "MOD.ZIP" and "mod.7z.001" match, while
// "mod.7z.002" does not, so of a split archive the first volume alone is treated as an archive.
bool is_archive_name(const QString &name)
{
    const QString n = name.toLower();
    for (const char *ext : {".7z", ".zip", ".rar", ".001"})
        if (n.endsWith(QLatin1String(ext)))
            return true;
    return false;
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Removes a file, a link (never what it points to) or a folder tree; errors on single files are
// ignored, as a half-removed folder is still better replaced than kept.
void remove_any(const QString &path)
{
    const QFileInfo info(path);
    // The link test must come first, because isFile() and isDir() follow links: a link to a folder
    // would otherwise reach removeRecursively() and lose the contents of the folder it points to.
    // A path that does not exist matches neither branch and nothing happens.
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
}

// Replaces the target with a copy of the source and then carries over its times. On false, *error
// holds the reason, so error must not be null. Times that cannot be set do not make the copy fail.
bool copy_file_keep_times(const QString &from, const QString &to, QString *error)
{
    // A real folder is never swapped for a file. A link to a folder passes this test, since the
    // next step removes just the link.
    if (QFileInfo(to).isDir() && !QFileInfo(to).isSymLink()) {
        *error = QStringLiteral("目标是一个文件夹: ") + native(to);
        return false;
    }
    // QFile::copy() refuses to overwrite, so the old entry has to go first. exists() follows links
    // and is false for one whose target is gone, hence the separate link test.
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        QFile::remove(to); // a link is replaced, not written through
    QFile in(from);
    if (!in.copy(to)) {
        *error = QStringLiteral("无法复制 %1: %2").arg(native(from), in.errorString());
        return false;
    }
    QFile out(to);
    // setFileTime() needs an open file. ReadWrite keeps the content, whereas WriteOnly alone would
    // truncate the fresh copy.
    if (out.open(QIODevice::ReadWrite)) {
        const QFileInfo src(from);
        out.setFileTime(src.lastModified(), QFileDevice::FileModificationTime);
        out.setFileTime(src.lastRead(), QFileDevice::FileAccessTime);
    }
    return true;
}

// Copies a folder tree. Symbolic links inside the package are not followed or copied: they could
// pull in files from anywhere on the disk.
bool copy_tree(const QString &from, const QString &to, const std::atomic_bool *cancel, QString *error)
{
    // The folder is made before its entries are read, so empty folders are reproduced too.
    // mkpath() also succeeds when the folder already exists.
    if (!QDir().mkpath(to)) {
        *error = QStringLiteral("无法创建文件夹: ") + native(to);
        return false;
    }
    // Hidden and system entries are left out unless asked for; "." and ".." must stay out, or the
    // recursion would walk into the folder itself and its parent.
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &e : entries) {
        // Tested per entry at each depth, so a cancel takes effect between two files. What has
        // been copied by then stays on disk.
        if (cancelled(cancel)) {
            *error = CANCELLED;
            return false;
        }
        if (e.isSymLink())
            continue;
        const QString dest = to + QLatin1Char('/') + e.fileName();
        // Both calls fill *error themselves, so the first failure travels up unchanged through the
        // levels of recursion and ends the whole walk.
        const bool ok = e.isDir() ? copy_tree(e.filePath(), dest, cancel, error)
                                  : copy_file_keep_times(e.filePath(), dest, error);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// The package may be a folder or a single archive file. For "C:/pkg/mod.zip" the package folder
// becomes "C:/pkg"; for a folder it is the folder itself. The body reads m_package_path because
// the parameter has already been moved from.
InstallRunner::InstallRunner(QList<InstallStep> steps, QString game_folder, QString package_path)
    : m_steps(std::move(steps)), m_package_path(std::move(package_path))
{
    const QFileInfo picked(m_package_path);
    // An empty path stays empty, which makes the package folder unavailable; absolutePath() would
    // otherwise yield a folder based on the current directory.
    const QString package_folder = m_package_path.isEmpty() ? QString()
                                   : picked.isDir()         ? picked.absoluteFilePath()
                                                            : picked.absolutePath();
    m_roots = InstallRoots::from_environment(game_folder, package_folder);
}

// Replaces the variable folders but keeps the package folder worked out by the constructor,
// whatever roots.package holds. It is saved first because the assignment overwrites it.
void InstallRunner::set_roots(const InstallRoots &roots)
{
    const QString package = m_roots.package;
    m_roots = roots;
    m_roots.package = package;
}

// Three cases for run(): an empty text makes it search for 7-Zip, "-" means there is none and
// extractions fail, and other text is used as the program.
void InstallRunner::set_seven_zip(const QString &program)
{
    m_seven_zip = program;
}

// Runs the steps in order on the calling thread, and calls log from that thread as well. The 7-Zip
// path is kept in a local copy, so a search result lasts for this run and the member stays as it
// was set.
InstallResult InstallRunner::run(const LogLine &log, const std::atomic_bool *cancel)
{
    InstallResult result;
    result.total = m_steps.size();
    QString seven_zip = m_seven_zip;
    // Evaluated before "-" is cleared below, so "-" counts as already searched and no lookup
    // follows.
    bool seven_zip_searched = !seven_zip.isEmpty();
    if (seven_zip == QLatin1String("-"))
        seven_zip.clear();

    // Runs 7-Zip; returns the empty string on success, else the error text.
    auto extract = [&](const QString &archive, const QString &target, bool long_error) -> QString {
        // The search waits for the first extraction, so scripts without archives never trigger it.
        // The flag is set even when nothing is found, which keeps later steps from searching
        // again.
        if (!seven_zip_searched) {
            seven_zip = find_seven_zip(ArchiverCaller::InstallStep);
            seven_zip_searched = true;
        }
        if (seven_zip.isEmpty())
            return QStringLiteral("未找到 7-Zip，无法解压压缩包");
        ProcessCommand cmd;
        cmd.program = seven_zip;
        cmd.arguments = seven_zip_extract_args(ArchiverCaller::InstallStep, archive, target);
        cmd.merge_channels = true;
        cmd.hide_window = true;
        const ProcessOutcome outcome = run_process(cmd, cancel);
        // Cancellation is tested ahead of the other outcomes so that a stopped process is not
        // reported as a start failure or a bad exit code.
        if (outcome.cancelled)
            return CANCELLED;
        if (!outcome.started)
            return QStringLiteral("无法启动 7-Zip: ") + outcome.error;
        if (seven_zip_succeeded(ArchiverCaller::InstallStep, outcome)) {
            log(QStringLiteral("  解压完成"));
            return QString();
        }
        // Archives met by a copy step ask for the text drawn from 7-Zip's output; extract steps
        // get the exit code alone.
        if (long_error)
            return seven_zip_error_text(outcome.exit_code, outcome.std_out);
        return QStringLiteral("7z 解压失败，返回码 ") + QString::number(outcome.exit_code);
    };

    // Fills *out in both cases: on success the callers use its path, on refusal its error.
    auto write_path = [&](const QString &text, bool allow_root, ConfinedPath *out) {
        *out = confine_path(text, m_roots, PathUse::Write, allow_root);
        return out->ok;
    };

    // Carries out one step, with a branch per step word. Words not matched by a branch fall
    // through to the copy code at the end, so a new word needs its own branch before that point.
    auto do_step = [&](const InstallStep &s) -> StepEnd {
        ConfinedPath p;
        if (s.op == QLatin1String("mkdir")) {
            // The root itself is allowed here: making "{game}" when it already exists changes
            // nothing and counts as done.
            if (!write_path(s.source, true, &p))
                return failed(p.error);
            if (!QDir().mkpath(p.path))
                return failed(QStringLiteral("无法创建文件夹: ") + native(p.path));
            return done();
        }
        if (s.op == QLatin1String("delete")) {
            // The root is not allowed, so "delete: {game}" is refused instead of removing the
            // whole game folder.
            if (!write_path(s.source, false, &p))
                return failed(p.error);
            remove_any(p.path);
            // Counted only when the path is really gone (a locked file or folder may survive).
            if (QFileInfo::exists(p.path) || QFileInfo(p.path).isSymLink())
                return failed(QStringLiteral("无法删除: ") + native(p.path));
            return done();
        }
        if (s.op == QLatin1String("rename")) {
            ConfinedPath to;
            if (!write_path(s.source, false, &p))
                return failed(p.error);
            if (!write_path(s.target, false, &to))
                return failed(to.error);
            const bool from_exists = QFileInfo::exists(p.path) || QFileInfo(p.path).isSymLink();
            // A missing source counts as done, not skipped or failed, so running the same script
            // again after a successful move does not report an error.
            if (!from_exists)
                return done();
            // An existing target is never overwritten by a rename; the step logs a notice, leaves
            // both paths alone and still counts as done.
            if (QFileInfo::exists(to.path) || QFileInfo(to.path).isSymLink()) {
                log(QStringLiteral("  ⚠ 目标已存在: ") + s.target.left(50));
                return done();
            }
            // QDir::rename() does not create missing parent folders. The result is not checked
            // because the rename below then fails and reports it.
            QDir().mkpath(QFileInfo(to.path).absolutePath());
            if (!QDir().rename(p.path, to.path))
                return failed(QStringLiteral("无法移动 %1 到 %2").arg(native(p.path), native(to.path)));
            return done();
        }
        if (s.op == QLatin1String("extract")) {
            QString archive;
            const QFileInfo picked(m_package_path);
            // When the package was picked as an archive file, that file is unpacked whatever name
            // the step gives. Otherwise just the last part of the source is looked up in the
            // package folder: "files/mod.zip" is sought as "mod.zip" directly inside it.
            if (picked.isFile()) {
                archive = picked.absoluteFilePath();
            } else {
                const QString name = last_component(s.source);
                const ConfinedPath in_package = confine_path(name, m_roots, PathUse::Read);
                if (!name.isEmpty() && in_package.ok && QFileInfo(in_package.path).isFile())
                    archive = in_package.path;
            }
            // Decided before the target is checked, so a missing archive skips the step without
            // creating the target folder.
            if (archive.isEmpty()) {
                log(QStringLiteral("  ⚠ 压缩包不存在: ") + last_component(s.source));
                return skipped();
            }
            if (!write_path(s.target, true, &p))
                return failed(p.error);
            if (!QDir().mkpath(p.path))
                return failed(QStringLiteral("无法创建文件夹: ") + native(p.path));
            const QString error = extract(archive, p.path, false);
            // Kept apart from real extraction errors so that a cancel does not get the extraction
            // prefix.
            if (error == CANCELLED)
                return failed(error);
            if (!error.isEmpty())
                return extract_failed(error);
            return done();
        }
        if (s.op == QLatin1String("run")) {
            // A refused path is reported first, then the ban on starting programs, and only after
            // both is the disk asked whether the file exists.
            const ConfinedPath prog = confine_path(s.source, m_roots, PathUse::Program);
            if (!prog.ok)
                return failed(prog.error);
            if (!m_allow_run)
                return failed(QStringLiteral("已禁止启动程序"));
            const QFileInfo info(prog.path);
            if (!info.isFile()) {
                log(QStringLiteral("  ⚠ 文件不存在: ") + last_component(s.source));
                return skipped();
            }
            // Splits on white space alone and gives quotes no meaning: -a "b c" becomes the three
            // arguments -a, "b and c".
            const QStringList args =
                s.extra.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            QProcess process;
            // The program starts in its own folder, so relative names it opens resolve there and
            // not in this process's current directory.
            process.setWorkingDirectory(info.absolutePath());
            const QString lower = info.fileName().toLower();
            if (lower.endsWith(QLatin1String(".bat")) || lower.endsWith(QLatin1String(".cmd"))) {
#ifdef Q_OS_WIN
                // The command interpreter reads its line itself; arguments that carry its special
                // characters could start other commands.
                static const QRegularExpression special(QStringLiteral("[&|<>^%!\"()]"));
                for (const QString &a : args)
                    if (a.contains(special))
                        return failed(QStringLiteral("批处理参数含有不允许的字符: ") + a);
                process.setProgram(QStringLiteral("cmd.exe"));
                // With /c, cmd.exe strips the outermost pair of quotes, so /c ""C:\g\a b.bat" x"
                // runs "C:\g\a b.bat" x and the blank in the path survives. Native arguments are
                // passed as written; setArguments() would add quoting of its own and break this
                // form.
                process.setNativeArguments(
                    QStringLiteral("/c \"\"%1\" %2\"")
                        .arg(native(info.absoluteFilePath()), args.join(QLatin1Char(' '))));
#else
                return failed(QStringLiteral("批处理文件只能在 Windows 上运行"));
#endif
            } else {
                process.setProgram(info.absoluteFilePath());
                process.setArguments(args);
            }
#ifdef Q_OS_WIN
            process.setCreateProcessArgumentsModifier(
                [](QProcess::CreateProcessArguments *a) { a->flags |= CREATE_NO_WINDOW; });
#endif
            log(QStringLiteral("  启动: ") + info.fileName());
            // Does not wait: done means the program was started. Its exit code is not seen, later
            // steps run alongside it, and a cancel does not stop it.
            if (!process.startDetached())
                return failed(QStringLiteral("无法启动 ") + info.fileName());
            return done();
        }
        // copy, copyall, copyexcept
        QString source;
        // The source is tried as written first and then by its last part directly in the package
        // folder, so "files/mod/a.dll" can still be found as "a.dll".
        const ConfinedPath resolved = confine_path(s.source, m_roots, PathUse::Read);
        if (resolved.ok && QFileInfo::exists(resolved.path)) {
            source = resolved.path;
        } else {
            const QString name = last_component(s.source);
            const ConfinedPath by_name = confine_path(name, m_roots, PathUse::Read);
            if (!name.isEmpty() && by_name.ok && QFileInfo::exists(by_name.path))
                source = by_name.path;
        }
        // Comes after the lookup by name on purpose: with no game folder, "{game}/a.dll" must fail
        // even when the package happens to hold an a.dll, or the wrong file would be copied.
        if (!resolved.ok && s.source.trimmed().startsWith(QLatin1Char('{')))
            return failed(resolved.error); // e.g. {game} without a game folder
        if (source.isEmpty()) {
            // Separates a source text that was refused, which fails the step, from one that is
            // acceptable but not on disk, which skips it.
            if (!resolved.ok)
                return failed(resolved.error);
            log(QStringLiteral("  ⚠ 源不存在: ") + s.source.left(80));
            return skipped();
        }
        const QFileInfo src(source);
        // A link named directly as the source fails the step, while links met inside a copied
        // folder are passed over silently.
        if (src.isSymLink())
            return failed(QStringLiteral("不复制符号链接: ") + native(source));
        if (!write_path(s.target, true, &p))
            return failed(p.error);
        QStringList excluded;
        // "a.txt, Readme.md" becomes "a.txt" and "readme.md". The names are compared in lower case
        // with the direct entries of the source folder, not with files deeper down.
        if (!s.extra.isEmpty())
            for (const QString &n : s.extra.split(QLatin1Char(',')))
                excluded << n.trimmed().toLower();
        QString error;
        // Take a folder "mod" holding a.dll and the target {game}: copyall and copyexcept spread
        // the contents and give game/a.dll, whereas copy takes the folder itself and gives
        // game/mod/a.dll.
        if (src.isDir() && s.op != QLatin1String("copy")) {
            if (!QDir().mkpath(p.path))
                return failed(QStringLiteral("无法创建文件夹: ") + native(p.path));
            int count = 0;
            const QFileInfoList entries = QDir(source).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                                     QDir::Hidden | QDir::System);
            for (const QFileInfo &e : entries) {
                if (cancelled(cancel))
                    return failed(CANCELLED);
                if (e.isSymLink() || excluded.contains(e.fileName().toLower()))
                    continue;
                const QString dest = p.path + QLatin1Char('/') + e.fileName();
                if (e.isDir()) {
                    // A folder of the same name is replaced, not merged, so files left from an
                    // earlier install do not linger among the new ones.
                    remove_any(dest);
                    if (!copy_tree(e.filePath(), dest, cancel, &error))
                        return failed(error);
                } else if (!copy_file_keep_times(e.filePath(), dest, &error)) {
                    return failed(error);
                }
                // Counts direct entries: a folder with a hundred files adds one.
                ++count;
            }
            log(QStringLiteral("  移动 %1 项: %2 -> %3").arg(count).arg(src.fileName(), native(p.path)));
            return done();
        }
        if (src.isDir()) {
            const QString dest = p.path + QLatin1Char('/') + src.fileName();
            remove_any(dest);
            if (!copy_tree(source, dest, cancel, &error))
                return failed(error);
            log(QStringLiteral("  复制: %1 -> %2").arg(src.fileName(), native(p.path)));
            return done();
        }
        // Reached for a single file under all three copy words, so copying an archive unpacks it.
        // The target is then taken as a folder and created, even without a trailing separator.
        if (is_archive_name(src.fileName())) {
            if (!QDir().mkpath(p.path))
                return failed(QStringLiteral("无法创建文件夹: ") + native(p.path));
            log(QStringLiteral("  解压: %1 -> %2").arg(src.fileName(), native(p.path)));
            error = extract(source, p.path, true);
            if (error == CANCELLED)
                return failed(error);
            if (!error.isEmpty())
                return extract_failed(error);
            return done();
        }
        // The raw target text is consulted because confine_path() drops a trailing separator.
        // "{game}/mods/" gives mods/a.dll even when mods does not exist yet, whereas "{game}/mods"
        // without such a folder gives a file named mods.
        const bool into_folder = (QFileInfo(p.path).isDir() && !QFileInfo(p.path).isSymLink()) ||
                                 s.target.endsWith(QLatin1Char('/')) || s.target.endsWith(QLatin1Char('\\'));
        const QString dest = into_folder ? p.path + QLatin1Char('/') + src.fileName() : p.path;
        // The target check above allows the root, so a bare "{game}" whose folder does not exist
        // would arrive here as the file name itself.
        if (dest == p.root)
            return failed(QStringLiteral("目标不能是整个目录: ") + s.target);
        QDir().mkpath(QFileInfo(dest).absolutePath());
        if (!copy_file_keep_times(source, dest, &error))
            return failed(error);
        log(QStringLiteral("  复制: %1 -> %2").arg(src.fileName(), native(dest)));
        return done();
    };

    QStringList failed_names;
    for (int i = 0; i < m_steps.size(); ++i) {
        // Stops between steps; a step interrupted midway is recognised further down by its failed
        // outcome.
        if (cancelled(cancel)) {
            result.cancelled = true;
            break;
        }
        const InstallStep &s = m_steps.at(i);
        log(QStringLiteral("[%1/%2] %3: %4").arg(i + 1).arg(result.total).arg(s.op, s.source.left(60)));
        const StepEnd end = do_step(s);
        if (end.outcome == Outcome::Done) {
            ++result.done;
        } else if (end.outcome == Outcome::Skipped) {
            ++result.skipped;
        } else {
            // A step that fails while the flag is set is taken as cancelled: it goes into neither
            // the failed list nor the counts. A step that still finishes is counted as done.
            if (cancelled(cancel)) {
                result.cancelled = true;
                log(QStringLiteral("  已取消"));
                break;
            }
            // A failed step does not stop the run: later steps often do not depend on it (optional
            // files), but the outcome names it.
            log(end.prefix + end.reason);
            result.failed_steps << i + 1;
            failed_names << QStringLiteral("第 %1 步（%2）").arg(i + 1).arg(s.op);
        }
    }
    // Steps are numbered from 1, which leaves 0 free to mean that none failed.
    result.failed_step = result.failed_steps.isEmpty() ? 0 : result.failed_steps.first();
    // With five steps, of which three are done, step 2 (copy) failed and one was skipped, the text
    // reads "完成 3/5 步操作，失败 1 步：第 2 步（copy），跳过 1 步".
    QString summary = QStringLiteral("完成 %1/%2 步操作").arg(result.done).arg(result.total);
    if (!failed_names.isEmpty())
        summary += QStringLiteral("，失败 %1 步：%2")
                       .arg(failed_names.size())
                       .arg(failed_names.join(QStringLiteral("、")));
    if (result.skipped > 0)
        summary += QStringLiteral("，跳过 %1 步").arg(result.skipped);
    if (result.cancelled)
        summary = QStringLiteral("已取消，") + summary;
    result.summary = summary;
    // Skipped steps do not spoil success, but at least one step must be done: an empty script, or
    // one whose steps were all skipped, is not ok.
    result.ok = !result.cancelled && result.failed_steps.isEmpty() && result.done > 0;
    return result;
}

// Describes the steps without changing the disk, using the same path checks as run(). It sees the
// disk as it is now, so the results of earlier steps are missing from later entries. A change to
// how do_step picks sources or targets has to be repeated here.
QList<StepPreview> InstallRunner::preview() const
{
    QList<StepPreview> out;
    const int total = m_steps.size();
    // The link test also catches links whose target is gone, which exists() alone reports as
    // absent.
    auto exists = [](const QString &p) { return QFileInfo::exists(p) || QFileInfo(p).isSymLink(); };
    auto replaced = [&](const QString &p) { return exists(p) ? QStringLiteral("（替换现有）") : QString(); };
    for (int i = 0; i < total; ++i) {
        const InstallStep &s = m_steps.at(i);
        StepPreview pv;
        pv.header = QStringLiteral("[%1/%2] %3: %4").arg(i + 1).arg(total).arg(s.op, s.source);
        if (!s.target.isEmpty())
            pv.header += QStringLiteral(" -> ") + s.target;
        // Marks the step as refused and adds the reason to its effects, so the entry stays in the
        // list.
        auto refuse = [&](const QString &why) {
            pv.refused = true;
            pv.effects << QStringLiteral("❌ 不会执行: ") + why;
        };
        auto write = [&](const QString &text, bool allow_root, ConfinedPath *p) {
            *p = confine_path(text, m_roots, PathUse::Write, allow_root);
            if (!p->ok)
                refuse(p->error);
            return p->ok;
        };
        ConfinedPath p;
        if (s.op == QLatin1String("mkdir")) {
            if (write(s.source, true, &p))
                pv.effects << QStringLiteral("创建文件夹: ") + native(p.path) +
                                  (QFileInfo(p.path).isDir() ? QStringLiteral("（已存在）") : QString());
        } else if (s.op == QLatin1String("delete")) {
            if (write(s.source, false, &p)) {
                if (!exists(p.path))
                    pv.effects << QStringLiteral("删除: ") + native(p.path) +
                                      QStringLiteral("（不存在，无需删除）");
                else if (QFileInfo(p.path).isDir() && !QFileInfo(p.path).isSymLink())
                    pv.effects << QStringLiteral("删除文件夹及其全部内容: ") + native(p.path);
                else
                    pv.effects << QStringLiteral("删除文件: ") + native(p.path);
            }
        } else if (s.op == QLatin1String("rename")) {
            ConfinedPath to;
            // The second check runs only if the first passed, so a rename with two bad paths shows
            // just the reason for its source.
            if (write(s.source, false, &p) && write(s.target, false, &to)) {
                if (!exists(p.path))
                    pv.effects << QStringLiteral("移动: ") + native(p.path) +
                                      QStringLiteral("（目前不存在；安装时若已由前面的步骤生成则移动）");
                else if (exists(to.path))
                    pv.effects << QStringLiteral("移动: 目标已存在，不会移动: ") + native(to.path);
                else
                    pv.effects << QStringLiteral("移动: %1 → %2").arg(native(p.path), native(to.path));
            }
        } else if (s.op == QLatin1String("run")) {
            const ConfinedPath prog = confine_path(s.source, m_roots, PathUse::Program);
            if (!prog.ok)
                refuse(prog.error);
            else if (!m_allow_run)
                refuse(QStringLiteral("已禁止启动程序"));
            else
                pv.effects << QStringLiteral("启动程序: ") + native(prog.path) +
                                  (QFileInfo(prog.path).isFile()
                                       ? QString()
                                       : QStringLiteral("（目前不存在；安装时仍不存在则跳过）"));
        } else if (s.op == QLatin1String("extract")) {
            QString archive;
            const QFileInfo picked(m_package_path);
            if (picked.isFile()) {
                archive = picked.absoluteFilePath();
            } else {
                const QString name = last_component(s.source);
                const ConfinedPath in_package = confine_path(name, m_roots, PathUse::Read);
                if (!name.isEmpty() && in_package.ok && QFileInfo(in_package.path).isFile())
                    archive = in_package.path;
            }
            // The target is checked even when the archive is missing, so a refused target shows up
            // in either case.
            if (write(s.target, true, &p)) {
                if (archive.isEmpty())
                    pv.effects << QStringLiteral("压缩包不存在，将跳过: ") + last_component(s.source);
                else
                    pv.effects << QStringLiteral("解压 %1 到: %2（同名文件将被覆盖）")
                                      .arg(QFileInfo(archive).fileName(), native(p.path));
            }
        } else { // copy, copyall, copyexcept
            QString source;
            const ConfinedPath resolved = confine_path(s.source, m_roots, PathUse::Read);
            if (resolved.ok && exists(resolved.path)) {
                source = resolved.path;
            } else {
                const QString name = last_component(s.source);
                const ConfinedPath by_name = confine_path(name, m_roots, PathUse::Read);
                if (!name.isEmpty() && by_name.ok && exists(by_name.path))
                    source = by_name.path;
            }
            // Joins the two refusals of the copy step in run(): a rejected source that starts with
            // a variable, and a rejected source that was not found by name either.
            if (!resolved.ok && (s.source.trimmed().startsWith(QLatin1Char('{')) || source.isEmpty())) {
                refuse(resolved.error);
            } else if (write(s.target, true, &p)) {
                const QFileInfo src(source);
                // Not a refusal, since an earlier step may create the source. Its kind is unknown
                // at this point, so the target is shown as it stands, without a file name added.
                if (source.isEmpty()) {
                    pv.effects << QStringLiteral("源不存在（安装时可能由前面的步骤生成）: ") + s.source;
                    pv.effects << QStringLiteral("写入: ") + native(p.path);
                } else if (src.isDir() && s.op != QLatin1String("copy")) {
                    QStringList excluded;
                    // Skipping empty parts lets an empty extra give an empty list without a test
                    // of its own.
                    for (const QString &n : s.extra.split(QLatin1Char(','), Qt::SkipEmptyParts))
                        excluded << n.trimmed().toLower();
                    for (const QFileInfo &e : QDir(source).entryInfoList(
                             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
                        if (e.isSymLink() || excluded.contains(e.fileName().toLower()))
                            continue;
                        const QString dest = p.path + QLatin1Char('/') + e.fileName();
                        pv.effects << QStringLiteral("写入: ") + native(dest) + replaced(dest);
                    }
                } else if (src.isDir()) {
                    const QString dest = p.path + QLatin1Char('/') + src.fileName();
                    pv.effects << QStringLiteral("写入文件夹: ") + native(dest) + replaced(dest);
                } else if (is_archive_name(src.fileName())) {
                    pv.effects << QStringLiteral("解压 %1 到: %2（同名文件将被覆盖）")
                                      .arg(src.fileName(), native(p.path));
                } else {
                    // The same folder-or-file rule as in do_step, so that the name shown is the
                    // one that would be written.
                    const bool into_folder = (QFileInfo(p.path).isDir() && !QFileInfo(p.path).isSymLink()) ||
                                             s.target.endsWith(QLatin1Char('/')) ||
                                             s.target.endsWith(QLatin1Char('\\'));
                    const QString dest = into_folder ? p.path + QLatin1Char('/') + src.fileName() : p.path;
                    pv.effects << QStringLiteral("写入: ") + native(dest) + replaced(dest);
                }
            }
        }
        out << pv;
    }
    return out;
}

InstallWorker::InstallWorker(const QList<InstallStep> &steps, const QString &game_folder,
                             const QString &package_path, QObject *parent)
    : QObject(parent), m_runner(steps, game_folder, package_path)
{
}

// The thread uses m_runner and m_cancel, so the members must not go before it ends. Setting the
// flag first keeps the wait short; without a start there is no thread to wait for.
InstallWorker::~InstallWorker()
{
    m_cancel = true;
    if (m_thread)
        m_thread->wait();
}

// For a worker created with new: it ends up deleting itself, so the caller must not touch the
// pointer afterwards.
void InstallWorker::cancel_and_release()
{
    m_cancel = true;
    // Without this, a parent destroyed in the meantime would delete the worker, and the destructor
    // would block until the thread ends.
    setParent(nullptr);
    // Drops the connections to this worker's own signals, so its former receivers are not called
    // by later progress. The thread's finished signal has a different sender and is unaffected.
    disconnect(this, nullptr, nullptr, nullptr);
    if (!m_thread || m_thread->isFinished()) {
        deleteLater();
        return;
    }
    // The thread ends on its own after the current step; only then is the worker freed, so the
    // caller never waits for it.
    connect(m_thread.get(), &QThread::finished, this, &QObject::deleteLater);
    // The thread may end between the first test and the connect, in which case its signal is
    // missed; this second look catches that. Calling deleteLater() twice is harmless, as the
    // object is deleted once.
    if (m_thread->isFinished())
        deleteLater();
}

void InstallWorker::start()
{
    // A worker runs once: m_thread is not reset after the run, so a second call does nothing, even
    // when the first has finished.
    if (m_thread)
        return;
    // The thread only reads the runner and emits; the signals cross to the receivers' threads queued.
    m_thread.reset(QThread::create([this] {
        const InstallResult r = m_runner.run([this](const QString &line) { emit progress(line); }, &m_cancel);
        // Emitted after a cancelled or failed run as well, so receivers can rely on it as the end
        // of the run while they are connected.
        emit done(r.ok, r.summary, r.failed_step);
    }));
    m_thread->start();
}

} // namespace vexlo::workbench
