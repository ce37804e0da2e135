// Check-in result table and the automatic check-in.
#include "checkin.h"

#include "account_http.h"
#include "toast.h"
#include "user_store.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace vexlo::account {

// Turns the answer to a check-in request into a toast and, when points were gained, an update of
// the stored user. checkin_outcome only decides, in a fixed order: failed request, refusal by the
// server, points gained, already checked in today. apply_checkin_result carries that decision out.
// The automatic path reaches it through a timer, an asynchronous token read and a background
// request. The token used for the request travels along to the end, where it is compared with the
// stored user's token.
CheckinOutcome checkin_outcome(const QJsonObject &answer, const QString &error, CheckinSource source)
{
    CheckinOutcome out;
    if (!error.isEmpty()) {
        out.text = source == CheckinSource::Automatic
                       ? QStringLiteral("签到失败：") + error
                       : QStringLiteral("签到失败：网络错误（") + error + QStringLiteral("）");
        out.msec = 3000;
        return out;
    }
    if (!json_truthy(answer.value(QStringLiteral("code")))) {
        QString reason = json_text(answer.value(QStringLiteral("data")));
        if (!answer.contains(QStringLiteral("data")))
            reason = QStringLiteral("未知原因");
        out.text = QStringLiteral("签到失败：") + reason;
        out.msec = 3200;
        return out;
    }
    const QString points = json_text(answer.value(QStringLiteral("points")));
    // Keeps the raw JSON value, so a number is stored as a number and a string as a string. An
    // absent or empty balance leaves out.points Undefined, which apply_checkin_result tests before
    // it writes.
    if (!points.isEmpty())
        out.points = answer.value(QStringLiteral("points"));
    // The gain may arrive as a number or as text: 5 and " 5 " both give 5. A missing field or text
    // that is no number gives 0 and ends in the already-checked-in message.
    const QJsonValue added_value = answer.value(QStringLiteral("points_added"));
    const double added =
        added_value.isString() ? added_value.toString().trimmed().toDouble() : added_value.toDouble();
    if (added > 0) {
        out.text = QStringLiteral("✅ 签到成功 积分+") + json_text(QJsonValue(added));
        const QString level = json_text(answer.value(QStringLiteral("level")));
        if (!level.isEmpty())
            out.text += QStringLiteral("（") + level + QStringLiteral("）");
        out.msec = 3200;
        out.store_points = true;
        return out;
    }
    out.text = QStringLiteral("✅ 今日已签到");
    if (!points.isEmpty())
        out.text += QStringLiteral(" · 当前积分 ") + points;
    out.msec = 2400;
    return out;
}

void apply_checkin_result(QWidget *anchor, const QString &token, const QVariant &result, const QString &error,
                          CheckinSource source)
{
    const CheckinOutcome out = checkin_outcome(result.toJsonObject(), error, source);
    if (out.store_points) {
        auto user = get_user();
        // A check-in that ends after a logout or another login must not write into that record.
        if (user && user->value(QStringLiteral("token")).toString() == token) {
            if (!out.points.isUndefined())
                user->insert(QStringLiteral("points"), out.points);
            save_user(*user);
        }
    }
    show_toast(anchor, out.text, out.msec);
}

void run_auto_checkin(QWidget *window)
{
    if (!window)
        return;
    // The token comes from the secret store, which may take seconds: read off the GUI thread.
    load_token_async(window, [window](const QString &token) {
        if (token.isEmpty())
            return;
        // The guarded pointer turns null if the window is destroyed before the answer is handled.
        QPointer<QWidget> anchor(window);
        run_checkin(
            token,
            [anchor, token](const QVariant &result, const QString &error) {
                if (anchor)
                    apply_checkin_result(anchor, token, result, error, CheckinSource::Automatic);
            },
            window);
    });
}

void schedule_auto_checkin(QWidget *window, int delay_ms)
{
    if (!window)
        return;
    QTimer::singleShot(delay_ms, window, [window] { run_auto_checkin(window); });
}

} // namespace vexlo::account
