// Image batch resize against vipsthumbnail and ImageMagick's mogrify, same files, same run: 20
// generated 12-megapixel JPEGs resized to 1280 px wide at quality 85. Each tool runs as a child
// process so that its wall time and peak resident memory are its own (wait4).
//
//   bench_image_batch [count]          count defaults to 20
#include "imaging/batch_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// The executable plays two parts: started plainly it makes the pictures, builds one command line
// per tool and times each as a child; started with --worker it is itself one of those children and
// performs the resize. The program's own batch therefore pays for process start-up and is measured
// by the same run_child path as the other tools. Entry t of runs belongs to entry t of tools, and
// entry 0 must stay the program's own batch, because the printed ratios are based on it.
extern char **environ;

namespace {

struct Measure
{
    bool ok = false;
    double seconds = 0;
    double cpu = 0; // user + system seconds of the child
    long peak_kb = 0;
};

// When the spawn or the wait fails, the result keeps its defaults: ok false and all figures zero.
Measure run_child(const QStringList &argv)
{
    Measure m;
    // Owns the bytes that args points into, so it must live until the spawn returns; the pointers
    // are taken only once it has stopped growing.
    std::vector<QByteArray> store;
    std::vector<char *> args;
    for (const QString &a : argv)
        store.push_back(a.toLocal8Bit());
    for (QByteArray &b : store)
        args.push_back(b.data());
    // The spawn call finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return m;
    int status = 0;
    struct rusage ru = {};
    if (wait4(pid, &status, 0, &ru) < 0)
        return m;
    m.seconds = t.nsecsElapsed() / 1e9;
    // Linux reports this value in kilobytes, hence the division by 1024 when MB are printed.
    m.peak_kb = ru.ru_maxrss;
    m.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    // A child killed by a signal has no exit status of its own and counts as failed.
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// Errors are read only after wait() and become exit status 1, which the parent's run_child sees as
// ok false.
int worker(const QString &out_dir, const QStringList &files)
{
    vexlo::imaging::BatchSettings s;
    s.resize_mode = 1;
    s.resize_w = 1280;
    s.resize_h = 960; // 4000 × 3000 at 1280 wide
    s.format = QStringLiteral("JPG");
    s.quality = 85;
    s.out_dir = out_dir;
    vexlo::imaging::BatchRun run(files, s);
    run.start();
    run.wait();
    for (const QString &e : run.errors())
        std::fprintf(stderr, "%s\n", qPrintable(e));
    return run.errors().isEmpty() ? 0 : 1;
}

void make_photo(const QString &path, int seed)
{
    QImage img(4000, 3000, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 4000, 3000);
    // The remainder keeps the hue within the 0 to 359 that fromHsv accepts: seed 10 gives 370, so
    // hue 10.
    g.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 200, 230));
    g.setColorAt(1, QColor::fromHsv((seed * 37 + 120) % 360, 180, 90));
    p.fillRect(img.rect(), g);
    // The sequence depends on the seed alone and wraps at 32 bits, so picture i is drawn alike in
    // every run. Seed 0 first yields 87628868: x 868, y 300, diameter 24.
    quint32 r = 12345u + quint32(seed);
    for (int i = 0; i < 400; ++i) {
        r = r * 1664525u + 1013904223u;
        const int x = int(r % 4000), y = int((r >> 8) % 3000), d = 20 + int((r >> 4) % 300);
        p.setBrush(QColor::fromHsv(int(r % 360), 160, 200, 180));
        p.setPen(Qt::NoPen);
        p.drawEllipse(x, y, d, d);
    }
    p.end();
    img.save(path, "JPEG", 92);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && QByteArray(argv[1]) == "--worker") {
        QGuiApplication app(argc, argv); // fonts for text drawing, as in the program
        QStringList files;
        for (int i = 3; i < argc; ++i)
            files << QString::fromLocal8Bit(argv[i]);
        return worker(QString::fromLocal8Bit(argv[2]), files);
    }
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("in"));
    QStringList files;
    std::printf("generating %d JPEGs of 4000x3000 ...\n", count);
    for (int i = 0; i < count; ++i) {
        const QString f = dir.filePath(QStringLiteral("in/photo%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        make_photo(f, i);
        files << f;
    }
    struct Tool
    {
        const char *name;
        QStringList argv;
    };
    std::vector<Tool> tools;
    for (const char *o : {"ours", "vips", "mogrify"})
        QDir(dir.path()).mkpath(QString::fromLatin1(o));
    tools.push_back(
        {"vexlo batch", QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--worker"),
                                    dir.filePath(QStringLiteral("ours"))} +
                            files});
    // A tool that is not installed is left out of the table.
    if (!QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail")).isEmpty())
        tools.push_back(
            {"vipsthumbnail",
             QStringList{QStringLiteral("vipsthumbnail"), QStringLiteral("--size"), QStringLiteral("1280x"),
                         QStringLiteral("-o"), dir.filePath(QStringLiteral("vips/%s.jpg[Q=85]"))} +
                 files});
    if (!QStandardPaths::findExecutable(QStringLiteral("mogrify")).isEmpty())
        tools.push_back({"mogrify -resize", QStringList{QStringLiteral("mogrify"), QStringLiteral("-path"),
                                                        dir.filePath(QStringLiteral("mogrify")),
                                                        QStringLiteral("-resize"), QStringLiteral("1280x"),
                                                        QStringLiteral("-quality"), QStringLiteral("85")} +
                                                files});
    // Interleaved rounds; the median of three per tool.
    std::vector<std::vector<Measure>> runs(tools.size());
    for (int round = 0; round < 3; ++round)
        for (size_t t = 0; t < tools.size(); ++t)
            runs[t].push_back(run_child(tools[t].argv));
    // Takes a copy, so sorting leaves runs untouched, and returns one whole run, keeping its time,
    // processor and memory figures together. Times 2.0, 1.0 and 1.5 give index 1, the 1.5 run.
    auto median = [](std::vector<Measure> v) {
        std::sort(v.begin(), v.end(),
                  [](const Measure &a, const Measure &b) { return a.seconds < b.seconds; });
        return v[v.size() / 2];
    };
    const Measure ours = median(runs[0]);
    std::printf("%-18s %10s %10s %10s %12s %10s\n", "tool", "seconds", "ours/this", "cpu s", "ours/this",
                "peak MB");
    for (size_t t = 0; t < tools.size(); ++t) {
        const Measure m = median(runs[t]);
        // A ratio above 1 means the program's batch took longer: 6 s against 4 s prints 1.50. A
        // zero divisor prints 0.00.
        std::printf("%-18s %10.2f %10.2f %10.2f %12.2f %10.1f%s\n", tools[t].name, m.seconds,
                    m.seconds > 0 ? ours.seconds / m.seconds : 0.0, m.cpu, m.cpu > 0 ? ours.cpu / m.cpu : 0.0,
                    m.peak_kb / 1024.0, m.ok ? "" : "  (failed)");
    }
    return 0;
}
