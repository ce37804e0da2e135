// The one HTTP client of the program. Every request to the content server, the product site and the
// addresses named in their answers goes through here, from the GUI thread (asynchronous calls whose
// result is delivered to a context object) or from a worker thread (a blocking call that runs its own
// network manager and event loop on that thread).
//
// Rules kept for every caller: only http/https addresses are fetched; HTTPS certificates are always
// verified (an extra trusted CA can be added, never verification switched off); a transport error, a
// non-success status or (when JSON is asked for) an undecodable body is a failure; error texts never
// carry the query string of the address, because tokens travel in some.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

class QNetworkAccessManager;

namespace vexlo {

// Who is asking: decides the User-Agent and Referer (see default_headers_for).
enum class HttpCaller {
    CmsList, // "/api.php" list requests, version file, HTML pages: "Vexlo/1.0"
    Catalog, // software catalog, game list, supporters list: "Vexlo/2.0"
    Picture, // picture downloads of the column sync, workbench, favicons: "Mozilla/5.0"
    Media,   // entertainment center pictures and videos: "Mozilla/5.0" + Referer content base "/"
    Account, // account and message board requests: the desktop browser string
    None,    // no default headers at all
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The header set a caller sends. `content_base` is the content server base address (no trailing
// slash); it is only used for the Referer of HttpCaller::Media.
HttpHeaders default_headers_for(HttpCaller caller, const QString &content_base = QString());

// The desktop browser user agent of account and message-board requests.
extern const char *const BROWSER_USER_AGENT;

// One part of a multipart/form-data upload. A part with a non-empty `filename` is a file part.
struct HttpFormPart
{
    QByteArray name;
    QByteArray data;
    QString filename;
    QByteArray content_type; // e.g. "image/png"; empty for plain fields
};

// The longest text a server's JSON answer may carry in one string by default. An article, a post or a
// change log is far shorter; a longer one is cut where it arrives, so that no cache file, page or
// label ever holds megabytes of one server's text.
constexpr int SERVER_JSON_STRING_MAX_CHARS = 256 * 1024;
// The largest JSON answer taken (expect_json): lists of articles, posts or records are far smaller;
// a larger answer fails as oversized, whatever max_body_bytes says.
constexpr qint64 SERVER_JSON_MAX_BODY_BYTES = 8LL * 1024 * 1024;
// What a cut string ends with.
extern const char16_t *const SERVER_TEXT_CUT_NOTICE;

// The JSON text `json` with every string literal (keys included) longer than `max_chars` UTF-16 units
// cut to that length and ended with SERVER_TEXT_CUT_NOTICE; a character or an escaped surrogate pair
// is never split. Anything that is not valid JSON stays as invalid as it was. One pass over the text;
// returns `json` itself when nothing is cut. `cut_count`, when given, receives the number of strings cut.
QByteArray cap_json_text_strings(const QByteArray &json, int max_chars, int *cut_count = nullptr);

struct HttpRequest
{
    QUrl url;
    QByteArray method = "GET"; // "GET", "POST", "HEAD"
    HttpHeaders headers;       // sent as given; later entries of the same name win
    // Body of a POST. Set it directly (with a Content-Type header), or use set_form / set_multipart.
    QByteArray body;
    QList<HttpFormPart> multipart; // when non-empty, the body is built as multipart/form-data
    int timeout_ms = 15000;        // total time for the whole call, including the body; 0 = none
    // When >= 0, asks for the bytes from this offset on ("Range: bytes=N-"). The result says whether
    // the server honoured it (HttpResult::partial) or restarted from 0 (status 200).
    qint64 range_start = -1;
    bool expect_json = false; // the body must be a JSON object, else the call fails (at most
                              // SERVER_JSON_MAX_BODY_BYTES)
    // With expect_json: every string of the answer longer than this many characters is cut there
    // and ends with SERVER_TEXT_CUT_NOTICE (see cap_json_text_strings); 0 = no cut. The body keeps
    // the whole text.
    int max_json_string_chars = SERVER_JSON_STRING_MAX_CHARS;
    int max_redirects = 5;    // redirects are followed, but never from https to http
    // A body larger than this fails the call (protects memory); 0 = no limit. When `sink` is set,
    // the body goes there instead of into HttpResult::body and this limit does not apply.
    qint64 max_body_bytes = 256LL * 1024 * 1024;
    // Called as the request body goes out (bytes sent, total), on the thread that runs the call.
    std::function<void(qint64 sent, qint64 total)> upload_progress;
    // When >= 0, the resource ends at most here (a download's size from its catalog): an answer
    // announcing a larger whole fails at once, a body passing it fails as soon as it does and the
    // piece that passes it never reaches the sink. Applies with and without a sink.
    qint64 max_resource_bytes = -1;
    // When >= 0 and the answer announces no length (no Content-Length, no Content-Range total), the
    // body fails once it passes this many bytes. Applies with and without a sink.
    qint64 max_unannounced_bytes = -1;

    // Convenience: a GET request with the caller's headers.
    static HttpRequest get(const QUrl &url, HttpCaller caller, int timeout_ms,
                           const QString &content_base = QString());
    // Sets method POST, an application/x-www-form-urlencoded UTF-8 body and its Content-Type.
    void set_form(const QList<QPair<QString, QString>> &fields);
};

struct HttpResult
{
    bool ok = false;
    int status = 0;      // HTTP status, 0 when no answer arrived
    QByteArray body;     // the whole body (empty when a sink took it)
    QJsonObject json;    // the parsed body when the request asked for JSON
    HttpHeaders headers; // answer headers (raw names as sent)
    // True when a Range request was answered with 206 and the body starts at range_start.
    // A Range request answered with 200 has partial == false: the body starts at 0 and the caller
    // must drop what it already has (truncate its file).
    bool partial = false;
    qint64 total_size = -1; // whole resource size when known (Content-Range total or Content-Length)
    bool cancelled = false;
    bool timed_out = false;
    // The body went past a bound: its announced length, max_body_bytes, max_resource_bytes or
    // max_unannounced_bytes. Nothing past the bound was kept or handed to the sink.
    bool oversized = false;
    QString error; // failure text without query strings; empty when ok

    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
};

// Progress: bytes received in this call and the expected total of this call (-1 when unknown).
using HttpProgress = std::function<void(qint64 received, qint64 total)>;
// Receives the body piece by piece as it arrives (for downloads straight to a file). `offset` is the
// position of the piece in the whole resource: for a Range request answered with 206 the first piece
// is at range_start, for one answered with 200 at 0 (the server restarted; the sink must drop what it
// had). Only success answers reach the sink. Returning false aborts the call with an error (e.g. a disk
// write failed). Called before `progress`.
using HttpSink = std::function<bool(qint64 offset, const QByteArray &chunk)>;

// Runs one request to its end on the calling thread (a worker thread, never the GUI thread), spinning a
// local event loop. `cancel`, when given, is polled; setting it ends the call promptly with
// cancelled == true. Safe to call from several threads at once. Each thread has one network manager
// (destroyed when the thread ends), so the calls of one thread reuse their connections.
HttpResult http_fetch_blocking(const HttpRequest &request, const std::atomic_bool *cancel = nullptr,
                               const HttpProgress &progress = HttpProgress(),
                               const HttpSink &sink = HttpSink());

// Called once on each thread before its first http_fetch_blocking call (never on the GUI thread).
// The program sets it at start-up, before any call, to lower the priority of its background threads.
void set_background_thread_hook(void (*hook)());

// What one call holds of an answer's body in the client's buffer at most before the caller has
// taken it (QNetworkReply::setReadBufferSize): the network thread stops reading from the socket
// beyond it, so memory follows what the caller keeps, not what the server sends.
constexpr qint64 HTTP_READ_BUFFER_BYTES = 1024 * 1024;

// A PEM file of one or more CA certificates trusted in addition to the system's, process-wide.
// Pass an empty path to drop it. The environment variable VEXLO_EXTRA_CA (read at first use) adds a
// file too. Returns false when the file cannot be read or holds no certificate. Later requests use
// the new set; connections opened with the previous one are not reused.
bool set_extra_ca_file(const QString &path);

// Starts building the trusted certificate configuration (the TLS library's set-up and, with extra
// authorities, the system's whole store) on a loader thread and returns at once. The first HTTPS
// request starts it too; requests wait for it without blocking their thread. Call it early (at
// start-up) so that the first request does not wait.
void preload_trusted_certificates();

// What a server said about a failure, as text for the user: the JSON answer's "msg", "message" or
// "error" text (trimmed, at most SERVER_MESSAGE_MAX_CHARS), else a Chinese text for the status
// (413, 429, 401/403, 404, 5xx), else the call's own error text (transport failures, time-outs).
// Always plain text, never markup to render.
QString server_error_text(const HttpResult &result);
// The "msg", "message" or "error" text of a server's JSON answer (first non-blank one, trimmed and
// shortened), or empty.
QString server_message(const QJsonObject &answer);
constexpr int SERVER_MESSAGE_MAX_CHARS = 200;

// The address as text without query and fragment, for error texts and logs.
QString strip_query(const QUrl &url);
// Removes every query string ("?..." up to the next blank) from a text that may hold addresses.
QString strip_query(const QString &text);

// Asynchronous calls for the GUI thread. The reply lives on the thread that created it; its
// finished() signal fires exactly once (also for a refused address, on the next event loop turn).
// The calls of one thread share that thread's network manager and its connections.
class HttpReply : public QObject
{
    Q_OBJECT
public:
    const HttpResult &result() const { return m_result; }
    // Ends the call; finished() then reports cancelled == true.
    void abort();

signals:
    void progress(qint64 received, qint64 total);
    void finished(const vexlo::HttpResult &result);

private:
    friend class HttpClient;
    explicit HttpReply(QObject *parent = nullptr);
    HttpResult m_result;
    std::function<void()> m_abort;
};

class HttpClient
{
public:
    // Starts the request; the returned reply deletes itself after finished() has been emitted
    // (deleteLater). Connect to it before returning to the event loop.
    static HttpReply *start(const HttpRequest &request);
    // Starts the request and calls `done` with the result on `context`'s thread, unless `context`
    // has been destroyed meanwhile (then the result is dropped). Returns the reply so that the
    // caller can abort it; do not keep the pointer beyond `done`.
    static HttpReply *start(const HttpRequest &request, QObject *context,
                            std::function<void(const HttpResult &)> done);
};

} // namespace vexlo

Q_DECLARE_METATYPE(vexlo::HttpResult)
