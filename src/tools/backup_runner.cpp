// Scheduled backup: archivers, the listing, estimate, one run, retention and the wall-clock
// schedule.
#include "backup_runner.h"

#include "archive/archiver.h"
#include "archive/builtin_archive.h"
#include "archive/process_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vexlo {

namespace {

// Makes paths comparable as plain text: absolute, without "..", doubled separators or a trailing
// slash. It does not resolve links, so two paths that reach one folder through a link still count
// as different.
QString clean_abs(const QString &p)
{
    return QDir::cleanPath(QFileInfo(p).absoluteFilePath());
}

// The slash added to `folder` keeps a sibling with a longer name out: "/data/backup" starts with
// "/data/b" but is not inside it.
bool is_inside_or_same(const QString &path, const QString &folder)
{
    const QString p = clean_abs(path);
    const QString f = clean_abs(folder);
    return p == f || p.startsWith(f + QLatin1Char('/'));
}

// Compares name endings, not the part after the last dot, so ".tar.gz" matches "a.tar.gz". Only
// the file name is lowered here; the entries must already be lower case with their dot, as
// parse_excluded_exts() returns them.
bool ext_excluded(const QString &file_name, const QStringList &excluded)
{
    const QString lower = file_name.toLower();
    for (const QString &e : excluded) {
        if (lower.endsWith(e))
            return true;
    }
    return false;
}

} // namespace

QString BackupArchiver::chooser_text() const
{
    if (kind == Builtin)
        return name + QStringLiteral(" (内置)");
    return name + QStringLiteral(" (") + QDir::toNativeSeparators(program) + QStringLiteral(")");
}

// Lists external programs first and the built-in writer last. Since the built-in entry is added
// unconditionally, the result is never empty, and its first entry is an installed archiver
// whenever one was found.
QList<BackupArchiver> detect_backup_archivers()
{
    QList<BackupArchiver> out;
    const QString seven = find_seven_zip(ArchiverCaller::Backup);
    if (!seven.isEmpty())
        out << BackupArchiver{BackupArchiver::SevenZip, QStringLiteral("7-Zip"), seven,
                              QStringLiteral(".zip")};
#ifdef Q_OS_WIN
    const QString rar = find_rar();
    if (!rar.isEmpty())
        out << BackupArchiver{BackupArchiver::Rar, QStringLiteral("WinRAR"), rar, QStringLiteral(".rar")};
#endif
    out << BackupArchiver{BackupArchiver::Builtin, QStringLiteral("内置 ZIP"), QString(),
                          QStringLiteral(".zip")};
    return out;
}

// Accepts any index: one outside the list, such as 2 in a list of one, gives the first entry, and
// an empty list gives the built-in writer. Callers need no range check.
BackupArchiver archiver_at(const QList<BackupArchiver> &list, int index)
{
    if (list.isEmpty())
        return BackupArchiver{BackupArchiver::Builtin, QStringLiteral("内置 ZIP"), QString(),
                              QStringLiteral(".zip")};
    if (index < 0 || index >= list.size())
        return list.first();
    return list.at(index);
}

// Keeps blank-separated tokens that start with a dot and have something after it, lowered and
// without repeats: ".TMP tmp . .tmp .Bak" gives ".tmp" and ".bak". Refusing a lone "." matters
// because ext_excluded() would match it against every name ending in a dot.
QStringList parse_excluded_exts(const QString &text)
{
    QStringList out;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString &token : text.split(blanks, Qt::SkipEmptyParts)) {
        if (token.startsWith(QLatin1Char('.')) && token.size() > 1 && !out.contains(token.toLower()))
            out << token.toLower();
    }
    return out;
}

namespace {

// The same text is written out in backup_name_pattern(). Change both together, or incomplete
// backups are no longer recognised by name and drop out of list_backups().
const QString INCOMPLETE_MARK = QStringLiteral("_incomplete");

// Anchored at both ends, so only names of the exact form built by backup_file_name() match.
// Retention deletes files on the strength of this pattern; loosening it would put other files in
// the output folder up for deletion.
const QRegularExpression &backup_name_pattern()
{
    static const QRegularExpression re(QStringLiteral("^backup_(\\d{8}_\\d{6})(_incomplete)?\\.(zip|rar)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

// The name is the only record of a backup's time and completeness: backup_name_time() and
// backup_name_incomplete() read them back from it. The format here and the one parsed there must
// stay equal.
QString backup_file_name(const QDateTime &when, const QString &ext, bool incomplete)
{
    return QStringLiteral("backup_") + when.toString(QStringLiteral("yyyyMMdd_HHmmss")) +
           (incomplete ? INCOMPLETE_MARK : QString()) + ext;
}

// Returns an invalid time both for a name that does not match and for digits that form no real
// date, such as month 13. list_backups() relies on this to leave such files out.
QDateTime backup_name_time(const QString &file_name)
{
    const QRegularExpressionMatch m = backup_name_pattern().match(file_name);
    if (!m.hasMatch())
        return QDateTime();
    return QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
}

bool backup_name_incomplete(const QString &file_name)
{
    const QRegularExpressionMatch m = backup_name_pattern().match(file_name);
    return m.hasMatch() && !m.captured(2).isEmpty();
}

// Swaps the last extension for ".txt", so "x_incomplete.zip" gives "x_incomplete.txt". Both the
// writer of the list and apply_retention() derive the name here, which lets the list be deleted
// along with its archive.
QString backup_skipped_list_name(const QString &archive_name)
{
    const int dot = archive_name.lastIndexOf(QLatin1Char('.'));
    return (dot > 0 ? archive_name.left(dot) : archive_name) + QStringLiteral(".txt");
}

// Shows at most `cap` entries and then the number left over: with 5 skipped and a cap of 3, three
// are listed and the last line says 2 more. The headline always carries the full count.
QString skipped_summary(const QList<BackupSkip> &skipped, int cap)
{
    QString text = QStringLiteral("⚠ 备份不完整：%1 项未能备份").arg(skipped.size());
    const int shown = qMin<int>(cap, skipped.size());
    for (int i = 0; i < shown; ++i) {
        const BackupSkip &k = skipped.at(i);
        text += QStringLiteral("\n    · ") + QDir::toNativeSeparators(k.path) + QStringLiteral("（") +
                k.reason + QStringLiteral("）");
    }
    if (skipped.size() > shown)
        text += QStringLiteral("\n    …还有 %1 个").arg(skipped.size() - shown);
    return text;
}

// ---------------------------------------------------------------- listing

namespace {

enum class NodeKind { Missing, Folder, File, Link, Fifo, Socket, Device, Other };

// A default Node means Missing, so a failed inspect() needs no separate error flag.
struct Node
{
    NodeKind kind = NodeKind::Missing;
    qint64 size = 0;
    qint64 mtime = 0;
    bool executable = false;
};

// The entry itself, never what a link points to: lstat on Unix.
Node inspect(const QString &path)
{
    Node n;
#ifdef Q_OS_UNIX
    // When lstat fails for whatever reason, the node stays Missing. walk() then passes over the
    // entry silently, while a source chosen by the user is reported as not existing.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return n;
    n.size = st.st_size;
    n.mtime = qint64(st.st_mtime);
    n.executable = (st.st_mode & S_IXUSR) != 0;
    if (S_ISLNK(st.st_mode))
        n.kind = NodeKind::Link;
    else if (S_ISDIR(st.st_mode))
        n.kind = NodeKind::Folder;
    else if (S_ISREG(st.st_mode))
        n.kind = NodeKind::File;
    else if (S_ISFIFO(st.st_mode))
        n.kind = NodeKind::Fifo;
    else if (S_ISSOCK(st.st_mode))
        n.kind = NodeKind::Socket;
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        n.kind = NodeKind::Device;
    else
        n.kind = NodeKind::Other;
#else
    const QFileInfo fi(path);
    // Links are tested before existence because exists() follows a link: a link with a missing
    // target would otherwise be taken for Missing and vanish without being recorded.
    if (fi.isSymbolicLink() || fi.isJunction())
        n.kind = NodeKind::Link;
    else if (!fi.exists())
        return n;
    else if (fi.isDir())
        n.kind = NodeKind::Folder;
    else if (fi.isFile())
        n.kind = NodeKind::File;
    else
        n.kind = NodeKind::Other;
    n.size = fi.size();
    n.mtime = fi.lastModified().toSecsSinceEpoch();
    n.executable = fi.isExecutable();
#endif
    return n;
}

#ifdef Q_OS_UNIX
// The link's own text, so that a relative link stays relative in the archive.
QString link_text(const QString &path)
{
    QByteArray buf(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf.data(), size_t(buf.size()));
    // readlink() neither terminates the text nor reports truncation, so a result that fills the
    // buffer may be cut short. It is treated as unreadable, and the empty text makes walk() record
    // the link as skipped.
    if (n < 0 || n >= buf.size())
        return QString();
    return QFile::decodeName(buf.left(int(n)));
}
#endif

QString skip_reason(NodeKind kind)
{
    switch (kind) {
    case NodeKind::Fifo:
        return QStringLiteral("命名管道，已跳过");
    case NodeKind::Socket:
        return QStringLiteral("套接字，已跳过");
    case NodeKind::Device:
        return QStringLiteral("设备文件，已跳过");
    case NodeKind::Link:
        return QStringLiteral("链接，未跟随，已跳过");
    default:
        return QStringLiteral("特殊文件，已跳过");
    }
}

// A line break in a name cannot be handed over in a list file.
bool name_listable(const QString &name)
{
    return !name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('\r'));
}

// Fills a BackupListing by walking one source at a time. It holds a reference to the options and a
// pointer to the listing, so both must outlive it. Every entry that cannot be backed up goes
// through skip(), since any recorded skip later makes the backup incomplete.
class SourceWalker
{
public:
    SourceWalker(const BackupListOptions &options, BackupListing *out) : m_opt(options), m_out(out)
    {
        if (!options.out_dir.isEmpty())
            m_out_dir = clean_abs(options.out_dir);
    }

    // False when cancelled.
    bool walk(const QString &dir, const QString &rel, BackupGroup &group)
    {
        // Hidden and system entries are asked for explicitly, as QDir leaves them out by default
        // and they would be missing without notice. Sorting by name gives the listing a stable
        // order.
        const QStringList names = QDir(dir).entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString &name : names) {
            // The flag is checked for every entry, so a cancel takes effect even within one huge
            // folder. The false result passes up through all levels of the recursion.
            if (m_opt.cancel && m_opt.cancel->load())
                return false;
            const QString path = dir + QLatin1Char('/') + name;
            // `path` is where the entry lies on disk, `child` its place below the source. For the
            // source "/data", the file "/data/a/b.txt" gets the child name "a/b.txt".
            const QString child = rel.isEmpty() ? name : rel + QLatin1Char('/') + name;
            // Keeps earlier backups out of the new one. Plain comparison is enough because `dir`
            // starts as a cleaned absolute path and grows by one name per level, the same form as
            // m_out_dir.
            if (!m_out_dir.isEmpty() && path == m_out_dir)
                continue;
            const Node n = inspect(path);
            if (n.kind == NodeKind::Missing)
                continue; // gone since the folder was read
            if (!name_listable(name)) {
                skip(path, QStringLiteral("名称含换行符，无法备份"));
                continue;
            }
            switch (n.kind) {
            case NodeKind::Folder: {
                // Folders left out by this option and files left out by extension are not recorded
                // as skipped: they are wanted omissions and must not make the backup incomplete.
                if (m_opt.skip_dot_folders && name.startsWith(QLatin1Char('.')))
                    break;
                if (!QDir(path).isReadable()) {
                    // Its content would silently be missing.
                    skip(path, QStringLiteral("无法读取的文件夹"));
                    break;
                }
                BackupItem item;
                item.kind = BackupItem::Folder;
                item.rel = child;
                item.mtime = n.mtime;
                // Judged by what lies on disk, before any filter: a folder that holds only
                // excluded files is not empty. run_external() depends on this, since it hands
                // folders to 7-Zip by name only when this flag is set, and 7-Zip would walk a
                // non-empty one by itself.
                item.empty_folder =
                    QDir(path)
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                        .isEmpty();
                // The folder is added before its content, so a parent always precedes its children
                // in the group.
                add(group, item);
                if (!walk(path, child, group))
                    return false;
                break;
            }
            case NodeKind::File:
                if (ext_excluded(name, m_opt.excluded_exts))
                    break;
                add_file(group, path, child, n);
                break;
            case NodeKind::Link: {
#ifdef Q_OS_UNIX
                BackupItem item;
                item.kind = BackupItem::Link;
                item.rel = child;
                item.link_target = link_text(path);
                item.mtime = n.mtime;
                if (item.link_target.isEmpty())
                    skip(path, QStringLiteral("无法读取链接"));
                else
                    add(group, item);
#else
                skip(path, skip_reason(n.kind));
#endif
                break;
            }
            default:
                skip(path, skip_reason(n.kind));
                break;
            }
        }
        return true;
    }

    // Tests readability before counting, so `files` and `bytes` cover only what is expected to be
    // packed. The extension filter sits in walk(), not here, so the listing keeps a file that the
    // user named directly as a source.
    void add_file(BackupGroup &group, const QString &path, const QString &rel, const Node &n)
    {
        if (m_opt.readable && !m_opt.readable(path)) {
            skip(path, QStringLiteral("无法读取"));
            return;
        }
        BackupItem item;
        item.kind = BackupItem::File;
        item.rel = rel;
        item.size = n.size;
        item.mtime = n.mtime;
        item.executable = n.executable;
        add(group, item);
        ++m_out->files;
        m_out->bytes += n.size;
    }

    void skip(const QString &path, const QString &reason)
    {
        m_out->skipped << BackupSkip{path, reason};
    }

private:
    // The one place that appends to a group, which keeps `entries` in step with the items. run()
    // uses that count to tell whether there is anything to back up.
    void add(BackupGroup &group, const BackupItem &item)
    {
        group.items << item;
        ++m_out->entries;
    }

    const BackupListOptions &m_opt;
    BackupListing *m_out;
    QString m_out_dir;
};

} // namespace

bool backup_file_readable(const QString &path)
{
    QFile f;
    return open_regular_file(&f, path);
}

// Turns each source folder into a group of its own and gathers single files into one group per
// parent folder. A group has one base because 7-Zip is run once per group with that base as its
// working directory. Missing or unsuitable sources are recorded as skipped and do not stop the
// listing; a cancel returns what was gathered so far with `cancelled` set.
BackupListing list_backup_sources(const QStringList &sources, const BackupListOptions &options)
{
    BackupListing out;
    SourceWalker walker(options, &out);
    QList<BackupGroup> file_groups; // single files, by their folder
    for (const QString &src : sources) {
        if (options.cancel && options.cancel->load()) {
            out.cancelled = true;
            return out;
        }
        const QString abs = clean_abs(src);
        // The chosen source itself may be a link: the user named it, so it is taken as what it
        // points to; only links found inside are kept as links.
        const QFileInfo fi(abs);
        if (fi.isDir()) {
            if (!QDir(abs).isReadable()) {
                walker.skip(abs, QStringLiteral("无法读取的文件夹"));
                continue;
            }
            BackupGroup group;
            group.base = abs;
            group.top = fi.fileName();
            if (!walker.walk(abs, QString(), group)) {
                out.cancelled = true;
                return out;
            }
            // Because of this count, an empty source folder still gives one entry, and the
            // built-in writer makes an archive that holds just the folder.
            ++out.entries; // the folder itself (the built-in writer's top level)
            out.groups << group;
            continue;
        }
        // canonicalFilePath() is empty for a link whose target is gone. The empty path becomes a
        // Missing node and is reported as not existing, under the path the user chose.
        const QString real = fi.isSymLink() ? fi.canonicalFilePath() : abs;
        const Node n = real.isEmpty() ? Node() : inspect(real);
        if (n.kind == NodeKind::Missing) {
            walker.skip(abs, QStringLiteral("不存在"));
            continue;
        }
        if (n.kind != NodeKind::File) {
            walker.skip(abs, skip_reason(n.kind));
            continue;
        }
        const QFileInfo real_info(real);
        const QString base = real_info.absolutePath();
        auto it = std::find_if(file_groups.begin(), file_groups.end(),
                               [&](const BackupGroup &g) { return g.base == base; });
        if (it == file_groups.end()) {
            file_groups << BackupGroup{base, QString(), {}};
            // The iterator is taken again after the append, which may have moved the list's
            // storage.
            it = file_groups.end() - 1;
        }
        walker.add_file(*it, real, real_info.fileName(), n);
    }
    // A group is created before its first file passes the readability test, so it can end up
    // empty; such groups are dropped here.
    for (const BackupGroup &g : qAsConst(file_groups)) {
        if (!g.items.isEmpty())
            out.groups << g;
    }
    return out;
}

// Extracts the files 7-Zip could not read from its console output. The line "a.txt : errno=13 :
// Permission denied" gives the name "a.txt" and the reason "Permission denied". Names come back as
// printed; run_external() turns them into full paths.
QList<BackupSkip> parse_seven_zip_warnings(const QByteArray &output)
{
    QList<BackupSkip> out;
    const QString text = QString::fromUtf8(output);
    static const QRegularExpression line_break(QStringLiteral("[\r\n]"));
    static const QRegularExpression errno_part(QStringLiteral("^errno=\\d+ : "));
    bool in_block = false;
    for (const QString &raw : text.split(line_break)) {
        const QString t = raw.trimmed();
        // "Scan WARNINGS for files and folders:" (found while listing) and "WARNINGS for files:"
        // (could not be opened or read) open a block of "<name> : <reason>" lines.
        if (t.contains(QLatin1String("WARNINGS for files"))) {
            in_block = true;
            continue;
        }
        if (!in_block || t.isEmpty())
            continue;
        // A dashed line ends the block; later lines that happen to contain " : " are then not
        // taken for file names until another heading opens a block.
        if (t.startsWith(QLatin1String("----"))) {
            in_block = false;
            continue;
        }
        if (t.startsWith(QLatin1String("WARNING")) || t.startsWith(QLatin1String("Scan WARNINGS")))
            continue;
        // The errno marker is looked for first because it separates more reliably than a bare " :
        // ", which may also occur in the name or the reason. Without it, the last " : " is taken
        // as the separator.
        int at = raw.indexOf(QLatin1String(" : errno="));
        if (at < 0)
            at = raw.lastIndexOf(QLatin1String(" : "));
        if (at <= 0)
            continue;
        // Cut from the untrimmed line, so blanks at the start of a file name survive. The reason
        // starts 3 characters further on, past " : ".
        const QString name = raw.left(at);
        QString reason = raw.mid(at + 3).trimmed();
        reason.remove(errno_part);
        // One file can be reported both while scanning and while opening; only its first report is
        // kept, so the count of missed items is not inflated.
        if (std::none_of(out.cbegin(), out.cend(), [&](const BackupSkip &k) { return k.path == name; }))
            out << BackupSkip{name, QStringLiteral("7-Zip 未能读取：") + reason};
    }
    return out;
}

BackupRunner::BackupRunner(const BackupArchiver &tool, const QString &out_dir,
                           const QStringList &include_paths, const QStringList &excluded_exts)
    : m_tool(tool), m_out_dir(out_dir), m_includes(include_paths), m_excluded(excluded_exts)
{
}

// Settles the overlap between sources and output folder. A source inside the output folder is
// dropped, as it would pack the backups themselves. A source that contains the output folder
// stays, and the folder's relative path is returned for exclusion: "/data" with output "/data/b"
// gives "b". Both output lists may be null, and an empty `out_dir` turns these checks off.
QStringList BackupRunner::plan_sources(const QStringList &include_paths, const QString &out_dir,
                                       QStringList *dropped, QStringList *inner_out)
{
    QStringList kept;
    for (const QString &src : include_paths) {
        if (src.trimmed().isEmpty())
            continue;
        if (!out_dir.isEmpty() && is_inside_or_same(src, out_dir)) {
            if (dropped)
                *dropped << src;
            continue;
        }
        kept << src;
        if (inner_out && !out_dir.isEmpty() && QFileInfo(src).isDir() && is_inside_or_same(out_dir, src)) {
            const QString rel = QDir(clean_abs(src)).relativeFilePath(clean_abs(out_dir));
            if (!rel.isEmpty() && rel != QLatin1String(".") && !inner_out->contains(rel))
                *inner_out << rel;
        }
    }
    return kept;
}

BackupListOptions BackupRunner::list_options(bool check_reading, const std::atomic_bool *cancel) const
{
    BackupListOptions o;
    o.excluded_exts = m_excluded;
    o.out_dir = m_out_dir;
    // The built-in writer leaves folders named ".*" out; 7-Zip has always packed them.
    o.skip_dot_folders = m_tool.kind == BackupArchiver::Builtin;
    // Without `check_reading` the callback stays unset and add_file() opens no file, which keeps
    // an estimate quick. A `readable` set on the runner replaces the normal check.
    if (check_reading)
        o.readable = readable ? readable : std::function<bool(const QString &)>(backup_file_readable);
    o.cancel = cancel;
    return o;
}

// Uses the same sources and filters as a run but no reading test, so unreadable files are counted
// too. After a cancel it returns the totals reached so far, with nothing in the result to say so.
SizeEstimate BackupRunner::estimate_total_size(const std::atomic_bool *cancel) const
{
    const QStringList sources = plan_sources(m_includes, m_out_dir, nullptr, nullptr);
    const BackupListing listing = list_backup_sources(sources, list_options(false, cancel));
    SizeEstimate est;
    est.bytes = listing.bytes;
    est.files = listing.files;
    return est;
}

// Checks that a finished archive can be opened again. A RAR is tested by the given program, with
// up to 5 minutes allowed; without a program only a size above 100 bytes can be asked for. Other
// files must begin like a ZIP and have a listing that can be read.
bool backup_archive_opens(const QString &path, const QString &rar_program)
{
    if (path.endsWith(QLatin1String(".rar"), Qt::CaseInsensitive)) {
        if (rar_program.isEmpty())
            return QFileInfo(path).size() > 100;
        ProcessCommand cmd;
        cmd.program = rar_program;
        cmd.arguments =
            QStringList{QStringLiteral("t"), QStringLiteral("-idq"), QDir::toNativeSeparators(path)};
        cmd.timeout_ms = 300000;
        cmd.low_priority = true;
        return run_process(cmd).exited_with(0);
    }
    // A ZIP begins with a local header (or, empty, with the end record); a block of zeros would
    // otherwise pass as an empty TAR.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray magic = f.read(4);
    f.close();
    if (magic != QByteArray("PK\x03\x04", 4) && magic != QByteArray("PK\x05\x06", 4))
        return false;
    QStringList names;
    QString error;
    return list_builtin(path, &names, &error);
}

namespace {

QString seven_zip_list_line(const QString &rel)
{
    // Quoted, 7-Zip keeps leading and trailing blanks and inner quotes of a name.
    return QLatin1Char('"') + QDir::toNativeSeparators(rel) + QLatin1Char('"');
}

// An incomplete archive gets its mark in the name and the full list of what it misses beside it.
bool mark_incomplete(BackupResult &res, const QDateTime &when, const QString &ext)
{
    const QFileInfo fi(res.archive);
    // `when` must be the time the archive was named with, possibly moved on from the start of the
    // run. The marked name then keeps its timestamp, and run() has already made sure it is free.
    const QString marked = fi.dir().filePath(backup_file_name(when, ext, true));
    if (!QFile::rename(res.archive, marked))
        return false;
    res.archive = marked;
    // Written after the rename because its name comes from the marked archive. Failure to write it
    // does not fail the marking: the archive's name already says that it is incomplete. QSaveFile
    // puts the list in place only on commit, so no half-written list is left behind.
    QSaveFile list(fi.dir().filePath(backup_skipped_list_name(QFileInfo(marked).fileName())));
    if (list.open(QIODevice::WriteOnly | QIODevice::Text)) {
        QByteArray text =
            QStringLiteral("此备份不完整，以下 %1 项未能备份：\n").arg(res.skipped.size()).toUtf8();
        for (const BackupSkip &k : qAsConst(res.skipped))
            text += (QDir::toNativeSeparators(k.path) + QLatin1Char('\t') + k.reason + QLatin1Char('\n'))
                        .toUtf8();
        list.write(text);
        if (!list.commit())
            res.log << QStringLiteral("⚠ 无法写入未备份文件清单：") + list.fileName();
    }
    return true;
}

} // namespace

// Performs one backup in a fixed order: check the output folder, list the sources, choose a free
// name, write and verify the archive, then mark it if anything was missed. Problems come back in
// the result: `error` for a failed run, `skipped` for a backup that exists but lacks files.
BackupResult BackupRunner::run(const QDateTime &started, const std::atomic_bool *cancel) const
{
    BackupResult res;
    if (m_out_dir.trimmed().isEmpty()) {
        res.error = QStringLiteral("未设置输出目录");
        return res;
    }
    if (!QDir().mkpath(m_out_dir)) {
        res.error = QStringLiteral("无法创建输出目录：") + m_out_dir;
        return res;
    }
    QStringList dropped, inner;
    const QStringList sources = plan_sources(m_includes, m_out_dir, &dropped, &inner);
    for (const QString &d : dropped)
        res.log << QStringLiteral("⚠ 已跳过（位于输出目录中）：") + d;
    if (sources.isEmpty()) {
        res.error = QStringLiteral("没有可备份的文件或文件夹");
        return res;
    }
    // WinRAR walks the sources itself, so no listing is made for it and the skipped list starts
    // empty. Whatever it misses shows up only through its exit code.
    const bool own_listing = m_tool.kind != BackupArchiver::Rar;
    BackupListing listing;
    if (own_listing) {
        listing = list_backup_sources(sources, list_options(true, cancel));
        if (listing.cancelled) {
            res.cancelled = true;
            res.error = QStringLiteral("已取消");
            return res;
        }
        res.skipped = listing.skipped;
        // Tells "nothing there" from "nothing readable": the error is the same, but the log then
        // names what was skipped and why.
        if (listing.entries == 0) {
            if (!res.skipped.isEmpty())
                res.log << skipped_summary(res.skipped);
            res.error = QStringLiteral("没有可备份的文件或文件夹");
            return res;
        }
    }
    // Two runs within one second would meet on one name: the later one takes the next free second.
    auto taken = [&](const QDateTime &t) {
        return QFileInfo::exists(QDir(m_out_dir).filePath(backup_file_name(t, m_tool.ext))) ||
               QFileInfo::exists(QDir(m_out_dir).filePath(backup_file_name(t, m_tool.ext, true)));
    };
    QDateTime when = started;
    // `taken` looks at the plain and the marked name, because an incomplete backup has been
    // renamed and its plain name looks free. If seconds :00 and :01 are in use, the run gets :02.
    // After 60 steps without a free name the run gives up rather than overwrite a backup.
    for (int i = 0; i < 60 && taken(when); ++i)
        when = when.addSecs(1);
    const QString path = QDir(m_out_dir).filePath(backup_file_name(when, m_tool.ext));
    if (taken(when)) {
        res.error = QStringLiteral("同名备份已存在：") + path;
        return res;
    }
    res.archive = path;

    if (m_tool.kind == BackupArchiver::Builtin) {
        QList<ZipListEntry> entries;
        for (const BackupGroup &g : qAsConst(listing.groups)) {
            // Files from a source folder are stored under the folder's name: base "/data/photos"
            // and item "a/b.jpg" become "photos/a/b.jpg". Groups of single files have no `top`, so
            // their files lie at the archive's root.
            const QString prefix = g.top.isEmpty() ? QString() : g.top + QLatin1Char('/');
            if (!g.top.isEmpty())
                entries << ZipListEntry{ZipListEntry::Folder,
                                        g.base,
                                        g.top,
                                        QString(),
                                        false,
                                        0,
                                        QFileInfo(g.base).lastModified().toSecsSinceEpoch()};
            for (const BackupItem &it : g.items) {
                const ZipListEntry::Kind kind = it.kind == BackupItem::Folder ? ZipListEntry::Folder
                                                : it.kind == BackupItem::Link ? ZipListEntry::Link
                                                                              : ZipListEntry::File;
                entries << ZipListEntry{kind,
                                        g.base + QLatin1Char('/') + it.rel,
                                        prefix + it.rel,
                                        it.link_target,
                                        it.executable,
                                        it.size,
                                        it.mtime};
            }
        }
        ZipWriteOptions opt;
        opt.cancel = cancel;
        const ZipWriteResult w = write_zip_entries(path, entries, opt);
        if (!w.ok) {
            res.cancelled = w.cancelled;
            res.error = w.cancelled ? QStringLiteral("已取消") : w.error.left(200);
            // A cancelled or failed write must leave no file under a valid backup name, since
            // list_backups() would count it as a complete backup.
            QFile::remove(path);
            return res;
        }
        if (!backup_archive_opens(path)) {
            QFile::remove(path);
            res.error = QStringLiteral("生成的压缩包无法打开");
            return res;
        }
        // A file can become unreadable between the listing and the writing. Those reported by the
        // writer join the listing's own skips and make the backup incomplete as well.
        for (const QString &p : w.unreadable)
            res.skipped << BackupSkip{p, QStringLiteral("无法读取")};
        res.size = w.size;
        res.ok = true;
    } else {
        const BackupResult ext = run_external(path, listing, inner, cancel);
        res.log << ext.log;
        // Appended, not assigned: `res.skipped` already holds what the listing could not take.
        res.skipped << ext.skipped;
        if (!ext.ok) {
            res.cancelled = ext.cancelled;
            res.error = ext.error;
            return res;
        }
        res.size = ext.size;
        res.ok = true;
    }
    if (!res.skipped.isEmpty()) {
        res.incomplete = true;
        if (!mark_incomplete(res, when, m_tool.ext)) {
            // An unmarked archive would be taken for a complete one after a restart.
            QFile::remove(path);
            res.ok = false;
            res.log << skipped_summary(res.skipped);
            res.error = QStringLiteral("无法将不完整的备份标记为不完整：") + path;
        }
    }
    return res;
}

// Packs with WinRAR in one run or with 7-Zip in one run per group, all into the same archive, and
// verifies the file at the end. It leaves naming and marking to run(), which combines the skips
// returned here with those of the listing.
BackupResult BackupRunner::run_external(const QString &path, const BackupListing &listing,
                                        const QStringList &inner, const std::atomic_bool *cancel) const
{
    BackupResult res;
    auto discard = [&]() {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".tmp"));
    };
    const QString rar_program = m_tool.kind == BackupArchiver::Rar ? m_tool.program : QString();
    // One run of the archiver; false (with the error set) when the backup has failed.
    auto run_once = [&](const QStringList &args, const QString &working_dir, int timeout, QByteArray *output,
                        bool *warned) {
        ProcessCommand cmd;
        cmd.program = m_tool.program;
        cmd.arguments = args;
        cmd.working_dir = working_dir;
        cmd.timeout_ms = timeout;
        // The error channel is merged into the output so that parse_seven_zip_warnings() sees
        // warnings whichever channel they were printed to.
        cmd.merge_channels = true;
        cmd.low_priority = true;
        const ProcessOutcome o = run_process(cmd, cancel);
        if (!o.started) {
            res.error = m_tool.name + QStringLiteral(" 无法启动");
            return false;
        }
        if (o.cancelled) {
            discard();
            res.cancelled = true;
            res.error = QStringLiteral("已取消");
            return false;
        }
        if (o.timed_out) {
            discard();
            res.error = m_tool.name + QStringLiteral(" 超时（%1 秒）已停止").arg(timeout_ms / 1000);
            return false;
        }
        // Both programs use exit code 1 for a warning: an archive was written, but files may be
        // missing from it. That is passed on through `warned`; any other code except 0 fails the
        // backup.
        if (!o.exited_with(0) && !o.exited_with(1)) {
            discard();
            res.error = backup_error_text(m_tool.name) + QStringLiteral("（返回码 %1）").arg(o.exit_code);
            return false;
        }
        *warned = o.exited_with(1);
        *output = o.std_out;
        return true;
    };

    // Started once for the whole backup, so that all 7-Zip runs share one time allowance instead
    // of each getting the full `timeout_ms`.
    QElapsedTimer clock;
    clock.start();
    if (m_tool.kind == BackupArchiver::Rar) {
        QStringList args =
            rar_backup_args(path, plan_sources(m_includes, m_out_dir, nullptr, nullptr), m_excluded);
        for (const QString &rel : inner)
            args.insert(1, QStringLiteral("-x") + QDir::toNativeSeparators(rel));
        QByteArray output;
        bool warned = false;
        if (!run_once(args, QString(), timeout_ms, &output, &warned))
            return res;
        // WinRAR's output is not searched for file names. One general entry stands for the unknown
        // losses and is enough to have the backup marked incomplete.
        if (warned)
            res.skipped << BackupSkip{path,
                                      QStringLiteral("WinRAR 报告警告（返回码 1），部分文件可能未备份")};
    } else {
        // Holds the list files for 7-Zip and deletes itself with them when this branch is left, on
        // the error returns too.
        QTemporaryDir lists;
        if (!lists.isValid()) {
            res.error = QStringLiteral("无法创建临时文件：") + lists.errorString();
            return res;
        }
        int runs = 0;
        for (int gi = 0; gi < listing.groups.size(); ++gi) {
            const BackupGroup &g = listing.groups.at(gi);
            // Files and links by name; a folder only when it is empty, since 7-Zip walks a named
            // folder itself (and would open whatever is inside).
            QByteArray text;
            for (const BackupItem &it : g.items) {
                if (it.kind != BackupItem::Folder || it.empty_folder)
                    text += seven_zip_list_line(it.rel).toUtf8() + '\n';
            }
            // A group whose folders all have content but whose files were all filtered out gives
            // no lines. It is passed over, as there is nothing to name to 7-Zip.
            if (text.isEmpty())
                continue;
            const QString list_path = lists.filePath(QStringLiteral("list_%1.txt").arg(gi));
            QFile lf(list_path);
            if (!lf.open(QIODevice::WriteOnly) || lf.write(text) != text.size()) {
                discard();
                res.error = QStringLiteral("无法写入文件清单：") + lf.errorString();
                return res;
            }
            // Closed before 7-Zip starts, so that the buffered text is on disk when the other
            // process reads it.
            lf.close();
            QStringList args = seven_zip_backup_args(path, {}, m_excluded);
            // The output folder inside a source is left out by its path relative to that source.
            for (const QString &rel : inner)
                args.insert(1, QStringLiteral("-x!") + QDir::toNativeSeparators(rel));
            // Links stay links, names in the list are names rather than patterns, and the list is
            // UTF-8.
            args << QStringLiteral("-snl") << QStringLiteral("-spd") << QStringLiteral("-scsUTF-8")
                 << QStringLiteral("@") + QDir::toNativeSeparators(list_path);
            // What remains of the shared allowance, but at least one second: with a timeout of
            // 60000 ms and 59800 ms gone, the run gets 1000 ms, not 200. The lower bound also
            // prevents a zero or negative timeout.
            const int left = int(qMax<qint64>(1000, timeout_ms - clock.elapsed()));
            QByteArray output;
            bool warned = false;
            if (!run_once(args, g.base, left, &output, &warned))
                return res;
            ++runs;
            if (warned) {
                QList<BackupSkip> missed = parse_seven_zip_warnings(output);
                // 7-Zip ran inside g.base and was given relative names, so its reports are
                // relative too. Joined to the base, they take the same full form as the paths
                // skipped by the listing.
                for (BackupSkip &k : missed)
                    k.path = QDir::cleanPath(g.base + QLatin1Char('/') + QDir::fromNativeSeparators(k.path));
                // A warning whose text could not be parsed still has to count. Without this entry
                // `skipped` could stay empty and the archive would pass as complete.
                if (missed.isEmpty())
                    missed << BackupSkip{g.base,
                                         QStringLiteral("7-Zip 报告警告（返回码 1），部分文件未能读取")};
                res.skipped << missed;
            }
        }
        // Reached, for example, when the only source is an empty folder: the listing counts the
        // folder itself, but its group holds no item to name, so 7-Zip was never started.
        if (runs == 0) {
            res.error = QStringLiteral("没有可备份的文件或文件夹");
            return res;
        }
    }
    const QFileInfo fi(path);
    // A good exit code alone is not trusted: the file must exist, be larger than 100 bytes and
    // open again. Otherwise it is deleted, so it can never count as a backup in retention.
    if (!fi.isFile() || fi.size() <= 100 || !backup_archive_opens(path, rar_program)) {
        discard();
        res.error = backup_error_text(m_tool.name) + QStringLiteral("（压缩包无效）");
        return res;
    }
    res.size = fi.size();
    res.ok = true;
    return res;
}

// Finds backups by name alone and returns them oldest first, with the name deciding between equal
// times. plan_retention() depends on that order. The time comes from the name, not from the file's
// modification time, so copying a backup does not change its age.
QList<BackupFile> list_backups(const QString &dir)
{
    QList<BackupFile> out;
    const QFileInfoList list = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &fi : list) {
        const QDateTime t = backup_name_time(fi.fileName());
        if (t.isValid())
            out << BackupFile{fi.fileName(), t, fi.size(), !backup_name_incomplete(fi.fileName())};
    }
    std::stable_sort(out.begin(), out.end(), [](const BackupFile &a, const BackupFile &b) {
        return a.time != b.time ? a.time < b.time : a.name < b.name;
    });
    return out;
}

// Decides which backups to delete without touching the disk. `files` must be sorted oldest first.
// The count limit is applied first, then the size cap to what is left. Both are goals, not
// guarantees: the file just written and the newest complete backup are never chosen.
RetentionPlan plan_retention(const QList<BackupFile> &files, int keep_count, qint64 cap_bytes,
                             const QString &just_written)
{
    RetentionPlan plan;
    QList<BackupFile> left = files; // oldest first
    // A count of zero or less is treated as 1.
    const int keep = qMax(1, keep_count);
    // The newest complete backup: the one just written when it is complete (the clock may have been
    // set back), else the latest complete one by name.
    QString newest_complete;
    // Since the files are sorted oldest first, the last complete one met is the latest.
    for (const BackupFile &f : left) {
        if (f.complete)
            newest_complete = f.name;
    }
    for (const BackupFile &f : left) {
        if (f.name == just_written && f.complete)
            newest_complete = f.name;
    }
    auto protected_file = [&](const BackupFile &f) {
        return f.name == just_written || f.name == newest_complete;
    };
    auto complete_count = [&] {
        return int(std::count_if(left.cbegin(), left.cend(), [](const BackupFile &f) { return f.complete; }));
    };
    // The oldest deletable backup of the wanted kind, or -1.
    auto oldest = [&](bool complete) {
        for (int i = 0; i < left.size(); ++i) {
            if (left.at(i).complete == complete && !protected_file(left.at(i)))
                return i;
        }
        return -1;
    };
    auto remove_at = [&](int i) {
        plan.remove << left.at(i).name;
        left.removeAt(i);
    };
    // Count: incomplete backups go first; a complete one only while more than `keep` complete ones
    // remain, so an incomplete backup never takes a complete one's place.
    while (left.size() > keep) {
        // With a limit of 2 and two complete backups followed by an incomplete one just written,
        // the incomplete one is protected and the complete ones do not exceed the limit. Nothing
        // can be chosen, the loop breaks, and three files stay.
        int i = oldest(false);
        if (i < 0 && complete_count() > keep)
            i = oldest(true);
        if (i < 0)
            break;
        remove_at(i);
    }
    if (cap_bytes > 0) {
        // Size: the same order; a complete backup only while the complete ones alone exceed the cap.
        qint64 total = 0, complete_total = 0;
        for (const BackupFile &f : left) {
            total += f.size;
            if (f.complete)
                complete_total += f.size;
        }
        // With a cap of 100 and complete 60, incomplete 30 and a complete 50 just written, the
        // total is 140. The incomplete one goes first (110 left), then the 60, as the complete
        // ones alone make 110. If the complete ones fit the cap, the loop stops even while the
        // total is above it.
        while (total > cap_bytes) {
            int i = oldest(false);
            if (i < 0 && complete_total > cap_bytes)
                i = oldest(true);
            if (i < 0)
                break;
            // The sizes are subtracted before the removal, because afterwards index `i` refers to
            // a different file or to none.
            total -= left.at(i).size;
            if (left.at(i).complete)
                complete_total -= left.at(i).size;
            remove_at(i);
        }
        // Set only when the new backup is larger than the cap by itself, a case that no deletion
        // of older files can cure.
        for (const BackupFile &f : left) {
            if (f.name == just_written && f.size > cap_bytes)
                plan.newest_exceeds_cap = true;
        }
    }
    // Files were chosen in order of kind and limit; sorting brings the list back to oldest first.
    std::sort(plan.remove.begin(), plan.remove.end(), [&](const QString &a, const QString &b) {
        return backup_name_time(a) != backup_name_time(b) ? backup_name_time(a) < backup_name_time(b) : a < b;
    });
    return plan;
}

RetentionOutcome apply_retention(const QString &dir, int keep_count, bool cap_enabled, int cap_mb,
                                 const QString &just_written)
{
    RetentionOutcome out;
    if (!QFileInfo(dir).isDir())
        return out;
    // Widened before multiplying: 2048 MB is 2147483648 bytes, one more than an int can hold. Zero
    // stands for no cap and makes plan_retention() leave out the size step.
    const qint64 cap = cap_enabled ? qint64(cap_mb) * 1024 * 1024 : 0;
    const RetentionPlan plan = plan_retention(list_backups(dir), keep_count, cap, just_written);
    out.newest_exceeds_cap = plan.newest_exceeds_cap;
    for (const QString &name : plan.remove) {
        if (QFile::remove(QDir(dir).filePath(name))) {
            ++out.deleted;
            // The list of missed files goes only after its archive is really gone, so an archive
            // that could not be deleted keeps its explanation. The list is not included in
            // `deleted`.
            if (backup_name_incomplete(name))
                QFile::remove(QDir(dir).filePath(backup_skipped_list_name(name)));
        } else {
            out.failed << name;
        }
    }
    return out;
}

BackupSchedule::BackupSchedule(Clock clock) : m_clock(std::move(clock)) {}

// The schedule uses wall-clock time as milliseconds since the epoch. Time zones therefore do not
// matter, and a due time can be stored and handed to resume() later. A clock given to the
// constructor replaces the system's.
QDateTime BackupSchedule::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

// The first backup is due one full interval from now, not at once. An interval below 1 s is raised
// to 1 s.
void BackupSchedule::start(int interval_s)
{
    m_running = true;
    m_interval_s = qMax(1, interval_s);
    m_next_due = now().toMSecsSinceEpoch() + qint64(m_interval_s) * 1000;
}

// Takes up a stored due time and returns true if it has already passed, meaning a backup was
// missed. With an interval of 600 s, a time 300 s ahead is kept and one 5000 s ahead becomes 600
// s. A past time is kept, so due() is true at once. Zero or less means none stored and starts a
// full interval.
bool BackupSchedule::resume(int interval_s, qint64 next_due_ms)
{
    m_running = true;
    m_interval_s = qMax(1, interval_s);
    const qint64 n = now().toMSecsSinceEpoch();
    // A stored time further away than one interval (the clock was set back, or the interval was
    // shortened) is pulled in.
    const qint64 latest = n + qint64(m_interval_s) * 1000;
    m_next_due = next_due_ms > 0 ? qMin(next_due_ms, latest) : latest;
    return next_due_ms > 0 && next_due_ms <= n;
}

void BackupSchedule::stop()
{
    m_running = false;
}

bool BackupSchedule::due() const
{
    return m_running && now().toMSecsSinceEpoch() >= m_next_due;
}

// The next interval counts from the end of a run, so a long backup is not followed at once by
// another. Until this is called, due() stays true, so the caller must not start a second run
// meanwhile. After stop() the due time is left alone.
void BackupSchedule::run_finished()
{
    if (m_running)
        m_next_due = now().toMSecsSinceEpoch() + qint64(m_interval_s) * 1000;
}

// Worked out backwards from the due time: with an interval of 600 s and 200 s to go, the start
// lies 400 s back. The bounds keep it between 0 and the interval when a run is overdue or the
// clock was changed.
int BackupSchedule::elapsed_s() const
{
    const qint64 start = m_next_due - qint64(m_interval_s) * 1000;
    return int(qBound<qint64>(0, (now().toMSecsSinceEpoch() - start) / 1000, m_interval_s));
}

// Rounded up, so 1500 ms show as 2 s and the countdown reaches 0 only when the backup is due. An
// overdue backup gives 0, not a negative number.
int BackupSchedule::remaining_s() const
{
    const qint64 left = m_next_due - now().toMSecsSinceEpoch();
    return int(qBound<qint64>(0, (left + 999) / 1000, m_interval_s));
}

// Minutes are not split into hours: 3725 s gives "62:05". Both parts are padded to two digits, and
// longer minutes simply take more room.
QString BackupSchedule::countdown_text(int remaining_s)
{
    return QStringLiteral("下次备份：%1:%2")
        .arg(remaining_s / 60, 2, 10, QLatin1Char('0'))
        .arg(remaining_s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace vexlo
