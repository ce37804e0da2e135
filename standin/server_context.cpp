// Fault table, route wrapping and small answer helpers of the stand-in server.
#include "server_context.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

namespace standin {

// Splits the text at its first colon, so "/api.php:status=500,norange" gives the path /api.php and
// two items. Text without a colon or a leading slash is refused before anything is written. After
// that *path is set even if a later item makes the call fail, while *fault changes on success
// alone, so neither should be used unless the result is true. A path with nothing after the colon
// is accepted and yields a fault with its default values.
bool parse_fault(const std::string &text, std::string *path, Fault *fault)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || text[0] != '/')
        return false;
    *path = text.substr(0, colon);
    Fault f;
    std::stringstream ss(text.substr(colon + 1));
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (item.empty())
            continue;
        // Without a '=' eq is npos and substr(0, npos) takes the whole item, which is how the bare
        // word norange becomes a key with an empty value.
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        // stoi and stol throw when the value does not begin with a number, as in "delay=", or is
        // out of range; both cases end in the same false as an unknown key.
        try {
            if (key == "delay")
                f.delay_ms = std::stoi(value);
            else if (key == "status")
                f.status = std::stoi(value);
            else if (key == "truncate")
                f.truncate = std::stol(value);
            else if (key == "norange")
                f.norange = true;
            else
                return false;
        } catch (const std::exception &) {
            return false;
        }
    }
    *fault = f;
    return true;
}

// Replaces an earlier fault of the same path as a whole; the old and new settings are not merged.
void FaultTable::set(const std::string &path, const Fault &fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[path] = fault;
}

void FaultTable::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

// Copies the fault out while the lock is held, so the caller's copy stays valid if another thread
// calls set or clear right after. The path must match exactly, and on a miss *fault is left as it
// was.
bool FaultTable::find(const std::string &path, Fault *fault) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_faults.find(path);
    if (it == m_faults.end())
        return false;
    *fault = it->second;
    return true;
}

// Works in one pass and does not rescan inserted text, so a replacement containing the marker
// cannot loop. The marker must not be empty: find would then hit at pos itself and pos would stop
// advancing.
static std::string replace_all(const std::string &text, const std::string &marker, const std::string &by)
{
    std::string out;
    out.reserve(text.size() + 64);
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(marker, pos);
        if (hit == std::string::npos) {
            out.append(text, pos, std::string::npos);
            return out;
        }
        out.append(text, pos, hit - pos);
        out += by;
        pos = hit + marker.size();
    }
}

std::string with_base(const std::string &text, const Context &ctx)
{
    const auto scheme_end = ctx.base_url.find("//");
    const std::string no_scheme =
        scheme_end == std::string::npos ? ctx.base_url : ctx.base_url.substr(scheme_end);
    return replace_all(replace_all(text, "{{//BASE}}", no_scheme), "{{BASE}}", ctx.base_url);
}

namespace {

// Walks the JSON tree and overwrites strings whose key is in html_keys. toObject and toArray
// return copies, so the changed copy must be assigned back to value or the edits made deeper down
// would be lost.
void make_hostile(QJsonValueRef value, const QString &key, const QString &html)
{
    static const QStringList html_keys{QStringLiteral("content"),     QStringLiteral("changelog"),
                                       QStringLiteral("html"),        QStringLiteral("body"),
                                       QStringLiteral("description"), QStringLiteral("summary")};
    if (value.isObject()) {
        QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            make_hostile(it.value(), it.key(), html);
        value = o;
    } else if (value.isArray()) {
        // Array elements have no key of their own and inherit the array's, so both strings in
        // "content": ["a", "b"] are replaced.
        QJsonArray a = value.toArray();
        for (QJsonValueRef v : a)
            make_hostile(v, key, html);
        value = a;
    } else if (value.isString() && html_keys.contains(key)) {
        value = html;
    }
}

} // namespace

std::string hostile_body(const std::string &body, const std::string &content_type, const std::string &html)
{
    if (content_type.find("text/html") != std::string::npos)
        return html;
    if (content_type.find("json") == std::string::npos)
        return body;
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    // A body that is labelled JSON but does not parse is passed on unchanged.
    if (error.error != QJsonParseError::NoError)
        return body;
    // make_hostile needs a QJsonValueRef, which refers to a slot inside a container, so the root
    // is placed in a one-element array. It starts with an empty key, so strings directly inside a
    // top-level array stay as they are.
    QJsonArray holder{doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object())};
    make_hostile(holder[0], QString(), QString::fromStdString(html));
    doc = holder.at(0).isArray() ? QJsonDocument(holder.at(0).toArray())
                                 : QJsonDocument(holder.at(0).toObject());
    return doc.toJson(QJsonDocument::Compact).toStdString();
}

Handler Registrar::wrap(Handler handler)
{
    // The lambda captures the Context pointer and not this, so the Registrar may go away once the
    // routes are added, but the Context must outlive the server's use of them.
    Context *ctx = &m_ctx;
    return [ctx, handler](const httplib::Request &req, httplib::Response &res) {
        Fault fault;
        // The table is asked on each request, so a changed fault applies from the next one. The
        // exempt path stays reachable whatever the table holds.
        const bool faulty = req.path != "/__admin/fault" && ctx->faults.find(req.path, &fault);
        if (faulty && fault.delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
        // The library slices the body for every Range it parsed, even when the answer is not 206.
        // Forgetting the ranges is how an endpoint without Range support behaves (whole body, its
        // own status). The request object is not const itself.
        auto ignore_ranges = [&req] { const_cast<httplib::Request &>(req).ranges.clear(); };
        // A delay combines with a forced status because the sleep is already over here. The real
        // handler is not run, so its side effects do not happen either.
        if (faulty && fault.status > 0) {
            ignore_ranges();
            send_text(res, "fault " + std::to_string(fault.status) + "\n", "text/plain; charset=utf-8",
                      fault.status);
            return;
        }
        if (faulty && fault.norange)
            ignore_ranges();
        handler(req, res);
        // Runs before the truncation below, so the cut applies to the replaced text.
        if (!ctx->hostile_html.empty() && req.path.rfind("/__admin", 0) != 0)
            res.body = hostile_body(res.body, res.get_header_value("Content-Type"), ctx->hostile_html);
        // Handlers that set a status serve whole bodies; only those that leave it unset (files) get
        // 206 answers from the library.
        if (res.status != -1)
            ignore_ranges();
        // An unset status is -1 and passes the < 300 test as well. The body moves into shared
        // ownership because the provider is called after this lambda has returned.
        if (faulty && fault.truncate >= 0 && res.status < 300) {
            // Announce the whole length but send only part of it, then drop the connection.
            auto body = std::make_shared<std::string>(std::move(res.body));
            res.body.clear();
            const std::string type = res.get_header_value("Content-Type");
            const size_t limit = static_cast<size_t>(fault.truncate);
            res.set_content_provider(body->size(), type,
                                     [body, limit](size_t offset, size_t length, httplib::DataSink &sink) {
                                         // With truncate=10 and a 500-byte body, the first call
                                         // has offset 0, writes min(500, 10) = 10 bytes and
                                         // returns false, which makes the library give up the
                                         // answer. With truncate=0 nothing of the body is written.
                                         if (offset >= limit)
                                             return false;
                                         const size_t n = std::min(length, limit - offset);
                                         sink.write(body->data() + offset, n);
                                         return false;
                                     });
        }
    };
}

// The pattern may match many paths, but wrap looks up faults by the path actually requested.
void Registrar::get(const std::string &pattern, Handler handler)
{
    m_server.Get(pattern, wrap(std::move(handler)));
}

void Registrar::post(const std::string &pattern, Handler handler)
{
    m_server.Post(pattern, wrap(std::move(handler)));
}

void send_json(httplib::Response &res, const std::string &json, int status)
{
    send_text(res, json, "application/json; charset=utf-8", status);
}

// Setting the status also tells wrap that this answer is a whole body, so it drops the request's
// ranges.
void send_text(httplib::Response &res, const std::string &text, const char *content_type, int status)
{
    res.status = status;
    res.set_content(text, content_type);
}

} // namespace standin
