// The home column: the user's widgets in wrapping cards with a tile to add more, and below them the
// bookmarks as small cards with a tile to add one. Every change is stored in the home column's
// live records and saved at once.
#pragma once

#include "core/nav_model.h"
#include "home_model.h"

#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QFrame;

namespace vexlo {

class AddWidgetDialog;
class BookmarkCard;
class BookmarkDialog;
class ConfigManager;
class FlowLayout;
class WidgetCard;

class HomePage : public QWidget
{
    Q_OBJECT
public:
    HomePage(NavItemPtr nav, ConfigManager &config, QWidget *parent = nullptr);
    ~HomePage() override;

    const NavItemPtr &nav() const { return m_nav; }
    // The widget cards currently shown (the theme refresh reaches each widget through them).
    const QList<WidgetCard *> &widget_cards() const { return m_cards; }
    QList<BookmarkCard *> bookmark_cards() const;
    // The current add tiles: the widget tile, then the bookmark tile.
    QList<QPushButton *> add_tiles() const;
    QPushButton *widget_add_tile() const { return m_widget_tile; }
    QPushButton *bookmark_add_tile() const { return m_bookmark_tile; }
    FlowLayout *widget_area() const { return m_widget_flow; }
    FlowLayout *bookmark_area() const { return m_bookmark_flow; }

    // Invokable: the window reaches it by name after a theme change.
    Q_INVOKABLE void refresh_theme();
    // True while a widget on the page (or its enlarged view) has work under way: the window keeps
    // the page through a rebuild until that work has ended.
    Q_INVOKABLE bool is_busy() const;
    void rebuild_widgets();
    void rebuild_bookmarks();

    // Puts a kind on the page (a hidden record of it comes back with its settings). False for an
    // unregistered kind.
    bool add_widget(const QString &type_name);
    // Takes the card off the page and hides every record of its kind.
    void remove_widget(WidgetCard *card);

    BookmarkPtr add_bookmark(const BookmarkFields &fields, BookmarkError *error = nullptr);
    BookmarkError edit_bookmark(const QString &id, const BookmarkFields &fields);
    bool remove_bookmark(const QString &id);
    // Stores `file` as the bookmark's custom icon and shows it on its card; the stored path, or
    // empty on failure.
    QString update_bookmark_icon(const QString &id, const QString &file);
    // The same with the copy on a worker thread (what "更新图标" uses).
    void update_bookmark_icon_async(const QString &id, const QString &file);

    AddWidgetDialog *open_add_widget_dialog();
    QWidget *open_widget_settings(WidgetCard *card);
    BookmarkDialog *open_add_bookmark_dialog();
    BookmarkDialog *open_edit_bookmark_dialog(const QString &id);

    // False when the last save failed (the user was told).
    bool last_save_ok() const { return m_last_save_ok; }

private:
    bool save();
    QString message_title() const;
    void show_warning(const QString &text);
    void style_tiles();
    void ask_bookmark_icon(BookmarkCard *card);

    NavItemPtr m_nav;
    ConfigManager &m_config;
    QWidget *m_widget_host = nullptr;
    QWidget *m_bookmark_host = nullptr;
    FlowLayout *m_widget_flow = nullptr;
    FlowLayout *m_bookmark_flow = nullptr;
    QFrame *m_separator = nullptr;
    QList<WidgetCard *> m_cards;
    QPointer<QPushButton> m_widget_tile;
    QPointer<QPushButton> m_bookmark_tile;
    bool m_last_save_ok = true;
};

// Registers the home page constructor with the page routing, and the widget kinds of this folder.
void register_home_page();

} // namespace vexlo
