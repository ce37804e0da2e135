// Home-page bookmark cards.
#include "bookmark_card.h"

#include "elided_label.h"
#include "open_address.h"

#include "core/paths.h"
#include "core/text_utils.h"
#include "platform/platform.h"
#include "tool_card.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

namespace vexlo {

namespace {

// Shown until a picture arrives, and again when a picture cannot be decoded.
const QString GLOBE = QStringLiteral("🌐");

} // namespace

// A null `bookmark` becomes an empty record, so the other methods read `m_bookmark` without a
// check. The labels and the tooltip are filled once, here; a later change to the record does not
// reach them, although display_name(), address() and open_address() read its current values.
BookmarkCard::BookmarkCard(BookmarkPtr bookmark, QWidget *parent)
    : QFrame(parent), m_bookmark(bookmark ? std::move(bookmark) : std::make_shared<Bookmark>())
{
    // The same 170 x 64 as CARD_W and CARD_H, which the flow layout reads as properties. A larger
    // minimum here alone would make cards outgrow the slots they are given and overlap.
    setMinimumSize(170, 64);
    setMaximumSize(220, 76);
    setProperty("class", QStringLiteral("BookmarkCard"));
    setCursor(Qt::PointingHandCursor);
    // The two text labels set tooltips of their own, so this one is for the rest of the card.
    setToolTip(m_bookmark->memo.isEmpty() ? address() : m_bookmark->memo);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);

    m_icon = new QLabel(GLOBE, this);
    m_icon->setFixedSize(32, 32);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setStyleSheet(QStringLiteral("font-size: 24px; background: #f5f5f5; border-radius: 4px;"));
    row->addWidget(m_icon);

    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    // A long name ends in "…" like the address (the card has a fixed largest size).
    m_name = new ElidedLabel(display_name(), this);
    QFont name_font(QStringLiteral("Microsoft YaHei"));
    name_font.setPointSize(12);
    name_font.setBold(true);
    m_name->setFont(name_font);
    m_name->setStyleSheet(QStringLiteral("color: #333;"));
    // Long addresses end in "…" (the whole address is the tooltip), at a readable size.
    m_address = new ElidedLabel(address(), this);
    m_address->setStyleSheet(QStringLiteral("color: #999; font-size: 9pt;"));
    text->addWidget(m_name);
    text->addWidget(m_address);
    row->addLayout(text, 1);

    // Done last because set_icon() writes to `m_icon`; the globe stays up while the file loads.
    if (!m_bookmark->icon_path.isEmpty())
        set_icon(m_bookmark->icon_path);
}

BookmarkCard::~BookmarkCard() = default;

QString BookmarkCard::display_name() const
{
    if (!m_bookmark->name.isEmpty())
        return m_bookmark->name;
    // A missing key gives an empty string, which leads to the fixed placeholder.
    const QString title = m_bookmark->extra.value(QLatin1String("title")).toString();
    return title.isEmpty() ? QStringLiteral("书签") : title;
}

QString BookmarkCard::address() const
{
    if (!m_bookmark->url.isEmpty())
        return m_bookmark->url;
    return m_bookmark->extra.value(QLatin1String("link")).toString();
}

bool BookmarkCard::open_address() const
{
    const QString text = with_default_scheme(address());
    if (text.isEmpty())
        return false;
    const QUrl url(text);
    // "http…" addresses pass unprefixed; anything that still is not a web address is not opened.
    const QString scheme = url.scheme().toLower();
    // The scheme is compared whole, so `httpx` fails although it begins with "http".
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return open_web_address(url, const_cast<BookmarkCard *>(this));
}

void BookmarkCard::set_icon(const QString &path)
{
    // Two calls in a row take the numbers 1 and 2; when the first image arrives, its 1 no longer
    // equals `m_icon_request` and it is discarded.
    const unsigned request = ++m_icon_request;
    // A later set_icon wins even when an earlier decode finishes after it.
    load_image_async(m_icon, resolve_box_path(path), QSize(28, 28), ImageFit::KeepAspect,
                     [this, request](const QImage &img) {
                         if (request != m_icon_request)
                             return;
                         // A failed load also removes an earlier picture. setPixmap() and
                         // setText() each replace the label's content, so the globe text has to be
                         // set last.
                         if (img.isNull()) {
                             m_icon->setPixmap(QPixmap());
                             m_icon->setText(GLOBE);
                             m_icon_shown = false;
                         } else {
                             m_icon->setPixmap(QPixmap::fromImage(img));
                             m_icon_shown = true;
                         }
                     });
}

QMenu *BookmarkCard::build_menu()
{
    // Without a parent: the page may destroy this card from one of the menu's own actions.
    auto *menu = new QMenu;
    // Having no parent, the menu is freed by closing; a caller that never shows it has to delete
    // it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu { background: white; border-radius: 6px; }"
                                       "QMenu::item { color: #333; padding: 6px 20px; }"
                                       "QMenu::item:selected { background: #4CAF50; color: white; }"));
    // `this` as the context ends each connection with the card, so an action cannot reach a
    // destroyed card.
    connect(menu->addAction(QStringLiteral("🌐 打开链接")), &QAction::triggered, this,
            [this] { open_address(); });
    // The card only reports the request, passing itself; the bookmark is left unchanged here.
    connect(menu->addAction(QStringLiteral("✏️ 编辑")), &QAction::triggered, this,
            [this] { emit edit_requested(this); });
    connect(menu->addAction(QStringLiteral("🖼️ 更新图标")), &QAction::triggered, this,
            [this] { emit icon_update_requested(this); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("🗑️ 删除")), &QAction::triggered, this,
            [this] { emit remove_requested(this); });
    return menu;
}

void BookmarkCard::mousePressEvent(QMouseEvent *event)
{
    // A right press must not open the address; its menu comes through contextMenuEvent().
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    event->accept();
    // The result is dropped: a press on a card without a web address has no visible effect from
    // here.
    open_address();
}

void BookmarkCard::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    // popup() returns at once, so no nested event loop runs inside this handler while an action
    // may destroy the card.
    build_menu()->popup(event->globalPos());
}

} // namespace vexlo
