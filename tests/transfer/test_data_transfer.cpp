// Export and import of all data: round trip, merge by id, replace with the old data kept, archives
// that must be refused without touching the box (bombs before anything is written), and settings
// that decide trust or server addresses, which an import does not take from the file.
#include "core/config_manager.h"
#include "core/json_file.h"
#include "transfer/data_transfer.h"
#include "vexlo_version.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <archive.h>
#include <archive_entry.h>

#include <limits>

using namespace vexlo;

namespace {

// Creates the parent folders first, so a test can name a deep path without preparing it. An
// existing file is overwritten.
void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // On failure QVERIFY leaves only this helper. The test is marked as failed, but the caller
    // runs on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Writes through the program's own JSON writer, so the fixtures have the format the program itself
// produces. The file name's folder is created when missing.
void write_json(const QString &path, const QJsonValue &v)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVERIFY(write_json_file(path, v));
}

// A file that is missing or does not parse comes back as a null value, so a comparison with real
// content fails without a separate check.
QJsonValue read_json(const QString &path)
{
    const JsonReadResult r = read_json_file(path);
    return r.ok ? r.value : QJsonValue();
}

// Every file below `dir` (links included, as their target text) by relative path.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    // Folders get a key ending in "/" and an empty value, so an empty folder that appears or
    // vanishes changes the result too. Because the map is sorted by path, two snapshots compare
    // equal whatever order the disk lists files in.
    QMap<QString, QByteArray> out;
    // Hidden brings in names such as ".hidden", and System brings in links whose target is
    // missing. Links are not followed, so a link out of the folder cannot pull foreign files into
    // the snapshot.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        // Keys are relative to the folder, which lets a snapshot of one box be compared with that
        // of another.
        const QString rel = QDir(dir).relativeFilePath(fi.filePath());
        // Tested before isDir, because isDir looks through a link and would report a linked folder
        // as a real one.
        if (fi.isSymLink())
            out.insert(rel, "link:" + fi.symLinkTarget().toUtf8());
        else if (fi.isDir())
            out.insert(rel + QLatin1Char('/'), QByteArray());
        else {
            QFile f(fi.filePath());
            f.open(QIODevice::ReadOnly);
            out.insert(rel, f.readAll());
        }
    }
    return out;
}

// Builds a navigation column as it stands in nav_items.json. The merge tables compare whole
// documents, so the exact set of keys matters.
QJsonObject column(const QString &id, const QString &name, const QJsonArray &tabs,
                   const QJsonArray &widgets = {}, const QJsonArray &bookmarks = {})
{
    QJsonObject o{
        {QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("l3_tabs"), tabs}};
    // Empty lists leave their key out altogether, while "l3_tabs" is written even when empty. An
    // expected column built here therefore has to be given the same lists as the real one.
    if (!widgets.isEmpty())
        o.insert(QStringLiteral("widgets"), widgets);
    if (!bookmarks.isEmpty())
        o.insert(QStringLiteral("bookmarks"), bookmarks);
    return o;
}

// The smallest record the merge can match: an id and a name. Without a name the id stands in, so
// two calls with one id give equal records, and a test passes a name only to make them differ.
QJsonObject rec(const QString &id, const QString &name = QString())
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name.isEmpty() ? id : name}};
}

// The middle level of the navigation: a column holds tabs, and a tab holds tools.
QJsonObject tab(const QString &id, const QJsonArray &tools)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("tools"), tools}};
}

// A box with a configuration, user files (nested, non-ASCII names, binary, empty), a cache and a
// folder that is not data.
void fill_box(const QString &box)
{
    // This one tool carries both path styles an export has to normalise: an absolute path into the
    // box, and a relative one with backslashes.
    QJsonObject tool = rec(QStringLiteral("t-1"), QStringLiteral("记事本"));
    tool.insert(QStringLiteral("path"), box + QStringLiteral("/用户文本/20240101/说明.txt"));
    tool.insert(QStringLiteral("icon"), QStringLiteral("用户图标\\20240101\\a.png"));
    // Holds two columns, one tool, one widget and one bookmark. round_trip_into_fresh_box checks
    // these exact counts, so a change here has to be followed there.
    const QJsonArray nav{
        column(QStringLiteral("nav-1"), QStringLiteral("首页"), {}, QJsonArray{rec(QStringLiteral("w-1"))},
               QJsonArray{rec(QStringLiteral("bm-1"))}),
        column(QStringLiteral("nav-2"), QStringLiteral("工具"),
               QJsonArray{tab(QStringLiteral("l3-1"), QJsonArray{tool})}),
    };
    write_json(box + QStringLiteral("/config/nav_items.json"), nav);
    write_json(
        box + QStringLiteral("/config/settings.json"),
        QJsonObject{{QStringLiteral("theme"), QStringLiteral("dark")}, {QStringLiteral("version"), 3}});
    // A cache file among the configuration, which a plain export must leave out.
    write_json(box + QStringLiteral("/config/remote_cache.json"), QJsonObject{{QStringLiteral("x"), 1}});
    // Seven and 256 share no factor, so the pattern runs through all 256 byte values before it
    // repeats. Any text conversion on the way would damage it.
    QByteArray binary;
    for (int i = 0; i < 70000; ++i)
        binary.append(char(i * 7 % 256));
    write_file(box + QStringLiteral("/用户图标/20240101/a.png"), binary);
    write_file(box + QStringLiteral("/用户文本/20240101/说明.txt"), QStringLiteral("你好").toUtf8());
    // Lies in a user folder and ends in .json without being valid JSON. It must travel as plain
    // bytes, since only the program's own configuration has to parse.
    write_file(box + QStringLiteral("/用户文本/20240101/broken.json"), "{not json");
    // A file of no bytes still has to arrive as a file and still counts as one.
    write_file(box + QStringLiteral("/用户音乐/empty.mp3"), QByteArray());
    write_file(box + QStringLiteral("/用户图库/相册/.hidden/x.jpg"), "jpg");
    // Lies outside the data folders, so it must appear neither in an export nor in the counts. The
    // five files written above under the user folders are the ones counted.
    write_file(box + QStringLiteral("/tools/7z.exe"), "exe");
}

// One entry for write_raw_zip. For a link, data holds the link's target instead of file contents.
struct ZipEntry
{
    QByteArray name;
    QByteArray data;
    bool symlink = false;
};

} // namespace

// The macro must stand at global scope, so the unnamed namespace is closed before it and opened
// again after it. It lets QTest::addColumn carry a list of entries.
Q_DECLARE_METATYPE(ZipEntry)

namespace {

// Writes entries through libarchive exactly as named, including absolute names, names with ".."
// and links, which an export would not produce. Sizes and checksums come out correct, so a refusal
// is due to the names or contents.
void write_raw_zip(const QString &path, const QList<ZipEntry> &entries)
{
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    QCOMPARE(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const ZipEntry &e : entries) {
        archive_entry *ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.name.constData());
        archive_entry_set_perm(ae, 0644);
        if (e.symlink) {
            // A link is described by its header alone. It gets no size, and the data call below is
            // skipped for it.
            archive_entry_set_filetype(ae, AE_IFLNK);
            archive_entry_set_symlink(ae, e.data.constData());
        } else {
            archive_entry_set_filetype(ae, AE_IFREG);
            // The size has to be known before the header is written, because the header announces
            // it.
            archive_entry_set_size(ae, e.data.size());
        }
        archive_write_header(a, ae);
        if (!e.symlink)
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(ae);
    }
    // Closing writes the directory at the end of the ZIP; freeing then releases the writer.
    archive_write_close(a);
    archive_write_free(a);
}

// One entry for write_declared_zip, where the size stated in the headers may differ from the bytes
// that really follow.
struct RawEntry
{
    QByteArray name;
    QByteArray data;
    qint64 declared = -1; // uncompressed size the headers claim; the data's own size when -1
    bool zip64 = false;   // the size in a ZIP64 extra field
};

// Computes the checksum the ZIP headers need. With a correct checksum, an archive from
// write_declared_zip is refused for its sizes and not for damaged contents.
quint32 crc32_of(const QByteArray &bytes)
{
    quint32 c = 0xffffffffu;
    for (const char ch : bytes) {
        c ^= quint8(ch);
        // Handles one bit per round. 0u - (c & 1u) is all ones when the lowest bit is set and zero
        // otherwise, so the constant is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Appends the lowest bytes of a number, least significant first, as ZIP stores them. put(b,
// 0x0800, 2) appends 00 08. Anything above the given width is dropped.
void put(QByteArray &b, quint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
}

// A ZIP of stored entries whose headers claim whatever size the entry says: a bomb's directory
// without its gigabytes, or an entry holding more than it declares.
void write_declared_zip(const QString &path, const QList<RawEntry> &entries)
{
    // out collects the local headers with their data, and cd the central directory. They grow side
    // by side because each directory entry needs the offset of its local header, and the directory
    // is appended only after the last entry.
    QByteArray out;
    QByteArray cd;
    for (const RawEntry &e : entries) {
        // A negative value means "tell the truth". Any other value goes into the headers as it is,
        // whatever the data holds.
        const quint64 size = e.declared < 0 ? quint64(e.data.size()) : quint64(e.declared);
        const quint32 crc = crc32_of(e.data);
        // Taken before anything of this entry is appended, so it points at the first byte of the
        // local header.
        const quint64 offset = quint64(out.size());
        QByteArray local_extra;
        QByteArray central_extra;
        // Each extra field starts with its id (1 for ZIP64) and its length. The local one has 16
        // bytes for both sizes. The central one has 8, because only the uncompressed size is moved
        // there; the compressed size stays in its ordinary field.
        if (e.zip64) {
            put(local_extra, 1, 2);
            put(local_extra, 16, 2);
            put(local_extra, size, 8);
            put(local_extra, quint64(e.data.size()), 8);
            put(central_extra, 1, 2);
            put(central_extra, 8, 2);
            put(central_extra, size, 8);
        }
        // All ones in a 32-bit size field tells the reader to take the value from the ZIP64 extra
        // field.
        const quint64 size32 = e.zip64 ? 0xffffffffu : size;
        // From here to the data the order and width of every field are fixed by the ZIP format. A
        // field left out or resized would shift all that follow it.
        put(out, 0x04034b50u, 4);
        put(out, e.zip64 ? 45 : 20, 2);
        put(out, 0x0800, 2); // UTF-8 names
        put(out, 0, 2);      // stored
        put(out, 0, 4);      // time, date
        put(out, crc, 4);
        // The compressed size is the true length even when the uncompressed one is not, so a
        // reader can still step from this entry to the next.
        put(out, e.zip64 ? 0xffffffffu : quint64(e.data.size()), 4);
        put(out, size32, 4);
        put(out, quint64(e.name.size()), 2);
        put(out, quint64(local_extra.size()), 2);
        out += e.name + local_extra + e.data;

        put(cd, 0x02014b50u, 4);
        // The upper byte names the system the entry was made on, which decides how the file mode
        // further down is read. The lower byte is the format version: 45 for ZIP64, otherwise 20.
        put(cd, 0x0300 | (e.zip64 ? 45 : 20), 2); // made on Unix
        put(cd, e.zip64 ? 45 : 20, 2);
        put(cd, 0x0800, 2);
        put(cd, 0, 2);
        put(cd, 0, 4);
        put(cd, crc, 4);
        put(cd, quint64(e.data.size()), 4);
        // The same claim as in the local header, so both places agree on the size and the archive
        // does not contradict itself there.
        put(cd, size32, 4);
        put(cd, quint64(e.name.size()), 2);
        put(cd, quint64(central_extra.size()), 2);
        put(cd, 0, 2);                      // comment
        put(cd, 0, 2);                      // disk
        put(cd, 0, 2);                      // internal attributes
        put(cd, quint64(0100644) << 16, 4); // regular file, rw-r--r--
        put(cd, offset, 4);
        cd += e.name + central_extra;
    }
    // Measured before the directory is appended, since the end record has to say where the
    // directory starts.
    const quint64 cd_offset = quint64(out.size());
    out += cd;
    put(out, 0x06054b50u, 4);
    put(out, 0, 4);
    // The count is written twice: once for this disk and once for the whole archive. With a single
    // disk the two are equal.
    put(out, quint64(entries.size()), 2);
    put(out, quint64(entries.size()), 2);
    put(out, quint64(cd.size()), 4);
    put(out, cd_offset, 4);
    put(out, 0, 2);
    write_file(path, out);
}

// A manifest the import accepts. The refused-archive rows add it so that the fault in the row, not
// a missing manifest, causes the refusal.
QByteArray good_manifest()
{
    return QJsonDocument(QJsonObject{{QStringLiteral("format"), QStringLiteral("vexlo-data")},
                                     {QStringLiteral("format_version"), 1},
                                     {QStringLiteral("program_version"), QStringLiteral("1.0.0")}})
        .toJson();
}

// The first two keys decide what the program trusts and are never taken from a file. The two after
// them are server addresses, which an import takes only when they are asked for.
const QString UPDATE_KEYS = QStringLiteral("update_trusted_keys");
const QString EXTRA_CA = QStringLiteral("extra_ca_file");
const QString PRODUCT_BASE = QStringLiteral("product_base");
const QString CONTENT_BASE = QStringLiteral("content_base");

// The settings a hostile data file carries: its own update key and authority, its own servers.
QJsonObject hostile_settings()
{
    // The theme is an ordinary setting that shows whether the import happened at all. The content
    // address ends in a slash: the preview lists it without the slash, while an import that takes
    // it stores it as written here.
    return QJsonObject{{QStringLiteral("theme"), QStringLiteral("dark")},
                       {UPDATE_KEYS, QJsonArray{QStringLiteral("用户文本/attacker-update-key.pem")}},
                       {EXTRA_CA, QStringLiteral("用户文本/attacker-ca.pem")},
                       {PRODUCT_BASE, QStringLiteral("https://product.attacker.example")},
                       {CONTENT_BASE, QStringLiteral("https://content.attacker.example/")}};
}

// An otherwise valid export of a box whose settings are `settings`.
QString export_with_settings(const QString &dir, const QJsonObject &settings)
{
    const QString src = dir + QStringLiteral("/src");
    fill_box(src);
    // Replaces the settings that fill_box wrote; the rest of the box stays.
    write_json(src + QStringLiteral("/config/settings.json"), settings);
    // The certificate file really is in the export, so the setting naming it cannot be dropped
    // merely because its file is missing.
    write_file(src + QStringLiteral("/用户文本/attacker-ca.pem"), "-----BEGIN CERTIFICATE-----");
    const QString zip = dir + QStringLiteral("/settings.zip");
    const ExportResult r = export_data(src, zip);
    // An empty path tells the caller that the export failed; callers check for it before using the
    // archive.
    return r.ok ? zip : QString();
}

// The box's own trust and servers.
QJsonObject own_settings()
{
    // Every value differs from the one in hostile_settings, so a single value taken from the wrong
    // side shows up in a comparison.
    return QJsonObject{{QStringLiteral("theme"), QStringLiteral("light")},
                       {UPDATE_KEYS, QJsonArray{QStringLiteral("/etc/vexlo/mine.pem")}},
                       {EXTRA_CA, QStringLiteral("/etc/vexlo/my-ca.pem")},
                       {PRODUCT_BASE, QStringLiteral("https://product.mine.example")},
                       {CONTENT_BASE, QStringLiteral("https://content.mine.example")}};
}

// The names of a ZIP's file entries (folders left out).
QStringList zip_file_names(const QString &path)
{
    // Reads the archive with libarchive directly, not through the import, so an export is judged
    // by what it holds and not by what the import accepts.
    QStringList out;
    archive *a = archive_read_new();
    archive_read_support_format_zip(a);
    // A file that cannot be opened gives an empty list. The reader has to be freed on this path as
    // well.
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 10240) != ARCHIVE_OK) {
        archive_read_free(a);
        return out;
    }
    archive_entry *e = nullptr;
    // Ends at the last entry and equally at the first unreadable header, so a damaged archive
    // gives the names read up to that point.
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
        if (archive_entry_filetype(e) != AE_IFDIR)
            out << QString::fromUtf8(archive_entry_pathname_utf8(e));
        // Moves past the contents to the next header; only the names are wanted.
        archive_read_data_skip(a);
    }
    archive_read_free(a);
    return out;
}

// One file in every cache folder the program fills, named here by hand (not from the program's own
// list, so that a folder missing there shows).
QStringList fill_caches(const QString &box)
{
    // Several of these lie next to real user files, for example under 用户图标, so leaving out a whole
    // parent folder would lose data. The emoji folder has no "cache" in its name and can only be
    // recognised by its path.
    const QStringList files{
        QStringLiteral("用户视频/游戏预告缓存/trailer.mp4"),
        QStringLiteral("用户视频/视频区缓存/竖屏/v.mp4"),
        QStringLiteral("用户图片/图片区缓存/i.jpg"),
        QStringLiteral("用户图标/game_center_cache/c.jpg"),
        QStringLiteral("用户图标/sync_cache/s.png"),
        QStringLiteral("用户图标/cache/p.png"),
        QStringLiteral("用户图标/msg_cache/m.png"),
        QStringLiteral("用户图标/emoji/e.png"),
        QStringLiteral("config/dlc_img_cache/d.png"),
        QStringLiteral("software_cache/pkg/app.zip"),
        QStringLiteral("music_cache/song.mp3"),
        QStringLiteral("config/remote_cache.json"),
        QStringLiteral("config/game_center_cache.json"),
    };
    // Files ending in .json get valid JSON. The others contain their own path, so no two of them
    // are alike.
    for (const QString &f : files)
        write_file(box + QLatin1Char('/') + f,
                   f.endsWith(QStringLiteral(".json")) ? "{}" : "cache " + f.toUtf8());
    // The relative names are returned so that the test can look for each one in the archive and in
    // the imported box.
    return files;
}

// Every string of a JSON value.
void collect_strings(const QJsonValue &v, QStringList *out)
{
    // Walks arrays and objects to any depth and appends to the caller's list. Object keys are not
    // collected, and numbers, booleans and null are passed over.
    if (v.isString())
        *out << v.toString();
    else if (v.isArray())
        for (const QJsonValue &x : v.toArray())
            collect_strings(x, out);
    else if (v.isObject())
        for (const QJsonValue &x : v.toObject())
            collect_strings(x, out);
}

// Points an environment variable at a value for a scope.
class EnvScope
{
public:
    // The old value is saved in the initialiser list, before the variable is overwritten. The
    // configuration singleton is then dropped, so the next instance() call is made under the new
    // value.
    EnvScope(const char *name, const QString &value) : m_name(name), m_previous(qgetenv(name))
    {
        qputenv(name, value.toUtf8());
        ConfigManager::reset_instance();
    }
    // The singleton goes first, so the configuration made for this scope does not live on into the
    // next test.
    ~EnvScope()
    {
        ConfigManager::reset_instance();
        // qgetenv gives the same empty result for an unset and an empty variable, so a variable
        // that was set but empty ends up unset.
        if (m_previous.isEmpty())
            qunsetenv(m_name);
        else
            qputenv(m_name, m_previous);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; a string literal does.
    const char *m_name;
    QByteArray m_previous;
};

} // namespace

// These stand at global scope for the same reason as the one for ZipEntry: they let the type be a
// column of a test table.
Q_DECLARE_METATYPE(RawEntry)
Q_DECLARE_METATYPE(ImportMode)

class TestDataTransfer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void round_trip_into_fresh_box();
    void caches_only_when_asked();
    void merge_nav_table_data();
    void merge_nav_table();
    void merge_into_box_keeps_what_is_there();
    void replace_keeps_the_old_box();
    void refused_archives_leave_box_untouched_data();
    void refused_archives_leave_box_untouched();
    void failed_merge_leaves_box_as_it_was();
    void import_never_takes_trust_data();
    void import_never_takes_trust();
    void preview_lists_trust_and_servers_data();
    void preview_lists_trust_and_servers();
    void bombs_refused_before_writing_data();
    void bombs_refused_before_writing();
    void entry_past_its_declared_size_is_refused();
    void relativize_paths();
    void export_leaves_caches_out_unless_asked_data();
    void export_leaves_caches_out_unless_asked();
    void import_elsewhere_resolves_every_reference_data();
    void import_elsewhere_resolves_every_reference();
    void config_reads_old_absolute_paths_as_relative();
    void stale_staging_folders_data();
    void stale_staging_folders();
    void import_keeps_another_running_import();
    void export_reports_files_and_bytes();
    void write_progress_percent_data();
    void write_progress_percent();
};

void TestDataTransfer::round_trip_into_fresh_box()
{
    QTemporaryDir tmp;
    const QString box = tmp.path() + QStringLiteral("/old");
    fill_box(box);
    // The archive's own name is not ASCII either, which tests the encoding of the output path
    // along with the names inside.
    const QString zip = tmp.path() + QStringLiteral("/数据.zip");
    const ExportResult er = export_data(box, zip);
    QVERIFY2(er.ok, qPrintable(er.error));
    QCOMPARE(er.counts.columns, 2);
    QCOMPARE(er.counts.items, 1);
    QCOMPARE(er.counts.widgets, 1);
    QCOMPARE(er.counts.bookmarks, 1);
    // Two text files, one icon, one empty music file and one hidden gallery picture. The
    // configuration, its cache and the tools folder are not counted.
    QCOMPARE(er.counts.files, 5);

    const QString fresh = tmp.path() + QStringLiteral("/new");
    // The target folder does not exist yet, so this is also the case of a first start on a new
    // machine.
    const ImportPreview p = inspect_import(zip, fresh);
    QVERIFY2(p.ok, qPrintable(p.error));
    // This count belongs to the preview, while the manifest's own statement is checked two lines
    // down. Both have to agree with the export.
    QCOMPARE(p.counts.files, 5);
    QCOMPARE(p.counts.columns, 2);
    QCOMPARE(p.manifest.value(QStringLiteral("counts")).toObject().value(QStringLiteral("files")).toInt(), 5);
    QCOMPARE(p.program_version, QStringLiteral(VEXLO_VERSION));
    const ApplyResult ar = apply_import(p, fresh, ImportMode::Merge);
    QVERIFY2(ar.ok, qPrintable(ar.error));
    // The staging folder holds the unpacked data between inspect_import and apply_import; a
    // successful apply leaves none of it behind.
    QVERIFY(!QFileInfo::exists(p.staging));

    QCOMPARE(read_json(fresh + QStringLiteral("/config/settings.json")),
             read_json(box + QStringLiteral("/config/settings.json")));
    // The configuration is equal once paths into the old box are taken relative to it.
    QCOMPARE(read_json(fresh + QStringLiteral("/config/nav_items.json")),
             relativize_box_paths(read_json(box + QStringLiteral("/config/nav_items.json")), box));
    // Goes down to the only tool: second column, first tab, first tool. A missing level gives an
    // empty object, so a lost record fails the comparisons below.
    const QJsonObject tool = read_json(fresh + QStringLiteral("/config/nav_items.json"))
                                 .toArray()
                                 .at(1)
                                 .toObject()[QStringLiteral("l3_tabs")]
                                 .toArray()
                                 .at(0)
                                 .toObject()[QStringLiteral("tools")]
                                 .toArray()
                                 .at(0)
                                 .toObject();
    QCOMPARE(tool.value(QStringLiteral("path")).toString(), QStringLiteral("用户文本/20240101/说明.txt"));
    // The icon was stored with backslashes and comes back with forward slashes, the only form that
    // finds the file on Linux.
    QCOMPARE(tool.value(QStringLiteral("icon")).toString(), QStringLiteral("用户图标/20240101/a.png"));

    // Only the user folders are compared as snapshots, since the configuration is allowed to
    // differ in its paths. Folder entries are included, so the folder structure has to match as
    // well.
    QMap<QString, QByteArray> expected;
    const QMap<QString, QByteArray> old_files = snapshot(box);
    for (auto it = old_files.begin(); it != old_files.end(); ++it)
        if (it.key().startsWith(QStringLiteral("用户")))
            expected.insert(it.key(), it.value());
    QMap<QString, QByteArray> got;
    const QMap<QString, QByteArray> new_files = snapshot(fresh);
    for (auto it = new_files.begin(); it != new_files.end(); ++it)
        if (it.key().startsWith(QStringLiteral("用户")))
            got.insert(it.key(), it.value());
    QCOMPARE(got, expected);
    QVERIFY(!QFileInfo::exists(fresh + QStringLiteral("/tools/7z.exe")));
    QVERIFY(!QFileInfo::exists(fresh + QStringLiteral("/config/remote_cache.json")));
}

void TestDataTransfer::caches_only_when_asked()
{
    QTemporaryDir tmp;
    const QString box = tmp.path() + QStringLiteral("/box");
    fill_box(box);
    // Lies directly in a cache folder, not in a subfolder of it, and has to travel with the rest
    // when caches are asked for.
    write_file(box + QStringLiteral("/software_cache/_state.json"), "{}");
    ExportOptions o;
    o.include_caches = true;
    const QString zip = tmp.path() + QStringLiteral("/c.zip");
    QVERIFY(export_data(box, zip, o).ok);
    const QString fresh = tmp.path() + QStringLiteral("/fresh");
    const ImportPreview p = inspect_import(zip, fresh);
    QVERIFY2(p.ok, qPrintable(p.error));
    // Replaces a box that does not exist yet, so this mode has to cope with having nothing to set
    // aside.
    QVERIFY(apply_import(p, fresh, ImportMode::Replace).ok);
    QCOMPARE(read_json(fresh + QStringLiteral("/config/remote_cache.json")),
             read_json(box + QStringLiteral("/config/remote_cache.json")));
    QVERIFY(QFileInfo::exists(fresh + QStringLiteral("/software_cache/_state.json")));
}

void TestDataTransfer::merge_nav_table_data()
{
    QTest::addColumn<QJsonArray>("current");
    QTest::addColumn<QJsonArray>("incoming");
    QTest::addColumn<QJsonArray>("expected");
    QTest::addColumn<QList<int>>("added"); // columns, items, widgets, bookmarks, kept

    // One column with one tab and one item: three records in all, which explains the kept counts
    // of 3 below.
    const QJsonObject a =
        column(QStringLiteral("c1"), QStringLiteral("当前"),
               QJsonArray{tab(QStringLiteral("t1"), QJsonArray{rec(QStringLiteral("i1"))})});
    // The new column is taken over whole. Its two items are counted one by one, while the new tab
    // has no counter of its own.
    QTest::newRow("new column appended")
        << QJsonArray{a}
        << QJsonArray{column(QStringLiteral("c2"), QStringLiteral("新"),
                             QJsonArray{tab(QStringLiteral("t9"), QJsonArray{rec(QStringLiteral("i9")),
                                                                             rec(QStringLiteral("i8"))})})}
        << QJsonArray{a, column(QStringLiteral("c2"), QStringLiteral("新"),
                                QJsonArray{tab(QStringLiteral("t9"), QJsonArray{rec(QStringLiteral("i9")),
                                                                                rec(QStringLiteral("i8"))})})}
        << QList<int>{1, 2, 0, 0, 0};
    // Column, tab and item all match by id, so three records are kept and both differing names
    // from the file are dropped.
    QTest::newRow("same column id keeps the current record")
        << QJsonArray{a}
        << QJsonArray{column(QStringLiteral("c1"), QStringLiteral("导入的名字"),
                             QJsonArray{tab(QStringLiteral("t1"),
                                            QJsonArray{rec(QStringLiteral("i1"), QStringLiteral("别的"))})})}
        << QJsonArray{a} << QList<int>{0, 0, 0, 0, 3};
    // Matching goes down level by level: column c1, tab t1 and item i1 are kept, and only i2 is
    // appended to the existing tab.
    QTest::newRow("new item in an existing tab")
        << QJsonArray{a}
        << QJsonArray{column(QStringLiteral("c1"), QStringLiteral("x"),
                             QJsonArray{tab(QStringLiteral("t1"), QJsonArray{rec(QStringLiteral("i1")),
                                                                             rec(QStringLiteral("i2"))})})}
        << QJsonArray{column(QStringLiteral("c1"), QStringLiteral("当前"),
                             QJsonArray{tab(QStringLiteral("t1"), QJsonArray{rec(QStringLiteral("i1")),
                                                                             rec(QStringLiteral("i2"))})})}
        << QList<int>{0, 1, 0, 0, 3};
    // Only the column matches, so one record is kept. The new tab t2 arrives with its item i5,
    // which is the one addition counted.
    QTest::newRow("new tab in an existing column")
        << QJsonArray{a}
        << QJsonArray{column(QStringLiteral("c1"), QStringLiteral("x"),
                             QJsonArray{tab(QStringLiteral("t2"), QJsonArray{rec(QStringLiteral("i5"))})})}
        << QJsonArray{column(QStringLiteral("c1"), QStringLiteral("当前"),
                             QJsonArray{tab(QStringLiteral("t1"), QJsonArray{rec(QStringLiteral("i1"))}),
                                        tab(QStringLiteral("t2"), QJsonArray{rec(QStringLiteral("i5"))})})}
        << QList<int>{0, 1, 0, 0, 1};
    const QJsonObject home =
        column(QStringLiteral("h"), QStringLiteral("首页"), {}, QJsonArray{rec(QStringLiteral("w1"))},
               QJsonArray{rec(QStringLiteral("b1"), QStringLiteral("当前书签"))});
    // Kept are the column, w1 and b1, the bookmark with its current name. One widget and one
    // bookmark are new.
    QTest::newRow("widgets and bookmarks by id")
        << QJsonArray{home}
        << QJsonArray{column(
               QStringLiteral("h"), QStringLiteral("首页"), {},
               QJsonArray{rec(QStringLiteral("w1")), rec(QStringLiteral("w2"))},
               QJsonArray{rec(QStringLiteral("b1"), QStringLiteral("旧书签")), rec(QStringLiteral("b2"))})}
        << QJsonArray{column(
               QStringLiteral("h"), QStringLiteral("首页"), {},
               QJsonArray{rec(QStringLiteral("w1")), rec(QStringLiteral("w2"))},
               QJsonArray{rec(QStringLiteral("b1"), QStringLiteral("当前书签")), rec(QStringLiteral("b2"))})}
        << QList<int>{0, 0, 1, 1, 3};
    // With nothing to match against, the file's columns come through unchanged and in their order:
    // two columns, the item of the first, and the widget and bookmark of the second.
    QTest::newRow("into an empty navigation")
        << QJsonArray{} << QJsonArray{a, home} << QJsonArray{a, home} << QList<int>{2, 1, 1, 1, 0};
}

void TestDataTransfer::merge_nav_table()
{
    QFETCH(QJsonArray, current);
    QFETCH(QJsonArray, incoming);
    QFETCH(QJsonArray, expected);
    QFETCH(QList<int>, added);
    MergeStats s;
    const QJsonArray got = merge_nav_items(current, incoming, &s);
    // Comparing the text form makes a failure readable. Array order counts, so additions have to
    // come after what was already there.
    QCOMPARE(QJsonDocument(got).toJson(), QJsonDocument(expected).toJson());
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    QCOMPARE((QList<int>{s.columns_added, s.items_added, s.widgets_added, s.bookmarks_added, s.kept}), added);
}

void TestDataTransfer::merge_into_box_keeps_what_is_there()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + QStringLiteral("/src");
    fill_box(src);
    const QString zip = tmp.path() + QStringLiteral("/m.zip");
    QVERIFY(export_data(src, zip).ok);

    const QString box = tmp.path() + QStringLiteral("/box");
    write_json(box + QStringLiteral("/config/settings.json"),
               QJsonObject{{QStringLiteral("theme"), QStringLiteral("light")}});
    // Shares the column id nav-1 with the export but has another name and another widget, so the
    // merge has to combine the two columns without renaming this one.
    write_json(box + QStringLiteral("/config/nav_items.json"),
               QJsonArray{column(QStringLiteral("nav-1"), QStringLiteral("我的首页"), {},
                                 QJsonArray{rec(QStringLiteral("w-9"))})});
    // The same path as a file in the export with different contents. A merge must not overwrite
    // it.
    write_file(box + QStringLiteral("/用户图标/20240101/a.png"), "mine");

    const ImportPreview p = inspect_import(zip, box);
    QVERIFY2(p.ok, qPrintable(p.error));
    const ApplyResult r = apply_import(p, box, ImportMode::Merge);
    QVERIFY2(r.ok, qPrintable(r.error));
    // Of the five files in the export, only a.png meets an existing file; the other four are new.
    QCOMPARE(r.files_kept, 1);
    QCOMPARE(r.files_added, 4);
    QCOMPARE(r.merge.columns_added, 1);
    const QJsonObject settings = read_json(box + QStringLiteral("/config/settings.json")).toObject();
    QCOMPARE(settings.value(QStringLiteral("theme")).toString(), QStringLiteral("light")); // kept
    QCOMPARE(settings.value(QStringLiteral("version")).toInt(), 3);                        // added
    const QJsonArray nav = read_json(box + QStringLiteral("/config/nav_items.json")).toArray();
    // nav-1 exists on both sides and stays one column, and nav-2 is appended after it.
    QCOMPARE(nav.size(), 2);
    QCOMPARE(nav.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("我的首页"));
    // The box's own w-9 and the imported w-1 stand side by side, since their ids differ.
    QCOMPARE(nav.at(0).toObject().value(QStringLiteral("widgets")).toArray().size(), 2);
    QFile kept(box + QStringLiteral("/用户图标/20240101/a.png"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("mine"));
    QVERIFY(QFileInfo::exists(box + QStringLiteral("/用户文本/20240101/说明.txt")));
}

void TestDataTransfer::replace_keeps_the_old_box()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + QStringLiteral("/src");
    fill_box(src);
    const QString zip = tmp.path() + QStringLiteral("/r.zip");
    QVERIFY(export_data(src, zip).ok);

    const QString box = tmp.path() + QStringLiteral("/box");
    write_json(box + QStringLiteral("/config/settings.json"),
               QJsonObject{{QStringLiteral("theme"), QStringLiteral("light")}});
    write_json(box + QStringLiteral("/config/nav_items.json"), QJsonArray{rec(QStringLiteral("old-col"))});
    // The export has nothing in this folder, so the test shows that a replace clears data folders
    // the file does not mention.
    write_file(box + QStringLiteral("/用户视频/old.mp4"), "old video");
    // Not part of the data, so a replace has to leave it where it is.
    write_file(box + QStringLiteral("/apps/tool.py"), "print(1)");
    const QMap<QString, QByteArray> before = snapshot(box);

    const ImportPreview p = inspect_import(zip, box);
    QVERIFY2(p.ok, qPrintable(p.error));
    const ApplyResult r = apply_import(p, box, ImportMode::Replace);
    QVERIFY2(r.ok, qPrintable(r.error));
    // The backup is a sibling of the box and not a folder inside it, so it never becomes part of
    // the box's own data.
    QVERIFY(r.backup_folder.startsWith(box + QStringLiteral(".before-import-")));
    // The old data is in the backup, byte for byte.
    const QMap<QString, QByteArray> kept = snapshot(r.backup_folder);
    // Compared as bytes, not as parsed JSON: the old files must be set aside as they were, not
    // written anew.
    QCOMPARE(kept.value(QStringLiteral("config/settings.json")),
             before.value(QStringLiteral("config/settings.json")));
    QCOMPARE(kept.value(QStringLiteral("config/nav_items.json")),
             before.value(QStringLiteral("config/nav_items.json")));
    QCOMPARE(kept.value(QStringLiteral("用户视频/old.mp4")), QByteArray("old video"));
    // The box holds the imported data and still its other folders.
    QVERIFY(!QFileInfo::exists(box + QStringLiteral("/用户视频/old.mp4")));
    QCOMPARE(read_json(box + QStringLiteral("/config/settings.json"))
                 .toObject()
                 .value(QStringLiteral("theme"))
                 .toString(),
             QStringLiteral("dark"));
    // A file that came only from the archive, so the imported data has really taken the place of
    // the old.
    QVERIFY(QFileInfo::exists(box + QStringLiteral("/用户图标/20240101/a.png")));
    QVERIFY(QFileInfo::exists(box + QStringLiteral("/apps/tool.py")));
}

void TestDataTransfer::refused_archives_leave_box_untouched_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<bool>("truncate");
    QTest::addColumn<QString>("error_part");

    // Valid navigation, used where the fault lies elsewhere, so that it cannot itself be the
    // reason for a refusal.
    const QByteArray nav = "[{\"id\":\"c9\",\"l3_tabs\":[]}]";
    // The navigation is fine, but without a manifest nothing says that this is a data file at all.
    QTest::newRow("no manifest") << QList<ZipEntry>{{"config/nav_items.json", nav, false}} << false
                                 << QStringLiteral("manifest.json");
    QTest::newRow("corrupt manifest") << QList<ZipEntry>{{"manifest.json", "{\"format\": ", false}} << false
                                      << QStringLiteral("manifest.json");
    // Format version 7 against the 1 in good_manifest. The message has to say that the file comes
    // from a newer version, not that it is damaged.
    QTest::newRow("newer format") << QList<ZipEntry>{{"manifest.json",
                                                      "{\"format\":\"vexlo-data\",\"format_version\":7}",
                                                      false}}
                                  << false << QStringLiteral("更新的版本");
    // The JSON breaks off in the middle. The error names the file, so the user learns which part
    // is unreadable.
    QTest::newRow("corrupt settings") << QList<ZipEntry>{{"manifest.json", good_manifest(), false},
                                                         {"config/settings.json", "{\"theme\":", false}}
                                      << false << QStringLiteral("config/settings.json");
    // "{}" parses without error but is an object, so this tests the kind of value and not the
    // syntax.
    QTest::newRow("navigation not an array")
        << QList<ZipEntry>{{"manifest.json", good_manifest(), false}, {"config/nav_items.json", "{}", false}}
        << false << QStringLiteral("config/nav_items.json");
    // Columns are merged by id, so one without an id could not be matched and is refused
    // beforehand.
    QTest::newRow("column without id")
        << QList<ZipEntry>{{"manifest.json", good_manifest(), false},
                           {"config/nav_items.json", "[{\"name\":\"x\"}]", false}}
        << false << QStringLiteral("id");
    // Starts with an allowed folder and then climbs two levels, which ends beside the box. Looking
    // at the first part of the name alone would let it pass.
    QTest::newRow("traversal entry") << QList<ZipEntry>{{"manifest.json", good_manifest(), false},
                                                        {"用户文本/../../evil.txt", "x", false}}
                                     << false << QStringLiteral("evil.txt");
    // An absolute name must not be unpacked to that place; the test looks there afterwards.
    QTest::newRow("absolute entry") << QList<ZipEntry>{{"manifest.json", good_manifest(), false},
                                                       {"/tmp/evil-vexlo.txt", "x", false}}
                                    << false << QString();
    // The name itself is harmless, but the target leads outside. Later entries could be written
    // through such a link, so the link itself is refused.
    QTest::newRow("link out of the box")
        << QList<ZipEntry>{{"manifest.json", good_manifest(), false}, {"用户文本/out", "../../..", true}}
        << false << QStringLiteral("用户文本/out");
    // A data file may hold data folders only. Program code in another folder stops the whole
    // import and is not just skipped.
    QTest::newRow("part that is not data")
        << QList<ZipEntry>{{"manifest.json", good_manifest(), false}, {"apps/run.py", "import os", false}}
        << false << QStringLiteral("apps");
    // Cutting the file in half loses the directory at its end, although the entries at the front
    // may still be readable.
    QTest::newRow("truncated zip") << QList<ZipEntry>{{"manifest.json", good_manifest(), false},
                                                      {"config/nav_items.json", nav, false},
                                                      {"用户图片/big.bin",
                                                       QByteArray(200000, 'x') + QByteArray::number(12345),
                                                       false}}
                                   << true << QString();
}

void TestDataTransfer::refused_archives_leave_box_untouched()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(bool, truncate);
    QFETCH(QString, error_part);

    QTemporaryDir tmp;
    const QString box = tmp.path() + QStringLiteral("/box");
    fill_box(box);
    const QString zip = tmp.path() + QStringLiteral("/bad.zip");
    write_raw_zip(zip, entries);
    if (truncate) {
        QFile f(zip);
        QVERIFY(f.resize(f.size() / 2));
    }
    const QMap<QString, QByteArray> before = snapshot(box);
    // The names beside the box are recorded as well, because the staging folder is created there
    // and must not be left behind.
    const QStringList siblings = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const ImportPreview p = inspect_import(zip, box);
    QVERIFY(!p.ok);
    QVERIFY(!p.error.isEmpty());
    // Checks the reason as well as the refusal, so a row cannot pass because of some other fault
    // in its archive.
    QVERIFY2(p.error.contains(error_part), qPrintable(p.error));
    QCOMPARE(snapshot(box), before);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), siblings);
    // The place the absolute entry names, which lies outside the temporary folder and so outside
    // both snapshots.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/evil-vexlo.txt")));
    QVERIFY(!QFileInfo::exists(tmp.path() + QStringLiteral("/evil.txt")));
    // A refused preview cannot be applied.
    QVERIFY(!apply_import(p, box, ImportMode::Replace).ok);
    QCOMPARE(snapshot(box), before);
}

void TestDataTransfer::failed_merge_leaves_box_as_it_was()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + QStringLiteral("/src");
    fill_box(src);
    const QString zip = tmp.path() + QStringLiteral("/m.zip");
    QVERIFY(export_data(src, zip).ok);
    // The current settings cannot be read: the merge must not go on half-way.
    const QString box = tmp.path() + QStringLiteral("/box");
    // The damage is in the box, not in the archive. The preview therefore succeeds, and the
    // failure comes only when the merge reads the current settings.
    write_file(box + QStringLiteral("/config/settings.json"), "{broken");
    write_json(box + QStringLiteral("/config/nav_items.json"), QJsonArray{rec(QStringLiteral("mine"))});
    const QMap<QString, QByteArray> before = snapshot(box);
    const ImportPreview p = inspect_import(zip, box);
    QVERIFY2(p.ok, qPrintable(p.error));
    const ApplyResult r = apply_import(p, box, ImportMode::Merge);
    QVERIFY(!r.ok);
    // The navigation file could have been merged on its own but is unchanged too: either every
    // part is applied or none.
    QCOMPARE(snapshot(box), before);
    // A failed apply removes the staging folder as well, so a new attempt has to start with a new
    // preview.
    QVERIFY(!QFileInfo::exists(p.staging));
}

// The command line's --import (with --mode and --with-server-settings) does exactly this: check,
// then apply with every server address or none.
void TestDataTransfer::import_never_takes_trust_data()
{
    QTest::addColumn<ImportMode>("mode");
    QTest::addColumn<bool>("with_server_settings");
    QTest::addColumn<bool>("box_has_own"); // the box sets its own trust and servers

    QTest::newRow("merge into a box without its own") << ImportMode::Merge << false << false;
    QTest::newRow("merge into a box with its own") << ImportMode::Merge << false << true;
    QTest::newRow("replace a box without its own") << ImportMode::Replace << false << false;
    QTest::newRow("replace a box with its own") << ImportMode::Replace << false << true;
    // A merge otherwise keeps the box's values. Server addresses that were asked for are the
    // exception and replace the box's own.
    QTest::newRow("merge, servers asked for") << ImportMode::Merge << true << true;
    QTest::newRow("replace, servers asked for") << ImportMode::Replace << true << true;
    // The box has no addresses of its own here, so the ones from the file have to be added and not
    // merely exchanged.
    QTest::newRow("replace, servers asked for, box without") << ImportMode::Replace << true << false;
}

void TestDataTransfer::import_never_takes_trust()
{
    QFETCH(ImportMode, mode);
    QFETCH(bool, with_server_settings);
    QFETCH(bool, box_has_own);
    QTemporaryDir tmp;
    // The archive is made by a regular export and passes the checks, so the settings are dealt
    // with one by one and not by refusing the file.
    const QString zip = export_with_settings(tmp.path(), hostile_settings());
    QVERIFY(!zip.isEmpty());
    const QString box = tmp.path() + QStringLiteral("/box");
    const QJsonObject before =
        box_has_own ? own_settings() : QJsonObject{{QStringLiteral("theme"), QStringLiteral("light")}};
    write_json(box + QStringLiteral("/config/settings.json"), before);

    const ImportPreview p = inspect_import(zip, box);
    QVERIFY2(p.ok, qPrintable(p.error));
    // Left as it is, the choice names no server keys, and so no address is taken over.
    ImportChoices choices;
    if (with_server_settings)
        choices.server_keys = server_setting_keys();
    const ApplyResult r = apply_import(p, box, mode, choices);
    QVERIFY2(r.ok, qPrintable(r.error));

    const QJsonObject after = read_json(box + QStringLiteral("/config/settings.json")).toObject();
    // The import itself happened: a replace brings the file's theme, a merge keeps the box's.
    QCOMPARE(after.value(QStringLiteral("theme")).toString(),
             mode == ImportMode::Replace ? QStringLiteral("dark") : QStringLiteral("light"));
    // In every row the trust keys end as they began, even after a replace, which otherwise brings
    // the file's settings. A box without them must not gain them, hence the check on the key as
    // well as on the value.
    for (const QString &key : {UPDATE_KEYS, EXTRA_CA}) {
        QCOMPARE(after.contains(key), before.contains(key));
        QCOMPARE(after.value(key), before.value(key));
    }
    for (const QString &key : {PRODUCT_BASE, CONTENT_BASE}) {
        // A requested address comes from the file exactly as stored there, trailing slash
        // included; otherwise the box's earlier state counts.
        const QJsonValue expected = with_server_settings ? hostile_settings().value(key) : before.value(key);
        QCOMPARE(after.contains(key), with_server_settings || before.contains(key));
        QCOMPARE(after.value(key), expected);
    }
}

void TestDataTransfer::preview_lists_trust_and_servers_data()
{
    QTest::addColumn<QJsonObject>("file");
    QTest::addColumn<QJsonObject>("box");
    QTest::addColumn<QStringList>("ignored");
    QTest::addColumn<QStringList>("changes"); // "key current -> incoming"

    // Both lists come in a fixed order that the comparison relies on. The incoming content address
    // is shown without the slash it has in the file.
    QTest::newRow("trust and both servers")
        << hostile_settings() << own_settings() << QStringList{UPDATE_KEYS, EXTRA_CA}
        << QStringList{QStringLiteral("product_base https://product.mine.example -> "
                                      "https://product.attacker.example"),
                       QStringLiteral("content_base https://content.mine.example -> "
                                      "https://content.attacker.example")};
    // This is the file's side, made from the box's own settings. The certificate key then has the
    // same value on both sides and is still listed as ignored, because its presence in the file
    // decides, not a difference.
    QJsonObject same = own_settings();
    same.remove(UPDATE_KEYS);
    same.insert(PRODUCT_BASE, QStringLiteral("https://product.mine.example/"));
    same.insert(CONTENT_BASE, QStringLiteral("https://content.attacker.example"));
    QTest::newRow("one key, one server; a trailing slash is no change")
        << same << own_settings() << QStringList{EXTRA_CA}
        << QStringList{QStringLiteral("content_base https://content.mine.example -> "
                                      "https://content.attacker.example")};
    // A box without addresses is shown with the built-in ones as its current state. The file's
    // product address equals the built-in one, so only the content address counts as a change.
    QTest::newRow("box on the built-in servers")
        << QJsonObject{{PRODUCT_BASE, QString::fromLatin1(DEFAULT_PRODUCT_BASE)},
                       {CONTENT_BASE, QStringLiteral("https://content.attacker.example")}}
        << QJsonObject{} << QStringList{}
        << QStringList{QStringLiteral("content_base ") + QString::fromLatin1(DEFAULT_CONTENT_BASE) +
                       QStringLiteral(" -> https://content.attacker.example")};
    // An ordinary setting produces no notice, even though the two themes differ.
    QTest::newRow("nothing to mention") << QJsonObject{{QStringLiteral("theme"), QStringLiteral("dark")}}
                                        << own_settings() << QStringList{} << QStringList{};
}

void TestDataTransfer::preview_lists_trust_and_servers()
{
    QFETCH(QJsonObject, file);
    QFETCH(QJsonObject, box);
    QFETCH(QStringList, ignored);
    QFETCH(QStringList, changes);
    QTemporaryDir tmp;
    const QString zip = export_with_settings(tmp.path(), file);
    QVERIFY(!zip.isEmpty());
    const QString box_dir = tmp.path() + QStringLiteral("/box");
    write_json(box_dir + QStringLiteral("/config/settings.json"), box);

    const ImportPreview p = inspect_import(zip, box_dir);
    QVERIFY2(p.ok, qPrintable(p.error));
    QCOMPARE(p.ignored_trust_keys, ignored);
    // Each change is flattened into one line of text, so a failed comparison shows key, old and
    // new address together.
    QStringList got;
    for (const ServerAddressChange &c : p.server_changes)
        got << c.key + QLatin1Char(' ') + c.current + QStringLiteral(" -> ") + c.incoming;
    QCOMPARE(got, changes);
    // The trust keys are already gone from the preview's settings, so no later step can apply them
    // by mistake.
    for (const QString &key : trust_setting_keys())
        QVERIFY2(!p.settings.contains(key), qPrintable(key));
    // The text names the settings in words a user understands. With two keys they are joined by
    // "、"; a single one stands alone.
    if (!ignored.isEmpty())
        QCOMPARE(ignored_trust_text(ignored),
                 ignored.size() == 2
                     ? QStringLiteral("已忽略：更新签名密钥、证书颁发机构（出于安全考虑从不导入）")
                     : QStringLiteral("已忽略：证书颁发机构（出于安全考虑从不导入）"));
    // This preview is never applied, so its staging folder has to be given up explicitly.
    discard_import(p);
}

void TestDataTransfer::bombs_refused_before_writing_data()
{
    QTest::addColumn<QList<RawEntry>>("entries");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("error_part");

    // The manifest is valid and tells its true size, so the entry beside it is what causes the
    // refusal.
    const RawEntry manifest{"manifest.json", good_manifest(), -1, false};
    // Switches the size limit off, which leaves the free disk space as the only thing that can
    // stop the import.
    const qint64 no_limit = std::numeric_limits<qint64>::max();
    // The limit of 32768 bytes is 32.0 KB and the entry holds 40000 real bytes, so the sum goes
    // over without any false claim.
    QTest::newRow("real data past a stated limit")
        << QList<RawEntry>{manifest, {"用户图片/a.bin", QByteArray(40000, 'a'), -1, false}} << qint64(32768)
        << QStringLiteral("超过导入上限 32.0 KB");
    // 0xfffffffe is the largest size a plain 32-bit field can state, as all ones marks ZIP64.
    // Three of them are six bytes short of 12 GiB, shown as 12.0. Each entry alone is below the 8
    // GiB limit, so the sizes have to be added up.
    QTest::newRow("12 GiB declared by three small entries")
        << QList<RawEntry>{manifest,
                           {"用户图片/1.bin", "x", 0xfffffffeLL, false},
                           {"用户图片/2.bin", "x", 0xfffffffeLL, false},
                           {"用户图片/3.bin", "x", 0xfffffffeLL, false}}
        << IMPORT_MAX_UNPACKED_BYTES << QStringLiteral("解压后有 12.0 GiB，超过导入上限 8.0 GiB");
    // 1 << 55 bytes are 32 PiB, too much for a 32-bit field, so the size is read from the ZIP64
    // extra field. The error has to speak of free space and not of the limit.
    QTest::newRow("ZIP64 size past any disk")
        << QList<RawEntry>{manifest, {"用户视频/bomb.bin", "x", qint64(1) << 55, true}} << no_limit
        << QStringLiteral("可用空间");
}

void TestDataTransfer::bombs_refused_before_writing()
{
    QFETCH(QList<RawEntry>, entries);
    QFETCH(qint64, limit);
    QFETCH(QString, error_part);
    QTemporaryDir tmp;
    const QString box = tmp.path() + QStringLiteral("/box");
    fill_box(box);
    const QString zip = tmp.path() + QStringLiteral("/bomb.zip");
    write_declared_zip(zip, entries);
    const QMap<QString, QByteArray> before = snapshot(box);
    const QStringList siblings =
        QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // Beside the box nothing may appear, not even for a moment while the import is under way.
    QList<QStringList> seen;
    ImportOptions o;
    o.max_unpacked_bytes = limit;
    // The progress callback serves as a probe: it lists the folder while the import is at work, so
    // a staging folder that is made and quickly removed again is caught too.
    o.progress = [&](const TransferProgress &) {
        seen << QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const ImportPreview p = inspect_import(zip, box, o);
    QVERIFY(!p.ok);
    QVERIFY2(p.error.contains(error_part), qPrintable(p.error));
    // Without at least one report the loop below would check nothing and pass.
    QVERIFY(!seen.isEmpty());
    for (const QStringList &names : qAsConst(seen))
        QCOMPARE(names, siblings);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), siblings);
    QCOMPARE(snapshot(box), before);
}

void TestDataTransfer::entry_past_its_declared_size_is_refused()
{
    // The directory claims 10 bytes; the entry holds 200 000. Unpacking stops at the claim.
    QTemporaryDir tmp;
    const QString box = tmp.path() + QStringLiteral("/box");
    fill_box(box);
    const QString zip = tmp.path() + QStringLiteral("/liar.zip");
    // The declared total is tiny and passes the checks made before unpacking, so this excess can
    // only be noticed while the data is read.
    write_declared_zip(zip, {{"manifest.json", good_manifest(), -1, false},
                             {"用户图片/liar.bin", QByteArray(200000, 'z'), 10, false}});
    const QMap<QString, QByteArray> before = snapshot(box);
    const QStringList siblings =
        QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const ImportPreview p = inspect_import(zip, box);
    QVERIFY(!p.ok);
    QVERIFY2(p.error.contains(QStringLiteral("超过了压缩包声明的大小")), qPrintable(p.error));
    // Unlike the cases above, unpacking had already begun here, so the partly filled staging
    // folder has to be removed again.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), siblings);
    QCOMPARE(snapshot(box), before);
}

void TestDataTransfer::relativize_paths()
{
    const QString box = QStringLiteral("/home/u/.local/share/Vexlo");
    // Covers a path in the box, a path elsewhere, a folder whose name merely starts like the box's
    // ("Vexlo2"), a relative path with backslashes and a value that is not text.
    const QJsonObject in{{QStringLiteral("path"), box + QStringLiteral("/用户视频/a.mp4")},
                         {QStringLiteral("outside"), QStringLiteral("/usr/bin/gimp")},
                         {QStringLiteral("prefix_only"), box + QStringLiteral("2/x")},
                         {QStringLiteral("win"), QStringLiteral("用户图片\\2024\\b.png")},
                         {QStringLiteral("n"), 5}};
    const QJsonObject out = relativize_box_paths(in, box).toObject();
    QCOMPARE(out.value(QStringLiteral("path")).toString(), QStringLiteral("用户视频/a.mp4"));
    QCOMPARE(out.value(QStringLiteral("outside")).toString(), QStringLiteral("/usr/bin/gimp"));
    // "Vexlo2/x" begins with the same characters but is another folder. The comparison has to end
    // at a path separator, or this path would be cut to nonsense.
    QCOMPARE(out.value(QStringLiteral("prefix_only")).toString(), box + QStringLiteral("2/x"));
    QCOMPARE(out.value(QStringLiteral("win")).toString(), QStringLiteral("用户图片/2024/b.png"));
    QCOMPARE(out.value(QStringLiteral("n")).toInt(), 5);

    // Column icons carry "file:"; gallery pictures are a ";"-separated list.
    QCOMPARE(box_relative_path(QStringLiteral("file:") + box + QStringLiteral("/icons/nav-1.png"), box),
             QStringLiteral("file:icons/nav-1.png"));
    QCOMPARE(box_relative_path(QStringLiteral("file://") + box + QStringLiteral("/icons/nav-1.png"), box),
             QStringLiteral("file:icons/nav-1.png"));
    // Outside the box the prefix and the path both stay untouched.
    QCOMPARE(box_relative_path(QStringLiteral("file:/usr/share/x.png"), box),
             QStringLiteral("file:/usr/share/x.png"));
    // Each part of the list is judged by itself: two become relative, and the third lies outside
    // and stays absolute.
    QCOMPARE(box_relative_path(box + QStringLiteral("/用户图片/1.jpg;") + box +
                                   QStringLiteral("/用户图片/2.jpg;/tmp/3.jpg"),
                               box),
             QStringLiteral("用户图片/1.jpg;用户图片/2.jpg;/tmp/3.jpg"));
    // A ";" inside one file name survives.
    QCOMPARE(box_relative_path(box + QStringLiteral("/用户文本/a;b.txt"), box),
             QStringLiteral("用户文本/a;b.txt"));
}

void TestDataTransfer::export_leaves_caches_out_unless_asked_data()
{
    QTest::addColumn<bool>("with_caches");
    QTest::newRow("without caches") << false;
    QTest::newRow("with caches") << true;
}

void TestDataTransfer::export_leaves_caches_out_unless_asked()
{
    QFETCH(bool, with_caches);
    QTemporaryDir tmp;
    const QString box = tmp.path() + QStringLiteral("/box");
    fill_box(box);
    const QStringList caches = fill_caches(box);
    ExportOptions o;
    o.include_caches = with_caches;
    const QString zip = tmp.path() + QStringLiteral("/out.zip");
    const ExportResult r = export_data(box, zip, o);
    QVERIFY2(r.ok, qPrintable(r.error));
    const QStringList names = zip_file_names(zip);
    // These two lie in the same parent folders as some of the caches and must be exported whether
    // caches are included or not.
    QVERIFY(names.contains(QStringLiteral("用户图标/20240101/a.png")));
    QVERIFY(names.contains(QStringLiteral("用户文本/20240101/说明.txt")));
    for (const QString &c : caches)
        QVERIFY2(names.contains(c) == with_caches, qPrintable(c));
    if (!with_caches) {
        // Nothing named as a cache, wherever it lies.
        for (const QString &n : names)
            for (const QString &part : n.split(QLatin1Char('/')))
                QVERIFY2(!part.contains(QStringLiteral("cache"), Qt::CaseInsensitive) &&
                             !part.contains(QStringLiteral("缓存")),
                         qPrintable(n));
    }
    // The manifest tells what the file holds.
    const ImportPreview p = inspect_import(zip, tmp.path() + QStringLiteral("/fresh"));
    QVERIFY2(p.ok, qPrintable(p.error));
    // The fallback is the opposite of the expected answer, so a manifest without this entry fails
    // and does not pass by chance.
    QCOMPARE(p.manifest.value(QStringLiteral("includes_caches")).toBool(!with_caches), with_caches);
    // Counted from the archive's names, independently of the program. Everything under config/ is
    // left out, cache files there included: five files without caches, and fifteen with them, as
    // ten of the thirteen caches lie outside config/.
    int data_files = 0;
    for (const QString &n : names)
        if (!n.startsWith(QStringLiteral("config/")) && n != QStringLiteral("manifest.json"))
            ++data_files;
    QCOMPARE(p.manifest.value(QStringLiteral("counts")).toObject().value(QStringLiteral("files")).toInt(),
             data_files);
    // Export result, manifest and preview all state the number of files, and all three have to
    // match what the archive holds.
    QCOMPARE(r.counts.files, data_files);
    QCOMPARE(p.counts.files, data_files);
    // What was exported arrives.
    const QString fresh = tmp.path() + QStringLiteral("/fresh");
    const ApplyResult ar = apply_import(p, fresh, ImportMode::Merge);
    QVERIFY2(ar.ok, qPrintable(ar.error));
    for (const QString &c : caches)
        QVERIFY2(QFileInfo::exists(fresh + QLatin1Char('/') + c) == with_caches, qPrintable(c));
}

void TestDataTransfer::import_elsewhere_resolves_every_reference_data()
{
    QTest::addColumn<ImportMode>("mode");
    QTest::newRow("merge") << ImportMode::Merge;
    QTest::newRow("replace") << ImportMode::Replace;
}

void TestDataTransfer::import_elsewhere_resolves_every_reference()
{
    QFETCH(ImportMode, mode);
    QTemporaryDir tmp;
    const QString old_box = tmp.path() + QStringLiteral("/机器甲/Vexlo");
    // Written as earlier versions did: absolute paths into the box everywhere.
    const QStringList files{
        QStringLiteral("icons/nav-1.png"),         QStringLiteral("用户图标/20240101/a.png"),
        QStringLiteral("用户视频/20240101/v.mp4"), QStringLiteral("用户图片/20240101/1.jpg"),
        QStringLiteral("用户图片/20240101/2.jpg"), QStringLiteral("用户文本/20240101/n.txt"),
        QStringLiteral("用户图标/fav/b.png")};
    // Each file contains its own relative path, so its origin can be read from its contents.
    for (const QString &f : files)
        write_file(old_box + QLatin1Char('/') + f, f.toUtf8());
    // Turns a relative name into the old absolute form. The old box's path thus ends up in every
    // reference below.
    const auto abs = [&](const QString &rel) { return old_box + QLatin1Char('/') + rel; };
    QJsonObject item = rec(QStringLiteral("t-1"), QStringLiteral("相册"));
    item.insert(QStringLiteral("icon_path"), abs(QStringLiteral("用户图标/20240101/a.png")));
    item.insert(QStringLiteral("path"), abs(QStringLiteral("用户视频/20240101/v.mp4")));
    // Two pictures in one string, separated by ";", so both halves have to be rewritten and not
    // only the beginning.
    item.insert(QStringLiteral("image_paths"), abs(QStringLiteral("用户图片/20240101/1.jpg")) +
                                                   QLatin1Char(';') +
                                                   abs(QStringLiteral("用户图片/20240101/2.jpg")));
    item.insert(QStringLiteral("content"), abs(QStringLiteral("用户文本/20240101/n.txt")));
    QJsonObject bookmark = rec(QStringLiteral("bm-1"));
    bookmark.insert(QStringLiteral("icon_path"), abs(QStringLiteral("用户图标/fav/b.png")));
    QJsonObject backup = rec(QStringLiteral("w-1"));
    backup.insert(QStringLiteral("type"), QStringLiteral("autobackup"));
    // This folder is never created. The path still has to become relative, because it names a
    // place to write to and not a file to find.
    backup.insert(QStringLiteral("out_dir"), abs(QStringLiteral("auto_backup")));
    backup.insert(QStringLiteral("include_paths"), QJsonArray{abs(QStringLiteral("用户文本"))});
    QJsonObject home = column(QStringLiteral("nav-1"), QStringLiteral("首页"),
                              QJsonArray{tab(QStringLiteral("l3-1"), QJsonArray{item})}, QJsonArray{backup},
                              QJsonArray{bookmark});
    home.insert(QStringLiteral("icon"), QStringLiteral("file:") + abs(QStringLiteral("icons/nav-1.png")));
    write_json(old_box + QStringLiteral("/config/nav_items.json"), QJsonArray{home});
    write_json(old_box + QStringLiteral("/config/settings.json"),
               QJsonObject{{QStringLiteral("theme"), QStringLiteral("dark")}});

    const QString zip = tmp.path() + QStringLiteral("/data.zip");
    const ExportResult er = export_data(old_box, zip);
    QVERIFY2(er.ok, qPrintable(er.error));
    // The old box is gone from this machine.
    QVERIFY(QDir(tmp.path() + QStringLiteral("/机器甲")).removeRecursively());

    // Differs from the old box in its folder names and in its depth, so a path that still relied
    // on the old location could not resolve by accident.
    const QString new_box = tmp.path() + QStringLiteral("/另一台/深/目录/Vexlo");
    QVERIFY(QDir().mkpath(new_box));
    const ImportPreview p = inspect_import(zip, new_box);
    QVERIFY2(p.ok, qPrintable(p.error));
    const ApplyResult ar = apply_import(p, new_box, mode);
    QVERIFY2(ar.ok, qPrintable(ar.error));

    const QJsonValue nav = read_json(new_box + QStringLiteral("/config/nav_items.json"));
    // Searching all strings also catches an old path in a field that the checks below do not look
    // at.
    QStringList strings;
    collect_strings(nav, &strings);
    for (const QString &s : qAsConst(strings))
        QVERIFY2(!s.contains(QStringLiteral("机器甲")), qPrintable(s));
    // Every reference, read as the program reads it (relative to the box), finds its file.
    const QJsonObject col = nav.toArray().at(0).toObject();
    const QJsonObject it = col[QStringLiteral("l3_tabs")]
                               .toArray()
                               .at(0)
                               .toObject()[QStringLiteral("tools")]
                               .toArray()
                               .at(0)
                               .toObject();
    // mid(5) removes the five characters of "file:" in front of the column icon.
    QStringList refs{
        col.value(QStringLiteral("icon")).toString().mid(5), it.value(QStringLiteral("icon_path")).toString(),
        it.value(QStringLiteral("path")).toString(), it.value(QStringLiteral("content")).toString(),
        col[QStringLiteral("bookmarks")]
            .toArray()
            .at(0)
            .toObject()
            .value(QStringLiteral("icon_path"))
            .toString()};
    refs += it.value(QStringLiteral("image_paths")).toString().split(QLatin1Char(';'));
    // Five single references and two pictures make seven, one for each file written above, so none
    // of them goes unchecked.
    QCOMPARE(refs.size(), files.size());
    for (const QString &r : qAsConst(refs)) {
        // Checked first, because an absolute path appended to the box's path would otherwise fail
        // below with a less telling message.
        QVERIFY2(QDir::isRelativePath(r), qPrintable(r));
        QVERIFY2(QFileInfo(new_box + QLatin1Char('/') + r).isFile(), qPrintable(r));
    }
    const QJsonObject w = col[QStringLiteral("widgets")].toArray().at(0).toObject();
    // Compared as text only, since the backup folder exists in neither box.
    QCOMPARE(w.value(QStringLiteral("out_dir")).toString(), QStringLiteral("auto_backup"));
    QCOMPARE(w.value(QStringLiteral("include_paths")).toArray().at(0).toString(), QStringLiteral("用户文本"));
}

void TestDataTransfer::config_reads_old_absolute_paths_as_relative()
{
    QTemporaryDir tmp;
    const QString box = tmp.path() + QStringLiteral("/box");
    // Has to come before the first use of ConfigManager, which would otherwise open the box of the
    // environment the test runs in.
    EnvScope env("VEXLO_BOX_DIR", box);
    QJsonObject item = rec(QStringLiteral("t-1"));
    item.insert(QStringLiteral("path"), box + QStringLiteral("/用户视频/v.mp4"));
    item.insert(QStringLiteral("icon_path"), QStringLiteral("/elsewhere/cover.png"));
    QJsonObject col = column(QStringLiteral("nav-1"), QStringLiteral("首页"),
                             QJsonArray{tab(QStringLiteral("l3-1"), QJsonArray{item})});
    col.insert(QStringLiteral("icon"), QStringLiteral("file:") + box + QStringLiteral("/icons/nav-1.png"));
    QJsonObject other = column(QStringLiteral("nav-2"), QStringLiteral("其他"), {});
    other.insert(QStringLiteral("icon"), QStringLiteral("file:/another/box/icons/nav-2.png"));
    // Written before instance() is called, so the manager finds the old absolute paths when it
    // loads the file.
    write_json(box + QStringLiteral("/config/nav_items.json"), QJsonArray{col, other});

    ConfigManager &config = ConfigManager::instance();
    QCOMPARE(config.get_nav(QStringLiteral("nav-1"))->icon, QStringLiteral("file:icons/nav-1.png"));
    QCOMPARE(config.get_nav(QStringLiteral("nav-1"))->l3_tabs.at(0)->tools.at(0)->path,
             QStringLiteral("用户视频/v.mp4"));
    // Paths outside this box are the user's choice and stay as they are.
    QCOMPARE(config.get_nav(QStringLiteral("nav-1"))->l3_tabs.at(0)->tools.at(0)->icon_path,
             QStringLiteral("/elsewhere/cover.png"));
    QCOMPARE(config.get_nav(QStringLiteral("nav-2"))->icon,
             QStringLiteral("file:/another/box/icons/nav-2.png"));
    // And the file on disk says so too.
    const QJsonArray stored = read_json(box + QStringLiteral("/config/nav_items.json")).toArray();
    QString icon;
    // Looks the column up by its id, so the check does not depend on the order of columns in the
    // file.
    for (const QJsonValue &v : stored)
        if (v.toObject().value(QStringLiteral("id")).toString() == QStringLiteral("nav-1"))
            icon = v.toObject().value(QStringLiteral("icon")).toString();
    QCOMPARE(icon, QStringLiteral("file:icons/nav-1.png"));
}

namespace {

// A lock file as QLockFile writes it (process id, process name, host name) for `pid`.
void write_lock(const QString &path, qint64 pid, const QString &host)
{
    // Written by hand because a QLockFile object can only record the process it runs in, while the
    // tests need locks of other processes and other machines.
    write_file(path, QByteArray::number(pid) + "\nvexlo\n" + host.toUtf8() + "\n");
}

// The id of a process that has ended.
qint64 ended_pid()
{
    QProcess p;
    // The command does nothing and ends at once, which is the quickest way to a process id that
    // was real.
    p.start(QStringLiteral("true"), QStringList());
    // Without such a command on the system there is no id to offer; -1 lets the caller notice.
    if (!p.waitForStarted())
        return -1;
    // Has to be read while QProcess still treats the process as running; after waitForFinished it
    // would be 0.
    const qint64 pid = p.processId();
    p.waitForFinished();
    return pid;
}

} // namespace

void TestDataTransfer::stale_staging_folders_data()
{
    QTest::addColumn<QString>("name"); // beside the box "box"
    QTest::addColumn<QString>("lock"); // none, ended (its process is gone), live (held here), other-host
    QTest::addColumn<bool>("is_folder");
    QTest::addColumn<bool>("removed");
    // The name consists of the box's name, ".import-" and eight hexadecimal digits. Its process is
    // gone, so both the folder and its lock are removed.
    QTest::newRow("left by a killed import") << "box.import-0a1b2c3d"
                                             << "ended" << true << true;
    // If a removal is interrupted after the lock was deleted, the folder has no lock. It still
    // counts as a leftover, or it would stay for good.
    QTest::newRow("without a lock (cut-short removal)") << "box.import-9f8e7d6c"
                                                        << "none" << true << true;
    QTest::newRow("held by a running import") << "box.import-0a1b2c3d"
                                              << "live" << true << false;
    // Whether a process on another machine still runs cannot be seen from here, so its folder is
    // kept.
    QTest::newRow("held on another machine") << "box.import-0a1b2c3d"
                                             << "other-host" << true << false;
    // "boxer" starts with "box" but is a different box, so the name has to match up to the dot.
    QTest::newRow("another box's") << "boxer.import-0a1b2c3d"
                                   << "none" << true << false;
    // "running" is not eight hexadecimal digits, so this folder belongs to someone else.
    QTest::newRow("not our name") << "box.import-running"
                                  << "none" << true << false;
    // The correct name with something after it: the pattern has to fit the whole name and not just
    // its beginning.
    QTest::newRow("not our name either") << "box.import-0a1b2c3d.bak"
                                         << "none" << true << false;
    // The name fits, but imports create folders, so a plain file of that name is the user's.
    QTest::newRow("a file, not a folder") << "box.import-0a1b2c3d"
                                          << "none" << false << false;
}

void TestDataTransfer::stale_staging_folders()
{
    QFETCH(QString, name);
    QFETCH(QString, lock);
    QFETCH(bool, is_folder);
    QFETCH(bool, removed);
    QTemporaryDir tmp;
    const QString box = tmp.path() + QStringLiteral("/box");
    QVERIFY(QDir().mkpath(box));
    const QString path = tmp.path() + QLatin1Char('/') + name;
    if (is_folder)
        write_file(path + QStringLiteral("/config/settings.json"), "{}");
    else
        write_file(path, "a file of the user's");
    const QString lock_path = path + QStringLiteral(".lock");
    // Creating the object does not take the lock, so it may exist in every row; only the "live"
    // row locks it. It then holds the lock until the end of the test, when its destructor lets go.
    QLockFile held(lock_path);
    if (lock == QStringLiteral("live")) {
        // A waiting time of 0 means one attempt only; nothing else should be holding this path.
        QVERIFY(held.tryLock(0));
    } else if (lock == QStringLiteral("ended")) {
        const qint64 pid = ended_pid();
        QVERIFY(pid > 0);
        // Uses this machine's name, so the process id can be checked here and found to have ended.
        write_lock(lock_path, pid, QSysInfo::machineHostName());
    } else if (lock == QStringLiteral("other-host")) {
        // It is the foreign host name that has to protect this folder, whatever process 1 is on
        // this machine.
        write_lock(lock_path, 1, QStringLiteral("another-machine.invalid"));
    }

    // The return value is the number of folders removed, and each row sets up at most one.
    QCOMPARE(remove_stale_imports(box), removed ? 1 : 0);
    QCOMPARE(QFileInfo::exists(path), !removed);
    if (removed)
        QVERIFY(!QFileInfo::exists(lock_path)); // nothing left beside the box
    else if (lock != QStringLiteral("none"))
        QVERIFY(QFileInfo::exists(lock_path)); // the holder's lock stays
    // The box itself shares the beginning of the name and must survive every clean-up.
    QVERIFY(QFileInfo::exists(box));
}

// Two imports beside the same box (two program instances, or the command line next to the
// window): the second one's clean-up must not take the first one's staging folder for a leftover,
// but removes what a killed one left.
void TestDataTransfer::import_keeps_another_running_import()
{
    QTemporaryDir tmp;
    const QString box = tmp.path() + QStringLiteral("/box");
    fill_box(box);
    const QString zip = tmp.path() + QStringLiteral("/s.zip");
    QVERIFY(export_data(box, zip).ok);
    // Built to match what a killed import leaves: the right name, some unpacked content and a lock
    // whose process has ended.
    const QString killed = box + QStringLiteral(".import-0a1b2c3d");
    write_file(killed + QStringLiteral("/manifest.json"), "{}");
    write_lock(killed + QStringLiteral(".lock"), ended_pid(), QSysInfo::machineHostName());

    ImportPreview first = inspect_import(zip, box);
    QVERIFY2(first.ok, qPrintable(first.error));
    // Inspecting cleans up on its own: the leftover is gone without a call to
    // remove_stale_imports.
    QVERIFY(!QFileInfo::exists(killed));
    // The lock lies beside the staging folder, not inside it, and exists for as long as the
    // preview can still be applied.
    QVERIFY(QFileInfo::exists(first.staging + QStringLiteral(".lock")));
    const ImportPreview second = inspect_import(zip, box);
    QVERIFY2(second.ok, qPrintable(second.error));
    // The second inspection ran the same clean-up and still left the first import's unpacked files
    // alone.
    QVERIFY(QFileInfo::exists(first.staging + QStringLiteral("/manifest.json")));
    // Both staging folders are in use at this moment, so there is nothing to remove.
    QCOMPARE(remove_stale_imports(box), 0);
    // Giving up the second import removes its folder and its lock but must not touch the first,
    // which is applied next.
    discard_import(second);
    QVERIFY(!QFileInfo::exists(second.staging));
    QVERIFY(!QFileInfo::exists(second.staging + QStringLiteral(".lock")));

    const ApplyResult r = apply_import(first, box, ImportMode::Merge);
    QVERIFY2(r.ok, qPrintable(r.error));
    // Assigning an empty preview drops whatever the first one still holds, so that the listing
    // below sees the final state.
    first = ImportPreview();
    // Nothing of either import is left beside the box.
    const QStringList beside =
        QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(beside, (QStringList{QStringLiteral("box"), QStringLiteral("s.zip")}));
}

void TestDataTransfer::export_reports_files_and_bytes()
{
    QTemporaryDir tmp;
    const QString box = tmp.path() + QStringLiteral("/box");
    fill_box(box);
    QList<TransferProgress> seen;
    ExportOptions o;
    // Every report is kept, because the test judges the sequence and not only the last value.
    o.progress = [&seen](const TransferProgress &p) { seen.append(p); };
    const ExportResult r = export_data(box, tmp.path() + QStringLiteral("/p.zip"), o);
    QVERIFY2(r.ok, qPrintable(r.error));
    // One report per file written: the five user files, the manifest and the two configuration files.
    QStringList writing;
    // Starts at 0, so a negative percentage in the very first report would fail as well.
    int last = 0;
    for (const TransferProgress &p : seen) {
        QVERIFY2(p.percent >= last, qPrintable(p.stage)); // never a busy bar, never backwards
        last = p.percent;
        // Other stages report too; only those naming a file number belong to the count of eight.
        if (p.stage.contains(QStringLiteral("文件 ")))
            writing << p.stage;
    }
    QCOMPARE(writing.size(), 8);
    QVERIFY2(writing.first().contains(QStringLiteral("文件 1/8，")), qPrintable(writing.first()));
    QVERIFY2(writing.last().contains(QStringLiteral("文件 8/8，")), qPrintable(writing.last()));
    // The bar has to end full, even though a very small export has few steps to get there.
    QCOMPARE(seen.last().percent, 100);
}

void TestDataTransfer::write_progress_percent_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("total_files");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("total_bytes");
    QTest::addColumn<int>("percent");
    // One of four bytes is 25%, although nine of ten files are done: one large file left over must
    // not look like the end.
    QTest::newRow("by bytes, not files") << 9 << 10 << qint64(1) << qint64(4) << 25;
    // Three bytes of 2^40 round down to 0, so a large export starts at the beginning of the bar.
    QTest::newRow("large archive") << 2 << 3 << qint64(3) << (qint64(1) << 40) << 0;
    // 3 * 2^31 bytes of 2^33 are 75%. Both numbers exceed 32 bits, so a narrower calculation would
    // give a wrong value.
    QTest::newRow("over 4 GB") << 1 << 2 << (qint64(3) << 31) << (qint64(1) << 33) << 75;
    // With no bytes in total there is nothing to divide by, so the files count instead: one of
    // four is 25%.
    QTest::newRow("empty files: by count") << 1 << 4 << qint64(0) << qint64(0) << 25;
    // 120 of 100 bytes would be 120%; the result stops at 100.
    QTest::newRow("a file grew after counting") << 3 << 3 << qint64(120) << qint64(100) << 100;
    // Both totals are zero, and the answer has to be 0 without a division by zero.
    QTest::newRow("nothing to write") << 0 << 0 << qint64(0) << qint64(0) << 0;
}

void TestDataTransfer::write_progress_percent()
{
    QFETCH(int, files);
    QFETCH(int, total_files);
    QFETCH(qint64, bytes);
    QFETCH(qint64, total_bytes);
    QFETCH(int, percent);
    // The namespace has to be written out, because inside the class the plain name means this test
    // slot and not the function under test.
    QCOMPARE(vexlo::write_progress_percent(files, total_files, bytes, total_bytes), percent);
}

// Needs no window system, since nothing here shows a widget, so the test also runs on a machine
// without a display.
QTEST_GUILESS_MAIN(TestDataTransfer)
#include "test_data_transfer.moc"
