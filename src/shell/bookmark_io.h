// Bookmark files of the bookmark column: readers for browser JSON exports, Netscape bookmark HTML
// and our own JSON export; writers for our JSON and Netscape HTML; merging read bookmarks into the
// column's tabs without duplicates; and bookkeeping of the website icons fetched for them.
#pragma once

#include "core/text_utils.h"

#include "core/nav_model.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace vexlo {

struct BookmarkEntry
{
    QString name;
    QString url;
    QString memo;
    bool operator==(const BookmarkEntry &o) const { return name == o.name && url == o.url && memo == o.memo; }
};

struct BookmarkFolder
{
    QString name;
    QList<BookmarkEntry> entries;
};

// Folder name given to bookmarks that come without one.
extern const char *const IMPORTED_FOLDER_NAME;

// Replaces HTML character references (named, decimal, hexadecimal) by their characters. Unknown or
// malformed references are left as they are.
QString decode_html_entities(const QString &text);
// Escapes &, <, > and " for HTML text and attribute values.
QString escape_html(const QString &text);

// JSON: an array of bookmarks, or an object holding one under "bookmarks", "items", "roots" or
// "children" (browser profiles: the children of "bookmark_bar", "other" or "synced"). Direct
// entries form the folder IMPORTED_FOLDER_NAME; a nested folder entry becomes a folder of its own
// (flattened). Invalid JSON gives nothing.
QList<BookmarkFolder> read_bookmarks_json(const QByteArray &data);
// Netscape bookmark HTML: folders by the <H3> headings they follow (nested folders flattened by
// position), links before the first heading in "书签". Names and addresses have their character
// references decoded. Text that is not valid UTF-8 gives nothing.
QList<BookmarkFolder> read_bookmarks_html(const QByteArray &data);
// Picks the reader by the file name (".html"/".htm" in any case → HTML, else JSON).
QList<BookmarkFolder> read_bookmark_file(const QString &path);

// Every item of every tab of the column, in order, as an export entry.
QList<BookmarkEntry> collect_bookmarks(const NavItem &column);
// JSON export: an array of {name, url, memo}, UTF-8, 2-space indentation.
QByteArray bookmarks_to_json(const QList<BookmarkEntry> &entries);
// Netscape HTML export, lines joined by "\n" without a final line feed; names and addresses escaped.
QByteArray bookmarks_to_html(const QList<BookmarkEntry> &entries);

// Display name of an imported bookmark: trimmed, cut to 13 characters plus "…" when longer than 14.
QString bookmark_display_name(const QString &name);

struct BookmarkImportResult
{
    int added = 0;
    int folders_read = 0;
    QList<QPair<QString, QString>> icon_jobs; // (address, name) of every added website
};

// Merges the folders into the column: a folder goes to the first tab of that name (a new tab when
// none); bookmarks whose (name, address) the column already holds are skipped, so importing the
// same file twice adds nothing.
BookmarkImportResult import_bookmark_folders(NavItem &column, const QList<BookmarkFolder> &folders);

// Icon jobs for the column's items that have an address but no icon file.
QList<QPair<QString, QString>> missing_icon_jobs(const NavItem &column);
// Records a fetched icon: in every tab, the first item whose trimmed address is `url` gets
// `icon_path` and `icon_url` set to `icon_file`. Returns the number of items changed.
int apply_fetched_icon(NavItem &column, const QString &url, const QString &icon_file);

} // namespace vexlo
