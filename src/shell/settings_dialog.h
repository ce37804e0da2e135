// The settings dialog: theme, click mode, music source, autostart, close to tray and the media
// cache switches, plus the cache progress report and the manual cache clean-up.
#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QComboBox;
class QSpinBox;
class QTextEdit;
class QTimer;
class QVBoxLayout;

namespace vexlo {

class ConfigManager;
class ThemeChooser;

// Going back to the version before the last self-update: the row's description (empty: there is
// nothing to go back to) and what the button starts (an error text, or empty when the program is
// about to quit for it). The updater provides it; the settings only show it.
struct RollbackOffer
{
    QString description;
    std::function<QString()> start;
};
void set_rollback_offer_provider(std::function<RollbackOffer()> provider);

class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // `apply_autostart` writes or deletes the autostart entry for the stored `autostart` value.
    SettingsDialog(ConfigManager &config, QString box_dir, std::function<void()> apply_autostart,
                   QWidget *parent = nullptr);

    // Stores every control in the documented order and saves (what OK does).
    void store();
    // After an import wrote the box's configuration: reloads the live store from disk, shows the
    // imported values in the controls, applies the imported theme and autostart choice, and emits
    // data_imported().
    void take_imported_data();

    QComboBox *click_mode_box() const { return m_click; }
    QComboBox *music_box() const { return m_music; }
    QCheckBox *autostart_box() const { return m_autostart; }
    QCheckBox *tray_box() const { return m_tray; }
    QCheckBox *precache_box() const { return m_precache; }
    QCheckBox *monitor_box() const { return m_monitor; }
    QSpinBox *threshold_box() const { return m_threshold; }
    QCheckBox *notify_box() const { return m_notify; }
    QCheckBox *autoclean_box() const { return m_autoclean; }
    ThemeChooser *theme_chooser() const { return m_theme; }

    // Opens the cache and transcode progress report (non-blocking; refreshed every 2 s).
    QDialog *open_progress_report();
    // Starts the manual clean-up: an information box when nothing is cached, else the question.
    QDialog *start_manual_cleanup();

Q_SIGNALS:
    // Another theme is about to be applied application-wide.
    void theme_about_to_change();
    // The chosen theme was applied (pages with their own colours refresh on it).
    void theme_applied();
    // Data were imported and the configuration store was reloaded from disk.
    void data_imported();

private:
    // The "数据迁移" row: export of all data and import (see transfer/transfer_dialogs.h).
    void add_data_transfer_row(QVBoxLayout *lay);
    // "回退到上一版本" while the last update's backup exists.
    void add_rollback_row(QVBoxLayout *lay);
    // Sets every control from the configuration store.
    void load_fields();

    ConfigManager &m_config;
    QString m_box;
    std::function<void()> m_apply_autostart;
    ThemeChooser *m_theme = nullptr;
    QComboBox *m_click = nullptr;
    QComboBox *m_music = nullptr;
    QCheckBox *m_autostart = nullptr;
    QCheckBox *m_tray = nullptr;
    QCheckBox *m_precache = nullptr;
    QCheckBox *m_monitor = nullptr;
    QSpinBox *m_threshold = nullptr;
    QCheckBox *m_notify = nullptr;
    QCheckBox *m_autoclean = nullptr;
};

} // namespace vexlo
