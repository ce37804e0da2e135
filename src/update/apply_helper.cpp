// Helper mode of our own executable that replaces the program's files, and the GUI side that
// starts it.
#include "apply_helper.h"

#include "updater.h"

#include "core/json_file.h"
#include "core/nav_model.h"
#include "core/paths.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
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

const char *const UPDATE_HELPER_ARG = "--vexlo-apply-update";

namespace {

const int PROCESS_END_TIMEOUT_MS = 120000;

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
            m_file.flush();
        }
        std::fwrite(l.constData(), 1, size_t(l.size()), stderr);
        std::fflush(stderr);
    }

private:
    QFile m_file;
};

bool in_user_data(const QString &rel)
{
    for (const QString &d : USER_DATA_DIRS) {
        if (rel == d || rel.startsWith(d + QLatin1Char('/')))
            return true;
    }
    return false;
}

// Removes what is in the way of a plain file and copies; the source's permissions come along.
bool copy_over(const QString &from, const QString &to, QString *error)
{
    const QFileInfo dst(to);
    if (dst.exists() || dst.isSymLink()) {
        if (dst.isDir() && !dst.isSymLink()) {
            *error = QStringLiteral("目标是一个文件夹");
            return false;
        }
        QFile old(to);
        if (!old.remove()) {
            *error = old.errorString();
            return false;
        }
    }
    QFile src(from);
    if (!src.copy(to)) {
        *error = src.errorString();
        return false;
    }
    return true;
}

QString arg_value(const QStringList &args, const QString &name)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
}

} // namespace

bool is_update_helper_mode(int argc, char **argv)
{
    return argc > 1 && std::strcmp(argv[1], UPDATE_HELPER_ARG) == 0;
}

QStringList update_helper_args(qint64 pid, const QString &source, const QString &target, const QString &work,
                               const QString &restart, const QString &box)
{
    return {QString::fromLatin1(UPDATE_HELPER_ARG),
            QStringLiteral("--pid"),
            QString::number(pid),
            QStringLiteral("--source"),
            source,
            QStringLiteral("--target"),
            target,
            QStringLiteral("--work"),
            work,
            QStringLiteral("--restart"),
            restart,
            QStringLiteral("--box"),
            box};
}

QString update_log_path(const QString &box)
{
    return box + QStringLiteral("/update_log.txt");
}

QString update_pending_path(const QString &box)
{
    return box + QStringLiteral("/update_pending.json");
}

ApplyOutcome apply_update_files(const QString &source, const QString &target, const QString &backup,
                                const std::function<void(const QString &)> &log,
                                const std::function<QString(const QString &)> &fault)
{
    ApplyOutcome out;
    auto say = [&log](const QString &t) {
        if (log)
            log(t);
    };
    QStringList files;
    const QDir src_root(source);
    QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = src_root.relativeFilePath(it.next());
        if (!in_user_data(rel))
            files << rel;
    }
    std::sort(files.begin(), files.end());

    // Back up first: nothing is touched unless every file that will be replaced is saved.
    QStringList saved;
    for (const QString &rel : files) {
        const QString dst = target + QLatin1Char('/') + rel;
        const QFileInfo fi(dst);
        if (!fi.isFile())
            continue;
        const QString keep = backup + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(keep).absolutePath());
        QFile::remove(keep);
        if (!QFile::copy(dst, keep)) {
            out.error = QStringLiteral("备份失败: ") + rel;
            say(out.error);
            return out;
        }
        saved << rel;
    }
    say(QStringLiteral("已备份 %1 个文件到 %2").arg(saved.size()).arg(backup));

    QStringList written;
    QStringList made_dirs;
    QString failure;
    for (const QString &rel : files) {
        const QString dst = target + QLatin1Char('/') + rel;
        // Folders created for new files, outermost first, so that a restore can remove them.
        QStringList missing;
        for (QDir d = QFileInfo(dst).absoluteDir(); !d.exists();
             d = QFileInfo(d.absolutePath()).absoluteDir())
            missing.prepend(d.absolutePath());
        QString error = fault ? fault(rel) : QString();
        if (error.isEmpty() && !QDir().mkpath(QFileInfo(dst).absolutePath()))
            error = QStringLiteral("无法创建文件夹");
        made_dirs << missing;
        if (error.isEmpty()) {
            written << rel;
            if (!copy_over(source + QLatin1Char('/') + rel, dst, &error))
                written.removeLast();
        }
        if (!error.isEmpty()) {
            failure = QStringLiteral("复制失败: %1（%2）").arg(rel, error);
            // The file may be half-written or gone: it is restored below like the written ones.
            written << rel;
            break;
        }
        ++out.copied;
    }
    if (failure.isEmpty()) {
        out.ok = true;
        say(QStringLiteral("已复制 %1 个文件").arg(out.copied));
        return out;
    }
    say(failure);
    out.error = failure;
    out.copied = 0;
    bool restored = true;
    for (int i = written.size() - 1; i >= 0; --i) {
        const QString rel = written.at(i);
        const QString dst = target + QLatin1Char('/') + rel;
        QString error;
        if (saved.contains(rel)) {
            if (!copy_over(backup + QLatin1Char('/') + rel, dst, &error)) {
                restored = false;
                say(QStringLiteral("恢复失败: %1（%2）").arg(rel, error));
            }
        } else if (QFileInfo(dst).isFile() && !QFile::remove(dst)) {
            restored = false;
            say(QStringLiteral("无法删除新增的文件: ") + rel);
        }
    }
    for (int i = made_dirs.size() - 1; i >= 0; --i)
        QDir().rmdir(made_dirs.at(i));
    say(restored ? QStringLiteral("已从备份恢复原文件")
                 : QStringLiteral("部分文件未能恢复，备份保留在 ") + backup);
    return out;
}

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
        bool alive = ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
        if (alive) {
            // An ended process that its parent has not reaped yet is a zombie: its files are free.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (stat.open(QIODevice::ReadOnly)) {
                const QByteArray s = stat.readAll();
                const int close = s.lastIndexOf(')');
                if (close > 0 && close + 2 < s.size() && (s.at(close + 2) == 'Z' || s.at(close + 2) == 'X'))
                    alive = false;
            }
        }
        if (!alive)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
#endif
}

int run_update_helper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const qint64 pid = arg_value(args, QStringLiteral("--pid")).toLongLong();
    const QString source = arg_value(args, QStringLiteral("--source"));
    const QString target = arg_value(args, QStringLiteral("--target"));
    const QString work = arg_value(args, QStringLiteral("--work"));
    const QString restart = arg_value(args, QStringLiteral("--restart"));
    const QString box = arg_value(args, QStringLiteral("--box"));
    UpdateLog log(box.isEmpty() ? QString() : update_log_path(box));
    if (source.isEmpty() || target.isEmpty() || work.isEmpty() || !QFileInfo(source).isDir() ||
        !QFileInfo(target).isDir()) {
        log.line(QStringLiteral("更新助手参数无效"));
        return 2;
    }
    log.line(QStringLiteral("更新开始：源 %1，目标 %2").arg(source, target));
    log.line(QStringLiteral("等待程序退出（进程 %1）...").arg(pid));
    if (!wait_for_process_end(pid, PROCESS_END_TIMEOUT_MS)) {
        log.line(QStringLiteral("程序未退出，更新已放弃（未改动任何文件）"));
        return 1;
    }
    const ApplyOutcome o = apply_update_files(source, target, work + QStringLiteral("/backup"),
                                              [&log](const QString &t) { log.line(t); });
    if (o.ok) {
        log.line(QStringLiteral("更新完成，清理临时文件"));
        // On Windows the running helper and its libraries stay until the next clean-up of the
        // temporary folder; everything else goes.
        QDir(work).removeRecursively();
    } else {
        log.line(QStringLiteral("更新失败，临时文件保留在 ") + work);
    }
    if (!restart.isEmpty()) {
        qint64 started = 0;
        if (platform::native().start_detached(restart, {}, QFileInfo(restart).absolutePath(), &started))
            log.line(QStringLiteral("已重新启动程序（进程 %1）").arg(started));
        else
            log.line(QStringLiteral("无法重新启动程序: ") + restart);
    }
    return o.ok ? 0 : 1;
}

QString apply_and_restart(const UpdatePreparation &preparation, const QString &new_version, int new_code,
                          const QString &box_dir)
{
    const QString box = box_dir.isEmpty() ? get_app_dir() : box_dir;
    const QString program_dir = preparation.program_dir;
    const QFileInfo dir_info(program_dir);
    if (!dir_info.isDir() || !dir_info.isWritable())
        return QStringLiteral("程序目录不可写，无法一键更新：") + program_dir;
    if (!QFileInfo(preparation.extract_dir).isDir())
        return QStringLiteral("更新文件已不存在，请重新下载");

    // The helper runs from a copy in our own working folder, so it never replaces itself.
    const QString exe = executable_path();
    const QString helper_dir = preparation.work_dir + QStringLiteral("/helper");
    QDir().mkpath(helper_dir);
    const QString helper = helper_dir + QLatin1Char('/') + QFileInfo(exe).fileName();
    QFile::remove(helper);
    if (!QFile::copy(exe, helper))
        return QStringLiteral("无法准备更新助手: ") + helper;
#ifdef Q_OS_WIN
    // The copy loads its libraries from its own folder, leaving the program folder's free to replace.
    for (const QFileInfo &dll :
         QDir(QFileInfo(exe).absolutePath()).entryInfoList({QStringLiteral("*.dll")}, QDir::Files))
        QFile::copy(dll.absoluteFilePath(), helper_dir + QLatin1Char('/') + dll.fileName());
#endif
    const QJsonObject note{{QStringLiteral("to_version"), new_version},
                           {QStringLiteral("to_version_code"), new_code},
                           {QStringLiteral("from_version"), app_version(box)},
                           {QStringLiteral("from_version_code"), app_version_code(box)}};
    QString error;
    if (!write_json_file(update_pending_path(box), note, &error))
        return QStringLiteral("无法写入更新记录: ") + error;
    const QStringList args = update_helper_args(QCoreApplication::applicationPid(), preparation.extract_dir,
                                                program_dir, preparation.work_dir, exe, box);
    if (!platform::current().start_detached(helper, args, preparation.work_dir)) {
        QFile::remove(update_pending_path(box));
        return QStringLiteral("无法启动更新助手: ") + helper;
    }
    if (update_quit_handler())
        update_quit_handler()();
    return QString();
}

std::function<void()> &update_quit_handler()
{
    static std::function<void()> handler = [] {
        if (QCoreApplication::instance())
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    };
    return handler;
}

QString finished_update_report(const QString &box_dir)
{
    const QString box = box_dir.isEmpty() ? get_app_dir() : box_dir;
    const QString path = update_pending_path(box);
    if (!QFileInfo::exists(path))
        return QString();
    const JsonReadResult r = read_json_file(path);
    QFile::remove(path);
    const QJsonObject note = r.value.toObject();
    const int expected = json_int(note.value(QLatin1String("to_version_code")), 0);
    UpdateLog log(update_log_path(box));
    QString message;
    if (r.ok && expected > 0 && app_version_code(box) == expected) {
        message = QStringLiteral("已更新到 v%1").arg(app_version(box));
        log.line(QStringLiteral("新版本已启动：v%1（%2）").arg(app_version(box)).arg(app_version_code(box)));
    } else {
        message = QStringLiteral("更新未完成，仍是 v%1。详情见 update_log.txt").arg(app_version(box));
        log.line(QStringLiteral("程序已重新启动，但版本仍是 v%1（%2）")
                     .arg(app_version(box))
                     .arg(app_version_code(box)));
    }
    return message;
}

} // namespace vexlo
