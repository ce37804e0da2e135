// The message view's link handling and context menu.
#include "msg_browser.h"

#include "message_render.h"
#include "platform/platform.h"
#include "ui/html_view.h"
#include "ui/open_address.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QTextDocument>

namespace vexlo::account {

// Turns clicks and menu choices on anchors into signals or an opened web address, with Qt's own
// link following switched off. The mouse handlers and the menu take the raw href from anchorAt()
// and hand it to activate_link(), which tests for a reply link first and an openable address
// second. m_pressed_href carries a left press over to its release; it stays empty for a reply
// link, which has already acted on the press and must not act twice.
MsgBrowser::MsgBrowser(QWidget *parent) : QTextBrowser(parent)
{
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

bool MsgBrowser::activate_link(const QString &href)
{
    if (href.isEmpty())
        return false;
    if (const auto reply = read_reply_link(href)) {
        emit reply_clicked(reply->id, reply->reply_url, reply->name);
        return true;
    }
    const QUrl url(href);
    if (!is_openable_link(url))
        return false;
    // True means the link was recognised and tried, so a failed opening still returns true; the
    // outcome itself travels in link_opened.
    const bool ok = open_web_address(url, this);
    emit link_opened(url, ok);
    return true;
}

QVariant MsgBrowser::loadResource(int type, const QUrl &name)
{
    if (type == QTextDocument::ImageResource && !name.isLocalFile())
        return QVariant(); // never fetched from here: the dialog fills the cache off the GUI thread
    if (type == QTextDocument::ImageResource) {
        QImage img(name.toLocalFile());
        return img.isNull() ? QVariant() : QVariant(img);
    }
    return QVariant();
}

void MsgBrowser::mousePressEvent(QMouseEvent *event)
{
    m_pressed_href.clear();
    if (event->button() == Qt::LeftButton) {
        const QString href = anchorAt(event->pos());
        if (read_reply_link(href)) {
            activate_link(href); // a reply starts on the press already
            event->accept();
            return;
        }
        m_pressed_href = href;
    }
    QTextBrowser::mousePressEvent(event);
}

void MsgBrowser::mouseReleaseEvent(QMouseEvent *event)
{
    // A web address acts only when press and release hit the same href: pressing on A and
    // releasing on B just clears the memory and goes to the base class.
    if (event->button() == Qt::LeftButton && !m_pressed_href.isEmpty()) {
        const QString href = anchorAt(event->pos());
        const bool same = href == m_pressed_href;
        m_pressed_href.clear();
        if (same && activate_link(href)) {
            event->accept();
            return;
        }
    }
    QTextBrowser::mouseReleaseEvent(event);
}

QMenu *MsgBrowser::make_menu(const QPoint &pos)
{
    // The menu deletes itself on closing. Its link actions hold their own copy of href, so a
    // document replaced while the menu is open does not change what they act on.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString href = anchorAt(pos);
    if (read_reply_link(href)) {
        menu->addAction(QStringLiteral("↩ 回复这条留言"), this, [this, href] { activate_link(href); });
    } else if (is_openable_link(QUrl(href))) {
        menu->addAction(QStringLiteral("🌐 打开链接"), this, [this, href] { activate_link(href); });
    } else {
        QAction *copy_action = menu->addAction(QStringLiteral("📋 复制"), this, &QTextEdit::copy);
        copy_action->setEnabled(textCursor().hasSelection());
        menu->addAction(QStringLiteral("全选"), this, &QTextEdit::selectAll);
        menu->addAction(QStringLiteral("🔄 重新加载"), this, &MsgBrowser::reload_requested);
    }
    return menu;
}

void MsgBrowser::contextMenuEvent(QContextMenuEvent *event)
{
    make_menu(event->pos())->popup(event->globalPos());
}

} // namespace vexlo::account
