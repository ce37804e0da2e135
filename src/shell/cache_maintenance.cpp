/*
 * Finds, measures and deletes media-cache files below a box directory and words the outcome as
 * display text. One folder table drives two paths. For clean-up, the list from
 * collect_clearable_files feeds cleanup_question and delete_cache_files, whose counts go to
 * cleanup_report. For the progress text, the rows of measure_cache_folders go to progress_report
 * together with two queue states. The only state changed between calls is the pair of status
 * providers; the rest works from its arguments and the disk.
 */
#include "cache_maintenance.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace vexlo {

namespace {
// Both start empty, and the status getters test for that before calling. No lock guards them, so
// setting and reading must not overlap between threads.
QueueStatusProvider g_game_provider;
QueueStatusProvider g_zone_provider;

const qint64 MB = 1048576;
} // namespace

const QList<CacheFolder> &cache_folders()
{
    // Rows with false are measured but never offered for deletion. The row order is also the order
    // of the lines in the progress report.
    static const QList<CacheFolder> folders{
        {QStringLiteral("用户视频/游戏预告缓存"), QStringLiteral("游戏视频"), true},
        {QStringLiteral("用户视频/视频区缓存"), QStringLiteral("视频区"), false},
        {QStringLiteral("用户图标/game_center_cache"), QStringLiteral("游戏封面"), true},
        {QStringLiteral("用户图片/图片区缓存"), QStringLiteral("图片区"), false},
        {QStringLiteral("用户音乐"), QStringLiteral("音乐"), false},
    };
    return folders;
}

bool is_cache_video(const QString &file_name)
{
    static const QStringList endings{QStringLiteral(".mp4"),  QStringLiteral(".webm"),
                                     QStringLiteral(".part"), QStringLiteral(".m3u8"),
                                     QStringLiteral(".ts"),   QStringLiteral(".m4s")};
    for (const QString &e : endings)
        if (file_name.endsWith(e, Qt::CaseInsensitive))
            return true;
    return false;
}

bool is_cache_file_name(const QString &file_name)
{
    const int hash_length = 12;
    if (file_name.size() < hash_length)
        return false;
    for (int i = 0; i < hash_length; ++i) {
        const ushort c = file_name.at(i).unicode();
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    // The length test comes first so that at(12) is never read past the end. "0123456789ab" and
    // "0123456789ab.mp4" pass; "0123456789abc" fails because a thirteenth digit stands where the
    // dot must be.
    return file_name.size() == hash_length || file_name.at(hash_length) == QLatin1Char('.');
}

QList<CacheFile> collect_clearable_files(const QString &box_dir)
{
    QList<CacheFile> out;
    for (const CacheFolder &f : cache_folders()) {
        if (!f.cleared_by_hand)
            continue;
        const QDir dir(box_dir + QLatin1Char('/') + f.relative_path);
        // A missing folder yields an empty list, so no existence check is needed. Symbolic links
        // are left out.
        const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo &fi : entries)
            if (is_cache_file_name(fi.fileName()))
                out << CacheFile{fi.absoluteFilePath(), fi.fileName(), fi.size(),
                                 is_cache_video(fi.fileName())};
    }
    // cleanup_question takes the first 15 entries as the largest, so it depends on this order.
    // Files of equal size keep the order in which they were collected.
    std::stable_sort(out.begin(), out.end(),
                     [](const CacheFile &a, const CacheFile &b) { return a.size > b.size; });
    return out;
}

QString cleanup_question(const QList<CacheFile> &files)
{
    qint64 total = 0;
    // Summed in bytes and divided once at the end: two videos of 700 KB show as 1 MB, whereas
    // rounding each down first would give 0.
    qint64 video_total = 0;
    int videos = 0;
    for (const CacheFile &f : files) {
        total += f.size;
        if (f.is_video) {
            ++videos;
            video_total += f.size;
        }
    }
    QStringList lines;
    lines << QStringLiteral("共 %1 个缓存文件，合计 %2 MB").arg(files.size()).arg(total / MB);
    lines << QStringLiteral("其中视频文件 %1 个，合计 %2 MB").arg(videos).arg(video_total / MB);
    lines << QString();
    // With 17 files this prints 15 lines, and the line after them reports the remaining 2.
    for (int i = 0; i < files.size() && i < 15; ++i)
        lines << QStringLiteral("  %1  (%2 KB)").arg(files.at(i).name).arg(files.at(i).size / 1024);
    if (files.size() > 15)
        lines << QStringLiteral("  … 还有 %1 个文件").arg(files.size() - 15);
    lines << QString();
    lines << QStringLiteral("请选择清理方式：");
    return lines.join(QLatin1Char('\n'));
}

CleanupResult delete_cache_files(const QList<CacheFile> &files, bool videos_only)
{
    CleanupResult r;
    for (const CacheFile &f : files) {
        if (videos_only && !f.is_video)
            continue;
        // A failed removal, such as a file already gone, adds to neither count. The freed size is
        // the one recorded at collection, not read again.
        if (QFile::remove(f.path)) {
            ++r.deleted;
            r.freed += f.size;
        }
    }
    return r;
}

QString cleanup_report(const CleanupResult &r)
{
    return QStringLiteral("已清理 %1 个文件，释放 %2 MB。").arg(r.deleted).arg(r.freed / MB);
}

QList<FolderUsage> measure_cache_folders(const QString &box_dir)
{
    QList<FolderUsage> out;
    for (const CacheFolder &f : cache_folders()) {
        FolderUsage u;
        u.label = f.label;
        const QString path = box_dir + QLatin1Char('/') + f.relative_path;
        // A missing folder still gets a row, with exists false; progress_report leaves it out.
        u.exists = QFileInfo(path).isDir();
        if (u.exists) {
            // Counts files of any name at any depth, so the usage shown can exceed what the
            // clean-up offers to delete.
            QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                u.bytes += it.fileInfo().size();
                ++u.files;
            }
        }
        out << u;
    }
    return out;
}

QString format_usage(qint64 bytes, int files)
{
    // Needs both to be zero: a folder holding one empty file shows "0 B (1 文件)".
    if (files == 0 && bytes == 0)
        return QStringLiteral("空");
    if (bytes >= MB)
        return QStringLiteral("%1 MB (%2 文件)").arg(bytes / MB).arg(files);
    // Whole units, rounded down: 1536 bytes give 1 KB, and 1048575 bytes still give 1023 KB.
    if (bytes >= 1024)
        return QStringLiteral("%1 KB (%2 文件)").arg(bytes / 1024).arg(files);
    return QStringLiteral("%1 B (%2 文件)").arg(bytes).arg(files);
}

namespace {
void append_queue(QStringList &lines, const QString &title, const QueueStatus &q)
{
    lines << QStringLiteral("═══ %1 ═══").arg(title);
    lines << QStringLiteral("  状态: ") + (q.active ? QStringLiteral("运行中") : QStringLiteral("空闲"));
    lines << QStringLiteral("  待处理: %1  |  失败: %2").arg(q.pending).arg(q.failed);
    lines << QStringLiteral("  当前: ") + (q.current.isEmpty() ? QStringLiteral("—") : q.current);
    lines << QString();
}
} // namespace

QString progress_report(const QueueStatus &game_videos, const QueueStatus &zone_videos,
                        const QList<FolderUsage> &usage)
{
    QStringList lines;
    append_queue(lines, QStringLiteral("游戏视频转码队列"), game_videos);
    append_queue(lines, QStringLiteral("视频区转码队列"), zone_videos);
    lines << QStringLiteral("═══ 缓存占用 ═══");
    qint64 total = 0;
    for (const FolderUsage &u : usage) {
        if (!u.exists)
            continue;
        total += u.bytes;
        lines << QStringLiteral("  ") + u.label + QStringLiteral(": ") + format_usage(u.bytes, u.files);
    }
    lines << QString();
    QString sum = QStringLiteral("  合计: %1 MB").arg(total / MB);
    // From 1024 MB on, a decimal figure is added: 1610612736 bytes read "1536 MB (1.5 GB)".
    if (total >= 1024 * MB)
        sum += QStringLiteral(" (%1 GB)").arg(static_cast<double>(total) / (1024.0 * MB), 0, 'f', 1);
    lines << sum;
    return lines.join(QLatin1Char('\n'));
}

void set_queue_status_providers(QueueStatusProvider game_videos, QueueStatusProvider zone_videos)
{
    // Both are replaced together; passing an empty function returns that queue to the idle
    // default.
    g_game_provider = std::move(game_videos);
    g_zone_provider = std::move(zone_videos);
}

QueueStatus game_video_queue_status()
{
    // Asked afresh on each call, in the caller's thread; nothing is cached.
    return g_game_provider ? g_game_provider() : QueueStatus{};
}

QueueStatus zone_video_queue_status()
{
    return g_zone_provider ? g_zone_provider() : QueueStatus{};
}

} // namespace vexlo
