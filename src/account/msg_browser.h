// MsgBrowser: the read-only view of the message board. It never follows a link itself: a reply link
// asks for a reply, an http/https address goes to the desktop, anything else is ignored. Links are
// read from the document as written (anchorAt), because a reply link's Base64 would not survive being
// parsed as a URL (its host part is lower-cased).
#pragma once

#include <QString>
#include <QTextBrowser>

class QMenu;

namespace vexlo::account {

class MsgBrowser : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MsgBrowser(QWidget *parent = nullptr);

    // What a click on `href` does: a reply is asked for, a web address is opened, the rest ignored.
    // Returns true when the link was acted on.
    bool activate_link(const QString &href);

    // Only local files are loaded into the document; pictures still on the server are left blank
    // until they are in the cache.
    QVariant loadResource(int type, const QUrl &name) override;

    // The context menu for the position (tests call it directly).
    QMenu *make_menu(const QPoint &pos);

Q_SIGNALS:
    void reply_clicked(const QString &id, const QString &reply_address, const QString &name);
    void reload_requested();
    // A web address was handed to the desktop (or failed to).
    void link_opened(const QUrl &url, bool ok);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QString m_pressed_href;
};

} // namespace vexlo::account
