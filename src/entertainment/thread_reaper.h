// Threads whose owner went away before they ended. A worker object that is destroyed cancels its run
// and hands the thread over here instead of waiting for it on the GUI thread; the threads touch
// nothing of their former owner. At program exit every such thread is waited for.
#pragma once

#include <thread>

namespace vexlo::games {

// Takes over a thread (joined at once when it has already ended).
void abandon_thread(std::thread &&thread);
// Waits for every abandoned thread (program exit, tests).
void join_abandoned_threads();

} // namespace vexlo::games
