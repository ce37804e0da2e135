// Download, check, extraction and change list of an update package.
#include "update_package.h"

#include "archive/archiver.h"
#include "archive/builtin_archive.h"
#include "archive/process_runner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

namespace vexlo {

// Paths are relative to the package root. prepare_update deletes these folders from the unpacked
// package and collect_changes skips them, so one entry here covers both. An entry may be nested:
// "resources/defaults" is kept out while the rest of "resources" is still updated.
const QStringList USER_DATA_DIRS = {
    QStringLiteral("config"),   QStringLiteral("用户图标"),           QStringLiteral("用户视频"),
    QStringLiteral("用户音乐"), QStringLiteral("用户图片"),           QStringLiteral("用户文本"),
    QStringLiteral("用户图库"), QStringLiteral("resources/defaults"), QStringLiteral("icons"),
};

bool is_user_data_path(const QString &rel, Qt::CaseSensitivity cs)
{
    // The separator is added before the prefix test so that only whole folder names match:
    // "config" and "config/a.json" are user data, "config_old/a.json" is not.
    for (const QString &d : USER_DATA_DIRS) {
        if (rel.compare(d, cs) == 0 || rel.startsWith(d + QLatin1Char('/'), cs))
            return true;
    }
    return false;
}

namespace {

// The paths are only tidied as text, so links must be resolved beforehand, as check_links does.
// The added separator keeps siblings apart: with the root "/t/extract", "/t/extract2/a" is
// outside.
bool inside(const QString &root, const QString &path)
{
    const QString r = QDir::cleanPath(root);
    const QString p = QDir::cleanPath(path);
    return p == r || p.startsWith(r + QLatin1Char('/'));
}

// Doubles as a marker: fail() in prepare_update recognises a cancellation by comparing the error
// with this exact text, so a cancelled step must return it unchanged.
QString cancelled_text()
{
    return QStringLiteral("已取消");
}

QString run_seven_zip(const QString &archive, const QString &destination, const std::atomic_bool *cancel)
{
    const QString seven = find_seven_zip(ArchiverCaller::SelfUpdate);
    if (seven.isEmpty()) {
        return QStringLiteral("未找到 7-Zip，无法解压此格式。请安装 7-Zip 后重试。\n下载地址: ") +
               QString::fromLatin1(SEVEN_ZIP_DOWNLOAD_PAGE);
    }
    ProcessCommand cmd;
    cmd.program = seven;
    cmd.arguments = seven_zip_extract_args(ArchiverCaller::SelfUpdate, archive, destination);
    cmd.timeout_ms = 600000;
    const ProcessOutcome o = run_process(cmd, cancel);
    if (o.cancelled)
        return cancelled_text();
    if (!o.started || o.timed_out)
        return QStringLiteral("解压失败: ") + o.error;
    if (!seven_zip_succeeded(ArchiverCaller::SelfUpdate, o))
        return self_update_extract_error_text(o.std_err, o.std_out);
    return QString();
}

// Links that resolve outside the extraction folder (7-Zip restores links as stored).
QString check_links(const QString &destination)
{
    // The link targets below are canonical, so the root has to be as well. If the temporary folder
    // is itself reached through a link, the unresolved path would make links that stay inside look
    // like outside ones.
    const QString root = QFileInfo(destination).canonicalFilePath();
    // The iterator does not descend into linked folders, since FollowSymlinks is not set.
    // QDir::System is needed to have links with a missing target listed as well.
    QDirIterator it(destination, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (!fi.isSymLink())
            continue;
        const QString target = fi.canonicalFilePath();
        // canonicalFilePath is empty when the target does not exist, so a dangling link is refused
        // just like one that leads outside.
        if (target.isEmpty() || !inside(root, target))
            return QStringLiteral("解压失败: 更新包中的链接指向解压目录之外（%1）")
                .arg(QDir(destination).relativeFilePath(fi.filePath()));
    }
    return QString();
}

} // namespace

QList<FileChange> collect_changes(const QString &extract_dir, const QString &program_dir)
{
    QList<FileChange> out;
    const QDir root(extract_dir);
    QDirIterator it(extract_dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = root.relativeFilePath(path);
        if (is_user_data_path(rel))
            continue;
        FileChange c;
        c.path = rel;
        c.replaces = QFileInfo::exists(program_dir + QLatin1Char('/') + rel);
        out.append(c);
    }
    std::sort(out.begin(), out.end(),
              [](const FileChange &a, const FileChange &b) { return a.path < b.path; });
    return out;
}

QStringList change_list_lines(const QList<FileChange> &changes, int limit)
{
    QStringList lines;
    for (int i = 0; i < changes.size() && i < limit; ++i)
        lines << (changes[i].replaces ? QStringLiteral("替换") : QStringLiteral("新增")) +
                     QStringLiteral("  ") + changes[i].path;
    // With 35 changes and a limit of 30 there are 30 file lines and one closing line that names
    // the remaining 5.
    if (changes.size() > limit)
        lines << QStringLiteral("... 还有 %1 个文件").arg(changes.size() - limit);
    return lines;
}

// The result ends the name of the downloaded file, and extract_update_archive picks its extractor
// by that name. "/Pkg.7Z?f=a.zip" gives ".7z", because only the path is looked at, in lower case.
QString update_archive_extension(const QString &url)
{
    const QString path = QUrl(url).path().toLower();
    for (const char *ext : {".zip", ".7z", ".rar"}) {
        if (path.endsWith(QLatin1String(ext)))
            return QLatin1String(ext);
    }
    return QStringLiteral(".zip");
}

QString extract_update_archive(const QString &archive, const QString &destination,
                               const std::atomic_bool *cancel)
{
    if (!QDir().mkpath(destination))
        return QStringLiteral("解压失败: 无法创建解压目录");
    QString error;
    if (archive.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
        ExtractOptions options;
        options.cancel = cancel;
        const ExtractResult r = extract_builtin(archive, destination, options);
        // Tested before the fallback below, since a cancelled read must not go on to start 7-Zip.
        if (r.cancelled)
            return cancelled_text();
        // Names that would leave the folder were confined and links that point out skipped (the
        // archive layer's rule); the signed hash already vouches for the package.
        error = r.ok ? QString() : run_seven_zip(archive, destination, cancel);
    } else {
        error = run_seven_zip(archive, destination, cancel);
    }
    if (!error.isEmpty())
        return error;
    return check_links(destination);
}

// The steps depend on their order: the hash is compared before anything is unpacked, and user data
// is removed before the changes are listed. `work` owns the folder until the very end, so each
// earlier return deletes it; on success the caller becomes the owner and has to delete it.
UpdatePreparation prepare_update(const UpdateRequest &request, const std::atomic_bool *cancel,
                                 const std::function<void(int)> &progress)
{
    UpdatePreparation p;
    p.program_dir = request.program_dir;
    const QString temp_root = request.temp_root.isEmpty() ? QDir::tempPath() : request.temp_root;
    QTemporaryDir work(temp_root + QStringLiteral("/vexlo-update-XXXXXX"));
    if (!work.isValid()) {
        p.error = QStringLiteral("无法创建临时目录: ") + work.errorString();
        return p;
    }
    p.work_dir = work.path();
    p.extract_dir = p.work_dir + QStringLiteral("/extract");
    // The paths are cleared because the folder they name is about to vanish, and a caller that
    // cleans up by work_dir, as the update dialog does, must find nothing to delete.
    auto fail = [&p](const QString &error) {
        p.ok = false;
        p.cancelled = error == cancelled_text();
        p.error = error;
        p.work_dir.clear();
        p.extract_dir.clear();
        return p; // `work` removes the folder
    };

    DownloadRequest dl;
    dl.url = request.url;
    dl.destination = p.work_dir + QStringLiteral("/vxlo_update") + update_archive_extension(request.url);
    // The signed hash is checked below rather than by the download, so that a mismatch gets its own
    // message.
    dl.idle_timeout_ms = 120000;
    int last = -1;
    const DownloadOutcome got = download_file(dl, cancel, [&](qint64 received, qint64 total) {
        if (total <= 0 || !progress)
            return;
        // Rounds down: 1999 of 2000 bytes is 99 percent. `last` starts at -1 so that 0 percent is
        // reported too; after that only a changed number goes out.
        const int percent = int(std::min<qint64>(100, received * 100 / total));
        if (percent != last) {
            last = percent;
            progress(percent);
        }
    });
    if (!got.ok)
        return fail(got.cancelled ? cancelled_text() : got.error);
    if (!request.sha256.isEmpty() && file_sha256(got.path, cancel) != request.sha256.toLower()) {
        QFile::remove(got.path);
        // Hashing takes the cancel flag as well, so a mismatch may only mean that it was
        // interrupted; the flag is read before the package is blamed.
        return fail(
            cancel && cancel->load()
                ? cancelled_text()
                : QStringLiteral("更新包校验失败：文件与签名记录不符（可能已被篡改）。请使用“手动下载”。"));
    }
    const QString error = extract_update_archive(got.path, p.extract_dir, cancel);
    QFile::remove(got.path);
    if (!error.isEmpty())
        return fail(error);
    // collect_changes would skip these folders anyway, but the extraction folder itself is handed
    // on, so they must be gone from the disk.
    for (const QString &d : USER_DATA_DIRS)
        QDir(p.extract_dir + QLatin1Char('/') + d).removeRecursively();
    p.changes = collect_changes(p.extract_dir, p.program_dir);
    if (p.changes.isEmpty())
        return fail(QStringLiteral("更新包中没有可更新的文件"));
    // From here on the folder outlives `work`, so a failure return must stay above this line.
    work.setAutoRemove(false);
    p.ok = true;
    return p;
}

UpdateJob::UpdateJob(const UpdateRequest &request, QObject *parent)
    : BackgroundJob(parent), m_request(request)
{
    // Registration lets an UpdatePreparation be an argument of a queued connection.
    qRegisterMetaType<UpdatePreparation>();
}

void UpdateJob::start()
{
    const UpdateRequest req = m_request;
    run([this, req] {
        const UpdatePreparation p = prepare_update(
            req, cancel_flag(), [this](int percent) { post([this, percent] { emit progress(percent); }); });
        // A successful preparation has given up the automatic removal, so the folder is deleted by
        // hand here. Neither ready nor failed is emitted in this case.
        if (p.ok && cancel_flag()->load()) {
            // Cancelled after the work was done: nobody will use the folder.
            QDir(p.work_dir).removeRecursively();
            return;
        }
        post([this, p] {
            if (p.ok)
                emit ready(p);
            else
                emit failed(p.error);
        });
    });
}

UpdateJob *do_update(QObject *context, const UpdateRequest &request, std::function<void(int)> on_progress,
                     std::function<void(const UpdatePreparation &)> on_ready,
                     std::function<void(const QString &)> on_error)
{
    auto *job = new UpdateJob(request, context);
    QObject::connect(job, &UpdateJob::progress, context, [on_progress](int p) {
        if (on_progress)
            on_progress(p);
    });
    QObject::connect(job, &UpdateJob::ready, context, [on_ready](const UpdatePreparation &p) {
        if (on_ready)
            on_ready(p);
    });
    QObject::connect(job, &UpdateJob::failed, context, [on_error](const QString &e) {
        if (on_error)
            on_error(e);
    });
    job->start();
    return job;
}

} // namespace vexlo
