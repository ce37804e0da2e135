// vexlo-standin: a local HTTPS server that stands in for the content server and the product site.
//   vexlo-standin --port PORT --data DIR [--fault PATH:delay=MS,status=CODE,truncate=BYTES,norange]...
//                 [--verbose] [--release-program PATH] [--release current|newer|tampered|unsigned[,code=N]]
//                 [--exit-with-parent]   (ends when the process that started it ends; for tests)
//                 [--hostile-html FILE]  (every HTML page and HTML text field answers FILE's text)
// Listens on 127.0.0.1 only. The first line of standard output is the base address.
#include "certificates.h"
#include "demo_content.h"
#include "server_context.h"
#include "state_db.h"
#include "update_releases.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

// The usage line: on stderr with status 2 after a wrong command line, on stdout with 0 for --help.
int usage(FILE *out = stderr)
{
    std::fprintf(out, "usage: vexlo-standin --port PORT --data DIR [--fault PATH:delay=MS,status=CODE,"
                      "truncate=BYTES,norange]... [--verbose] [--release-program PATH] "
                      "[--release MODE[,code=N,version=V]] [--exit-with-parent] [--hostile-html FILE]\n");
    return out == stderr ? 2 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int port = -1;
    std::string data;
    std::vector<std::string> faults;
    bool verbose = false;
    std::string release_program;
    std::string release = "current";
    bool exit_with_parent = false;
    std::string hostile_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            try {
                port = std::stoi(argv[++i]);
            } catch (const std::exception &) {
                return usage();
            }
        } else if (a == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (a == "--fault" && i + 1 < argc) {
            faults.push_back(argv[++i]);
        } else if (a == "--release-program" && i + 1 < argc) {
            release_program = argv[++i];
        } else if (a == "--release" && i + 1 < argc) {
            release = argv[++i];
        } else if (a == "--hostile-html" && i + 1 < argc) {
            hostile_file = argv[++i];
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--exit-with-parent") {
            exit_with_parent = true;
        } else if (a == "--help" || a == "-h") {
            return usage(stdout);
        } else {
            return usage();
        }
    }
    if (port < 0 || port > 65535 || data.empty())
        return usage();
    if (exit_with_parent) {
#ifdef __linux__
        // Tests start the server this way: it ends with the test, even one that crashed, instead of
        // holding the test runner's output open until its time limit.
        const pid_t parent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            return 0; // the parent ended before the signal was asked for
#endif
    }
    if (!QDir().mkpath(QString::fromStdString(data))) {
        std::fprintf(stderr, "[standin] cannot create %s\n", data.c_str());
        return 1;
    }
    data = QFileInfo(QString::fromStdString(data)).absoluteFilePath().toStdString();

    standin::Context ctx;
    ctx.data_dir = QString::fromStdString(data);
    if (!hostile_file.empty()) {
        QFile f(QString::fromStdString(hostile_file));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "[standin] cannot read %s\n", hostile_file.c_str());
            return 2;
        }
        ctx.hostile_html = f.readAll().toStdString();
    }
    for (const std::string &f : faults) {
        std::string path;
        standin::Fault fault;
        if (!standin::parse_fault(f, &path, &fault)) {
            std::fprintf(stderr, "[standin] bad --fault: %s\n", f.c_str());
            return 2;
        }
        ctx.faults.set(path, fault);
    }

    std::string error;
    standin::CertificatePaths certs;
    if (!standin::ensure_certificates(data, &certs, &error)) {
        std::fprintf(stderr, "[standin] %s\n", error.c_str());
        return 1;
    }
    std::string release_key;
    if (!standin::ensure_update_signing_key(data, &release_key, &error)) {
        std::fprintf(stderr, "[standin] %s\n", error.c_str());
        return 1;
    }
    if (!release_program.empty())
        standin::set_release_program(
            QFileInfo(QString::fromStdString(release_program)).absoluteFilePath().toStdString());
    if (!standin::publish_release(release, &error)) {
        std::fprintf(stderr, "[standin] --release: %s\n", error.c_str());
        return 2;
    }
    ctx.db = standin::open_state_db(data, &error);
    if (!ctx.db) {
        std::fprintf(stderr, "[standin] database: %s\n", error.c_str());
        return 1;
    }
    if (!standin::ensure_demo_content(data, ctx.db, &error)) {
        std::fprintf(stderr, "[standin] demo content: %s\n", error.c_str());
        return 1;
    }

    httplib::SSLServer server(certs.cert.c_str(), certs.key.c_str());
    if (!server.is_valid()) {
        std::fprintf(stderr, "[standin] cannot load the server certificate\n");
        return 1;
    }
    // Served like a production web server: answers leave at once (no Nagle delay between the
    // header and body writes, which otherwise costs every request a delayed acknowledgement of about
    // 40 ms), a connection serves many requests, and idle kept-alive connections of several clients
    // do not use up the workers.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(100);
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    standin::Registrar registrar(server, ctx);
    standin::register_all_routes(registrar);
    if (verbose) {
        // The path only: queries may carry tokens.
        server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
            std::fprintf(stderr, "[standin] %s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
        });
    }

    const char *host = "127.0.0.1";
    if (port == 0)
        port = server.bind_to_any_port(host);
    else if (!server.bind_to_port(host, port))
        port = -1;
    if (port <= 0) {
        std::fprintf(stderr, "[standin] cannot listen on %s\n", host);
        return 1;
    }
    ctx.base_url = "https://localhost:" + std::to_string(port);
    std::printf("%s\n", ctx.base_url.c_str());
    std::printf("[standin] CA certificate: %s\n", certs.ca.c_str());
    std::printf("[standin] release key: %s\n", release_key.c_str());
    std::fflush(stdout);

    const bool ok = server.listen_after_bind();
    sqlite3_close(ctx.db);
    return ok ? 0 : 1;
}
