// Worker threads of the entertainment center, and the threads whose owner went away before they
// ended.
//
// JobThread runs one function on a QThread (not a bare OS thread: the network client and the
// download's watchdog need Qt's timers, which only work on threads Qt started). A worker object
// that is destroyed cancels its run and hands the thread to abandon_thread instead of waiting for
// it on the GUI thread; such threads touch nothing of their former owner. At program exit every
// abandoned thread is waited for.
#pragma once

#include <functional>
#include <vector>

class QThread;

namespace vexlo::games {

class JobThread
{
public:
    JobThread() = default;
    // Starts `job` at once.
    explicit JobThread(std::function<void()> job);
    JobThread(JobThread &&other) noexcept;
    JobThread &operator=(JobThread &&other) noexcept;
    JobThread(const JobThread &) = delete;
    JobThread &operator=(const JobThread &) = delete;
    // Waits for a thread still running.
    ~JobThread();

    bool joinable() const { return m_thread != nullptr; }
    // True when there is no thread or its job has returned (joining it then does not wait).
    bool finished() const;
    void join();

private:
    QThread *m_thread = nullptr;
};

// Takes over a thread (nothing to do for an empty one).
void abandon_thread(JobThread &&thread);
// Waits for every abandoned thread (program exit, tests).
void join_abandoned_threads();
// Drops the threads of `threads` whose job has returned (a long-lived owner starting many jobs).
void prune_finished(std::vector<JobThread> &threads);

} // namespace vexlo::games
