// Tool mode: the executable runs one Python tool script with the embedded interpreter and exits.
// The interpreter lives in a module of its own (vexlo-python), loaded only in tool mode.
#pragma once

#include <QStringList>

namespace vexlo {

// True when the command line asks for tool mode: "--run-tool" first and a script path after it.
bool is_tool_mode(int argc, char **argv);

// Runs argv[2] as the __main__ program with sys.argv = [script, argv[3]...] and a module search
// path starting with the script's folder, then the box directory. Returns the process exit status.
// A SystemExit ends the process with its status; an uncaught error is appended to the crash log.
// A module that cannot be loaded is reported on standard error and in the crash log (status 1).
int run_tool(int argc, char **argv);

// Where the interpreter module is looked for, in order (without the platform's suffix): beside the
// executable, then the installed layout's library folder.
QStringList tool_module_candidates();

} // namespace vexlo
