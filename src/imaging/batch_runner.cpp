// The image batch run on its own thread (see batch_runner.h).
#include "batch_runner.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace vexlo::imaging {

// Stitching is tested first, so settings with both modes set give a stitch and the split is
// ignored.
RunMode run_mode_for(const BatchSettings &s)
{
    if (s.stitch_mode != 0)
        return RunMode::Stitch;
    if (s.split_mode != 0)
        return RunMode::Split;
    return RunMode::Normal;
}

// A thread count of zero or less means one worker per core. hardware_concurrency() may return 0
// when the count is unknown, so it is raised to at least 1.
BatchRun::BatchRun(const QStringList &files, const BatchSettings &settings, int threads)
    : m_files(files), m_settings(settings), m_mode(run_mode_for(settings)),
      m_threads(threads > 0 ? threads : std::max(1, int(std::thread::hardware_concurrency())))
{
}

BatchRun::~BatchRun()
{
    // The flag goes up before the join, otherwise destruction would last until the remaining files
    // were done. The join is required: destroying a joinable std::thread terminates the program.
    cancel();
    wait();
}

void BatchRun::start()
{
    // Assigning to a std::thread that is still joinable terminates the program, so a second call
    // before wait() does nothing.
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] { run(); });
}

void BatchRun::cancel()
{
    m_cancel = true;
}

void BatchRun::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

QString BatchRun::status() const
{
    QMutexLocker lock(&m_mutex);
    return m_status;
}

QStringList BatchRun::errors() const
{
    QMutexLocker lock(&m_mutex);
    return m_errors;
}

QStringList BatchRun::outputs() const
{
    QMutexLocker lock(&m_mutex);
    return m_outputs;
}

void BatchRun::add_error(const QString &e)
{
    QMutexLocker lock(&m_mutex);
    m_errors.append(e);
}

void BatchRun::set_status(const QString &s)
{
    QMutexLocker lock(&m_mutex);
    m_status = s;
}

void BatchRun::run()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const int total = m_files.size();
    if (m_mode == RunMode::Stitch) {
        const FileResult r = process_stitch(m_files, m_settings, &m_claims, now);
        if (r.ok) {
            QMutexLocker lock(&m_mutex);
            m_outputs.append(r.target);
        } else {
            add_error(r.error);
        }
        m_progress = 100;
        set_status(QStringLiteral("拼接完成"));
    } else if (m_mode == RunMode::Split) {
        for (int i = 0; i < total; ++i) {
            if (m_cancel)
                break;
            if (QFileInfo(m_files[i]).isFile()) {
                QStringList written;
                const FileResult r = process_split_one(m_files[i], i, m_settings, &m_claims, now, &written);
                {
                    QMutexLocker lock(&m_mutex);
                    // Appended before the result is checked, so pieces reported ahead of a failure
                    // are still listed.
                    m_outputs.append(written);
                }
                if (!r.ok) {
                    add_error(r.error);
                    break; // a split run stops at its first failure
                }
            }
            m_progress = int((i + 1) * 100.0 / total);
            set_status(QStringLiteral("分割中 %1/%2").arg(i + 1).arg(total));
        }
    } else {
        run_normal();
    }
    // Set last, also after a cancel, so a poller that sees finished() can already read the final
    // errors and outputs.
    m_finished = true;
}

// Workers pull file indexes from a shared counter instead of getting fixed shares, so a slow image
// holds up just one of them. Outputs and errors are therefore appended in order of completion, not
// in list order.
void BatchRun::run_normal()
{
    const int total = m_files.size();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    auto worker = [&] {
        for (;;) {
            if (m_cancel)
                return;
            const int i = next.fetch_add(1);
            if (i >= total)
                return;
            const QString &f = m_files[i];
            if (!QFileInfo(f).isFile()) {
                add_error(QStringLiteral("文件不存在：%1").arg(f));
                continue;
            }
            const FileResult r = process_one(f, i, m_settings, &m_claims, now);
            if (r.ok) {
                QMutexLocker lock(&m_mutex);
                m_outputs.append(r.target);
            } else {
                add_error(QStringLiteral("%1：%2").arg(QFileInfo(f).fileName(), r.error));
            }
            const int d = done.fetch_add(1) + 1;
            m_progress = int(d * 100.0 / total);
            set_status(QStringLiteral("处理中 %1/%2").arg(d).arg(total));
        }
    };
    // No more workers than files: 2 files with 8 threads give 2. The calling thread is one of
    // them, so the loop starts n - 1.
    const int n = std::min(m_threads, std::max(1, total));
    std::vector<std::thread> pool;
    for (int k = 1; k < n; ++k)
        pool.emplace_back(worker);
    worker();
    // The workers hold references to this function's counters, so all must end before it returns.
    for (std::thread &t : pool)
        t.join();
}

} // namespace vexlo::imaging
