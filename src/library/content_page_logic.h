// Rules of the content page that need no window: the tab limit and tab order, tab and item edits
// on the live records, and how the fields of a filled-in item dialog become a stored item (file
// copies into the dated user folders, typed text saved as a file). Runs without widgets; the item
// finishing step does disk work and is meant for a worker thread.
#pragma once

#include "core/nav_model.h"

#include <QList>
#include <QString>

namespace vexlo {

constexpr int MAX_TABS = 10;

// Sorts the list by `order` (stable) and renumbers the tabs 0, 1, 2, ... so that list position,
// `order` and the tab bar agree. Every tab operation below starts with this.
void normalise_tab_order(QList<TabPtr> &tabs);

bool can_add_tab(const QList<TabPtr> &tabs);
// Appends a tab with a new "l3-" id, the trimmed name and memo and `order` = the number of tabs
// before it. Null (nothing added) when the list is full or the trimmed name is empty.
TabPtr add_tab(QList<TabPtr> &tabs, const QString &name, const QString &memo);
// A non-empty trimmed name replaces the old one. False when nothing changed.
bool rename_tab(Tab &tab, const QString &name);
void set_tab_memo(Tab &tab, const QString &memo);
// Removes the tab (with all its items). False when the id is unknown.
bool remove_tab(QList<TabPtr> &tabs, const QString &tab_id);
// Puts a removed tab back at list position `index` (clamped), with its items as they were, and
// renumbers the orders by position. False (nothing changed) when a tab of that id is present.
bool restore_tab(QList<TabPtr> &tabs, const TabPtr &tab, int index);
// Swaps the tab with its neighbour (`step` -1 = left, +1 = right). False at either end or when the
// id is unknown.
bool move_tab(QList<TabPtr> &tabs, const QString &tab_id, int step);
TabPtr find_tab(const QList<TabPtr> &tabs, const QString &tab_id);

// Caption of a tab button: the first 8 characters and "…" when the name is longer.
QString tab_caption(const QString &name);
// The full name, plus a line "备注: <memo>" when the tab has a note.
QString tab_tooltip(const Tab &tab);

int item_index(const Tab &tab, const QString &item_id);
// Swaps the item with its neighbour in the tab (`step` -1 = up, +1 = down); false at the ends.
bool move_item(Tab &tab, const QString &item_id, int step);
bool remove_item(Tab &tab, const QString &item_id);
// Puts a removed item back at position `index` (clamped). False when an item of that id is present.
bool restore_item(Tab &tab, const ItemPtr &item, int index);
// The messages of the undo toast after a deletion.
QString deleted_tab_text(const Tab &tab);
QString deleted_item_text(const Item &item);
// Takes the item out of `from` and appends it to `to`. False when it is not in `from` or the two
// are the same tab.
bool move_item_to_tab(Tab &from, Tab &to, const QString &item_id);
// The item with that id in any tab, and the tab that holds it.
ItemPtr find_item(const QList<TabPtr> &tabs, const QString &item_id, TabPtr *owner = nullptr);
// True when another item of the tab (not `except_id`) already has this (trimmed) name.
bool name_taken(const Tab &tab, const QString &name, const QString &except_id = QString());
// Live filter: everything matches an empty text, otherwise a case-insensitive substring of the name,
// or for Latin letters its pinyin (full or initials, see core/pinyin.h).
bool item_matches_filter(const Item &item, const QString &text);

// The fields of the add/edit dialog once accepted.
struct ItemDraft
{
    QString id; // the edited item's id; empty when adding
    QString content_type;
    QString name;
    QString memo;
    QString icon_text;
    QString cover; // becomes icon_path
    QString path;
    QString url;
    QString icon_url;
    QString text;        // the text field of a text item
    QString text_source; // the file loaded into the text field, if any
    QString image_paths;
    bool copy_files = false; // gallery, video, music: copy the files into the box
};

struct FinishedItem
{
    bool ok = false;
    QString error; // why the result was abandoned
    Item item;     // all eleven keys, no extra keys
};

// Turns an accepted draft into the stored item. `date_tag` (yyyyMMdd) names the dated folders
// "用户视频", "用户音乐", "用户图片", "用户文本" of the box directory:
// - video/music with copying on: the file is copied there (a file already there with the same
//   name and size is reused, another one gets a free name); a failed copy abandons the result;
// - gallery with copying on: files are copied likewise, folders kept, other entries dropped; when
//   nothing remains or a copy fails the original text is kept;
// - text: a loaded file that still exists is the content; typed text (not a file path) is written
//   to "用户文本/<date>/<name>.txt" (a free name, never over another file) and that path becomes the
//   content; when writing fails the text itself stays.
// A new item gets an "it-" id.
FinishedItem finish_item(const ItemDraft &draft, const QString &date_tag);

// Copies `src` into `folder` under its own file name. A file of that name and size already there is
// taken as the same file; another one makes the copy take the next free "<base>_<n><ext>" name.
// Empty on failure, with `error` set.
QString copy_into_folder(const QString &src, const QString &folder, QString *error = nullptr);
// "<folder>/<base><ext>", or "<folder>/<base>_2<ext>", ... when taken.
QString free_file_name(const QString &folder, const QString &base, const QString &ext);

// Copies every field of `from` (all eleven keys) into the live record and drops its unknown keys.
void assign_item(Item &target, const Item &from);

} // namespace vexlo
