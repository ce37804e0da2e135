// The version this build of the program carries when no version file says otherwise. The stand-in
// server publishes the same values by default, so both read them from here.
#pragma once

#define VEXLO_BUILTIN_VERSION "0.03"
#define VEXLO_BUILTIN_VERSION_CODE 3
