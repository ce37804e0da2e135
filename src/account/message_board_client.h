// The "/message.php" protocol of the content server (list, banner, post, upload) and the picture
// downloads of the message board, as blocking calls for a BackgroundCall's thread plus the run_*
// starters for the GUI thread.
//
// The token never travels in an address, because addresses end up in logs and error texts: the list
// sends it in the Authorization header, post and upload in the form body. Every request address is
// logged to the category "vexlo.board" (debug level, off unless enabled).
#pragma once

#include "account_http.h"
#include "net/http_client.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lc_board)

namespace vexlo::account {

// The largest picture the board uploads; larger files are refused before anything is sent.
constexpr qint64 UPLOAD_LIMIT_BYTES = 5LL * 1024 * 1024;
// The longest message or reply the board takes, in UTF-8 bytes of the trimmed text (the way its
// server counts; a Chinese character takes 3). Longer ones are refused before anything is sent.
constexpr int MAX_COMMENT_BYTES = 6000;
// The size of `comment` as the board counts it.
int comment_bytes(const QString &comment);
// Why `comment` cannot be posted for its length, or empty when it fits.
QString comment_length_refusal(const QString &comment);
// The user agent of the upload request.
extern const char *const UPLOAD_USER_AGENT;

// The requests as sent (tests look at them).
HttpRequest board_list_request(const QString &base, int page, const QString &token);
HttpRequest board_banner_request(const QString &base);
HttpRequest board_post_request(const QString &base, const QString &token, const QString &comment,
                               const QString &parent_id, const QString &post_url);
// "----VXLO" followed by 32 random hexadecimal digits.
QByteArray new_upload_boundary();
// The multipart body of an upload: the field "token" and the file field "smfile" whose file name is
// percent-encoded UTF-8.
QByteArray build_upload_body(const QByteArray &boundary, const QString &token, const QString &file_name,
                             const QByteArray &bytes);
HttpRequest board_upload_request(const QString &base, const QString &token, const QString &file_name,
                                 const QByteArray &bytes, const QByteArray &boundary);

// Why a file cannot be uploaded (empty when it can): unreadable, empty, over UPLOAD_LIMIT_BYTES, or
// not a PNG, JPEG, GIF, BMP or WebP picture by its bytes (whatever its name says). Reads the file
// into `bytes` when it can be uploaded.
QString check_upload_file(const QString &path, QByteArray *bytes);
// The picture format of `bytes` by their signature ("png", "jpg", "gif", "bmp", "webp"), or empty.
QString picture_format(const QByteArray &bytes);

// Blocking calls (worker thread). They throw AccountError on a network, status or parse failure;
// error texts hold neither the token nor query strings.
QJsonObject fetch_board_list(const QString &base, int page, const QString &token);
QByteArray fetch_board_banner(const QString &base);
QJsonObject send_board_post(const QString &base, const QString &token, const QString &comment,
                            const QString &parent_id, const QString &post_url);
// Checks the file, then uploads it; `progress` (may be empty) gets bytes sent and total.
QJsonObject upload_image(const QString &base, const QString &token, const QString &file_path,
                         const std::function<void(qint64, qint64)> &progress = {});
// The bytes of a picture of server content, always through the picture proxy (20 s).
QByteArray fetch_board_picture(const QString &base, const QString &address);

// Progress of an upload shared with the GUI thread, which polls it.
struct UploadProgress
{
    std::atomic<qint64> sent{0};
    std::atomic<qint64> total{-1};
};

// Starters for the GUI thread: the result is the answer object (or the bytes for banner and picture)
// in the QVariant; the call belongs to `parent` and its result is dropped when `parent` is gone.
BackgroundCall *run_board_list(int page, const QString &token, DoneCallback on_done, QObject *parent);
BackgroundCall *run_board_banner(DoneCallback on_done, QObject *parent);
BackgroundCall *run_board_post(const QString &token, const QString &comment, const QString &parent_id,
                               const QString &post_url, DoneCallback on_done, QObject *parent);
BackgroundCall *run_board_upload(const QString &token, const QString &file_path,
                                 std::shared_ptr<UploadProgress> progress, DoneCallback on_done,
                                 QObject *parent);

} // namespace vexlo::account
