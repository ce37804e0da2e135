// The account and community requests of the content server: three blocking helpers that every such
// request goes through (browser user agent; POSTs form-encoded with X-Requested-With), the
// "/auth.php" actions built on them, and the picture-proxy address.
//
// The helpers run on a background thread (inside a BackgroundCall) and throw AccountError on any
// network, status or parse failure. They take the content server's base address from the caller,
// because the configuration may only be read on the GUI thread. Error texts never contain form
// fields (passwords, tokens) or query strings.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <stdexcept>

class QObject;
class QVariant;

namespace vexlo::account {

class BackgroundCall;

class AccountError : public std::runtime_error
{
public:
    explicit AccountError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

using FormFields = QList<QPair<QString, QString>>;

// The content server's base address from the settings (GUI thread only), without trailing slash.
QString content_base();

// POST `fields` to base + path; the parsed JSON object of the answer.
QJsonObject http_post(const QString &base, const QString &path, const FormFields &fields, int timeout_s = 30);
// GET base + path; the parsed JSON object of the answer.
QJsonObject http_get_json(const QString &base, const QString &path, int timeout_s = 30);
// GET the raw body; a value starting with "http" is taken as the full address, anything else is
// appended to base.
QByteArray http_get_bytes(const QString &base, const QString &path_or_url, int timeout_s = 30);

// base + "/auth.php?action=imgproxy&url=" + the picture address with every character but letters,
// digits and "-._~" percent-encoded (":" and "/" too).
QString imgproxy(const QString &base, const QString &url);

// Truthiness of an answer field as the server means it: true, a non-zero number, or a non-empty
// text other than "0" and "false".
bool json_truthy(const QJsonValue &v);
// A field as display text: strings as they are, numbers without a fraction as integers, others empty.
QString json_text(const QJsonValue &v);

using DoneCallback = std::function<void(const QVariant &result, const QString &error)>;

// The "/auth.php" actions, each started through a BackgroundCall owned by `parent`; the result is
// the answer object (QJsonObject in the QVariant). Call on the GUI thread.
BackgroundCall *run_login(const QString &username, const QString &password, DoneCallback on_done,
                          QObject *parent);
BackgroundCall *run_me(const QString &token, DoneCallback on_done, QObject *parent);
BackgroundCall *run_checkin(const QString &token, DoneCallback on_done, QObject *parent);

} // namespace vexlo::account
