// Themes: the four built-in style sheets, the palettes that inline styles take their colours from,
// how a stored theme value is resolved to a style sheet file, and the fonts the program draws with.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

class QWidget;

namespace vexlo {

class ConfigManager;

using Palette = QMap<QString, QString>;

struct ThemeInfo
{
    QString short_name;   // the value stored in the settings ("green", ...); for other files the
                          // file name without "_theme.qss" (the whole name when it does not end so)
    QString file_name;    // "green_theme.qss"
    QString display_name; // shown in the chooser
    QString path;         // absolute path in the style folder (empty for the built-in table)
};

// The four built-in themes, in the order of their palettes.
const QList<ThemeInfo> &builtin_themes();

// Palette name of a stored theme value: its last path component, lowercased, searched for "red",
// "teal", "mist_blue", "green" in this order; "green" when none occurs.
QString theme_name_from_value(const QString &stored);

// The theme value in effect (set by apply_theme / set_current_theme_value); "green" until then.
QString current_theme_value();
QString current_theme_name();
void set_current_theme_value(const QString &stored);

// Colours for inline styles. Without an argument, those of the current theme.
Palette tc();
Palette tc(const QString &theme_name);
Palette drag_colors();
Palette drag_colors(const QString &theme_name);
// All themes are light ones.
bool is_dark_theme();

// "<box>/launcher/style".
QString style_dir();
// Writes each built-in style sheet that is missing from `dir` (existing files, possibly edited by the
// user, are kept). Returns false when the folder cannot be created.
bool materialise_style_files(const QString &dir);

// The style sheet file a stored value stands for: an existing file path; one of the four short names;
// a ".qss" file name present in the style folder; otherwise green_theme.qss in the style folder.
QString resolve_style_file(const QString &stored, const QString &dir);

// Rewrites "url(launcher/style/<...>/name)" references into absolute references to
// "<dir>/name", so that style sheets can name their images whatever the working directory is.
QString rewrite_style_urls(const QString &qss, const QString &dir);

// Reads a style sheet as UTF-8 and rewrites its image references. Empty when unreadable.
QString load_style_sheet(const QString &path, const QString &dir);

// Applies the style sheet file (already resolved) to the whole application and remembers `stored`
// as the current theme value. A missing file leaves Qt's default look and returns false.
bool apply_style_file(const QString &path, const QString &stored);

// Start-up entry point of the main window: materialises the built-in sheets into the style folder,
// resolves the stored theme and applies it application-wide. `window` is repolished.
bool apply_theme(QWidget *window, const QString &stored);
bool load_theme(QWidget *window, ConfigManager &config);

// Chooser support: every ".qss" file of `dir`, sorted by file name, with display names.
QList<ThemeInfo> list_theme_files(const QString &dir);
QString theme_display_name(const QString &file_name);
// Value stored when a file is chosen: the file name without "_theme.qss", or the whole file name.
QString theme_value_for_file(const QString &file_name);
// Index of the entry that matches the stored value (short name or same file name of a path), or 0.
int preselect_theme_index(const QList<ThemeInfo> &themes, const QString &stored);

// Fonts: the program names "Microsoft YaHei" for text and "Segoe UI Emoji" for emoji. Where those
// families are missing (Linux), they are mapped to the installed CJK and colour-emoji families.
// Call once after the QApplication exists.
void install_font_substitutions();
// Sets the application font ("Microsoft YaHei", 11 pt).
void apply_app_font();

} // namespace vexlo
