// The bookmark HTML reader on 2 MB files of hostile markup (unclosed anchors and headings, tags that
// never end, many HREF=" in one tag) and on an ordinary file of the same size, against a reference
// measured in the same run: one plain pass over the same text (QString::toLower). Prints processor
// time; a reader that grows with the square of its input takes minutes here instead of milliseconds.
#include "shell/bookmark_io.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace vexlo;

namespace {

// Processor time of this thread in ms (the wall clock of a shared machine counts waits too).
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

QByteArray fill(const QByteArray &unit, int bytes)
{
    QByteArray s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes)
        s += unit;
    s.truncate(bytes);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int size = 2 * 1024 * 1024;
    struct Case
    {
        const char *name;
        QByteArray data;
    };
    const Case cases[] = {
        {"unclosed <A HREF=\"", fill("<A HREF=\"https://h/", size)},
        {"anchors never closed", fill("<DT><A HREF=\"https://h/\">名", size)},
        {"HREF=\" in a tag without >", fill("<a href=\"x\" HREF=\"y\" ", size)},
        {"headings never closed", fill("<DT><H3>文件夹", size)},
        {"<META without >", fill("<META x ", size)},
        {"<TITLE> without end", fill("<TITLE>t", size)},
        {"bare <", fill("<", size)},
        {"ordinary file (reference)",
         fill("<DT><H3>文件夹</H3>\n<DL><p>\n<DT><A HREF=\"https://example.com/a?b=1&amp;c=2\" "
              "ADD_DATE=\"1\">名称 &amp; 说明</A>\n</DL><p>\n",
              size)},
    };
    std::printf("%-28s %12s %12s %8s %8s\n", "case (2 MB)", "read ms", "reference ms", "ratio", "links");
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.data);
        const double reference = best_ms(3, [&] {
            volatile int n = text.toLower().size();
            (void)n;
        });
        int links = 0;
        const double read = best_ms(3, [&] {
            links = 0;
            for (const BookmarkFolder &f : read_bookmarks_html(c.data))
                links += f.entries.size();
        });
        std::printf("%-28s %12.2f %12.2f %8.1f %8d\n", c.name, read, reference,
                    read / std::max(reference, 1e-3), links);
    }
    return 0;
}
