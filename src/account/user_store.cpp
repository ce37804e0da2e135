// The stored user record: settings for the public keys, the platform's secret store for the token.
#include "user_store.h"

#include "account_http.h"
#include "background_call.h"
#include "core/config_manager.h"
#include "platform/platform.h"

#include <QTimer>
#include <QUuid>

#include <cstdio>

namespace vexlo::account {

namespace {

const QString USER_KEY = QStringLiteral("vxlo_user");
const QString TOKEN_KEY = QStringLiteral("token");
const QString REF_KEY = QStringLiteral("token_ref");

bool g_persisted = true;

QString secret_key(const QString &ref)
{
    return QStringLiteral("vxlo_user.token.") + ref;
}

QString new_ref()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).left(16);
}

// The record as it goes to disk: the token replaced by the reference of its secret. An unchanged
// token keeps its secret (no needless call to the desktop's store on every points update).
QJsonObject protect(QJsonObject record)
{
    const QString token = record.take(TOKEN_KEY).toString();
    const QString old_ref = record.take(REF_KEY).toString();
    platform::Platform &p = platform::current();
    if (!token.isEmpty() && !old_ref.isEmpty() && p.load_secret(secret_key(old_ref)) == token) {
        record.insert(REF_KEY, old_ref);
        return record;
    }
    if (!old_ref.isEmpty())
        p.remove_secret(secret_key(old_ref));
    g_persisted = true;
    if (!token.isEmpty()) {
        const QString ref = new_ref();
        g_persisted = p.store_secret(secret_key(ref), token);
        if (!g_persisted)
            std::fprintf(stderr, "[Vexlo] 系统密钥环不可用，登录状态只在本次运行中保留\n");
        record.insert(REF_KEY, ref);
    }
    return record;
}

} // namespace

UserEvents &UserEvents::instance()
{
    static UserEvents e;
    return e;
}

std::optional<QJsonObject> get_user()
{
    ConfigManager &config = ConfigManager::instance();
    const QJsonValue v = config.value(USER_KEY);
    if (!v.isObject())
        return std::nullopt;
    QJsonObject stored = v.toObject();
    if (stored.contains(TOKEN_KEY)) {
        // An older file with the token in the clear: move it out of the file now.
        const QJsonObject on_disk = protect(stored);
        config.set_value(USER_KEY, on_disk);
        config.save();
        stored = on_disk;
    }
    QJsonObject record = stored;
    const QString ref = record.take(REF_KEY).toString();
    record.insert(TOKEN_KEY, ref.isEmpty() ? QString() : platform::current().load_secret(secret_key(ref)));
    return record;
}

void save_user(const QJsonObject &record)
{
    ConfigManager &config = ConfigManager::instance();
    QJsonObject incoming = record;
    // A caller that edits a record it got from get_user() does not know the reference; the old
    // secret is replaced either way.
    const QJsonValue old = config.value(USER_KEY);
    if (old.isObject() && !incoming.contains(REF_KEY))
        incoming.insert(REF_KEY, old.toObject().value(REF_KEY));
    config.set_value(USER_KEY, protect(incoming));
    config.save();
    emit UserEvents::instance().user_changed();
}

void clear_user()
{
    ConfigManager &config = ConfigManager::instance();
    const QJsonValue old = config.value(USER_KEY);
    if (old.isObject()) {
        const QString ref = old.toObject().value(REF_KEY).toString();
        if (!ref.isEmpty())
            platform::current().remove_secret(secret_key(ref));
    }
    config.remove_value(USER_KEY);
    config.save();
    emit UserEvents::instance().user_changed();
}

QString user_token()
{
    const auto user = get_user();
    return user ? user->value(TOKEN_KEY).toString() : QString();
}

std::optional<QJsonObject> stored_user_record()
{
    const QJsonValue v = ConfigManager::instance().value(USER_KEY);
    if (!v.isObject())
        return std::nullopt;
    QJsonObject record = v.toObject();
    record.remove(TOKEN_KEY);
    return record;
}

void load_token_async(QObject *context, std::function<void(const QString &token)> done)
{
    const QJsonValue v = ConfigManager::instance().value(USER_KEY);
    const QJsonObject stored = v.toObject();
    QString ref = stored.value(REF_KEY).toString();
    if (v.isObject() && stored.contains(TOKEN_KEY)) {
        // An older file with the token in the clear: moved to the secret store first (once).
        get_user();
        ref = stored_user_record().value_or(QJsonObject()).value(REF_KEY).toString();
    }
    if (ref.isEmpty()) {
        QTimer::singleShot(0, context, [done] { done(QString()); });
        return;
    }
    new BackgroundCall([ref] { return QVariant(platform::current().load_secret(secret_key(ref))); },
                       [done](const QVariant &result, const QString &) { done(result.toString()); }, context);
}

bool merge_user_fields(QJsonObject &record, const QJsonObject &data)
{
    bool changed = false;
    for (const QString &key : {QStringLiteral("username"), QStringLiteral("points"), QStringLiteral("level"),
                               QStringLiteral("avatar")}) {
        const QJsonValue fresh = data.value(key);
        const QString text = json_text(fresh);
        if (text.isEmpty() || (record.contains(key) && text == json_text(record.value(key))))
            continue;
        record.insert(key, fresh);
        changed = true;
    }
    return changed;
}

bool token_persisted()
{
    return g_persisted;
}

} // namespace vexlo::account
