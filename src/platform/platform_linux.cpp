// Linux implementation: a flock() lock in the runtime folder, an INI file for the program's
// values, XDG .desktop files for autostart and the desktop launcher, the desktop's default handler,
// process trees as process groups, load counters from /proc and statvfs, and secrets in the desktop's
// secret service (through qtkeychain).
#include "desktop_entry.h"
#include "platform.h"
#include "web_browser.h"

#include <qt5keychain/keychain.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <spawn.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace vexlo::platform {

namespace linux_counters {

namespace {
QList<QByteArray> fields(const QByteArray &line)
{
    return line.simplified().split(' ');
}
} // namespace

bool parse_proc_stat(const QByteArray &text, quint64 *idle, quint64 *total)
{
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith("cpu "))
            continue;
        const QList<QByteArray> f = fields(line);
        if (f.size() < 5)
            return false;
        // user nice system idle iowait irq softirq steal; guest time is already inside user.
        quint64 sum = 0;
        quint64 idle_sum = 0;
        for (int i = 1; i < f.size() && i <= 8; ++i) {
            bool ok = false;
            const quint64 v = f.at(i).toULongLong(&ok);
            if (!ok)
                return false;
            sum += v;
            if (i == 4 || i == 5)
                idle_sum += v;
        }
        *idle = idle_sum;
        *total = sum;
        return true;
    }
    return false;
}

bool parse_meminfo(const QByteArray &text, quint64 *total, quint64 *available)
{
    QHash<QByteArray, quint64> kb;
    for (const QByteArray &line : text.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QList<QByteArray> f = fields(line.mid(colon + 1));
        bool ok = false;
        const quint64 v = f.value(0).toULongLong(&ok);
        if (ok)
            kb.insert(line.left(colon), v);
    }
    if (!kb.contains("MemTotal"))
        return false;
    *total = kb.value("MemTotal") * 1024;
    const quint64 avail = kb.contains("MemAvailable")
                              ? kb.value("MemAvailable")
                              : kb.value("MemFree") + kb.value("Buffers") + kb.value("Cached");
    *available = qMin(avail * 1024, *total);
    return true;
}

bool parse_net_dev(const QByteArray &text, quint64 *received, quint64 *sent)
{
    quint64 rx = 0;
    quint64 tx = 0;
    bool any = false;
    for (const QByteArray &line : text.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue; // the two header lines have no colon
        if (line.left(colon).trimmed() == "lo")
            continue;
        const QList<QByteArray> f = fields(line.mid(colon + 1));
        if (f.size() < 9)
            continue;
        bool ok1 = false;
        bool ok2 = false;
        const quint64 r = f.at(0).toULongLong(&ok1);
        const quint64 t = f.at(8).toULongLong(&ok2);
        if (!ok1 || !ok2)
            continue;
        rx += r;
        tx += t;
        any = true;
    }
    *received = rx;
    *sent = tx;
    return any || text.contains("Inter-|"); // a machine with only a loopback reads as zero traffic
}

qint64 parse_uptime(const QByteArray &text)
{
    bool ok = false;
    const double s = fields(text).value(0).toDouble(&ok);
    return ok && s >= 0 ? qint64(s) : -1;
}

QStringList parse_disk_mounts(const QByteArray &text)
{
    QStringList mounts;
    QList<QByteArray> devices;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> f = fields(line);
        if (f.size() < 3 || !f.at(0).startsWith("/dev/") || f.at(0).startsWith("/dev/loop"))
            continue;
        if (devices.contains(f.at(0)))
            continue;
        devices << f.at(0);
        const QByteArray point = f.at(1);
        // The kernel escapes blanks, tabs, newlines and backslashes as three octal digits.
        QByteArray decoded;
        for (int i = 0; i < point.size(); ++i) {
            if (point.at(i) == '\\' && i + 3 < point.size()) {
                bool ok = false;
                const int v = point.mid(i + 1, 3).toInt(&ok, 8);
                if (ok && v < 256) {
                    decoded += char(v);
                    i += 3;
                    continue;
                }
            }
            decoded += point.at(i);
        }
        mounts << QString::fromUtf8(decoded);
    }
    return mounts;
}

} // namespace linux_counters

namespace {

QByteArray read_proc(const char *path)
{
    QFile f(QString::fromLatin1(path));
    // /proc files report size 0: read until the end rather than by size.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool disk_usage(const QString &mount, DiskUsage *out)
{
    struct statvfs st;
    if (::statvfs(QFile::encodeName(mount).constData(), &st) != 0)
        return false;
    out->name = mount;
    out->total = quint64(st.f_blocks) * st.f_frsize;
    // All free blocks, as Windows reports the drive's total free bytes: total - free is then the
    // "Used" that df shows. (f_bavail leaves out the blocks kept for the superuser, which made them
    // count as used.)
    out->free = quint64(st.f_bfree) * st.f_frsize;
    return true;
}

class FlockInstanceLock : public InstanceLock
{
public:
    explicit FlockInstanceLock(int fd) : m_fd(fd) {}
    ~FlockInstanceLock() override { ::close(m_fd); }

private:
    int m_fd;
};

QString runtime_dir()
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::tempPath() + QStringLiteral("/vexlo-") + QString::number(::getuid());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

QString config_home()
{
    QString dir = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.config");
    return dir;
}

QString values_file()
{
    return config_home() + QStringLiteral("/Vexlo/Vexlo.ini");
}

bool write_text_atomically(const QString &path, const QByteArray &text, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text);
    if (!f.commit())
        return false;
    if (executable)
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return true;
}

// The started program leads a process group of its own; everything it starts stays in that group
// unless it deliberately leaves (setsid), which uninstallers do not do. The leader is not reaped
// until this object goes: while it is an unreaped zombie its pid, and with it the group id, cannot
// be handed to an unrelated process, so killpg() never hits a stranger.
class GroupProcessTree : public ProcessTree
{
public:
    explicit GroupProcessTree(pid_t pid) : m_pid(pid) {}
    ~GroupProcessTree() override
    {
        // A leader still running is left alone; it stays a zombie until the program ends.
        if (!leader_running())
            ::waitpid(m_pid, nullptr, WNOHANG);
    }

    qint64 pid() const override { return m_pid; }

    bool leader_running() override
    {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return false; // already reaped
        return info.si_pid == 0;
    }

    int active_processes() override
    {
        const QStringList entries =
            QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        int count = 0;
        bool read_any = false;
        for (const QString &name : entries) {
            bool numeric = false;
            name.toInt(&numeric);
            if (!numeric)
                continue;
            QFile f(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
            if (!f.open(QIODevice::ReadOnly))
                continue; // ended meanwhile
            const QByteArray stat = f.readAll();
            read_any = true;
            // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
            const int close = stat.lastIndexOf(')');
            if (close < 0)
                continue;
            const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
            if (fields.size() < 3)
                continue;
            if (fields.at(2).toLongLong() == m_pid && fields.at(0) != "Z" && fields.at(0) != "X")
                ++count;
        }
        return read_any ? count : -1;
    }

    bool terminate(int) override
    {
        // Signals have no exit code to give; SIGKILL ends the processes as a terminated job would.
        if (::killpg(m_pid, SIGKILL) != 0 && errno != ESRCH)
            return false;
        return wait_finished(5000);
    }

private:
    pid_t m_pid;
};

std::unique_ptr<ProcessTree> spawn_process_group(const QString &program, const QStringList &args,
                                                 const QString &working_dir, QString *error)
{
    const QByteArray prog = QFile::encodeName(program);
    std::vector<QByteArray> storage;
    storage.push_back(prog);
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : storage)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // A new group led by the child (group id 0 = the child's pid); signal handling as a fresh
    // program expects it, whatever this process blocks or ignores.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const QByteArray dir = QFile::encodeName(working_dir);
    if (!working_dir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());

    pid_t pid = 0;
    const int rc = prog.contains('/')
                       ? ::posix_spawn(&pid, prog.constData(), &actions, &attr, argv.data(), environ)
                       : ::posix_spawnp(&pid, prog.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(rc));
        return nullptr;
    }
    return std::make_unique<GroupProcessTree>(pid);
}

// Secrets go to the desktop's secret service. qtkeychain's jobs are asynchronous and keep a
// process-wide queue object, so every job runs on one long-lived thread of its own; callers wait
// for the answer with a time-out instead of spinning a nested event loop on the GUI thread.
//
// Without a reachable secret service (no session bus, no keyring: CI, headless machines, minimal
// desktops) a secret is kept in memory for this run only and the user logs in again next time.
// Plain-text storage (qtkeychain's "insecure fallback") is never used.
class SecretService
{
public:
    static SecretService &instance()
    {
        static SecretService s;
        return s;
    }

    bool store(const QString &key, const QString &value)
    {
        QMutexLocker lock(&m_mutex);
        m_session.insert(key, value);
        if (!service_usable())
            return false;
        const Answer a = run([key, value] {
            auto *job = new QKeychain::WritePasswordJob(service_name());
            job->setKey(key);
            job->setTextData(value);
            return job;
        });
        if (a.error != QKeychain::NoError) {
            give_up(a);
            return false;
        }
        return true;
    }

    QString load(const QString &key)
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_session.constFind(key);
        if (it != m_session.constEnd())
            return it.value();
        if (!service_usable())
            return QString();
        const Answer a = run([key] {
            auto *job = new QKeychain::ReadPasswordJob(service_name());
            job->setKey(key);
            return job;
        });
        if (a.error == QKeychain::EntryNotFound)
            return QString();
        if (a.error != QKeychain::NoError) {
            give_up(a);
            return QString();
        }
        m_session.insert(key, a.text);
        return a.text;
    }

    void remove(const QString &key)
    {
        QMutexLocker lock(&m_mutex);
        m_session.remove(key);
        if (!service_usable())
            return;
        const Answer a = run([key] {
            auto *job = new QKeychain::DeletePasswordJob(service_name());
            job->setKey(key);
            return job;
        });
        if (a.error != QKeychain::NoError && a.error != QKeychain::EntryNotFound)
            give_up(a);
    }

private:
    struct Answer
    {
        QKeychain::Error error = QKeychain::OtherError;
        QString text;
        QString message;
    };

    static QString service_name() { return QStringLiteral("Vexlo"); }

    // A keyring that answered nothing or an error once is not asked again in this run: each try
    // can cost the whole time-out.
    bool service_usable()
    {
        if (m_failed || !QCoreApplication::instance())
            return false;
        if (!m_thread) {
            m_thread = new QThread;
            m_thread->setObjectName(QStringLiteral("vexlo-secrets"));
            m_context = new QObject;
            m_context->moveToThread(m_thread);
            m_thread->start();
            qAddPostRoutine(&SecretService::stop_thread);
        }
        return true;
    }

    void give_up(const Answer &a)
    {
        m_failed = true;
        // The message names the failure of the store only, never the secret.
        qWarning("[Vexlo] secret service unavailable (%s); login is kept for this run only",
                 qPrintable(a.message));
    }

    Answer run(const std::function<QKeychain::Job *()> &make)
    {
        auto promise = std::make_shared<std::promise<Answer>>();
        std::future<Answer> future = promise->get_future();
        QMetaObject::invokeMethod(
            m_context,
            [make, promise] {
                QKeychain::Job *job = make();
                job->setInsecureFallback(false);
                job->setAutoDelete(true);
                QObject::connect(job, &QKeychain::Job::finished, [promise](QKeychain::Job *j) {
                    Answer a;
                    a.error = j->error();
                    a.message = j->errorString();
                    if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(j))
                        a.text = read->textData();
                    promise->set_value(a);
                });
                job->start();
            },
            Qt::QueuedConnection);
        // Long enough for a keyring that asks to be unlocked, short enough not to hang the program.
        if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
            Answer a;
            a.message = QStringLiteral("no answer in time");
            return a;
        }
        return future.get();
    }

    static void stop_thread()
    {
        SecretService &s = instance();
        if (!s.m_thread)
            return;
        s.m_thread->quit();
        // A job stuck in the secret service is abandoned with the process; the thread object then
        // stays allocated so that its destructor never runs on a live thread.
        if (s.m_thread->wait(3000)) {
            delete s.m_context;
            delete s.m_thread;
        }
        s.m_thread = nullptr;
        s.m_context = nullptr;
        s.m_failed = true;
    }

    QMutex m_mutex;
    QHash<QString, QString> m_session;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
    bool m_failed = false;
};

class LinuxPlatform : public Platform
{
public:
    std::unique_ptr<InstanceLock> acquire_instance_lock(const QString &name) override
    {
        const QString path = runtime_dir() + QLatin1Char('/') + name + QStringLiteral(".lock");
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return std::make_unique<InstanceLock>(); // no lock possible: do not lock the user out
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                return nullptr;
            return std::make_unique<InstanceLock>();
        }
        return std::make_unique<FlockInstanceLock>(fd);
    }

    QString instance_channel_name(const QString &lock_name) override
    {
        // Beside the lock, in the user's own runtime folder (mode 0700): nobody else can connect.
        return runtime_dir() + QLatin1Char('/') + lock_name + QStringLiteral(".sock");
    }

    QString read_value(const QString &key) override
    {
        QSettings s(values_file(), QSettings::IniFormat);
        return s.value(key).toString();
    }

    bool write_value(const QString &key, const QString &value) override
    {
        QSettings s(values_file(), QSettings::IniFormat);
        s.setValue(key, value);
        s.sync();
        return s.status() == QSettings::NoError;
    }

    QString autostart_file() const { return config_home() + QStringLiteral("/autostart/vexlo.desktop"); }

    bool set_autostart(bool enabled, const QString &command) override
    {
        const QString path = autostart_file();
        if (!enabled)
            return !QFile::exists(path) || QFile::remove(path);
        ShortcutSpec spec;
        spec.target = command;
        spec.working_dir = QFileInfo(command).absolutePath();
        return write_text_atomically(path, desktop_entry_text(spec), false);
    }

    bool autostart_enabled() override { return QFile::exists(autostart_file()); }

    QString desktop_shortcut_path(const ShortcutSpec &) override
    {
        QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (desktop.isEmpty())
            desktop = QDir::homePath() + QStringLiteral("/Desktop");
        return desktop + QStringLiteral("/vexlo.desktop");
    }

    bool create_desktop_shortcut(const ShortcutSpec &spec) override
    {
        const QString path = desktop_shortcut_path(spec);
        if (QFile::exists(path))
            return true;
        return write_text_atomically(path, desktop_entry_text(spec), true) && QFile::exists(path);
    }

    bool open_url(const QUrl &url) override { return QDesktopServices::openUrl(url); }
    // QDesktopServices reports success once xdg-open has started, even when no browser takes the
    // address; xdg-open's exit status says whether one did.
    void open_web_url(const QUrl &url, std::function<void(bool)> done) override
    {
        open_url_with_xdg_open(url, std::move(done));
    }

    bool start_detached(const QString &program, const QStringList &args, const QString &working_dir,
                        qint64 *pid) override
    {
        return QProcess::startDetached(program, args, working_dir, pid);
    }

    QString executable_path() override { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

    std::unique_ptr<ProcessTree> start_process_tree(const QString &program, const QStringList &args,
                                                    const QString &working_dir, QString *error) override
    {
        return spawn_process_group(program, args, working_dir, error);
    }

    // Programs installed by the package manager have no uninstaller to run from here.
    QList<InstalledProgram> installed_programs() override { return {}; }
    bool store_secret(const QString &key, const QString &value) override
    {
        return SecretService::instance().store(key, value);
    }
    QString load_secret(const QString &key) override { return SecretService::instance().load(key); }
    void remove_secret(const QString &key) override { SecretService::instance().remove(key); }

    SystemCounters read_system_counters() override
    {
        SystemCounters c;
        c.cpu_ok = linux_counters::parse_proc_stat(read_proc("/proc/stat"), &c.cpu_idle, &c.cpu_total);
        c.memory_ok =
            linux_counters::parse_meminfo(read_proc("/proc/meminfo"), &c.memory_total, &c.memory_available);
        if (c.memory_ok && c.memory_total > 0)
            c.memory_load = int((c.memory_total - c.memory_available) * 100 / c.memory_total);
        if (!disk_usage(QStringLiteral("/"), &c.system_disk))
            c.system_disk = DiskUsage{QStringLiteral("/"), 0, 0};
        c.network_ok =
            linux_counters::parse_net_dev(read_proc("/proc/net/dev"), &c.net_received, &c.net_sent);
        c.uptime_seconds = qMax<qint64>(0, linux_counters::parse_uptime(read_proc("/proc/uptime")));
        return c;
    }

    QList<DiskUsage> fixed_disks() override
    {
        QList<DiskUsage> out;
        for (const QString &mount : linux_counters::parse_disk_mounts(read_proc("/proc/self/mounts"))) {
            DiskUsage d;
            if (disk_usage(mount, &d) && d.total > 0)
                out << d;
        }
        return out;
    }
};

} // namespace

Platform &native()
{
    static LinuxPlatform p;
    return p;
}

} // namespace vexlo::platform
