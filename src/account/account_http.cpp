// Blocking account helpers on top of the HTTP client, and the "/auth.php" actions.
#include "account_http.h"

#include "background_call.h"
#include "core/config_manager.h"
#include "net/http_client.h"

#include <QJsonArray>
#include <QUrl>
#include <QVariant>

#include <cmath>

namespace vexlo::account {

namespace {

// Turns a base address and a path into a blocking request and hands back its JSON or bytes. The
// three request helpers all end in fetch(), which passes on the cancel flag of the current
// BackgroundCall and throws AccountError on failure, so their callers never see a failed result.
// The run_ functions wrap http_post in a BackgroundCall and differ only in action, fields and
// timeout. The json_ helpers read values whose JSON type may vary.
HttpResult fetch(HttpRequest req)
{
    HttpResult res = http_fetch_blocking(req, BackgroundCall::current_cancel_flag());
    // A server that refused says why (its JSON message or the status in words); the user reads
    // that rather than a bare status line.
    if (!res.ok)
        throw AccountError(server_error_text(res));
    return res;
}

// Trailing slashes of the base are dropped and one is added only if the path brings none: "host//"
// with "auth.php" gives "host/auth.php".
QString join(const QString &base, const QString &path)
{
    QString b = base;
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    return path.startsWith(QLatin1Char('/')) ? b + path : b + QLatin1Char('/') + path;
}

} // namespace

QString content_base()
{
    return ConfigManager::instance().content_base();
}

// Blocks until the answer or the timeout, which is given in seconds here but in milliseconds in
// the request.
QJsonObject http_post(const QString &base, const QString &path, const FormFields &fields, int timeout_s)
{
    HttpRequest req;
    req.url = QUrl(join(base, path));
    req.headers = default_headers_for(HttpCaller::Account);
    req.headers.append(qMakePair(QByteArray("X-Requested-With"), QByteArray("XMLHttpRequest")));
    req.timeout_ms = timeout_s * 1000;
    req.expect_json = true;
    req.set_form(fields);
    return fetch(req).json;
}

QJsonObject http_get_json(const QString &base, const QString &path, int timeout_s)
{
    HttpRequest req = HttpRequest::get(QUrl(join(base, path)), HttpCaller::Account, timeout_s * 1000);
    req.expect_json = true;
    return fetch(req).json;
}

QByteArray http_get_bytes(const QString &base, const QString &path_or_url, int timeout_s)
{
    // A full address is used as it stands and the base is then ignored.
    const QString address =
        path_or_url.startsWith(QLatin1String("http")) ? path_or_url : join(base, path_or_url);
    HttpRequest req = HttpRequest::get(QUrl(address), HttpCaller::Account, timeout_s * 1000);
    return fetch(req).body;
}

// The whole address is escaped so that its own "?" and "&" stay part of the url parameter: "a?b&c"
// becomes "a%3Fb%26c".
QString imgproxy(const QString &base, const QString &url)
{
    // toPercentEncoding keeps only the unreserved characters, which is what the proxy expects.
    return join(base, QStringLiteral("/auth.php?action=imgproxy&url=")) +
           QString::fromLatin1(QUrl::toPercentEncoding(url));
}

bool json_truthy(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        return v.toDouble() != 0.0;
    case QJsonValue::String: {
        // Flags sent as text count too: " 0 " and "FALSE" are false after trimming, while "no" is
        // true.
        const QString s = v.toString().trimmed();
        return !s.isEmpty() && s != QLatin1String("0") &&
               s.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    }
    case QJsonValue::Array:
        return !v.toArray().isEmpty();
    case QJsonValue::Object:
        return !v.toObject().isEmpty();
    default:
        return false;
    }
}

QString json_text(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers go through qint64 because QString::number(double) keeps six significant
        // digits and would turn 1234567 into "1.23457e+06". The bound lies just below 2^53, up to
        // which a double holds whole numbers exactly, and keeps the cast in range.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, missing values, arrays and objects give no text.
    return QString();
}

namespace {

BackgroundCall *run_auth(const QString &action, const FormFields &fields, int timeout_s, DoneCallback on_done,
                         QObject *parent)
{
    // The base is read when the call is started, and the lambda holds copies, so the later work
    // neither reads the configuration nor depends on this function's arguments still existing.
    const QString base = content_base();
    const QString path = QStringLiteral("/auth.php?action=") + action;
    return new BackgroundCall(
        [base, path, fields, timeout_s] { return QVariant(http_post(base, path, fields, timeout_s)); },
        std::move(on_done), parent);
}

} // namespace

BackgroundCall *run_login(const QString &username, const QString &password, DoneCallback on_done,
                          QObject *parent)
{
    return run_auth(QStringLiteral("login"),
                    {{QStringLiteral("username"), username}, {QStringLiteral("password"), password}}, 40,
                    std::move(on_done), parent);
}

BackgroundCall *run_me(const QString &token, DoneCallback on_done, QObject *parent)
{
    return run_auth(QStringLiteral("me"), {{QStringLiteral("token"), token}}, 30, std::move(on_done), parent);
}

BackgroundCall *run_checkin(const QString &token, DoneCallback on_done, QObject *parent)
{
    return run_auth(QStringLiteral("checkin"), {{QStringLiteral("token"), token}}, 40, std::move(on_done),
                    parent);
}

} // namespace vexlo::account
