// The content server's list endpoint "/api.php": request addresses and the blocking list fetch
// used from worker threads.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <atomic>

namespace vexlo {

// "<base>/api.php" with the keys in the order scode, num, page; a key is left out when its value is
// empty or negative. `scodes` is one number or several joined by commas ("2,3,4,5,61").
QUrl cms_list_url(const QString &content_base, const QString &scodes, int num = -1, int page = -1);

// Fetches one category list ("?scode=N"; with 0, "/api.php" without a query) with the CMS list
// headers and a 15-second limit. Any failure (connection, status, body, JSON) gives an object whose
// only key "error" holds the failure text. An answer that itself carries "error" is returned as it
// is: callers treat every answer with that key as failed.
QJsonObject fetch_api(const QString &content_base, int scode = 0, const std::atomic_bool *cancel = nullptr);

} // namespace vexlo
