// The stored user record (settings key "vxlo_user"): the login answer's `data` plus the token.
//
// Callers see the documented record, token included. On disk the settings keep every key but the
// token; the token lives in the platform's secret store under a key named by `token_ref`, a random
// reference kept in the record (so two box folders of one desktop user never share a token). A
// record from an older settings file that still holds a plain token is moved to the secret store
// the first time it is read.
//
// GUI thread only. Failures of these functions are ignored, as the callers expect. get_user() and
// user_token() read the secret store where the caller stands; the GUI uses load_token_async().
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace vexlo::account {

// The record with `token` filled in (empty when none is stored), or nothing when nobody is logged in.
std::optional<QJsonObject> get_user();
// Stores the record (its `token` into the secret store) and saves the settings.
void save_user(const QJsonObject &record);
// Logs out: removes the record and its token, saves.
void clear_user();
// The stored token, empty when there is none (same as get_user()->value("token")).
QString user_token();

// The stored record as the settings keep it (no token, no secret store access), or nothing.
std::optional<QJsonObject> stored_user_record();
// Reads the stored token on a thread of its own (the desktop's secret store may take seconds to
// answer) and calls `done` with it on `context`'s thread; empty when nobody is logged in or the
// login could not be kept. Dropped when `context` is destroyed first.
void load_token_async(QObject *context, std::function<void(const QString &token)> done);

// Takes `username`, `points`, `level` and `avatar` from a "me" answer's data into the record where
// the new value is present, not empty and different. True when anything changed.
bool merge_user_fields(QJsonObject &record, const QJsonObject &data);

// False after save_user when the token could be kept for this run only (no secret store on this
// desktop): the user will have to log in again at the next start.
bool token_persisted();

// Process-wide notice that the stored record changed (login, logout, new points), so that every
// account strip shows the same state.
class UserEvents : public QObject
{
    Q_OBJECT
public:
    static UserEvents &instance();

Q_SIGNALS:
    void user_changed();
};

} // namespace vexlo::account
