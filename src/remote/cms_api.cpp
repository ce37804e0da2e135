// CMS list requests.
#include "cms_api.h"

#include "net/http_client.h"

#include <QUrlQuery>

namespace vexlo {

QUrl cms_list_url(const QString &content_base, const QString &scodes, int num, int page)
{
    // All trailing slashes go before the path is added, so "base//" and "base" both give
    // "base/api.php".
    QString base = content_base;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + QStringLiteral("/api.php"));
    QUrlQuery q;
    if (!scodes.isEmpty())
        q.addQueryItem(QStringLiteral("scode"), scodes);
    if (num >= 0)
        q.addQueryItem(QStringLiteral("num"), QString::number(num));
    if (page >= 0)
        q.addQueryItem(QStringLiteral("page"), QString::number(page));
    if (!q.isEmpty())
        url.setQuery(q);
    return url;
}

QJsonObject fetch_api(const QString &content_base, int scode, const std::atomic_bool *cancel)
{
    // Only 0 becomes the empty text that drops the key; a negative scode is sent as it stands. num
    // and page keep their -1 defaults, so neither is sent.
    const QUrl url = cms_list_url(content_base, scode != 0 ? QString::number(scode) : QString());
    HttpRequest req = HttpRequest::get(url, HttpCaller::CmsList, 15000);
    req.expect_json = true;
    const HttpResult r = http_fetch_blocking(req, cancel);
    // An empty failure text is replaced, so the "error" value made here is never blank.
    if (!r.ok)
        return QJsonObject{
            {QStringLiteral("error"), r.error.isEmpty() ? QStringLiteral("请求失败") : r.error}};
    return r.json;
}

} // namespace vexlo
