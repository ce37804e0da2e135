#include "platform.h"

namespace vexlo::platform {

namespace {
Platform *g_override = nullptr;
} // namespace

Platform &current()
{
    return g_override ? *g_override : native();
}

void set_current(Platform *p)
{
    g_override = p;
}

} // namespace vexlo::platform
