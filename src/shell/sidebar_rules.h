// Rules of the sidebar's column management, kept apart from the widget so that they can be tested
// as tables: which columns are protected, the order columns are listed in, whether a module takes
// new columns, and moving a column up or down.
#pragma once

#include "core/nav_model.h"

#include <QString>
#include <QStringList>

namespace vexlo {

// Per-module limit of columns.
constexpr int MAX_COLUMNS = 10;
// The name of the about column, always listed last.
extern const char *const ABOUT_COLUMN_NAME;
// The bookmark column, whose context menu offers import and export.
extern const char *const BOOKMARK_COLUMN_NAME;

// Names that are protected whatever their record says.
const QStringList &protected_names();
bool is_protected_name(const QString &name);
// Protected by name or by the record's `protected` flag.
bool is_protected(const NavItem &nav);

// Columns of `module` in sidebar order: by (name is the about column, order); ties keep list order.
QList<NavItemPtr> module_columns(const QList<NavItemPtr> &all, const QString &module);
// A module with any protected column takes no new columns.
bool module_closed(const QList<NavItemPtr> &all, const QString &module);
// True when a column may be added to `module` now (not closed, fewer than MAX_COLUMNS columns).
bool can_add_column(const QList<NavItemPtr> &all, const QString &module);

// True when column `id` may be deleted: it is not protected and its module keeps another column
// (a module without columns would leave the window with nothing to show).
bool can_delete_column(const QList<NavItemPtr> &all, const QString &id);
// The message of the undo toast after deleting the column.
QString deleted_column_text(const NavItem &nav);

// Moves column `id` one place up (direction -1) or down (+1) within its module. On success the
// module's columns are renumbered 0, 1, 2 … (the about column gets 999) and `all` becomes the other
// modules' columns in their previous sequence followed by this module's columns; returns true.
// Returns false and changes nothing when the move is not allowed: the column's name is protected,
// the target lies outside the module, or the column at the target has a protected name or is the
// about column.
bool move_column(QList<NavItemPtr> &all, const QString &id, int direction);

// What a column button shows: the label text and, when the icon is an existing image file, its
// absolute path (else empty).
struct ColumnLabel
{
    QString text;
    QString icon_file;
};
ColumnLabel column_label(const NavItem &nav);

// Text of the add entry of a column's menu for a module that has `count` columns.
QString add_entry_text(int count);
// The add entry for `module` as it can be used now: the count while columns can be added, else
// why not ("此模块禁止添加栏目" for a module with protected columns, the limit when it is full).
QString add_entry_text(const QList<NavItemPtr> &all, const QString &module);

} // namespace vexlo
