// Theme palettes, style sheet resolution and loading, font substitutions.
#include "theme.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "core/resources.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStyle>
#include <QWidget>

namespace vexlo {

namespace {

// Holds the value exactly as it was stored, which may be a path or a file name. It is reduced to a
// theme name on reading, and starts as green so that palettes work before any theme is applied.
QString &current_value_storage()
{
    static QString value = QStringLiteral("green");
    return value;
}

// Column order of the palette tables: green, mist_blue, teal, red.
int palette_column(const QString &theme_name)
{
    // The result indexes the four colours of a row, so it must stay within 0 to 3. Names not
    // tested here share the green column.
    if (theme_name == QLatin1String("mist_blue"))
        return 1;
    if (theme_name == QLatin1String("teal"))
        return 2;
    if (theme_name == QLatin1String("red"))
        return 3;
    return 0;
}

// The colours stand in the order palette_column counts them. A further theme needs a larger array,
// a new column number and a value in every row of both tables.
struct PaletteRow
{
    const char *key;
    const char *values[4];
};

const PaletteRow TC_ROWS[] = {
    {"dialog_bg", {"#ffffff", "#d5dae3", "#f4faf2", "#fef4ec"}},
    {"card_bg", {"#ffffff", "#d5dae3", "#f4faf2", "#fef4ec"}},
    {"input_bg", {"#ffffff", "#cdd2da", "#e8f2e4", "#fae4d8"}},
    {"text", {"#1a1a1a", "#1a1f25", "#1a2a1e", "#4a2018"}},
    {"sub_text", {"#666666", "#6b7280", "#6b8a68", "#8a6050"}},
    {"muted", {"#888888", "#8a9098", "#8aa888", "#b89078"}},
    {"border", {"#ccc", "#9aa2ab", "#c0d4bc", "#e8b8a0"}},
    {"light_border", {"#e8e8e8", "#a8b0b8", "#c8d8c4", "#ecc8b0"}},
    {"accent", {"#4CAF50", "#5a7a9a", "#3da55d", "#e8786a"}},
    {"accent_hover", {"#66BB6A", "#6a8aaa", "#4dac6a", "#f09080"}},
    {"accent_text", {"#ffffff", "#ffffff", "#ffffff", "#ffffff"}},
    {"btn_bg", {"#f0f0f0", "#c5cad3", "#e4f0e0", "#f0ccb4"}},
    {"btn_hover", {"#e0e0e0", "#b9c0c9", "#d8e8d4", "#e8bca0"}},
    {"progress_bg", {"#eee", "#bcc3cc", "#d8e8d4", "#e8bca0"}},
    {"danger", {"#e74c3c", "#c0392b", "#c0392b", "#c0392b"}},
};

const PaletteRow DRAG_ROWS[] = {
    {"idle_border", {"#ccc", "#9aa2ab", "#c0d4bc", "#e8b8a0"}},
    {"idle_bg", {"#fafafa", "#cdd2da", "#ecf4e8", "#fae4d8"}},
    {"idle_text", {"#aaa", "#8a9098", "#8aa888", "#b89078"}},
    {"over_border", {"#4CAF50", "#5a7a9a", "#3da55d", "#e8786a"}},
    {"over_bg", {"#e8f5e9", "#cad2de", "#d8f0d8", "#fce0d4"}},
    {"over_text", {"#4CAF50", "#5a7a9a", "#3da55d", "#e8786a"}},
    {"success_border", {"#4CAF50", "#5a7a9a", "#3da55d", "#e8786a"}},
    {"success_bg", {"#fafafa", "#cdd2da", "#ecf4e8", "#fae4d8"}},
    {"success_text", {"#333", "#1a1f25", "#1a2a1e", "#4a2018"}},
};

// The row count is taken from the array's type, so an added row is picked up without further
// change. For "red" the column is 3, and "dialog_bg" becomes "#fef4ec".
template <size_t N> Palette make_palette(const PaletteRow (&rows)[N], const QString &theme_name)
{
    const int col = palette_column(theme_name);
    Palette p;
    for (const PaletteRow &r : rows)
        p.insert(QString::fromLatin1(r.key), QString::fromLatin1(r.values[col]));
    return p;
}

// Shared by theme_value_for_file, which cuts it off, and resolve_style_file, which puts it back;
// the two must agree.
const char *const THEME_SUFFIX = "_theme.qss";

} // namespace

// The path stays empty here because these entries depend on no folder; list_theme_files fills it
// for files found on disk.
const QList<ThemeInfo> &builtin_themes()
{
    static const QList<ThemeInfo> themes = {
        {QStringLiteral("green"), QStringLiteral("green_theme.qss"), QStringLiteral("默认"), QString()},
        {QStringLiteral("mist_blue"), QStringLiteral("mist_blue_theme.qss"), QStringLiteral("雾蓝灰"),
         QString()},
        {QStringLiteral("teal"), QStringLiteral("teal_theme.qss"), QStringLiteral("春芽青绿"), QString()},
        {QStringLiteral("red"), QStringLiteral("red_theme.qss"), QStringLiteral("桃夭"), QString()},
    };
    return themes;
}

// Searches the last path segment, in lower case, for a known name: "C:\styles\Teal_Theme.qss"
// becomes "teal_theme.qss" and gives "teal". The first hit in list order wins, so a name holding
// both "red" and "teal" gives "red". An empty or unknown value gives green.
QString theme_name_from_value(const QString &stored)
{
    QString last = stored;
    last.replace(QLatin1Char('\\'), QLatin1Char('/'));
    last = last.section(QLatin1Char('/'), -1).toLower();
    for (const char *name : {"red", "teal", "mist_blue", "green"})
        if (last.contains(QLatin1String(name)))
            return QString::fromLatin1(name);
    return QStringLiteral("green");
}

QString current_theme_value()
{
    return current_value_storage();
}

QString current_theme_name()
{
    return theme_name_from_value(current_value_storage());
}

// Changes only what the palette functions answer; the application's style sheet is left to
// apply_style_file.
void set_current_theme_value(const QString &stored)
{
    current_value_storage() = stored;
}

Palette tc()
{
    return tc(current_theme_name());
}

Palette tc(const QString &theme_name)
{
    return make_palette(TC_ROWS, theme_name);
}

Palette drag_colors()
{
    return drag_colors(current_theme_name());
}

Palette drag_colors(const QString &theme_name)
{
    return make_palette(DRAG_ROWS, theme_name);
}

bool is_dark_theme()
{
    return false;
}

// Ends in the same "launcher/style" that style sheets use in their picture references, which
// rewrite_style_urls makes absolute.
QString style_dir()
{
    return get_app_dir() + QStringLiteral("/launcher/style");
}

// Copies the built-in sheets into `dir`. One failure does not stop the others; the result is false
// if any sheet could not be read or written.
bool materialise_style_files(const QString &dir)
{
    init_resources();
    if (!QDir().mkpath(dir))
        return false;
    bool ok = true;
    for (const ThemeInfo &t : builtin_themes()) {
        const QString target = dir + QLatin1Char('/') + t.file_name;
        // A sheet already on disk is kept, so local changes survive, and a changed built-in sheet
        // does not replace it.
        if (QFileInfo::exists(target))
            continue;
        QFile src(QStringLiteral(":/style/") + t.file_name);
        if (!src.open(QIODevice::ReadOnly)) {
            ok = false;
            continue;
        }
        // The target appears only on commit. A half-written file left by a failure would pass the
        // exists check on the next run and never be repaired.
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(src.readAll()) < 0 || !out.commit())
            ok = false;
    }
    return ok;
}

// Tries in turn an existing file named by the value, a built-in short name, and an extra sheet in
// `dir`, then falls back to green. Built-in and fallback paths are returned without checking that
// the file exists; apply_style_file does that.
QString resolve_style_file(const QString &stored, const QString &dir)
{
    if (!stored.isEmpty()) {
        const QFileInfo fi(stored);
        if (fi.isFile())
            return fi.absoluteFilePath();
        for (const ThemeInfo &t : builtin_themes())
            if (stored == t.short_name)
                return dir + QLatin1Char('/') + t.file_name;
        // A chosen extra sheet is stored by its short name or file name; only a plain name inside the
        // style folder is accepted, never a path leading elsewhere.
        const bool plain = !stored.contains(QLatin1Char('/')) && !stored.contains(QLatin1Char('\\')) &&
                           !stored.startsWith(QLatin1Char('.'));
        if (plain) {
            // "ocean" is looked up as "ocean_theme.qss", while "ocean.qss" is used unchanged.
            const QString file = stored.endsWith(QLatin1String(".qss"), Qt::CaseInsensitive)
                                     ? stored
                                     : stored + QLatin1String(THEME_SUFFIX);
            const QString candidate = dir + QLatin1Char('/') + file;
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return dir + QStringLiteral("/green_theme.qss");
}

// Makes picture references independent of the working directory. With `dir`
// /opt/app/launcher/style, "url(launcher/style/img/a.png)" becomes
// "url(/opt/app/launcher/style/a.png)": only the last segment is kept, subfolders are dropped.
QString rewrite_style_urls(const QString &qss, const QString &dir)
{
    // Matches unquoted references only; a quoted one passes through unchanged.
    static const QRegularExpression re(QStringLiteral("url\\((launcher/style/[^)]+)\\)"));
    const QString base = QDir::fromNativeSeparators(QDir(dir).absolutePath());
    QString out;
    out.reserve(qss.size());
    // End of the input copied so far. Each round copies the gap before its match, and the tail
    // follows after the loop.
    int last = 0;
    auto it = re.globalMatch(qss);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += qss.midRef(last, m.capturedStart() - last);
        const QString name = m.captured(1).section(QLatin1Char('/'), -1);
        if (name.isEmpty() || name == QLatin1String("..") || name == QLatin1String("."))
            out += m.captured(0); // not a file name: leave the reference alone
        else
            out += QStringLiteral("url(") + base + QLatin1Char('/') + name + QLatin1Char(')');
        last = m.capturedEnd();
    }
    out += qss.midRef(last);
    return out;
}

QString load_style_sheet(const QString &path, const QString &dir)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return rewrite_style_urls(QString::fromUtf8(f.readAll()), dir);
}

// Returns false for a missing file before anything is changed. References are resolved against
// style_dir() even when the sheet itself lies elsewhere.
bool apply_style_file(const QString &path, const QString &stored)
{
    if (!QFileInfo(path).isFile())
        return false;
    const QString qss = load_style_sheet(path, style_dir());
    // Setting a sheet re-styles every widget of the application, even when the text is the same.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // Without a QApplication the sheet is skipped, but the value is still recorded and the call
    // succeeds.
    if (app && app->styleSheet() != qss)
        app->setStyleSheet(qss);
    set_current_theme_value(stored);
    return true;
}

bool apply_theme(QWidget *window, const QString &stored)
{
    const QString dir = style_dir();
    // Must run before the value is resolved, since resolving looks for files in this folder. Its
    // result is not needed: a sheet that is still missing makes apply_style_file fail.
    materialise_style_files(dir);
    const bool ok = apply_style_file(resolve_style_file(stored, dir), stored);
    // The choice is recorded even without a sheet, so tc() and drag_colors() still follow it.
    if (!ok)
        set_current_theme_value(stored);
    if (window) {
        // Makes the style evaluate its rules for the window afresh, also when the sheet text was
        // unchanged and not set again.
        window->style()->unpolish(window);
        window->style()->polish(window);
        window->update();
    }
    return ok;
}

bool load_theme(QWidget *window, ConfigManager &config)
{
    return apply_theme(window, config.theme());
}

// Built-in files have fixed names; others are derived from the file name, so "deep_sea.qss"
// becomes "Deep Sea".
QString theme_display_name(const QString &file_name)
{
    for (const ThemeInfo &t : builtin_themes())
        if (t.file_name == file_name)
            return t.display_name;
    QString base = file_name;
    if (base.endsWith(QLatin1String(".qss"), Qt::CaseInsensitive))
        base.chop(4);
    QStringList words = base.split(QLatin1Char('_'));
    for (QString &w : words)
        if (!w.isEmpty())
            w = w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

// Gives the value to store, which resolve_style_file turns back into the file: "ocean_theme.qss"
// becomes "ocean", and "ocean.qss" stays whole because adding the suffix would name another file.
QString theme_value_for_file(const QString &file_name)
{
    if (file_name.endsWith(QLatin1String(THEME_SUFFIX)))
        return file_name.left(file_name.size() - int(qstrlen(THEME_SUFFIX)));
    return file_name;
}

// Entries come sorted by file name, built-in and extra sheets alike. A missing folder gives an
// empty list.
QList<ThemeInfo> list_theme_files(const QString &dir)
{
    QList<ThemeInfo> out;
    const QFileInfoList files =
        QDir(dir).entryInfoList({QStringLiteral("*.qss")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &fi : files)
        out << ThemeInfo{theme_value_for_file(fi.fileName()), fi.fileName(),
                         theme_display_name(fi.fileName()), fi.absoluteFilePath()};
    return out;
}

// Short names are tried over the whole list before file names, so a stored path such as
// "launcher/style/teal_theme.qss" still finds its entry. No match gives 0, as does an empty list,
// so the caller must check for that before indexing.
int preselect_theme_index(const QList<ThemeInfo> &themes, const QString &stored)
{
    for (int i = 0; i < themes.size(); ++i)
        if (themes.at(i).short_name == stored)
            return i;
    QString last = stored;
    last.replace(QLatin1Char('\\'), QLatin1Char('/'));
    last = last.section(QLatin1Char('/'), -1);
    for (int i = 0; i < themes.size(); ++i)
        if (!last.isEmpty() && themes.at(i).file_name == last)
            return i;
    return 0;
}

// Needs a running GUI application, as the font database does. Substitutes are set only for
// families that are not installed.
void install_font_substitutions()
{
    const QStringList families = QFontDatabase().families();
    auto has = [&families](const QString &f) { return families.contains(f, Qt::CaseInsensitive); };
    const QString yahei = QStringLiteral("Microsoft YaHei");
    const QString emoji = QStringLiteral("Segoe UI Emoji");
    QStringList text_fallbacks;
    // The order is the order of preference, with the emoji font last so that text fonts are tried
    // first.
    for (const QString &f : {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                             QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Color Emoji")})
        if (has(f))
            text_fallbacks << f;
    if (!has(yahei) && !text_fallbacks.isEmpty())
        QFont::insertSubstitutions(yahei, text_fallbacks);
    if (!has(emoji) && has(QStringLiteral("Noto Color Emoji")))
        QFont::insertSubstitution(emoji, QStringLiteral("Noto Color Emoji"));
}

void apply_app_font()
{
    QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei"), 11));
}

} // namespace vexlo
