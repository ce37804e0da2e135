// Archive entry name checks: lexical, so that they decide before anything is written.
#include "entry_paths.h"

#include <QRegularExpression>
#include <QStringList>

namespace vexlo {

namespace {

bool is_rooted(const QString &n)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    return n.startsWith(QLatin1Char('/')) || n.startsWith(QLatin1Char('\\')) || drive.match(n).hasMatch();
}

QStringList parts_of(const QString &n)
{
    QString s = n;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

QString safe_entry_path(const QString &name)
{
    if (name.isEmpty() || name.contains(QChar(0)) || is_rooted(name))
        return QString();
    QStringList kept;
    for (const QString &part : parts_of(name)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return QString();
#ifdef Q_OS_WIN
        // "name:stream" would write an alternate data stream; trailing dots and blanks are dropped
        // by Windows and could make two names meet.
        if (part.contains(QLatin1Char(':')) || part.endsWith(QLatin1Char('.')) ||
            part.endsWith(QLatin1Char(' ')))
            return QString();
#endif
        kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

bool symlink_stays_inside(const QString &entry_path, const QString &link_target)
{
    if (link_target.isEmpty() || link_target.contains(QChar(0)) || is_rooted(link_target))
        return false;
    QStringList where = parts_of(entry_path);
    if (where.isEmpty())
        return false;
    where.removeLast(); // the link resolves from the folder that holds it
    for (const QString &part : parts_of(link_target)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (where.isEmpty())
                return false;
            where.removeLast();
        } else {
            where << part;
        }
    }
    return true;
}

QString confine_entry_path(const QString &name)
{
    if (name.contains(QChar(0)))
        return QString();
    QString rest = name;
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A drive letter may follow leading separators ("/C:/x" from some writers) and may repeat.
    static const QRegularExpression lead(QStringLiteral("^(?:/+|[A-Za-z]:)+"));
    rest.remove(lead);
    QStringList kept;
    for (QString part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
#ifdef Q_OS_WIN
        part.replace(QLatin1Char(':'), QLatin1Char('_'));
        while (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
            part.chop(1);
        if (part.isEmpty())
            continue;
#endif
        kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

QString EntryNote::text() const
{
    if (skipped())
        return QStringLiteral("已跳过：") + name + QStringLiteral("（") + reason + QStringLiteral("）");
    return QStringLiteral("已改名：") + name + QStringLiteral(" → ") + stored_as;
}

} // namespace vexlo
