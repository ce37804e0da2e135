// The daily check-in: what its answer means for the user (toast text and duration, new points) and
// the automatic check-in shortly after start-up.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class QObject;
class QVariant;
class QWidget;

namespace vexlo::account {

// Who started the check-in: the two show a network error differently.
enum class CheckinSource {
    Strip,     // the account strip's button or the check-in after a login
    Automatic, // the main window after start-up
};

struct CheckinOutcome
{
    QString text;
    int msec = 0;
    bool store_points = false; // the stored record takes `points`
    QJsonValue points =
        QJsonValue(QJsonValue::Undefined); // the answer's balance, undefined when absent or empty
};

// The toast for a check-in result; `error` is the failure text of the request (empty on success).
CheckinOutcome checkin_outcome(const QJsonObject &answer, const QString &error, CheckinSource source);

// Applies a finished check-in started with `token`: stores the new balance when the same user is
// still logged in, then toasts on `anchor`.
void apply_checkin_result(QWidget *anchor, const QString &token, const QVariant &result, const QString &error,
                          CheckinSource source);

// The automatic check-in: when a user with a token is stored, checks in in the background (owned by
// `window`) and shows the result on it. Does nothing otherwise.
void run_auto_checkin(QWidget *window);
// Runs run_auto_checkin on `window` after `delay_ms` (dropped when the window is gone by then).
void schedule_auto_checkin(QWidget *window, int delay_ms = 1500);

} // namespace vexlo::account
