// Linux implementation: a flock() lock in the runtime folder, an INI file for the program's
// values, XDG .desktop files for autostart and the desktop launcher, the desktop's default handler.
#include "desktop_entry.h"
#include "platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexlo::platform {

namespace {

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

    bool start_detached(const QString &program, const QStringList &args, const QString &working_dir,
                        qint64 *pid) override
    {
        return QProcess::startDetached(program, args, working_dir, pid);
    }

    QString executable_path() override { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }
};

} // namespace

Platform &native()
{
    static LinuxPlatform p;
    return p;
}

} // namespace vexlo::platform
