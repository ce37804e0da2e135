// Tool mode: the executable runs one Python tool script with the embedded interpreter and exits.
#pragma once

namespace vexlo {

// True when the command line asks for tool mode: "--run-tool" first and a script path after it.
bool is_tool_mode(int argc, char **argv);

// Runs argv[2] as the __main__ program with sys.argv = [script, argv[3]...] and a module search
// path starting with the script's folder, then the box directory. Returns the process exit status.
// A SystemExit ends the process with its status; an uncaught error is appended to the crash log.
int run_tool(int argc, char **argv);

} // namespace vexlo
