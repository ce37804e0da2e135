// The article and display rewriters on 2 MB of hostile markup (unclosed anchors, pictures and
// iframes, runs of address starts, bare "<"), against a reference measured in the same run: one
// plain pass over the same text (QString::toLower). Each case must stay within 50 ms of processor
// time (one path runs on the GUI thread); the exit status says whether every case did.
#include "remote/content_display.h"
#include "remote/content_rewrite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace vexlo;

namespace {

// Processor time of this thread in ms: on a machine shared with other work the wall clock counts
// the waits for a processor too, which say nothing about the rewriters.
double thread_ms()
{
#ifdef Q_OS_UNIX
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
#else
    static QElapsedTimer t;
    if (!t.isValid())
        t.start();
    return t.nsecsElapsed() / 1e6;
#endif
}

template <typename F> double best_ms(int rounds, F f)
{
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        const double start = thread_ms();
        f();
        best = std::min(best, thread_ms() - start);
    }
    return best;
}

QString fill(const QString &unit, int chars)
{
    QString s;
    s.reserve(chars + unit.size());
    while (s.size() < chars)
        s += unit;
    s.truncate(chars);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int size = 2 * 1024 * 1024;
    const double budget_ms = 50;
    const QString frame = QStringLiteral("/box/icons/frame.png");
    struct Case
    {
        const char *name;
        QString text;
    };
    const Case cases[] = {
        {"unclosed <a href=\"", fill(QStringLiteral("<a href=\"https://h/video/"), size)},
        {"unclosed <img src=\"", fill(QStringLiteral("<img src=\"https://h/p.png "), size)},
        {"unclosed <iframe src=", fill(QStringLiteral("<iframe src=\"https://p/v\">"), size)},
        {"unclosed <video", fill(QStringLiteral("<video><source src='x'>"), size)},
        {"address starts, no blank", fill(QStringLiteral("http://"), size)},
        {"address starts + video hosts",
         fill(QStringLiteral("http://"), size - 80) +
             QStringLiteral(
                 " https://youtu.be/x https://bilibili.com/video/y https://h/a.mp4 https://h/b.png")},
        {"bare <", fill(QStringLiteral("<"), size)},
        {"ordinary article (reference)",
         fill(QStringLiteral("<p>文字 <a href=\"https://example.com/\">链接</a> "
                             "https://youtu.be/x <img src=\"https://h/p.png\"></p>\n"),
              size)},
    };
    std::printf("%-28s %12s %12s %12s %8s\n", "case (2 MB)", "article ms", "display ms", "reference ms",
                "ratio");
    // An argument runs only the cases whose name holds it (for profiling one case).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    bool all_within = true;
    for (const Case &c : cases) {
        if (!only.isEmpty() && !QString::fromLatin1(c.name).contains(only))
            continue;
        const double reference = best_ms(3, [&] {
            volatile int n = c.text.toLower().size();
            (void)n;
        });
        const double article =
            best_ms(3, [&] { rewrite_article(c.text, frame, [](const QString &) { return QString(); }); });
        const double display = best_ms(3, [&] {
            process_content_urls(c.text, QStringLiteral("/nonexistent-box"));
            strip_html(c.text, 120);
        });
        const double worst = std::max(article, display);
        // The ordinary article (a video link, a picture and an address on every line) is shown for
        // comparison; its cost is the replacements themselves, not the markup.
        const bool hostile = !QByteArray(c.name).contains("reference");
        if (hostile)
            all_within = all_within && worst <= budget_ms;
        std::printf("%-28s %12.2f %12.2f %12.2f %8.1f%s\n", c.name, article, display, reference,
                    worst / std::max(reference, 1e-3), !hostile || worst <= budget_ms ? "" : "  OVER BUDGET");
    }
    std::printf("budget: %.0f ms of processor time per hostile case: %s\n", budget_ms,
                all_within ? "kept" : "EXCEEDED");
    return all_within ? 0 : 1;
}
