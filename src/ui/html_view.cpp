#include "html_view.h"

#include "open_address.h"
#include "readable_text.h"
#include "platform/platform.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>

namespace vexlo {

bool is_openable_link(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

HtmlView::HtmlView(QWidget *parent) : QTextBrowser(parent)
{
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // Server pages may ask for 7 px notes; every run is shown at a readable size. The view is
    // read-only, so this runs once per page set (the pass's own edit is not passed again).
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (m_raising)
            return;
        m_raising = true;
        raise_small_text(document(), logicalDpiY());
        m_raising = false;
    });
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        // A link no browser takes is reported to the user (open_web_address), not dropped silently.
        const bool ok = is_openable_link(url) && open_web_address(url, this);
        Q_EMIT link_activated(url, ok);
    });
}

void HtmlView::showEvent(QShowEvent *event)
{
    // A text view shown for the first time scrolls its cursor into view, measured against the size
    // it has before its layout gives it its height: a page set before that started with its first
    // line half hidden. This view has no visible cursor and follows no anchors, so it keeps its
    // position.
    const int top = verticalScrollBar()->value();
    QTextBrowser::showEvent(event);
    verticalScrollBar()->setValue(top);
}

int HtmlView::document_height() const
{
    return static_cast<int>(document()->documentLayout()->documentSize().height());
}

} // namespace vexlo
