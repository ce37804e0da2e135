// The stored user record: settings for the public keys, the platform's secret store for the token.
#include "user_store.h"

#include "account_http.h"
#include "background_call.h"
#include "core/config_manager.h"
#include "platform/platform.h"

#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

namespace vexlo::account {

namespace {

const QString USER_KEY = QStringLiteral("vxlo_user");
const QString TOKEN_KEY = QStringLiteral("token");
const QString REF_KEY = QStringLiteral("token_ref");

bool g_persisted = true;
quint64 g_last_store = 0; // the newest store; an older one's answer says nothing any more

using TokenDone = std::function<void(const QString &token)>;

// The in-memory copy of the token. GUI thread only.
struct TokenMemory
{
    QString ref; // the reference `token` belongs to; empty: nothing known
    QString token;
    QString reading_ref; // a read of this reference is on its way
    struct Waiter
    {
        QPointer<QObject> context;
        TokenDone done;
    };
    QList<Waiter> waiters;
};

TokenMemory &memory()
{
    static TokenMemory m;
    return m;
}

// Secret store calls run one at a time, in the order they were made: a logout's removal must not
// overtake the login's store, or the token would stay behind in the keyring.
struct KeyringOrder
{
    std::mutex mutex;
    std::condition_variable turn;
    quint64 next = 0;    // the next ticket (handed out on the GUI thread)
    quint64 serving = 0; // the ticket whose call may run
};

KeyringOrder &keyring_order()
{
    // Never destroyed: a call still waiting for its turn when the program ends must not wait on a
    // destroyed condition.
    static KeyringOrder *o = new KeyringOrder;
    return *o;
}

// Runs `call` against the platform's secret store on a worker thread, after every call made before
// it; `done` gets its result on the GUI thread. The platform is the one current now.
void keyring_call(std::function<QVariant(platform::Platform &)> call, BackgroundCall::Callback done)
{
    KeyringOrder &order = keyring_order();
    quint64 ticket;
    {
        std::lock_guard<std::mutex> lock(order.mutex);
        ticket = order.next++;
    }
    platform::Platform *store = &platform::current();
    new BackgroundCall(
        [call = std::move(call), store, ticket] {
            KeyringOrder &o = keyring_order();
            {
                std::unique_lock<std::mutex> lock(o.mutex);
                o.turn.wait(lock, [&o, ticket] { return o.serving == ticket; });
            }
            // The next call's turn comes however this one ends.
            struct NextTurn
            {
                ~NextTurn()
                {
                    KeyringOrder &o = keyring_order();
                    {
                        std::lock_guard<std::mutex> lock(o.mutex);
                        ++o.serving;
                    }
                    o.turn.notify_all();
                }
            } next_turn;
            return call(*store);
        },
        std::move(done), &UserEvents::instance());
}

QString secret_key(const QString &ref)
{
    return QStringLiteral("vxlo_user.token.") + ref;
}

QString new_ref()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).left(16);
}

void remember(const QString &ref, const QString &token)
{
    TokenMemory &m = memory();
    m.ref = ref;
    m.token = token;
}

void store_in_background(const QString &ref, const QString &token)
{
    const quint64 serial = ++g_last_store;
    keyring_call([key = secret_key(ref),
                  token](platform::Platform &p) { return QVariant(p.store_secret(key, token)); },
                 [serial](const QVariant &result, const QString &) {
                     if (serial != g_last_store)
                         return;
                     const bool persisted = result.toBool();
                     if (!persisted)
                         std::fprintf(stderr, "[Vexlo] 系统密钥环不可用，登录状态只在本次运行中保留\n");
                     if (persisted != g_persisted) {
                         g_persisted = persisted;
                         emit UserEvents::instance().user_changed();
                     }
                 });
}

void remove_in_background(const QString &ref)
{
    if (memory().ref == ref)
        remember(QString(), QString());
    keyring_call(
        [key = secret_key(ref)](platform::Platform &p) {
            p.remove_secret(key);
            return QVariant();
        },
        nullptr);
}

// The record as it goes to disk: the token replaced by the reference of its secret. An unchanged
// token keeps its secret (no needless call to the desktop's store on every points update), and so
// does a record whose token was not read yet (its caller could not have changed it).
QJsonObject protect(QJsonObject record)
{
    const bool has_token = record.contains(TOKEN_KEY);
    const QString token = record.take(TOKEN_KEY).toString();
    const QString old_ref = record.take(REF_KEY).toString();
    const TokenMemory &m = memory();
    if (!old_ref.isEmpty() && (!has_token || (m.ref == old_ref && m.token == token))) {
        record.insert(REF_KEY, old_ref);
        return record;
    }
    if (!old_ref.isEmpty())
        remove_in_background(old_ref);
    if (!token.isEmpty()) {
        const QString ref = new_ref();
        remember(ref, token);
        store_in_background(ref, token);
        record.insert(REF_KEY, ref);
    }
    return record;
}

// An older file with the token in the clear: moved out of the file now.
void move_plain_token_out()
{
    ConfigManager &config = ConfigManager::instance();
    const QJsonValue v = config.value(USER_KEY);
    if (!v.isObject() || !v.toObject().contains(TOKEN_KEY))
        return;
    config.set_value(USER_KEY, protect(v.toObject()));
    config.save();
}

QString stored_ref()
{
    const QJsonValue v = ConfigManager::instance().value(USER_KEY);
    return v.isObject() ? v.toObject().value(REF_KEY).toString() : QString();
}

// The token when it is known for the stored record: empty when nobody is logged in or the record
// has no token; nothing while it has not been read yet.
std::optional<QString> known_token()
{
    move_plain_token_out();
    const QString ref = stored_ref();
    if (ref.isEmpty())
        return QString();
    if (memory().ref == ref)
        return memory().token;
    return std::nullopt;
}

void deliver_waiters();

void start_reading()
{
    const QString ref = stored_ref();
    TokenMemory &m = memory();
    if (ref.isEmpty() || m.ref == ref || m.reading_ref == ref)
        return;
    m.reading_ref = ref;
    keyring_call([key = secret_key(ref)](platform::Platform &p) { return QVariant(p.load_secret(key)); },
                 [ref](const QVariant &result, const QString &) {
                     TokenMemory &m = memory();
                     if (m.reading_ref == ref)
                         m.reading_ref.clear();
                     // A login or logout since then knows better than this read.
                     if (stored_ref() == ref && m.ref != ref)
                         remember(ref, result.toString());
                     deliver_waiters();
                 });
}

// Hands the token to everyone waiting for it, once it is known.
void deliver_waiters()
{
    TokenMemory &m = memory();
    if (m.waiters.isEmpty())
        return;
    const std::optional<QString> token = known_token();
    if (!token) {
        start_reading(); // the stored record changed to one not read yet
        return;
    }
    const QList<TokenMemory::Waiter> waiters = std::exchange(m.waiters, {});
    for (const TokenMemory::Waiter &w : waiters)
        if (w.context)
            w.done(*token);
}

// After a change that makes the token known, waiters are served from the event loop, never from
// inside the caller's save or logout.
void deliver_waiters_later()
{
    if (!memory().waiters.isEmpty())
        QTimer::singleShot(0, &UserEvents::instance(), &deliver_waiters);
}

} // namespace

UserEvents &UserEvents::instance()
{
    static UserEvents e;
    return e;
}

std::optional<QJsonObject> get_user()
{
    move_plain_token_out();
    const QJsonValue v = ConfigManager::instance().value(USER_KEY);
    if (!v.isObject())
        return std::nullopt;
    QJsonObject record = v.toObject();
    record.remove(REF_KEY);
    if (const std::optional<QString> token = known_token())
        record.insert(TOKEN_KEY, *token);
    else
        start_reading();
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
    deliver_waiters_later();
    emit UserEvents::instance().user_changed();
}

void clear_user()
{
    ConfigManager &config = ConfigManager::instance();
    const QString ref = stored_ref();
    if (!ref.isEmpty())
        remove_in_background(ref);
    config.remove_value(USER_KEY);
    config.save();
    deliver_waiters_later();
    emit UserEvents::instance().user_changed();
}

QString user_token()
{
    if (const std::optional<QString> token = known_token())
        return *token;
    start_reading();
    return QString();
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
    if (!context)
        context = &UserEvents::instance();
    if (const std::optional<QString> token = known_token()) {
        QTimer::singleShot(0, context, [done, token = *token] { done(token); });
        return;
    }
    memory().waiters.append({QPointer<QObject>(context), std::move(done)});
    start_reading();
}

void with_user_token(QObject *context, std::function<void(const QString &token)> done)
{
    if (const std::optional<QString> token = known_token()) {
        done(*token);
        return;
    }
    load_token_async(context, std::move(done));
}

void forget_loaded_token()
{
    TokenMemory &m = memory();
    m.ref.clear();
    m.token.clear();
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
