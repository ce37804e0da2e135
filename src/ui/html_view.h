// A read-only view of server-provided HTML. Links are never followed inside the view: a clicked
// http/https address goes to the desktop's default handler (browser or player); anything else
// (file:, javascript:, relative links) is ignored. Text is shown at 9 pt at least.
// Server text goes through the sanitizer (set_server_html; off the GUI thread when it is large),
// and the view loads no resource by itself but pictures that lie in the box folder (the program's
// caches), decoded at display size with a pixel cap: a page naming /dev/zero, /etc/hostname or a
// device loads nothing.
#pragma once

#include <QImage>
#include <QStringList>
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

    // Shows server HTML through the sanitizer. Large pages are sanitized on a worker; the view shows
    // the result when it arrives, unless another page was set meanwhile.
    void set_server_html(const QString &html);
    // Folders whose pictures the view may show (default: the box folder).
    void set_local_image_roots(const QStringList &roots);

    // The loader's decision for a picture's address, for tests: the image, or a null one.
    QImage load_local_image(const QUrl &name) const;

Q_SIGNALS:
    // The page given to set_server_html is in the document (at once or when the worker is done).
    void server_html_shown();
    // Emitted for every link click, before the link policy decides; `opened` tells whether it was
    // handed to the desktop.
    void link_activated(const QUrl &url, bool opened);

protected:
    void showEvent(QShowEvent *event) override;
    QVariant loadResource(int type, const QUrl &name) override;

private:
    bool m_raising = false;
    quint64 m_page = 0; // counts pages set, so that a late sanitizer result never replaces a newer page
    QStringList m_roots;
};

} // namespace vexlo
