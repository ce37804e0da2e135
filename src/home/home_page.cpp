// Home page: widget area, bookmark area and their dialogs.
#include "home_page.h"

#include "add_widget_dialog.h"
#include "base_content_widget.h"
#include "bookmark_dialog.h"
#include "core/config_manager.h"
#include "home_widgets.h"
#include "library/icon_utils.h"
#include "shell/main_window.h"
#include "shell/page_registry.h"
#include "ui/bookmark_card.h"
#include "ui/flow_layout.h"
#include "ui/theme.h"
#include "widget_card.h"
#include "widget_registry.h"

#include <QDialog>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QFutureWatcher>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrentRun>

namespace vexlo {

namespace {
// Builds the home column and carries user actions from its cards, tiles and dialogs to the
// navigation record. A change goes through the rule functions of the home model, then to save(),
// and is shown by rebuilding the affected area or taking out its cards. The records are therefore
// the source of truth and the cards are disposable views of them. Dialogs are opened without
// blocking, so their callbacks run later, when cards may already have been replaced; several of
// them carry a bookmark id for that reason. Custom icons take a separate path that does not touch
// the record.
QLabel *section_header(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setProperty("class", QStringLiteral("SectionHeader"));
    QFont f(QStringLiteral("Microsoft YaHei"), 16);
    f.setBold(true);
    l->setFont(f);
    return l;
}

QString tile_style(int text_px)
{
    const Palette c = tc();
    // The three-argument arg() fills %1 to %3 in one pass; each later arg() takes the lowest
    // marker left, so the size becomes %4 and the accent colour fills both places of %5.
    // Reordering the calls would swap values silently.
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: 2px dashed %3; border-radius: 8px; "
               "font-size: %4px; }"
               "QPushButton:hover { border-color: %5; color: %5; }")
        .arg(c.value(QStringLiteral("input_bg")), c.value(QStringLiteral("sub_text")),
             c.value(QStringLiteral("border")))
        .arg(text_px)
        .arg(c.value(QStringLiteral("accent")));
}

// Takes every item out of a flow layout; widgets are hidden and deleted later, since a rebuild may
// run inside a handler of one of them.
void clear_flow(FlowLayout *flow)
{
    while (QLayoutItem *item = flow->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the item, and deleting it does not delete its widget, which is why the
        // widget is scheduled for deletion separately.
        delete item;
    }
}
} // namespace

// The hosts, flow layouts and separator must exist before the three calls at the end: the rebuilds
// fill the layouts, and refresh_theme dereferences the separator. The configuration is kept by
// reference and must outlive the page.
HomePage::HomePage(NavItemPtr nav, ConfigManager &config, QWidget *parent)
    : QWidget(parent), m_nav(std::move(nav)), m_config(config)
{
    setObjectName(QStringLiteral("HomePage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // With a resizable content widget and no horizontal bar, the content follows the width of the
    // view and the cards wrap instead of running off sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto *content = new QWidget(scroll);
    auto *lay = new QVBoxLayout(content);
    lay->setContentsMargins(0, 0, 0, 16);
    lay->setSpacing(0);
    lay->addWidget(section_header(QStringLiteral("  📦  我的组件"), content));
    m_widget_host = new QWidget(content);
    m_widget_flow = new FlowLayout(m_widget_host, 16, 12);
    lay->addWidget(m_widget_host);

    auto *sep_box = new QWidget(content);
    auto *sep_lay = new QVBoxLayout(sep_box);
    sep_lay->setContentsMargins(16, 8, 16, 8);
    m_separator = new QFrame(sep_box);
    m_separator->setFixedHeight(1);
    sep_lay->addWidget(m_separator);
    lay->addWidget(sep_box);

    lay->addWidget(section_header(QStringLiteral("  📑  常用书签"), content));
    m_bookmark_host = new QWidget(content);
    m_bookmark_flow = new FlowLayout(m_bookmark_host, 16, 10);
    lay->addWidget(m_bookmark_host);
    lay->addStretch(1);
    scroll->setWidget(content);

    rebuild_widgets();
    rebuild_bookmarks();
    refresh_theme();
}

HomePage::~HomePage() = default;

QList<BookmarkCard *> HomePage::bookmark_cards() const
{
    QList<BookmarkCard *> out;
    // The layout also holds the add tile, a plain button; the cast gives null for it, so only
    // cards are returned, in layout order.
    for (int i = 0; i < m_bookmark_flow->count(); ++i)
        if (auto *card = qobject_cast<BookmarkCard *>(m_bookmark_flow->itemAt(i)->widget()))
            out.append(card);
    return out;
}

QList<QPushButton *> HomePage::add_tiles() const
{
    QList<QPushButton *> out;
    if (m_widget_tile)
        out.append(m_widget_tile);
    if (m_bookmark_tile)
        out.append(m_bookmark_tile);
    return out;
}

QString HomePage::message_title() const
{
    return m_config.product_host() + QStringLiteral("提示");
}

void HomePage::show_warning(const QString &text)
{
    // open() returns at once, so the caller goes on while the box is showing; the box deletes
    // itself when closed.
    auto *box = new QMessageBox(QMessageBox::Warning, message_title(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool HomePage::save()
{
    // A failed save undoes nothing: the change stays in the live records, and a later successful
    // save can still store it.
    m_last_save_ok = m_config.save();
    if (!m_last_save_ok)
        show_warning(QStringLiteral("保存配置失败，本次修改只在程序运行期间有效。"));
    return m_last_save_ok;
}

void HomePage::style_tiles()
{
    if (m_widget_tile)
        m_widget_tile->setStyleSheet(tile_style(31));
    if (m_bookmark_tile)
        m_bookmark_tile->setStyleSheet(tile_style(15));
}

// Colours are baked into the style sheets as text, so a theme change has to set them again on the
// separator, the tiles and each widget. Bookmark cards are not reached from here.
void HomePage::refresh_theme()
{
    m_separator->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(tc().value(QStringLiteral("light_border"))));
    style_tiles();
    for (WidgetCard *card : qAsConst(m_cards))
        if (BaseContentWidget *content = card->content_widget())
            content->refresh_theme();
}

// Asks the widget inside each card and, if open, the one in its enlarged window, since either may
// be working alone. Icon copies started by update_bookmark_icon_async are not counted.
bool HomePage::is_busy() const
{
    for (WidgetCard *card : m_cards) {
        if (BaseContentWidget *content = card->content_widget(); content && content->is_busy())
            return true;
        // The enlarged view goes with its card.
        if (EnlargedWidgetWindow *win = card->enlarged_window())
            if (BaseContentWidget *content = win->content_widget(); content && content->is_busy())
                return true;
    }
    return false;
}

void HomePage::rebuild_widgets()
{
    clear_flow(m_widget_flow);
    // clear_flow has just scheduled these cards for deletion, so the pointers must go before
    // anything walks the list again.
    m_cards.clear();
    // Sorts the live list itself, not a copy, so the record order in memory changes too.
    sort_widget_records(m_nav->widgets);
    for (const WidgetRecordPtr &r : shown_widget_records(m_nav->widgets, COMPONENT_REGISTRY)) {
        BaseContentWidget *content = create_widget(r);
        // A record whose widget could not be created gets no card but stays in the list.
        if (!content)
            continue;
        auto *card = new WidgetCard(r, content, m_widget_host);
        connect(card, &WidgetCard::close_requested, this, &HomePage::remove_widget);
        connect(card, &WidgetCard::settings_requested, this,
                [this](WidgetCard *c) { open_widget_settings(c); });
        m_widget_flow->addWidget(card);
        card->show();
        m_cards.append(card);
    }
    auto *tile = new QPushButton(QStringLiteral("＋"), m_widget_host);
    tile->setObjectName(QStringLiteral("AddWidgetTile"));
    tile->setMinimumSize(250, 200);
    tile->setCursor(Qt::PointingHandCursor);
    connect(tile, &QPushButton::clicked, this, [this] { open_add_widget_dialog(); });
    m_widget_flow->addWidget(tile);
    tile->show();
    // The previous tile was scheduled for deletion with the rest of the layout; from here on the
    // styling reaches the new one. It is added last, so it follows the cards.
    m_widget_tile = tile;
    style_tiles();
}

void HomePage::rebuild_bookmarks()
{
    clear_flow(m_bookmark_flow);
    for (const BookmarkPtr &b : sorted_bookmarks(m_nav->bookmarks)) {
        auto *card = new BookmarkCard(b, m_bookmark_host);
        // The icon is looked up by id and name at each build, which is how a custom icon set
        // earlier returns without being stored in the record.
        const QString icon = get_icon_path(b->id, b->name);
        if (!icon.isEmpty())
            card->set_icon(icon);
        // The handler rebuilds the area and so discards the card that sent the signal; this works
        // because clear_flow defers the deletion.
        connect(card, &BookmarkCard::remove_requested, this,
                [this](BookmarkCard *c) { remove_bookmark(c->bookmark()->id); });
        connect(card, &BookmarkCard::edit_requested, this,
                [this](BookmarkCard *c) { open_edit_bookmark_dialog(c->bookmark()->id); });
        connect(card, &BookmarkCard::icon_update_requested, this, &HomePage::ask_bookmark_icon);
        m_bookmark_flow->addWidget(card);
        card->show();
    }
    auto *tile = new QPushButton(QStringLiteral("＋ 添加书签"), m_bookmark_host);
    tile->setObjectName(QStringLiteral("AddBookmarkTile"));
    tile->setMinimumSize(170, 64);
    tile->setCursor(Qt::PointingHandCursor);
    connect(tile, &QPushButton::clicked, this, [this] { open_add_bookmark_dialog(); });
    m_bookmark_flow->addWidget(tile);
    tile->show();
    m_bookmark_tile = tile;
    style_tiles();
}

bool HomePage::add_widget(const QString &type_name)
{
    // Checked before the records are touched: show_widget_kind does not know the registry and
    // would append a record that could never be shown.
    if (!COMPONENT_REGISTRY.contains(type_name))
        return false;
    const WidgetRecordPtr record = show_widget_kind(m_nav->widgets, type_name);
    if (!record)
        return false;
    // This runs for new, returning and already visible records alike, and before save() so that
    // the settings it fills in are stored with the record.
    apply_initial_settings(*record);
    m_nav->has_widgets = true;
    save();
    rebuild_widgets();
    return true;
}

void HomePage::remove_widget(WidgetCard *card)
{
    // A card that is no longer listed is ignored, so a second close request for it does nothing.
    if (!card || !m_cards.contains(card))
        return;
    const QString type = card->type_name();
    // Every card of that kind goes: all its records are hidden.
    for (int i = m_cards.size() - 1; i >= 0; --i) {
        WidgetCard *c = m_cards.at(i);
        if (c->type_name() != type)
            continue;
        // The loop runs backwards so that a removal does not shift the indexes still to come: with
        // kinds A, B, A it removes index 2, keeps 1 and removes 0.
        m_cards.removeAt(i);
        // Cards are taken out one by one rather than through rebuild_widgets, so widgets of other
        // kinds keep their live state.
        m_widget_flow->removeWidget(c);
        c->hide();
        c->deleteLater();
    }
    hide_widget_kind(m_nav->widgets, type);
    save();
}

BookmarkPtr HomePage::add_bookmark(const BookmarkFields &fields, BookmarkError *error)
{
    // The qualification is needed because the member of the same name hides the free function.
    // That function also fills `error`, including None on success.
    BookmarkPtr b = vexlo::add_bookmark(m_nav->bookmarks, fields, error);
    if (!b)
        return nullptr;
    m_nav->has_bookmarks = true;
    save();
    rebuild_bookmarks();
    return b;
}

BookmarkError HomePage::edit_bookmark(const QString &id, const BookmarkFields &fields)
{
    const BookmarkPtr b = find_bookmark(m_nav->bookmarks, id);
    if (!b)
        return BookmarkError::NotFound;
    // The shared record is changed in place. A refused edit returns before the save and rebuild,
    // while None means the fields were accepted, even if the save then failed.
    const BookmarkError e = vexlo::edit_bookmark(*b, fields);
    if (e != BookmarkError::None)
        return e;
    save();
    rebuild_bookmarks();
    return BookmarkError::None;
}

bool HomePage::remove_bookmark(const QString &id)
{
    if (!vexlo::remove_bookmark(m_nav->bookmarks, id))
        return false;
    save();
    rebuild_bookmarks();
    return true;
}

// Copies the icon on the calling thread and returns when it is done, so a large picture holds up
// the interface; the asynchronous variant avoids that. An unknown id gives an empty path without a
// warning.
QString HomePage::update_bookmark_icon(const QString &id, const QString &file)
{
    const BookmarkPtr b = find_bookmark(m_nav->bookmarks, id);
    if (!b)
        return QString();
    QString error;
    const QString path = set_custom_icon(b->id, file, &error);
    if (path.isEmpty()) {
        show_warning(QStringLiteral("更新图标失败: ") + error);
        return QString();
    }
    // The record keeps its icon_path; the custom icon is found by id at the next build.
    for (BookmarkCard *card : bookmark_cards())
        if (card->bookmark() == b)
            card->set_icon(path);
    return path;
}

void HomePage::ask_bookmark_icon(BookmarkCard *card)
{
    if (!card)
        return;
    // The id is copied because a rebuild may delete the card while the file dialog is still open.
    const QString id = card->bookmark()->id;
    auto *fd = new QFileDialog(this, QStringLiteral("选择图标"), QString(),
                               QStringLiteral("Images (*.png *.ico *.jpg)"));
    fd->setFileMode(QFileDialog::ExistingFile);
    fd->setAttribute(Qt::WA_DeleteOnClose);
    connect(fd, &QFileDialog::fileSelected, this,
            [this, id](const QString &file) { update_bookmark_icon_async(id, file); });
    fd->open();
}

void HomePage::update_bookmark_icon_async(const QString &id, const QString &file)
{
    if (!find_bookmark(m_nav->bookmarks, id))
        return;
    // A large picture takes a while to copy: off the GUI thread, dropped when the page is gone.
    using Result = QPair<QString, QString>;
    // The watcher is a child of the page: if the page goes first, the finished handler no longer
    // runs, though the copy itself carries on.
    auto *watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcher<Result>::finished, this, [this, watcher, id] {
        watcher->deleteLater();
        // deleteLater waits for the event loop, so the result can still be read from the watcher
        // here.
        const Result r = watcher->result();
        if (r.first.isEmpty()) {
            show_warning(QStringLiteral("更新图标失败: ") + r.second);
            return;
        }
        // Cards are searched afresh by id, since the area may have been rebuilt during the copy.
        // If the bookmark was removed meanwhile, nothing matches and nothing happens.
        for (BookmarkCard *card : bookmark_cards())
            if (card->bookmark()->id == id)
                card->set_icon(r.first);
    });
    // The future is set after the connection so that a quick finish is not missed. The task
    // captures copies of id and file and never touches the page or its records, which belong to
    // the GUI thread.
    watcher->setFuture(QtConcurrent::run([id, file] {
        QString error;
        const QString path = set_custom_icon(id, file, &error);
        return Result(path, error);
    }));
}

AddWidgetDialog *HomePage::open_add_widget_dialog()
{
    QStringList shown;
    // Built from the visible records, so a hidden kind is not in the list passed as shown.
    for (const WidgetRecordPtr &r : m_nav->widgets)
        if (r && r->visible)
            shown.append(r->type);
    auto *dlg = new AddWidgetDialog(COMPONENT_REGISTRY.kinds(), shown, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // Adding rebuilds the widget area while the dialog is still open; the dialog belongs to the
    // page and not to a card, so it survives to be accepted.
    connect(dlg, &AddWidgetDialog::kind_chosen, this, [this, dlg](const QString &type) {
        add_widget(type);
        dlg->accept();
    });
    dlg->open();
    return dlg;
}

QWidget *HomePage::open_widget_settings(WidgetCard *card)
{
    if (!card)
        return nullptr;
    // The dialog only displays the type name and takes nothing from the card afterwards, so the
    // card may disappear while it is open.
    auto *dlg = new QDialog(this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(QStringLiteral("组件设置"));
    dlg->setFixedSize(280, 120);
    auto *lay = new QVBoxLayout(dlg);
    lay->addWidget(new QLabel(QStringLiteral("类型: ") + get_type_name(card->type_name()), dlg));
    auto *close = new QPushButton(QStringLiteral("关闭"), dlg);
    connect(close, &QPushButton::clicked, dlg, &QDialog::accept);
    lay->addWidget(close);
    dlg->open();
    return dlg;
}

BookmarkDialog *HomePage::open_add_bookmark_dialog()
{
    auto *dlg = new BookmarkDialog(
        BookmarkDialog::Mode::Add, message_title(),
        [this](const BookmarkFields &f) {
            // The dialog gets its answer as the return value, so the error is collected through
            // the out parameter; the new bookmark itself is not needed here.
            BookmarkError e = BookmarkError::None;
            add_bookmark(f, &e);
            return e;
        },
        [this](const QString &name) { return bookmark_name_taken(m_nav->bookmarks, name); }, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
    return dlg;
}

BookmarkDialog *HomePage::open_edit_bookmark_dialog(const QString &id)
{
    const BookmarkPtr b = find_bookmark(m_nav->bookmarks, id);
    if (!b)
        return nullptr;
    // The callback looks the bookmark up again by id, so one removed while the dialog is open
    // gives NotFound. No name check is passed, in line with edits allowing duplicate names.
    auto *dlg = new BookmarkDialog(
        BookmarkDialog::Mode::Edit, message_title(),
        [this, id](const BookmarkFields &f) { return edit_bookmark(id, f); }, nullptr, this);
    dlg->prefill(*b);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
    return dlg;
}

void register_home_page()
{
    // The kinds have to be registered before a page is built, because rebuild_widgets leaves out
    // records of unregistered kinds.
    register_home_widgets();
    register_page(PageKind::Home,
                  [](const NavItemPtr &nav, MainWindow *window, QWidget *parent) -> QWidget * {
                      // Without a window the page works on the shared configuration instance.
                      ConfigManager &config = window ? window->config() : ConfigManager::instance();
                      return new HomePage(nav, config, parent);
                  });
}

} // namespace vexlo
