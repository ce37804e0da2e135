// Website icons: the favicon of a site, fetched over HTTP(S) and stored as a small PNG under the
// user icon folder. Blocking functions meant for worker threads; nothing here touches a widget.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

namespace vexlo {

// Default time box of a whole favicon fetch.
constexpr int FAVICON_TIMEOUT_MS = 5000;

// "<scheme>://<host>[:port]" of an address; "https://" is assumed when it names no scheme. Empty
// when the address has no host or a scheme other than http/https.
QString favicon_base(const QString &url);

// Downloads "<base>/favicon.ico", then "<base>/favicon.png"; the first successful answer whose body
// is longer than 100 bytes and decodes as an image is returned. Empty when none; failures are
// written to the error output. The whole call ends within `timeout_ms`; `cancel` ends it early.
QByteArray download_favicon(const QString &url, int timeout_ms = FAVICON_TIMEOUT_MS,
                            const std::atomic_bool *cancel = nullptr);

// Decodes `data` (an ICO file gives its largest image), scales it so that its longer side is 64 px
// (images already 64 px on their longer side are kept), and writes it as PNG to `path`. Returns
// false, writing nothing, when the data is not an image or the file cannot be written.
bool save_icon(const QByteArray &data, const QString &path);

// The cached icon of a site: "<save_dir>/<safe name>.ico" ("favicon.ico" without a name), the user
// icon folder root when `save_dir` is empty. An existing file is returned without network access;
// otherwise the icon is downloaded and stored. Empty on failure (and no file is left behind).
QString fetch_favicon(const QString &url, const QString &name = QString(),
                      const QString &save_dir = QString(), const std::atomic_bool *cancel = nullptr,
                      int timeout_ms = FAVICON_TIMEOUT_MS);

} // namespace vexlo
