// Web addresses opened in the browser, failures reported.
#include "open_address.h"

#include "platform/platform.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace vexlo {

QString no_browser_text(const QUrl &url)
{
    // The query string may carry tokens; it is not shown.
    return QStringLiteral("无法打开网址：没有找到可用的浏览器。\n请安装浏览器或设置默认浏览器后重试。\n\n") +
           url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

namespace {
void show_no_browser(const QUrl &url, QWidget *parent)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("打开失败"), no_browser_text(url),
                                QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("NoBrowserBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
} // namespace

bool open_web_address(const QUrl &url, QWidget *anchor)
{
    // The answer may come later (the desktop's opener is not waited for); the warning then goes
    // over the anchor's window if it is still there.
    auto state = std::make_shared<int>(-1); // -1 waiting, 0 failed, 1 opened
    const QPointer<QWidget> where(anchor);
    platform::current().open_web_url(url, [state, where, url](bool opened) {
        *state = opened ? 1 : 0;
        if (!opened)
            show_no_browser(url, where ? where->window() : nullptr);
    });
    return *state != 0;
}

} // namespace vexlo
