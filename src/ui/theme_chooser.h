// The theme chooser of the settings dialog: lists the style sheets of the style folder, preselects
// the stored theme and, when the dialog is accepted, stores and applies the chosen one.
#pragma once

#include "theme.h"

#include <QComboBox>

namespace vexlo {

class ConfigManager;

class ThemeChooser : public QComboBox
{
    Q_OBJECT
public:
    explicit ThemeChooser(const QString &stored, QWidget *parent = nullptr);

    // The value to store for the selected entry (empty when the list is empty).
    QString selected_value() const;
    QString selected_path() const;
    // Selects the entry for a stored `theme` value, as the constructor does.
    void select_stored(const QString &stored);
    // Stores the selected theme as `theme` in `config` (not saved: the dialog saves all its values
    // together) and applies it application-wide at once. Returns false when the sheet is missing.
    bool apply_selection(ConfigManager &config);

private:
    QList<ThemeInfo> m_themes;
};

} // namespace vexlo
