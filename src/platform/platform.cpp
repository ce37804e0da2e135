/*
 * Holds the shared defaults of the platform interface and the pointer through which current()
 * prefers an installed override to native().
 */
#include "platform.h"

#include <QDeadlineTimer>
#include <QThread>

namespace vexlo::platform {

namespace {
Platform *g_override = nullptr;
} // namespace

QString Platform::instance_channel_name(const QString &)
{
    return QString();
}

bool ProcessTree::wait_finished(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        // Checked before the deadline, so a zero time-out still polls once; -1 (unknown) counts as
        // unfinished.
        if (active_processes() == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

Platform &current()
{
    return g_override ? *g_override : native();
}

void set_current(Platform *p)
{
    g_override = p;
}

} // namespace vexlo::platform
