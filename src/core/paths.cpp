/*
 * Works out where the program lives and converts stored paths to and from a form that survives
 * moving the box. The executable path gives the exe directory, which can decide the box directory,
 * and the config folder, dated folders and resolved paths are built on that. The box directory is
 * worked out afresh on each call, while the executable path is kept in one static. The
 * relativizing functions take the box as an argument and compare text without looking at the disk.
 */
#include "paths.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>

namespace vexlo {

namespace {
// The function-local static is constructed on first use, so callers do not depend on the
// initialisation order of globals.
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
    // A reference, so a path found by the fallbacks below is stored and later calls return it
    // without asking again.
    QString &p = exe_path_storage();
    if (p.isEmpty()) {
        // applicationFilePath needs an application object; without one, Linux can still ask the
        // kernel through /proc/self/exe.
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

namespace {

// The user folders, whose relative paths written on Windows carry "\\".
const char *const USER_FOLDERS[] = {"用户图标", "用户视频", "用户音乐", "用户图片", "用户文本", "用户图库"};

QString relative_entry(const QString &entry, const QString &root)
{
    const Qt::CaseSensitivity cs =
#ifdef Q_OS_WIN
        Qt::CaseInsensitive;
#else
        Qt::CaseSensitive;
#endif
    // On Windows this turns "\" into "/"; elsewhere the text stays as it is, because a backslash
    // is a legal file-name character there.
    const QString norm = QDir::fromNativeSeparators(entry);
    // The added slash keeps a sibling such as /data/box2 from counting as inside /data/box. With
    // root /data/box, the entry /data/box/a/b.png becomes a/b.png.
    if (norm.startsWith(root + QLatin1Char('/'), cs))
        return QDir::cleanPath(norm.mid(root.size() + 1));
    // A relative path written on Windows into a user folder: "/" works everywhere.
    for (const char *folder : USER_FOLDERS)
        if (entry.startsWith(QString::fromUtf8(folder) + QLatin1Char('\\')))
            return QString(entry).replace(QLatin1Char('\\'), QLatin1Char('/'));
    return entry;
}

} // namespace

QString box_relative_path(const QString &stored, const QString &box)
{
    QString root = QDir::cleanPath(QDir::fromNativeSeparators(box));
    // A root of "/" becomes empty here and is then left alone below; otherwise every absolute path
    // would count as inside the box.
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (root.isEmpty() || stored.isEmpty())
        return stored;
    const QString icon_prefix = QStringLiteral("file:");
    QString body = stored;
    QString prefix;
    if (body.startsWith(icon_prefix)) {
        prefix = icon_prefix;
        body = body.mid(icon_prefix.size());
        // "file:///<path>" written as an address: the path is what counts.
        if (body.startsWith(QStringLiteral("///")))
            body = body.mid(2);
    }
    // A ";" inside one path splits it too, but only the first piece can start with the box, and
    // rejoining gives the same path made relative.
    QStringList parts = body.split(QLatin1Char(';'));
    bool changed = false;
    for (QString &part : parts) {
        const QString rel = relative_entry(part, root);
        if (rel != part) {
            part = rel;
            changed = true;
        }
    }
    return changed ? prefix + parts.join(QLatin1Char(';')) : stored;
}

QJsonValue relativize_box_paths(const QJsonValue &value, const QString &box)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(relativize_box_paths(v, box));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), relativize_box_paths(it.value(), box));
        return out;
    }
    if (!value.isString())
        return value;
    const QString s = value.toString();
    const QString rel = box_relative_path(s, box);
    return rel == s ? value : QJsonValue(rel);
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
