// Built-in ZIP/TAR extraction and ZIP writing on libarchive.
//
// Entry names are checked here, before the destination folder is put in front of them: libarchive's
// own absolute-path guard cannot be used once the names are made absolute, so it only serves as a
// second line (no "..", never write through a symbolic link).
#include "builtin_archive.h"

#include "entry_paths.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>

#ifdef Q_OS_UNIX
#include <clocale>
#include <langinfo.h>
#include <locale.h>
#endif

namespace vexlo {

namespace {

namespace fs = std::filesystem;

const QString CANCELLED_TEXT = QStringLiteral("已取消");

struct ReadDeleter
{
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteDeleter
{
    void operator()(archive *a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteDeleter>;

// libarchive converts names through the locale's character set; in a non-UTF-8 locale every
// non-ASCII name would fail. The switch applies to the calling thread only.
class Utf8LocaleScope
{
public:
    Utf8LocaleScope()
    {
#ifdef Q_OS_UNIX
        const char *codeset = nl_langinfo(CODESET);
        if (codeset && (qstricmp(codeset, "UTF-8") == 0 || qstricmp(codeset, "utf8") == 0))
            return;
        m_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (m_locale)
            m_previous = uselocale(m_locale);
#endif
    }
    ~Utf8LocaleScope()
    {
#ifdef Q_OS_UNIX
        if (m_locale) {
            uselocale(m_previous);
            freelocale(m_locale);
        }
#endif
    }
    Utf8LocaleScope(const Utf8LocaleScope &) = delete;
    Utf8LocaleScope &operator=(const Utf8LocaleScope &) = delete;

private:
#ifdef Q_OS_UNIX
    locale_t m_locale = static_cast<locale_t>(nullptr);
    locale_t m_previous = static_cast<locale_t>(nullptr);
#endif
};

// The user sees our own Chinese text; the library's message (English, about its internals) only
// goes to the diagnostic output.
QString archive_error(archive *a, const QString &text)
{
    if (const char *e = archive_error_string(a))
        qWarning("[Vexlo] libarchive: %s", e);
    return text;
}

fs::path to_fs_path(const QString &p)
{
#ifdef Q_OS_WIN
    return fs::path(p.toStdWString());
#else
    return fs::path(QFile::encodeName(p).toStdString());
#endif
}

QString from_fs_path(const fs::path &p)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(p.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
#endif
}

ReadArchive open_reader(const QString &path, bool gbk_names, QString *error)
{
    ReadArchive a(archive_read_new());
    archive_read_support_format_zip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_filter_bzip2(a.get());
    archive_read_support_filter_xz(a.get());
    if (gbk_names)
        archive_read_set_format_option(a.get(), "zip", "hdrcharset", "CP936");
#ifdef Q_OS_WIN
    const int r =
        archive_read_open_filename_w(a.get(), reinterpret_cast<const wchar_t *>(path.utf16()), 1 << 20);
#else
    const int r = archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 1 << 20);
#endif
    if (r != ARCHIVE_OK) {
        *error = archive_error(a.get(), QStringLiteral("无法打开压缩包"));
        return ReadArchive();
    }
    return a;
}

bool is_zip(archive *a)
{
    return (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
}

struct Scan
{
    bool ok = false;
    bool undecodable_names = false;
    bool zip = false;
    int total = 0;
    QString error;
};

// Reads every header once: counts the entries and finds names that cannot be read as UTF-8.
Scan scan_archive(const QString &path, bool gbk_names, const std::atomic_bool *cancel)
{
    Scan s;
    ReadArchive a = open_reader(path, gbk_names, &s.error);
    if (!a)
        return s;
    archive_entry *entry = nullptr;
    for (;;) {
        if (cancel && cancel->load()) {
            s.error = CANCELLED_TEXT;
            return s;
        }
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            s.error = archive_error(a.get(), QStringLiteral("无法读取压缩包"));
            return s;
        }
        s.zip = is_zip(a.get());
        ++s.total;
        if (!archive_entry_pathname_utf8(entry))
            s.undecodable_names = true;
    }
    s.ok = true;
    return s;
}

// Where one entry goes: its path relative to the target, or, when it is skipped, the reason.
struct Placement
{
    QString rel;
    QString reason;
    bool renamed = false;
};

Placement place_entry(archive_entry *entry)
{
    Placement p;
    const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry));
    p.rel = safe_entry_path(name);
    if (p.rel.isEmpty()) {
        p.rel = confine_entry_path(name);
        if (p.rel.isEmpty()) {
            // "./" or "/" as a folder entry names the target itself: nothing to do, nothing to report.
            if (archive_entry_filetype(entry) != AE_IFDIR)
                p.reason = QStringLiteral("名称无效");
            return p;
        }
        p.renamed = true;
    }
    if (const char *hard = archive_entry_hardlink_utf8(entry)) {
        if (safe_entry_path(QString::fromUtf8(hard)).isEmpty()) {
            p.rel.clear();
            p.reason = QStringLiteral("硬链接指向目标文件夹之外");
        }
    } else if (archive_entry_filetype(entry) == AE_IFLNK) {
        const char *link = archive_entry_symlink_utf8(entry);
        if (!link || !symlink_stays_inside(p.rel, QString::fromUtf8(link))) {
            p.rel.clear();
            p.reason = QStringLiteral("链接指向目标文件夹之外");
        }
    }
    return p;
}

QStringList path_parts(const QString &p)
{
    QString s = p;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Follows `rel` inside `root` the way the system would, link by link, and says whether it stays
// inside. Catches chains of links that each look harmless on their own.
bool resolves_inside(const QString &root, const QString &rel)
{
    QStringList pending = path_parts(rel);
    QStringList current;
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (current.isEmpty())
                return false;
            current.removeLast();
            continue;
        }
        const QString here = root + QLatin1Char('/') + (current + QStringList{part}).join(QLatin1Char('/'));
        std::error_code ec;
        const fs::path p = to_fs_path(here);
        if (!fs::is_symlink(fs::symlink_status(p, ec))) {
            current << part;
            continue;
        }
        if (++hops > 40)
            return false;
        const fs::path link = fs::read_symlink(p, ec);
        if (ec)
            return false;
        const QString text = from_fs_path(link);
        if (link.is_absolute() || link.has_root_name() || link.has_root_directory() || text.isEmpty())
            return false;
        pending = path_parts(text) + pending;
    }
    return true;
}

bool copy_data(archive *in, archive *out, const std::atomic_bool *cancel, QString *error)
{
    const void *buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        if (cancel && cancel->load()) {
            *error = CANCELLED_TEXT;
            return false;
        }
        const int r = archive_read_data_block(in, &buf, &size, &offset);
        if (r == ARCHIVE_EOF)
            return true;
        if (r < ARCHIVE_WARN) {
            *error = archive_error(in, QStringLiteral("读取数据失败"));
            return false;
        }
        if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) {
            *error = archive_error(out, QStringLiteral("写入文件失败"));
            return false;
        }
    }
}

} // namespace

ExtractResult extract_builtin(const QString &archive_path, const QString &target,
                              const ExtractOptions &options)
{
    Utf8LocaleScope locale_scope;
    ExtractResult res;
    auto cancelled = [&]() {
        res.cancelled = true;
        res.error = CANCELLED_TEXT;
        return res;
    };

    Scan scan = scan_archive(archive_path, false, options.cancel);
    bool gbk_names = false;
    if (scan.ok && scan.undecodable_names && scan.zip) {
        gbk_names = true;
        scan = scan_archive(archive_path, true, options.cancel);
    }
    if (!scan.ok) {
        if (scan.error == CANCELLED_TEXT)
            return cancelled();
        res.error = scan.error;
        return res;
    }
    if (scan.undecodable_names) {
        res.error = QStringLiteral("压缩包中的文件名无法识别");
        return res;
    }

    if (!QDir().mkpath(target)) {
        res.error = QStringLiteral("无法创建文件夹：") + target;
        return res;
    }
    // The canonical form: the guard against writing through links also looks at the target's own
    // path, which may legitimately pass through a link.
    const QString root = QFileInfo(target).canonicalFilePath();
    if (root.isEmpty()) {
        res.error = QStringLiteral("无法创建文件夹：") + target;
        return res;
    }

    QString error;
    ReadArchive in = open_reader(archive_path, gbk_names, &error);
    if (!in) {
        res.error = error;
        return res;
    }

    QStringList written;
    // Links already made are checked on every way out, a failed run included.
    auto write_all = [&]() -> bool {
        WriteArchive out(archive_write_disk_new());
        archive_write_disk_set_options(out.get(),
                                       ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
        archive_write_disk_set_standard_lookup(out.get());

        archive_entry *entry = nullptr;
        int done = 0;
        for (;;) {
            if (options.cancel && options.cancel->load()) {
                cancelled();
                return false;
            }
            const int r = archive_read_next_header(in.get(), &entry);
            if (r == ARCHIVE_EOF)
                break;
            if (r < ARCHIVE_WARN) {
                res.error = archive_error(in.get(), QStringLiteral("无法读取压缩包"));
                return false;
            }
            const char *name = archive_entry_pathname_utf8(entry);
            if (!name) {
                // The archive changed between the two passes.
                res.error = QStringLiteral("压缩包在解压过程中发生了变化");
                return false;
            }
            const Placement place = place_entry(entry);
            const QString rel = place.rel;
            const auto type = archive_entry_filetype(entry);
            const bool supported = type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK ||
                                   archive_entry_hardlink(entry) != nullptr;
            if (rel.isEmpty()) {
                if (!place.reason.isEmpty())
                    res.notes << EntryNote{QString::fromUtf8(name), QString(), place.reason};
            } else if (supported) {
                if (place.renamed)
                    res.notes << EntryNote{QString::fromUtf8(name), rel, QString()};
                archive_entry_set_pathname_utf8(entry, (root + QLatin1Char('/') + rel).toUtf8().constData());
                if (const char *hard = archive_entry_hardlink_utf8(entry)) {
                    const QString hrel = safe_entry_path(QString::fromUtf8(hard));
                    archive_entry_set_hardlink_utf8(entry,
                                                    (root + QLatin1Char('/') + hrel).toUtf8().constData());
                }
                if (type == AE_IFDIR)
                    archive_entry_set_perm(entry, 0755);
                else if (type == AE_IFREG)
                    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0111) ? 0755 : 0644);
                archive_entry_unset_atime(entry);
                archive_entry_unset_mtime(entry);
                archive_entry_unset_ctime(entry);
                archive_entry_unset_birthtime(entry);

                const int hr = archive_write_header(out.get(), entry);
                if (hr == ARCHIVE_FAILED) {
                    // This entry alone cannot be placed (its way passes through a link, or a folder
                    // of that name is in the way); the others still can.
                    archive_error(out.get(), QString());
                    res.notes << EntryNote{QString::fromUtf8(name), QString(),
                                           QStringLiteral("路径经过链接或无法创建")};
                    ++done;
                    if (options.progress)
                        options.progress(done, scan.total);
                    continue;
                }
                if (hr < ARCHIVE_WARN) {
                    res.error = QString::fromUtf8(name) + QStringLiteral("：") +
                                archive_error(out.get(), QStringLiteral("写入失败"));
                    return false;
                }
                written << rel;
                if (archive_entry_size(entry) > 0 &&
                    !copy_data(in.get(), out.get(), options.cancel, &error)) {
                    if (error == CANCELLED_TEXT) {
                        cancelled();
                        return false;
                    }
                    res.error = QString::fromUtf8(name) + QStringLiteral("：") + error;
                    return false;
                }
                if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
                    res.error = QString::fromUtf8(name) + QStringLiteral("：") +
                                archive_error(out.get(), QStringLiteral("写入失败"));
                    return false;
                }
                ++res.entries;
            }
            // Devices, pipes and sockets have no use here and are not created.
            ++done;
            if (options.progress)
                options.progress(done, scan.total);
        }
        if (archive_write_close(out.get()) < ARCHIVE_WARN) {
            res.error = archive_error(out.get(), QStringLiteral("写入失败"));
            return false;
        }
        return true;
    };
    const bool wrote = write_all();

    // Links that only lead out through other links are found once all are in place.
    for (const QString &rel : written) {
        const QString path = root + QLatin1Char('/') + rel;
        if (QFileInfo(path).isSymLink() && !resolves_inside(root, rel)) {
            QFile::remove(path);
            res.notes << EntryNote{rel, QString(),
                                   QStringLiteral("链接经由其他链接指向目标文件夹之外，已删除")};
            --res.entries;
        }
    }
    res.ok = wrote;
    return res;
}

bool list_builtin(const QString &archive_path, QStringList *names, QString *error)
{
    Utf8LocaleScope locale_scope;
    names->clear();
    Scan scan = scan_archive(archive_path, false, nullptr);
    bool gbk = false;
    if (scan.ok && scan.undecodable_names && scan.zip) {
        gbk = true;
        scan = scan_archive(archive_path, true, nullptr);
    }
    if (!scan.ok || scan.undecodable_names) {
        *error = scan.ok ? QStringLiteral("压缩包中的文件名无法识别") : scan.error;
        return false;
    }
    ReadArchive a = open_reader(archive_path, gbk, error);
    if (!a)
        return false;
    archive_entry *entry = nullptr;
    while (archive_read_next_header(a.get(), &entry) >= ARCHIVE_WARN) {
        const Placement p = place_entry(entry);
        if (!p.rel.isEmpty())
            *names << p.rel;
    }
    return true;
}

QList<EntryNote> remove_escaping_links(const QString &folder)
{
    QList<EntryNote> notes;
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return notes;
    QStringList links;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink())
            links << QDir(root).relativeFilePath(it.filePath());
    }
    for (const QString &rel : links) {
        if (!resolves_inside(root, rel)) {
            QFile::remove(root + QLatin1Char('/') + rel);
            notes << EntryNote{rel, QString(), QStringLiteral("链接指向目标文件夹之外，已删除")};
        }
    }
    return notes;
}

namespace {

struct ZipSink
{
    QSaveFile *file;
};

la_ssize_t zip_sink_write(struct archive *, void *client, const void *buffer, size_t length)
{
    auto *sink = static_cast<ZipSink *>(client);
    const qint64 n = sink->file->write(static_cast<const char *>(buffer), qint64(length));
    return n < 0 ? la_ssize_t(-1) : la_ssize_t(n);
}

class ZipWriter
{
public:
    ZipWriter(archive *a, const ZipWriteOptions &options, const QString &output)
        : m_a(a), m_options(options), m_output(QFileInfo(output).absoluteFilePath())
    {
        for (const QString &d : options.excluded_dirs)
            m_excluded_dirs << QDir::cleanPath(QFileInfo(d).absoluteFilePath());
    }

    bool add_file(const QFileInfo &fi, const QString &name, ZipWriteResult &res)
    {
        if (fi.absoluteFilePath() == m_output)
            return true;
        QFile f(fi.absoluteFilePath());
        if (!f.open(QIODevice::ReadOnly))
            return true; // unreadable files are left out
        std::unique_ptr<archive_entry, void (*)(archive_entry *)> e(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname_utf8(e.get(), name.toUtf8().constData());
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), fi.isExecutable() ? 0755 : 0644);
        archive_entry_set_size(e.get(), f.size());
        archive_entry_set_mtime(e.get(), fi.lastModified().toSecsSinceEpoch(), 0);
        if (archive_write_header(m_a, e.get()) < ARCHIVE_WARN) {
            res.error = archive_error(m_a, QStringLiteral("写入失败"));
            return false;
        }
        QByteArray buf;
        qint64 left = f.size();
        while (left > 0) {
            if (m_options.cancel && m_options.cancel->load()) {
                res.cancelled = true;
                res.error = CANCELLED_TEXT;
                return false;
            }
            buf = f.read(qMin<qint64>(left, 65536));
            if (buf.isEmpty())
                break; // the file shrank while being read: zero-fill keeps the declared size
            if (archive_write_data(m_a, buf.constData(), size_t(buf.size())) < 0) {
                res.error = archive_error(m_a, QStringLiteral("写入失败"));
                return false;
            }
            left -= buf.size();
        }
        if (left > 0) {
            const QByteArray zeros(int(qMin<qint64>(left, 65536)), '\0');
            while (left > 0) {
                const qint64 n = qMin<qint64>(left, zeros.size());
                archive_write_data(m_a, zeros.constData(), size_t(n));
                left -= n;
            }
        }
        ++res.files;
        bytes_read += f.size();
        if (m_options.progress)
            m_options.progress(res.files, total_files, bytes_read, total_bytes);
        return true;
    }

    bool add_dir_entry(const QFileInfo &fi, const QString &name, ZipWriteResult &res)
    {
        std::unique_ptr<archive_entry, void (*)(archive_entry *)> e(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname_utf8(e.get(), (name + QLatin1Char('/')).toUtf8().constData());
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        archive_entry_set_perm(e.get(), 0755);
        archive_entry_set_mtime(e.get(), fi.lastModified().toSecsSinceEpoch(), 0);
        if (archive_write_header(m_a, e.get()) < ARCHIVE_WARN) {
            res.error = archive_error(m_a, QStringLiteral("写入失败"));
            return false;
        }
        return true;
    }

    bool add_folder(const QString &dir, const QString &name, ZipWriteResult &res)
    {
        if (!add_dir_entry(QFileInfo(dir), name, res))
            return false;
        const QFileInfoList list = QDir(dir).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &fi : list) {
            if (m_options.cancel && m_options.cancel->load()) {
                res.cancelled = true;
                res.error = CANCELLED_TEXT;
                return false;
            }
            const QString child = name + QLatin1Char('/') + fi.fileName();
            if (fi.isDir()) {
                // Links to folders could loop.
                if (fi.isSymLink())
                    continue;
                if (m_excluded_dirs.contains(QDir::cleanPath(fi.absoluteFilePath())))
                    continue;
                if (m_options.skip_dot_folders && fi.fileName().startsWith(QLatin1Char('.')))
                    continue;
                if (!add_folder(fi.absoluteFilePath(), child, res))
                    return false;
            } else if (fi.isFile()) {
                if (excluded(fi.fileName()))
                    continue;
                if (!add_file(fi, child, res))
                    return false;
            }
        }
        return true;
    }

private:
    bool excluded(const QString &file_name) const
    {
        const QString lower = file_name.toLower();
        for (const QString &ext : m_options.excluded_exts) {
            if (!ext.isEmpty() && lower.endsWith(ext.toLower()))
                return true;
        }
        return false;
    }

    archive *m_a;
    const ZipWriteOptions &m_options;
    QString m_output;
    QStringList m_excluded_dirs;

public:
    // What the progress reports count towards (count_zip_sources).
    int total_files = 0;
    qint64 total_bytes = 0;
    qint64 bytes_read = 0;
};

// The files and bytes write_zip stores for `sources`, chosen by the same rules as ZipWriter, so that
// its progress can be told against a total.
void count_zip_sources(const QStringList &sources, const ZipWriteOptions &options, const QString &output,
                       int *files, qint64 *bytes)
{
    QStringList excluded_dirs;
    for (const QString &d : options.excluded_dirs)
        excluded_dirs << QDir::cleanPath(QFileInfo(d).absoluteFilePath());
    const QString out = QFileInfo(output).absoluteFilePath();
    const auto add = [&](const QFileInfo &fi) {
        if (fi.absoluteFilePath() != out && fi.isReadable()) {
            ++*files;
            *bytes += fi.size();
        }
    };
    const auto excluded_ext = [&options](const QString &name) {
        for (const QString &ext : options.excluded_exts)
            if (!ext.isEmpty() && name.toLower().endsWith(ext.toLower()))
                return true;
        return false;
    };
    std::function<void(const QString &)> walk = [&](const QString &dir) {
        const QFileInfoList list = QDir(dir).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &fi : list) {
            if (options.cancel && options.cancel->load())
                return;
            if (fi.isDir()) {
                if (fi.isSymLink() || excluded_dirs.contains(QDir::cleanPath(fi.absoluteFilePath())) ||
                    (options.skip_dot_folders && fi.fileName().startsWith(QLatin1Char('.'))))
                    continue;
                walk(fi.absoluteFilePath());
            } else if (fi.isFile() && !excluded_ext(fi.fileName())) {
                add(fi);
            }
        }
    };
    for (const QString &src : sources) {
        const QFileInfo fi(src);
        if (fi.isDir())
            walk(fi.absoluteFilePath());
        else if (fi.isFile())
            add(fi);
    }
}

} // namespace

ZipWriteResult write_zip(const QString &output, const QStringList &sources, const ZipWriteOptions &options)
{
    Utf8LocaleScope locale_scope;
    ZipWriteResult res;
    const QFileInfo out_info(output);
    QDir().mkpath(out_info.absolutePath());
    QSaveFile file(out_info.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        res.error = file.errorString();
        return res;
    }
    ZipSink sink{&file};
    WriteArchive a(archive_write_new());
    archive_write_set_format_zip(a.get());
    archive_write_zip_set_compression_deflate(a.get());
    // The fastest deflate level: a backup is about time, as 7-Zip's "-mx1" is.
    archive_write_set_format_option(a.get(), "zip", "compression-level", "1");
    archive_write_set_format_option(a.get(), "zip", "hdrcharset", "UTF-8");
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open(a.get(), &sink, nullptr, zip_sink_write, nullptr) != ARCHIVE_OK) {
        res.error = archive_error(a.get(), QStringLiteral("无法写入压缩包"));
        return res;
    }
    ZipWriter writer(a.get(), options, output);
    if (options.progress)
        count_zip_sources(sources, options, output, &writer.total_files, &writer.total_bytes);
    for (const QString &src : sources) {
        const QFileInfo fi(src);
        bool ok = true;
        if (fi.isDir())
            ok = writer.add_folder(fi.absoluteFilePath(), fi.fileName(), res);
        else if (fi.isFile())
            ok = writer.add_file(fi, fi.fileName(), res);
        if (!ok) {
            file.cancelWriting();
            return res;
        }
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK) {
        res.error = archive_error(a.get(), QStringLiteral("无法写入压缩包"));
        file.cancelWriting();
        return res;
    }
    if (!file.commit()) {
        res.error = file.errorString();
        return res;
    }
    res.size = QFileInfo(out_info.absoluteFilePath()).size();
    res.ok = true;
    return res;
}

} // namespace vexlo
