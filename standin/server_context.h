// Shared state of the stand-in server: where its data lives, its public base address, the SQLite
// state and the fault table, plus the registrar through which every endpoint file adds its routes
// (each route is wrapped so that the fault mode applies to it).
#pragma once

#include <httplib.h>

#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <string>

struct sqlite3;

namespace standin {

// What the fault mode does to the answers of one path.
struct Fault
{
    int delay_ms = 0;
    int status = 0;       // answer with this status instead of the real answer; 0 = off
    long truncate = -1;   // send only this many body bytes, then drop the connection; -1 = off
    bool norange = false; // answer Range requests with the whole body and 200
};

// Parses "PATH:delay=2000,status=500,truncate=10,norange". Returns false on a malformed text.
bool parse_fault(const std::string &text, std::string *path, Fault *fault);

class FaultTable
{
public:
    void set(const std::string &path, const Fault &fault);
    void clear();
    bool find(const std::string &path, Fault *fault) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Fault> m_faults;
};

struct Context
{
    QString data_dir;
    std::string base_url; // "https://localhost:PORT", no trailing slash
    sqlite3 *db = nullptr;
    FaultTable faults;
    // Hostile mode: every HTML page and every HTML-bearing text field of a JSON answer is replaced
    // by this text (for tests and benches of how the program shows server text); empty = off.
    std::string hostile_html;
};

// The hostile form of an answer body of type `content_type` (see Context::hostile_html).
std::string hostile_body(const std::string &body, const std::string &content_type, const std::string &html);

// Replaces every "{{BASE}}" in stored demo text with the running server's base address (the port
// may change from one start to the next), and "{{//BASE}}" with its scheme-relative form.
std::string with_base(const std::string &text, const Context &ctx);

using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

// Adds routes to the server, applying the fault mode of the request path around each handler.
class Registrar
{
public:
    Registrar(httplib::Server &server, Context &ctx) : m_server(server), m_ctx(ctx) {}
    void get(const std::string &pattern, Handler handler);
    void post(const std::string &pattern, Handler handler);
    Context &context() { return m_ctx; }

private:
    Handler wrap(Handler handler);
    httplib::Server &m_server;
    Context &m_ctx;
};

// Sends a JSON or text answer (UTF-8).
void send_json(httplib::Response &res, const std::string &json, int status = 200);
void send_text(httplib::Response &res, const std::string &text, const char *content_type, int status = 200);

// One place that knows every endpoint file.
void register_cms_routes(Registrar &r);
void register_media_routes(Registrar &r);
void register_site_routes(Registrar &r);
void register_music_routes(Registrar &r);
void register_admin_routes(Registrar &r);
void register_auth_routes(Registrar &r);
void register_message_routes(Registrar &r);
// The message board's own pictures (uploads, emoji) for the picture proxy: true when `url` named one
// and it was served.
bool serve_board_picture(const std::string &url, httplib::Response &res, const Context &ctx);
void register_update_routes(Registrar &r);
void register_games_routes(Registrar &r);
void register_zone_routes(Registrar &r); // video zone demo clips and articles (served by the media route)

inline void register_all_routes(Registrar &r)
{
    register_cms_routes(r);
    register_media_routes(r);
    register_music_routes(r); // before the site routes: its random track answer is the one served
    register_site_routes(r);
    register_admin_routes(r);
    register_auth_routes(r);
    register_message_routes(r);
    register_update_routes(r);
    register_games_routes(r);
    register_zone_routes(r);
}

} // namespace standin
