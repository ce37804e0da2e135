// "/auth.php": the member system of the content server. Every action is chosen by the query key
// `action`; answers are JSON objects with a truthy `code` on success and the message in `data` on
// failure.
//   POST login (username, password)   → code, data (the member without token), token
//   POST me (token)                   → code, data (username, points, level, avatar)
//   POST checkin (token)              → code, points_added (0 when already checked in today), points, level
//   POST fav_list (token)             → code, items
//   POST fav_add (token, id, title, ico, date, content, url) → code
//   POST fav_del (token, id)          → code
//   GET  imgproxy (url)               → the picture's bytes (only pictures of this server)
// Passwords are kept as salted PBKDF2-SHA256 hashes and sessions by a SHA-256 of their token, so the
// database never holds a secret a client sends.
//
// The demo member "demo" is made on first start. Its password is VEXLO_STANDIN_DEMO_PASSWORD when
// that is set (also on later starts, which resets it), else a random one printed once to standard
// error.
//
// "/__admin/auth" (loopback only) lets tests move time: POST "expire_sessions" ends every session,
// "next_day" makes the server's today one day later.
#include "server_context.h"
#include "state_db.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace standin {

namespace {

constexpr int PBKDF2_ITERATIONS = 60000;
constexpr long long SESSION_SECONDS = 30LL * 24 * 3600;
constexpr int CHECKIN_BASE_POINTS = 10;
constexpr const char *DEMO_MEMBER = "demo";

// Check-ins and favourites change several rows per request; one writer at a time keeps them
// consistent across the server's threads.
std::mutex g_write_mutex;

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

std::string compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string random_bytes(int n)
{
    std::string out(size_t(n), '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&out[0]), n) != 1)
        std::abort(); // no secure randomness: refuse to make guessable tokens
    return out;
}

std::string to_hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string sha256_hex(const std::string &text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    return to_hex(std::string(reinterpret_cast<const char *>(digest), sizeof digest));
}

std::string pbkdf2(const std::string &password, const std::string &salt, int iterations)
{
    std::string out(32, '\0');
    PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                      reinterpret_cast<const unsigned char *>(salt.data()), int(salt.size()), iterations,
                      EVP_sha256(), int(out.size()), reinterpret_cast<unsigned char *>(&out[0]));
    return out;
}

PasswordHash hash_password(const std::string &password)
{
    PasswordHash h;
    h.salt = random_bytes(16);
    h.iterations = PBKDF2_ITERATIONS;
    h.hash = pbkdf2(password, h.salt, h.iterations);
    return h;
}

bool password_matches(const std::string &password, const PasswordHash &h)
{
    const std::string computed = pbkdf2(password, h.salt, h.iterations > 0 ? h.iterations : 1);
    return computed.size() == h.hash.size() &&
           CRYPTO_memcmp(computed.data(), h.hash.data(), computed.size()) == 0;
}

std::string random_password()
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const std::string raw = random_bytes(12);
    std::string out;
    for (unsigned char c : raw)
        out += alphabet[c % (sizeof alphabet - 1)];
    return out;
}

// The member level shown in the user strip, by points balance.
QString level_for(long long points)
{
    if (points >= 1000)
        return QStringLiteral("Lv5 元老");
    if (points >= 500)
        return QStringLiteral("Lv4 达人");
    if (points >= 200)
        return QStringLiteral("Lv3 铁杆");
    if (points >= 50)
        return QStringLiteral("Lv2 会员");
    return QStringLiteral("Lv1 新手");
}

// Today of the member system: the local date moved by the test offset.
QDate server_today(sqlite3 *db)
{
    const std::string offset = meta_value(db, "auth_day_offset");
    return QDate::currentDate().addDays(offset.empty() ? 0 : std::atoll(offset.c_str()));
}

QJsonObject member_json(const Member &m, const Context &ctx)
{
    return QJsonObject{
        {QStringLiteral("uid"), static_cast<double>(m.id)},
        {QStringLiteral("username"), q(m.username)},
        {QStringLiteral("points"), static_cast<double>(m.points)},
        {QStringLiteral("level"), level_for(m.points)},
        {QStringLiteral("avatar"), q(with_base(m.avatar, ctx))},
    };
}

void fail(httplib::Response &res, const QString &message, bool need_login = false)
{
    QJsonObject o{{QStringLiteral("code"), 0}, {QStringLiteral("data"), message}};
    if (need_login)
        o.insert(QStringLiteral("need_login"), true);
    send_json(res, compact(o));
}

std::string param(const httplib::Request &req, const char *key)
{
    return req.has_param(key) ? req.get_param_value(key) : std::string();
}

// The member of the request's token, or an answer that asks to log in again.
bool member_of_request(const httplib::Request &req, httplib::Response &res, const Context &ctx, Member *m)
{
    const std::string token = param(req, "token");
    if (token.empty()) {
        fail(res, QStringLiteral("请先登录"), true);
        return false;
    }
    const long long now = QDateTime::currentSecsSinceEpoch();
    if (!member_for_session(ctx.db, sha256_hex(token), now, m)) {
        fail(res, QStringLiteral("登录已过期，请重新登录"), true);
        return false;
    }
    return true;
}

void login(const httplib::Request &req, httplib::Response &res, const Context &ctx)
{
    const std::string account = param(req, "username");
    const std::string password = param(req, "password");
    if (account.empty() || password.empty()) {
        fail(res, QStringLiteral("请输入账号和密码"));
        return;
    }
    Member m;
    PasswordHash h;
    const bool found = find_member_for_login(ctx.db, account, &m, &h);
    if (!found) {
        // The same work as for a known account, so that timing does not tell which names exist.
        pbkdf2(password, "unknown-member-salt", PBKDF2_ITERATIONS);
        fail(res, QStringLiteral("账号或密码错误"));
        return;
    }
    if (!password_matches(password, h)) {
        fail(res, QStringLiteral("账号或密码错误"));
        return;
    }
    const std::string token = to_hex(random_bytes(32));
    if (!insert_session(ctx.db, sha256_hex(token), m.id,
                        QDateTime::currentSecsSinceEpoch() + SESSION_SECONDS)) {
        fail(res, QStringLiteral("服务器繁忙，请稍后再试"));
        return;
    }
    const QJsonObject o{{QStringLiteral("code"), 1},
                        {QStringLiteral("data"), member_json(m, ctx)},
                        {QStringLiteral("token"), q(token)}};
    send_json(res, compact(o));
}

void me(const httplib::Request &req, httplib::Response &res, const Context &ctx)
{
    Member m;
    if (!member_of_request(req, res, ctx, &m))
        return;
    send_json(res, compact(QJsonObject{{QStringLiteral("code"), 1},
                                       {QStringLiteral("data"), member_json(m, ctx)}}));
}

void checkin(const httplib::Request &req, httplib::Response &res, const Context &ctx)
{
    Member m;
    if (!member_of_request(req, res, ctx, &m))
        return;
    std::lock_guard<std::mutex> lock(g_write_mutex);
    const QDate today = server_today(ctx.db);
    const std::string day = today.toString(Qt::ISODate).toStdString();
    const std::string yesterday = today.addDays(-1).toString(Qt::ISODate).toStdString();
    // Consecutive days earn 2 more points each, up to 10 more.
    const int streak = checkin_streak(ctx.db, m.id, yesterday) + 1;
    const int points = CHECKIN_BASE_POINTS + 2 * std::min(streak - 1, 5);
    long long balance = m.points;
    int added = 0;
    if (insert_checkin(ctx.db, m.id, day, streak, points)) {
        balance = add_member_points(ctx.db, m.id, points);
        if (balance < 0) {
            fail(res, QStringLiteral("服务器繁忙，请稍后再试"));
            return;
        }
        added = points;
    }
    const QJsonObject o{
        {QStringLiteral("code"), 1},
        {QStringLiteral("points_added"), added},
        {QStringLiteral("points"), static_cast<double>(balance)},
        {QStringLiteral("level"), level_for(balance)},
        {QStringLiteral("data"), added > 0 ? QStringLiteral("签到成功") : QStringLiteral("今日已签到")}};
    send_json(res, compact(o));
}

void fav_list(const httplib::Request &req, httplib::Response &res, const Context &ctx)
{
    Member m;
    if (!member_of_request(req, res, ctx, &m))
        return;
    QJsonArray items;
    for (const std::string &text : list_favourites(ctx.db, m.id))
        items.append(QJsonDocument::fromJson(QByteArray::fromStdString(text)).object());
    send_json(res, compact(QJsonObject{{QStringLiteral("code"), 1}, {QStringLiteral("items"), items}}));
}

void fav_add(const httplib::Request &req, httplib::Response &res, const Context &ctx)
{
    Member m;
    if (!member_of_request(req, res, ctx, &m))
        return;
    const std::string id = param(req, "id");
    if (id.empty()) {
        fail(res, QStringLiteral("缺少文章编号"));
        return;
    }
    QJsonObject record;
    for (const char *key : {"id", "title", "ico", "date", "content", "url"})
        record.insert(QString::fromLatin1(key), q(param(req, key)));
    std::lock_guard<std::mutex> lock(g_write_mutex);
    if (!put_favourite(ctx.db, m.id, id, compact(record), QDateTime::currentMSecsSinceEpoch())) {
        fail(res, QStringLiteral("收藏失败"));
        return;
    }
    send_json(res, compact(QJsonObject{{QStringLiteral("code"), 1},
                                       {QStringLiteral("data"), QStringLiteral("已收藏")}}));
}

void fav_del(const httplib::Request &req, httplib::Response &res, const Context &ctx)
{
    Member m;
    if (!member_of_request(req, res, ctx, &m))
        return;
    std::lock_guard<std::mutex> lock(g_write_mutex);
    if (!delete_favourite(ctx.db, m.id, param(req, "id"))) {
        fail(res, QStringLiteral("取消失败"));
        return;
    }
    send_json(res, compact(QJsonObject{{QStringLiteral("code"), 1},
                                       {QStringLiteral("data"), QStringLiteral("已取消收藏")}}));
}

bool safe_name(const std::string &name)
{
    if (name.empty() || name[0] == '.' || name.find("..") != std::string::npos)
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// The picture proxy fetches nothing from elsewhere: it serves only this server's own pictures, so
// that it cannot be used to reach other hosts from the server.
void imgproxy(const httplib::Request &req, httplib::Response &res, const Context &ctx)
{
    std::string url = param(req, "url");
    const auto cut = url.find_first_of("?#");
    if (cut != std::string::npos)
        url.resize(cut);
    const std::string prefix = ctx.base_url + "/media/pic/";
    if (serve_board_picture(url, res, ctx))
        return;
    if (url.compare(0, prefix.size(), prefix) != 0 || !safe_name(url.substr(prefix.size()))) {
        send_text(res, "not found\n", "text/plain; charset=utf-8", 404);
        return;
    }
    const std::string name = url.substr(prefix.size());
    std::ifstream f(ctx.data_dir.toStdString() + "/media/pic/" + name, std::ios::binary);
    if (!f) {
        send_text(res, "not found\n", "text/plain; charset=utf-8", 404);
        return;
    }
    std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const bool png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
    send_text(res, body, png ? "image/png" : "image/jpeg");
}

void ensure_demo_member(const Context &ctx)
{
    const char *env = std::getenv("VEXLO_STANDIN_DEMO_PASSWORD");
    const std::string chosen = env ? std::string(env) : std::string();
    Member existing;
    if (find_member_by_name(ctx.db, DEMO_MEMBER, &existing)) {
        if (!chosen.empty())
            set_member_password(ctx.db, existing.id, hash_password(chosen));
        return;
    }
    Member m;
    m.username = DEMO_MEMBER;
    m.email = "demo@example.com";
    m.phone = "13800000000";
    m.avatar = "{{BASE}}/media/pic/icon_01.png";
    m.points = 100;
    const std::string password = chosen.empty() ? random_password() : chosen;
    if (!insert_member(ctx.db, m, hash_password(password))) {
        std::fprintf(stderr, "[standin] cannot create the demo member\n");
        return;
    }
    if (chosen.empty())
        std::fprintf(stderr,
                     "[standin] demo member \"%s\" created with the password %s (shown only now; set "
                     "VEXLO_STANDIN_DEMO_PASSWORD to choose another)\n",
                     DEMO_MEMBER, password.c_str());
    else
        std::fprintf(stderr,
                     "[standin] demo member \"%s\" created with the password from "
                     "VEXLO_STANDIN_DEMO_PASSWORD\n",
                     DEMO_MEMBER);
}

bool from_loopback(const httplib::Request &req)
{
    return req.remote_addr == "127.0.0.1" || req.remote_addr == "::1";
}

} // namespace

void register_auth_routes(Registrar &r)
{
    const Context *ctx = &r.context();
    ensure_demo_member(*ctx);

    r.post("/auth.php", [ctx](const httplib::Request &req, httplib::Response &res) {
        const std::string action = param(req, "action");
        if (action == "login")
            login(req, res, *ctx);
        else if (action == "me")
            me(req, res, *ctx);
        else if (action == "checkin")
            checkin(req, res, *ctx);
        else if (action == "fav_list")
            fav_list(req, res, *ctx);
        else if (action == "fav_add")
            fav_add(req, res, *ctx);
        else if (action == "fav_del")
            fav_del(req, res, *ctx);
        else
            fail(res, QStringLiteral("未知操作"));
    });
    r.get("/auth.php", [ctx](const httplib::Request &req, httplib::Response &res) {
        if (param(req, "action") == "imgproxy")
            imgproxy(req, res, *ctx);
        else
            fail(res, QStringLiteral("未知操作"));
    });
    r.post("/__admin/auth", [ctx](const httplib::Request &req, httplib::Response &res) {
        if (!from_loopback(req)) {
            send_text(res, "forbidden\n", "text/plain; charset=utf-8", 403);
            return;
        }
        std::string body = req.body;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' '))
            body.pop_back();
        std::lock_guard<std::mutex> lock(g_write_mutex);
        bool ok = false;
        if (body == "expire_sessions") {
            ok = expire_sessions(ctx->db);
        } else if (body == "next_day") {
            const std::string offset = meta_value(ctx->db, "auth_day_offset");
            ok = set_meta_value(ctx->db, "auth_day_offset",
                                std::to_string((offset.empty() ? 0 : std::atoll(offset.c_str())) + 1));
        }
        send_json(res, ok ? "{\"ok\":true}" : "{\"ok\":false}", ok ? 200 : 400);
    });
}

} // namespace standin
