// The version this build of the program carries when no version file says otherwise. The stand-in
// server publishes the same values by default, so both read them from here.
#pragma once

#include "vexlo_version.h"

// Both come from the project() version of the top-level CMakeLists.txt, the one place it is set.
#define VEXLO_BUILTIN_VERSION VEXLO_VERSION
#define VEXLO_BUILTIN_VERSION_CODE VEXLO_VERSION_CODE
