// The quick-launch tools: their order, the Linux candidates for each, Exec parsing, and the
// platform's default operations, which use the native desktop.
#include "desktop_apps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

namespace vexlo::platform {

// Walks the numeric values from TaskManager to NetworkInfo, so the enumerators must stay
// contiguous, with these two as first and last. A tool declared after NetworkInfo would be left
// out of the list until the upper bound here is moved.
QList<DesktopTool> all_desktop_tools()
{
    QList<DesktopTool> out;
    for (int i = int(DesktopTool::TaskManager); i <= int(DesktopTool::NetworkInfo); ++i)
        out << DesktopTool(i);
    return out;
}

// Looks the name up by the enumerator's number: Calculator is 17 and KEYS[17] is "calculator".
QString desktop_tool_key(DesktopTool tool)
{
    // Must follow the declaration order of DesktopTool exactly. Inserting or moving an enumerator
    // without the same change here shifts the names of the tools behind it.
    static const char *const KEYS[] = {"task-manager",   "control-panel",       "security-center",
                                       "device-manager", "disk-management",     "services",
                                       "system-info",    "system-config",       "group-policy",
                                       "powershell",     "screenshot",          "temp-folder",
                                       "magnifier",      "computer-management", "resource-monitor",
                                       "disk-cleanup",   "character-map",       "calculator",
                                       "paint",          "uninstall-programs",  "network-info"};
    const int i = int(tool);
    // A number outside the table, such as one cast from a bad integer, gives an empty string
    // instead of reading past the array.
    return i >= 0 && i < int(sizeof(KEYS) / sizeof(KEYS[0])) ? QString::fromLatin1(KEYS[i]) : QString();
}

// A fixed table that looks at nothing on the machine; resolve_linux_tool tests the candidates. The
// order inside each list is the order of preference, because the first candidate that can be run
// wins.
DesktopToolCandidates linux_tool_candidates(DesktopTool tool)
{
    // Adds the file suffix, so "qps" becomes "qps.desktop", the name looked for below an
    // applications folder.
    const auto ids = [](std::initializer_list<const char *> list) {
        QStringList out;
        for (const char *s : list)
            out << QString::fromLatin1(s) + QStringLiteral(".desktop");
        return out;
    };
    // Each inner list is one command line: the program first, then each argument as its own
    // string. No shell splits them later, so an argument must not be joined to the program name.
    const auto cmds = [](std::initializer_list<std::initializer_list<const char *>> list) {
        QList<QStringList> out;
        for (const auto &line : list) {
            QStringList c;
            for (const char *s : line)
                c << QString::fromLatin1(s);
            out << c;
        }
        return out;
    };
    DesktopToolCandidates c;
    switch (tool) {
    case DesktopTool::TaskManager:
    case DesktopTool::ResourceMonitor:
        c.desktop_ids =
            ids({"gnome-system-monitor", "org.gnome.SystemMonitor", "org.kde.plasma-systemmonitor",
                 "org.kde.ksysguard", "xfce4-taskmanager", "lxtask", "mate-system-monitor", "qps"});
        // An entry must carry both categories to match; System alone would also take in many tools
        // that monitor nothing.
        c.categories = QStringList{QStringLiteral("System"), QStringLiteral("Monitor")};
        c.commands = cmds({{"gnome-system-monitor"},
                           {"plasma-systemmonitor"},
                           {"ksysguard"},
                           {"xfce4-taskmanager"},
                           {"lxtask"},
                           {"mate-system-monitor"},
                           {"qps"}});
        break;
    case DesktopTool::ControlPanel:
        c.desktop_ids =
            ids({"gnome-control-center", "org.gnome.Settings", "systemsettings", "org.kde.systemsettings",
                 "xfce-settings-manager", "lxqt-config", "mate-control-center", "cinnamon-settings"});
        c.commands = cmds({{"gnome-control-center"},
                           {"systemsettings"},
                           {"xfce4-settings-manager"},
                           {"lxqt-config"},
                           {"mate-control-center"},
                           {"cinnamon-settings"}});
        break;
    case DesktopTool::SecurityCenter:
        c.desktop_ids = ids({"gufw", "firewall-config", "org.fedoraproject.FirewallConfig"});
        c.commands = cmds({{"gufw"}, {"firewall-config"}});
        break;
    case DesktopTool::DeviceManager:
    case DesktopTool::SystemInfo:
        c.desktop_ids =
            ids({"hardinfo", "org.kde.kinfocenter", "kinfocenter", "io.missioncenter.MissionCenter"});
        c.commands = cmds({{"hardinfo"}, {"kinfocenter"}});
        break;
    case DesktopTool::DiskManagement:
        c.desktop_ids = ids({"org.gnome.DiskUtility", "gnome-disks", "org.kde.partitionmanager", "gparted"});
        c.commands = cmds({{"gnome-disks"}, {"partitionmanager"}});
        break;
    case DesktopTool::SystemConfig:
        c.desktop_ids = ids({"gnome-session-properties", "org.gnome.Tweaks", "xfce-session-settings"});
        c.commands = cmds({{"gnome-session-properties"}, {"xfce4-session-settings"}});
        break;
    case DesktopTool::PowerShell:
        c.desktop_ids = ids({"org.gnome.Terminal", "org.gnome.Console", "org.kde.konsole", "xfce4-terminal",
                             "lxterminal", "mate-terminal", "qterminal", "xterm"});
        // Catches a terminal emulator whose desktop id is not listed above, before the plain
        // commands are tried.
        c.categories = QStringList{QStringLiteral("TerminalEmulator")};
        c.commands = cmds({{"x-terminal-emulator"},
                           {"gnome-terminal"},
                           {"konsole"},
                           {"xfce4-terminal"},
                           {"lxterminal"},
                           {"mate-terminal"},
                           {"qterminal"},
                           {"xterm"}});
        break;
    case DesktopTool::Screenshot:
        c.desktop_ids = ids({"org.gnome.Screenshot", "gnome-screenshot", "org.kde.spectacle",
                             "xfce4-screenshooter", "org.flameshot.Flameshot", "flameshot"});
        c.commands = cmds({{"gnome-screenshot", "--interactive"},
                           {"spectacle"},
                           {"xfce4-screenshooter"},
                           {"flameshot", "gui"}});
        break;
    case DesktopTool::TempFolder:
        // The lists stay empty here, so resolve_linux_tool finds nothing for this tool. A caller
        // has to look at this flag to tell "open the folder" from "no equivalent".
        c.open_temp_folder = true;
        break;
    case DesktopTool::Magnifier:
        c.desktop_ids = ids({"org.kde.kmag", "kmag"});
        c.commands = cmds({{"kmag"}, {"xzoom"}, {"xmag"}});
        break;
    case DesktopTool::DiskCleanup:
        c.desktop_ids =
            ids({"org.bleachbit.BleachBit", "bleachbit", "org.gnome.baobab", "baobab", "org.kde.filelight"});
        c.commands = cmds({{"bleachbit"}, {"baobab"}, {"filelight"}});
        break;
    case DesktopTool::CharacterMap:
        c.desktop_ids = ids({"org.gnome.Characters", "gucharmap", "org.kde.kcharselect", "kcharselect"});
        c.commands = cmds({{"gnome-characters"}, {"gucharmap"}, {"kcharselect"}});
        break;
    case DesktopTool::Calculator:
        c.desktop_ids = ids({"org.gnome.Calculator", "gnome-calculator", "org.kde.kcalc", "galculator",
                             "qalculate-gtk", "mate-calc"});
        c.categories = QStringList{QStringLiteral("Calculator")};
        c.commands = cmds(
            {{"gnome-calculator"}, {"kcalc"}, {"galculator"}, {"qalculate-gtk"}, {"mate-calc"}, {"xcalc"}});
        break;
    case DesktopTool::Paint:
        c.desktop_ids = ids({"com.github.PintaProject.Pinta", "pinta", "org.kde.kolourpaint", "kolourpaint",
                             "com.github.maoschanz.drawing", "mtpaint", "gimp"});
        c.commands = cmds({{"pinta"}, {"kolourpaint"}, {"drawing"}, {"mtpaint"}, {"gimp"}});
        break;
    case DesktopTool::UninstallPrograms:
        c.desktop_ids = ids({"org.gnome.Software", "gnome-software", "org.kde.discover", "synaptic"});
        c.commands = cmds({{"gnome-software"}, {"plasma-discover"}});
        break;
    case DesktopTool::NetworkInfo:
        c.desktop_ids = ids({"nm-connection-editor", "gnome-network-panel"});
        c.commands = cmds({{"nm-connection-editor"}, {"gnome-control-center", "network"}});
        break;
    // Listed by name instead of through a default label, so that a compiler can warn when a new
    // enumerator has no case. The candidates stay empty and the lookup ends without a result.
    case DesktopTool::Services:
    case DesktopTool::GroupPolicy:
    case DesktopTool::ComputerManagement:
        break; // nothing on a Linux desktop does what these do
    }
    return c;
}

// Works in two passes because a backslash can be escaped twice. The file text "a\\\\b" with its
// quotes becomes "a\\b" after the first pass and the argument a\b after the second.
QStringList parse_desktop_exec(const QString &exec)
{
    // First the string-value escapes, then the Exec quoting, then the field codes.
    QString value;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar ch = exec.at(i);
        // A lone backslash at the very end has no partner and is copied as it is. An unknown pair
        // keeps its backslash, so \" reaches the second pass intact and can still stand for a
        // quote inside quotes.
        if (ch == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar n = exec.at(++i);
            if (n == QLatin1Char('s'))
                value += QLatin1Char(' ');
            else if (n == QLatin1Char('n'))
                value += QLatin1Char('\n');
            else if (n == QLatin1Char('t'))
                value += QLatin1Char('\t');
            else if (n == QLatin1Char('r'))
                value += QLatin1Char('\r');
            else if (n == QLatin1Char('\\'))
                value += QLatin1Char('\\');
            else
                value += QLatin1Char('\\') + QString(n);
        } else {
            value += ch;
        }
    }

    QStringList args;
    QString current;
    // Tells an empty argument from no argument: app "" x gives three arguments, while several
    // blanks in a row add none.
    bool in_arg = false;
    bool quoted = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar ch = value.at(i);
        // Inside quotes blanks and percent signs are ordinary characters; only a backslash and the
        // closing quote have a meaning.
        if (quoted) {
            if (ch == QLatin1Char('\\') && i + 1 < value.size()) {
                current += value.at(++i);
            } else if (ch == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += ch;
            }
            continue;
        }
        if (ch == QLatin1Char(' ') || ch == QLatin1Char('\t')) {
            if (in_arg)
                args << current;
            current.clear();
            in_arg = false;
        } else if (ch == QLatin1Char('"')) {
            // A quote may open in the middle of an argument and does not split it: a"b c" gives
            // the single argument ab c.
            quoted = true;
            in_arg = true;
        } else if (ch == QLatin1Char('%') && i + 1 < value.size()) {
            // Dropping a code leaves in_arg alone, so a separate %U adds no empty argument, while
            // --file=%f still yields --file=. A percent sign at the very end has no code and is
            // kept by the last branch.
            const QChar code = value.at(++i);
            if (code == QLatin1Char('%')) {
                current += QLatin1Char('%');
                in_arg = true;
            }
            // Every other field code stands for files, addresses or icons the launch does not
            // pass: it is dropped.
        } else {
            current += ch;
            in_arg = true;
        }
    }
    // An unclosed quote rejects the whole value instead of guessing where the argument ends;
    // read_entry then marks the entry unusable.
    if (quoted)
        return {};
    // The last argument has no blank behind it to push it out.
    if (in_arg)
        args << current;
    return args;
}

namespace {

struct DesktopEntryInfo
{
    QString path;
    QStringList exec;
    QStringList categories;
    // Set only once the whole file has been read, so an entry that cannot be opened stays
    // unusable.
    bool usable = false;
};

// Collects the raw values in one pass over the file and judges them afterwards, since the keys may
// come in any order.
DesktopEntryInfo read_entry(const QString &path)
{
    DesktopEntryInfo info;
    info.path = path;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return info;
    QTextStream in(&f);
    in.setCodec("UTF-8");
    bool in_main = false;
    QString exec;
    QString try_exec;
    // Hidden and NoDisplay share this flag, and once either is true a later false does not clear
    // it.
    bool hidden = false;
    bool terminal = false;
    QString type;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as [Desktop Action new-window], have Exec lines of their own,
            // which must not replace the main one.
            in_main = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!in_main || line.startsWith(QLatin1Char('#')))
            continue;
        // Splits at the first equals sign only, so Exec=env A=1 app keeps the value env A=1 app.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString val = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Exec"))
            exec = val;
        else if (key == QLatin1String("TryExec"))
            try_exec = val;
        else if (key == QLatin1String("Categories"))
            info.categories = val.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        else if (key == QLatin1String("Hidden") || key == QLatin1String("NoDisplay"))
            hidden = hidden || val == QLatin1String("true");
        else if (key == QLatin1String("Terminal"))
            terminal = val == QLatin1String("true");
        else if (key == QLatin1String("Type"))
            type = val;
    }
    info.exec = parse_desktop_exec(exec);
    // A malformed or absent Exec gives an empty list and ends here, which lets command_of take the
    // first element without a check.
    info.usable = !hidden && !terminal && type == QLatin1String("Application") && !info.exec.isEmpty();
    Q_UNUSED(try_exec)
    return info;
}

// A name with a slash is tested as a path and never searched for; a bare name is looked up in
// path_dirs. Returns an empty string when no executable file is found.
QString find_program(const QString &program, const QStringList &path_dirs)
{
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo fi(program);
        return fi.isFile() && fi.isExecutable() ? fi.absoluteFilePath() : QString();
    }
    // With an empty list Qt searches the system's PATH instead, so empty path_dirs does not mean
    // "search nowhere".
    return QStandardPaths::findExecutable(program, path_dirs);
}

ResolvedCommand command_of(const DesktopEntryInfo &e, const QStringList &path_dirs)
{
    // Has to come before first(), which needs a non-empty list; usable guarantees that.
    if (!e.usable)
        return {};
    const QString program = find_program(e.exec.first(), path_dirs);
    if (program.isEmpty())
        return {};
    return ResolvedCommand{program, e.exec.mid(1)};
}

} // namespace

// Goes through three stages, from the most specific to the least, and returns at the first
// candidate whose program exists. An entry that cannot be run never ends the search, it only
// passes the turn on.
ResolvedCommand resolve_linux_tool(DesktopTool tool, const QStringList &data_dirs,
                                   const QStringList &path_dirs)
{
    const DesktopToolCandidates c = linux_tool_candidates(tool);
    // Desktop ids: the first folder holding an id wins for that id (user entries shadow system ones).
    for (const QString &id : c.desktop_ids) {
        for (const QString &dir : data_dirs) {
            const QString path = dir + QStringLiteral("/applications/") + id;
            if (!QFileInfo::exists(path))
                continue;
            const ResolvedCommand cmd = command_of(read_entry(path), path_dirs);
            if (cmd.isValid())
                return cmd;
            // Leaves only the folder loop. If the user's folder holds qps.desktop marked Hidden,
            // the system's copy of it is not consulted and the search goes on with the next id.
            break;
        }
    }
    // Without this test an empty category list would match every entry, and a tool without
    // categories would start the first usable program found.
    if (!c.categories.isEmpty()) {
        for (const QString &dir : data_dirs) {
            QDir apps(dir + QStringLiteral("/applications"));
            // Sorted by name, so the choice among several matching entries does not depend on the
            // order the file system returns.
            const QStringList files = apps.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
            for (const QString &name : files) {
                const DesktopEntryInfo e = read_entry(apps.filePath(name));
                bool all = true;
                for (const QString &cat : c.categories)
                    all = all && e.categories.contains(cat);
                if (!all)
                    continue;
                const ResolvedCommand cmd = command_of(e, path_dirs);
                if (cmd.isValid())
                    return cmd;
            }
        }
    }
    for (const QStringList &line : c.commands) {
        // Needs at least the program in each command line, which every line of the table has.
        const QString program = find_program(line.first(), path_dirs);
        if (!program.isEmpty())
            return ResolvedCommand{program, line.mid(1)};
    }
    // An invalid result, also reached by tools without any candidates.
    return {};
}

ResolvedCommand resolve_linux_tool(DesktopTool tool)
{
    QStringList data_dirs;
    const QString home =
        qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    // The user's folder goes in first because the lookup lets the earlier folder win for an id.
    data_dirs << home;
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    data_dirs << dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Empty parts are dropped; in PATH they traditionally mean the current directory, which is
    // therefore not searched through them.
    const QStringList path_dirs = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return resolve_linux_tool(tool, data_dirs, path_dirs);
}

// Keeps no answer of its own, so every call costs what the native check costs.
bool Platform::desktop_tool_available(DesktopTool tool)
{
    return native_desktop_tool_available(tool);
}

// Does not ask desktop_tool_available first; the native result is passed on unchanged, so callers
// should look at it.
bool Platform::launch_desktop_tool(DesktopTool tool)
{
    return native_launch_desktop_tool(tool);
}

} // namespace vexlo::platform
