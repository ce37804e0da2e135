#include "thread_priority.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h> // SetThreadPriority, GetThreadPriority, GetCurrentThread (processthreadsapi.h)
#else
#include <cerrno>
#include <sys/resource.h> // setpriority, getpriority
#include <sys/syscall.h>  // SYS_gettid
#include <unistd.h>       // syscall
#endif

namespace vexlo::platform {

#ifdef Q_OS_WIN

bool lower_current_thread_priority()
{
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

int current_thread_priority()
{
    return GetThreadPriority(GetCurrentThread());
}

#else

namespace {
constexpr int BACKGROUND_NICE = 10;

id_t current_tid()
{
    return static_cast<id_t>(::syscall(SYS_gettid));
}
} // namespace

bool lower_current_thread_priority()
{
    // On Linux a nice value belongs to a thread (PRIO_PROCESS with a thread id), not to the process.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, current_tid());
    if (errno != 0)
        return false;
    if (now >= BACKGROUND_NICE)
        return true;
    return ::setpriority(PRIO_PROCESS, current_tid(), BACKGROUND_NICE) == 0;
}

int current_thread_priority()
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, current_tid());
}

#endif

} // namespace vexlo::platform
