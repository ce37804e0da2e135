// Resumable download, archive checks, staged extraction and the install sequence.
#include "software_install.h"

#include "archive/archiver.h"
#include "archive/builtin_archive.h"
#include "archive/process_runner.h"
#include "net/http_client.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <openssl/evp.h>

namespace vexlo {

namespace {

// SHA-256 by the crypto library (which uses the processor's SHA instructions where there are any;
// several times faster than a portable implementation on large archives).
class Sha256
{
public:
    Sha256() : m_ctx(EVP_MD_CTX_new()) { reset(); }
    ~Sha256() { EVP_MD_CTX_free(m_ctx); }
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void reset() { m_ok = m_ctx && EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) == 1; }
    void add(const char *data, qint64 size)
    {
        m_ok = m_ok && EVP_DigestUpdate(m_ctx, data, static_cast<size_t>(size)) == 1;
    }
    // Lower-case hex; empty when the library failed.
    QString hex()
    {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_ctx, md, &length) != 1)
            return QString();
        m_ok = false;
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), int(length)).toHex());
    }

private:
    EVP_MD_CTX *m_ctx;
    bool m_ok = false;
};

// Adds the first `size` bytes of `file` to `hash`; false when they cannot be read or on cancel.
bool hash_file(QFile &file, qint64 size, Sha256 &hash, const std::atomic_bool *cancel)
{
    if (!file.seek(0))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 left = size;
    while (left > 0) {
        if (cancel && cancel->load())
            return false;
        const qint64 got = file.read(block.data(), qMin<qint64>(left, block.size()));
        if (got <= 0)
            return false;
        hash.add(block.constData(), got);
        left -= got;
    }
    return true;
}

} // namespace

QString file_sha256(const QString &path, const std::atomic_bool *cancel)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    Sha256 h;
    if (!hash_file(f, f.size(), h, cancel))
        return QString();
    return h.hex();
}

const char *const SEVEN_ZIP_DOWNLOAD_PAGE = "https://www.7-zip.org/download.html";

namespace {

const char *const CANCELLED = "已取消";

constexpr qint64 SPACE_CHECK_STEP = 16LL * 1024 * 1024;

// Whether `more` bytes fit on the disk of `file` and leave the request's reserve free.
bool enough_space(const QString &file, qint64 more, const DownloadRequest &request, QString *error)
{
    QStorageInfo disk(QFileInfo(file).absolutePath());
    disk.refresh();
    const qint64 available = disk.bytesAvailable();
    if (!disk.isValid() || available < 0)
        return true; // unknown: the write itself reports a full disk
    if (available - more >= request.reserve_free_bytes)
        return true;
    *error = QStringLiteral("下载失败：磁盘空间不足（剩余 %1 MB）").arg(available / (1024 * 1024));
    return false;
}

QString cancelled_text()
{
    return QString::fromUtf8(CANCELLED);
}

// The whole size from a 416 answer's "Content-Range: bytes */N", or -1.
qint64 unsatisfiable_total(const HttpResult &r)
{
    static const QRegularExpression re(QStringLiteral("^\\s*bytes\\s+\\*/(\\d+)\\s*$"));
    const auto m = re.match(QString::fromLatin1(r.header("Content-Range")));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

enum class Check { Ok, Incomplete, Mismatch };

// Whether a finished ".part" file is the archive the catalog describes. `digest` is the SHA-256 of
// the file's bytes taken as they were written, when the whole file was seen that way; otherwise
// (empty) the file is read again.
Check check_part(const QString &part, const DownloadRequest &req, qint64 announced,
                 const std::atomic_bool *cancel, QString *error, const QString &digest = QString())
{
    const qint64 size = QFileInfo(part).size();
    if (announced >= 0 && size < announced) {
        *error = QStringLiteral("下载失败：文件不完整（%1/%2 字节）").arg(size).arg(announced);
        return Check::Incomplete;
    }
    if (req.expected_size >= 0 && size != req.expected_size) {
        *error = QStringLiteral("下载失败：文件大小与清单不符（%1，应为 %2 字节）")
                     .arg(size)
                     .arg(req.expected_size);
        return Check::Mismatch;
    }
    if (announced >= 0 && size != announced) {
        *error = QStringLiteral("下载失败：文件大小与服务器所报不符（%1/%2 字节）").arg(size).arg(announced);
        return Check::Mismatch;
    }
    if (!req.expected_sha256.isEmpty()) {
        const QString got = digest.isEmpty() ? file_sha256(part, cancel) : digest;
        if (cancel && cancel->load()) {
            *error = cancelled_text();
            return Check::Incomplete;
        }
        if (got != req.expected_sha256.toLower()) {
            *error = QStringLiteral("下载失败：文件校验值与清单不符");
            return Check::Mismatch;
        }
    }
    return Check::Ok;
}

bool move_into_place(const QString &part, const QString &destination, QString *error)
{
    if (QFileInfo(destination).isFile() && !QFile::remove(destination)) {
        *error = QStringLiteral("下载失败：无法替换 ") + QFileInfo(destination).fileName();
        return false;
    }
    QFile f(part);
    if (!f.rename(destination)) {
        *error = QStringLiteral("下载失败：") + f.errorString();
        return false;
    }
    return true;
}

// Moves everything of `from` over `to`: folders are merged, files and links replace what is there.
bool merge_folder(const QString &from, const QString &to, QString *error, int depth = 0)
{
    if (depth > 64) {
        *error = QStringLiteral("文件夹层级过深");
        return false;
    }
    const QFileInfo to_info(to);
    if (to_info.isSymLink() || (to_info.exists() && !to_info.isDir())) {
        // Never write through a link that stands where a folder belongs.
        if (!QFile::remove(to)) {
            *error = QStringLiteral("无法替换 ") + to;
            return false;
        }
    }
    if (!QDir().mkpath(to)) {
        *error = QStringLiteral("无法创建文件夹：") + to;
        return false;
    }
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &fi : entries) {
        const QString target = to + QLatin1Char('/') + fi.fileName();
        if (fi.isDir() && !fi.isSymLink()) {
            if (!merge_folder(fi.absoluteFilePath(), target, error, depth + 1))
                return false;
            continue;
        }
        const QFileInfo ti(target);
        if (ti.isDir() && !ti.isSymLink())
            QDir(target).removeRecursively();
        else if (ti.exists() || ti.isSymLink())
            QFile::remove(target);
        if (!QDir().rename(fi.absoluteFilePath(), target)) {
            *error = QStringLiteral("无法写入 ") + target;
            return false;
        }
    }
    return true;
}

bool is_builtin_format(const QString &ext)
{
    static const QStringList builtin{QStringLiteral(".zip"), QStringLiteral(".tar"), QStringLiteral(".gz"),
                                     QStringLiteral(".tgz"), QStringLiteral(".bz2"), QStringLiteral(".tbz2"),
                                     QStringLiteral(".xz"),  QStringLiteral(".txz")};
    return builtin.contains(ext);
}

// ".gz" for "a.tar.gz": the last extension decides, as with any other name.
QString last_extension(const QString &path)
{
    const QString name = QFileInfo(path).fileName().toLower();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot) : QString();
}

QString staging_folder(const QString &destination)
{
    const QFileInfo fi(QDir::cleanPath(destination));
    return fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".extracting");
}

} // namespace

DownloadOutcome download_file(const DownloadRequest &request, const std::atomic_bool *cancel,
                              const DownloadProgress &progress)
{
    DownloadOutcome out;
    const QString part = request.destination + QStringLiteral(".part");
    auto cancelled = [&] { return cancel && cancel->load(); };
    auto finish_cancelled = [&] {
        out.cancelled = true;
        out.error = cancelled_text();
        return out;
    };
    if (!QDir().mkpath(QFileInfo(request.destination).absolutePath())) {
        out.error =
            QStringLiteral("下载失败：无法创建文件夹 ") + QFileInfo(request.destination).absolutePath();
        return out;
    }
    const QUrl url(encode_url(request.url), QUrl::StrictMode);

    QString last_error;
    for (int attempt = 0; attempt < qMax(1, request.attempts); ++attempt) {
        if (cancelled())
            return finish_cancelled();
        qint64 present = QFileInfo(part).isFile() ? QFileInfo(part).size() : 0;
        if (request.expected_size >= 0 && present > request.expected_size) {
            QFile::remove(part); // longer than the archive can be: not worth resuming
            present = 0;
        }

        QFile file(part);
        if (!file.open(QIODevice::ReadWrite)) {
            last_error = QStringLiteral("下载失败：") + file.errorString();
            continue;
        }
        HttpRequest req = HttpRequest::get(url, request.caller, 0, request.content_base);
        req.max_body_bytes = 0;
        // Bounded by what was announced: the catalog's size, else the answer's own length, else a cap.
        req.max_resource_bytes = request.expected_size;
        req.max_unannounced_bytes = request.max_unannounced_size;
        if (request.expected_size >= 0 &&
            !enough_space(part, request.expected_size - present, request, &last_error))
            break;
        if (present > 0)
            req.range_start = present;

        // Stall watchdog: the call has no total limit (large archives take long) but is given up when
        // no data came for a while. It shares the flag the call polls with the user's cancel.
        std::atomic_bool stop{false};
        bool stalled = false;
        QElapsedTimer idle;
        idle.start();
        const int idle_limit = request.idle_timeout_ms + attempt * request.idle_timeout_step_ms;
        QTimer watchdog;
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            if (cancelled())
                stop = true;
            if (idle.elapsed() > idle_limit) {
                stalled = true;
                stop = true;
            }
        });
        watchdog.start(qBound(10, idle_limit / 4, 250));

        bool began = false;
        qint64 body_start = 0;
        qint64 in_call = 0;     // bytes of this answer written
        qint64 call_total = -1; // length of this answer, once the client has told it
        bool write_failed = false;
        QString space_error;
        // The catalog's hash is taken from the bytes as they are written, so the file need not be
        // read again at the end (a resumed file's earlier part is read once when the answer begins).
        const bool hashing = !request.expected_sha256.isEmpty();
        Sha256 hash;
        bool hash_whole = false; // `hash` covers the file from its first byte
        // The client's own progress signal is throttled (and may not come at all before a stall), so
        // the sink reports every piece; the progress signal only brings the length.
        auto report = [&] {
            if (!progress || !began)
                return;
            qint64 total = call_total >= 0 ? body_start + call_total : 0;
            if (total <= 0 && request.expected_size > 0)
                total = request.expected_size;
            progress(body_start + in_call, total);
        };
        HttpSink sink = [&](qint64 offset, const QByteArray &chunk) {
            idle.restart();
            if (!began) {
                began = true;
                // 206 continues at `present`; anything else starts the file again.
                if (offset != present && offset != 0)
                    return false;
                if (offset == 0 && !file.resize(0))
                    return false;
                body_start = offset;
                if (hashing) {
                    hash.reset();
                    hash_whole = offset == 0 || hash_file(file, offset, hash, cancel);
                }
                if (!file.seek(offset))
                    return false;
            }
            // Free space is looked at again every 16 MiB written.
            if ((in_call + chunk.size()) / SPACE_CHECK_STEP != in_call / SPACE_CHECK_STEP || in_call == 0) {
                if (!enough_space(part, chunk.size(), request, &space_error))
                    return false;
            }
            if (file.write(chunk) != chunk.size()) {
                write_failed = true;
                return false;
            }
            if (hashing && hash_whole)
                hash.add(chunk.constData(), chunk.size());
            in_call += chunk.size();
            report();
            return true;
        };
        HttpProgress on_progress = [&](qint64, qint64 length) {
            idle.restart();
            const bool first = call_total < 0 && length >= 0;
            if (length >= 0)
                call_total = length;
            if (first)
                report();
        };

        ++out.requests;
        const HttpResult r = http_fetch_blocking(req, &stop, on_progress, sink);
        watchdog.stop();
        file.flush();
        const bool flushed = file.error() == QFileDevice::NoError;
        // A success answer with an empty body never reached the sink: the file is empty now.
        if (r.ok && !began && !r.partial)
            file.resize(0);
        file.close();

        if (cancelled())
            return finish_cancelled();

        if (r.ok) {
            if (!flushed) {
                last_error = QStringLiteral("下载失败：写入文件失败");
                continue;
            }
            const qint64 announced = r.total_size;
            const QString digest = hashing && began && hash_whole ? hash.hex() : QString();
            QString why;
            const Check c = check_part(part, request, announced, cancel, &why, digest);
            if (cancelled())
                return finish_cancelled();
            if (c == Check::Mismatch) {
                QFile::remove(part);
                out.error = why;
                return out;
            }
            if (c == Check::Incomplete) {
                last_error = why;
                continue;
            }
            if (!move_into_place(part, request.destination, &out.error))
                return out;
            out.ok = true;
            out.path = request.destination;
            return out;
        }

        if (r.status == 416) {
            // The server has nothing after our last byte: the file is complete, if its size says so.
            qint64 whole = unsatisfiable_total(r);
            if (whole < 0)
                whole = request.expected_size;
            QString why;
            if (whole >= 0 && present == whole &&
                check_part(part, request, whole, cancel, &why) == Check::Ok) {
                if (!move_into_place(part, request.destination, &out.error))
                    return out;
                out.ok = true;
                out.path = request.destination;
                return out;
            }
            if (cancelled())
                return finish_cancelled();
            QFile::remove(part); // not a prefix of the file the server has: start again
            last_error = QStringLiteral("下载失败：续传位置无效，已重新开始");
            continue;
        }
        if (r.status != 0 && (r.status < 200 || r.status >= 300)) {
            out.error = QStringLiteral("下载失败 HTTP %1").arg(r.status);
            return out;
        }
        if (r.oversized) {
            // More than was announced: not the file the catalog names; resuming would repeat it.
            QFile::remove(part);
            out.error = QStringLiteral("下载失败：服务器发送的数据超过所报大小");
            return out;
        }
        if (!space_error.isEmpty()) {
            out.error = space_error;
            return out;
        }
        if (stalled)
            last_error = QStringLiteral("下载失败：%1 秒内没有收到数据").arg(idle_limit / 1000.0);
        else if (write_failed)
            last_error = QStringLiteral("下载失败：写入文件失败");
        else
            last_error = QStringLiteral("下载失败：") + r.error;
    }
    out.error = last_error.isEmpty() ? QStringLiteral("下载失败") : last_error;
    return out;
}

QString extract_archive(const QString &archive, const QString &destination, const std::atomic_bool *cancel)
{
    const QString ext = last_extension(archive);
    const bool builtin = is_builtin_format(ext);
    const bool seven = ext == QLatin1String(".7z") || ext == QLatin1String(".rar");
    if (!builtin && !seven)
        return QStringLiteral("不支持的压缩格式：") + ext;

    QString seven_zip;
    if (seven) {
        seven_zip = find_seven_zip(ArchiverCaller::SoftwareDownload);
        if (seven_zip.isEmpty())
            return QStringLiteral("未找到 7-Zip 解压程序，无法解压 .7z/.rar 文件。\n请安装 7-Zip（") +
                   QString::fromLatin1(SEVEN_ZIP_DOWNLOAD_PAGE) +
                   QStringLiteral("）后重试，或把压缩包改成 zip 格式重新上传。");
    }

    const QString staging = staging_folder(destination);
    QDir(staging).removeRecursively(); // left by an interrupted run
    if (!QDir().mkpath(staging))
        return QStringLiteral("无法创建文件夹：") + staging;
    auto fail = [&](const QString &error) {
        QDir(staging).removeRecursively();
        return error;
    };

    if (builtin) {
        ExtractOptions opt;
        opt.cancel = cancel;
        const ExtractResult r = extract_builtin(archive, staging, opt);
        if (r.cancelled)
            return fail(cancelled_text());
        if (!r.ok)
            return fail(QStringLiteral("zip 解压失败：") + r.error);
        for (const EntryNote &note : r.notes)
            qInfo("[Vexlo] %s", qUtf8Printable(note.text()));
    } else {
        ProcessCommand cmd;
        cmd.program = seven_zip;
        cmd.arguments = seven_zip_extract_args(ArchiverCaller::SoftwareDownload, archive, staging);
        cmd.timeout_ms = 600000;
        const ProcessOutcome o = run_process(cmd, cancel);
        if (o.cancelled)
            return fail(cancelled_text());
        if (!o.started || o.timed_out)
            return fail(QStringLiteral("7z 解压失败：") + o.error);
        if (!seven_zip_succeeded(ArchiverCaller::SoftwareDownload, o))
            return fail(software_extract_error_text(o.std_err, o.std_out));
        // The same rule as the built-in reader: links that lead out are dropped, the rest is kept.
        for (const EntryNote &note : remove_escaping_links(staging))
            qInfo("[Vexlo] %s", qUtf8Printable(note.text()));
    }
    if (cancel && cancel->load())
        return fail(cancelled_text());

    QString error;
    if (!merge_folder(staging, QDir::cleanPath(destination), &error))
        return fail(QStringLiteral("解压失败：") + error);
    QDir(staging).removeRecursively();
    return QString();
}

InstallOutcome install_software(const InstallRequest &request, const std::atomic_bool *cancel,
                                const std::function<void(InstallPhase, qint64, qint64)> &progress)
{
    InstallOutcome out;
    out.dir = program_folder(request.root, request.item);
    out.archive = archive_path(request.root, request.item);
    if (request.item.url.trimmed().isEmpty()) {
        out.failed = InstallOutcome::Download;
        out.error = QStringLiteral("该软件没有配置下载地址。");
        return out;
    }

    DownloadRequest dl;
    dl.url = request.item.url;
    dl.destination = out.archive;
    dl.expected_size = request.item.size;
    dl.expected_sha256 = request.item.sha256;
    dl.idle_timeout_ms = request.idle_timeout_ms;
    dl.idle_timeout_step_ms = request.idle_timeout_step_ms;
    const DownloadOutcome d = download_file(dl, cancel, [&](qint64 got, qint64 total) {
        if (progress)
            progress(InstallPhase::Download, got, total);
    });
    if (!d.ok) {
        out.cancelled = d.cancelled;
        out.failed = InstallOutcome::Download;
        out.error = d.error;
        return out;
    }

    if (progress)
        progress(InstallPhase::Extract, 0, 0);
    const QString extract_error = extract_archive(out.archive, out.dir, cancel);
    if (!extract_error.isEmpty()) {
        out.cancelled = cancel && cancel->load();
        out.failed = InstallOutcome::Extract;
        out.error = extract_error;
        return out;
    }
    QFile::remove(out.archive);

    out.exe = find_exe(out.dir, request.item.exe);
    if (out.exe.isEmpty()) {
        out.failed = InstallOutcome::FindExe;
        out.error = QStringLiteral("已解压，但未找到启动程序(.exe)"
                                   "。\n可在服务器的软件配置里指定启动文件名，或右键打开目录手动处理。");
        return out;
    }
    out.ok = true;
    return out;
}

// ---- background jobs ----------------------------------------------------------------------------

BackgroundJob::BackgroundJob(QObject *parent) : QObject(parent) {}

BackgroundJob::~BackgroundJob()
{
    m_cancel = true;
    wait();
    delete m_thread;
}

bool BackgroundJob::is_running() const
{
    return m_thread && m_thread->isRunning();
}

void BackgroundJob::wait()
{
    if (m_thread)
        m_thread->wait();
}

void BackgroundJob::run(std::function<void()> job)
{
    if (m_thread)
        return;
    m_thread = QThread::create(std::move(job));
    m_thread->start();
}

void BackgroundJob::post(std::function<void()> f)
{
    // Queued to this object: dropped by Qt when the object is destroyed before it is delivered.
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

DownloadWorker::DownloadWorker(const DownloadRequest &request, QObject *parent)
    : BackgroundJob(parent), m_request(request)
{
}

DownloadWorker::DownloadWorker(const QString &url, const QString &destination, QObject *parent)
    : BackgroundJob(parent)
{
    m_request.url = url;
    m_request.destination = destination;
}

void DownloadWorker::start()
{
    const DownloadRequest req = m_request;
    run([this, req] {
        const DownloadOutcome o = download_file(req, cancel_flag(), [this](qint64 got, qint64 total) {
            post([this, got, total] { emit progress(got, total); });
        });
        post([this, o] { emit finished(o.ok ? o.path : QString(), o.ok ? QString() : o.error); });
    });
}

InstallWorker::InstallWorker(const InstallRequest &request, QObject *parent)
    : BackgroundJob(parent), m_request(request)
{
    qRegisterMetaType<vexlo::InstallOutcome>("vexlo::InstallOutcome");
    qRegisterMetaType<vexlo::InstallPhase>("vexlo::InstallPhase");
}

void InstallWorker::start()
{
    const InstallRequest req = m_request;
    run([this, req] {
        // Progress comes far more often than a card can repaint; pass on at most ~20 a second.
        QElapsedTimer since;
        since.start();
        qint64 last = -1000;
        const InstallOutcome o = install_software(
            req, cancel_flag(), [this, &since, &last](InstallPhase phase, qint64 done, qint64 total) {
                const qint64 now = since.elapsed();
                if (phase == InstallPhase::Download && now - last < 50 && done != total)
                    return;
                last = now;
                post([this, phase, done, total] { emit progress(phase, done, total); });
            });
        post([this, o] { emit finished(o); });
    });
}

ResultJob::ResultJob(Task task, QObject *parent) : BackgroundJob(parent), m_task(std::move(task)) {}

void ResultJob::start()
{
    const Task task = m_task;
    run([this, task] {
        const QVariant result = task(cancel_flag());
        post([this, result] { emit finished(result); });
    });
}

} // namespace vexlo
