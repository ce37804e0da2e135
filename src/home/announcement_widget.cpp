/*
 * Shows an announcement page in a home card and picks a substitute when the page cannot be had.
 * Building the card creates the button and the view, puts a loading text into the view and starts
 * the first fetch; the button repeats that fetch later. The reply goes through
 * announcement_result, which settles on one HTML text, and that text is both displayed and emitted
 * with loaded. The button is disabled from the start of a fetch until its result is displayed.
 */
#include "announcement_widget.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "net/http_client.h"
#include "ui/html_view.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vexlo {

QString announcement_result(const QByteArray &body, bool fetched, const QString &fallback_file)
{
    // A page that arrives but holds only white space counts as a failed fetch and falls through to
    // the local file.
    if (fetched) {
        const QString text = QString::fromUtf8(body);
        if (!text.trimmed().isEmpty())
            return text;
    }
    QFile f(fallback_file);
    if (f.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(f.readAll());
        if (!text.trimmed().isEmpty())
            return text;
    }
    return QStringLiteral("<div style=\"text-align:center; color:#999;\"><p>暂无公告</p>"
                          "<p style=\"font-size:12px;\">请将 announce.html 上传到服务器</p></div>");
}

void AnnouncementWidget::init_ui()
{
    // An address set before the build is kept. One set later takes effect at the next refresh,
    // which reads m_address anew.
    if (m_address.isEmpty())
        m_address = ConfigManager::instance().product_base() + QStringLiteral("/updates/announce.html");
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(8, 6, 8, 6);
    auto *head = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("公告中心"), this);
    title->setStyleSheet(QStringLiteral("font-size: 13pt; font-weight: bold; color: #333;"));
    head->addWidget(title, 1);
    m_refresh = new QPushButton(QStringLiteral("刷新"), this);
    m_refresh->setStyleSheet(QStringLiteral("QPushButton { background: #2196F3; color: white; border: none; "
                                            "padding: 3px 10px; border-radius: 4px; } "
                                            "QPushButton:disabled { background: #ccc; }"));
    connect(m_refresh, &QPushButton::clicked, this, &AnnouncementWidget::refresh);
    head->addWidget(m_refresh);
    lay->addLayout(head);
    m_view = new HtmlView(this);
    m_view->setObjectName(QStringLiteral("AnnouncementView"));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setStyleSheet(QStringLiteral("QTextBrowser { background: rgba(255,255,255,0.85); border-radius: 6px; "
                                         "padding: 8px; font-size: 12px; }"));
    m_view->setHtml(QStringLiteral("<p style=\"text-align:center; color:#999;\">加载中...</p>"));
    lay->addWidget(m_view, 1);
    // Has to stay last: the result handler uses both m_view and m_refresh.
    refresh();
}

void AnnouncementWidget::refresh()
{
    // The button exists only after init_ui, so a call before the build does nothing.
    if (!m_refresh)
        return;
    m_refresh->setEnabled(false);
    const QString fallback = get_app_dir() + QStringLiteral("/announce.html");
    const auto show = [this, fallback](const QByteArray &body, bool fetched) {
        const QString html = announcement_result(body, fetched, fallback);
        m_view->set_server_html(html);
        m_refresh->setEnabled(true);
        Q_EMIT loaded(html);
    };
    const HttpRequest req = HttpRequest::get(QUrl(m_address), HttpCaller::CmsList, 8000);
    // Delivered on the GUI thread; dropped if the widget is gone by then.
    HttpClient::start(req, this, [show](const HttpResult &r) { show(r.body, r.ok); });
}

} // namespace vexlo
