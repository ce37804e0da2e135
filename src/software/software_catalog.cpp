// Catalog records, derived names, cache layout and the start-program search.
#include "software_catalog.h"

#include "core/nav_model.h"
#include "core/paths.h"
#include "net/http_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace vexlo {

namespace {

// Serves both as the shown name of a category without one and as the folder fallback.
// `parse_software_catalog` and `program_folder` must use the same fallback, or one item would map
// to two folders. The bytes are UTF-8, hence `QString::fromUtf8` wherever it is read.
const char *const DEFAULT_CATEGORY = "默认分类";

// Takes a JSON number or a decimal string: " 1024 " gives 1024, while "10MB", a negative number or
// another type gives -1. The download reads -1 as "size not announced".
qint64 json_size(const QJsonValue &v)
{
    if (v.isDouble()) {
        const double d = v.toDouble();
        // The bound stays just below 2^53, up to which a double holds every whole number exactly.
        // It also keeps the cast in range, as converting a double too large for qint64 is
        // undefined.
        return d >= 0 && d < 9.0e15 ? static_cast<qint64>(d) : -1;
    }
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok && n >= 0 ? n : -1;
    }
    return -1;
}

// Trimming makes a value of nothing but blanks count as empty, so the callers' `isEmpty()`
// fallbacks apply to it too.
QString json_text(const QJsonObject &o, const char *key)
{
    return json_string(o.value(QLatin1String(key))).trimmed();
}

// Capital A to F fail here, so the caller has to lower-case the text first.
bool is_sha256_hex(const QString &s)
{
    if (s.size() != 64)
        return false;
    for (const QChar c : s) {
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return false;
    }
    return true;
}

// Copies the category's name and folder into the item, so `cat.name` and `cat.dir` must have their
// final values before the first item is parsed.
SoftwareItem parse_item(const QJsonObject &o, const SoftwareCategory &cat)
{
    SoftwareItem it;
    it.name = json_text(o, "name");
    it.desc = json_string(o.value(QLatin1String("desc")));
    it.url = json_text(o, "url");
    it.version = json_text(o, "version");
    it.exe = json_text(o, "exe");
    it.unins = json_text(o, "unins");
    it.icon_url = json_text(o, "icon_url");
    if (it.icon_url.isEmpty())
        it.icon_url = json_text(o, "icon");
    it.size = json_size(o.value(QLatin1String("size")));
    // Lower-cased before the check, which knows only small letters. Anything but 64 digits is
    // stored as empty, which stands for "no hash given".
    const QString hash = json_text(o, "sha256").toLower();
    it.sha256 = is_sha256_hex(hash) ? hash : QString();
    it.cat = cat.name;
    it.cat_dir = cat.dir;
    const QString dir = json_text(o, "dir");
    // An explicit "dir" wins over the name, and both go through the same cleaning. The fallback
    // has to match the one in `program_folder`.
    it.dir = safe_single_name(dir.isEmpty() ? it.name : dir, QStringLiteral("unnamed"));
    return it;
}

bool is_device_name(const QString &name)
{
    // Windows reserves these names with an extension as well, so only the part before the first
    // dot counts: "nul.txt" is tested as "NUL".
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList fixed{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                   QStringLiteral("NUL")};
    if (fixed.contains(base))
        return true;
    // Exactly one digit from 1 to 9 must follow: "COM1" matches, "COM0" and "COM10" do not.
    return base.size() == 4 &&
           (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
           base.at(3) >= QLatin1Char('1') && base.at(3) <= QLatin1Char('9');
}

// Moves two indexes inward and copies once. For a string of nothing but dots and blanks, such as
// "..", the first loop runs to the end, both indexes meet and the result is empty.
QString trim_dots_and_blanks(QString s)
{
    int a = 0, b = s.size();
    auto junk = [](QChar c) { return c == QLatin1Char('.') || c.isSpace(); };
    while (a < b && junk(s.at(a)))
        ++a;
    while (b > a && junk(s.at(b - 1)))
        --b;
    return s.mid(a, b - a);
}

bool is_start_candidate(const QFileInfo &fi)
{
    const QString lower = fi.fileName().toLower();
    if (lower.endsWith(QLatin1String(".exe")) || lower.endsWith(QLatin1String(".bat")) ||
        lower.endsWith(QLatin1String(".cmd")))
        return true;
#ifndef Q_OS_WIN
    // Native programs here carry no extension; an executable file or a shell script counts too.
    if (lower.endsWith(QLatin1String(".sh")) || lower.endsWith(QLatin1String(".appimage")))
        return true;
    // The owner's execute bit is enough here, whatever the file is called.
    if (fi.permissions() & QFileDevice::ExeOwner)
        return true;
#endif
    return false;
}

struct Candidate
{
    QString path;
    QString name;
    qint64 size;
};

// Top-down: a folder's own files in name order, then each sub-folder in name order. Linked folders
// are not entered and linked files are taken only when they point inside `root`.
void collect_candidates(const QString &dir, const QString &canonical_root, QList<Candidate> &out, int depth)
{
    // The start folder has depth 0, so folders up to 32 levels below it are still read.
    if (depth > 32)
        return;
    const QDir d(dir);
    const QFileInfoList files = d.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &fi : files) {
        if (fi.isSymLink()) {
            // The canonical path is empty for a link whose target does not exist. The slash added
            // to the root matters: without it a target in "/c/tool2" would pass as being inside
            // "/c/tool".
            const QString target = fi.canonicalFilePath();
            if (target.isEmpty() || !target.startsWith(canonical_root + QLatin1Char('/')))
                continue;
        }
        if (is_start_candidate(fi))
            out.append(Candidate{fi.absoluteFilePath(), fi.fileName(), fi.size()});
    }
    const QFileInfoList dirs = d.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &fi : dirs) {
        if (!fi.isSymLink())
            collect_candidates(fi.absoluteFilePath(), canonical_root, out, depth + 1);
    }
}

} // namespace

QString SoftwareItem::display_name() const
{
    return name.isEmpty() ? QStringLiteral("未命名") : name;
}

QList<SoftwareItem> SoftwareCatalog::flattened() const
{
    QList<SoftwareItem> out;
    for (const SoftwareCategory &c : categories)
        out += c.items;
    return out;
}

SoftwareCatalog parse_software_catalog(const QJsonObject &root)
{
    SoftwareCatalog out;
    // The key's presence decides, not its text: an empty "error" is a failure too. The default
    // text below is needed because `ok()` only tests whether `error` is empty.
    if (root.contains(QLatin1String("error"))) {
        out.error = json_string(root.value(QLatin1String("error")), QStringLiteral("清单无效"));
        if (out.error.isEmpty())
            out.error = QStringLiteral("清单无效");
        return out;
    }
    // A missing key or a value that is no array gives an empty array here, so the result is a
    // valid catalog without categories.
    const QJsonArray cats = root.value(QLatin1String("categories")).toArray();
    for (const QJsonValue &cv : cats) {
        if (!cv.isObject())
            continue;
        const QJsonObject co = cv.toObject();
        SoftwareCategory cat;
        cat.name = json_text(co, "name");
        if (cat.name.isEmpty())
            cat.name = QString::fromUtf8(DEFAULT_CATEGORY);
        const QString dir = json_text(co, "dir");
        // Settled before the items are read, since each item takes a copy of the folder name. A
        // category sent as "_icons" ends up as "_icons_", because `is_program_folder` refuses
        // "_icons".
        cat.dir = safe_single_name(dir.isEmpty() ? cat.name : dir, QString::fromUtf8(DEFAULT_CATEGORY));
        // The picture cache shares the root with the category folders.
        if (cat.dir.compare(QLatin1String("_icons"), Qt::CaseInsensitive) == 0)
            cat.dir += QLatin1Char('_');
        const QJsonArray items = co.value(QLatin1String("items")).toArray();
        for (const QJsonValue &iv : items) {
            if (iv.isObject())
                cat.items.append(parse_item(iv.toObject(), cat));
        }
        out.categories.append(cat);
    }
    return out;
}

// The order of steps matters: replace, trim, cut, trim again, then test for device names. "..\x"
// becomes ".._x" and then "_x". `fallback` is returned unchecked, so callers must pass a valid
// single name.
QString safe_single_name(const QString &name, const QString &fallback)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString s;
    s.reserve(name.size());
    for (const QChar c : name)
        s += (c.unicode() < 0x20 || c.unicode() == 0x7f || forbidden.contains(c)) ? QLatin1Char('_') : c;
    s = trim_dots_and_blanks(s);
    // Cutting can leave a dot or blank at the new end, hence the second trim.
    if (s.size() > 100)
        s = trim_dots_and_blanks(s.left(100));
    if (s.isEmpty())
        return fallback;
    // Tested last, because trimming can uncover such a name: " con" becomes "con" and then "_con".
    if (is_device_name(s))
        s.prepend(QLatin1Char('_'));
    return s;
}

QString software_json_url(const QString &product_base, const QString &remote_url)
{
    const QString over = remote_url.trimmed();
    if (!over.isEmpty())
        return over;
    QString base = product_base.trimmed();
    // Strips every trailing slash, so that exactly one stands before the file name.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/software.json");
}

// "%" is among the characters left alone, which is what keeps existing escapes whole: "a b%20c"
// becomes "a%20b%20c", not "a%20b%2520c".
QString encode_url(const QString &url)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(url, QByteArrayLiteral(":/?&=#%+")));
}

QString sniff_ext(const QByteArray &b)
{
    if (b.startsWith(QByteArray::fromHex("89504E470D0A1A0A")))
        return QStringLiteral(".png");
    if (b.startsWith(QByteArray::fromHex("FFD8FF")))
        return QStringLiteral(".jpg");
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a"))
        return QStringLiteral(".gif");
    if (b.startsWith("BM"))
        return QStringLiteral(".bmp");
    if (b.startsWith(QByteArray::fromHex("00000100")))
        return QStringLiteral(".ico");
    // RIFF is a container shared with other formats, so the type at offset 8 must match too; the
    // four bytes between hold a length.
    if (b.size() >= 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP")
        return QStringLiteral(".webp");
    return QString();
}

// Blocks until the answer is in or both attempts have failed. An answer that parses as JSON ends
// the loop even when it carries "error", so a failure reported by the server is not asked for
// again.
SoftwareCatalog fetch_software_json(const QString &url, const std::atomic_bool *cancel)
{
    SoftwareCatalog out;
    QString last_error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        HttpRequest req = HttpRequest::get(QUrl(encode_url(url)), HttpCaller::Catalog, 30000);
        req.expect_json = true;
        req.max_body_bytes = 16LL * 1024 * 1024;
        const HttpResult r = http_fetch_blocking(req, cancel);
        if (r.ok)
            return parse_software_catalog(r.json);
        last_error = r.error;
        // A cancel must not lead into the second attempt.
        if (r.cancelled)
            break;
    }
    // The text must not be empty, or `ok()` would report this failure as a success.
    out.error = last_error.isEmpty() ? QStringLiteral("清单加载失败") : last_error;
    return out;
}

QString software_cache_root()
{
    return get_app_dir() + QStringLiteral("/software_cache");
}

QString software_state_path(const QString &root)
{
    return root + QStringLiteral("/_state.json");
}

QString software_icon_dir(const QString &root)
{
    return root + QStringLiteral("/_icons");
}

QString program_folder(const QString &root, const SoftwareItem &item)
{
    // Both names were made single names when the catalog was read; checked again because items can
    // also be built by hand.
    const QString cat = safe_single_name(item.cat_dir, QString::fromUtf8(DEFAULT_CATEGORY));
    const QString dir = safe_single_name(item.dir, QStringLiteral("unnamed"));
    return root + QLatin1Char('/') + cat + QLatin1Char('/') + dir;
}

QString archive_extension(const QString &url)
{
    // Going through `QUrl::path()` drops query and fragment, so "Tool.TAR.GZ?v=2" is compared as
    // "tool.tar.gz".
    const QString name = QUrl(url).path().section(QLatin1Char('/'), -1).toLower();
    // The first match wins. No entry is the tail of another one; a shorter form such as ".gz"
    // would have to come after ".tar.gz".
    static const QStringList known{QStringLiteral(".tar.gz"), QStringLiteral(".tar.bz2"),
                                   QStringLiteral(".tar.xz"), QStringLiteral(".tgz"),
                                   QStringLiteral(".tar"),    QStringLiteral(".zip"),
                                   QStringLiteral(".7z"),     QStringLiteral(".rar")};
    for (const QString &ext : known) {
        // Something must stand before the extension: a file called just ".7z" falls through to
        // ".zip".
        if (name.endsWith(ext) && name.size() > ext.size())
            return ext;
    }
    return QStringLiteral(".zip");
}

// The archive lies inside the program folder itself, so `install_software` removes it before
// searching for the start program. A name "My:Tool" with an address ending in "x.7z" gives
// "My_Tool.7z".
QString archive_path(const QString &root, const SoftwareItem &item)
{
    return program_folder(root, item) + QLatin1Char('/') +
           safe_single_name(item.name, QStringLiteral("software")) + archive_extension(item.url);
}

QString icon_file_name(const QString &url, const QString &sniffed_ext)
{
    // Hashes the whole address, query included, so "a.png?v=1" and "a.png?v=2" are cached as
    // separate files.
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex().left(12));
    QString path = url.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    // Only the last path segment is searched for a dot; otherwise "v1.2/icon" would yield
    // ".2/icon" as its extension.
    const QString last = path.section(QLatin1Char('/'), -1);
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? last.mid(dot).toLower() : QString();
    static const QStringList pictures{QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                      QStringLiteral(".gif"), QStringLiteral(".bmp"), QStringLiteral(".ico"),
                                      QStringLiteral(".webp")};
    // A known picture extension in the address beats the sniffed one. For "icon.php" the sniffed
    // type is used, and if that is empty the name is the bare hash.
    return hash + (pictures.contains(ext) ? ext : sniffed_ext);
}

bool is_program_folder(const QString &root, const QString &folder)
{
    if (root.isEmpty() || folder.isEmpty())
        return false;
    // Cleaning resolves ".." in both paths before they are compared, so the tests below see where
    // the path really leads.
    const QString root_abs = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString folder_abs = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString rel = QDir(root_abs).relativeFilePath(folder_abs);
    const QStringList parts = rel.split(QLatin1Char('/'));
    // For root "/c", "/c/tools/app" gives "tools/app" and passes, while "/c" itself or a deeper
    // folder has the wrong number of parts. "/x" gives "../x", which has two parts and is caught
    // by the ".." test below. On Windows a folder on another drive comes back as an absolute path.
    if (parts.size() != 2 || QDir::isAbsolutePath(rel))
        return false;
    for (const QString &p : parts) {
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..") ||
            p.contains(QLatin1Char(':')) || p.contains(QLatin1Char('\\')))
            return false;
    }
    if (parts.at(0).compare(QLatin1String("_icons"), Qt::CaseInsensitive) == 0)
        return false;
    const QString cat_path = root_abs + QLatin1Char('/') + parts.at(0);
    if (QFileInfo(cat_path).isSymLink() || QFileInfo(folder_abs).isSymLink())
        return false;
    // A linked ancestor of the root itself is fine; what matters is that the program folder is where
    // the root says.
    const QString canonical_root = QFileInfo(root_abs).canonicalFilePath();
    const QString canonical_folder = QFileInfo(folder_abs).canonicalFilePath();
    // A folder that does not exist has no canonical path; it is then accepted on its spelling
    // alone.
    if (!canonical_folder.isEmpty()) {
        if (canonical_root.isEmpty() || canonical_folder != canonical_root + QLatin1Char('/') + parts.at(0) +
                                                                QLatin1Char('/') + parts.at(1))
            return false;
    }
    return true;
}

// Order of preference: the hint (whole name, then part of the name, any case); a program named
// like its folder that is no installer, updater or uninstaller; the largest candidate.
QString find_exe(const QString &folder, const QString &hint)
{
    // Cleaning also drops a trailing slash, without which `fileName()` further down would be empty
    // and the folder-name rule would be skipped.
    QString dir = QDir::cleanPath(folder);
    const QString canonical_root = QFileInfo(dir).canonicalFilePath();
    if (canonical_root.isEmpty())
        return QString();
    QList<Candidate> found;
    collect_candidates(dir, canonical_root, found, 0);
    if (found.isEmpty())
        return QString();

    const QString h = hint.trimmed();
    if (!h.isEmpty()) {
        // Two separate passes, so that a whole-name match deep in the tree beats a partial match
        // found earlier. Only file names are compared, not paths.
        for (const Candidate &c : found) {
            if (c.name.compare(h, Qt::CaseInsensitive) == 0)
                return c.path;
        }
        for (const Candidate &c : found) {
            if (c.name.contains(h, Qt::CaseInsensitive))
                return c.path;
        }
    }

    const QString base = QFileInfo(dir).fileName().toLower();
    if (!base.isEmpty()) {
        // Looked for anywhere in the name: in folder "tool", "tool64.exe" is taken but
        // "tool_setup.exe" is passed over. Such a file can still win by size below.
        static const QStringList avoid{QStringLiteral("unins"), QStringLiteral("update"),
                                       QStringLiteral("setup"), QStringLiteral("uninstall")};
        for (const Candidate &c : found) {
            const QString lower = c.name.toLower();
            if (!lower.startsWith(base))
                continue;
            bool bad = false;
            for (const QString &a : avoid)
                bad = bad || lower.contains(a);
            if (!bad)
                return c.path;
        }
    }

    const Candidate *best = &found.first();
    for (const Candidate &c : found) {
        // Strictly larger, so among equals the first one found stays. `best` points into `found`,
        // which must not change while it is in use.
        if (c.size > best->size)
            best = &c;
    }
    return best->path;
}

QString download_progress_text(qint64 received, qint64 total)
{
    // Whole-number division rounds down, so 999 of 1000 shows 99% and 100% appears only once
    // everything has arrived. A total of 0 or less means unknown.
    if (total > 0)
        return QStringLiteral("下载中 %1%").arg(received * 100 / total);
    QString size;
    // The limits are exclusive: exactly 1048576 bytes still show as "1024KB", while 1572864 show
    // as "1.5MB".
    if (received > 1048576)
        size = QString::number(received / 1048576.0, 'f', 1) + QStringLiteral("MB");
    else if (received > 1024)
        size = QString::number(qRound64(received / 1024.0)) + QStringLiteral("KB");
    else
        size = QString::number(received) + QStringLiteral("B");
    return QStringLiteral("下载中 ") + size;
}

} // namespace vexlo
