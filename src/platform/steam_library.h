// Finding installed Steam games: the Steam folders of this system, the library folders they list in
// libraryfolders.vdf, and a game's install folder from its appmanifest_<appid>.acf. The VDF text
// format (quoted keys and values, nested blocks) is read by a small tokenizer of our own; those
// readers are pure functions, the lookups only read files and never write.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vexlo::steam {

// One key of a VDF text: either a value or a block of further keys.
struct VdfNode
{
    QString key;
    QString value;
    bool is_block = false;
    QList<VdfNode> children;
};

// Reads a VDF text into its top-level keys. Quoted strings understand the escapes \\ \" \n \t (any
// other backslash is kept as it is, as older files hold unescaped Windows paths); "//" starts a
// comment; unquoted words are accepted; platform conditions ("[$WIN32]") are skipped. Malformed input
// gives whatever was read before the fault; nesting deeper than 64 blocks is cut off.
QList<VdfNode> parse_vdf(const QString &text);

// The library folders named by a libraryfolders.vdf text, in file order: the older flat form
// ("1" "D:\\Games") and the newer form with one block per library holding "path".
QStringList library_paths_from_vdf(const QString &text);

// The value of "installdir" in an appmanifest_<appid>.acf text, or empty.
QString installdir_from_acf(const QString &text);

// Whether `appid` is a plain Steam AppID (1 to 10 decimal digits); nothing else names a manifest.
bool is_valid_appid(const QString &appid);

// The Steam installation folders of this system, existing ones only. Windows: the InstallPath
// values of the Steam registry keys, then the usual folders. Linux: ~/.steam/steam,
// ~/.local/share/Steam and the Flatpak data folders. Tests may replace the list.
QStringList steam_roots();
// Replaces what steam_roots() returns (tests); an empty list goes back to the system's folders.
void set_steam_roots_for_tests(const QStringList &roots);

// Every library folder: the roots, then the existing folders listed in each root's
// steamapps/libraryfolders.vdf, without the same folder twice.
QStringList steam_libs(const QStringList &roots);
QStringList steam_libs();

// The manifest file of `appid` in library `library`, whether or not it exists.
QString manifest_path(const QString &library, const QString &appid);
// Whether some library holds the game's manifest (the "installed" mark).
bool has_manifest(const QStringList &libraries, const QString &appid);

// The install folder of the game: the first library whose manifest names an install folder that
// exists (steamapps/common/<installdir>). A library listed without its manifest, a manifest without
// "installdir", an installdir that is not a plain folder name, or a folder that is gone gives the
// empty string, never a wrong folder.
QString find_steam_game(const QString &appid, const QStringList &libraries);
QString find_steam_game(const QString &appid);

} // namespace vexlo::steam
