// The page of an ordinary column: its name as a heading, a bar of up to MAX_TABS tabs and the items
// of the selected tab as cards in a wrapping grid. Tabs and items are added, edited, moved and
// removed here on the column's live record, and every change is saved at once.
#pragma once

#include "content_page_logic.h"
#include "core/nav_model.h"
#include "shell/page_registry.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;

namespace vexlo {

class ContentItemDialog;
class ContentPageJobs;
class ContentTabDialog;
class FlowLayout;
class ToolCard;

class ContentPage : public QWidget
{
    Q_OBJECT
public:
    explicit ContentPage(const NavItemPtr &nav, QWidget *parent = nullptr);
    ~ContentPage() override;

    NavItemPtr nav() const { return m_nav; }
    // The column's tabs (the live list of the record), in order.
    const QList<TabPtr> &tabs() const { return m_nav->l3_tabs; }
    TabPtr current_tab() const;
    QString current_tab_id() const { return m_current_tab; }
    // "icon" or "cover".
    QString view_mode() const { return m_view_mode; }

    // What is on screen.
    QLabel *heading() const { return m_heading; }
    QList<QPushButton *> tab_buttons() const { return m_tab_buttons; }
    QPushButton *add_tab_button() const { return m_add_tab_button; }
    QPushButton *view_toggle_button() const { return m_view_button; }
    QList<ToolCard *> cards() const;
    ToolCard *card_for(const QString &item_id) const;
    // The "＋" tile after the cards; null without a current tab.
    QPushButton *add_tile() const { return m_add_tile; }
    FlowLayout *grid_layout() const { return m_flow; }

    // Tab operations. Each saves and rebuilds the tab bar (the first tab becomes current and the
    // view returns to icon mode) and the grid.
    TabPtr add_tab(const QString &name, const QString &memo = QString());
    bool rename_tab(const QString &tab_id, const QString &name);
    bool set_tab_memo(const QString &tab_id, const QString &memo);
    // Removes the tab with its items at once and offers to undo it for a while (a toast).
    bool remove_tab(const QString &tab_id);
    bool move_tab(const QString &tab_id, int step);
    void select_tab(const QString &tab_id);
    void toggle_view_mode();

    // Item operations on the current tab's items. Each saves and rebuilds the grid.
    bool move_item(const QString &item_id, int step);
    bool move_item_to_tab(const QString &item_id, const QString &tab_id);
    // Removes the item at once and offers to undo it for a while (a toast).
    bool remove_item(const QString &item_id);
    void open_item(const QString &item_id);
    // Fetches a website item's icon in the background; when one is found the item's icon_path and
    // icon_url are set to it and the configuration is saved.
    void fetch_item_icon(const QString &item_id);

    // Dialogs, opened without blocking; null when they cannot open (no tab, tab bar full, ...).
    ContentTabDialog *open_add_tab_dialog();
    ContentItemDialog *open_item_dialog(const QString &content_type, const ItemPtr &edit = nullptr);
    QWidget *open_rename_dialog(const QString &tab_id);
    QWidget *open_memo_dialog(const QString &tab_id);
    // Stores an accepted dialog's draft: the file work runs in the background, then the item is
    // added to the tab `tab_id` (or the edited live record is updated), saved and shown.
    void store_item(const ItemDraft &draft, const QString &tab_id, const ItemPtr &edit = nullptr);

    // The menus of the page, built but not shown (the caller pops them up). Null where the page
    // offers no menu (no current tab, unknown id).
    QMenu *build_tab_menu(const QString &tab_id);
    QMenu *build_item_menu(const QString &item_id);
    QMenu *build_type_menu();
    QMenu *build_grid_menu();

    // Writes the tab list into the column's record (and the store's record of the same id) and
    // saves the configuration. A failure is shown to the user and returns false.
    bool save();

    // Optional page operations used by the shell.
    Q_INVOKABLE void filter_by_text(const QString &text);
    Q_INVOKABLE void highlight_tool(const QString &item_id);
    // Shows the tab `tab_id` (when it is not the current one) and highlights the item there.
    Q_INVOKABLE void select_item_by_id(const QString &tab_id, const QString &item_id);
    Q_INVOKABLE void refresh_theme();
    // The column's record was changed from outside the page (bookmarks imported, icons fetched):
    // shows its tabs and items again, staying on the tab shown while it exists.
    Q_INVOKABLE void reload();
    // True while an accepted dialog's files are being copied: the window keeps the page until the
    // item is stored.
    Q_INVOKABLE bool is_busy() const { return m_storing > 0; }

Q_SIGNALS:
    // A dialog's item has been stored (or `ok` false: abandoned, e.g. a file copy failed).
    void item_stored(const QString &item_id, bool ok);
    // A background icon fetch for an item has ended.
    void item_icon_fetched(const QString &item_id, bool found);

private:
    void build_ui();
    void rebuild_tab_bar();
    // The same for a record changed from outside: the view mode stays as the user chose it.
    void rebuild_tab_bar_keeping_view();
    void rebuild_grid();
    void apply_styles();
    void style_tab_button(QPushButton *b) const;
    void after_tab_change();
    void restore_tab(const TabPtr &tab, int index);
    void restore_item(const QString &tab_id, const ItemPtr &item, int index);
    void popup(QMenu *menu, const QPoint &global_pos);
    QMenu *new_menu(const QString &title = QString());
    void fill_type_menu(QMenu *menu);

    NavItemPtr m_nav;
    QString m_current_tab;
    QString m_view_mode = QStringLiteral("icon");
    QString m_filter;
    ContentPageJobs *m_jobs = nullptr;
    int m_storing = 0; // store_item jobs whose result has not been handled

    QLabel *m_heading = nullptr;
    QHBoxLayout *m_tab_bar = nullptr;
    QFrame *m_line = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_grid = nullptr;
    FlowLayout *m_flow = nullptr;
    QList<QPushButton *> m_tab_buttons;
    QPushButton *m_add_tab_button = nullptr;
    QPushButton *m_view_button = nullptr;
    QPushButton *m_add_tile = nullptr;
    QList<QPointer<ToolCard>> m_cards;
    QPointer<QMenu> m_open_menu;
};

// Registers the content page as the constructor of ordinary columns (PageKind::Content). Called by
// the application at start-up; inline so that only the caller links the shell's registry.
inline void register_content_page()
{
    register_page(PageKind::Content, [](const NavItemPtr &nav, MainWindow *, QWidget *parent) -> QWidget * {
        return new ContentPage(nav, parent);
    });
}

} // namespace vexlo
