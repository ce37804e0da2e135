// Install script reading and the path rules of its steps.
#include "install_script.h"

#include "archive/entry_paths.h"
#include "workbench/workbench_data.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStorageInfo>

namespace vexlo::workbench {

namespace {

// Longer words first: "copyall:" also starts with "copy".
const char *const STEP_WORDS[] = {"copyexcept", "copyall", "copy",  "rename",
                                  "extract",    "delete",  "mkdir", "run"};

bool is_one_path_op(const QString &op)
{
    return op == QLatin1String("mkdir") || op == QLatin1String("delete") || op == QLatin1String("run");
}

QString strip_trailing_separators(QString s)
{
    while (s.size() > 1 && (s.endsWith(QLatin1Char('/')) || s.endsWith(QLatin1Char('\\'))))
        s.chop(1);
    return s;
}

QString clean_root(const QString &folder)
{
    if (folder.trimmed().isEmpty())
        return QString();
    return strip_trailing_separators(QDir::cleanPath(QDir::fromNativeSeparators(folder.trimmed())));
}

bool is_inside(const QString &path, const QString &root)
{
    if (path == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

// Walks the existing part of root/rel; any symbolic link on the way must lead to a place inside the
// root, otherwise writing through it would land elsewhere.
QString symlink_escape(const QString &root, const QStringList &parts)
{
    const QString canonical_root = QFileInfo(root).canonicalFilePath();
    if (canonical_root.isEmpty())
        return QString(); // the root does not exist yet: nothing below it can be a link
    QString current = root;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QFileInfo info(current);
        if (!info.isSymLink()) {
            if (!info.exists())
                return QString();
            continue;
        }
        const QString resolved = info.canonicalFilePath();
        if (resolved.isEmpty() || !is_inside(resolved, canonical_root))
            return QStringLiteral("路径经符号链接指向目标目录之外: ") + QDir::toNativeSeparators(current);
    }
    return QString();
}

struct VariableMatch
{
    QString name; // "{game}", "{disk:500}", ...
    QString folder;
    bool known = false;
};

const QRegularExpression &variable_pattern()
{
    static const QRegularExpression re(
        QStringLiteral("\\{(game|appdata|localappdata|documents|disk:(\\d+))\\}"));
    return re;
}

QString folder_of(const QRegularExpressionMatch &m, const InstallRoots &roots)
{
    const QString name = m.captured(1);
    if (name == QLatin1String("game"))
        return roots.game;
    if (name == QLatin1String("appdata"))
        return roots.appdata;
    if (name == QLatin1String("localappdata"))
        return roots.localappdata;
    if (name == QLatin1String("documents"))
        return roots.documents;
    bool ok = false;
    const qint64 gib = m.captured(2).toLongLong(&ok);
    if (!ok || !roots.disk_root)
        return QString();
    return roots.disk_root(gib);
}

} // namespace

ParsedScript parse_install_script(const QString &text)
{
    ParsedScript out;
    // Scripts arrive inside article HTML; "-&gt;" and <br> must read as "->" and line breaks.
    QString plain = strip_html(text);
    plain.remove(QLatin1Char('\r'));
    const QStringList lines = plain.split(QLatin1Char('\n'));
    static const QRegularExpression blank_before_colon(
        QStringLiteral("^(copyexcept|copyall|copy|rename|extract|delete|mkdir|run)\\s+:"),
        QRegularExpression::CaseInsensitiveOption);
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//")))
            continue;
        const QString lower = line.toLower();
        QString op;
        for (const char *word : STEP_WORDS) {
            if (lower.startsWith(QLatin1String(word) + QLatin1Char(':'))) {
                op = QLatin1String(word);
                break;
            }
        }
        auto problem = [&](const QString &message) { out.problems.append({i + 1, line, message}); };
        if (op.isEmpty()) {
            if (blank_before_colon.match(line).hasMatch())
                problem(QStringLiteral("步骤名与冒号之间不能有空格"));
            continue; // description text
        }
        QString arg = line.mid(op.size() + 1).trimmed();
        QString extra;
        const int bar = arg.indexOf(QLatin1Char('|'));
        if (bar >= 0) {
            extra = arg.mid(bar + 1).trimmed();
            arg = arg.left(bar).trimmed();
        }
        const int arrow = arg.indexOf(QLatin1String("->"));
        InstallStep step;
        step.op = op;
        step.extra = extra;
        if (arrow >= 0) {
            step.source = arg.left(arrow).trimmed();
            step.target = arg.mid(arrow + 2).trimmed();
            if (step.source.isEmpty() || step.target.isEmpty()) {
                problem(QStringLiteral("\"->\" 两侧都需要路径"));
                continue;
            }
        } else {
            if (!is_one_path_op(op)) {
                problem(QStringLiteral("%1 需要 \"源 -> 目标\" 两个路径").arg(op));
                continue;
            }
            step.source = arg;
            if (step.source.isEmpty()) {
                problem(QStringLiteral("%1 缺少路径").arg(op));
                continue;
            }
        }
        out.steps.append(step);
    }
    return out;
}

QList<InstallStep> parse_ops(const QString &text)
{
    return parse_install_script(text).steps;
}

InstallRoots InstallRoots::from_environment(const QString &game_folder, const QString &package_folder)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    InstallRoots r;
    r.game = game_folder;
    r.package = package_folder;
    r.appdata = env.value(QStringLiteral("APPDATA"));
    r.localappdata = env.value(QStringLiteral("LOCALAPPDATA"));
    const QString profile = env.value(QStringLiteral("USERPROFILE"));
    if (!profile.isEmpty())
        r.documents = clean_root(profile) + QStringLiteral("/Documents");
    r.disk_root = [](qint64 gib) -> QString {
#ifdef Q_OS_WIN
        for (char letter = 'D'; letter <= 'Z'; ++letter) {
            const QString root = QString(QLatin1Char(letter)) + QStringLiteral(":/");
            const QStorageInfo info(root);
            if (info.isValid() && info.isReady() && info.bytesAvailable() >= gib * 1024LL * 1024 * 1024)
                return root;
        }
        return QStringLiteral("C:/");
#else
        Q_UNUSED(gib)
        return QString(); // drive letters exist on Windows only
#endif
    };
    return r;
}

QString resolve_variables(const QString &path, const InstallRoots &roots)
{
    QString s;
    s.reserve(path.size());
    for (const QChar c : path) {
        const ushort u = c.unicode();
        if (u >= 1 && u <= 6)
            s += QLatin1Char('\\') + QString::number(u);
        else if (u == 7)
            s += QLatin1String("\\a");
        else if (u == 8)
            s += QLatin1String("\\b");
        else if (u == 11)
            s += QLatin1String("\\v");
        else if (u == 12)
            s += QLatin1String("\\f");
        else
            s += c;
    }
    QString out;
    int pos = 0;
    QRegularExpressionMatchIterator it = variable_pattern().globalMatch(s);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += s.mid(pos, m.capturedStart() - pos);
        const QString folder = clean_root(folder_of(m, roots));
        if (!folder.isEmpty())
            out += QDir::toNativeSeparators(folder) + QLatin1Char('\\');
        pos = m.capturedEnd();
    }
    out += s.mid(pos);
    out.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    return out;
}

QString last_component(const QString &text)
{
    QString s = text.trimmed();
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString name = s.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

ConfinedPath confine_path(const QString &text, const InstallRoots &roots, PathUse use, bool allow_root)
{
    ConfinedPath out;
    const QString raw = text.trimmed();
    QString root;
    QString rest;
    const QRegularExpressionMatch m = variable_pattern().match(raw);
    if (m.hasMatch() && m.capturedStart() == 0) {
        root = clean_root(folder_of(m, roots));
        if (root.isEmpty()) {
            out.error =
                m.captured(1) == QLatin1String("game")
                    ? QStringLiteral("没有游戏目录（未配置 Steam AppID 或未找到游戏），不能使用 {game}")
                    : QStringLiteral("%1 在此系统上不可用").arg(m.captured(0));
            return out;
        }
        if (use == PathUse::Program && root != clean_root(roots.game)) {
            out.error = QStringLiteral("只能启动安装包或游戏目录中的程序");
            return out;
        }
        rest = raw.mid(m.capturedEnd());
    } else {
        // Without a variable the path lies in the package folder; writing there is allowed too
        // (some add-ons unpack into it first), confined like every other root.
        root = clean_root(roots.package);
        if (root.isEmpty()) {
            out.error = QStringLiteral("没有安装包目录");
            return out;
        }
        rest = raw;
        // Absolute paths are refused below; the leading separator must not be stripped for them.
        if (rest.startsWith(QLatin1Char('/')) || rest.startsWith(QLatin1Char('\\'))) {
            out.error = QStringLiteral("不允许绝对路径: ") + raw;
            return out;
        }
    }
    if (variable_pattern().match(rest).hasMatch() || rest.contains(QLatin1Char('{'))) {
        out.error = QStringLiteral("目录变量只能出现在路径开头: ") + raw;
        return out;
    }
    // "{game}\Bin" and "{game}Bin" mean the same folder.
    while (rest.startsWith(QLatin1Char('/')) || rest.startsWith(QLatin1Char('\\')))
        rest.remove(0, 1);
    QString rel;
    if (!rest.isEmpty()) {
        rel = safe_entry_path(rest);
        if (rel.isEmpty()) {
            out.error = QStringLiteral("路径越出目标目录（绝对路径、盘符、UNC 或 \"..\"）: ") + raw;
            return out;
        }
    }
    if (rel.isEmpty() && !allow_root) {
        out.error = QStringLiteral("不能对整个目录执行此操作: ") + raw;
        return out;
    }
    const QStringList parts = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString escape = symlink_escape(root, parts);
    if (!escape.isEmpty()) {
        out.error = escape;
        return out;
    }
    out.ok = true;
    out.root = root;
    out.path = rel.isEmpty() ? root : root + QLatin1Char('/') + rel;
    return out;
}

} // namespace vexlo::workbench
