// "/__admin/fault": lets a test switch the fault mode of a path while the server runs. Only
// loopback clients are served (the server listens on loopback anyway).
//   POST body "PATH:delay=MS,status=CODE,truncate=BYTES,norange" sets the faults of PATH;
//   POST body "clear" removes every fault.
// "/__admin/echo" answers with what it received (method, headers, query and form fields, uploaded
// files) and the client's port, so that tests can see what a client really sent and over which
// connection.
#include "server_context.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace standin {

namespace {

bool from_loopback(const httplib::Request &req)
{
    return req.remote_addr == "127.0.0.1" || req.remote_addr == "::1";
}

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

void echo(const httplib::Request &req, httplib::Response &res)
{
    if (!from_loopback(req)) {
        send_text(res, "forbidden\n", "text/plain; charset=utf-8", 403);
        return;
    }
    QJsonObject headers;
    for (const auto &h : req.headers)
        headers.insert(q(h.first).toLower(), q(h.second));
    QJsonObject params;
    for (const auto &p : req.params)
        params.insert(q(p.first), q(p.second));
    QJsonArray files;
    for (const auto &f : req.files) {
        files.append(QJsonObject{{QStringLiteral("name"), q(f.second.name)},
                                 {QStringLiteral("filename"), q(f.second.filename)},
                                 {QStringLiteral("content_type"), q(f.second.content_type)},
                                 {QStringLiteral("content"), q(f.second.content)},
                                 {QStringLiteral("size"), static_cast<double>(f.second.content.size())}});
    }
    const QJsonObject answer{{QStringLiteral("method"), q(req.method)},
                             {QStringLiteral("path"), q(req.path)},
                             {QStringLiteral("headers"), headers},
                             {QStringLiteral("params"), params},
                             {QStringLiteral("files"), files},
                             {QStringLiteral("body_size"), static_cast<double>(req.body.size())},
                             // The client's port tells whether two requests came over one connection.
                             {QStringLiteral("peer_port"), req.remote_port}};
    send_json(res, QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString());
}

} // namespace

void register_admin_routes(Registrar &r)
{
    Context *ctx = &r.context();
    r.get("/__admin/echo", echo);
    r.post("/__admin/echo", echo);
    r.post("/__admin/fault", [ctx](const httplib::Request &req, httplib::Response &res) {
        if (!from_loopback(req)) {
            send_text(res, "forbidden\n", "text/plain; charset=utf-8", 403);
            return;
        }
        std::string body = req.body;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' '))
            body.pop_back();
        if (body == "clear") {
            ctx->faults.clear();
            send_json(res, "{\"ok\":true}");
            return;
        }
        std::string path;
        Fault fault;
        if (!parse_fault(body, &path, &fault)) {
            send_json(res, "{\"ok\":false,\"error\":\"bad fault\"}", 400);
            return;
        }
        ctx->faults.set(path, fault);
        send_json(res, "{\"ok\":true}");
    });
}

} // namespace standin
