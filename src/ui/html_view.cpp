#include "html_view.h"

#include "platform/platform.h"

#include <QAbstractTextDocumentLayout>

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
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        const bool ok = is_openable_link(url) && platform::current().open_url(url);
        Q_EMIT link_activated(url, ok);
    });
}

int HtmlView::document_height() const
{
    return static_cast<int>(document()->documentLayout()->documentSize().height());
}

} // namespace vexlo
