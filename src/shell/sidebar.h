// The list of the active module's columns, with column management: add, rename, icon, note, move,
// protection of special columns, and bookmark import/export for the bookmark column. Every dialog
// here is opened without a nested event loop, so background work goes on while it is shown.
#pragma once

#include "core/nav_model.h"

#include <QMap>
#include <QPair>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>

class QVBoxLayout;
class QPushButton;
class QMenu;
class QThread;

namespace vexlo {

class ConfigManager;

class Sidebar : public QWidget
{
    Q_OBJECT
public:
    explicit Sidebar(ConfigManager &config, QWidget *parent = nullptr);
    ~Sidebar() override;

    // Makes `module` the current module and rebuilds the buttons for its columns.
    void show_module(const QString &module);
    // Checks the button of column `id` only, without signals.
    void set_active_nav(const QString &id);
    QString current_module() const { return m_module; }
    // Column buttons by nav id (the search page unchecks them all).
    const QMap<QString, QPushButton *> &buttons() const { return m_buttons; }
    // Puts `w` (the account bar) at the foot of the sidebar; the sidebar takes ownership.
    void set_footer_widget(QWidget *w);

    // The menus of a column button and of the empty area, as they would be shown (tests inspect them).
    // The caller owns the menu; null when the column has no menu (a protected column).
    QMenu *build_column_menu(const QString &id);
    QMenu *build_area_menu();

    // Operations behind the menu entries. Those taking user input open a dialog and act on OK.
    void request_add();
    void request_rename(const QString &id);
    void request_icon(const QString &id);
    void request_note(const QString &id);
    void move(const QString &id, int direction);
    // Deletes the column with its tabs and items at once and offers to undo it for a while (a
    // toast). False when the column may not be deleted.
    bool remove_column(const QString &id);
    void request_import(const QString &id);
    void request_export(const QString &id, bool html);
    void fetch_all_icons(const QString &id);

    // Non-dialog halves of the operations above (dialogs call these on OK).
    void rename_column(const QString &id, const QString &name);
    bool set_column_icon(const QString &id, const QString &source_file);
    // The same with the copy on a worker thread (what the dialog uses); ends with column_icon_set.
    void set_column_icon_async(const QString &id, const QString &source_file);
    void set_column_note(const QString &id, const QString &note);
    // Imports a bookmark file into the column; returns the number of bookmarks added, -1 when the
    // file held none. Starts the icon jobs of the new websites.
    int import_bookmarks(const QString &id, const QString &file);
    // Starts one background batch that fetches website icons for the column.
    void start_icon_jobs(const QString &id, const QList<QPair<QString, QString>> &jobs);

Q_SIGNALS:
    void nav_clicked(const QString &id);
    void nav_renamed(const QString &id, const QString &name);
    void nav_added(const QString &name);
    // The column's record changed in a way its page may show (icon, note, imported bookmarks,
    // fetched website icons); already saved.
    void nav_changed(const QString &id);
    // The columns of `module` were reordered; already saved.
    void columns_reordered(const QString &module);
    // Column `id` was deleted (already saved); its page must go.
    void column_removed(const QString &id, const QString &module);
    // A deleted column is back (undo); already saved.
    void column_restored(const QString &id);
    // A background icon batch finished (tests and status displays).
    void icon_jobs_finished(const QString &id, int fetched);
    // A chosen column icon has been copied and set (or `ok` false: the copy failed).
    void column_icon_set(const QString &id, bool ok);

private:
    void rebuild();
    // Rebuilds the buttons keeping the checked one.
    void rebuild_keeping_check();
    void restore_column(const NavItemPtr &nav, int index);
    bool use_column_icon(const QString &id, const QString &target);
    void show_column_menu(const QString &id, const QPoint &global_pos);
    void show_info(const QString &text, bool warning = false);
    QString message_title() const;
    bool save();

    ConfigManager &m_config;
    QString m_module = QStringLiteral("首页");
    QVBoxLayout *m_list = nullptr;
    QVBoxLayout *m_root = nullptr;
    QMap<QString, QPushButton *> m_buttons;
    std::shared_ptr<std::atomic_bool> m_cancel;
    QList<QPointer<QThread>> m_jobs;
};

} // namespace vexlo
