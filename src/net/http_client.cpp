// The HTTP client: one request state machine (HttpCall) driven either by a local event loop on a
// worker thread (http_fetch_blocking) or by the caller's event loop (HttpClient / HttpReply).
#include "http_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QThreadPool>
#include <QThreadStorage>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace vexlo {

const char *const BROWSER_USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                       "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

HttpHeaders default_headers_for(HttpCaller caller, const QString &content_base)
{
    switch (caller) {
    case HttpCaller::CmsList:
        return {{"User-Agent", "Vexlo/1.0"}};
    case HttpCaller::Catalog:
        return {{"User-Agent", "Vexlo/2.0"}};
    case HttpCaller::Picture:
        return {{"User-Agent", "Mozilla/5.0"}};
    case HttpCaller::Media: {
        HttpHeaders h{{"User-Agent", "Mozilla/5.0"}};
        QString base = content_base;
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        if (!base.isEmpty())
            h.append(qMakePair(QByteArray("Referer"), (base + QLatin1Char('/')).toUtf8()));
        return h;
    }
    case HttpCaller::Account:
        return {{"User-Agent", BROWSER_USER_AGENT}};
    case HttpCaller::None:
        break;
    }
    return {};
}

HttpRequest HttpRequest::get(const QUrl &url, HttpCaller caller, int timeout_ms, const QString &content_base)
{
    HttpRequest r;
    r.url = url;
    r.headers = default_headers_for(caller, content_base);
    r.timeout_ms = timeout_ms;
    return r;
}

void HttpRequest::set_form(const QList<QPair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &f : fields) {
        if (!out.isEmpty())
            out += '&';
        // Form encoding: percent-encode everything but unreserved characters; blanks as %20 are
        // accepted by every form parser.
        out += QUrl::toPercentEncoding(f.first) + '=' + QUrl::toPercentEncoding(f.second);
    }
    method = "POST";
    body = out;
    headers.append(qMakePair(QByteArray("Content-Type"),
                             QByteArray("application/x-www-form-urlencoded; charset=UTF-8")));
}

QByteArray HttpResult::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QString server_message(const QJsonObject &answer)
{
    for (const char *key : {"msg", "message", "error"}) {
        const QJsonValue v = answer.value(QLatin1String(key));
        if (!v.isString())
            continue;
        // Line breaks and control characters would break a one-line toast; the text stays text.
        QString text = v.toString().simplified();
        if (text.isEmpty())
            continue;
        if (text.size() > SERVER_MESSAGE_MAX_CHARS)
            text = text.left(SERVER_MESSAGE_MAX_CHARS - 1) + QChar(0x2026);
        return text;
    }
    return QString();
}

const char16_t *const SERVER_TEXT_CUT_NOTICE = u"…（内容过长，已截断）";

QByteArray cap_json_text_strings(const QByteArray &json, int max_chars, int *cut_count)
{
    int cut = 0;
    if (cut_count)
        *cut_count = 0;
    if (max_chars <= 0 || json.size() <= max_chars)
        return json;
    const QByteArray notice = QString::fromUtf16(SERVER_TEXT_CUT_NOTICE).toUtf8();
    const char *p = json.constData();
    const int n = json.size();
    QByteArray out;
    int copied = 0; // json[0, copied) is already in `out`
    int i = 0;
    while (i < n) {
        if (p[i] != '"') {
            ++i;
            continue;
        }
        // A string literal: count its characters as UTF-16 units (an escape is one unit, a four-byte
        // UTF-8 sequence two) and remember where the limit falls.
        ++i;
        int units = 0;
        int keep_end = -1;      // end of the kept part once the limit is passed
        bool kept_high = false; // the kept part ends in an escaped high surrogate
        bool last_high = false;
        while (i < n && p[i] != '"') {
            const int char_start = i;
            int width = 1;
            bool high = false;
            const auto c = static_cast<unsigned char>(p[i]);
            if (c == '\\') {
                if (i + 1 < n && p[i + 1] == 'u' && i + 5 < n) {
                    const ushort code = QByteArray(p + i + 2, 4).toUShort(nullptr, 16);
                    high = code >= 0xD800 && code <= 0xDBFF;
                    i += 6;
                } else {
                    i += 2;
                }
            } else if (c >= 0xF0) {
                width = 2;
                i += 4;
            } else if (c >= 0xE0) {
                i += 3;
            } else if (c >= 0xC0) {
                i += 2;
            } else {
                ++i;
            }
            i = qMin(i, n);
            if (keep_end < 0 && units + width > max_chars) {
                keep_end = char_start;
                kept_high = last_high;
            }
            units += width;
            last_high = high;
        }
        if (keep_end >= 0) {
            if (kept_high)
                keep_end -= 6; // never keep half of an escaped surrogate pair
            out.append(p + copied, keep_end - copied);
            out.append(notice);
            copied = i; // the closing quote is copied with what follows
            ++cut;
        }
        ++i; // past the closing quote
    }
    if (cut_count)
        *cut_count = cut;
    if (cut == 0)
        return json;
    out.append(p + copied, n - copied);
    return out;
}

QString server_error_text(const HttpResult &result)
{
    const int s = result.status;
    // Only a finished non-success answer speaks for the server; a time-out, a cancelled call or a
    // body that went past its bound say more about this side.
    const bool server_refused =
        s != 0 && (s < 200 || s >= 300) && !result.timed_out && !result.cancelled && !result.oversized;
    if (server_refused) {
        const QJsonDocument doc = QJsonDocument::fromJson(result.body);
        if (doc.isObject()) {
            // A server may echo the address it was asked, tokens in its query included.
            const QString said = strip_query(server_message(doc.object()));
            if (!said.isEmpty())
                return said;
        }
        if (s == 413)
            return QStringLiteral("内容过长，服务器拒绝接收");
        if (s == 429)
            return QStringLiteral("操作太频繁，请稍后再试");
        if (s == 401 || s == 403)
            return QStringLiteral("没有权限（请重新登录）");
        if (s == 404)
            return QStringLiteral("服务器上没有找到该内容（HTTP 404）");
        if (s >= 500 && s < 600)
            return QStringLiteral("服务器出错（HTTP %1）").arg(s);
    }
    return result.error.isEmpty() ? QStringLiteral("网络错误") : strip_query(result.error);
}

QString strip_query(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

QString strip_query(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^\\s?#\"'<>]*)[?#][^\\s\"'<>]*"));
    QString out = text;
    out.replace(re, QStringLiteral("\\1"));
    return out;
}

// ---- trusted certificates -------------------------------------------------------------------
//
// The configuration every HTTPS request carries is built once, on a loader thread of its own: the
// TLS library's set-up and, when extra authorities are trusted, the whole system store (which then
// has to be listed explicitly) take long enough to stall a window. Requests made before it is ready
// wait for it without blocking their thread (see HttpCall::try_send).

namespace {

// Tells waiting requests that the trusted configuration is ready. Emitted on the loader thread;
// each receiver gets it queued on its own thread, and a receiver destroyed meanwhile gets nothing.
class TrustNotifier : public QObject
{
    Q_OBJECT
signals:
    void ready();
};

TrustNotifier *trust_notifier()
{
    static TrustNotifier *const notifier = new TrustNotifier; // lives as long as the process
    return notifier;
}

struct TrustState
{
    QMutex mutex;
    bool env_loaded = false;
    QList<QSslCertificate> from_env;
    QList<QSslCertificate> from_setting;
    QList<QSslCertificate> system;
    bool system_loaded = false;
    quint64 generation = 0; // counts changes of the extra authorities
    bool loading = false;
    bool ready = false; // `configuration` holds the current extra authorities
    // Made on the loader thread: a configuration's construction initialises the TLS library
    // (loading and relocating OpenSSL), which is not for the GUI thread at start-up.
    std::optional<QSslConfiguration> configuration;
};

TrustState &trust_state()
{
    static TrustState s;
    return s;
}

QThreadPool &trust_loader()
{
    // One thread; a static pool waits for a load still under way when the process ends.
    static QThreadPool pool;
    static const bool once = [] {
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(5000);
        return true;
    }();
    Q_UNUSED(once)
    return pool;
}

QList<QSslCertificate> read_ca_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = f.readAll();
    QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certs.isEmpty())
        certs = QSslCertificate::fromData(pem, QSsl::Der);
    return certs;
}

void build_trust();

// Starts the loader unless the configuration is ready or being built. Called with the mutex held.
void start_trust_load(TrustState &s)
{
    if (s.ready || s.loading)
        return;
    s.loading = true;
    trust_loader().start(build_trust);
}

// On the loader thread.
void build_trust()
{
    TrustState &s = trust_state();
    QMutexLocker lock(&s.mutex);
    for (;;) {
        const bool read_env = !s.env_loaded;
        s.env_loaded = true;
        lock.unlock();
        QList<QSslCertificate> env_certs;
        if (read_env) {
            const QString env = QString::fromLocal8Bit(qgetenv("VEXLO_EXTRA_CA"));
            if (!env.isEmpty()) {
                env_certs = read_ca_file(env);
                if (env_certs.isEmpty())
                    qWarning("[Vexlo] VEXLO_EXTRA_CA holds no certificate: %s", qPrintable(env));
            }
        }
        lock.relock();
        if (read_env)
            s.from_env = env_certs;
        const quint64 generation = s.generation;
        const QList<QSslCertificate> extra = s.from_env + s.from_setting;
        const bool load_system = !extra.isEmpty() && !s.system_loaded;
        lock.unlock();

        // Without extra authorities the default configuration looks the system's up on demand.
        // With them the system's must be listed too, and reading the whole store is what is slow.
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        QList<QSslCertificate> system;
        if (load_system)
            system = QSslConfiguration::systemCaCertificates();

        lock.relock();
        if (load_system) {
            s.system = system;
            s.system_loaded = true;
        }
        if (s.generation != generation)
            continue; // the extra authorities changed meanwhile
        if (!extra.isEmpty())
            conf.setCaCertificates(s.system + extra);
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        s.configuration = conf;
        s.ready = true;
        s.loading = false;
        break;
    }
    lock.unlock();
    emit trust_notifier()->ready();
}

// The configuration for an HTTPS request and the generation of the extra authorities it holds,
// when it is ready; otherwise starts building it and returns false (the caller waits for
// TrustNotifier::ready).
bool trusted_configuration(QSslConfiguration *out, quint64 *generation)
{
    TrustState &s = trust_state();
    QMutexLocker lock(&s.mutex);
    if (s.ready) {
        *out = *s.configuration;
        *generation = s.generation;
        return true;
    }
    start_trust_load(s);
    return false;
}

} // namespace

bool set_extra_ca_file(const QString &path)
{
    QList<QSslCertificate> certs;
    if (!path.isEmpty()) {
        certs = read_ca_file(path);
        if (certs.isEmpty())
            return false;
    }
    TrustState &s = trust_state();
    QMutexLocker lock(&s.mutex);
    s.from_setting = certs;
    ++s.generation;
    s.ready = false;
    start_trust_load(s);
    return true;
}

void preload_trusted_certificates()
{
    TrustState &s = trust_state();
    QMutexLocker lock(&s.mutex);
    start_trust_load(s);
}

// ---- network managers -----------------------------------------------------------------------
//
// One network manager per thread, so that a thread's requests share connections and TLS sessions
// (a cold column sync fetches a list and then every picture from the same host). The application's
// thread has one owned by the application object; every other thread one that is destroyed when
// the thread ends. Nothing else is shared between requests: cookies and credentials are never kept.

namespace {

struct ThreadManager
{
    QPointer<QNetworkAccessManager> nam;
    QObject *parent = nullptr; // the application object for its thread, else none
    // The extra authorities its connections were verified with (see manager_for).
    quint64 trust_generation = 0;
    bool used = false;
};

struct OwnedThreadManager
{
    ~OwnedThreadManager() { delete manager.nam.data(); }
    ThreadManager manager;
};

ThreadManager &thread_manager()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        static ThreadManager main_manager; // only this thread touches it
        if (!main_manager.nam) {
            main_manager = ThreadManager();
            main_manager.parent = app;
            main_manager.nam = new QNetworkAccessManager(app);
        }
        return main_manager;
    }
    // Deletes each thread's manager when that thread finishes; never destroyed itself, so that
    // threads ending during the process's exit still find it.
    static auto *const storage = new QThreadStorage<OwnedThreadManager *>;
    if (!storage->hasLocalData()) {
        auto *owned = new OwnedThreadManager;
        owned->manager.nam = new QNetworkAccessManager;
        storage->setLocalData(owned);
    }
    return storage->localData()->manager;
}

// Deletes a manager that was replaced once none of its requests is running any more (deleting it
// earlier would end them).
void retire(QNetworkAccessManager *old)
{
    auto idle = [old] {
        const auto replies = old->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly);
        return std::none_of(replies.begin(), replies.end(), [](QNetworkReply *r) { return r->isRunning(); });
    };
    if (idle()) {
        old->deleteLater();
        return;
    }
    QObject::connect(old, &QNetworkAccessManager::finished, old, [old, idle] {
        if (idle())
            old->deleteLater();
    });
}

// The calling thread's manager, ready for a request that trusts `trust_generation`'s authorities.
// Qt keeps a connection with the TLS configuration it was opened with, so after a change of the
// trusted set the thread's later requests get a new manager (and new connections).
QNetworkAccessManager *manager_for(quint64 trust_generation)
{
    ThreadManager &m = thread_manager();
    if (trust_generation != m.trust_generation) {
        if (m.used) {
            QNetworkAccessManager *old = m.nam;
            m.nam = new QNetworkAccessManager(m.parent);
            m.used = false;
            retire(old);
        }
        m.trust_generation = trust_generation;
    }
    m.used = true;
    return m.nam;
}

} // namespace

// ---- one request ----------------------------------------------------------------------------

namespace {

QByteArray build_multipart(const QList<HttpFormPart> &parts, QByteArray *content_type)
{
    const QByteArray boundary =
        "----VexloBoundary" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    auto quoted = [](QByteArray v) {
        v.replace('\\', "\\\\");
        v.replace('"', "\\\"");
        v.replace('\r', ' ');
        v.replace('\n', ' ');
        return v;
    };
    QByteArray out;
    for (const HttpFormPart &p : parts) {
        out += "--" + boundary + "\r\n";
        out += "Content-Disposition: form-data; name=\"" + quoted(p.name) + '"';
        if (!p.filename.isEmpty())
            out += "; filename=\"" + quoted(p.filename.toUtf8()) + '"';
        out += "\r\n";
        if (!p.content_type.isEmpty())
            out += "Content-Type: " + p.content_type + "\r\n";
        else if (!p.filename.isEmpty())
            out += "Content-Type: application/octet-stream\r\n";
        out += "\r\n" + p.data + "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    *content_type = "multipart/form-data; boundary=" + boundary;
    return out;
}

// "bytes 100-199/1000" → start 100, total 1000 (-1 when "*").
bool parse_content_range(const QByteArray &value, qint64 *start, qint64 *total)
{
    static const QRegularExpression re(QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"));
    const auto m = re.match(QString::fromLatin1(value));
    if (!m.hasMatch())
        return false;
    *start = m.captured(1).toLongLong();
    *total = m.captured(3) == QLatin1String("*") ? -1 : m.captured(3).toLongLong();
    return true;
}

class HttpCall : public QObject
{
public:
    using Done = std::function<void(HttpResult)>;

    HttpCall(const HttpRequest &request, HttpProgress progress, HttpSink sink, Done done)
        : m_req(request), m_progress(std::move(progress)), m_sink(std::move(sink)), m_done(std::move(done))
    {
        // A JSON answer is held whole and parsed: its size is bounded however high the caller's
        // general body limit is.
        if (m_req.expect_json &&
            (m_req.max_body_bytes <= 0 || m_req.max_body_bytes > SERVER_JSON_MAX_BODY_BYTES))
            m_req.max_body_bytes = SERVER_JSON_MAX_BODY_BYTES;
    }

    ~HttpCall() override
    {
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

    void start()
    {
        const QString scheme = m_req.url.scheme().toLower();
        if (!m_req.url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            m_req.url.host().isEmpty()) {
            m_res.error = QStringLiteral("不支持的地址: %1").arg(strip_query(m_req.url));
            // Deliver on the next turn so that an asynchronous caller can connect first.
            QTimer::singleShot(0, this, [this] { finish(); });
            return;
        }

        // The time limit covers the whole call, waiting for the trusted certificates included.
        if (m_req.timeout_ms > 0) {
            m_timer.setSingleShot(true);
            connect(&m_timer, &QTimer::timeout, this, [this] {
                m_res.timed_out = true;
                abort_with(QStringLiteral("请求超时 (%1 秒): %2")
                               .arg(m_req.timeout_ms / 1000.0)
                               .arg(strip_query(m_req.url)));
            });
            m_timer.start(m_req.timeout_ms);
        }
        m_https = scheme == QLatin1String("https");
        // Connected before looking, so that a configuration finished in between is not missed.
        if (m_https)
            m_waiting = connect(trust_notifier(), &TrustNotifier::ready, this, [this] { try_send(); });
        try_send();
    }

    void cancel()
    {
        if (m_finished)
            return;
        m_res.cancelled = true;
        abort_with(m_reply ? QStringLiteral("已取消: %1").arg(strip_query(m_req.url))
                           : QStringLiteral("已取消"));
    }

private:
    // Sends the request once the trusted certificates are ready (at once for plain HTTP).
    void try_send()
    {
        if (m_sent || m_finished)
            return;
        QSslConfiguration conf;
        quint64 trust_generation = 0;
        if (m_https && !trusted_configuration(&conf, &trust_generation))
            return; // TrustNotifier::ready comes back here
        disconnect(m_waiting);
        m_sent = true;
        send(m_https ? manager_for(trust_generation) : thread_manager().nam.data(), conf);
    }

    void send(QNetworkAccessManager *nam, const QSslConfiguration &conf)
    {
        QNetworkRequest nr(m_req.url);
        nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        nr.setMaximumRedirectsAllowed(qMax(0, m_req.max_redirects));
        // The manager is shared by the thread's requests: none of them leaves cookies or credentials
        // behind for the next.
        nr.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        nr.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        nr.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        if (m_https)
            nr.setSslConfiguration(conf);
        QByteArray body = m_req.body;
        if (!m_req.multipart.isEmpty()) {
            QByteArray ct;
            body = build_multipart(m_req.multipart, &ct);
            nr.setRawHeader("Content-Type", ct);
        }
        for (const auto &h : m_req.headers)
            nr.setRawHeader(h.first, h.second);
        if (m_req.range_start >= 0) {
            nr.setRawHeader("Range", "bytes=" + QByteArray::number(m_req.range_start) + '-');
            // Byte ranges of a compressed transfer would not match the file on disk.
            nr.setRawHeader("Accept-Encoding", "identity");
        }

        const QByteArray method = m_req.method.toUpper();
        if (method == "GET")
            m_reply = nam->get(nr);
        else if (method == "POST")
            m_reply = nam->post(nr, body);
        else if (method == "HEAD")
            m_reply = nam->head(nr);
        else if (method == "PUT")
            m_reply = nam->put(nr, body);
        else
            m_reply = nam->sendCustomRequest(nr, method, body);

        // Bounded buffer: without it the network thread reads the whole answer ahead of us.
        m_reply->setReadBufferSize(HTTP_READ_BUFFER_BYTES);
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { on_ready_read(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { on_finished(); });
        if (m_req.upload_progress)
            connect(m_reply, &QNetworkReply::uploadProgress, this,
                    [this](qint64 sent, qint64 total) { m_req.upload_progress(sent, total); });
        connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 got, qint64 total) {
            if (m_progress && success_status())
                m_progress(got, total);
        });
    }

private:
    int status() const
    {
        return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }
    bool success_status() const
    {
        const int s = status();
        return s >= 200 && s < 300;
    }

    void abort_with(const QString &error)
    {
        if (m_res.error.isEmpty())
            m_res.error = error;
        if (m_reply)
            m_reply->abort(); // emits finished
        else
            finish(); // not sent yet
    }

    // First success bytes of the answer: decide where the body starts.
    bool begin_body()
    {
        m_began = true;
        const int s = status();
        m_offset = 0;
        const QByteArray cl = m_reply->rawHeader("Content-Length");
        bool cl_ok = false;
        const qint64 length = cl.toLongLong(&cl_ok);
        if (cl_ok)
            m_expected = length;
        if (s == 206) {
            qint64 start = 0, total = -1;
            if (!parse_content_range(m_reply->rawHeader("Content-Range"), &start, &total)) {
                abort_with(QStringLiteral("无效的分段应答: %1").arg(strip_query(m_req.url)));
                return false;
            }
            if (m_req.range_start < 0 || start != m_req.range_start) {
                abort_with(QStringLiteral("分段位置不符: %1").arg(strip_query(m_req.url)));
                return false;
            }
            m_res.partial = true;
            m_res.total_size = total;
            m_offset = start;
        } else {
            m_res.partial = false;
            m_res.total_size = cl_ok ? length : -1;
        }
        // Refuse an answer that already announces more than is allowed, before any of it is read.
        if (m_req.max_resource_bytes >= 0 && m_res.total_size > m_req.max_resource_bytes) {
            oversize(QStringLiteral("应答大于预期 (%1/%2 字节): %3")
                         .arg(m_res.total_size)
                         .arg(m_req.max_resource_bytes)
                         .arg(strip_query(m_req.url)));
            return false;
        }
        if (!m_sink && m_req.max_body_bytes > 0 && m_expected > m_req.max_body_bytes) {
            oversize(QStringLiteral("应答过大: %1").arg(strip_query(m_req.url)));
            return false;
        }
        return true;
    }

    void oversize(const QString &error)
    {
        m_res.oversized = true;
        abort_with(error);
    }

    // Whether `size` more bytes at `at` (position in the resource) stay within every bound; when
    // not, the call is aborted.
    bool within_bounds(qint64 at, qint64 size)
    {
        const qint64 got = m_received + size;
        // A decoded (compressed) body is longer than the length announced for it.
        if (m_expected >= 0 && got > m_expected && m_reply->rawHeader("Content-Encoding").isEmpty()) {
            oversize(
                QStringLiteral("应答超出所报长度 (%1 字节): %2").arg(m_expected).arg(strip_query(m_req.url)));
            return false;
        }
        if (m_req.max_resource_bytes >= 0 && at + size > m_req.max_resource_bytes) {
            oversize(QStringLiteral("应答大于预期 (%1 字节): %2")
                         .arg(m_req.max_resource_bytes)
                         .arg(strip_query(m_req.url)));
            return false;
        }
        if (m_req.max_unannounced_bytes >= 0 && m_expected < 0 && m_res.total_size < 0 &&
            got > m_req.max_unannounced_bytes) {
            oversize(QStringLiteral("应答未报长度且超过 %1 字节: %2")
                         .arg(m_req.max_unannounced_bytes)
                         .arg(strip_query(m_req.url)));
            return false;
        }
        if (!m_sink && m_req.max_body_bytes > 0 && got > m_req.max_body_bytes) {
            oversize(QStringLiteral("应答过大: %1").arg(strip_query(m_req.url)));
            return false;
        }
        return true;
    }

    void on_ready_read()
    {
        if (!m_reply || m_finished)
            return;
        const int s = status();
        if (s >= 300 && s < 400) {
            m_reply->readAll(); // a redirect being followed: its body is not wanted
            return;
        }
        if (s < 200 || s >= 300) {
            // Kept (bounded) only so that callers can show what the server said.
            const QByteArray chunk = m_reply->readAll();
            if (m_res.body.size() < 64 * 1024)
                m_res.body += chunk.left(64 * 1024 - m_res.body.size());
            return;
        }
        if (!m_began && !begin_body())
            return;
        // The buffer is bounded (HTTP_READ_BUFFER_BYTES), so this is at most that much; every bound
        // is checked before the piece is kept or handed on. One read of all that is there: each read
        // tells the network thread how much buffer it freed, and readAll() reads in small steps.
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0)
            return;
        QByteArray chunk(int(qMin<qint64>(available, std::numeric_limits<int>::max())), Qt::Uninitialized);
        const qint64 got = m_reply->read(chunk.data(), chunk.size());
        if (got <= 0)
            return;
        chunk.resize(int(got));
        const qint64 at = m_offset + m_received;
        if (!within_bounds(at, chunk.size()))
            return;
        m_received += chunk.size();
        if (m_sink) {
            if (!m_sink(at, chunk))
                abort_with(QStringLiteral("写入失败: %1").arg(strip_query(m_req.url)));
            return;
        }
        // An announced length within the body limit (a larger one failed the call already) is taken
        // at its word: one allocation instead of doubling, which would hold up to twice the body
        // while copying.
        if (m_res.body.isEmpty() && m_req.max_body_bytes > 0 && m_expected > chunk.size() &&
            m_expected <= m_req.max_body_bytes && m_expected < std::numeric_limits<int>::max())
            m_res.body.reserve(int(m_expected));
        m_res.body += chunk;
    }

    void on_finished()
    {
        if (m_finished)
            return;
        m_timer.stop();
        if (m_reply->error() == QNetworkReply::NoError && m_reply->bytesAvailable() > 0)
            on_ready_read();
        m_res.status = status();
        const auto raw = m_reply->rawHeaderPairs();
        for (const auto &h : raw)
            m_res.headers.append(h);

        if (m_res.error.isEmpty()) {
            const int s = m_res.status;
            if (s != 0 && (s < 200 || s >= 300)) {
                const QString reason =
                    m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
                m_res.error = QStringLiteral("HTTP %1%2: %3")
                                  .arg(s)
                                  .arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason)
                                  .arg(strip_query(m_req.url));
            } else if (m_reply->error() != QNetworkReply::NoError || s == 0) {
                m_res.error = QStringLiteral("网络错误: %1 (%2)")
                                  .arg(strip_query(m_reply->errorString()), strip_query(m_req.url));
            } else if (m_expected >= 0 && m_received < m_expected && m_req.method.toUpper() != "HEAD" &&
                       m_reply->rawHeader("Content-Encoding").isEmpty()) {
                m_res.error = QStringLiteral("应答不完整 (%1/%2 字节): %3")
                                  .arg(m_received)
                                  .arg(m_expected)
                                  .arg(strip_query(m_req.url));
            } else if (m_req.expect_json) {
                QJsonParseError pe;
                // Long strings are cut in the text, before parsing: the parser's own buffers would
                // otherwise take several times the whole answer.
                const QJsonDocument doc = QJsonDocument::fromJson(
                    cap_json_text_strings(m_res.body, m_req.max_json_string_chars), &pe);
                if (pe.error != QJsonParseError::NoError || !doc.isObject())
                    m_res.error = QStringLiteral("无法解析的 JSON 应答: %1").arg(strip_query(m_req.url));
                else
                    m_res.json = doc.object();
            }
        }
        if (!m_res.error.isEmpty() && !success_status())
            m_res.partial = false;
        finish();
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.stop();
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->deleteLater();
            m_reply = nullptr;
        }
        m_res.ok = m_res.error.isEmpty();
        if (m_done)
            m_done(m_res);
    }

    HttpRequest m_req;
    HttpProgress m_progress;
    HttpSink m_sink;
    Done m_done;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    HttpResult m_res;
    QMetaObject::Connection m_waiting;
    bool m_https = false;
    bool m_sent = false;
    bool m_finished = false;
    bool m_began = false;
    qint64 m_offset = 0;
    qint64 m_received = 0;
    qint64 m_expected = -1;
};

} // namespace

namespace {
std::atomic<void (*)()> g_background_thread_hook{nullptr};
} // namespace

void set_background_thread_hook(void (*hook)())
{
    g_background_thread_hook.store(hook);
}

HttpResult http_fetch_blocking(const HttpRequest &request, const std::atomic_bool *cancel,
                               const HttpProgress &progress, const HttpSink &sink)
{
    // Once per thread: the hook marks it as background work (the network manager's own thread,
    // started by this one's first call, follows it).
    thread_local bool prepared = false;
    if (!prepared) {
        prepared = true;
        const QCoreApplication *app = QCoreApplication::instance();
        void (*hook)() = g_background_thread_hook.load();
        if (hook && !(app && QThread::currentThread() == app->thread()))
            hook();
    }
    HttpResult out;
    if (cancel && cancel->load()) {
        out.cancelled = true;
        out.error = QStringLiteral("已取消");
        return out;
    }
    QEventLoop loop;
    bool done = false;
    HttpCall call(request, progress, sink, [&](HttpResult r) {
        out = std::move(r);
        done = true;
        loop.quit();
    });
    QTimer poll;
    if (cancel) {
        QObject::connect(&poll, &QTimer::timeout, &call, [&] {
            if (cancel->load())
                call.cancel();
        });
        poll.start(25);
    }
    call.start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return out;
}

// ---- asynchronous calls ---------------------------------------------------------------------

HttpReply::HttpReply(QObject *parent) : QObject(parent) {}

void HttpReply::abort()
{
    if (m_abort)
        m_abort();
}

HttpReply *HttpClient::start(const HttpRequest &request)
{
    static const int registered = qRegisterMetaType<vexlo::HttpResult>("vexlo::HttpResult");
    Q_UNUSED(registered)
    auto *reply = new HttpReply;
    QPointer<HttpReply> guard(reply);
    auto *call = new HttpCall(
        request,
        [guard](qint64 got, qint64 total) {
            if (guard)
                emit guard->progress(got, total);
        },
        HttpSink(),
        [guard](HttpResult r) {
            if (!guard)
                return;
            guard->m_result = r;
            guard->m_abort = nullptr;
            emit guard->finished(guard->m_result);
            guard->deleteLater();
        });
    call->setParent(reply);
    reply->m_abort = [call] { call->cancel(); };
    call->start();
    return reply;
}

HttpReply *HttpClient::start(const HttpRequest &request, QObject *context,
                             std::function<void(const HttpResult &)> done)
{
    HttpReply *reply = start(request);
    // Set when `context` starts to go away. A widget announces destroyed() from ~QWidget: its own
    // class is already destroyed then, yet guards on it still count it as alive and its connections
    // still exist, so the abort's result must be dropped before the abort, not after.
    auto dropped = std::make_shared<bool>(false);
    QObject::connect(reply, &HttpReply::finished, context, [done, dropped](const HttpResult &r) {
        if (!*dropped)
            done(r);
    });
    // Nobody is left to take the answer: drop it, then stop the transfer.
    QObject::connect(context, &QObject::destroyed, reply, [reply, dropped] {
        *dropped = true;
        reply->abort();
    });
    return reply;
}

} // namespace vexlo

#include "http_client.moc"
