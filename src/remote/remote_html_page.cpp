/*
 * Shows one remote HTML document, replacing it with a local file when there is nothing to show.
 * Each refresh ends in the same closure, whether the address is blank or a request has finished:
 * it chooses the text, puts it in the view and emits loaded. The choice itself is a free function
 * that needs no widget or network.
 */
#include "remote_html_page.h"

#include "core/paths.h"
#include "net/http_client.h"
#include "ui/html_view.h"
#include "ui/plain_label.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vexlo {

namespace {
// Must contain the phrase remote_page_result() searches for, since that is how a failed or blank
// fetch reaches the fallback file.
const char *const NOTHING = "<p style=\"text-align:center; color:#999;\">暂无内容</p>";
} // namespace

// Starts from the placeholder, lets a fetched, non-blank body replace it, then tests the outcome
// for the phrase. A body of only spaces therefore counts as nothing, and a body received with
// `fetched` false is ignored.
QString remote_page_result(const QByteArray &body, bool fetched, const QString &fallback_file)
{
    QString result = QString::fromUtf8(NOTHING);
    if (fetched) {
        const QString text = QString::fromUtf8(body);
        if (!text.trimmed().isEmpty())
            result = text;
    }
    if (result.contains(QStringLiteral("暂无内容"))) {
        QFile f(fallback_file);
        // If the file can't be opened, the text chosen so far stays, be it the placeholder or the
        // server's own page.
        if (f.open(QIODevice::ReadOnly))
            result = QString::fromUtf8(f.readAll());
    }
    return result;
}

RemoteHtmlPage::RemoteHtmlPage(const NavItemPtr &nav, const QString &box_dir, QWidget *parent)
    : QWidget(parent), m_nav(nav), m_box_dir(box_dir.isEmpty() ? get_app_dir() : box_dir)
{
    setObjectName(QStringLiteral("RemoteHtmlPage"));
    auto *lay = new QVBoxLayout(this);
    auto *head = new QHBoxLayout;
    auto *title = plain_label(QStringLiteral("  ") + nav->name, this);
    title->setObjectName(QStringLiteral("RemoteHeader"));
    title->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: bold; color: #1a1a1a;"));
    head->addWidget(title, 1);
    m_refresh = new QPushButton(QStringLiteral("刷新"), this);
    m_refresh->setStyleSheet(QStringLiteral("QPushButton { background: #2196F3; color: white; border: none; "
                                            "padding: 6px 16px; border-radius: 4px; } "
                                            "QPushButton:hover { background: #42A5F5; }"));
    connect(m_refresh, &QPushButton::clicked, this, &RemoteHtmlPage::refresh);
    head->addWidget(m_refresh);
    lay->addLayout(head);
    m_view = new HtmlView(this);
    m_view->setObjectName(QStringLiteral("RemoteView"));
    m_view->setStyleSheet(
        QStringLiteral("QTextBrowser { background: #e8f5e9; padding: 16px; font-size: 12px; }"));
    m_view->setHtml(QStringLiteral("<p style=\"text-align:center; color:#999;\">加载中...</p>"));
    lay->addWidget(m_view, 1);
    // Needs m_view to exist already, because a blank address fills it before refresh() returns.
    refresh();
}

void RemoteHtmlPage::refresh()
{
    const QString fallback = m_box_dir + QStringLiteral("/updatelog.html");
    const QString address = m_nav->remote_url.trimmed();
    // Holds the fallback path by value because it may run long after refresh() has returned.
    const auto show = [this, fallback](const QByteArray &body, bool fetched) {
        const QString html = remote_page_result(body, fetched, fallback);
        m_view->set_server_html(html);
        Q_EMIT loaded(html);
    };
    // With no address there is nothing to request, so the fallback is shown at once, as after a
    // failed fetch.
    if (address.isEmpty()) {
        show(QByteArray(), false);
        return;
    }
    HttpRequest req = HttpRequest::get(QUrl(address), HttpCaller::CmsList, 10000);
    // The client delivers to this page on the GUI thread, or drops the result if the page is gone.
    HttpClient::start(req, this, [show](const HttpResult &r) { show(r.body, r.ok); });
}

} // namespace vexlo
