// The home column's rules without widgets: which widget records are shown and in what order, how a
// kind is added, hidden and shown again, and how bookmarks are added, edited and removed. The home
// page applies these to the live records and saves.
#pragma once

#include "core/nav_model.h"

#include <QList>
#include <QString>

namespace vexlo {

class WidgetRegistry;

// Sorts by `order`, keeping the stored order of equal values.
void sort_widget_records(QList<WidgetRecordPtr> &records);
// The records the page shows, in list order: visible and of a registered kind.
QList<WidgetRecordPtr> shown_widget_records(const QList<WidgetRecordPtr> &records,
                                            const WidgetRegistry &registry);
// True when a visible record of that kind exists.
bool widget_kind_shown(const QList<WidgetRecordPtr> &records, const QString &type_name);
// The highest `order` of all records, or -1 when there are none.
int highest_widget_order(const QList<WidgetRecordPtr> &records);
// Puts a kind on the page: the first hidden record of that kind becomes visible again (keeping its
// settings), otherwise a new record is appended; either way it goes last (highest order + 1).
// A kind that is already shown is left alone and its record returned.
WidgetRecordPtr show_widget_kind(QList<WidgetRecordPtr> &records, const QString &type_name);
// Hides every record of that kind (records and their settings stay). Returns how many changed.
int hide_widget_kind(QList<WidgetRecordPtr> &records, const QString &type_name);

// Bookmarks in ascending `order`, equal values in stored order.
QList<BookmarkPtr> sorted_bookmarks(const QList<BookmarkPtr> &bookmarks);
BookmarkPtr find_bookmark(const QList<BookmarkPtr> &bookmarks, const QString &id);
bool bookmark_name_taken(const QList<BookmarkPtr> &bookmarks, const QString &name);

struct BookmarkFields
{
    QString name;
    QString url;
    QString memo;
    QString icon_path;
};

enum class BookmarkError { None, MissingName, MissingUrl, DuplicateName, NotFound };

// Appends a new bookmark (trimmed fields, default scheme, order 999). Refused without a name or an
// address, or when a bookmark already has that name.
BookmarkPtr add_bookmark(QList<BookmarkPtr> &bookmarks, const BookmarkFields &fields,
                         BookmarkError *error = nullptr);
// Replaces name, address, note and icon of a bookmark. Names are not checked for duplicates.
BookmarkError edit_bookmark(Bookmark &bookmark, const BookmarkFields &fields);
bool remove_bookmark(QList<BookmarkPtr> &bookmarks, const QString &id);

} // namespace vexlo
