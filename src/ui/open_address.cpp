// Web addresses opened in the browser, failures reported.
#include "open_address.h"

#include "platform/platform.h"

#include <QMessageBox>
#include <QWidget>

namespace vexlo {

QString no_browser_text(const QUrl &url)
{
    // The query string may carry tokens; it is not shown.
    return QStringLiteral("无法打开网址：没有找到可用的浏览器。\n请安装浏览器或设置默认浏览器后重试。\n\n") +
           url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

bool open_web_address(const QUrl &url, QWidget *anchor)
{
    if (platform::current().open_url(url))
        return true;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("打开失败"), no_browser_text(url),
                                QMessageBox::Ok, anchor ? anchor->window() : nullptr);
    box->setObjectName(QStringLiteral("NoBrowserBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

} // namespace vexlo
