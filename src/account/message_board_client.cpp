// The message board's requests on the shared HTTP client.
#include "message_board_client.h"

#include "background_call.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariant>

// Builds the board's requests, runs them and hands back the JSON object or the bytes of the reply.
// The *_request functions only describe a request; the fetch, send and upload calls pass it to
// run(), which logs the address, blocks until the reply is there and throws on failure. The run_*
// starters read the server base on the calling thread and wrap the blocking work in a
// BackgroundCall that holds its own copies of the arguments. An upload is checked and read into
// memory before its request is built.
Q_LOGGING_CATEGORY(lc_board, "vexlo.board", QtWarningMsg)

namespace vexlo::account {

const char *const UPLOAD_USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

namespace {

QUrl board_url(const QString &base, const QString &query)
{
    return QUrl(base + QStringLiteral("/message.php?") + query);
}

HttpHeaders post_headers()
{
    HttpHeaders h = default_headers_for(HttpCaller::Account);
    h.append(qMakePair(QByteArray("X-Requested-With"), QByteArray("XMLHttpRequest")));
    return h;
}

// Runs a request; a failure becomes an AccountError with the server's reason when it gave one, whose
// text has neither query strings nor the token (a server may echo what it was sent).
HttpResult run(const HttpRequest &req, const QString &token)
{
    qCDebug(lc_board).noquote() << req.method << req.url.toString(QUrl::FullyEncoded);
    // The cancel flag belongs to the BackgroundCall being run, so this has to be called on that
    // call's own thread.
    const HttpResult res = http_fetch_blocking(req, BackgroundCall::current_cancel_flag());
    if (!res.ok) {
        QString text = server_error_text(res);
        // Without this test an empty token would match between all characters and fill the text
        // with "***".
        if (!token.isEmpty())
            text.replace(token, QStringLiteral("***"));
        throw AccountError(text);
    }
    return res;
}

} // namespace

// Page numbers below 1 ask for page 1. With an empty token the Authorization header is left out
// altogether, which makes it a guest request.
HttpRequest board_list_request(const QString &base, int page, const QString &token)
{
    HttpRequest req =
        HttpRequest::get(board_url(base, QStringLiteral("action=list&page=%1").arg(qMax(1, page))),
                         HttpCaller::Account, 30000);
    if (!token.isEmpty())
        req.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
    req.expect_json = true;
    return req;
}

HttpRequest board_banner_request(const QString &base)
{
    return HttpRequest::get(board_url(base, QStringLiteral("action=banner")), HttpCaller::Account, 20000);
}

// An empty `parent_id` marks a new root message; a reply carries the id of the comment it answers.
// `post_url` is the address the list answer gave for posting, sent as a form field and not used as
// the request's target.
HttpRequest board_post_request(const QString &base, const QString &token, const QString &comment,
                               const QString &parent_id, const QString &post_url)
{
    HttpRequest req;
    req.url = board_url(base, QStringLiteral("action=post"));
    req.headers = post_headers();
    req.timeout_ms = 40000;
    req.expect_json = true;
    req.set_form({{QStringLiteral("token"), token},
                  {QStringLiteral("comment"), comment},
                  {QStringLiteral("parentid"), parent_id},
                  {QStringLiteral("url"), post_url}});
    return req;
}

// Counts bytes, not characters: " 你好a " is trimmed to three characters and gives 3 + 3 + 1 = 7.
int comment_bytes(const QString &comment)
{
    return comment.trimmed().toUtf8().size();
}

// The limit itself still fits: 2000 Chinese characters make 6000 bytes and pass, 2001 make 6003
// and are refused.
QString comment_length_refusal(const QString &comment)
{
    const int bytes = comment_bytes(comment);
    if (bytes <= MAX_COMMENT_BYTES)
        return QString();
    return QStringLiteral("内容过长：%1/%2 字节（一个汉字约占 3 字节），请删减后再提交")
        .arg(bytes)
        .arg(MAX_COMMENT_BYTES);
}

QByteArray new_upload_boundary()
{
    QByteArray hex;
    // Each round adds 32 random bits as exactly 8 digits; the padding matters because 0x1a2b would
    // otherwise give "1a2b" instead of "00001a2b" and shorten the boundary.
    for (int i = 0; i < 4; ++i)
        hex += QByteArray::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0');
    return "----VXLO" + hex;
}

QByteArray build_upload_body(const QByteArray &boundary, const QString &token, const QString &file_name,
                             const QByteArray &bytes)
{
    // Each part is a "--boundary" line, its headers, an empty line and the content. The line
    // breaks must be CRLF, and the boundary must be the one named in the request's Content-Type.
    QByteArray out;
    out += "--" + boundary + "\r\n";
    out += "Content-Disposition: form-data; name=\"token\"\r\n\r\n";
    out += token.toUtf8() + "\r\n";
    out += "--" + boundary + "\r\n";
    // Percent-encoding leaves no quote, line break or non-ASCII byte in the header.
    out += "Content-Disposition: form-data; name=\"smfile\"; filename=\"" +
           QUrl::toPercentEncoding(file_name) + "\"\r\n";
    out += "Content-Type: application/octet-stream\r\n\r\n";
    out += bytes;
    // The CRLF in front belongs to the delimiter and not to the file, so the picture's bytes
    // arrive unchanged; the trailing "--" marks the end of the body.
    out += "\r\n--" + boundary + "--\r\n";
    return out;
}

// The boundary comes in as a parameter because the header and the body have to use the same one.
// The header list is set from scratch here, without the account defaults that the other requests
// start from.
HttpRequest board_upload_request(const QString &base, const QString &token, const QString &file_name,
                                 const QByteArray &bytes, const QByteArray &boundary)
{
    HttpRequest req;
    req.url = board_url(base, QStringLiteral("action=upload"));
    req.method = "POST";
    req.headers = {qMakePair(QByteArray("User-Agent"), QByteArray(UPLOAD_USER_AGENT)),
                   qMakePair(QByteArray("Content-Type"), "multipart/form-data; boundary=" + boundary)};
    req.body = build_upload_body(boundary, token, file_name, bytes);
    req.timeout_ms = 90000;
    req.expect_json = true;
    return req;
}

QString picture_format(const QByteArray &b)
{
    if (b.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("png");
    if (b.startsWith("\xff\xd8\xff"))
        return QStringLiteral("jpg");
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a"))
        return QStringLiteral("gif");
    // Two letters are a weak signature, so a minimum length is asked for as well.
    if (b.startsWith("BM") && b.size() > 26)
        return QStringLiteral("bmp");
    // In a WebP file bytes 0 to 3 are "RIFF", 4 to 7 hold a size that varies, and 8 to 11 are
    // "WEBP"; the size is skipped.
    if (b.size() > 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    return QString();
}

// The tests run from cheap to costly: kind of entry and size first, then the content. `bytes` is
// written only on success, so after a refusal it still holds what the caller put there.
QString check_upload_file(const QString &path, QByteArray *bytes)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("文件不存在");
    if (info.size() > UPLOAD_LIMIT_BYTES)
        return QStringLiteral("图片不能超过 %1 MB").arg(UPLOAD_LIMIT_BYTES / (1024 * 1024));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取文件");
    // Read one byte past the limit: a file that grew since the check is still caught.
    const QByteArray data = f.read(UPLOAD_LIMIT_BYTES + 1);
    if (data.size() > UPLOAD_LIMIT_BYTES)
        return QStringLiteral("图片不能超过 %1 MB").arg(UPLOAD_LIMIT_BYTES / (1024 * 1024));
    if (data.isEmpty())
        return QStringLiteral("文件是空的");
    if (picture_format(data).isEmpty())
        return QStringLiteral("不是图片文件（只支持 PNG、JPEG、GIF、BMP、WebP）");
    *bytes = data;
    return QString();
}

QJsonObject fetch_board_list(const QString &base, int page, const QString &token)
{
    return run(board_list_request(base, page, token), token).json;
}

QByteArray fetch_board_banner(const QString &base)
{
    // No token is sent with this request, so there is none to mask in an error text.
    return run(board_banner_request(base), QString()).body;
}

QJsonObject send_board_post(const QString &base, const QString &token, const QString &comment,
                            const QString &parent_id, const QString &post_url)
{
    return run(board_post_request(base, token, comment, parent_id, post_url), token).json;
}

namespace {

// Expects bytes that have passed check_upload_file(). Both upload paths end here and differ only
// in how they report a refused file.
QJsonObject upload_bytes(const QString &base, const QString &token, const QString &file_name,
                         const QByteArray &bytes, const std::function<void(qint64, qint64)> &progress)
{
    HttpRequest req = board_upload_request(base, token, file_name, bytes, new_upload_boundary());
    req.upload_progress = progress;
    return run(req, token).json;
}

} // namespace

// A refused file is thrown as an AccountError here, whereas run_board_upload() returns it as an
// answer with "success" false.
QJsonObject upload_image(const QString &base, const QString &token, const QString &file_path,
                         const std::function<void(qint64, qint64)> &progress)
{
    QByteArray bytes;
    const QString refusal = check_upload_file(file_path, &bytes);
    if (!refusal.isEmpty())
        throw AccountError(refusal);
    return upload_bytes(base, token, QFileInfo(file_path).fileName(), bytes, progress);
}

QByteArray fetch_board_picture(const QString &base, const QString &address)
{
    HttpRequest req = HttpRequest::get(QUrl(imgproxy(base, address)), HttpCaller::Account, 20000);
    // Limits what one picture may bring into memory to 16 MB.
    req.max_body_bytes = 16LL * 1024 * 1024;
    return run(req, QString()).body;
}

BackgroundCall *run_board_list(int page, const QString &token, DoneCallback on_done, QObject *parent)
{
    const QString base = content_base();
    return new BackgroundCall([base, page, token] { return QVariant(fetch_board_list(base, page, token)); },
                              std::move(on_done), parent);
}

BackgroundCall *run_board_banner(DoneCallback on_done, QObject *parent)
{
    const QString base = content_base();
    return new BackgroundCall([base] { return QVariant(fetch_board_banner(base)); }, std::move(on_done),
                              parent);
}

BackgroundCall *run_board_post(const QString &token, const QString &comment, const QString &parent_id,
                               const QString &post_url, DoneCallback on_done, QObject *parent)
{
    const QString base = content_base();
    return new BackgroundCall(
        [base, token, comment, parent_id, post_url] {
            return QVariant(send_board_post(base, token, comment, parent_id, post_url));
        },
        std::move(on_done), parent);
}

BackgroundCall *run_board_upload(const QString &token, const QString &file_path,
                                 std::shared_ptr<UploadProgress> progress, DoneCallback on_done,
                                 QObject *parent)
{
    // `progress` is captured as a shared pointer, so the counters outlive the dialog if it closes
    // while the worker is still sending.
    const QString base = content_base();
    return new BackgroundCall(
        [base, token, file_path, progress] {
            // A file refused before sending answers like a refusing server, so that the user reads
            // the reason rather than a network error.
            QByteArray bytes;
            const QString refusal = check_upload_file(file_path, &bytes);
            if (!refusal.isEmpty())
                return QVariant(
                    QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("message"), refusal}});
            return QVariant(upload_bytes(base, token, QFileInfo(file_path).fileName(), bytes,
                                         [progress](qint64 sent, qint64 total) {
                                             // The network layer may end with (0, 0): keep the
                                             // last real figures.
                                             if (progress && total > 0) {
                                                 // `sent` is stored before `total`: a reader that
                                                 // loads `total` first and finds it positive then
                                                 // also sees a `sent` at least as new.
                                                 progress->sent.store(sent);
                                                 progress->total.store(total);
                                             }
                                         }));
        },
        std::move(on_done), parent);
}

} // namespace vexlo::account
