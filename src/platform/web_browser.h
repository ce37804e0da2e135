// Opening web addresses in the user's browser with an answer whether a browser took them. On Linux
// the desktop's opener (xdg-open) is run without waiting for it and its exit status read later:
// starting it is not the same as a browser opening the address (it ends with a non-zero status
// when no handler could open it).
#pragma once

#include <QUrl>
#include <functional>

namespace vexlo::platform {

using OpenedCallback = std::function<void(bool opened)>;

#ifndef Q_OS_WIN
// Runs xdg-open (found on PATH; argument list, never a shell) for `url` and returns at once.
// `done` is called later on the calling thread, whose event loop must run (the GUI thread): false
// when xdg-open ends with a non-zero status or cannot be started, or when there is no xdg-open and
// Qt's desktop services cannot open the address either; true when it ends with status 0, or is still
// running after `settle_ms` (a browser that keeps the opener in its foreground). xdg-open is never
// killed: it may be the browser's parent.
void open_url_with_xdg_open(const QUrl &url, OpenedCallback done, int settle_ms = 8000);
#endif

} // namespace vexlo::platform
