// The navigation tree: columns (nav items) with tabs, items, bookmarks and widget records.
// Records are shared, live objects held by shared pointer: every page that holds a record edits
// the one in the configuration store. Each record keeps the JSON keys it does not know, so that
// they survive a load/save round trip.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <memory>

namespace vexlo {

struct Item;
struct Tab;
struct Bookmark;
struct WidgetRecord;
struct NavItem;
using ItemPtr = std::shared_ptr<Item>;
using TabPtr = std::shared_ptr<Tab>;
using BookmarkPtr = std::shared_ptr<Bookmark>;
using WidgetRecordPtr = std::shared_ptr<WidgetRecord>;
using NavItemPtr = std::shared_ptr<NavItem>;

// One card of a tab. Always written with all eleven keys.
struct Item
{
    QString id;
    QString content_type = QStringLiteral("tool");
    QString name;
    QString memo;
    QString icon_text;
    QString icon_path;
    QString path;
    QString url;
    QString icon_url;
    QString content;
    QString image_paths;
    QJsonObject extra;

    static ItemPtr from_json(const QJsonObject &o);
    QJsonObject to_json() const;
};

struct Tab
{
    QString id;
    QString name;
    QString memo;
    int order = 0;
    QList<ItemPtr> tools;
    QJsonObject extra;

    static TabPtr from_json(const QJsonObject &o);
    QJsonObject to_json() const;
};

struct Bookmark
{
    QString id;
    QString name;
    QString url;
    QString memo;
    QString icon_path;
    int order = 999;
    QJsonObject extra;

    static BookmarkPtr from_json(const QJsonObject &o);
    QJsonObject to_json() const;
};

// A home-page widget: id, type, order, visible; everything else is the widget's own settings,
// kept in `settings` and edited there by the widget.
struct WidgetRecord
{
    QString id;
    QString type;
    int order = 0;
    bool visible = true;
    QJsonObject settings;

    static WidgetRecordPtr from_json(const QJsonObject &o);
    QJsonObject to_json() const;
};

// One column of the sidebar. Optional arrays remember whether their key was present, so that a
// round trip neither adds nor drops keys.
struct NavItem
{
    QString id;
    QString name;
    QString module;
    int order = 0;
    QString icon = QStringLiteral("📄");
    QString type;       // "about" marks the about column
    QString page_type;  // which page renders the column; empty means the content page
    QString memo;
    bool is_protected = false;
    bool has_protected = false;
    QString remote_url;

    bool has_l3_tabs = false;
    QList<TabPtr> l3_tabs;
    bool has_widgets = false;
    QList<WidgetRecordPtr> widgets;
    bool has_bookmarks = false;
    QList<BookmarkPtr> bookmarks;
    bool has_posts = false;
    QJsonArray posts;
    QJsonObject extra;

    static NavItemPtr from_json(const QJsonObject &o);
    QJsonObject to_json() const;

    TabPtr find_tab(const QString &tab_id) const;
};

QList<NavItemPtr> nav_items_from_json(const QJsonArray &a);
QJsonArray nav_items_to_json(const QList<NavItemPtr> &items);

// Reads an integer that may arrive as a number or as a numeric string.
int json_int(const QJsonValue &v, int fallback = 0);
// Reads a string that may arrive as a number.
QString json_string(const QJsonValue &v, const QString &fallback = QString());
bool json_bool(const QJsonValue &v, bool fallback = false);

} // namespace vexlo
