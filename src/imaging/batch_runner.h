// One run of the image batch processor on its own thread: the normal chain over every listed file
// (spread over a pool with one worker per core, one decoded image per worker at a time), a stitch,
// or a split of every file. The widget polls progress, status and errors; cancelling is a flag seen
// between files. Destroying the run cancels it and waits for the file in progress.
#pragma once

#include "batch_ops.h"

#include <QMutex>
#include <QStringList>
#include <atomic>
#include <thread>

namespace vexlo::imaging {

enum class RunMode { Normal, Stitch, Split };

RunMode run_mode_for(const BatchSettings &s);

class BatchRun
{
public:
    BatchRun(const QStringList &files, const BatchSettings &settings, int threads = 0);
    ~BatchRun();
    BatchRun(const BatchRun &) = delete;
    BatchRun &operator=(const BatchRun &) = delete;

    void start();
    void cancel();
    bool finished() const { return m_finished.load(); }
    bool cancelled() const { return m_cancel.load(); }
    // Blocks until the run has ended (tests and shutdown).
    void wait();

    int progress() const { return m_progress.load(); }
    QString status() const;
    QStringList errors() const;
    QStringList outputs() const;
    RunMode mode() const { return m_mode; }

private:
    void run();
    void run_normal();
    void add_error(const QString &e);
    void set_status(const QString &s);

    const QStringList m_files;
    const BatchSettings m_settings;
    const RunMode m_mode;
    const int m_threads;
    NameClaims m_claims;
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_progress{0};
    mutable QMutex m_mutex;
    QString m_status;
    QStringList m_errors;
    QStringList m_outputs;
};

} // namespace vexlo::imaging
