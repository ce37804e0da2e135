// A read-only view of server-provided HTML. Links are never followed inside the view: a clicked
// http/https address goes to the desktop's default handler (browser or player); anything else
// (file:, javascript:, relative links) is ignored. Text is shown at 9 pt at least.
#pragma once

#include <QTextBrowser>

namespace vexlo {

// True for addresses the program may hand to the desktop: http and https with a host.
bool is_openable_link(const QUrl &url);

class HtmlView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit HtmlView(QWidget *parent = nullptr);

    // Height the document needs at the view's current width.
    int document_height() const;

Q_SIGNALS:
    // Emitted for every link click, before the link policy decides; `opened` tells whether it was
    // handed to the desktop.
    void link_activated(const QUrl &url, bool opened);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_raising = false;
};

} // namespace vexlo
