// Background work yields to the window: threads that download, parse or write caches run at a lower
// scheduling priority than the GUI thread, so that on a busy machine (two cores, several syncs at once)
// the window still answers at once.
#pragma once

namespace vexlo::platform {

// Lowers the calling thread's priority (Linux: nice +10 for this thread only; threads it starts later
// inherit it; Windows: THREAD_PRIORITY_BELOW_NORMAL). Returns false when the system refused.
bool lower_current_thread_priority();

// The calling thread's priority as the system sees it, for tests: the nice value on Linux, the
// THREAD_PRIORITY_* value on Windows.
int current_thread_priority();

} // namespace vexlo::platform
