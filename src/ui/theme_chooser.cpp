// Theme chooser combo box.
#include "theme_chooser.h"

#include "core/config_manager.h"

namespace vexlo {

ThemeChooser::ThemeChooser(const QString &stored, QWidget *parent) : QComboBox(parent)
{
    setObjectName(QStringLiteral("ThemeChooser"));
    // The built-in sheets are written first, so the listing below finds them even when the style
    // folder was empty.
    materialise_style_files(style_dir());
    m_themes = list_theme_files(style_dir());
    // Rows are added in list order, so a row index is also an index into m_themes; selected_value
    // and selected_path rely on that.
    for (const ThemeInfo &t : m_themes)
        addItem(t.display_name, t.short_name);
    if (!m_themes.isEmpty())
        setCurrentIndex(preselect_theme_index(m_themes, stored));
}

void ThemeChooser::select_stored(const QString &stored)
{
    if (!m_themes.isEmpty())
        setCurrentIndex(preselect_theme_index(m_themes, stored));
}

QString ThemeChooser::selected_value() const
{
    const int i = currentIndex();
    return i >= 0 && i < m_themes.size() ? m_themes.at(i).short_name : QString();
}

QString ThemeChooser::selected_path() const
{
    const int i = currentIndex();
    return i >= 0 && i < m_themes.size() ? m_themes.at(i).path : QString();
}

bool ThemeChooser::apply_selection(ConfigManager &config)
{
    const QString value = selected_value();
    if (value.isEmpty())
        return false;
    // The value is set before the sheet is applied, so it stays in config even when this returns
    // false.
    config.set_theme(value);
    return apply_style_file(selected_path(), value);
}

} // namespace vexlo
