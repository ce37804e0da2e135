// The install script of a workbench add-on: its step lines read into steps, and the rules that turn a
// step's path text (with its folder variables) into a real path that stays inside the folder it names.
// Everything here is pure apart from the symbolic-link check, which looks at the disk.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace vexlo::workbench {

struct InstallStep
{
    QString op;     // copy, copyall, copyexcept, rename, extract, delete, mkdir, run (lower case)
    QString source; // left of "->", or the whole argument of a one-path step
    QString target; // right of "->"; empty for one-path steps
    QString extra;  // right of the first "|"

    bool operator==(const InstallStep &o) const
    {
        return op == o.op && source == o.source && target == o.target && extra == o.extra;
    }
};

// A step line that names a step word but cannot be read; such lines give no step.
struct ScriptProblem
{
    int line = 0; // 1-based line number in the script text
    QString text; // the trimmed line
    QString message;
};

struct ParsedScript
{
    QList<InstallStep> steps;
    QList<ScriptProblem> problems;
};

// Reads a script (HTML is reduced to its text first): one step per line, "op: source -> target | extra".
// Blank lines and lines starting with "#" or "//" are comments; lines that start with no step word are
// description text and are ignored silently. A line that starts with a step word but has the wrong shape
// (blank before the colon, a two-path step without "->", an empty path) gives a problem instead of a step.
ParsedScript parse_install_script(const QString &text);
// The steps only.
QList<InstallStep> parse_ops(const QString &text);

// The folders the variables of a path stand for. An empty folder means the variable is unavailable,
// and a path that uses it is refused.
struct InstallRoots
{
    QString game;         // {game}
    QString appdata;      // {appdata}
    QString localappdata; // {localappdata}
    QString documents;    // {documents}
    QString package;      // the package folder; paths without a variable are read from here
    // {disk:N}: the root of a drive with at least N GiB free for the user, or empty when there is none.
    std::function<QString(qint64 gib)> disk_root;

    // APPDATA, LOCALAPPDATA and USERPROFILE\Documents of the running system (empty where unset), and
    // the drive search of D: to Z: (Windows only; falls back to C:\).
    static InstallRoots from_environment(const QString &game_folder, const QString &package_folder);
};

// The textual replacement used for display: control characters U+0001..U+0008, U+000B and U+000C
// back into the backslash escapes they came from, the variables replaced by their folders plus "\",
// and double backslashes collapsed. Unavailable variables are replaced by nothing.
QString resolve_variables(const QString &path, const InstallRoots &roots);

// What a path is used for; it decides which roots it may lie in.
enum class PathUse {
    Write,   // written, created, renamed or deleted: a variable folder or, without a variable, the
             // package folder; the folder itself only when allow_root is set
    Read,    // copied from: a variable folder or, without a variable, the package folder
    Program, // started: the package folder or the game folder
};

struct ConfinedPath
{
    bool ok = false;
    QString path;  // absolute, "/" separators, no trailing separator
    QString root;  // the folder it was checked against
    QString error; // why it was refused (Chinese, shown after "失败: ")
};

// Turns a step's path text into a path inside the folder its leading variable names. Refused: a
// variable that is unavailable (e.g. {game} without a game folder), a variable anywhere but at the
// start, absolute paths, drive letters, UNC names, ".." parts, and a path that reaches outside its
// root through a symbolic link. Without a leading variable the path is relative to the package folder.
ConfinedPath confine_path(const QString &text, const InstallRoots &roots, PathUse use,
                          bool allow_root = false);

// The last path component of a step's raw text ("/" and "\" both separate), or empty when that is
// "." or "..".
QString last_component(const QString &text);

} // namespace vexlo::workbench
