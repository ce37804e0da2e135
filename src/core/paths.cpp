#include "paths.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vexlo {

namespace {
QString &exe_path_storage()
{
    static QString path;
    return path;
}
} // namespace

void set_executable_path(const QString &path)
{
    exe_path_storage() = QFileInfo(path).absoluteFilePath();
}

QString executable_path()
{
    QString &p = exe_path_storage();
    if (p.isEmpty()) {
        if (QCoreApplication::instance())
            p = QCoreApplication::applicationFilePath();
#ifdef Q_OS_LINUX
        if (p.isEmpty())
            p = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
#endif
    }
    return p;
}

QString get_exe_dir()
{
    return QFileInfo(executable_path()).absolutePath();
}

QString get_app_dir()
{
    const QString env = qEnvironmentVariable("VEXLO_BOX_DIR");
    if (!env.isEmpty())
        return QDir::cleanPath(QDir(env).absolutePath());
    const QString exe_dir = get_exe_dir();
#ifdef Q_OS_WIN
    return exe_dir;
#else
    const QDir d(exe_dir);
    if (d.exists(QStringLiteral("portable")) || d.exists(QStringLiteral("config")))
        return exe_dir;
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/vexlo"));
#endif
}

QString resolve_box_path(const QString &stored)
{
    if (stored.isEmpty())
        return stored;
    if (QDir::isAbsolutePath(stored))
        return QDir::cleanPath(stored);
    return QDir::cleanPath(get_app_dir() + QLatin1Char('/') + stored);
}

QString dated_user_folder(const QString &base)
{
    return get_app_dir() + QLatin1Char('/') + base + QLatin1Char('/') +
           QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
}

QString config_dir()
{
    return get_app_dir() + QStringLiteral("/config");
}

} // namespace vexlo
