// Getting a program of the catalog onto the disk: the resumable download of its archive, the checks
// on what arrived, the extraction into its folder and the search for its start program. The
// functions run to their end on the calling (worker) thread and can be cancelled; DownloadWorker
// and InstallWorker run them on a thread of their own and report by queued signal.
#pragma once

#include "software_catalog.h"

#include "net/http_client.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>

class QThread;

namespace vexlo {

// Bounds of a download whose size is announced nowhere: at most 8 GiB, and never the last 256 MiB
// of the disk. With a catalog size or a Content-Length the download stops as soon as it passes that.
constexpr qint64 DOWNLOAD_CAP_WITHOUT_SIZE = 8LL * 1024 * 1024 * 1024;
constexpr qint64 DOWNLOAD_FREE_SPACE_RESERVE = 256LL * 1024 * 1024;

struct DownloadRequest
{
    QString url;         // as the catalog gives it; sent percent-encoded
    QString destination; // the archive; data collects in "<destination>.part" until it is complete
    // From the catalog when it has them: the archive's size and SHA-256 (lower-case hex).
    qint64 expected_size = -1;
    QString expected_sha256;
    int attempts = 3;
    // A download that announces no size at all (neither here nor in the server's answer) stops here.
    qint64 max_unannounced_size = DOWNLOAD_CAP_WITHOUT_SIZE;
    // Free space the download leaves on the disk; it stops when writing on would eat into it.
    qint64 reserve_free_bytes = DOWNLOAD_FREE_SPACE_RESERVE;
    // An attempt is given up when no data arrived for this long; each retry waits longer.
    int idle_timeout_ms = 45000;
    int idle_timeout_step_ms = 30000;
    // Whose headers the requests carry (the entertainment center downloads videos as media).
    HttpCaller caller = HttpCaller::Catalog;
    QString content_base; // for the Referer of HttpCaller::Media
};

struct DownloadOutcome
{
    bool ok = false;
    bool cancelled = false;
    QString path;  // the destination when ok
    QString error; // "已取消", "下载失败 HTTP 404", "下载失败：…"
    int requests = 0;
};

// received: bytes of the whole file on disk so far; total: the whole file's size, 0 when unknown.
using DownloadProgress = std::function<void(qint64 received, qint64 total)>;

// Downloads with resume: a ".part" file left by an earlier attempt is continued with a Range
// request; a server that answers 200 instead restarts it from the first byte. The destination
// appears only when the file is complete: the server's announced length, and the catalog's size and
// hash when given, must all match (a mismatch with the catalog deletes the ".part" file, since
// resuming it would only repeat the fault). A cancelled download keeps its ".part" file.
DownloadOutcome download_file(const DownloadRequest &request, const std::atomic_bool *cancel = nullptr,
                              const DownloadProgress &progress = DownloadProgress());

// SHA-256 of a file as lower-case hex; empty when it cannot be read or the job was cancelled.
QString file_sha256(const QString &path, const std::atomic_bool *cancel = nullptr);

// Extracts into `destination` (created when missing) by the archive's extension: ZIP and TAR forms
// with the built-in reader, .7z and .rar with 7-Zip. Extraction goes to a staging folder beside the
// destination first and is moved over the destination only when it succeeded in full, so a broken
// archive never leaves half a program behind; files of an earlier version that the archive does not
// hold stay. Entries that would land outside the destination make the whole extraction fail.
// Returns the empty string on success, else the error text ("已取消" when cancelled).
QString extract_archive(const QString &archive, const QString &destination,
                        const std::atomic_bool *cancel = nullptr);

// 7-Zip's download page, named in the error when no 7-Zip is found.
extern const char *const SEVEN_ZIP_DOWNLOAD_PAGE;

enum class InstallPhase { Download, Extract };

struct InstallRequest
{
    SoftwareItem item;
    QString root; // the software cache
    int idle_timeout_ms = 45000;
    int idle_timeout_step_ms = 30000;
};

struct InstallOutcome
{
    enum Stage { None, Download, Extract, FindExe };
    bool ok = false;
    bool cancelled = false;
    Stage failed = None;
    QString error;
    QString dir;     // the program folder
    QString exe;     // the start program when ok
    QString archive; // the archive path (kept when the extraction failed)
};

// Download, extraction, removal of the archive and the start-program search, in that order.
InstallOutcome install_software(const InstallRequest &request, const std::atomic_bool *cancel = nullptr,
                                const std::function<void(InstallPhase, qint64, qint64)> &progress = {});

// Runs a function on a thread of its own. Destroying the object cancels the job and waits for the
// thread, so a job never outlives its owner; results of a destroyed owner are dropped.
class BackgroundJob : public QObject
{
    Q_OBJECT
public:
    explicit BackgroundJob(QObject *parent = nullptr);
    ~BackgroundJob() override;

    void cancel() { m_cancel = true; }
    bool is_running() const;
    // Blocks until the thread ended (tests; the destructor does it too).
    void wait();

protected:
    // Starts `job` once; it should poll `cancel_flag()`.
    void run(std::function<void()> job);
    const std::atomic_bool *cancel_flag() const { return &m_cancel; }
    // Runs `f` on this object's thread, unless the object is gone by then.
    void post(std::function<void()> f);

private:
    std::atomic_bool m_cancel{false};
    QThread *m_thread = nullptr;
};

// One download (DownloadRequest) on its own thread. finished() comes exactly once: with the
// destination and an empty error, or with an empty path and the error.
class DownloadWorker : public BackgroundJob
{
    Q_OBJECT
public:
    explicit DownloadWorker(const DownloadRequest &request, QObject *parent = nullptr);
    DownloadWorker(const QString &url, const QString &destination, QObject *parent = nullptr);
    void start();

Q_SIGNALS:
    void progress(qint64 received, qint64 total);
    void finished(const QString &path, const QString &error);

private:
    DownloadRequest m_request;
};

// One install (install_software) on its own thread. finished() comes exactly once.
class InstallWorker : public BackgroundJob
{
    Q_OBJECT
public:
    explicit InstallWorker(const InstallRequest &request, QObject *parent = nullptr);
    void start();
    const InstallRequest &request() const { return m_request; }

Q_SIGNALS:
    void progress(vexlo::InstallPhase phase, qint64 done, qint64 total);
    void finished(const vexlo::InstallOutcome &outcome);

private:
    InstallRequest m_request;
};

// Any function with a result on its own thread; finished() comes exactly once with the result.
class ResultJob : public BackgroundJob
{
    Q_OBJECT
public:
    using Task = std::function<QVariant(const std::atomic_bool *cancel)>;
    explicit ResultJob(Task task, QObject *parent = nullptr);
    void start();

Q_SIGNALS:
    void finished(const QVariant &result);

private:
    Task m_task;
};

} // namespace vexlo

Q_DECLARE_METATYPE(vexlo::InstallOutcome)
Q_DECLARE_METATYPE(vexlo::InstallPhase)
