// The stored user record (settings key "vxlo_user"): the login answer's `data` plus the token.
//
// Callers see the documented record, token included. On disk the settings keep every key but the
// token; the token lives in the platform's secret store under a key named by `token_ref`, a random
// reference kept in the record (so two box folders of one desktop user never share a token). A
// record from an older settings file that still holds a plain token is moved to the secret store
// the first time it is read.
//
// GUI thread only. The desktop's secret store may take seconds to answer (up to its time-out), so
// nothing here waits for it: the token is kept in memory once known (read once, on a worker thread,
// the first time anything asks; or taken from the login), and writes and removals go to the store
// on a worker thread, one at a time in the order they were made. Failures are ignored, as the
// callers expect.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace vexlo::account {

// The record, or nothing when nobody is logged in. Its `token` is filled in once known (empty when
// none is stored); while the stored token is still being read the record has no `token` key, and
// saving such a record keeps the stored token.
std::optional<QJsonObject> get_user();
// Stores the record (its `token` goes to the secret store in the background) and saves the settings.
void save_user(const QJsonObject &record);
// Logs out: removes the record (its token is removed from the secret store in the background), saves.
void clear_user();
// The token in memory: empty when there is none, and also while it is still being read from the
// secret store (the read is started then). Callers that must not take "not read yet" for "logged
// out" use with_user_token() or load_token_async().
QString user_token();

// The stored record as the settings keep it (no token, no secret store access), or nothing.
std::optional<QJsonObject> stored_user_record();
// Calls `done` on `context`'s thread with the token (empty when nobody is logged in or the login
// could not be kept), after the stored token has been read where it was not known yet; always
// later, never from inside this call. Dropped when `context` is destroyed first.
void load_token_async(QObject *context, std::function<void(const QString &token)> done);
// As load_token_async, but calls `done` at once when the token is already known (the usual case
// after start), so that a user action answers in the same event.
void with_user_token(QObject *context, std::function<void(const QString &token)> done);
// Forgets the in-memory token, as a new run starts without it (tests of what a restart sees).
void forget_loaded_token();

// Takes `username`, `points`, `level` and `avatar` from a "me" answer's data into the record where
// the new value is present, not empty and different. True when anything changed.
bool merge_user_fields(QJsonObject &record, const QJsonObject &data);

// False once the secret store has answered a save_user that the token could be kept for this run
// only (no secret store on this desktop): the user will have to log in again at the next start.
// A change is announced by UserEvents::user_changed.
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
