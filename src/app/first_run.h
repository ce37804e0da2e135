// First-run set-up: a desktop launcher, then the "Installed" flag, so it runs once per user.
#pragma once

#include "platform/platform.h"

namespace vexlo {

// The shortcut the set-up creates: the packaged "Vexlo.exe" in the program folder when present,
// else the running executable; working folder and icon from the program folder.
platform::ShortcutSpec first_run_shortcut();

// Creates the shortcut when the flag is not "1" and sets the flag once the shortcut exists.
// Failures are silent; the set-up is tried again at the next start. Returns true when the flag is set.
bool run_first_run_setup(platform::Platform &p);

} // namespace vexlo
