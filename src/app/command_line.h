// The command line of the GUI executable (tool mode "--run-tool" is recognised before this and
// keeps its own argument rules): --help, --version, --box DIR, --export FILE, --import FILE with
// --mode merge|replace and --with-server-settings, --with-caches. Unknown options and stray arguments print
// the usage and end the process with status 2.
#pragma once

#include <QString>
#include <QStringList>

namespace vexlo {

struct CommandLine
{
    enum class Action { Gui, Help, Version, Export, Import, Error };
    Action action = Action::Gui;
    QString box;  // --box, empty when not given
    QString file; // --export / --import
    bool replace = false;
    bool include_caches = false;
    bool with_server_settings = false; // --import takes the file's server addresses too
    QString error;                     // Action::Error: what was wrong
};

// `args` includes the program name first, as QCoreApplication::arguments() would.
CommandLine parse_command_line(const QStringList &args);

// The usage text printed by --help and after an error.
QString usage_text();
// "Vexlo <version>", the version being the one the build was made with.
QString version_text();

// Handles everything but the GUI: applies --box (as VEXLO_BOX_DIR, before anything reads the box),
// prints help or version, runs an export or import. Returns the exit status, or -1 when the GUI
// should start. Needs no application object.
int run_command_line(int argc, char **argv);

} // namespace vexlo
