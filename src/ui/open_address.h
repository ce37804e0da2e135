// Opening a web address in the user's browser, with a message when no browser could be started
// (a failure is never silent).
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace vexlo {

// The text shown when `url` could not be opened.
QString no_browser_text(const QUrl &url);
// Opens `url` through the platform without waiting for the browser. When no browser takes it, a
// non-blocking warning is shown over `anchor`'s window (or without parent), also when that is only
// known later. False when the failure is known at once.
bool open_web_address(const QUrl &url, QWidget *anchor = nullptr);

} // namespace vexlo
