// Network paths of the program, driven the way the program drives them, for bench/ratio/*.sh:
//   bench_net download URL DEST [SIZE [SHA256]]  one download_file() on a worker thread (the software
//                                                 zone's download); prints ok, seconds, bytes
//   bench_net sync BASE                          two cold column syncs (run_column_sync on a thread of
//                                                 its own, fresh box directory); seconds, pictures
//   bench_net sync-urls BASE                     the addresses a cold sync fetches, one a line (for
//                                                 the curl reference of the same requests)
//   bench_net first-request URL                  the GUI thread's share of the first asynchronous
//                                                 request: time inside HttpClient::start() and the
//                                                 longest event-loop gap until the answer
// The extra CA comes from VEXLO_EXTRA_CA, as with the program. Memory and processor time are taken
// by the calling script around the whole process (/usr/bin/time), the same way as for curl.
#include "net/http_client.h"
#include "remote/cms_api.h"
#include "remote/content_rewrite.h"
#include "remote/sync_worker.h"
#include "software/software_install.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>

using namespace vexlo;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: bench_net download URL DEST [SIZE [SHA256]] | sync BASE | sync-urls BASE | "
                         "first-request URL\n");
    return 2;
}

// Runs `f` on a thread of its own, as the program's jobs do, and waits for it.
template <typename F> void on_worker(F f)
{
    QThread *t = QThread::create(std::move(f));
    t->start();
    t->wait();
    delete t;
}

int download(const QStringList &args)
{
    DownloadRequest req;
    req.url = args.value(0);
    req.destination = args.value(1);
    if (args.size() > 2)
        req.expected_size = args.at(2).toLongLong();
    if (args.size() > 3)
        req.expected_sha256 = args.at(3);
    req.attempts = 1;
    req.reserve_free_bytes = 0;
    DownloadOutcome out;
    QElapsedTimer t;
    t.start();
    on_worker([&] { out = download_file(req); });
    const double s = t.nsecsElapsed() / 1e9;
    std::printf("ok=%d seconds=%.3f bytes=%lld\n", out.ok ? 1 : 0, s,
                static_cast<long long>(QFileInfo(req.destination).size()));
    if (!out.ok)
        std::fprintf(stderr, "%s\n", out.error.toUtf8().constData());
    return out.ok ? 0 : 1;
}

// Two cold syncs, each into a fresh box directory on a thread of its own: the first pays the process's
// one-time costs (TLS library, trusted certificates), the second is a sync started in a running program.
int sync(const QString &base)
{
    int status = 0;
    for (const char *which : {"first", "again"}) {
        QTemporaryDir box;
        SyncOutcome out;
        QElapsedTimer t;
        t.start();
        on_worker([&] { out = run_column_sync(base, box.path()); });
        const double s = t.nsecsElapsed() / 1e9;
        const int pictures =
            QDir(box.path() + QStringLiteral("/用户图标/sync_cache")).entryList(QDir::Files).size();
        std::printf("%s: ok=%d seconds=%.3f pictures=%d\n", which, out.error.isEmpty() ? 1 : 0, s, pictures);
        if (!out.error.isEmpty()) {
            std::fprintf(stderr, "%s\n", out.error.toUtf8().constData());
            status = 1;
        }
    }
    return status;
}

int sync_urls(const QString &base)
{
    int status = 0;
    QSet<QString> seen;
    on_worker([&] {
        for (const SyncColumn &col : sync_columns()) {
            std::printf("%s\n",
                        cms_list_url(base, QString::number(col.scode)).toString().toUtf8().constData());
            const QJsonObject resp = fetch_api(base, col.scode);
            if (resp.contains(QStringLiteral("error"))) {
                status = 1;
                continue;
            }
            // The same walk as the sync: every picture the rewriter would localise.
            const QJsonArray columns = resp.value(QStringLiteral("columns")).toArray();
            for (const auto &c : columns) {
                for (const auto &i : c.toObject().value(QStringLiteral("items")).toArray()) {
                    const QString html = i.toObject().value(QStringLiteral("content")).toString();
                    rewrite_article(html, QString(), [&seen](const QString &url) {
                        QString address = url;
                        address.replace(QLatin1String("&amp;"), QLatin1String("&"));
                        // A picture met again is found in the sync's cache, not fetched.
                        if (!seen.contains(address)) {
                            seen.insert(address);
                            std::printf("%s\n", address.toUtf8().constData());
                        }
                        return QString();
                    });
                }
            }
        }
    });
    return status;
}

qint64 thread_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int first_request(const QString &url)
{
    // A probe timer measures the longest time the event loop did not turn while the request ran.
    QElapsedTimer since;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = since.nsecsElapsed();
        worst = qMax(worst, now - last);
        last = now;
    });
    bool ok = false;
    double total = 0;
    const qint64 cpu_before = thread_cpu_ns();
    QElapsedTimer t;
    t.start();
    since.start();
    probe.start();
    QObject context;
    HttpClient::start(HttpRequest::get(QUrl(url), HttpCaller::CmsList, 15000), &context,
                      [&](const HttpResult &r) {
                          ok = r.ok;
                          total = t.nsecsElapsed() / 1e6;
                          if (!r.ok)
                              std::fprintf(stderr, "%s\n", r.error.toUtf8().constData());
                          QCoreApplication::quit();
                      });
    const double in_start = t.nsecsElapsed() / 1e6;
    const double in_start_cpu = (thread_cpu_ns() - cpu_before) / 1e6;
    worst = qMax(worst, since.nsecsElapsed() - last); // the call itself blocks the loop too
    last = since.nsecsElapsed();
    QCoreApplication::exec();
    // The processor time of this thread inside start() tells its own work from waiting for a core.
    std::printf("ok=%d start_ms=%.1f start_cpu_ms=%.1f worst_gap_ms=%.1f answer_ms=%.1f\n", ok ? 1 : 0, in_start,
                in_start_cpu, worst / 1e6, total);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("download") && args.size() >= 3)
        return download(args.mid(1));
    if (mode == QLatin1String("sync") && args.size() == 2)
        return sync(args.at(1));
    if (mode == QLatin1String("sync-urls") && args.size() == 2)
        return sync_urls(args.at(1));
    if (mode == QLatin1String("first-request") && args.size() == 2)
        return first_request(args.at(1));
    return usage();
}
