// The content page: heading, tab bar, item grid, their menus and the operations behind them.
#include "content_page.h"

#include "content_page_item_dialog.h"
#include "content_page_jobs.h"
#include "content_page_tab_dialog.h"
#include "content_types.h"
#include "core/config_manager.h"
#include "core/paths.h"
#include "favicon.h"
#include "ui/action_toast.h"
#include "ui/flow_layout.h"
#include "ui/theme.h"
#include "ui/tool_card.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace vexlo {

namespace {

// Shows one navigation record as a heading, a row of tab buttons and a grid of cards, and turns
// clicks, menus and dialogs into changes to that record. An edit typically runs through a free
// function of the same name, then save(), then a rebuild of the bar or grid from the record.
// rebuild_tab_bar() resets the current tab and the view mode, and rebuild_grid() reads both, so
// the bar comes first. Copying files and fetching icons run as jobs in m_jobs, whose completions
// look the item up again before touching it. A deletion leaves the removed record in the closure
// of its undo toast.
const char *const HIGHLIGHT_STYLE =
    "vexlo--ToolCard { background: #FFEB3B; border: 2px solid #FF9800; border-radius: 8px; }";

// Takes every item out of a layout; widgets are hidden at once and destroyed once control is back
// in the event loop (a rebuild may be triggered from inside one of them).
void clear_layout(QLayout *layout)
{
    // takeAt() hands over the layout item but not the widget in it, which still belongs to its
    // parent, so the two are released separately.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

// Works on a copy, so the order of the record itself is untouched. Tabs with equal `order` keep
// their place in the record, which keeps the bar from shuffling between rebuilds.
QList<TabPtr> tabs_for_display(const QList<TabPtr> &tabs)
{
    QList<TabPtr> sorted = tabs;
    // Null entries have to go before the sort, because the comparison dereferences both sides.
    sorted.removeAll(TabPtr());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TabPtr &a, const TabPtr &b) { return a->order < b->order; });
    return sorted;
}

} // namespace

// A null `nav` is replaced by an empty record, so the other methods can use m_nav without a check.
// The widgets must exist before the bar is filled, and the bar chooses the tab whose items the
// grid shows.
ContentPage::ContentPage(const NavItemPtr &nav, QWidget *parent)
    : QWidget(parent), m_nav(nav ? nav : std::make_shared<NavItem>()), m_jobs(new ContentPageJobs(this))
{
    setObjectName(QStringLiteral("GenericTabPage"));
    build_ui();
    rebuild_tab_bar();
    rebuild_grid();
}

ContentPage::~ContentPage() = default;

// Creates the fixed frame of the page once. Tabs and cards are left to the two rebuild methods,
// which can run again and again on the layouts made here.
void ContentPage::build_ui()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_heading = new QLabel(QStringLiteral("  ") + m_nav->name, this);
    m_heading->setObjectName(QStringLiteral("ContentHeading"));
    QFont font(QStringLiteral("Microsoft YaHei"), 20);
    font.setBold(true);
    m_heading->setFont(font);
    root->addWidget(m_heading);

    m_tab_bar = new QHBoxLayout();
    m_tab_bar->setContentsMargins(16, 4, 16, 4);
    m_tab_bar->setSpacing(2);
    root->addLayout(m_tab_bar);

    auto *line_row = new QHBoxLayout();
    line_row->setContentsMargins(16, 0, 16, 0);
    m_line = new QFrame(this);
    m_line->setObjectName(QStringLiteral("ContentLine"));
    m_line->setFixedHeight(1);
    line_row->addWidget(m_line);
    root->addLayout(line_row);

    m_scroll = new QScrollArea(this);
    // The grid widget follows the width of the viewport. With the horizontal bar switched off,
    // cards have to wrap into new rows instead of running off to the side.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_grid = new QWidget();
    m_grid->setObjectName(QStringLiteral("ContentGrid"));
    m_flow = new FlowLayout(m_grid, 16, 12);
    m_scroll->setWidget(m_grid);
    root->addWidget(m_scroll, 1);

    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // build_grid_menu() returns null while no tab is selected, and then a right click does
    // nothing.
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (QMenu *m = build_grid_menu())
            popup(m, m_grid->mapToGlobal(pos));
    });
    apply_styles();
}

// Looks the tab up by id on each call instead of holding a pointer, so a tab that has left the
// record gives null, not a stale object.
TabPtr ContentPage::current_tab() const
{
    return find_tab(m_nav->l3_tabs, m_current_tab);
}

// Skips cards that were destroyed in the meantime, whose QPointer has become null, so callers get
// only live pointers.
QList<ToolCard *> ContentPage::cards() const
{
    QList<ToolCard *> out;
    for (const QPointer<ToolCard> &c : m_cards)
        if (c)
            out << c.data();
    return out;
}

// Searches only the cards on display. An item of another tab gives null until that tab is
// selected.
ToolCard *ContentPage::card_for(const QString &item_id) const
{
    for (ToolCard *c : cards())
        if (c->item() && c->item()->id == item_id)
            return c;
    return nullptr;
}

void ContentPage::style_tab_button(QPushButton *b) const
{
    const Palette c = tc();
    b->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: 1px solid %2; color: %3; font-size: 11px;"
                       " font-weight: bold; padding: 2px 10px; border-radius: 0px; }"
                       "QPushButton:checked { background: %4; border-color: %4; color: %5; }"
                       "QPushButton:hover:!checked { background: %6; }")
            .arg(c.value(QStringLiteral("btn_bg")), c.value(QStringLiteral("border")),
                 c.value(QStringLiteral("sub_text")), c.value(QStringLiteral("accent")),
                 c.value(QStringLiteral("accent_text")), c.value(QStringLiteral("btn_hover"))));
}

// Colours are read from the palette again on each call, so this serves both for freshly built
// widgets and for a theme change.
void ContentPage::apply_styles()
{
    const Palette c = tc();
    m_heading->setStyleSheet(QStringLiteral("QLabel { color: %1; padding: 16px 20px 4px 20px; }")
                                 .arg(c.value(QStringLiteral("text"))));
    m_line->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }")
                              .arg(c.value(QStringLiteral("light_border"))));
    for (QPushButton *b : qAsConst(m_tab_buttons))
        style_tab_button(b);
    // The font size is %4 although it stands before the last colour in the text: the bar buttons
    // share this sheet and differ only in that last argument, 13 or 12.
    const QString dashed =
        QStringLiteral("QPushButton { background: transparent; border: 1px dashed %1; color: %2;"
                       " font-size: %4px; border-radius: 4px; padding: 2px 10px; }"
                       "QPushButton:hover { color: %3; border-color: %3; }");
    const QString border = c.value(QStringLiteral("border"));
    const QString sub_text = c.value(QStringLiteral("sub_text"));
    const QString accent = c.value(QStringLiteral("accent"));
    // These buttons can be absent: the add button when can_add_tab() refuses another tab, the tile
    // when no tab is selected.
    if (m_add_tab_button)
        m_add_tab_button->setStyleSheet(dashed.arg(border, sub_text, accent, QStringLiteral("13")));
    if (m_view_button)
        m_view_button->setStyleSheet(dashed.arg(border, sub_text, accent, QStringLiteral("12")));
    if (m_add_tile)
        m_add_tile->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: 2px dashed %3;"
                           " border-radius: 8px; font-size: 31px; }"
                           "QPushButton:hover { border-color: %4; color: %4; }")
                .arg(c.value(QStringLiteral("input_bg")), sub_text, border, accent));
}

// Builds the bar anew from the record and, as a side effect, selects the first tab and returns to
// icon mode. The grid is not touched, so the caller has to follow with rebuild_grid() or
// select_tab().
void ContentPage::rebuild_tab_bar()
{
    clear_layout(m_tab_bar);
    // The old buttons are only scheduled for deletion. Forgetting the pointers now keeps
    // apply_styles() and select_tab() from working on them.
    m_tab_buttons.clear();
    m_add_tab_button = nullptr;
    m_view_button = nullptr;

    const QList<TabPtr> shown = tabs_for_display(m_nav->l3_tabs);
    for (const TabPtr &tab : shown) {
        auto *b = new QPushButton(tab_caption(tab->name), this);
        b->setObjectName(QStringLiteral("ContentTabButton"));
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setFixedHeight(30);
        b->setToolTip(tab_tooltip(*tab));
        // select_tab() finds the button of a tab through this property, since captions need not be
        // unique.
        b->setProperty("tab_id", tab->id);
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        // The closures carry the id, not the tab, so a click is resolved against the record as it
        // is at that moment.
        const QString id = tab->id;
        // A click on the checked button would uncheck it. select_tab() sets the state of each
        // button again, so the current one stays checked.
        connect(b, &QPushButton::clicked, this, [this, id]() { select_tab(id); });
        connect(b, &QWidget::customContextMenuRequested, this, [this, b, id](const QPoint &pos) {
            if (QMenu *m = build_tab_menu(id))
                popup(m, b->mapToGlobal(pos));
        });
        m_tab_bar->addWidget(b);
        m_tab_buttons << b;
    }
    if (can_add_tab(m_nav->l3_tabs)) {
        m_add_tab_button = new QPushButton(QStringLiteral("＋ 新增子栏目"), this);
        m_add_tab_button->setObjectName(QStringLiteral("ContentAddTabButton"));
        m_add_tab_button->setFixedHeight(30);
        m_add_tab_button->setCursor(Qt::PointingHandCursor);
        m_add_tab_button->setToolTip(QStringLiteral("添加新的子栏目标签"));
        connect(m_add_tab_button, &QPushButton::clicked, this, [this]() { open_add_tab_dialog(); });
        m_tab_bar->addWidget(m_add_tab_button);
    }
    m_view_mode = QStringLiteral("icon");
    // The caption names the mode a click leads to, not the present one, so it offers cover mode
    // while icons are shown.
    m_view_button = new QPushButton(QStringLiteral("🖼️ 封面模式"), this);
    m_view_button->setObjectName(QStringLiteral("ContentViewToggle"));
    m_view_button->setFixedHeight(30);
    m_view_button->setCursor(Qt::PointingHandCursor);
    m_view_button->setToolTip(QStringLiteral("图标模式 / 封面模式切换"));
    connect(m_view_button, &QPushButton::clicked, this, &ContentPage::toggle_view_mode);
    m_tab_bar->addWidget(m_view_button);
    m_tab_bar->addStretch(1);

    // First in display order, which need not be the first in the record. Without tabs the id is
    // empty, and rebuild_grid() then leaves the grid empty.
    m_current_tab = shown.isEmpty() ? QString() : shown.first()->id;
    if (!m_tab_buttons.isEmpty())
        m_tab_buttons.first()->setChecked(true);
    apply_styles();
}

// Replaces all cards by new ones for the current tab, in the view mode and under the filter now
// set. Pointers to earlier cards must not be used after this call.
void ContentPage::rebuild_grid()
{
    clear_layout(m_flow);
    m_cards.clear();
    m_add_tile = nullptr;
    // Without a tab there is no add tile either, because a new item would have nowhere to go.
    const TabPtr tab = current_tab();
    if (!tab)
        return;
    for (const ItemPtr &item : qAsConst(tab->tools)) {
        if (!item)
            continue;
        auto *card = new ToolCard(item, m_view_mode, m_grid);
        connect(card, &ToolCard::double_clicked, this, [](const ItemPtr &it) { open_content(it); });
        connect(card, &ToolCard::context_menu_requested, this, [this](const ItemPtr &it, const QPoint &pos) {
            if (QMenu *m = build_item_menu(it->id))
                popup(m, pos);
        });
        // The filter outlives a rebuild: a card that does not match is still created, only hidden,
        // so that a later filter can show it again.
        card->setVisible(item_matches_filter(*item, m_filter));
        m_flow->addWidget(card);
        m_cards << card;
    }
    const bool cover = m_view_mode == QLatin1String("cover");
    m_add_tile = new QPushButton(QStringLiteral("＋"), m_grid);
    m_add_tile->setObjectName(QStringLiteral("ContentAddTile"));
    m_add_tile->setCursor(Qt::PointingHandCursor);
    // The tile takes the size of a card in the present mode, so it lines up with its neighbours.
    const QSize size =
        cover ? QSize(ToolCard::COVER_W, ToolCard::COVER_H) : QSize(ToolCard::ICON_W, ToolCard::ICON_H);
    m_add_tile->setFixedSize(size);
    m_add_tile->setProperty("card_width", size.width());
    m_add_tile->setProperty("card_height", size.height());
    // The closure keeps this very button, because m_add_tile is reassigned by each rebuild.
    QPushButton *tile = m_add_tile;
    connect(tile, &QPushButton::clicked, this, [this, tile]() {
        // The point (0, height) is the lower left corner of the tile, so the menu opens right
        // beneath it.
        if (QMenu *m = build_type_menu())
            popup(m, tile->mapToGlobal(QPoint(0, tile->height())));
    });
    m_flow->addWidget(m_add_tile);
    apply_styles();
}

// Common end of the tab edits. The bar rebuild selects the first tab in icon mode, so the tab
// shown before the edit does not stay selected unless it is the first.
void ContentPage::after_tab_change()
{
    save();
    rebuild_tab_bar();
    rebuild_grid();
}

TabPtr ContentPage::add_tab(const QString &name, const QString &memo)
{
    // The vexlo:: prefix is needed here and in the methods below: inside the class the plain name
    // finds the member and hides the free function.
    TabPtr tab = vexlo::add_tab(m_nav->l3_tabs, name, memo);
    if (tab)
        after_tab_change();
    return tab;
}

// The bar is rebuilt even if the name was not taken over. The return value tells whether it
// changed, and is also false for an unknown id.
bool ContentPage::rename_tab(const QString &tab_id, const QString &name)
{
    const TabPtr tab = find_tab(m_nav->l3_tabs, tab_id);
    if (!tab)
        return false;
    const bool changed = vexlo::rename_tab(*tab, name);
    after_tab_change();
    return changed;
}

bool ContentPage::set_tab_memo(const QString &tab_id, const QString &memo)
{
    const TabPtr tab = find_tab(m_nav->l3_tabs, tab_id);
    if (!tab)
        return false;
    vexlo::set_tab_memo(*tab, memo);
    after_tab_change();
    return true;
}

// Removes the tab at once, without asking, and offers an undo instead. Returns false and shows no
// toast when the tab is unknown or the removal is refused.
bool ContentPage::remove_tab(const QString &tab_id)
{
    // Must come first, so that the index taken below fits the ordered list that restore_tab()
    // later inserts into.
    normalise_tab_order(m_nav->l3_tabs);
    const TabPtr tab = find_tab(m_nav->l3_tabs, tab_id);
    // Taken before the removal, since the position can't be found afterwards. For a missing tab
    // the value is never used.
    const int index = int(m_nav->l3_tabs.indexOf(tab));
    if (!tab || !vexlo::remove_tab(m_nav->l3_tabs, tab_id))
        return false;
    after_tab_change();
    // The record itself is kept for the undo: ids, items and icons come back exactly as they were.
    ActionToast::show_toast(this, deleted_tab_text(*tab), QStringLiteral("撤销"), this,
                            [this, tab, index] { restore_tab(tab, index); });
    return true;
}

// Runs when the undo is clicked. If the tab can't be put back, nothing is saved or redrawn.
void ContentPage::restore_tab(const TabPtr &tab, int index)
{
    if (!vexlo::restore_tab(m_nav->l3_tabs, tab, index))
        return;
    save();
    rebuild_tab_bar();
    // Stands in for rebuild_grid(): it fills the grid too, but with the restored tab instead of
    // the first one.
    select_tab(tab->id);
}

// `step` is −1 for left and 1 for right. A move that is not possible still saves and rebuilds, and
// returns false.
bool ContentPage::move_tab(const QString &tab_id, int step)
{
    if (!find_tab(m_nav->l3_tabs, tab_id))
        return false;
    const bool moved = vexlo::move_tab(m_nav->l3_tabs, tab_id, step);
    after_tab_change();
    return moved;
}

// Makes a tab current, checks its button and fills the grid. An unknown id leaves the page as it
// is.
void ContentPage::select_tab(const QString &tab_id)
{
    if (!find_tab(m_nav->l3_tabs, tab_id))
        return;
    // A tab added to the record from outside the page has no button yet: never show a tab's
    // cards without the bar that names it.
    const bool has_button = std::any_of(m_tab_buttons.cbegin(), m_tab_buttons.cend(), [&](QPushButton *b) {
        return b->property("tab_id").toString() == tab_id;
    });
    // Has to happen before m_current_tab is set, because rebuilding the bar sets it to the first
    // tab.
    if (!has_button)
        rebuild_tab_bar_keeping_view();
    m_current_tab = tab_id;
    for (QPushButton *b : qAsConst(m_tab_buttons))
        b->setChecked(b->property("tab_id").toString() == tab_id);
    rebuild_grid();
}

// Only the grid is rebuilt. Going through the bar would put the mode back to icons.
void ContentPage::toggle_view_mode()
{
    const bool to_cover = m_view_mode != QLatin1String("cover");
    m_view_mode = to_cover ? QStringLiteral("cover") : QStringLiteral("icon");
    if (m_view_button)
        m_view_button->setText(to_cover ? QStringLiteral("📋 图标模式")
                                        : QStringLiteral("🖼️ 封面模式"));
    rebuild_grid();
}

// Acts within the current tab only; an item of another tab is not found and gives false.
bool ContentPage::move_item(const QString &item_id, int step)
{
    const TabPtr tab = current_tab();
    if (!tab || !vexlo::move_item(*tab, item_id, step))
        return false;
    save();
    rebuild_grid();
    return true;
}

// The item is taken from the current tab, and the page stays on that tab, so the card disappears
// from view.
bool ContentPage::move_item_to_tab(const QString &item_id, const QString &tab_id)
{
    const TabPtr from = current_tab();
    const TabPtr to = find_tab(m_nav->l3_tabs, tab_id);
    if (!from || !to || !vexlo::move_item_to_tab(*from, *to, item_id))
        return false;
    save();
    rebuild_grid();
    return true;
}

// Like remove_tab(), deletes without asking and leaves an undo. The item is looked for in the
// current tab only.
bool ContentPage::remove_item(const QString &item_id)
{
    const TabPtr tab = current_tab();
    const int index = tab ? item_index(*tab, item_id) : -1;
    if (index < 0)
        return false;
    // Item and index are kept before the removal: the shared pointer keeps the record alive for
    // the undo, and the index brings it back to its old place.
    const ItemPtr item = tab->tools.at(index);
    vexlo::remove_item(*tab, item_id);
    save();
    rebuild_grid();
    // The undo holds the tab's id, so it is looked up again when clicked. If that tab was deleted
    // in the meantime, the undo does nothing.
    const QString tab_id = tab->id;
    ActionToast::show_toast(this, deleted_item_text(*item), QStringLiteral("撤销"), this,
                            [this, tab_id, item, index] { restore_item(tab_id, item, index); });
    return true;
}

void ContentPage::restore_item(const QString &tab_id, const ItemPtr &item, int index)
{
    const TabPtr tab = find_tab(m_nav->l3_tabs, tab_id);
    if (!tab || !vexlo::restore_item(*tab, item, index))
        return;
    save();
    // Shown where it is back, even when another tab was chosen meanwhile.
    if (m_current_tab != tab_id)
        select_tab(tab_id);
    else
        rebuild_grid();
}

// Searches all tabs, so an item can be opened without its tab being selected.
void ContentPage::open_item(const QString &item_id)
{
    if (const ItemPtr item = find_item(m_nav->l3_tabs, item_id))
        open_content(item);
}

// Only website items with an address are fetched; otherwise no job starts and no signal follows.
void ContentPage::fetch_item_icon(const QString &item_id)
{
    const ItemPtr item = find_item(m_nav->l3_tabs, item_id);
    if (!item || item->content_type != QLatin1String("website") || item->url.trimmed().isEmpty())
        return;
    // The job gets copies of the address and name, so it does not read the record while the page
    // may be editing it.
    const QString url = item->url.trimmed();
    const QString name = item->name;
    const QString folder = dated_user_folder(QStringLiteral("用户图标"));
    QDir().mkpath(folder);
    m_jobs->run<QString>(
        [url, name, folder](const std::atomic_bool &cancel) {
            return fetch_favicon(url, name, folder, &cancel);
        },
        [this, item, item_id](const QString &path, const QString &) {
            // The item may have been deleted while the fetch ran; then there is nothing to update.
            const bool still_here = find_item(m_nav->l3_tabs, item_id) == item;
            // Compares the object, not just the id: after a reload another record may carry the
            // same id, and the old one must not be written to.
            const bool found = !path.isEmpty() && still_here;
            if (found) {
                item->icon_path = path;
                item->icon_url = path;
                save();
                rebuild_grid();
            }
            // Sent on failure as well, so that a listener learns that the fetch has ended.
            Q_EMIT item_icon_fetched(item_id, found);
        });
}

ContentTabDialog *ContentPage::open_add_tab_dialog()
{
    if (!can_add_tab(m_nav->l3_tabs))
        return nullptr;
    auto *d = new ContentTabDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the result is handled here. An empty name adds no tab. The dialog
    // frees itself after closing, so callers must not keep the returned pointer for long.
    connect(d, &QDialog::accepted, this, [this, d]() {
        if (!d->name().isEmpty())
            add_tab(d->name(), d->memo());
    });
    d->open();
    return d;
}

// Without `edit` the dialog makes a new item for the current tab, with it the given item is
// changed. Nothing is stored until the dialog is accepted and store_item() takes the draft.
ContentItemDialog *ContentPage::open_item_dialog(const QString &content_type, const ItemPtr &edit)
{
    TabPtr tab = current_tab();
    // The edited item may belong to another tab than the current one, so `tab` is passed along to
    // receive its owner.
    if (edit)
        find_item(m_nav->l3_tabs, edit->id, &tab);
    if (!tab)
        return nullptr;
    auto *d = new ContentItemDialog(content_type, tab, edit, this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    connect(d, &QDialog::accepted, this, [this, d, edit]() { store_item(d->draft(), d->tab_id(), edit); });
    d->open();
    return d;
}

QWidget *ContentPage::open_rename_dialog(const QString &tab_id)
{
    const TabPtr tab = find_tab(m_nav->l3_tabs, tab_id);
    if (!tab)
        return nullptr;
    auto *d = new QInputDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(QStringLiteral("重命名"));
    d->setLabelText(QStringLiteral("新名称:"));
    d->setTextValue(tab->name);
    // Emitted only when the dialog is accepted. The tab is found again by id, so one deleted while
    // the dialog was open is left alone.
    connect(d, &QInputDialog::textValueSelected, this,
            [this, tab_id](const QString &text) { rename_tab(tab_id, text); });
    d->open();
    return d;
}

QWidget *ContentPage::open_memo_dialog(const QString &tab_id)
{
    const TabPtr tab = find_tab(m_nav->l3_tabs, tab_id);
    if (!tab)
        return nullptr;
    auto *d = new QInputDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(QStringLiteral("备注"));
    d->setLabelText(QStringLiteral("备注说明:"));
    d->setTextValue(tab->memo);
    // Works as in the rename dialog. An empty text is passed on too, which is how a memo is
    // cleared.
    connect(d, &QInputDialog::textValueSelected, this,
            [this, tab_id](const QString &text) { set_tab_memo(tab_id, text); });
    d->open();
    return d;
}

// Stores a draft in two steps: finish_item() runs as a job, then the completion puts the result
// into the record. The method returns before the item exists; item_stored tells how it ended. A
// blank name is dropped without a signal.
void ContentPage::store_item(const ItemDraft &draft, const QString &tab_id, const ItemPtr &edit)
{
    if (draft.name.trimmed().isEmpty())
        return;
    // Fixed before the job starts, so a copy that runs past midnight still uses the day on which
    // it was requested.
    const QString date_tag = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    ++m_storing;
    m_jobs->run<FinishedItem>(
        [draft, date_tag](const std::atomic_bool &) { return finish_item(draft, date_tag); },
        [this, tab_id, edit](const FinishedItem &done, const QString &error) {
            // Comes before the early returns below, so a failed or abandoned store lowers the
            // count too.
            --m_storing;
            if (!done.ok) {
                // An error of the job itself goes before the one finish_item() reports in its
                // result.
                const QString why = error.isEmpty() ? done.error : error;
                show_content_warning(this, QStringLiteral("文件复制失败，未保存: ") + why);
                Q_EMIT item_stored(done.item.id, false);
                return;
            }
            // The store may have been reloaded while the files were copied (a data import keeps
            // this page until the copy is done): the item goes into the column's record as it is
            // now, and the page's older tabs are not written over it.
            NavItemPtr nav = ConfigManager::instance().get_nav(m_nav->id);
            // A column the configuration does not know is still served from the page's own record.
            if (!nav)
                nav = m_nav;
            if (edit) {
                // The record is updated in place so that every holder sees the edit; an item
                // deleted while its dialog was open stays deleted.
                const ItemPtr target = find_item(nav->l3_tabs, edit->id);
                // Within the page's own record, another object under the same id means the edited
                // item was replaced. After a reload all objects are new, so there the id alone
                // decides.
                if (!target || (nav == m_nav && target != edit)) {
                    std::fprintf(stderr, "[Vexlo] 编辑的项目已被删除: %s\n", qUtf8Printable(edit->id));
                    Q_EMIT item_stored(edit->id, false);
                    return;
                }
                assign_item(*target, done.item);
            } else {
                // The target tab is looked up only now, since it may have been deleted while the
                // files were copied.
                const TabPtr tab = find_tab(nav->l3_tabs, tab_id);
                if (!tab) {
                    std::fprintf(stderr, "[Vexlo] 子栏目已被删除，项目未保存: %s\n",
                                 qUtf8Printable(done.item.name));
                    Q_EMIT item_stored(done.item.id, false);
                    return;
                }
                tab->tools.append(std::make_shared<Item>(done.item));
            }
            // The page still shows an older record here. save() would copy its tabs over the
            // reloaded ones and lose the new item, so the configuration is written directly and
            // the grid stays as it is.
            if (nav != m_nav) {
                if (!ConfigManager::instance().save())
                    show_content_warning(this, QStringLiteral("保存失败，更改尚未写入配置文件。"));
                Q_EMIT item_stored(done.item.id, true);
                return;
            }
            save();
            rebuild_grid();
            Q_EMIT item_stored(done.item.id, true);
        });
}

// Colours are read when a menu is built, so the next menu follows a theme change by itself. The
// menu belongs to the page until popup() makes it delete itself on closing.
QMenu *ContentPage::new_menu(const QString &title)
{
    const Palette c = tc();
    auto *m = new QMenu(title, this);
    m->setStyleSheet(
        QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 6px; padding: 4px; }"
                       "QMenu::item { color: %3; padding: 6px 22px 6px 14px; border-radius: 4px; }"
                       "QMenu::item:selected { background: %4; color: %5; }")
            .arg(c.value(QStringLiteral("dialog_bg")), c.value(QStringLiteral("light_border")),
                 c.value(QStringLiteral("text")), c.value(QStringLiteral("accent")),
                 c.value(QStringLiteral("accent_text"))));
    return m;
}

void ContentPage::popup(QMenu *menu, const QPoint &global_pos)
{
    // One menu at a time: a new right click replaces a menu still open.
    if (m_open_menu)
        m_open_menu->close();
    m_open_menu = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once, unlike exec(), so callers must not expect a choice to have been made. The
    // chosen action runs later through its own connection.
    menu->popup(global_pos);
}

// Returns null for an unknown tab, which the caller tests before popup(). The entries hold only
// the id and resolve it again when chosen.
QMenu *ContentPage::build_tab_menu(const QString &tab_id)
{
    if (!find_tab(m_nav->l3_tabs, tab_id))
        return nullptr;
    QMenu *m = new_menu();
    connect(m->addAction(QStringLiteral("✏️ 重命名")), &QAction::triggered, this,
            [this, tab_id]() { open_rename_dialog(tab_id); });
    connect(m->addAction(QStringLiteral("📝 备注")), &QAction::triggered, this,
            [this, tab_id]() { open_memo_dialog(tab_id); });
    connect(m->addAction(QStringLiteral("🗑️ 删除")), &QAction::triggered, this,
            [this, tab_id]() { remove_tab(tab_id); });
    m->addSeparator();
    connect(m->addAction(QStringLiteral("⬅️ 左移")), &QAction::triggered, this,
            [this, tab_id]() { move_tab(tab_id, -1); });
    connect(m->addAction(QStringLiteral("➡️ 右移")), &QAction::triggered, this,
            [this, tab_id]() { move_tab(tab_id, 1); });
    return m;
}

// Covers items of the current tab only, because moving and removing work on that tab.
QMenu *ContentPage::build_item_menu(const QString &item_id)
{
    const TabPtr tab = current_tab();
    const int index = tab ? item_index(*tab, item_id) : -1;
    if (index < 0)
        return nullptr;
    const ItemPtr item = tab->tools[index];
    QMenu *m = new_menu();
    // The closure shares ownership of the item, so it stays valid even if it leaves the record
    // while the menu is open.
    connect(m->addAction(QStringLiteral("▶ 打开")), &QAction::triggered, this,
            [item]() { open_content(item); });
    connect(m->addAction(QStringLiteral("✏️ 编辑")), &QAction::triggered, this,
            [this, item]() { open_item_dialog(item->content_type, item); });
    // The same condition as in fetch_item_icon(), so the entry is missing where the fetch would do
    // nothing.
    if (item->content_type == QLatin1String("website") && !item->url.trimmed().isEmpty())
        connect(m->addAction(QStringLiteral("🖼️ 拉取图标")), &QAction::triggered, this,
                [this, item_id]() { fetch_item_icon(item_id); });
    m->addSeparator();
    connect(m->addAction(QStringLiteral("⬆ 上移")), &QAction::triggered, this,
            [this, item_id]() { move_item(item_id, -1); });
    connect(m->addAction(QStringLiteral("⬇ 下移")), &QAction::triggered, this,
            [this, item_id]() { move_item(item_id, 1); });
    // The other tabs in the order of the bar. With a single tab the list is empty, and the submenu
    // is left out.
    const QList<TabPtr> others = [&]() {
        QList<TabPtr> out;
        for (const TabPtr &t : tabs_for_display(m_nav->l3_tabs))
            if (t != tab)
                out << t;
        return out;
    }();
    if (!others.isEmpty()) {
        QMenu *sub = new_menu(QStringLiteral("📁 移动到"));
        for (const TabPtr &t : others) {
            const QString target = t->id;
            connect(sub->addAction(t->name), &QAction::triggered, this,
                    [this, item_id, target]() { move_item_to_tab(item_id, target); });
        }
        m->addMenu(sub);
    }
    m->addSeparator();
    connect(m->addAction(QStringLiteral("🗑️ 删除")), &QAction::triggered, this,
            [this, item_id]() { remove_item(item_id); });
    return m;
}

// Adds one entry per content type. Shared by the menu of the add tile and the grid's context menu,
// so a new type appears in both.
void ContentPage::fill_type_menu(QMenu *menu)
{
    for (const TypeDef &def : TYPE_DEFS()) {
        // Copied out of the definition, because the closure runs long after the loop has ended.
        const QString type = def.key;
        connect(menu->addAction(def.icon + QStringLiteral(" 添加") + def.name), &QAction::triggered, this,
                [this, type]() { open_item_dialog(type); });
    }
}

QMenu *ContentPage::build_type_menu()
{
    if (!current_tab())
        return nullptr;
    QMenu *m = new_menu();
    fill_type_menu(m);
    return m;
}

QMenu *ContentPage::build_grid_menu()
{
    if (!current_tab())
        return nullptr;
    QMenu *m = new_menu();
    QMenu *sub = new_menu(QStringLiteral("＋ 添加"));
    fill_type_menu(sub);
    m->addMenu(sub);
    return m;
}

// Writes the page's tabs to the configuration file and warns the user on failure. The change stays
// in memory then, and a later save can still write it.
bool ContentPage::save()
{
    m_nav->has_l3_tabs = true;
    ConfigManager &config = ConfigManager::instance();
    const NavItemPtr stored = config.get_nav(m_nav->id);
    // The configuration may hold another object for this column, and config.save() would not see
    // the page's tabs. The list is therefore copied over; its shared pointers make both records
    // refer to the same tab objects.
    if (stored && stored != m_nav) {
        stored->l3_tabs = m_nav->l3_tabs;
        stored->has_l3_tabs = true;
    }
    if (config.save())
        return true;
    show_content_warning(this, QStringLiteral("保存失败，更改尚未写入配置文件。"));
    return false;
}

void ContentPage::filter_by_text(const QString &text)
{
    // Kept so that rebuild_grid() can apply it to cards created later, for instance after a change
    // of tab.
    m_filter = text;
    // Only the cards whose state changes are touched (a card not yet shown by its layout is always
    // set): a keystroke that narrows a narrowed page shows and hides nothing. (Turning the grid's
    // updates off around the pass was measured slower: it walks every child twice.)
    for (ToolCard *card : cards()) {
        const bool wanted = card->item() && item_matches_filter(*card->item(), text);
        // isHidden() equal to `wanted` means the card is in the wrong state: hidden but wanted
        // (true, true), or shown but unwanted (false, false).
        if (card->isHidden() == wanted || !card->testAttribute(Qt::WA_WState_ExplicitShowHide))
            card->setVisible(wanted);
    }
}

void ContentPage::highlight_tool(const QString &item_id)
{
    ToolCard *card = card_for(item_id);
    if (!card)
        return;
    // A second highlight within the 1.5 seconds finds the card already coloured. The saved style
    // is used then, or the highlight would become permanent.
    const QString previous = card->property("style_before_highlight").isValid()
                                 ? card->property("style_before_highlight").toString()
                                 : card->styleSheet();
    card->setProperty("style_before_highlight", previous);
    // Appended last so that it wins over equal rules of the card's own sheet. Qt style sheets
    // write the class vexlo::ToolCard as vexlo--ToolCard.
    card->setStyleSheet(previous + QString::fromLatin1(HIGHLIGHT_STYLE));
    // With the card as context the timer is dropped if a rebuild destroys the card first.
    QTimer::singleShot(1500, card, [card, previous]() {
        card->setStyleSheet(previous);
        // Setting an invalid QVariant removes the dynamic property, so the next highlight starts
        // from the card's real style.
        card->setProperty("style_before_highlight", QVariant());
    });
}

// The tab must be selected first, because only then does the item have a card to highlight. An
// empty tab id means the tab on display.
void ContentPage::select_item_by_id(const QString &tab_id, const QString &item_id)
{
    if (!tab_id.isEmpty() && tab_id != m_current_tab)
        select_tab(tab_id);
    highlight_tool(item_id);
}

void ContentPage::refresh_theme()
{
    apply_styles();
}

// Restores only the mode and its caption. The grid is not rebuilt and the first tab is current
// afterwards, so callers have to set the selection and refill the grid.
void ContentPage::rebuild_tab_bar_keeping_view()
{
    const QString mode = m_view_mode;
    rebuild_tab_bar(); // back to the first tab in icon mode
    if (mode == QLatin1String("cover") && m_view_button) {
        m_view_mode = mode;
        m_view_button->setText(QStringLiteral("📋 图标模式"));
    }
}

void ContentPage::reload()
{
    // Remembered before the bar is rebuilt, which overwrites m_current_tab.
    const QString shown = m_current_tab;
    rebuild_tab_bar_keeping_view();
    // Goes back to the earlier tab if it still exists. If it is gone, or is the first and so
    // already current, filling the grid is enough.
    if (!shown.isEmpty() && shown != m_current_tab && find_tab(m_nav->l3_tabs, shown))
        select_tab(shown);
    else
        rebuild_grid();
}

} // namespace vexlo
