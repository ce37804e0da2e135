// "/message.php": the message board of the content server.
//   GET  ?action=list&page=N   → code, list_html (comments with nested replies), post_url, has_more;
//                                guests read too; a token that is no longer valid answers need_login
//   GET  ?action=banner        → the board's banner picture
//   POST ?action=post          → token, comment, parentid, url → code, data
//   POST ?action=upload        → multipart: token, smfile → success, data.url, message
// The token is read from the form body, an "Authorization: Bearer" header or, in the older form, the
// query. Messages and uploads are kept in the state database; uploaded pictures are stored under
// names of our own ("<hash>.<ext>" by their bytes) and served from "/uploads/msg/". The emoji pictures
// are served from "/static/images/".
#include "server_context.h"
#include "state_db.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace standin {

namespace {

// Counts root messages only; replies come along with their root and do not fill up the page.
constexpr int PAGE_SIZE = 10;
// Measured in UTF-8 bytes after trimming, so 6000 allows 2000 Chinese characters of three bytes
// each.
constexpr size_t MAX_COMMENT_BYTES = 6000;
constexpr size_t MAX_UPLOAD_BYTES = 5u * 1024 * 1024;

// list() holds this only while it copies the table, post() from the parent check through the
// insert, and upload() while it writes the file.
std::mutex g_board_mutex;

// One row of board_messages without its member_id, which insert_message() takes separately because
// rendering has no use for it.
struct Message
{
    long long id = 0;
    long long parent = 0; // 0 for a root
    std::string author;
    std::string avatar; // may hold "{{BASE}}"
    std::string body;
    long long created = 0;
};

std::string compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string param(const httplib::Request &req, const char *key)
{
    return req.has_param(key) ? req.get_param_value(key) : std::string();
}

// need_login is left out rather than sent as false, so a client can test for the key alone.
void fail(httplib::Response &res, const QString &message, bool need_login = false)
{
    QJsonObject o{{QStringLiteral("code"), 0}, {QStringLiteral("data"), message}};
    if (need_login)
        o.insert(QStringLiteral("need_login"), true);
    send_json(res, compact(o));
}

// Makes text fit for both element content and quoted attribute values. Working byte by byte does
// not harm UTF-8, whose multi-byte characters contain no ASCII bytes. Dropping the carriage return
// makes a CRLF one break: "<b>" followed by CRLF becomes "&lt;b&gt;<br>".
std::string escape(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '\n':
            out += "<br>";
            break;
        case '\r':
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK;
    // err is still null after a success, which sqlite3_free accepts.
    sqlite3_free(err);
    return ok;
}

// Returns the new row's id, or 0 on failure; the two cannot be confused because the table's
// automatic ids start at 1. A member_id of 0 is stored as NULL and marks a message without an
// account, such as the demo ones.
long long insert_message(sqlite3 *db, const Message &m, long long member_id)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO board_messages (parent_id, member_id, author, avatar, body, created) "
                           "VALUES (?, ?, ?, ?, ?, ?)",
                           -1, &st, nullptr) != SQLITE_OK)
        return 0;
    sqlite3_bind_int64(st, 1, m.parent);
    if (member_id > 0)
        sqlite3_bind_int64(st, 2, member_id);
    else
        sqlite3_bind_null(st, 2);
    // SQLITE_TRANSIENT makes SQLite take its own copy, and -1 makes it read up to the terminating
    // zero.
    sqlite3_bind_text(st, 3, m.author.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, m.avatar.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, m.body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 6, m.created);
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok ? sqlite3_last_insert_rowid(db) : 0;
}

// Rows come in no promised order, so list() sorts them. A query that cannot be prepared gives the
// same empty result as an empty board.
std::vector<Message> all_messages(sqlite3 *db)
{
    std::vector<Message> out;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, parent_id, author, avatar, body, created FROM board_messages", -1,
                           &st, nullptr) != SQLITE_OK)
        return out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        Message m;
        m.id = sqlite3_column_int64(st, 0);
        m.parent = sqlite3_column_int64(st, 1);
        // A NULL column comes back as a null pointer, from which a std::string must not be built.
        auto text = [st](int col) {
            const unsigned char *t = sqlite3_column_text(st, col);
            return t ? std::string(reinterpret_cast<const char *>(t)) : std::string();
        };
        m.author = text(2);
        m.avatar = text(3);
        m.body = text(4);
        m.created = sqlite3_column_int64(st, 5);
        out.push_back(std::move(m));
    }
    sqlite3_finalize(st);
    return out;
}

// Also false when the query cannot be prepared, so post() then refuses the reply. The caller holds
// g_board_mutex, so that the answer still holds when it inserts.
bool message_exists(sqlite3 *db, long long id)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM board_messages WHERE id = ?", -1, &st, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_int64(st, 1, id);
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}

// Demo messages of a fresh data folder: older single messages for a second page, then a thread
// three replies deep with emoji, a picture and links.
void seed_messages(sqlite3 *db)
{
    sqlite3_stmt *st = nullptr;
    bool empty = true;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM board_messages LIMIT 1", -1, &st, nullptr) == SQLITE_OK) {
        empty = sqlite3_step(st) != SQLITE_ROW;
        sqlite3_finalize(st);
    }
    // A single row of any kind stops the seeding, so a restart neither repeats the demo messages
    // nor mixes them into a board in use.
    if (!empty)
        return;
    const long long now = QDateTime::currentSecsSinceEpoch();
    // The loop adds an hour before each use, so the first message is 39 days and 23 hours old and
    // the ninth 39 days and 15 hours. With the three newer roots below there are 12 roots: page 1
    // shows ten, page 2 the two oldest.
    long long t = now - 40LL * 86400;
    for (int i = 1; i <= 9; ++i) {
        Message m;
        m.author = "路人" + std::to_string(i);
        m.body = "第 " + std::to_string(i) + " 条旧留言，顶一下~";
        m.created = t += 3600;
        insert_message(db, m, 0);
    }
    Message list;
    list.author = "小红";
    // The tags are stored as typed; escape() turns them into visible text when the list is
    // rendered.
    list.body = "我常用的三个小工具：<ul><li>截图</li><li>取色</li></ul> 这句里的尖括号只是文字。";
    list.created = now - 7200;
    insert_message(db, list, 0);

    Message pic;
    pic.author = "小红";
    pic.avatar = "{{BASE}}/media/pic/icon_03.png";
    // "{{BASE}}" stays in the stored row and is replaced only on rendering, so the demo rows do
    // not depend on the address the server had when they were made.
    pic.body =
        "分享一张截图：\n![截图]({{BASE}}/media/pic/shot_01.png)\n更多说明见 https://example.com/vexlo 和 "
        "[视频]({{BASE}}/media/video/clip_01.mp4)";
    pic.created = now - 3600;
    insert_message(db, pic, 0);

    Message root;
    root.author = "管理员";
    root.avatar = "{{BASE}}/media/pic/icon_02.png";
    root.body = "欢迎来到留言板！[Kiss]\n意见、建议、闲聊都可以在这里说~";
    root.created = now - 1800;
    // Each returned id becomes the parent of the next message, which builds the chain root, a, b,
    // c.
    const long long r = insert_message(db, root, 0);
    Message a;
    a.parent = r;
    a.author = "小明";
    a.body = "第一次来，支持一下 [顶]";
    a.created = now - 1500;
    const long long ra = insert_message(db, a, 0);
    Message b;
    b.parent = ra;
    b.author = "管理员";
    b.avatar = root.avatar;
    b.body = "谢谢支持！有问题随时留言。";
    b.created = now - 1200;
    const long long rb = insert_message(db, b, 0);
    Message c;
    c.parent = rb;
    c.author = "小明";
    c.body = "收到 [汗]";
    c.created = now - 900;
    insert_message(db, c, 0);
}

// Must give the same lower-case hex as the function of this name in routes_auth.cpp: login stores
// sessions under that hash, and member_of() looks them up by this one. Uploaded pictures also get
// their names from it.
std::string sha256_hex(const std::string &text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The first source that is present wins: header, multipart field, then parameter. "Bearer " is
// matched with exact case, and a header with nothing after it yields an empty token without trying
// the others.
std::string request_token(const httplib::Request &req)
{
    const std::string auth = req.get_header_value("Authorization");
    if (auth.compare(0, 7, "Bearer ") == 0)
        return auth.substr(7);
    // The HTTP library keeps multipart fields apart from the parameters, so the token of an upload
    // form has to be fetched as a file entry.
    if (req.is_multipart_form_data() && req.has_file("token"))
        return req.get_file_value("token").content;
    return param(req, "token");
}

// None means that no token was sent, Invalid that one was sent but has no live session. list()
// lets None read as a guest, post() words its two refusals differently, and upload() treats both
// alike.
enum class Login { None, Valid, Invalid };

// *m may be used only when the result is Valid.
Login member_of(const httplib::Request &req, const Context &ctx, Member *m)
{
    const std::string token = request_token(req);
    if (token.empty())
        return Login::None;
    return member_for_session(ctx.db, sha256_hex(token), QDateTime::currentSecsSinceEpoch(), m)
               ? Login::Valid
               : Login::Invalid;
}

// Shows the server's local time, not the reader's.
std::string time_text(long long secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
}

// Appends one message and, through recursion, the whole thread below it to out. The lists in kids
// must already be sorted. The recursion ends because a reply can only name a message that existed
// before it, so no message is its own ancestor.
void render_comment(const Message &m, const std::map<long long, std::vector<const Message *>> &kids,
                    const Context &ctx, std::string &out)
{
    const std::string id = std::to_string(m.id);
    out += "<li class=\"comments__item\" data-comment-id=\"" + id + "\">\n<div class=\"comments__head\">";
    if (!m.avatar.empty())
        out += "<img class=\"comments__avatar\" src=\"" + escape(with_base(m.avatar, ctx)) + "\" alt=\"\">";
    out += "<span class=\"comments__name\">" + escape(m.author) + "</span> <span class=\"comments__time\">" +
           time_text(m.created) + "</span></div>\n";
    // The base address is filled in before escaping, so it is escaped together with the text
    // around it.
    out += "<div class=\"comments__text\">" + escape(with_base(m.body, ctx)) + "</div>\n";
    // escape() turns the "&" of this address into "&amp;", as an attribute value needs. The id
    // after "reply=" is for the client; post() itself reads the parent from parentid.
    out += "<a href=\"javascript:;\" class=\"comments__reply replybtn\" data-reply-action=\"" +
           escape(ctx.base_url + "/message.php?action=post&reply=" + id) + "\">回复</a>\n";
    const auto it = kids.find(m.id);
    if (it != kids.end() && !it->second.empty()) {
        out += "<ol class=\"comments__children\">\n";
        for (const Message *k : it->second)
            render_comment(*k, kids, ctx, out);
        out += "</ol>\n";
    }
    out += "</li>\n";
}

// Builds one page as HTML: copies all messages, splits them into roots and replies by parent,
// sorts both and renders the roots of the requested page with their threads.
void list(const httplib::Request &req, httplib::Response &res, const Context &ctx)
{
    Member m;
    if (member_of(req, ctx, &m) == Login::Invalid) {
        fail(res, QStringLiteral("登录已过期，请重新登录"), true);
        return;
    }
    // Missing or non-numeric text gives 0, so it ends up as page 1, just as "-3" does.
    int page = std::atoi(param(req, "page").c_str());
    if (page < 1)
        page = 1;
    std::vector<Message> all;
    {
        // Only the copying needs the lock; sorting and rendering work on this request's own
        // vector, so a long page does not hold up writers.
        std::lock_guard<std::mutex> lock(g_board_mutex);
        all = all_messages(ctx.db);
    }
    // These containers point into all, which must not grow or be reordered from here on.
    std::vector<const Message *> roots;
    std::map<long long, std::vector<const Message *>> kids;
    for (const Message &msg : all) {
        if (msg.parent == 0)
            roots.push_back(&msg);
        else
            kids[msg.parent].push_back(&msg);
    }
    // Newest messages first; replies in the order they were written.
    std::sort(roots.begin(), roots.end(), [](const Message *a, const Message *b) {
        // The id decides between messages of the same second. std::sort keeps no order among
        // equals, so without it such messages could change places between requests and show up on
        // two pages or none.
        return a->created != b->created ? a->created > b->created : a->id > b->id;
    });
    for (auto &k : kids)
        std::sort(k.second.begin(), k.second.end(), [](const Message *a, const Message *b) {
            return a->created != b->created ? a->created < b->created : a->id < b->id;
        });
    std::string html = "<ol class=\"comments\">\n";
    // Page 2 starts at index 10 and ends before 20. A page past the end yields an empty list, not
    // an error.
    const size_t first = size_t(page - 1) * PAGE_SIZE;
    for (size_t i = first; i < roots.size() && i < first + PAGE_SIZE; ++i)
        render_comment(*roots[i], kids, ctx, html);
    html += "</ol>\n";
    // has_more asks whether a root exists beyond this page: with 12 roots page 1 compares 12 > 10
    // and says true, page 2 compares 12 > 20 and says false.
    const QJsonObject o{
        {QStringLiteral("code"), 1},
        {QStringLiteral("list_html"), QString::fromStdString(html)},
        {QStringLiteral("post_url"), QString::fromStdString(ctx.base_url + "/message.php?action=post")},
        {QStringLiteral("has_more"), roots.size() > first + PAGE_SIZE},
        {QStringLiteral("page"), page}};
    send_json(res, compact(o));
}

std::string trimmed(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    // For blank text both searches would find nothing, and substr would throw on that position.
    if (b == std::string::npos)
        return std::string();
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Checks login, text, address and parent in that order, and the first failure is the one answered.
// Nothing is written until all have passed.
void post(const httplib::Request &req, httplib::Response &res, const Context &ctx)
{
    Member m;
    const Login login = member_of(req, ctx, &m);
    if (login != Login::Valid) {
        fail(res,
             login == Login::None ? QStringLiteral("请先登录") : QStringLiteral("登录已过期，请重新登录"),
             true);
        return;
    }
    const std::string comment = trimmed(param(req, "comment"));
    if (comment.empty()) {
        fail(res, QStringLiteral("内容不能为空"));
        return;
    }
    if (comment.size() > MAX_COMMENT_BYTES) {
        fail(res, QStringLiteral("留言太长了"));
        return;
    }
    const std::string url = param(req, "url");
    const std::string expected = ctx.base_url + "/message.php";
    // The client has to send back an address beginning like the post_url that list() handed out.
    // One that starts with a different base address is refused.
    if (url.compare(0, expected.size(), expected) != 0) {
        fail(res, QStringLiteral("提交地址无效，请刷新后重试"));
        return;
    }
    const std::string parent_text = trimmed(param(req, "parentid"));
    long long parent = 0;
    if (!parent_text.empty()) {
        parent = std::atoll(parent_text.c_str());
        // Converting the number back exposes what atoll skips over: "12abc" becomes 12 and then
        // "12", which differs from the input, and "007" fails the same way. An empty parentid
        // never gets here and means a new root.
        if (parent <= 0 || std::to_string(parent) != parent_text) {
            fail(res, QStringLiteral("回复的留言不存在"));
            return;
        }
    }
    // Held across both the parent check and the insert, so no other board write comes between
    // them.
    std::lock_guard<std::mutex> lock(g_board_mutex);
    if (parent > 0 && !message_exists(ctx.db, parent)) {
        fail(res, QStringLiteral("回复的留言不存在"));
        return;
    }
    Message msg;
    msg.parent = parent;
    // Name and avatar are copied into the row, so a later change to the member does not alter
    // messages already posted.
    msg.author = m.username;
    msg.avatar = m.avatar;
    msg.body = comment;
    msg.created = QDateTime::currentSecsSinceEpoch();
    if (insert_message(ctx.db, msg, m.id) == 0) {
        fail(res, QStringLiteral("服务器繁忙，请稍后再试"));
        return;
    }
    send_json(res, compact(QJsonObject{{QStringLiteral("code"), 1},
                                       {QStringLiteral("data"), parent > 0 ? QStringLiteral("回复成功")
                                                                           : QStringLiteral("留言成功")}}));
}

// Judges by the leading bytes alone and ignores the name and type the client states. The result is
// both the stored extension and, through type_of(), the content type served later. Null means no
// known picture format.
const char *picture_ext(const std::string &b)
{
    auto starts = [&b](const char *sig, size_t n) { return b.size() >= n && b.compare(0, n, sig, n) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return "png";
    if (starts("\xff\xd8\xff", 3))
        return "jpg";
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return "gif";
    // Two letters alone would also match ordinary text beginning with "BM", so a minimum length is
    // asked for as well.
    if (starts("BM", 2) && b.size() > 26)
        return "bmp";
    // A RIFF container can hold other media too; the four size bytes at 4 are skipped and the
    // format name is compared at 8.
    if (b.size() > 12 && starts("RIFF", 4) && b.compare(8, 4, "WEBP") == 0)
        return "webp";
    return nullptr;
}

// Uploads answer in a shape of their own, success and message, instead of the code and data that
// fail() sends.
void upload_fail(httplib::Response &res, const QString &message)
{
    send_json(res,
              compact(QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("message"), message}}));
}

std::string uploads_dir(const Context &ctx)
{
    return ctx.data_dir.toStdString() + "/board_uploads";
}

void upload(const httplib::Request &req, httplib::Response &res, const Context &ctx)
{
    Member m;
    // Comes first because the picture can only be found in a multipart body.
    if (!req.is_multipart_form_data()) {
        upload_fail(res, QStringLiteral("请求格式错误"));
        return;
    }
    if (member_of(req, ctx, &m) != Login::Valid) {
        upload_fail(res, QStringLiteral("请先登录"));
        return;
    }
    if (!req.has_file("smfile")) {
        upload_fail(res, QStringLiteral("没有收到图片"));
        return;
    }
    const httplib::MultipartFormData file = req.get_file_value("smfile");
    // Exactly 5242880 bytes still pass; one more is refused.
    if (file.content.size() > MAX_UPLOAD_BYTES) {
        upload_fail(res, QStringLiteral("图片不能超过 5 MB"));
        return;
    }
    const char *ext = picture_ext(file.content);
    if (!ext) {
        upload_fail(res, QStringLiteral("只能上传图片"));
        return;
    }
    // Stored under a name of our own: the client's file name never touches the disk.
    const std::string name = sha256_hex(file.content).substr(0, 20) + "." + ext;
    const std::string dir = uploads_dir(ctx);
    // Creates missing parent folders too, and does no harm when the folder is already there.
    QDir().mkpath(QString::fromStdString(dir));
    {
        // Equal bytes give an equal name, so two uploads of one picture write to the same path.
        // The lock makes them take turns, and the second rewrites the file with the same content.
        std::lock_guard<std::mutex> lock(g_board_mutex);
        std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(file.content.data(), std::streamsize(file.content.size()));
        if (!out) {
            upload_fail(res, QStringLiteral("保存失败"));
            return;
        }
    }
    const QJsonObject o{
        {QStringLiteral("success"), true},
        {QStringLiteral("data"),
         QJsonObject{{QStringLiteral("url"), QString::fromStdString(ctx.base_url + "/uploads/msg/" + name)}}},
        {QStringLiteral("message"), QStringLiteral("上传成功")}};
    send_json(res, compact(o));
}

// Needed besides the route patterns because serve_board_picture() passes on the tail of a URL that
// no pattern has checked. "a1b2.png" passes; ".gif", "a..png" and "a/b.png" do not.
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

const char *type_of(const std::string &name)
{
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (ext == "png")
        return "image/png";
    if (ext == "gif")
        return "image/gif";
    if (ext == "bmp")
        return "image/bmp";
    if (ext == "webp")
        return "image/webp";
    // Covers the "jpg" that picture_ext() hands out, and also names with an unknown extension or
    // none.
    return "image/jpeg";
}

// Touches res only on success. On false the caller still has a blank answer to fill, with a 404
// or, in imgproxy, with a picture from another folder.
bool serve_from(const std::string &dir, const std::string &name, httplib::Response &res)
{
    if (!safe_name(name))
        return false;
    std::ifstream f(dir + "/" + name, std::ios::binary);
    if (!f)
        return false;
    std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    res.status = 200;
    res.set_content(std::move(body), type_of(name));
    return true;
}

// The environment variable wins over the folder built in at compile time, and an empty variable
// counts as unset. An empty result means there are no emoji pictures to serve.
std::string emoji_dir()
{
    const char *env = std::getenv("VEXLO_EMOJI_DIR");
    if (env && *env)
        return env;
#ifdef VEXLO_STANDIN_EMOJI_DIR
    return VEXLO_STANDIN_EMOJI_DIR;
#else
    return std::string();
#endif
}

// The banner: drawn once into the data folder (shapes only, no fonts needed).
std::string ensure_banner(const Context &ctx)
{
    const std::string dir = ctx.data_dir.toStdString() + "/board";
    const std::string path = dir + "/banner.png";
    // An existing file is kept as it is, so a change to the drawing shows only after the old
    // banner.png is removed.
    if (std::ifstream(path).good())
        return path;
    QDir().mkpath(QString::fromStdString(dir));
    QImage img(1200, 360, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 1200, 360);
    g.setColorAt(0, QColor(0x21, 0x96, 0xF3));
    g.setColorAt(1, QColor(0x4C, 0xAF, 0x50));
    p.fillRect(img.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 14; ++i) {
        // Remainders spread the bubbles without random numbers, so the picture comes out the same
        // each time. For i = 3 the radius is 30 + 111 % 90 = 51 and the centre is (335, 219).
        const int r = 30 + (i * 37) % 90;
        QRadialGradient bubble(QPointF(80 + i * 85, 60 + (i * 53) % 240), r);
        bubble.setColorAt(0, QColor(255, 255, 255, 110));
        bubble.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(bubble);
        p.drawEllipse(QPointF(80 + i * 85, 60 + (i * 53) % 240), r, r);
    }
    // A speech bubble.
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawRoundedRect(QRectF(470, 100, 260, 140), 40, 40);
    // The tail starts at y 230 and 235, inside the bubble that ends at 240, so the two shapes join
    // without a gap.
    const QPointF tail[3] = {QPointF(540, 230), QPointF(520, 290), QPointF(600, 235)};
    p.drawPolygon(tail, 3);
    p.setBrush(QColor(0x21, 0x96, 0xF3));
    // The dots stand at x 540, 600 and 660, centred on the bubble, whose middle is (600, 170).
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(540 + i * 60, 170), 16, 16);
    // Painting has to be finished before the image is saved.
    p.end();
    img.save(QString::fromStdString(path), "PNG");
    return path;
}

} // namespace

// Lets imgproxy in routes_auth.cpp serve board pictures by their full address, with any query
// already cut off. False means the address is not one of the board's or the picture cannot be
// read.
bool serve_board_picture(const std::string &url, httplib::Response &res, const Context &ctx)
{
    const std::string uploads = ctx.base_url + "/uploads/msg/";
    const std::string emoji = ctx.base_url + "/static/images/";
    if (url.compare(0, uploads.size(), uploads) == 0)
        return serve_from(uploads_dir(ctx), url.substr(uploads.size()), res);
    if (url.compare(0, emoji.size(), emoji) == 0 && !emoji_dir().empty())
        return serve_from(emoji_dir(), url.substr(emoji.size()), res);
    return false;
}

// The order matters: the table must exist before it is seeded, and the banner path must be known
// before the handler copies it. The handlers keep a pointer to the context, which has to outlive
// them.
void register_message_routes(Registrar &r)
{
    const Context *ctx = &r.context();
    exec(ctx->db, "CREATE TABLE IF NOT EXISTS board_messages ("
                  "id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL DEFAULT 0, "
                  "member_id INTEGER, author TEXT NOT NULL, avatar TEXT NOT NULL DEFAULT '', "
                  "body TEXT NOT NULL, created INTEGER NOT NULL)");
    exec(ctx->db, "CREATE INDEX IF NOT EXISTS board_messages_parent ON board_messages (parent_id)");
    seed_messages(ctx->db);
    const std::string banner = ensure_banner(*ctx);

    r.get("/message.php", [ctx, banner](const httplib::Request &req, httplib::Response &res) {
        const std::string action = param(req, "action");
        if (action == "list") {
            list(req, res, *ctx);
        } else if (action == "banner") {
            // Opened anew for each request, so a banner that could not be drawn ends in a 404 here
            // and does not stop the server from starting.
            std::ifstream f(banner, std::ios::binary);
            if (!f) {
                send_text(res, "not found\n", "text/plain; charset=utf-8", 404);
                return;
            }
            send_text(res, std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()),
                      "image/png");
        } else {
            fail(res, QStringLiteral("未知操作"));
        }
    });
    r.post("/message.php", [ctx](const httplib::Request &req, httplib::Response &res) {
        // For a multipart upload the action must be in the query, since form fields of such a body
        // are not parameters.
        const std::string action = param(req, "action");
        if (action == "post")
            post(req, res, *ctx);
        else if (action == "upload")
            upload(req, res, *ctx);
        else
            fail(res, QStringLiteral("未知操作"));
    });
    r.get(R"(/uploads/msg/([A-Za-z0-9_.-]+))", [ctx](const httplib::Request &req, httplib::Response &res) {
        if (!serve_from(uploads_dir(*ctx), req.matches[1], res))
            send_text(res, "not found\n", "text/plain; charset=utf-8", 404);
    });
    // The pattern admits only names such as t_0001.gif, so other files in the emoji folder cannot
    // be fetched by this route. The folder is looked up per request, not at registration.
    r.get(R"(/static/images/(t_[0-9]{4}\.gif))", [](const httplib::Request &req, httplib::Response &res) {
        const std::string dir = emoji_dir();
        if (dir.empty() || !serve_from(dir, req.matches[1], res))
            send_text(res, "not found\n", "text/plain; charset=utf-8", 404);
    });
}

} // namespace standin
