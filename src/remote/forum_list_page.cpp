/*
 * Builds a scrollable list of post cards and the larger reading windows opened from them. The page
 * takes the posts stored in its column, or the cached ones when there are none, sorts them and
 * makes one card per post. A card creates its widgets up front but renders the body only on first
 * expansion, then tells the page, which closes the card that was open before. Pop-up and
 * full-screen views share one dialog builder and render the body again from the post. Search
 * enters through the page, which finds or filters cards by their post data.
 */
#include "forum_list_page.h"

#include "content_display.h"
#include "core/paths.h"
#include "core/pinyin.h"
#include "remote_cache.h"
#include "ui/elided_label.h"
#include "ui/full_screen.h"
#include "ui/html_view.h"
#include "ui/plain_label.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vexlo {

namespace {

// The selector names the object because QLabel derives from QFrame: a bare QFrame rule would also
// draw this box around the labels inside the card.
const char *const CARD_STYLE = "QFrame#PostCard { background: white; border: 1px solid #e8e8e8; "
                               "border-radius: 8px; margin: 2px 0px; } "
                               "QFrame#PostCard:hover { border: 1px solid #4CAF50; }";
// Has no hover rule, so the orange border stays while the pointer is over the card.
const char *const CARD_HIGHLIGHT = "QFrame#PostCard { background: #FFFDE7; border: 2px solid #FF9800; "
                                   "border-radius: 8px; margin: 2px 0px; }";

// A title that is missing or not a string reads as empty and so also gives the fallback.
QString post_title(const QJsonObject &post, const QString &fallback)
{
    const QString t = post.value(QLatin1String("title")).toString();
    return t.isEmpty() ? fallback : t;
}

QFrame *hline(QWidget *parent, const char *color)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(QLatin1String(color)));
    return line;
}

// Titles, tags, dates and names of posts are the server's text: never rendered as rich text.
QLabel *make_label(const QString &text, const QString &style, QWidget *parent)
{
    auto *l = plain_label(text, parent);
    l->setStyleSheet(style);
    return l;
}

// A reading view shared by the pop-up and the full-screen dialog.
QDialog *make_reader(const QString &title, const QString &html, int title_pt, int body_px, QWidget *parent)
{
    auto *dlg = new QDialog(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(title);
    dlg->setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto *lay = new QVBoxLayout(dlg);
    lay->setContentsMargins(16, 14, 16, 14);
    auto *head = new QHBoxLayout;
    auto *t = make_label(
        title, QStringLiteral("font-size: %1pt; font-weight: bold; color: #1a1a1a;").arg(title_pt), dlg);
    t->setObjectName(QStringLiteral("ReaderTitle"));
    t->setWordWrap(true);
    head->addWidget(t, 1);
    lay->addLayout(head);
    lay->addWidget(hline(dlg, "#eee"));
    auto *view = new HtmlView(dlg);
    view->setObjectName(QStringLiteral("ReaderView"));
    view->setFrameShape(QFrame::NoFrame);
    view->setStyleSheet(
        QStringLiteral("QTextBrowser { font-size: %1px; color: #333; background: white; }").arg(body_px));
    view->set_server_html(html);
    lay->addWidget(view, 1);
    return dlg;
}

} // namespace

// Entries that are not objects are dropped. Dates are compared as text, which matches time order
// as long as they share one fixed-width, year-first form: "2024-03-01" sorts before "2024-02-28".
// A post without a date compares as empty and goes last.
QJsonArray sort_posts_newest_first(const QJsonArray &posts)
{
    QList<QJsonObject> list;
    for (const QJsonValue &v : posts)
        if (v.isObject())
            list << v.toObject();
    std::stable_sort(list.begin(), list.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QLatin1String("created_at")).toString() >
               b.value(QLatin1String("created_at")).toString();
    });
    QJsonArray out;
    for (const QJsonObject &o : list)
        out.append(o);
    return out;
}

// ---- PostCard

PostCard::PostCard(const QJsonObject &post, const QString &box_dir, QWidget *parent)
    : QFrame(parent), m_post(post), m_box_dir(box_dir)
{
    // The name must match the selector in the card styles, or neither the border nor the highlight
    // would apply.
    setObjectName(QStringLiteral("PostCard"));
    setCursor(Qt::PointingHandCursor);
    apply_style();
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(14, 10, 14, 10);
    lay->setSpacing(4);

    const QString created = post.value(QLatin1String("created_at")).toString();
    const QString updated = post.value(QLatin1String("updated_at")).toString();
    auto *top = new QHBoxLayout;
    auto *title =
        make_label(post_title(post, QStringLiteral("无标题")),
                   QStringLiteral("font-size: 13pt; font-weight: bold; color: #1a1a1a; border: none;"), this);
    title->setObjectName(QStringLiteral("PostTitle"));
    title->setWordWrap(true);
    top->addWidget(title, 1);
    // Sixteen characters cut a date such as "2024-05-01 12:30:45" down to "2024-05-01 12:30".
    auto *date = new ElidedLabel(created.left(16), this);
    date->setStyleSheet(QStringLiteral("color: #999; font-size: 9pt; border: none;"));
    date->setObjectName(QStringLiteral("PostDate"));
    date->setFixedWidth(140);
    date->setAlignment(Qt::AlignTop | Qt::AlignRight);
    top->addWidget(date, 0, Qt::AlignTop);
    lay->addLayout(top);

    const QJsonArray tags = post.value(QLatin1String("tags")).toArray();
    if (!tags.isEmpty()) {
        auto *tag_row = new QHBoxLayout;
        for (const QJsonValue &t : tags) {
            auto *tag = make_label(t.toString(),
                                   QStringLiteral("color: #4CAF50; background: #e8f5e9; font-size: 9pt; "
                                                  "border-radius: 3px; padding: 1px 4px; border: none;"),
                                   this);
            tag->setObjectName(QStringLiteral("PostTag"));
            tag_row->addWidget(tag);
        }
        tag_row->addStretch(1);
        lay->addLayout(tag_row);
    }

    // One line: the line breaks of the HTML source are not part of the preview.
    const QString preview = strip_html(post.value(QLatin1String("content")).toString(), 50).simplified();
    // Ends in "…" when the card is narrower than the preview, instead of widening the card.
    m_preview = new ElidedLabel(preview, this);
    m_preview->setStyleSheet(QStringLiteral("color: #999; font-size: 9pt; border: none;"));
    m_preview->setObjectName(QStringLiteral("PostPreview"));
    m_preview->setVisible(!preview.isEmpty());
    lay->addWidget(m_preview);

    m_hint = make_label(QStringLiteral("▶ 点击展开"),
                        QStringLiteral("color: #4CAF50; font-size: 9pt; border: none;"), this);
    m_hint->setObjectName(QStringLiteral("PostHint"));
    lay->addWidget(m_hint);

    m_expanded_area = new QWidget(this);
    m_expanded_area->setObjectName(QStringLiteral("PostExpanded"));
    auto *ex = new QVBoxLayout(m_expanded_area);
    ex->setContentsMargins(0, 4, 0, 0);
    ex->addWidget(hline(m_expanded_area, "#eee"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const QString button_style = QStringLiteral(
        "QPushButton { background: #f0f0f0; color: #666; border: 1px solid #ddd; font-size: 9pt; "
        "padding: 0 8px; border-radius: 3px; }");
    auto *popup = new QPushButton(QStringLiteral("⬶ 弹窗浏览"), m_expanded_area);
    auto *full = new QPushButton(QStringLiteral("⬛ 全屏浏览"), m_expanded_area);
    for (QPushButton *b : {popup, full}) {
        b->setFixedHeight(24);
        b->setStyleSheet(button_style);
        buttons->addWidget(b);
    }
    connect(popup, &QPushButton::clicked, this, [this] { open_popup_view(); });
    connect(full, &QPushButton::clicked, this, [this] { open_fullscreen_view(); });
    ex->addLayout(buttons);
    // Left empty here; expand() fills it, so a long list doesn't render every body up front.
    m_full_text = new HtmlView(m_expanded_area);
    m_full_text->setObjectName(QStringLiteral("PostFullText"));
    m_full_text->setFrameShape(QFrame::NoFrame);
    m_full_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_full_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_full_text->setStyleSheet(
        QStringLiteral("QTextBrowser { background: transparent; color: #333; font-size: 10pt; "
                       "border: none; }"));
    m_full_text->document()->setDocumentMargin(0);
    ex->addWidget(m_full_text);
    // The full strings are compared but only 16 characters shown, so an edit 35 seconds after
    // posting adds this line even if both times read the same minute.
    if (!updated.isEmpty() && updated != created) {
        auto *edited =
            make_label(QStringLiteral("最后编辑: ") + updated.left(16),
                       QStringLiteral("color: #bbb; font-size: 9pt; border: none;"), m_expanded_area);
        edited->setObjectName(QStringLiteral("PostEdited"));
        ex->addWidget(edited);
    }
    // Matches the initial m_expanded == false; the flag and this widget's visibility must change
    // together.
    m_expanded_area->hide();
    lay->addWidget(m_expanded_area);
}

// Picks the sheet from m_highlighted, so the flag has to be set before the call.
void PostCard::apply_style()
{
    setStyleSheet(QLatin1String(m_highlighted ? CARD_HIGHLIGHT : CARD_STYLE));
}

// Works from the untouched post content on each call; nothing is cached here, so each reading
// window gets its own freshly processed copy.
QString PostCard::rendered_content() const
{
    return process_content_urls(m_post.value(QLatin1String("content")).toString(), m_box_dir);
}

// Opens the card in place. Calling it on an open card does nothing, not even emit the signal.
void PostCard::expand()
{
    if (m_expanded)
        return;
    m_expanded = true;
    // An empty document means the body hasn't been rendered yet; later expansions reuse the text.
    // It has to be filled before the height is measured below.
    if (m_full_text->document()->isEmpty())
        m_full_text->set_server_html(rendered_content());
    m_expanded_area->show();
    m_preview->hide();
    m_hint->setText(QStringLiteral("▼ 收起"));
    // The 28 is the card's left and right margins of 14 each. A card 800 wide wraps text at 772,
    // while one 200 wide would give 172 and is raised to 200. The width is set first because the
    // wrapped height depends on it.
    m_full_text->document()->setTextWidth(std::max(200, width() - 28));
    // A document 300 high asks for at least 310; one 900 high is held to a minimum of 500.
    m_full_text->setMinimumHeight(std::min(m_full_text->document_height() + 10, 500));
    Q_EMIT expand_requested(this);
}

// Emits nothing, so the page can call it while handling another card's expand_requested without
// starting a loop.
void PostCard::collapse()
{
    if (!m_expanded)
        return;
    m_expanded = false;
    m_expanded_area->hide();
    // An empty preview stays hidden, as in the constructor, so it leaves no blank row.
    m_preview->setVisible(!m_preview->text().isEmpty());
    m_hint->setText(QStringLiteral("▶ 点击展开"));
}

void PostCard::set_highlighted(bool on)
{
    m_highlighted = on;
    apply_style();
}

void PostCard::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the card and released outside it doesn't count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos())) {
        if (m_expanded)
            collapse();
        else
            expand();
        // Sent after the toggle, for closing as well as opening, so a receiver that asks
        // is_expanded() gets the new state.
        Q_EMIT clicked(m_post);
    }
    QFrame::mouseReleaseEvent(event);
}

void PostCard::contextMenuEvent(QContextMenuEvent *event)
{
    // popup() returns at once, so the menu has to live on the heap; it deletes itself on closing,
    // or goes with the card that owns it.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("⬶ 弹窗浏览"), this, [this] { open_popup_view(); });
    menu->addAction(QStringLiteral("⬛ 全屏浏览"), this, [this] { open_fullscreen_view(); });
    menu->popup(event->globalPos());
}

QWidget *PostCard::open_popup_view()
{
    const QString title = post_title(m_post, QStringLiteral("帖子"));
    // The parent is the top-level window, not the card, so the reader stays open if the page
    // deletes its cards.
    QDialog *dlg = make_reader(title, rendered_content(), 16, 12, window());
    resize_within_screen(dlg, QSize(1200, 1030));
    auto *close = new QPushButton(QStringLiteral("关闭"), dlg);
    close->setStyleSheet(QStringLiteral("QPushButton { background: #4CAF50; color: white; border: none; "
                                        "padding: 6px 18px; border-radius: 4px; }"));
    connect(close, &QPushButton::clicked, dlg, &QDialog::close);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    // Adds the close button's row below the text; the cast relies on make_reader() having
    // installed a QVBoxLayout.
    static_cast<QVBoxLayout *>(dlg->layout())->addLayout(row);
    dlg->show();
    return dlg;
}

QWidget *PostCard::open_fullscreen_view()
{
    const QString title = post_title(m_post, QStringLiteral("帖子"));
    QDialog *dlg = make_reader(title, rendered_content(), 18, 14, window());
    // Done before showing because Qt hides a visible window when its flags change. Without a frame
    // there is no title bar to close it by, hence the exit button.
    dlg->setWindowFlags(dlg->windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    auto *quit = new QPushButton(QStringLiteral("✕ 退出"), dlg);
    quit->setObjectName(QStringLiteral("ReaderQuit"));
    quit->setStyleSheet(QStringLiteral("QPushButton { background: #f44336; color: white; border: none; "
                                       "padding: 6px 16px; border-radius: 4px; } "
                                       "QPushButton:hover { background: #ef5350; }"));
    connect(quit, &QPushButton::clicked, dlg, &QDialog::close);
    // The title row is the first layout item; the exit button sits at its right.
    auto *head = static_cast<QHBoxLayout *>(static_cast<QVBoxLayout *>(dlg->layout())->itemAt(0)->layout());
    head->addWidget(quit, 0, Qt::AlignTop);
    // QDialog closes itself on Escape already.
    show_full_screen(dlg);
    return dlg;
}

// ---- ForumListPage

ForumListPage::ForumListPage(const NavItemPtr &nav, const QString &box_dir, QWidget *parent)
    : QWidget(parent), m_nav(nav), m_box_dir(box_dir.isEmpty() ? get_app_dir() : box_dir)
{
    // The column must not be null, since its name and posts are read during construction.
    setObjectName(QStringLiteral("ForumListPage"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    auto *header = make_label(QStringLiteral("  ") + nav->name,
                              QStringLiteral("font-size: 13pt; font-weight: bold; color: #1a1a1a;"), this);
    header->setObjectName(QStringLiteral("ForumHeader"));
    header->setContentsMargins(20, 14, 20, 8);
    lay->addWidget(header);
    auto *line_row = new QHBoxLayout;
    line_row->setContentsMargins(16, 0, 16, 0);
    line_row->addWidget(hline(this, "#e8e8e8"));
    lay->addLayout(line_row);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *holder = new QWidget(scroll);
    m_list = new QVBoxLayout(holder);
    m_list->setContentsMargins(16, 8, 16, 8);
    m_list->setSpacing(6);
    // The stretch stays the last item and takes up spare height, so a few cards sit at the top
    // instead of spreading out.
    m_list->addStretch(1);
    scroll->setWidget(holder);
    lay->addWidget(scroll, 1);
    // Comes last because it inserts into m_list and takes the scroll area's holder as the cards'
    // parent.
    rebuild();
}

// Deleting a card also removes it from the layout and clears the m_expanded pointer if it was the
// open one.
void ForumListPage::rebuild()
{
    qDeleteAll(m_cards);
    m_cards.clear();
    // Posts stored in the column win; the sync cache is read only when there are none, and the two
    // are never merged.
    QJsonArray posts = m_nav->posts;
    if (posts.isEmpty())
        posts = load_posts_for_column(m_nav->name, m_box_dir);
    // Counts up from the top so each card lands before the stretch: three cards take positions 0
    // to 2 and the stretch moves to 3.
    int row = 0;
    for (const QJsonValue &v : sort_posts_newest_first(posts)) {
        auto *card = new PostCard(v.toObject(), m_box_dir, m_list->parentWidget());
        connect(card, &PostCard::expand_requested, this, &ForumListPage::on_expand_requested);
        m_list->insertWidget(row++, card);
        m_cards << card;
    }
}

// Keeps at most one card open. If A is open and B expands, A is collapsed and B remembered. The
// user may have closed A already, in which case collapse() does nothing.
void ForumListPage::on_expand_requested(PostCard *card)
{
    if (m_expanded && m_expanded != card)
        m_expanded->collapse();
    m_expanded = card;
}

// Stops at the first card with this id; an unknown id changes nothing.
void ForumListPage::expand_post(const QString &post_id)
{
    for (PostCard *card : qAsConst(m_cards)) {
        if (json_string(card->post_data().value(QLatin1String("id"))) != post_id)
            continue;
        // A text filter may have hidden the card.
        card->show();
        card->expand();
        card->set_highlighted(true);
        // The card can be deleted within the two seconds, so the timer checks a guarded pointer.
        // With the page as its context, the timer doesn't fire once the page is gone.
        QPointer<PostCard> guard(card);
        QTimer::singleShot(2000, this, [guard] {
            if (guard)
                guard->set_highlighted(false);
        });
        return;
    }
}

// Changes visibility only, so a hidden card keeps its expanded state.
void ForumListPage::filter_by_text(const QString &text)
{
    const TextMatcher matcher(text);
    for (PostCard *card : qAsConst(m_cards)) {
        // This is the stored title, not the label's text: an untitled post is matched as an empty
        // string, not by the placeholder its card shows.
        const QString title = card->post_data().value(QLatin1String("title")).toString();
        card->setVisible(text.isEmpty() || matcher.matches(title));
    }
}

} // namespace vexlo
