// Abandoned worker threads, waited for at exit.
#include "thread_reaper.h"

#include <mutex>
#include <vector>

namespace vexlo::games {

namespace {

std::mutex g_mutex;
std::vector<std::thread> g_threads;

} // namespace

void abandon_thread(std::thread &&thread)
{
    if (!thread.joinable())
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_threads.push_back(std::move(thread));
}

void join_abandoned_threads()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        threads.swap(g_threads);
    }
    for (std::thread &t : threads) {
        if (t.joinable())
            t.join();
    }
}

} // namespace vexlo::games
