// The configuration store: settings and the navigation tree, loaded once from config/settings.json
// and config/nav_items.json and written back whole (atomically) after every change.
// Used from the GUI thread only.
#pragma once

#include "nav_model.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace vexlo {

// Default base addresses of the two web hosts: the local stand-in server started with the program.
extern const char *const DEFAULT_CONTENT_BASE;
extern const char *const DEFAULT_PRODUCT_BASE;

class ConfigManager
{
public:
    // `config_dir` holds the live files; `default_dirs` are searched in order for the packaged
    // defaults (settings_default.json, nav_items_default.json).
    ConfigManager(const QString &config_dir, const QStringList &default_dirs);

    // The process-wide store, loaded on first use from the box directory's config folder.
    static ConfigManager &instance();
    // Drops the process-wide store so that the next instance() loads again (tests only).
    static void reset_instance();

    // The live settings object (every key but nav_items). Edits stay in memory until save().
    QJsonObject &data() { return m_settings; }
    QJsonValue value(const QString &key) const { return m_settings.value(key); }
    void set_value(const QString &key, const QJsonValue &v) { m_settings.insert(key, v); }
    void remove_value(const QString &key) { m_settings.remove(key); }

    // Writes settings.json, then nav_items.json. A failure is reported on standard error and in the
    // crash log, leaves the previous files intact and returns false.
    bool save();

    QJsonArray modules() const;
    QString active_module() const;
    void set_active_module(const QString &name);
    QString click_mode() const;
    void set_click_mode(const QString &mode);
    QString music_source() const;
    void set_music_source(const QString &source);
    QString theme() const;
    void set_theme(const QString &theme);

    // A new list holding the live records: editing a record edits the store, editing the list does not.
    QList<NavItemPtr> nav_items() const { return m_nav; }
    void set_nav_items(const QList<NavItemPtr> &items);
    bool has_nav_items() const { return m_has_nav; }

    // Stored geometry as hex text, or an empty string when none is stored.
    QString window_geometry() const;
    void set_window_geometry(const QString &hex);
    bool window_maximized() const;
    void set_window_maximized(bool maximized);

    NavItemPtr get_nav(const QString &id) const;
    NavItemPtr get_home_nav() const;
    QList<WidgetRecordPtr> get_home_widgets() const;
    void set_home_widgets(const QList<WidgetRecordPtr> &widgets);
    QList<BookmarkPtr> get_home_bookmarks() const;
    void set_home_bookmarks(const QList<BookmarkPtr> &bookmarks);

    // Base addresses of the content server and the product site (no trailing slash).
    QString content_base() const;
    QString product_base() const;
    // Host name of the product site (with its port when it names one), used in message-box titles
    // and the tray tooltip.
    QString product_host() const;

    QString settings_path() const;
    QString nav_items_path() const;

    // The built-in settings object (with nav_items) used when no settings file can be used.
    static QJsonObject seed(const QString &product_base = QString::fromLatin1(DEFAULT_PRODUCT_BASE));
    static QJsonArray builtin_modules();

private:
    void load();
    QJsonValue read_default(const QString &name) const;
    void take_settings_object(const QJsonObject &o);
    // Moves the addresses derived from product_base at first start to its current value; true when
    // anything changed.
    bool follow_product_base();
    // Paths of the records that still name this box absolutely become relative to it; true when
    // anything changed.
    bool relativize_record_paths();
    void ensure_game_center();
    void ensure_video_zone();
    void ensure_wf_batch_tool();

    QString m_dir;
    QStringList m_default_dirs;
    QJsonObject m_settings;
    QList<NavItemPtr> m_nav;
    bool m_has_nav = false;
};

} // namespace vexlo
