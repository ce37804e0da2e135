// The six content types of library items, their default covers, and how an item is opened:
// programs and tool scripts are started, websites go to the browser, texts, galleries and media
// files open in their viewers.
#pragma once

#include "core/nav_model.h"

#include <QList>
#include <QString>
#include <QStringList>

class QDialog;
class QMessageBox;
class QWidget;

namespace vexlo {

struct TypeDef
{
    QString key;           // content_type: "tool", "website", "text", "gallery", "video", "music"
    QString name;          // shown in dialog titles: "工具", "网站", ...
    QString icon;          // becomes the item's icon_text
    QString default_cover; // file name in "<box>/resources/defaults", empty when the type has none
};

// The six types in menu order: tool, website, text, gallery, video, music.
const QList<TypeDef> &TYPE_DEFS();
// The definition of `content_type`, or null for an unknown type.
const TypeDef *find_type_def(const QString &content_type);
// The definition of `content_type`, the tool's for an unknown type.
const TypeDef &type_def_or_tool(const QString &content_type);

// Absolute path of the type's default cover, generating the three cover images first when any is
// missing; empty for types without one. Needs a QGuiApplication (the covers are drawn with text).
QString get_default_cover(const QString &content_type);
// Creates "<box>/icons" and "<box>/resources/defaults" and draws the missing default covers.
bool ensure_default_covers();

// The file a tool item starts: its path (relative paths from the box directory), or, when that is
// not a file, the first existing compiled-script alternative in the box directory. Empty when none.
QString resolve_tool_path(const QString &path);
// True for ".py", ".pyw" and ".pyc" (any case): started through the program's own executable in
// tool mode.
bool is_tool_script(const QString &path);
// Starts the tool item's program or script detached, with an argument list. False when there is no
// file to start or the start failed (callers do not report it).
bool launch_tool(const Item &item);

// Tells the user that the tool item's file is gone ("文件不存在: " + path, as for media items)
// and offers "重新选择文件…": a file dialog whose choice becomes the item's path (relink_tool).
// The box is shown, not exec'd; it deletes itself when closed.
QMessageBox *report_missing_tool(const ItemPtr &item);
// Points the tool item at `file` and saves the configuration. False when `file` is not a file.
bool relink_tool(const ItemPtr &item, const QString &file);

// The address a website item opens: empty when the url is empty; "https://" in front unless it
// starts with "http"; empty when the result is not an http/https address.
QString website_address(const QString &url);

// Opens the item as its type requires. Unknown types do nothing; a tool whose file is gone is
// reported (report_missing_tool), one that fails to start fails silently. `item` is the live
// record: the text viewer edits its `content`.
void open_content(const ItemPtr &item);

// The viewers. Each returns at once (dialogs are shown, never exec'd); the dialogs have no parent
// and delete themselves when closed. Null when nothing was opened.
QDialog *open_text_viewer(const ItemPtr &item);
QDialog *open_gallery_viewer(const ItemPtr &item);
// Opens the item's file with the desktop's default handler; tells the user when it is missing.
// `kind` is "video" or "music". False when nothing was opened.
bool open_media_viewer(const ItemPtr &item, const QString &kind);

// The image files of a gallery's image_paths: entries split at ";" (trimmed, empty ones dropped);
// a folder stands for its image files (.png .jpg .jpeg .gif .bmp .webp, any case; not its
// subfolders) sorted by file name; an existing file stands for itself; anything else is dropped.
QStringList gallery_image_files(const QString &image_paths);

} // namespace vexlo
