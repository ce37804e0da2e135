// Job threads and abandoned threads, waited for at exit.
#include "thread_reaper.h"

#include <QThread>

#include <algorithm>
#include <mutex>
#include <vector>

namespace vexlo::games {

namespace {

// Runs each job on a QThread with a single JobThread owner, which joins it on destruction, and
// keeps the threads whose owner left in a mutex-guarded list until join_abandoned_threads waits
// for them.
std::mutex g_mutex;
std::vector<JobThread> g_threads;

} // namespace

JobThread::JobThread(std::function<void()> job) : m_thread(QThread::create(std::move(job)))
{
    m_thread->start();
}

JobThread::JobThread(JobThread &&other) noexcept : m_thread(other.m_thread)
{
    other.m_thread = nullptr;
}

JobThread &JobThread::operator=(JobThread &&other) noexcept
{
    if (this != &other) {
        // Assigning over a thread first waits for its job; overwriting the pointer would lose a
        // running QThread that nobody could join or delete.
        join();
        m_thread = other.m_thread;
        other.m_thread = nullptr;
    }
    return *this;
}

JobThread::~JobThread()
{
    join();
}

bool JobThread::finished() const
{
    return !m_thread || m_thread->isFinished();
}

void JobThread::join()
{
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

void abandon_thread(JobThread &&thread)
{
    if (!thread.joinable())
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_threads.push_back(std::move(thread));
}

void prune_finished(std::vector<JobThread> &threads)
{
    threads.erase(std::remove_if(threads.begin(), threads.end(), [](const JobThread &t) { return t.finished(); }),
                  threads.end());
}

void join_abandoned_threads()
{
    std::vector<JobThread> threads;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The list is swapped out under the lock and waited for without it, so abandon_thread is
        // not blocked while long jobs end.
        threads.swap(g_threads);
    }
    for (JobThread &t : threads)
        t.join();
}

} // namespace vexlo::games
