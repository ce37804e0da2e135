// Widget and bookmark rules of the home column.
#include "home_model.h"

#include "core/text_utils.h"

#include "core/ids.h"
#include "widget_registry.h"

#include <algorithm>

namespace vexlo {

// Decides which widget records and bookmarks the home column holds and in what order, working
// directly on the lists it is given. The stored `order` number ranks both: new or returning
// widgets get one above the highest, and sorting is stable so ties keep their list order. Widgets
// are hidden by flag and keep their record, whereas removed bookmarks leave the list. Nothing here
// saves or redraws; the caller does that after a change.
void sort_widget_records(QList<WidgetRecordPtr> &records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const WidgetRecordPtr &a, const WidgetRecordPtr &b) { return a->order < b->order; });
}

QList<WidgetRecordPtr> shown_widget_records(const QList<WidgetRecordPtr> &records,
                                            const WidgetRegistry &registry)
{
    QList<WidgetRecordPtr> out;
    for (const WidgetRecordPtr &r : records)
        if (r && r->visible && registry.contains(r->type))
            out.append(r);
    return out;
}

bool widget_kind_shown(const QList<WidgetRecordPtr> &records, const QString &type_name)
{
    return std::any_of(records.begin(), records.end(),
                       [&](const WidgetRecordPtr &r) { return r && r->visible && r->type == type_name; });
}

int highest_widget_order(const QList<WidgetRecordPtr> &records)
{
    int top = -1;
    for (const WidgetRecordPtr &r : records)
        if (r)
            top = std::max(top, r->order);
    return top;
}

WidgetRecordPtr show_widget_kind(QList<WidgetRecordPtr> &records, const QString &type_name)
{
    if (type_name.isEmpty())
        return nullptr;
    // All records are searched for a visible one before any hidden one is revived, so a hidden
    // duplicate earlier in the list cannot put the kind on the page twice.
    for (const WidgetRecordPtr &r : records)
        if (r && r->visible && r->type == type_name)
            return r;
    // Hidden records count too: orders 0, 1 and a hidden 4 give 5, and an empty list gives -1 + 1
    // = 0.
    const int next = highest_widget_order(records) + 1;
    for (const WidgetRecordPtr &r : records) {
        if (r && r->type == type_name) {
            r->visible = true;
            r->order = next;
            return r;
        }
    }
    auto r = std::make_shared<WidgetRecord>();
    r->id = new_id(QStringLiteral("w-"));
    r->type = type_name;
    r->visible = true;
    r->order = next;
    records.append(r);
    return r;
}

int hide_widget_kind(QList<WidgetRecordPtr> &records, const QString &type_name)
{
    int changed = 0;
    for (const WidgetRecordPtr &r : records) {
        if (r && r->type == type_name && r->visible) {
            r->visible = false;
            ++changed;
        }
    }
    return changed;
}

QList<BookmarkPtr> sorted_bookmarks(const QList<BookmarkPtr> &bookmarks)
{
    QList<BookmarkPtr> out;
    // Null entries are dropped before the sort, because the comparison dereferences both sides.
    for (const BookmarkPtr &b : bookmarks)
        if (b)
            out.append(b);
    std::stable_sort(out.begin(), out.end(),
                     [](const BookmarkPtr &a, const BookmarkPtr &b) { return a->order < b->order; });
    return out;
}

BookmarkPtr find_bookmark(const QList<BookmarkPtr> &bookmarks, const QString &id)
{
    for (const BookmarkPtr &b : bookmarks)
        if (b && b->id == id)
            return b;
    return nullptr;
}

bool bookmark_name_taken(const QList<BookmarkPtr> &bookmarks, const QString &name)
{
    // Only the asked name is trimmed; stored names are compared as they are, with case. " Docs "
    // matches "Docs" but not "docs".
    const QString n = name.trimmed();
    return std::any_of(bookmarks.begin(), bookmarks.end(),
                       [&](const BookmarkPtr &b) { return b && b->name == n; });
}

namespace {
BookmarkError check_fields(const BookmarkFields &f)
{
    if (f.name.trimmed().isEmpty())
        return BookmarkError::MissingName;
    if (f.url.trimmed().isEmpty())
        return BookmarkError::MissingUrl;
    return BookmarkError::None;
}
} // namespace

BookmarkPtr add_bookmark(QList<BookmarkPtr> &bookmarks, const BookmarkFields &fields, BookmarkError *error)
{
    BookmarkError e = check_fields(fields);
    // The first failure wins: a missing name or address is reported before a duplicate name.
    if (e == BookmarkError::None && bookmark_name_taken(bookmarks, fields.name))
        e = BookmarkError::DuplicateName;
    // The result is written on success as well, so a caller may reuse a variable that holds an
    // older error.
    if (error)
        *error = e;
    if (e != BookmarkError::None)
        return nullptr;
    auto b = std::make_shared<Bookmark>();
    b->id = new_id(QStringLiteral("bm-"));
    b->name = fields.name.trimmed();
    b->url = with_default_scheme(fields.url);
    b->memo = fields.memo.trimmed();
    b->icon_path = fields.icon_path.trimmed();
    // New bookmarks share this order, so the stable sort lists them in the order they were added,
    // behind those with a lower value.
    b->order = 999;
    bookmarks.append(b);
    return b;
}

BookmarkError edit_bookmark(Bookmark &bookmark, const BookmarkFields &fields)
{
    // The checks run before the first assignment, so a refused edit leaves the bookmark untouched.
    const BookmarkError e = check_fields(fields);
    if (e != BookmarkError::None)
        return e;
    bookmark.name = fields.name.trimmed();
    bookmark.url = with_default_scheme(fields.url);
    bookmark.memo = fields.memo.trimmed();
    bookmark.icon_path = fields.icon_path.trimmed();
    return BookmarkError::None;
}

bool remove_bookmark(QList<BookmarkPtr> &bookmarks, const QString &id)
{
    for (int i = 0; i < bookmarks.size(); ++i) {
        if (bookmarks.at(i) && bookmarks.at(i)->id == id) {
            // Returning right after the removal avoids going on with an index that no longer fits
            // the shortened list; only the first match goes.
            bookmarks.removeAt(i);
            return true;
        }
    }
    return false;
}

} // namespace vexlo
