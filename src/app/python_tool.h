// The entry point of the tool-mode module (vexlo-python): the one part of the program that links
// the Python interpreter. The GUI executable loads it only in tool mode, so that an ordinary start
// does not load and relocate libpython.
#pragma once

#ifdef _WIN32
#define VEXLO_PYTHON_TOOL_EXPORT __declspec(dllexport)
#else
#define VEXLO_PYTHON_TOOL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Where the module reports an error that belongs in the crash log (UTF-8 text).
typedef void (*vexlo_crash_log_fn)(const char *utf8);

// Runs `script` (an absolute path in the file system's encoding) as the __main__ program with
// sys.argv = [argv[0], argv[1]...], a module search path starting with `script_dir` and then
// `box_dir` (both UTF-8), and uncaught errors appended to `crash_log_path` (UTF-8; empty: none)
// by the excepthook. Returns the process exit status; a SystemExit ends the process itself.
typedef int (*vexlo_run_python_tool_fn)(int argc, char **argv, const char *script, const char *script_dir,
                                        const char *box_dir, const char *crash_log_path,
                                        vexlo_crash_log_fn log);

VEXLO_PYTHON_TOOL_EXPORT int vexlo_run_python_tool(int argc, char **argv, const char *script,
                                                   const char *script_dir, const char *box_dir,
                                                   const char *crash_log_path, vexlo_crash_log_fn log);
}
