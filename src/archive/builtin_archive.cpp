// Built-in ZIP/TAR extraction and ZIP writing on libarchive.
//
// Extraction reads the archive once: each entry's name is checked as it comes, the entry is written
// below a staging folder, and the staging folder becomes (or is moved into) the target at the end,
// so that a refusal half-way leaves nothing behind. On Unix the entries are created relative to a
// descriptor of the staging folder; elsewhere libarchive's disk writer gets absolute names, which its
// own absolute-path guard would refuse, so names are checked here before that and the guard only
// serves as a second line (no "..", never write through a symbolic link).
#include "builtin_archive.h"

#include "entry_paths.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QVector>

#include <archive.h>
#include <archive_entry.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_set>

#ifdef Q_OS_UNIX
#include <clocale>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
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

// The number of entries a ZIP declares in its end record (ZIP64 included), read from the file's
// tail without decompressing anything; 0 when it cannot be found. Only used for progress.
qint64 zip_declared_entries(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const qint64 size = f.size();
    const qint64 tail = qMin<qint64>(size, 22 + 65535 + 20);
    if (tail < 22 || !f.seek(size - tail))
        return 0;
    const QByteArray buf = f.read(tail);
    auto u16 = [&](int at) { return quint16(uchar(buf[at])) | quint16(uchar(buf[at + 1])) << 8; };
    auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    const int end = buf.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > buf.size())
        return 0;
    const quint16 count = u16(end + 10);
    if (count != 0xFFFF)
        return count;
    // ZIP64: the locator just before the end record gives the ZIP64 end record's offset.
    if (end < 20 || buf.mid(end - 20, 4) != QByteArray("PK\x06\x07", 4))
        return 0;
    const quint64 record = quint64(u32(end - 20 + 8)) | quint64(u32(end - 20 + 12)) << 32;
    if (!f.seek(qint64(record)))
        return 0;
    const QByteArray rec = f.read(56);
    if (rec.size() < 56 || !rec.startsWith(QByteArray("PK\x06\x06", 4)))
        return 0;
    qint64 n = 0;
    for (int i = 7; i >= 0; --i)
        n = (n << 8) | uchar(rec[32 + i]);
    return n;
}

// What one writer call did with an entry.
enum class Placed {
    Written,
    Skipped, // this entry alone cannot be placed (its way passes through a link, something is in the way)
    Failed   // writing cannot go on; the error says why
};

// Writes entries below the staging folder. Entries arrive with names already checked and confined.
class DiskWriter
{
public:
    virtual ~DiskWriter() = default;
    // `hard_rel` is the checked target of a hard link, else empty.
    virtual Placed begin(archive_entry *entry, const QString &rel, const QString &hard_rel,
                         QString *error) = 0;
    virtual bool data(const void *buf, size_t size, qint64 offset, QString *error) = 0;
    virtual bool finish(archive_entry *entry, QString *error) = 0;
    // Removes a file left half-written by a cancelled run.
    virtual void drop_current() = 0;
    virtual bool close(QString *error) = 0;
};

// libarchive's own writer on absolute paths: the portable way, one check of every folder on the
// way per entry.
class LibarchiveWriter : public DiskWriter
{
public:
    explicit LibarchiveWriter(const QString &root) : m_root(root), m_out(archive_write_disk_new())
    {
        archive_write_disk_set_options(m_out.get(),
                                       ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
        archive_write_disk_set_standard_lookup(m_out.get());
    }

    Placed begin(archive_entry *entry, const QString &rel, const QString &hard_rel, QString *error) override
    {
        archive_entry_set_pathname_utf8(entry, (m_root + QLatin1Char('/') + rel).toUtf8().constData());
        if (!hard_rel.isEmpty())
            archive_entry_set_hardlink_utf8(entry,
                                            (m_root + QLatin1Char('/') + hard_rel).toUtf8().constData());
        const int hr = archive_write_header(m_out.get(), entry);
        if (hr == ARCHIVE_FAILED) {
            archive_error(m_out.get(), QString());
            return Placed::Skipped;
        }
        if (hr < ARCHIVE_WARN) {
            *error = archive_error(m_out.get(), QStringLiteral("写入失败"));
            return Placed::Failed;
        }
        return Placed::Written;
    }
    bool data(const void *buf, size_t size, qint64 offset, QString *error) override
    {
        if (archive_write_data_block(m_out.get(), buf, size, offset) < ARCHIVE_WARN) {
            *error = archive_error(m_out.get(), QStringLiteral("写入文件失败"));
            return false;
        }
        return true;
    }
    bool finish(archive_entry *, QString *error) override
    {
        if (archive_write_finish_entry(m_out.get()) < ARCHIVE_WARN) {
            *error = archive_error(m_out.get(), QStringLiteral("写入失败"));
            return false;
        }
        return true;
    }
    void drop_current() override {}
    bool close(QString *error) override
    {
        if (archive_write_close(m_out.get()) < ARCHIVE_WARN) {
            *error = archive_error(m_out.get(), QStringLiteral("写入失败"));
            return false;
        }
        return true;
    }

private:
    QString m_root;
    WriteArchive m_out;
};

#ifdef Q_OS_UNIX
// Creates the entries itself, relative to a descriptor of the staging folder (openat and friends):
// the kernel resolves short relative names, and the folders made so far are remembered, so an
// entry costs its open, writes and close and nothing else. The staging folder is new and private,
// so everything in it was made here: a name passes through a symbolic link only if one of the links
// made here is on its way, which the remembered set answers; the last part is never followed.
class PosixWriter : public DiskWriter
{
public:
    explicit PosixWriter(const QString &root)
    {
        m_root = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~PosixWriter() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_root >= 0)
            ::close(m_root);
    }
    bool ok() const { return m_root >= 0; }

    Placed begin(archive_entry *entry, const QString &rel, const QString &hard_rel, QString *error) override
    {
        const QByteArray path = QFile::encodeName(rel);
        if (!make_parents(path))
            return Placed::Skipped;
        if (!hard_rel.isEmpty()) {
            const QByteArray target = QFile::encodeName(hard_rel);
            if (through_link(target))
                return Placed::Skipped;
            return retry_once(
                       path,
                       [&] { return ::linkat(m_root, target.constData(), m_root, path.constData(), 0); })
                       ? Placed::Written
                       : Placed::Skipped;
        }
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            return make_dir(path) ? Placed::Written : Placed::Skipped;
        case AE_IFLNK: {
            const QByteArray text = QFile::encodeName(QString::fromUtf8(archive_entry_symlink_utf8(entry)));
            if (!retry_once(path, [&] { return ::symlinkat(text.constData(), m_root, path.constData()); }))
                return Placed::Skipped;
            m_links.insert(path.toStdString());
            return Placed::Written;
        }
        default: {
            const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
            int fd = -1;
            if (!retry_once(path, [&] {
                    fd = ::openat(m_root, path.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
                    return fd;
                }))
                return errno == ENOSPC || errno == EDQUOT || errno == EIO ? fail(error) : Placed::Skipped;
            m_fd = fd;
            m_path = path;
            m_end = 0;
            return Placed::Written;
        }
        }
    }

    bool data(const void *buf, size_t size, qint64 offset, QString *error) override
    {
        const char *p = static_cast<const char *>(buf);
        while (size > 0) {
            const ssize_t n = ::pwrite(m_fd, p, size, off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *error = QStringLiteral("写入文件失败：") + QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            p += n;
            size -= size_t(n);
            offset += n;
        }
        m_end = qMax(m_end, offset);
        return true;
    }

    bool finish(archive_entry *entry, QString *error) override
    {
        if (m_fd < 0)
            return true;
        bool ok = true;
        // A sparse file may end in a hole.
        const qint64 size = archive_entry_size(entry);
        if (archive_entry_size_is_set(entry) && size > m_end && ::ftruncate(m_fd, off_t(size)) != 0)
            ok = false;
        if (::close(m_fd) != 0)
            ok = false;
        m_fd = -1;
        if (!ok)
            *error = QStringLiteral("写入文件失败：") + QString::fromLocal8Bit(std::strerror(errno));
        return ok;
    }

    void drop_current() override
    {
        if (m_fd < 0)
            return;
        ::close(m_fd);
        m_fd = -1;
        ::unlinkat(m_root, m_path.constData(), 0);
    }

    bool close(QString *) override { return true; }

private:
    Placed fail(QString *error)
    {
        *error = QStringLiteral("写入文件失败：") + QString::fromLocal8Bit(std::strerror(errno));
        return Placed::Failed;
    }

    // Whether a link made here lies on the way to `path` (its last part excluded).
    bool through_link(const QByteArray &path) const
    {
        if (m_links.empty())
            return false;
        for (int i = path.indexOf('/'); i >= 0; i = path.indexOf('/', i + 1))
            if (m_links.count(path.left(i).toStdString()))
                return true;
        return false;
    }

    // Makes the folders on the way to `path`; false when one of them is a link or cannot be made.
    bool make_parents(const QByteArray &path)
    {
        const int last = path.lastIndexOf('/');
        if (last < 0)
            return true;
        if (m_dirs.count(path.left(last).toStdString()))
            return true;
        for (int i = path.indexOf('/'); i >= 0 && i <= last; i = path.indexOf('/', i + 1)) {
            const QByteArray folder = path.left(i);
            if (m_links.count(folder.toStdString()) || !make_dir(folder))
                return false;
        }
        return true;
    }

    // Makes one folder whose parents exist. Something of that name made earlier in this run is
    // replaced: a file or a link by the folder.
    bool make_dir(const QByteArray &path)
    {
        const std::string key = path.toStdString();
        if (m_dirs.count(key))
            return true;
        if (::mkdirat(m_root, path.constData(), 0755) != 0) {
            if (errno != EEXIST)
                return false;
            struct stat st;
            if (::fstatat(m_root, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            if (!S_ISDIR(st.st_mode)) {
                if (::unlinkat(m_root, path.constData(), 0) != 0 ||
                    ::mkdirat(m_root, path.constData(), 0755) != 0)
                    return false;
                m_links.erase(key);
            }
        }
        m_dirs.insert(key);
        return true;
    }

    // Runs `make` (negative on failure); when the name is taken by something made earlier in this
    // run, removes that (an empty folder, a file or a link) and runs it once more.
    template <typename Make> bool retry_once(const QByteArray &path, Make make)
    {
        if (make() >= 0)
            return true;
        if (errno != EEXIST)
            return false;
        struct stat st;
        if (::fstatat(m_root, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        const std::string key = path.toStdString();
        if (S_ISDIR(st.st_mode)) {
            if (::unlinkat(m_root, path.constData(), AT_REMOVEDIR) != 0)
                return false;
            m_dirs.erase(key);
        } else {
            if (::unlinkat(m_root, path.constData(), 0) != 0)
                return false;
            m_links.erase(key);
        }
        return make() >= 0;
    }

    int m_root = -1;
    int m_fd = -1;
    QByteArray m_path;
    qint64 m_end = 0;
    std::unordered_set<std::string> m_dirs;
    std::unordered_set<std::string> m_links;
};
#endif

// Moves what was staged into the target folder that already exists. Folders merge; a file or link
// replaces what has its name; an entry whose way in the target passes through a link, or that
// would replace a folder with content, stays out and is reported. `rel` is the path below both.
void merge_into(const fs::path &from, const fs::path &to, const QString &rel, ExtractResult &res)
{
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path src = it->path();
        const fs::path dst = to / src.filename();
        const QString name = rel + from_fs_path(src.filename());
        std::error_code e2;
        const fs::file_status ss = fs::symlink_status(src, e2);
        const fs::file_status ds = fs::symlink_status(dst, e2);
        auto refuse = [&](const QString &reason) {
            res.notes << EntryNote{name, QString(), reason};
            --res.entries;
        };
        if (!fs::exists(ds)) {
            fs::rename(src, dst, e2);
        } else if (fs::is_directory(ss)) {
            if (fs::is_directory(ds)) {
                merge_into(src, dst, name + QLatin1Char('/'), res);
                continue;
            }
            if (fs::is_symlink(ds)) {
                refuse(QStringLiteral("路径经过链接或无法创建"));
                continue;
            }
            fs::remove(dst, e2);
            if (!e2)
                fs::rename(src, dst, e2);
        } else if (fs::is_directory(ds)) {
            // Only an empty folder gives way to a file.
            fs::remove(dst, e2);
            if (!e2)
                fs::rename(src, dst, e2);
        } else {
            fs::rename(src, dst, e2);
        }
        if (e2)
            refuse(QStringLiteral("路径经过链接或无法创建"));
    }
}

} // namespace

ExtractResult extract_builtin(const QString &archive_path, const QString &target,
                              const ExtractOptions &options)
{
    Utf8LocaleScope locale_scope;
    ExtractResult res;

    // Everything is written to a staging folder first and moved into the target at the end, so that
    // an archive refused half-way (a name that cannot be read, damaged data, a full disk) leaves
    // nothing behind. A new target is the staging folder renamed; into an existing one the staged
    // entries are moved.
    const QFileInfo target_info(target);
    const bool existed = target_info.exists();
    if (existed && !target_info.isDir()) {
        res.error = QStringLiteral("无法创建文件夹：") + target;
        return res;
    }
    QStringList made_folders; // folders above the target made here, innermost first
    QString parent = target_info.absolutePath();
    if (!existed) {
        for (QFileInfo up(parent); !up.exists(); up = QFileInfo(up.absolutePath()))
            made_folders << up.absoluteFilePath();
        if (!QDir().mkpath(parent)) {
            res.error = QStringLiteral("无法创建文件夹：") + target;
            return res;
        }
    }
    auto remove_made_folders = [&] {
        for (const QString &f : qAsConst(made_folders))
            QDir().rmdir(f);
    };
    const QString stage_in =
        existed ? QFileInfo(target).canonicalFilePath() : QFileInfo(parent).canonicalFilePath();
    QTemporaryDir staging(stage_in + QLatin1Char('/') + QLatin1Char('.') +
                          (existed ? QStringLiteral("vexlo") : target_info.fileName()) +
                          QStringLiteral(".extract-XXXXXX"));
    if (stage_in.isEmpty() || !staging.isValid()) {
        remove_made_folders();
        res.error = QStringLiteral("无法创建文件夹：") + target;
        return res;
    }
    // The canonical form: the guard against writing through links also looks at the folder's own
    // path, which may legitimately pass through a link.
    const QString root = QFileInfo(staging.path()).canonicalFilePath();
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);

    const qint64 zip_total = zip_declared_entries(archive_path);
    QStringList links; // symbolic links written, relative to the target
    bool gbk_names = false;
    bool wrote = false;
    for (;;) {
        res.notes.clear();
        res.entries = 0;
        links.clear();
        QString error;
        ReadArchive in = open_reader(archive_path, gbk_names, &error);
        if (!in) {
            res.error = error;
            break;
        }
        std::unique_ptr<DiskWriter> writer;
#ifdef Q_OS_UNIX
        auto posix = std::make_unique<PosixWriter>(root);
        if (posix->ok())
            writer = std::move(posix);
#endif
        if (!writer)
            writer = std::make_unique<LibarchiveWriter>(root);

        const qint64 file_size = QFileInfo(archive_path).size();
        qint64 written = 0; // data bytes of all entries, against options.max_total_bytes
        bool retry_as_gbk = false;
        // Progress counts entries when the archive says how many it holds (ZIP); otherwise (TAR,
        // whose entries are only known at its end) it counts thousandths of the file read.
        int done = 0;
        auto report = [&] {
            ++done;
            if (!options.progress)
                return;
            if (zip_total > 0 && is_zip(in.get()))
                options.progress(done, int(qMin<qint64>(zip_total, INT_MAX)));
            else if (file_size > 0)
                options.progress(
                    int(qMin<qint64>(archive_filter_bytes(in.get(), -1) * 1000 / file_size, 1000)), 1000);
        };
        auto write_all = [&]() -> bool {
            archive_entry *entry = nullptr;
            for (;;) {
                if (options.cancel && options.cancel->load()) {
                    res.cancelled = true;
                    return false;
                }
                const int r = archive_read_next_header(in.get(), &entry);
                if (r == ARCHIVE_EOF)
                    return writer->close(&res.error);
                if (r < ARCHIVE_WARN) {
                    res.error = archive_error(in.get(), QStringLiteral("无法读取压缩包"));
                    return false;
                }
                const char *name = archive_entry_pathname_utf8(entry);
                if (!name) {
                    // Names that are not UTF-8: a ZIP made on a Chinese Windows names its entries in
                    // GBK; the whole archive is then read again that way.
                    if (is_zip(in.get()) && !gbk_names)
                        retry_as_gbk = true;
                    else
                        res.error = QStringLiteral("压缩包中的文件名无法识别");
                    return false;
                }
                const Placement place = place_entry(entry);
                const auto type = archive_entry_filetype(entry);
                const char *hard = archive_entry_hardlink_utf8(entry);
                const bool supported = type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK || hard;
                if (place.rel.isEmpty()) {
                    if (!place.reason.isEmpty())
                        res.notes << EntryNote{QString::fromUtf8(name), QString(), place.reason};
                } else if (supported) {
                    if (place.renamed)
                        res.notes << EntryNote{QString::fromUtf8(name), place.rel, QString()};
                    if (type == AE_IFDIR)
                        archive_entry_set_perm(entry, 0755);
                    else if (type == AE_IFREG)
                        archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0111) ? 0755 : 0644);
                    // Owners and times are not restored.
                    archive_entry_unset_atime(entry);
                    archive_entry_unset_mtime(entry);
                    archive_entry_unset_ctime(entry);
                    archive_entry_unset_birthtime(entry);
                    const QString hard_rel = hard ? safe_entry_path(QString::fromUtf8(hard)) : QString();
                    const QString entry_name = QString::fromUtf8(name);
                    switch (writer->begin(entry, place.rel, hard_rel, &error)) {
                    case Placed::Failed:
                        res.error = entry_name + QStringLiteral("：") + error;
                        return false;
                    case Placed::Skipped:
                        res.notes << EntryNote{entry_name, QString(),
                                               QStringLiteral("路径经过链接或无法创建")};
                        report();
                        continue;
                    case Placed::Written:
                        break;
                    }
                    if (type == AE_IFLNK && !hard)
                        links << place.rel;
                    if (archive_entry_size(entry) > 0 && !hard) {
                        const void *buf = nullptr;
                        size_t size = 0;
                        la_int64_t offset = 0;
                        for (;;) {
                            if (options.cancel && options.cancel->load()) {
                                writer->drop_current();
                                res.cancelled = true;
                                return false;
                            }
                            const int dr = archive_read_data_block(in.get(), &buf, &size, &offset);
                            if (dr == ARCHIVE_EOF)
                                break;
                            if (dr < ARCHIVE_WARN) {
                                res.error = entry_name + QStringLiteral("：") +
                                            archive_error(in.get(), QStringLiteral("读取数据失败"));
                                return false;
                            }
                            written += qint64(size);
                            if (options.max_total_bytes >= 0 && written > options.max_total_bytes) {
                                res.error =
                                    entry_name + QStringLiteral("：解压出的数据超过了压缩包声明的大小");
                                return false;
                            }
                            if (!writer->data(buf, size, offset, &error)) {
                                res.error = entry_name + QStringLiteral("：") + error;
                                return false;
                            }
                        }
                    }
                    if (!writer->finish(entry, &error)) {
                        res.error = entry_name + QStringLiteral("：") + error;
                        return false;
                    }
                    ++res.entries;
                }
                // Devices, pipes and sockets have no use here and are not created.
                report();
            }
        };
        wrote = write_all();
        writer.reset();
        if (!retry_as_gbk)
            break;
        gbk_names = true;
        QDir staged(root);
        for (const QString &e :
             staged.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            const QString p = root + QLatin1Char('/') + e;
            if (QFileInfo(p).isDir() && !QFileInfo(p).isSymLink())
                QDir(p).removeRecursively();
            else
                QFile::remove(p);
        }
    }

    if (!wrote && !res.cancelled) {
        // Refused or failed: the staging folder goes, and with it everything written.
        staging.remove();
        remove_made_folders();
        return res;
    }
    // A cancelled run keeps what was complete, as a run that stops half-way always has.
    const QString final_root =
        existed ? QFileInfo(target).canonicalFilePath() : target_info.absoluteFilePath();
    std::error_code ec;
    if (!existed)
        fs::rename(to_fs_path(root), to_fs_path(final_root), ec);
    if (existed || ec)
        merge_into(to_fs_path(root), to_fs_path(final_root), QString(), res);
    const QString checked_root = QFileInfo(final_root).canonicalFilePath();

    // Links that only lead out through other links (or through what the target already held) are
    // found once all are in place.
    for (const QString &rel : qAsConst(links)) {
        const QString path = checked_root + QLatin1Char('/') + rel;
        if (QFileInfo(path).isSymLink() && !resolves_inside(checked_root, rel)) {
            QFile::remove(path);
            res.notes << EntryNote{rel, QString(),
                                   QStringLiteral("链接经由其他链接指向目标文件夹之外，已删除")};
            --res.entries;
        }
    }
    if (res.cancelled) {
        res.error = CANCELLED_TEXT;
        return res;
    }
    res.ok = true;
    return res;
}

bool list_builtin(const QString &archive_path, QStringList *names, QString *error)
{
    Utf8LocaleScope locale_scope;
    for (bool gbk : {false, true}) {
        names->clear();
        ReadArchive a = open_reader(archive_path, gbk, error);
        if (!a)
            return false;
        archive_entry *entry = nullptr;
        bool retry = false;
        for (;;) {
            const int r = archive_read_next_header(a.get(), &entry);
            if (r == ARCHIVE_EOF)
                break;
            if (r < ARCHIVE_WARN) {
                *error = archive_error(a.get(), QStringLiteral("无法读取压缩包"));
                return false;
            }
            if (!archive_entry_pathname_utf8(entry)) {
                if (!gbk && is_zip(a.get())) {
                    retry = true;
                    break;
                }
                *error = QStringLiteral("压缩包中的文件名无法识别");
                return false;
            }
            const Placement p = place_entry(entry);
            if (!p.rel.isEmpty())
                *names << p.rel;
        }
        if (!retry)
            return true;
    }
    return false;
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

// One thing to store: a file or a folder entry.
struct ZipJob
{
    QString path; // absolute
    QString name; // inside the archive
    bool dir = false;
    bool executable = false;
    qint64 size = 0;
    qint64 mtime = 0;
    bool link = false;
    QString link_target;
    // Entries of an explicit list are opened without following a link and only as regular files.
    bool strict_open = false;
};

// Walks the sources once and lists what is stored, in archive order (folders sorted by name).
class ZipPlanner
{
public:
    ZipPlanner(const ZipWriteOptions &options, const QString &output)
        : m_options(options), m_output(QFileInfo(output).absoluteFilePath())
    {
        for (const QString &d : options.excluded_dirs)
            m_excluded_dirs << QDir::cleanPath(QFileInfo(d).absoluteFilePath());
    }

    // False when cancelled.
    bool add_source(const QString &src)
    {
        const QFileInfo fi(src);
        if (fi.isDir())
            return add_folder(fi, fi.fileName());
        if (fi.isFile())
            add_file(fi, fi.fileName());
        return true;
    }

    QVector<ZipJob> jobs;
    int files = 0;
    qint64 bytes = 0;

private:
    void add_file(const QFileInfo &fi, const QString &name)
    {
        if (fi.absoluteFilePath() == m_output)
            return;
        jobs.append(ZipJob{fi.absoluteFilePath(), name, false, fi.isExecutable(), fi.size(),
                           fi.lastModified().toSecsSinceEpoch(), false, QString(), false});
        ++files;
        bytes += fi.size();
    }

    bool add_folder(const QFileInfo &dir, const QString &name)
    {
        jobs.append(ZipJob{dir.absoluteFilePath(), name, true, false, 0,
                           dir.lastModified().toSecsSinceEpoch(), false, QString(), false});
        const QFileInfoList list =
            QDir(dir.absoluteFilePath())
                .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                               QDir::Name);
        for (const QFileInfo &fi : list) {
            if (m_options.cancel && m_options.cancel->load())
                return false;
            const QString child = name + QLatin1Char('/') + fi.fileName();
            if (fi.isDir()) {
                // Links to folders could loop.
                if (fi.isSymLink())
                    continue;
                if (m_excluded_dirs.contains(QDir::cleanPath(fi.absoluteFilePath())))
                    continue;
                if (m_options.skip_dot_folders && fi.fileName().startsWith(QLatin1Char('.')))
                    continue;
                if (!add_folder(fi, child))
                    return false;
            } else if (fi.isFile()) {
                if (!excluded(fi.fileName()))
                    add_file(fi, child);
            }
        }
        return true;
    }

    bool excluded(const QString &file_name) const
    {
        const QString lower = file_name.toLower();
        for (const QString &ext : m_options.excluded_exts) {
            if (!ext.isEmpty() && lower.endsWith(ext.toLower()))
                return true;
        }
        return false;
    }

    const ZipWriteOptions &m_options;
    QString m_output;
    QStringList m_excluded_dirs;
};

// glibc gives freed memory back to the system as soon as more than 128 KiB lie free at the top of a
// heap. The deflate state of one entry (about 270 KiB) is made and freed for every file, so without
// a higher threshold each small file costs a trim and fresh zeroed pages for the next one. A few
// MiB kept for reuse is cheap; it applies to the whole process, once.
void keep_freed_memory_for_reuse()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024); });
#endif
}

} // namespace

namespace {

ZipWriteResult write_zip_jobs(const QString &output, const QVector<ZipJob> &jobs, int total_files,
                              qint64 total_bytes, const ZipWriteOptions &options)
{
    ZipWriteResult res;
    auto cancelled = [&] {
        res.cancelled = true;
        res.error = CANCELLED_TEXT;
        return res;
    };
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
    if (archive_write_set_format_option(a.get(), "zip", "compression-level", "1") != ARCHIVE_OK)
        archive_error(a.get(), QString());
    archive_write_set_format_option(a.get(), "zip", "hdrcharset", "UTF-8");
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open(a.get(), &sink, nullptr, zip_sink_write, nullptr) != ARCHIVE_OK) {
        res.error = archive_error(a.get(), QStringLiteral("无法写入压缩包"));
        return res;
    }

    std::unique_ptr<archive_entry, void (*)(archive_entry *)> e(archive_entry_new(), archive_entry_free);
    QByteArray buf(1 << 16, Qt::Uninitialized);
    qint64 bytes_read = 0;
    auto stop = [&](const QString &error) {
        res.error = error;
        file.cancelWriting();
        return res;
    };
    for (const ZipJob &job : jobs) {
        if (options.cancel && options.cancel->load()) {
            file.cancelWriting();
            return cancelled();
        }
        archive_entry_clear(e.get());
        if (job.dir) {
            archive_entry_set_pathname_utf8(e.get(), (job.name + QLatin1Char('/')).toUtf8().constData());
            archive_entry_set_filetype(e.get(), AE_IFDIR);
            archive_entry_set_perm(e.get(), 0755);
            archive_entry_set_mtime(e.get(), job.mtime, 0);
            if (archive_write_header(a.get(), e.get()) < ARCHIVE_WARN)
                return stop(archive_error(a.get(), QStringLiteral("写入失败")));
            continue;
        }
        if (job.link) {
            archive_entry_set_pathname_utf8(e.get(), job.name.toUtf8().constData());
            archive_entry_set_filetype(e.get(), AE_IFLNK);
            archive_entry_set_perm(e.get(), 0777);
            archive_entry_set_symlink_utf8(e.get(), job.link_target.toUtf8().constData());
            archive_entry_set_mtime(e.get(), job.mtime, 0);
            if (archive_write_header(a.get(), e.get()) < ARCHIVE_WARN)
                return stop(archive_error(a.get(), QStringLiteral("写入失败")));
            continue;
        }
        QFile f;
        const bool opened = job.strict_open ? open_regular_file(&f, job.path)
                                            : (f.setFileName(job.path), f.open(QIODevice::ReadOnly));
        if (!opened) {
            res.unreadable << job.path; // left out, and said so
            continue;
        }
        const qint64 size = f.size();
        archive_entry_set_pathname_utf8(e.get(), job.name.toUtf8().constData());
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), job.executable ? 0755 : 0644);
        archive_entry_set_size(e.get(), size);
        archive_entry_set_mtime(e.get(), job.mtime, 0);
        if (archive_write_header(a.get(), e.get()) < ARCHIVE_WARN)
            return stop(archive_error(a.get(), QStringLiteral("写入失败")));
        qint64 left = size;
        while (left > 0) {
            if (options.cancel && options.cancel->load()) {
                file.cancelWriting();
                return cancelled();
            }
            const qint64 n = f.read(buf.data(), qMin<qint64>(left, buf.size()));
            if (n <= 0)
                break; // the file shrank while being read: zero-fill keeps the declared size
            if (archive_write_data(a.get(), buf.constData(), size_t(n)) < 0)
                return stop(archive_error(a.get(), QStringLiteral("写入失败")));
            left -= n;
            bytes_read += n;
        }
        if (left > 0) {
            buf.fill('\0');
            while (left > 0) {
                const qint64 n = qMin<qint64>(left, buf.size());
                if (archive_write_data(a.get(), buf.constData(), size_t(n)) < 0)
                    return stop(archive_error(a.get(), QStringLiteral("写入失败")));
                left -= n;
            }
        }
        ++res.files;
        if (options.progress)
            options.progress(res.files, total_files, bytes_read, total_bytes);
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        return stop(archive_error(a.get(), QStringLiteral("无法写入压缩包")));
    if (!file.commit()) {
        res.error = file.errorString();
        return res;
    }
    res.size = QFileInfo(out_info.absoluteFilePath()).size();
    res.ok = true;
    return res;
}

} // namespace

bool open_regular_file(QFile *file, const QString &path)
{
#ifdef Q_OS_UNIX
    // O_NONBLOCK: a FIFO put in the file's place would otherwise block the open until a writer comes.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#else
    if (QFileInfo(path).isSymbolicLink() || !QFileInfo(path).isFile())
        return false;
    file->setFileName(path);
    return file->open(QIODevice::ReadOnly);
#endif
}

ZipWriteResult write_zip(const QString &output, const QStringList &sources, const ZipWriteOptions &options)
{
    Utf8LocaleScope locale_scope;
    keep_freed_memory_for_reuse();
    ZipPlanner plan(options, output);
    for (const QString &src : sources) {
        if (!plan.add_source(src)) {
            ZipWriteResult res;
            res.cancelled = true;
            res.error = CANCELLED_TEXT;
            return res;
        }
    }
    return write_zip_jobs(output, plan.jobs, plan.files, plan.bytes, options);
}

ZipWriteResult write_zip_entries(const QString &output, const QList<ZipListEntry> &entries,
                                 const ZipWriteOptions &options)
{
    Utf8LocaleScope locale_scope;
    keep_freed_memory_for_reuse();
    QVector<ZipJob> jobs;
    jobs.reserve(entries.size());
    int files = 0;
    qint64 bytes = 0;
    for (const ZipListEntry &en : entries) {
        ZipJob job;
        job.path = en.path;
        job.name = en.name;
        job.dir = en.kind == ZipListEntry::Folder;
        job.link = en.kind == ZipListEntry::Link;
        job.link_target = en.link_target;
        job.executable = en.executable;
        job.size = en.size;
        job.mtime = en.mtime;
        job.strict_open = true;
        if (en.kind == ZipListEntry::File) {
            ++files;
            bytes += en.size;
        }
        jobs.append(job);
    }
    return write_zip_jobs(output, jobs, files, bytes, options);
}

} // namespace vexlo
