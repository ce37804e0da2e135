#include "data_transfer.h"

#include "archive/builtin_archive.h"
#include "archive/entry_paths.h"
#include "core/config_manager.h"
#include "core/json_file.h"
#include "vexlo_version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

namespace vexlo {

namespace {

const QString MANIFEST = QStringLiteral("manifest.json");
const QString CONFIG = QStringLiteral("config");
const QString SETTINGS = QStringLiteral("config/settings.json");
const QString NAV = QStringLiteral("config/nav_items.json");
const QString SOFTWARE_CACHE = QStringLiteral("software_cache");
const QString FORMAT_NAME = QStringLiteral("vexlo-data");

bool cancelled(const std::atomic_bool *flag)
{
    return flag && flag->load();
}

void report(const ProgressFn &fn, const QString &stage, int percent)
{
    if (fn)
        fn(TransferProgress{stage, percent});
}

// Regular files below `dir` (links are not followed and not counted).
QStringList files_below(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (!fi.isSymLink() && fi.isFile())
            out << fi.filePath();
    }
    return out;
}

void add_files(TransferCounts &c, const QStringList &files)
{
    for (const QString &f : files) {
        ++c.files;
        c.bytes += QFileInfo(f).size();
    }
}

int array_size(const QJsonObject &o, const QString &key)
{
    return o.value(key).toArray().size();
}

QJsonArray merge_by_id(const QJsonArray &current, const QJsonArray &incoming, int *added, int *kept)
{
    QJsonArray out = current;
    QSet<QString> ids;
    for (const QJsonValue &v : current)
        ids.insert(v.toObject().value(QStringLiteral("id")).toString());
    for (const QJsonValue &v : incoming) {
        const QString id = v.toObject().value(QStringLiteral("id")).toString();
        if (!id.isEmpty() && ids.contains(id)) {
            ++*kept;
            continue;
        }
        ids.insert(id);
        out.append(v);
        ++*added;
    }
    return out;
}

// Moves a file or folder; falls back to copy and remove across file systems.
bool copy_tree(const QString &from, const QString &to)
{
    const QFileInfo fi(from);
    if (fi.isDir() && !fi.isSymLink()) {
        if (!QDir().mkpath(to))
            return false;
        const QStringList names =
            QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &n : names)
            if (!copy_tree(from + QLatin1Char('/') + n, to + QLatin1Char('/') + n))
                return false;
        return true;
    }
    return QFile::copy(from, to);
}

bool remove_path(const QString &path)
{
    const QFileInfo fi(path);
    if (fi.isDir() && !fi.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool move_path(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (QDir().rename(from, to))
        return true;
    if (!copy_tree(from, to)) {
        remove_path(to);
        return false;
    }
    return remove_path(from);
}

QString staging_path_for(const QString &box)
{
    const QString clean = QDir::cleanPath(QDir(box).absolutePath());
    return clean + QStringLiteral(".import-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

// Cache folders at the top of the box ("software_cache"), and those inside config/.
QStringList top_level_caches()
{
    QStringList out;
    for (const QString &c : cache_folder_names())
        if (!c.contains(QLatin1Char('/')))
            out << c;
    return out;
}

QStringList config_caches()
{
    QStringList out;
    for (const QString &c : cache_folder_names())
        if (c.startsWith(CONFIG + QLatin1Char('/')))
            out << c;
    return out;
}

bool known_top_level(const QString &name, bool is_dir)
{
    if (!is_dir)
        return name == MANIFEST;
    return name == CONFIG || top_level_caches().contains(name) || user_folder_names().contains(name) ||
           referenced_folder_names().contains(name);
}

// Regular files below `dir`, without those inside any of the (absolute, clean) `left_out` folders.
QStringList files_below_except(const QString &dir, const QStringList &left_out)
{
    QStringList out;
    for (const QString &f : files_below(dir)) {
        const QString clean = QDir::cleanPath(QFileInfo(f).absoluteFilePath());
        bool skip = false;
        for (const QString &d : left_out)
            if (clean.startsWith(d + QLatin1Char('/'))) {
                skip = true;
                break;
            }
        if (!skip)
            out << f;
    }
    return out;
}

// A backup schedule that comes with imported data does not start by itself: it was set up for
// another box (or machine), and the user starts it here when it is wanted.
QJsonArray stop_imported_schedules(const QJsonArray &nav)
{
    QJsonArray out;
    for (const QJsonValue &cv : nav) {
        QJsonObject col = cv.toObject();
        if (col.value(QStringLiteral("widgets")).isArray()) {
            QJsonArray widgets;
            for (const QJsonValue &wv : col.value(QStringLiteral("widgets")).toArray()) {
                QJsonObject w = wv.toObject();
                if (wv.isObject() &&
                    w.value(QStringLiteral("type")).toString() == QStringLiteral("autobackup") &&
                    (w.contains(QStringLiteral("auto_running")) || w.contains(QStringLiteral("next_due")))) {
                    w.insert(QStringLiteral("auto_running"), false);
                    w.remove(QStringLiteral("next_due"));
                    widgets.append(w);
                } else {
                    widgets.append(wv);
                }
            }
            col.insert(QStringLiteral("widgets"), widgets);
        }
        out.append(cv.isObject() ? QJsonValue(col) : cv);
    }
    return out;
}

const QString PRODUCT_BASE = QStringLiteral("product_base");
const QString CONTENT_BASE = QStringLiteral("content_base");

// The address the program uses for a server setting, as the configuration reads it: trimmed,
// without a trailing "/", the built-in one when empty.
QString effective_address(const QString &key, const QJsonValue &value)
{
    QString v = json_string(value).trimmed();
    if (v.isEmpty())
        v = QString::fromLatin1(key == PRODUCT_BASE ? DEFAULT_PRODUCT_BASE : DEFAULT_CONTENT_BASE);
    while (v.endsWith(QLatin1Char('/')))
        v.chop(1);
    return v;
}

// The box's settings as they are now; empty when there are none or they cannot be read (then the
// box has no trust or addresses of its own that could be kept).
QJsonObject current_settings(const QString &box)
{
    const JsonReadResult r = read_json_file(box + QLatin1Char('/') + SETTINGS);
    return r.ok ? r.value.toObject() : QJsonObject();
}

// The settings written by a replace: the imported ones, but the box's own trust settings and the
// box's server addresses unless the user chose the file's.
QJsonObject replaced_settings(const QJsonObject &incoming, const QJsonObject &current,
                              const ImportChoices &choices)
{
    QJsonObject out = incoming;
    QStringList kept = trust_setting_keys();
    for (const QString &key : server_setting_keys())
        if (!choices.server_keys.contains(key) || !incoming.contains(key))
            kept << key;
    for (const QString &key : qAsConst(kept)) {
        out.remove(key);
        if (current.contains(key))
            out.insert(key, current.value(key));
    }
    return out;
}

// The settings written by a merge: the box's, plus the imported keys it does not have, plus the
// server addresses the user chose. Trust settings are never taken.
QJsonObject merged_settings(const QJsonObject &incoming, const QJsonObject &current,
                            const ImportChoices &choices)
{
    QJsonObject out = current;
    const QStringList trust = trust_setting_keys();
    const QStringList servers = server_setting_keys();
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        if (trust.contains(it.key()))
            continue;
        if (servers.contains(it.key())) {
            if (choices.server_keys.contains(it.key()))
                out.insert(it.key(), it.value());
        } else if (!out.contains(it.key())) {
            out.insert(it.key(), it.value());
        }
    }
    return out;
}

QString size_text(qint64 bytes)
{
    if (bytes >= qint64(1) << 30)
        return QString::number(double(bytes) / double(qint64(1) << 30), 'f', 1) + QStringLiteral(" GiB");
    if (bytes >= qint64(1) << 20)
        return QString::number(double(bytes) / double(qint64(1) << 20), 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

// The free space of the disk that holds `path` (or its nearest existing parent); -1 when unknown.
qint64 free_space_at(const QString &path)
{
    QFileInfo fi(QDir::cleanPath(QDir(path).absolutePath()));
    while (!fi.exists() && !fi.isRoot() && fi.absoluteFilePath() != fi.absolutePath())
        fi = QFileInfo(fi.absolutePath());
    const QStorageInfo st(fi.absoluteFilePath());
    return st.isValid() && st.isReady() ? st.bytesAvailable() : -1;
}

} // namespace

QStringList user_folder_names()
{
    return {QStringLiteral("用户图标"), QStringLiteral("用户视频"), QStringLiteral("用户音乐"),
            QStringLiteral("用户图片"), QStringLiteral("用户文本"), QStringLiteral("用户图库")};
}

QStringList referenced_folder_names()
{
    return {QStringLiteral("icons")};
}

QStringList cache_folder_names()
{
    // Each named after the code that fills it; a new cache folder belongs here too.
    return {
        QStringLiteral("用户视频/游戏预告缓存"),      // game trailers (game center)
        QStringLiteral("用户视频/视频区缓存"),        // video zone
        QStringLiteral("用户图片/图片区缓存"),        // image zone
        QStringLiteral("用户图标/game_center_cache"), // game covers
        QStringLiteral("用户图标/sync_cache"),        // pictures of the synced columns
        QStringLiteral("用户图标/cache"),             // pictures of server content
        QStringLiteral("用户图标/msg_cache"),         // message board pictures
        QStringLiteral("用户图标/emoji"),             // the board's emoji, copied from the program's own
        QStringLiteral("config/dlc_img_cache"),       // workbench pictures
        SOFTWARE_CACHE,                               // software downloads and their state
        QStringLiteral("music_cache"),                // music zone
    };
}

QStringList trust_setting_keys()
{
    // update_trusted_keys: read by the update check (release_check); extra_ca_file: the extra
    // certificate authority given to the HTTP client at start.
    return {QStringLiteral("update_trusted_keys"), QStringLiteral("extra_ca_file")};
}

QStringList server_setting_keys()
{
    return {PRODUCT_BASE, CONTENT_BASE};
}

QString setting_label(const QString &key)
{
    if (key == QStringLiteral("update_trusted_keys"))
        return QStringLiteral("更新签名密钥");
    if (key == QStringLiteral("extra_ca_file"))
        return QStringLiteral("证书颁发机构");
    if (key == PRODUCT_BASE)
        return QStringLiteral("产品网站");
    if (key == CONTENT_BASE)
        return QStringLiteral("内容服务器");
    return key;
}

QString ignored_trust_text(const QStringList &keys)
{
    if (keys.isEmpty())
        return QString();
    QStringList names;
    for (const QString &k : keys)
        names << setting_label(k);
    return QStringLiteral("已忽略：%1（出于安全考虑从不导入）").arg(names.join(QStringLiteral("、")));
}

TransferCounts count_nav_items(const QJsonArray &nav)
{
    TransferCounts c;
    for (const QJsonValue &v : nav) {
        const QJsonObject col = v.toObject();
        ++c.columns;
        for (const QJsonValue &t : col.value(QStringLiteral("l3_tabs")).toArray())
            c.items += array_size(t.toObject(), QStringLiteral("tools"));
        c.widgets += array_size(col, QStringLiteral("widgets"));
        c.bookmarks += array_size(col, QStringLiteral("bookmarks"));
    }
    return c;
}

QString counts_text(const TransferCounts &c)
{
    return QStringLiteral("栏目 %1 个，项目 %2 个，小组件 %3 个，书签 %4 个，文件 %5 个（%6 MB）")
        .arg(c.columns)
        .arg(c.items)
        .arg(c.widgets)
        .arg(c.bookmarks)
        .arg(c.files)
        .arg(QString::number(double(c.bytes) / (1024.0 * 1024.0), 'f', 1));
}

ExportResult export_data(const QString &box, const QString &output, const ExportOptions &options)
{
    ExportResult r;
    report(options.progress, QStringLiteral("正在整理数据…"), 0);
    QTemporaryDir staging;
    if (!staging.isValid()) {
        r.error = QStringLiteral("无法创建临时文件夹");
        return r;
    }
    const QString stage_config = staging.path() + QLatin1Char('/') + CONFIG;
    QDir().mkpath(stage_config);

    // The configuration, with paths into the box made relative.
    for (const QString &rel : {SETTINGS, NAV}) {
        const JsonReadResult jr = read_json_file(box + QLatin1Char('/') + rel);
        if (!jr.exists)
            continue;
        if (!jr.ok) {
            r.error = QStringLiteral("配置文件无法读取（%1）：%2").arg(rel, jr.error);
            return r;
        }
        const QJsonValue v = relativize_box_paths(jr.value, QDir(box).absolutePath());
        if (rel == NAV) {
            const TransferCounts nc = count_nav_items(v.toArray());
            r.counts.columns = nc.columns;
            r.counts.items = nc.items;
            r.counts.widgets = nc.widgets;
            r.counts.bookmarks = nc.bookmarks;
        }
        QString err;
        if (!write_json_file(staging.path() + QLatin1Char('/') + rel, v, &err)) {
            r.error = err;
            return r;
        }
    }

    QStringList sources;
    // Without caches, every cache folder is left out wherever it lies (some are inside user folders).
    QStringList left_out;
    if (!options.include_caches)
        for (const QString &c : cache_folder_names())
            left_out << QDir::cleanPath(QFileInfo(box + QLatin1Char('/') + c).absoluteFilePath());
    if (options.include_caches) {
        // The other files of config/ are the caches (server answers, covers lists).
        const QFileInfoList extra = QDir(box + QLatin1Char('/') + CONFIG)
                                        .entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo &fi : extra) {
            const QString name = fi.fileName();
            if (name == QStringLiteral("settings.json") || name == QStringLiteral("nav_items.json") ||
                fi.isSymLink())
                continue;
            if (!QFile::copy(fi.filePath(), stage_config + QLatin1Char('/') + name)) {
                r.error = QStringLiteral("无法读取 %1").arg(fi.filePath());
                return r;
            }
        }
    }
    if (options.include_caches) {
        // Cache folders of config/ go with the staged configuration.
        for (const QString &c : config_caches()) {
            const QString from = box + QLatin1Char('/') + c;
            if (!QFileInfo(from).isDir() || QFileInfo(from).isSymLink())
                continue;
            for (const QString &f : files_below(from)) {
                const QString to =
                    staging.path() + QLatin1Char('/') + c + QLatin1Char('/') + QDir(from).relativeFilePath(f);
                if (!QDir().mkpath(QFileInfo(to).absolutePath()) || !QFile::copy(f, to)) {
                    r.error = QStringLiteral("无法读取 %1").arg(f);
                    return r;
                }
            }
        }
    }
    // Files counts the user folders, the folders the configuration points into (and the cache
    // folders when included); the configuration is counted as records.
    QStringList folders = user_folder_names() + referenced_folder_names();
    if (options.include_caches)
        folders += top_level_caches();
    for (const QString &folder : qAsConst(folders)) {
        const QString path = box + QLatin1Char('/') + folder;
        if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
            continue;
        sources << path;
        add_files(r.counts, files_below_except(path, left_out));
    }
    if (cancelled(options.cancel)) {
        r.cancelled = true;
        r.error = QStringLiteral("已取消");
        return r;
    }

    QJsonObject counts;
    counts.insert(QStringLiteral("columns"), r.counts.columns);
    counts.insert(QStringLiteral("items"), r.counts.items);
    counts.insert(QStringLiteral("widgets"), r.counts.widgets);
    counts.insert(QStringLiteral("bookmarks"), r.counts.bookmarks);
    counts.insert(QStringLiteral("files"), r.counts.files);
    counts.insert(QStringLiteral("bytes"), double(r.counts.bytes));
    QJsonObject manifest;
    manifest.insert(QStringLiteral("format"), FORMAT_NAME);
    manifest.insert(QStringLiteral("format_version"), DATA_FORMAT_VERSION);
    manifest.insert(QStringLiteral("program_version"), QStringLiteral(VEXLO_VERSION));
    manifest.insert(QStringLiteral("created"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    manifest.insert(QStringLiteral("includes_caches"), options.include_caches);
    manifest.insert(QStringLiteral("counts"), counts);
    QString err;
    const QString manifest_path = staging.path() + QLatin1Char('/') + MANIFEST;
    if (!write_json_file(manifest_path, manifest, &err)) {
        r.error = err;
        return r;
    }
    sources.prepend(stage_config);
    sources.prepend(manifest_path);

    report(options.progress, QStringLiteral("正在写入压缩包…"), 0);
    ZipWriteOptions zo;
    zo.skip_dot_folders = false;
    zo.excluded_dirs = left_out;
    zo.cancel = options.cancel;
    if (options.progress)
        zo.progress = [&options](int files, int total_files, qint64 bytes, qint64 total_bytes) {
            report(options.progress, write_progress_text(files, total_files, bytes, total_bytes),
                   write_progress_percent(files, total_files, bytes, total_bytes));
        };
    const ZipWriteResult zr = write_zip(output, sources, zo);
    if (!zr.ok) {
        r.cancelled = zr.cancelled;
        r.error = zr.error.isEmpty() ? QStringLiteral("写入压缩包失败") : zr.error;
        return r;
    }
    r.archive_size = zr.size;
    r.ok = true;
    report(options.progress, QStringLiteral("导出完成"), 100);
    return r;
}

QString write_progress_text(int files, int total_files, qint64 bytes, qint64 total_bytes)
{
    const auto mb = [](qint64 n) { return QString::number(double(n) / (1024.0 * 1024.0), 'f', 1); };
    return QStringLiteral("正在写入压缩包… 文件 %1/%2，%3/%4 MB")
        .arg(files)
        .arg(total_files)
        .arg(mb(bytes), mb(total_bytes));
}

int write_progress_percent(int files, int total_files, qint64 bytes, qint64 total_bytes)
{
    // The bytes tell the time best; the file count serves when every file is empty. A file that
    // grew after it was counted must not push the bar past its end.
    if (total_bytes > 0)
        return int(qBound<qint64>(0, bytes * 100 / total_bytes, 100));
    if (total_files > 0)
        return qBound(0, files * 100 / total_files, 100);
    return 0;
}

namespace {

// Every entry of the extracted archive must be a plain file or folder inside `root`, and the top
// level may only hold the parts an export writes.
QString check_staged_tree(const QString &root)
{
    const QString canon_root = QFileInfo(root).canonicalFilePath();
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        const QString rel = QDir(root).relativeFilePath(fi.filePath());
        if (fi.isSymLink())
            return QStringLiteral("压缩包含有链接：%1").arg(rel);
        if (safe_entry_path(rel) != rel)
            return QStringLiteral("压缩包含有越界的条目：%1").arg(rel);
        const QString canon = fi.canonicalFilePath();
        if (canon.isEmpty() || !canon.startsWith(canon_root + QLatin1Char('/')))
            return QStringLiteral("压缩包含有越界的条目：%1").arg(rel);
        if (!rel.contains(QLatin1Char('/')) && !known_top_level(rel, fi.isDir()))
            return QStringLiteral("压缩包含有不属于数据的条目：%1").arg(rel);
        if (!fi.isDir() && !fi.isFile())
            return QStringLiteral("压缩包含有特殊文件：%1").arg(rel);
    }
    return QString();
}

QString check_manifest(const QString &root, ImportPreview &p)
{
    const JsonReadResult jr = read_json_file(root + QLatin1Char('/') + MANIFEST);
    if (!jr.exists)
        return QStringLiteral("这不是 Vexlo 导出的数据文件（缺少 manifest.json）");
    if (!jr.ok || !jr.value.isObject())
        return QStringLiteral("manifest.json 已损坏");
    const QJsonObject m = jr.value.toObject();
    if (m.value(QStringLiteral("format")).toString() != FORMAT_NAME)
        return QStringLiteral("这不是 Vexlo 导出的数据文件（格式不符）");
    const QJsonValue fv = m.value(QStringLiteral("format_version"));
    if (!fv.isDouble() || fv.toDouble() != double(fv.toInt()) || fv.toInt() < 1)
        return QStringLiteral("manifest.json 已损坏（格式版本无效）");
    if (fv.toInt() > DATA_FORMAT_VERSION)
        return QStringLiteral("数据文件来自更新的版本（格式 %1），请先更新 Vexlo").arg(fv.toInt());
    p.manifest = m;
    p.program_version = m.value(QStringLiteral("program_version")).toString();
    p.created = m.value(QStringLiteral("created")).toString();
    return QString();
}

QString check_json_files(const QString &root, ImportPreview &p)
{
    // The manifest was read already; the configuration files are the program's own JSON. Files of
    // the user folders are the user's own and are taken as they are, whatever their content.
    QDirIterator it(root + QLatin1Char('/') + CONFIG, {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("无法读取 %1").arg(rel);
        QJsonParseError pe{};
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
        if (pe.error != QJsonParseError::NoError || doc.isNull())
            return QStringLiteral("%1 已损坏：%2").arg(rel, pe.errorString());
        if (rel == SETTINGS) {
            if (!doc.isObject())
                return QStringLiteral("%1 已损坏：应为对象").arg(rel);
            p.has_settings = true;
            p.settings = doc.object();
        } else if (rel == NAV) {
            if (!doc.isArray())
                return QStringLiteral("%1 已损坏：应为数组").arg(rel);
            for (const QJsonValue &v : doc.array())
                if (!v.isObject() || v.toObject().value(QStringLiteral("id")).toString().isEmpty())
                    return QStringLiteral("%1 已损坏：栏目缺少 id").arg(rel);
            p.has_nav = true;
            p.nav = doc.array();
        }
    }
    return QString();
}

// The parts of the data an import places in the box, relative to the box: the configuration files
// present in the staging folder, and the user folders (and the software cache when imported).
QStringList staged_parts(const QString &staging)
{
    QStringList parts;
    const QStringList config_files =
        QDir(staging + QLatin1Char('/') + CONFIG).entryList(QDir::Files | QDir::Hidden);
    for (const QString &f : config_files)
        parts << CONFIG + QLatin1Char('/') + f;
    // Other folders inside config/ are not ours and stay out.
    for (const QString &folder :
         user_folder_names() + referenced_folder_names() + top_level_caches() + config_caches())
        if (QFileInfo(staging + QLatin1Char('/') + folder).isDir())
            parts << folder;
    return parts;
}

quint64 le(const QByteArray &b, int at, int size)
{
    quint64 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}

struct ZipDirEntry
{
    QByteArray name;
    quint64 size = 0; // uncompressed, as declared
};

// The entries of a ZIP file from its central directory, read before anything is extracted so that
// an archive with names leading out of the box, or declaring more data than may be unpacked, is
// refused whatever the extractor would make of it. Returns false when the directory cannot be read
// (not a ZIP, or cut short).
bool zip_directory(const QString &path, QList<ZipDirEntry> *entries)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 22)
        return false;
    const qint64 tail_size = qMin<qint64>(f.size(), 65535 + 22);
    f.seek(f.size() - tail_size);
    const QByteArray tail = f.read(tail_size);
    int eocd = -1;
    for (int i = tail.size() - 22; i >= 0; --i)
        if (le(tail, i, 4) == 0x06054b50u) {
            eocd = i;
            break;
        }
    if (eocd < 0)
        return false;
    quint64 count = le(tail, eocd + 10, 2);
    quint64 cd_size = le(tail, eocd + 12, 4);
    quint64 cd_offset = le(tail, eocd + 16, 4);
    if (count == 0xffff || cd_size == 0xffffffffu || cd_offset == 0xffffffffu) {
        // ZIP64: the locator just before the end record points at the ZIP64 end record.
        if (eocd < 20 || le(tail, eocd - 20, 4) != 0x07064b50u)
            return false;
        const quint64 z64 = le(tail, eocd - 20 + 8, 8);
        if (z64 + 56 > quint64(f.size()) || !f.seek(qint64(z64)))
            return false;
        const QByteArray rec = f.read(56);
        if (rec.size() < 56 || le(rec, 0, 4) != 0x06064b50u)
            return false;
        count = le(rec, 32, 8);
        cd_size = le(rec, 40, 8);
        cd_offset = le(rec, 48, 8);
    }
    if (cd_offset + cd_size > quint64(f.size()) || cd_size > (quint64(1) << 31) || !f.seek(qint64(cd_offset)))
        return false;
    const QByteArray cd = f.read(qint64(cd_size));
    int pos = 0;
    for (quint64 n = 0; n < count; ++n) {
        if (pos + 46 > cd.size() || le(cd, pos, 4) != 0x02014b50u)
            return false;
        const int name_len = int(le(cd, pos + 28, 2));
        const int extra_len = int(le(cd, pos + 30, 2));
        const int comment_len = int(le(cd, pos + 32, 2));
        if (pos + 46 + name_len > cd.size())
            return false;
        ZipDirEntry e;
        e.name = cd.mid(pos + 46, name_len);
        e.size = le(cd, pos + 24, 4);
        if (e.size == 0xffffffffu) {
            // ZIP64: the real size is the first field of the 0x0001 extra block. Without one the
            // marker itself stands as the size, which errs on the large side.
            const int end = qMin(pos + 46 + name_len + extra_len, cd.size());
            for (int x = pos + 46 + name_len; x + 4 <= end;) {
                const int id = int(le(cd, x, 2));
                const int len = int(le(cd, x + 2, 2));
                if (id == 0x0001 && len >= 8 && x + 4 + 8 <= end) {
                    e.size = le(cd, x + 4, 8);
                    break;
                }
                x += 4 + len;
            }
        }
        entries->append(e);
        pos += 46 + name_len + extra_len + comment_len;
    }
    return true;
}

// A stored name that stays inside the folder it is extracted into: relative, no ".." part, no
// drive letter, no NUL. Backslashes count as separators.
bool entry_name_stays_inside(const QByteArray &name)
{
    if (name.isEmpty() || name.contains('\0') || name.startsWith('/') || name.startsWith('\\'))
        return false;
    QByteArray n = name;
    n.replace('\\', '/');
    const QList<QByteArray> parts = n.split('/');
    if (parts.first().contains(':'))
        return false;
    for (const QByteArray &part : parts)
        if (part == "..")
            return false;
    return true;
}

} // namespace

ImportPreview inspect_import(const QString &archive, const QString &box, const ImportOptions &options)
{
    ImportPreview p;
    if (!QFileInfo(archive).isFile()) {
        p.error = QStringLiteral("文件不存在：%1").arg(archive);
        return p;
    }
    remove_stale_imports(box, options.cancel);
    report(options.progress, QStringLiteral("正在读取数据文件…"), 0);
    // Everything that can be judged from the central directory is judged before anything is
    // written beside the box.
    QList<ZipDirEntry> entries;
    if (!zip_directory(archive, &entries)) {
        p.error = QStringLiteral("数据文件已损坏或不完整（不是完整的 ZIP 文件）");
        return p;
    }
    QStringList outside;
    quint64 declared = 0;
    for (const ZipDirEntry &e : qAsConst(entries)) {
        if (!entry_name_stays_inside(e.name))
            outside << QString::fromUtf8(e.name);
        declared = e.size > std::numeric_limits<quint64>::max() - declared
                       ? std::numeric_limits<quint64>::max()
                       : declared + e.size;
    }
    if (!outside.isEmpty()) {
        p.error = QStringLiteral("压缩包含有越界的条目：%1").arg(outside.join(QStringLiteral("，")));
        return p;
    }
    p.unpacked_bytes = qint64(qMin<quint64>(declared, quint64(std::numeric_limits<qint64>::max())));
    if (options.max_unpacked_bytes >= 0 && p.unpacked_bytes > options.max_unpacked_bytes) {
        p.error = QStringLiteral("数据文件解压后有 %1，超过导入上限 %2（防止异常的压缩包占满磁盘），未导入")
                      .arg(size_text(p.unpacked_bytes), size_text(options.max_unpacked_bytes));
        return p;
    }
    // The staging folder is beside the box, on the disk of the box's parent folder.
    const qint64 available =
        free_space_at(QFileInfo(QDir::cleanPath(QDir(box).absolutePath())).absolutePath());
    if (available >= 0 && p.unpacked_bytes > available) {
        p.error = QStringLiteral("数据文件解压后有 %1，数据文件夹所在的磁盘只剩 %2 可用空间，未导入")
                      .arg(size_text(p.unpacked_bytes), size_text(available));
        return p;
    }

    p.staging = staging_path_for(box);
    // The lock comes first: a folder is never without it while in use, so another instance's
    // clean-up (remove_stale_imports) cannot take it for a leftover.
    p.staging_lock = std::make_shared<QLockFile>(p.staging + QStringLiteral(".lock"));
    p.staging_lock->setStaleLockTime(0);
    if (!p.staging_lock->tryLock(0)) {
        p.error = QStringLiteral("无法创建临时文件夹：%1").arg(p.staging);
        p.staging.clear();
        p.staging_lock.reset();
        return p;
    }
    if (!QDir().mkpath(p.staging)) {
        p.error = QStringLiteral("无法创建临时文件夹：%1").arg(p.staging);
        p.staging.clear();
        return p;
    }
    const auto fail = [&p](const QString &error) {
        discard_import(p);
        p.staging.clear();
        p.error = error;
        return p;
    };
    ExtractOptions eo;
    eo.cancel = options.cancel;
    // Entries whose data runs past what the directory declared stop the unpacking.
    eo.max_total_bytes = p.unpacked_bytes;
    eo.progress = [&options](int done, int total) {
        report(options.progress, QStringLiteral("正在读取数据文件…"), total > 0 ? done * 90 / total : -1);
    };
    const ExtractResult er = extract_builtin(archive, p.staging, eo);
    if (er.cancelled || cancelled(options.cancel)) {
        p.cancelled = true;
        return fail(QStringLiteral("已取消"));
    }
    // The names were checked before unpacking; an entry the archive layer still had to rename or
    // skip (a name or link leading out of the folder) refuses the whole import all the same.
    if (!er.notes.isEmpty())
        return fail(QStringLiteral("压缩包含有越界的条目：%1").arg(er.notes.first().text()));
    if (!er.ok)
        return fail(QStringLiteral("数据文件无法读取：%1").arg(er.error));

    report(options.progress, QStringLiteral("正在检查数据…"), 92);
    QString err = check_staged_tree(p.staging);
    if (err.isEmpty())
        err = check_manifest(p.staging, p);
    if (err.isEmpty())
        err = check_json_files(p.staging, p);
    if (!err.isEmpty())
        return fail(err);
    if (p.has_nav)
        p.nav = stop_imported_schedules(p.nav);

    // Trust is left out here already, so that nothing downstream can take it by mistake.
    for (const QString &key : trust_setting_keys())
        if (p.settings.contains(key)) {
            p.ignored_trust_keys << key;
            p.settings.remove(key);
        }
    const QJsonObject current = current_settings(box);
    for (const QString &key : server_setting_keys()) {
        if (!p.settings.contains(key))
            continue;
        const QString now = effective_address(key, current.value(key));
        const QString incoming = effective_address(key, p.settings.value(key));
        if (now != incoming)
            p.server_changes << ServerAddressChange{key, now, incoming};
    }

    p.counts = count_nav_items(p.nav);
    for (const QString &part : staged_parts(p.staging))
        if (!part.startsWith(CONFIG + QLatin1Char('/')))
            add_files(p.counts, files_below(p.staging + QLatin1Char('/') + part));
    p.ok = true;
    report(options.progress, QStringLiteral("检查完成"), 100);
    return p;
}

void discard_import(const ImportPreview &preview)
{
    if (!preview.staging.isEmpty())
        QDir(preview.staging).removeRecursively();
    // The folder goes before its lock (see remove_stale_imports).
    if (preview.staging_lock)
        preview.staging_lock->unlock();
}

namespace {

// Removes a folder file by file so that a long removal can stop when asked.
bool remove_tree(const QString &dir, const std::atomic_bool *cancel)
{
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (cancelled(cancel))
            return false;
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (!fi.isDir() || fi.isSymLink())
            QFile::remove(fi.filePath());
    }
    return QDir(dir).removeRecursively();
}

} // namespace

int remove_stale_imports(const QString &box, const std::atomic_bool *cancel)
{
    const QFileInfo bi(QDir::cleanPath(QDir(box).absolutePath()));
    if (bi.fileName().isEmpty())
        return 0;
    // Only the names staging_path_for makes, with or without the lock's suffix.
    const QRegularExpression ours(
        QStringLiteral("^%1\\.import-[0-9a-f]{8}(\\.lock)?$").arg(QRegularExpression::escape(bi.fileName())));
    const QDir parent(bi.absolutePath());
    QSet<QString> stagings;
    for (const QString &name :
         parent.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (ours.match(name).hasMatch())
            stagings << (name.endsWith(QStringLiteral(".lock")) ? name.chopped(5) : name);
    int removed = 0;
    for (const QString &name : qAsConst(stagings)) {
        if (cancelled(cancel))
            break;
        const QString folder = parent.filePath(name);
        // A lock whose process is gone is taken over (stale); a live one's fails and the folder stays.
        // Every import takes the lock before it makes its folder and drops it only after removing it,
        // so a folder without a lock is a leftover (of a removal that was cut short, or of a version
        // that made no lock).
        QLockFile lock(folder + QStringLiteral(".lock"));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        const QFileInfo fi(folder);
        if (fi.isDir() && !fi.isSymLink() && remove_tree(folder, cancel))
            ++removed;
    }
    return removed;
}

QJsonArray merge_nav_items(const QJsonArray &current, const QJsonArray &incoming, MergeStats *stats)
{
    MergeStats local;
    MergeStats &s = stats ? *stats : local;
    QJsonArray out = current;
    QHash<QString, int> index;
    for (int i = 0; i < out.size(); ++i)
        index.insert(out.at(i).toObject().value(QStringLiteral("id")).toString(), i);
    for (const QJsonValue &v : incoming) {
        const QJsonObject in = v.toObject();
        const QString id = in.value(QStringLiteral("id")).toString();
        if (!index.contains(id)) {
            index.insert(id, out.size());
            out.append(in);
            ++s.columns_added;
            const TransferCounts c = count_nav_items(QJsonArray{in});
            s.items_added += c.items;
            s.widgets_added += c.widgets;
            s.bookmarks_added += c.bookmarks;
            continue;
        }
        ++s.kept;
        QJsonObject col = out.at(index.value(id)).toObject();
        // Tabs by id; inside a tab present in both, its tools by id.
        QJsonArray tabs = col.value(QStringLiteral("l3_tabs")).toArray();
        QHash<QString, int> tab_index;
        for (int i = 0; i < tabs.size(); ++i)
            tab_index.insert(tabs.at(i).toObject().value(QStringLiteral("id")).toString(), i);
        for (const QJsonValue &tv : in.value(QStringLiteral("l3_tabs")).toArray()) {
            const QJsonObject tab_in = tv.toObject();
            const QString tab_id = tab_in.value(QStringLiteral("id")).toString();
            if (tab_id.isEmpty() || !tab_index.contains(tab_id)) {
                tab_index.insert(tab_id, tabs.size());
                tabs.append(tab_in);
                s.items_added += array_size(tab_in, QStringLiteral("tools"));
                continue;
            }
            ++s.kept;
            QJsonObject tab = tabs.at(tab_index.value(tab_id)).toObject();
            tab.insert(QStringLiteral("tools"),
                       merge_by_id(tab.value(QStringLiteral("tools")).toArray(),
                                   tab_in.value(QStringLiteral("tools")).toArray(), &s.items_added, &s.kept));
            tabs.replace(tab_index.value(tab_id), tab);
        }
        if (!tabs.isEmpty() || col.contains(QStringLiteral("l3_tabs")))
            col.insert(QStringLiteral("l3_tabs"), tabs);
        if (in.contains(QStringLiteral("widgets")))
            col.insert(QStringLiteral("widgets"),
                       merge_by_id(col.value(QStringLiteral("widgets")).toArray(),
                                   in.value(QStringLiteral("widgets")).toArray(), &s.widgets_added, &s.kept));
        if (in.contains(QStringLiteral("bookmarks")))
            col.insert(QStringLiteral("bookmarks"),
                       merge_by_id(col.value(QStringLiteral("bookmarks")).toArray(),
                                   in.value(QStringLiteral("bookmarks")).toArray(), &s.bookmarks_added,
                                   &s.kept));
        out.replace(index.value(id), col);
    }
    return out;
}

namespace {

ApplyResult apply_merge(const ImportPreview &p, const QString &box, const ImportChoices &choices)
{
    ApplyResult r;
    QStringList created_files;
    QStringList created_dirs;
    const auto rollback = [&] {
        for (const QString &f : created_files)
            QFile::remove(f);
        for (auto it = created_dirs.crbegin(); it != created_dirs.crend(); ++it)
            QDir().rmdir(*it);
    };
    // Files: add those not there; a file already there under the same name stays as it is.
    for (const QString &part : staged_parts(p.staging)) {
        // The configuration files come last (below); folders inside config/ are files like any.
        if (part.startsWith(CONFIG + QLatin1Char('/')) &&
            !QFileInfo(p.staging + QLatin1Char('/') + part).isDir())
            continue;
        const QString from_root = p.staging + QLatin1Char('/') + part;
        for (const QString &from : files_below(from_root)) {
            const QString rel = QDir(p.staging).relativeFilePath(from);
            const QString to = box + QLatin1Char('/') + rel;
            if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
                ++r.files_kept;
                continue;
            }
            // Create missing folders one by one so that a rollback can remove exactly those.
            QStringList missing;
            for (QString d = QFileInfo(to).absolutePath(); !QFileInfo::exists(d);
                 d = QFileInfo(d).absolutePath())
                missing.prepend(d);
            for (const QString &d : missing) {
                if (!QDir().mkdir(d)) {
                    rollback();
                    r.error = QStringLiteral("无法创建文件夹：%1").arg(d);
                    return r;
                }
                created_dirs << d;
            }
            if (!QFile::copy(from, to)) {
                rollback();
                r.error = QStringLiteral("无法写入：%1").arg(to);
                return r;
            }
            created_files << to;
            ++r.files_added;
        }
    }
    // Other files of config/ (caches) are added only when missing.
    for (const QString &part : staged_parts(p.staging)) {
        if (!part.startsWith(CONFIG + QLatin1Char('/')) || part == SETTINGS || part == NAV ||
            QFileInfo(p.staging + QLatin1Char('/') + part).isDir())
            continue;
        const QString to = box + QLatin1Char('/') + part;
        if (QFileInfo::exists(to))
            continue;
        QDir().mkpath(QFileInfo(to).absolutePath());
        if (!QFile::copy(p.staging + QLatin1Char('/') + part, to)) {
            rollback();
            r.error = QStringLiteral("无法写入：%1").arg(to);
            return r;
        }
        created_files << to;
    }
    // The configuration last; the navigation first, restored if the settings cannot be written.
    const QString nav_path = box + QLatin1Char('/') + NAV;
    const QString settings_path = box + QLatin1Char('/') + SETTINGS;
    QDir().mkpath(box + QLatin1Char('/') + CONFIG);
    QByteArray old_nav;
    bool had_nav = false;
    if (p.has_nav) {
        const JsonReadResult cur = read_json_file(nav_path);
        if (cur.exists && !cur.ok) {
            rollback();
            r.error = QStringLiteral("当前的导航文件无法读取，未导入：%1").arg(cur.error);
            return r;
        }
        QFile f(nav_path);
        had_nav = f.open(QIODevice::ReadOnly);
        if (had_nav)
            old_nav = f.readAll();
        const QJsonArray merged = cur.exists ? merge_nav_items(cur.value.toArray(), p.nav, &r.merge) : p.nav;
        if (!cur.exists) {
            const TransferCounts c = count_nav_items(p.nav);
            r.merge.columns_added = c.columns;
            r.merge.items_added = c.items;
            r.merge.widgets_added = c.widgets;
            r.merge.bookmarks_added = c.bookmarks;
        }
        QString err;
        if (!write_json_file(nav_path, merged, &err)) {
            rollback();
            r.error = err;
            return r;
        }
    }
    if (p.has_settings) {
        const JsonReadResult cur = read_json_file(settings_path);
        const QJsonObject merged =
            merged_settings(p.settings, cur.ok ? cur.value.toObject() : QJsonObject(), choices);
        QString err;
        if ((cur.exists && !cur.ok) || !write_json_file(settings_path, merged, &err)) {
            if (p.has_nav) {
                if (had_nav) {
                    QFile f(nav_path);
                    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                        f.write(old_nav);
                } else {
                    QFile::remove(nav_path);
                }
            }
            rollback();
            r.error = cur.exists && !cur.ok
                          ? QStringLiteral("当前的设置文件无法读取，未导入：%1").arg(cur.error)
                          : err;
            return r;
        }
    }
    r.ok = true;
    return r;
}

ApplyResult apply_replace(const ImportPreview &p, const QString &box, const ImportChoices &choices)
{
    ApplyResult r;
    // The staged settings are rewritten before anything moves: what comes in is the file's settings
    // with the box's own trust and (unless chosen) server addresses.
    if (p.has_settings) {
        QString err;
        if (!write_json_file(p.staging + QLatin1Char('/') + SETTINGS,
                             replaced_settings(p.settings, current_settings(box), choices), &err)) {
            r.error = err;
            return r;
        }
    }
    // The navigation as checked (imported schedules stopped).
    if (p.has_nav) {
        QString err;
        if (!write_json_file(p.staging + QLatin1Char('/') + NAV, p.nav, &err)) {
            r.error = err;
            return r;
        }
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString backup = QDir::cleanPath(QDir(box).absolutePath()) + QStringLiteral(".before-import-") + stamp;
    for (int n = 2; QFileInfo::exists(backup); ++n)
        backup = QDir::cleanPath(QDir(box).absolutePath()) + QStringLiteral(".before-import-") + stamp +
                 QLatin1Char('-') + QString::number(n);
    if (!QDir().mkpath(backup)) {
        r.error = QStringLiteral("无法创建备份文件夹：%1").arg(backup);
        return r;
    }
    const QStringList incoming = staged_parts(p.staging);
    // What leaves the box: the configuration files the archive brings, every user folder (the
    // imported data replaces them all), and the icons and cache folders the archive brings.
    QStringList outgoing;
    for (const QString &part : incoming)
        if (part.startsWith(CONFIG + QLatin1Char('/')) || top_level_caches().contains(part) ||
            referenced_folder_names().contains(part))
            outgoing << part;
    outgoing += user_folder_names();
    QStringList moved_out;
    QStringList moved_in;
    const auto rollback = [&] {
        for (const QString &part : moved_in)
            move_path(box + QLatin1Char('/') + part, p.staging + QLatin1Char('/') + part);
        for (const QString &part : moved_out)
            move_path(backup + QLatin1Char('/') + part, box + QLatin1Char('/') + part);
        QDir(backup).removeRecursively();
    };
    for (const QString &part : outgoing) {
        const QString from = box + QLatin1Char('/') + part;
        if (!QFileInfo::exists(from) && !QFileInfo(from).isSymLink())
            continue;
        if (!move_path(from, backup + QLatin1Char('/') + part)) {
            rollback();
            r.error = QStringLiteral("无法移动 %1 到备份文件夹").arg(from);
            return r;
        }
        moved_out << part;
    }
    for (const QString &part : incoming) {
        if (!move_path(p.staging + QLatin1Char('/') + part, box + QLatin1Char('/') + part)) {
            rollback();
            r.error = QStringLiteral("无法写入 %1").arg(box + QLatin1Char('/') + part);
            return r;
        }
        moved_in << part;
    }
    const TransferCounts c = count_nav_items(p.nav);
    r.merge.columns_added = c.columns;
    r.merge.items_added = c.items;
    r.merge.widgets_added = c.widgets;
    r.merge.bookmarks_added = c.bookmarks;
    r.files_added = p.counts.files;
    r.backup_folder = backup;
    r.ok = true;
    return r;
}

} // namespace

QFuture<int> start_stale_import_cleanup(const QString &box)
{
    auto cancel = std::make_shared<std::atomic_bool>(false);
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, [cancel] { cancel->store(true); });
    return QtConcurrent::run([box, cancel] { return remove_stale_imports(box, cancel.get()); });
}

ApplyResult apply_import(const ImportPreview &preview, const QString &box, ImportMode mode,
                         const ImportChoices &choices)
{
    ApplyResult r;
    if (!preview.ok || preview.staging.isEmpty() || !QFileInfo(preview.staging).isDir()) {
        r.error = QStringLiteral("没有可导入的数据");
        return r;
    }
    QDir().mkpath(box);
    r = mode == ImportMode::Merge ? apply_merge(preview, box, choices) : apply_replace(preview, box, choices);
    discard_import(preview); // the staging folder, then its lock
    return r;
}

} // namespace vexlo
