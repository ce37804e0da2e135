// The built-in ZIP writer and the built-in extraction against 7-Zip on the same generated tree, in
// the same run: `7zz a -tzip -mx1` is the reference for writing, `7zz x` for extracting the archive
// the writer made. The tree (default 300 MB: text-like files that compress well, random data that
// does not, and many small files) is made in a temporary folder and removed afterwards.
//
//   bench_archive [megabytes] [rounds]
//   bench_archive --rows [rounds] [megabytes]
//   bench_archive --extract ARCHIVE FOLDER      (one extraction, to trace it)
//   bench_archive --write ZIP SOURCE            (one ZIP written, to trace it)
//
// With --rows it measures the cases of bench/ratio/archive.sh instead, each side by side with its
// reference in the same run (sides alternating, medians): extracting a .tar.gz of the generated
// tree against `bsdtar -xf`, extracting a ZIP of 20,000 small files against `7zz x` and against
// `bsdtar -xf`, and writing that ZIP against `7zz a -tzip -mx1`. Each prints a row
// "ROW<TAB>item<TAB>ours<TAB>reference<TAB>ratio<TAB>target".
#include "archive/builtin_archive.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace vexlo;

namespace {

const char *const WORDS[] = {"backup",  "archive",  "folder", "文件",  "数据",   "settings", "widget",
                             "extract", "schedule", "日志",   "value", "record", "stream",   "时间"};

// Writes about `megabytes` of files under `root`; returns the bytes written.
qint64 make_tree(const QString &root, int megabytes)
{
    QRandomGenerator rng(20241215);
    const qint64 goal = qint64(megabytes) * 1024 * 1024;
    qint64 written = 0;
    int n = 0;
    while (written < goal) {
        const QString dir = root + QStringLiteral("/d%1/s%2").arg(n % 7).arg(n % 13);
        QDir().mkpath(dir);
        QByteArray data;
        const int kind = n % 10;
        if (kind < 5) { // text-like: compresses well
            const int size = 256 * 1024 + int(rng.bounded(512 * 1024));
            data.reserve(size + 64);
            while (data.size() < size) {
                data += WORDS[rng.bounded(int(sizeof(WORDS) / sizeof(WORDS[0])))];
                data += (rng.bounded(12) == 0) ? '\n' : ' ';
            }
        } else if (kind < 8) { // random: does not compress
            data.resize(512 * 1024 + int(rng.bounded(1024 * 1024)));
            rng.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        } else { // a handful of small files
            for (int i = 0; i < 20; ++i) {
                QByteArray small(int(rng.bounded(4096)), 'x');
                QFile f(dir + QStringLiteral("/small_%1_%2.txt").arg(n).arg(i));
                if (f.open(QIODevice::WriteOnly))
                    written += f.write(small);
            }
            ++n;
            continue;
        }
        QFile f(dir + QStringLiteral("/file_%1.dat").arg(n));
        if (!f.open(QIODevice::WriteOnly))
            return -1;
        written += f.write(data);
        ++n;
    }
    return written;
}

// Each timing starts with no dirty pages left by the step before, so that no step pays for the
// write-back of another one.
void settle()
{
#ifdef Q_OS_UNIX
    ::sync();
#endif
}

// Reads a file once, so that the step after it finds it in the page cache whichever side runs first.
void warm(const QString &path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        while (!f.read(1 << 20).isEmpty()) {
        }
    }
}

double run_ms(const QString &program, const QStringList &args, const QString &cwd)
{
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAll().constData());
        return -1;
    }
    return t.nsecsElapsed() / 1e6;
}

// 20,000 small files (0-4 KB, text that compresses) in 100 folders.
void make_small_tree(const QString &root, int files)
{
    QRandomGenerator rng(7);
    for (int i = 0; i < files; ++i) {
        const QString dir = root + QStringLiteral("/d%1/s%2").arg(i % 10).arg(i % 100);
        if (i < 100)
            QDir().mkpath(dir);
        QByteArray data;
        const int size = int(rng.bounded(4096));
        while (data.size() < size) {
            data += WORDS[rng.bounded(int(sizeof(WORDS) / sizeof(WORDS[0])))];
            data += ' ';
        }
        QFile f(dir + QStringLiteral("/small_%1.txt").arg(i));
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// Processor time (user and system) of this process, or of its finished children, in ms.
double cpu_ms(bool children)
{
#ifdef Q_OS_UNIX
    rusage u{};
    getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
#else
    Q_UNUSED(children);
    return 0;
#endif
}

struct Sides
{
    double ours = -1, theirs = -1;         // wall time, medians
    double ours_cpu = -1, theirs_cpu = -1; // processor time, medians
};

void row(const char *item, const Sides &m, const char *ref_name, const char *target,
         const QString &note = QString())
{
    std::printf("ROW\t%s%s\t%.0f ms (cpu %.0f)\t%.0f ms (cpu %.0f) %s\t%.2f (cpu %.2f)\t%s\n", item,
                qPrintable(note), m.ours, m.ours_cpu, m.theirs, m.theirs_cpu, ref_name, m.ours / m.theirs,
                m.ours_cpu / m.theirs_cpu, target);
    std::fflush(stdout);
}

// Runs `ours` and `theirs` `rounds` times each, alternating which goes first; `prepare(ours)` runs
// before every timed step (outside the timing). Returns the medians of wall and processor time.
template <typename Prepare, typename Ours, typename Theirs>
Sides side_by_side(int rounds, Prepare prepare, Ours ours, Theirs theirs)
{
    std::vector<double> a, b, ac, bc;
    for (int r = 0; r < rounds; ++r) {
        auto one = [&] {
            prepare(true);
            QElapsedTimer t;
            const double c = cpu_ms(false);
            t.start();
            if (!ours())
                return false;
            a.push_back(t.nsecsElapsed() / 1e6);
            ac.push_back(cpu_ms(false) - c);
            return true;
        };
        auto two = [&] {
            prepare(false);
            const double c = cpu_ms(true);
            const double ms = theirs();
            if (ms < 0)
                return false;
            b.push_back(ms);
            bc.push_back(cpu_ms(true) - c);
            return true;
        };
        const bool ok = (r % 2 == 0) ? (one() && two()) : (two() && one());
        if (!ok)
            return Sides();
    }
    return Sides{median(a), median(b), median(ac), median(bc)};
}

int rows_mode(int rounds, int megabytes)
{
    const QString seven = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    const QString bsdtar = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    QTemporaryDir tmp;
    auto fresh = [&](const QString &name) {
        const QString p = tmp.filePath(name);
        QDir(p).removeRecursively();
        return p;
    };

    // .tar.gz of the mixed tree against bsdtar.
    if (bsdtar.isEmpty()) {
        std::printf("ROW\t.tar.gz extraction\t-\t-\t-\tnot measured: bsdtar missing (libarchive-tools)\n");
    } else {
        const QString src = tmp.filePath(QStringLiteral("tree"));
        const qint64 bytes = make_tree(src, megabytes);
        const QString tgz = tmp.filePath(QStringLiteral("tree.tar.gz"));
        if (run_ms(bsdtar, {"-czf", tgz, "tree"}, tmp.path()) < 0)
            return 1;
        QDir(src).removeRecursively();
        const QString out = tmp.filePath(QStringLiteral("x"));
        ExtractResult x;
        const Sides m = side_by_side(
            rounds,
            [&](bool) {
                fresh(QStringLiteral("x"));
                settle();
                warm(tgz);
            },
            [&] {
                x = extract_builtin(tgz, out);
                return x.ok;
            },
            [&] {
                QDir().mkpath(out);
                return run_ms(bsdtar, {"-xf", tgz, "-C", out}, tmp.path());
            });
        if (!x.ok)
            std::printf("built-in extraction failed: %s\n", qPrintable(x.error));
        row(".tar.gz extraction", m, "bsdtar -xf", "≤ 1.05",
            QStringLiteral(" (%1 MB tree)").arg(bytes / 1048576));
        fresh(QStringLiteral("x"));
    }

    // 20,000 small files: writing a ZIP, then extracting it.
    const int files = 20000;
    const QString small = tmp.filePath(QStringLiteral("small"));
    make_small_tree(small, files);
    const QString ours_zip = tmp.filePath(QStringLiteral("ours.zip"));
    const QString seven_zip = tmp.filePath(QStringLiteral("7z.zip"));
    if (seven.isEmpty()) {
        std::printf("ROW\tZIP writing, 20,000 small files\t-\t-\t-\tnot measured: 7zz missing (7zip)\n");
        std::printf("ROW\tZIP extraction, 20,000 small files\t-\t-\t-\tnot measured: 7zz missing (7zip)\n");
    } else {
        ZipWriteResult w;
        const Sides m = side_by_side(
            rounds,
            [&](bool ours_next) {
                QFile::remove(ours_next ? ours_zip : seven_zip);
                settle();
            },
            [&] {
                w = write_zip(ours_zip, {small});
                return w.ok;
            },
            [&] {
                return run_ms(seven, {"a", "-tzip", "-mx1", seven_zip, "small"}, tmp.path());
            });
        row("ZIP writing, 20,000 small files", m, "7zz a -tzip -mx1", "≤ 1.1",
            QStringLiteral(" (%1 / %2 KB)")
                .arg(QFileInfo(ours_zip).size() / 1024)
                .arg(QFileInfo(seven_zip).size() / 1024));

        const QString out = tmp.filePath(QStringLiteral("x"));
        ExtractResult x;
        const Sides x7 = side_by_side(
            rounds,
            [&](bool) {
                fresh(QStringLiteral("x"));
                settle();
                warm(seven_zip);
            },
            [&] {
                x = extract_builtin(seven_zip, out);
                return x.ok;
            },
            [&] {
                return run_ms(seven, {"x", "-y", "-o" + out, seven_zip}, tmp.path());
            });
        row("ZIP extraction, 20,000 small files", x7, "7zz x", "≤ 1.05");
    }
    if (bsdtar.isEmpty()) {
        std::printf("ROW\tZIP extraction, 20,000 small files\t-\t-\t-\tnot measured: bsdtar missing "
                    "(libarchive-tools)\n");
    } else {
        const QString zip = QFileInfo::exists(seven_zip) ? seven_zip : ours_zip;
        if (!QFileInfo::exists(zip))
            write_zip(zip, {small});
        const QString out = tmp.filePath(QStringLiteral("x"));
        ExtractResult x;
        const Sides xb = side_by_side(
            rounds,
            [&](bool) {
                fresh(QStringLiteral("x"));
                settle();
                warm(zip);
            },
            [&] {
                x = extract_builtin(zip, out);
                return x.ok;
            },
            [&] {
                QDir().mkpath(out);
                return run_ms(bsdtar, {"-xf", zip, "-C", out}, tmp.path());
            });
        row("ZIP extraction, 20,000 small files", xb, "bsdtar -xf", "≤ 1.05");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 3 && QByteArray(argv[1]) == "--extract") { // one run, for tracing
        const ExtractResult x =
            extract_builtin(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        std::printf("%s %d entries %s\n", x.ok ? "ok" : "failed", x.entries, qPrintable(x.error));
        return x.ok ? 0 : 1;
    }
    if (argc > 3 && QByteArray(argv[1]) == "--write") { // one run, for tracing
        const ZipWriteResult w =
            write_zip(QString::fromLocal8Bit(argv[2]), {QString::fromLocal8Bit(argv[3])});
        std::printf("%s %d files %s\n", w.ok ? "ok" : "failed", w.files, qPrintable(w.error));
        return w.ok ? 0 : 1;
    }
    if (argc > 1 && QByteArray(argv[1]) == "--rows")
        return rows_mode(argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3,
                         argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 100);
    const int megabytes = argc > 1 ? QByteArray(argv[1]).toInt() : 300;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 1;
    const QString seven = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (seven.isEmpty()) {
        std::printf("7zz not found: no reference, nothing measured\n");
        return 0;
    }
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("tree"));
    const qint64 bytes = make_tree(src, megabytes);
    std::printf("tree: %.1f MB in %s\n", bytes / 1048576.0, qPrintable(src));

    double best_write = 1e18, best_7z_write = 1e18, best_extract = 1e18, best_7z_extract = 1e18;
    qint64 size_ours = 0, size_7z = 0;
    for (int r = 0; r < rounds; ++r) {
        const QString ours = tmp.filePath(QStringLiteral("ours_%1.zip").arg(r));
        const QString theirs = tmp.filePath(QStringLiteral("7z_%1.zip").arg(r));
        // The order alternates between rounds, so neither side always runs on a warmer cache.
        QElapsedTimer t;
        double write_ms = 0, seven_write_ms = 0, extract_ms = 0, seven_extract_ms = 0;
        ZipWriteResult w;
        auto ours_write = [&] {
            settle();
            t.start();
            w = write_zip(ours, {src});
            write_ms = t.nsecsElapsed() / 1e6;
        };
        auto seven_write = [&] {
            settle();
            seven_write_ms = run_ms(seven, {"a", "-tzip", "-mx1", theirs, "tree"}, tmp.path());
        };
        if (r % 2 == 0) {
            ours_write();
            seven_write();
        } else {
            seven_write();
            ours_write();
        }
        if (!w.ok) {
            std::printf("built-in writer failed: %s\n", qPrintable(w.error));
            return 1;
        }

        // Both extract the same archive (the one our writer made) into fresh folders.
        const QString out_ours = tmp.filePath(QStringLiteral("x_ours_%1").arg(r));
        const QString out_7z = tmp.filePath(QStringLiteral("x_7z_%1").arg(r));
        ExtractResult x;
        auto ours_extract = [&] {
            settle();
            warm(ours);
            t.start();
            x = extract_builtin(ours, out_ours);
            extract_ms = t.nsecsElapsed() / 1e6;
        };
        auto seven_extract = [&] {
            settle();
            warm(ours);
            seven_extract_ms = run_ms(seven, {"x", "-y", "-o" + out_7z, ours}, tmp.path());
        };
        if (r % 2 == 0) {
            ours_extract();
            seven_extract();
        } else {
            seven_extract();
            ours_extract();
        }
        if (!x.ok) {
            std::printf("built-in extraction failed: %s\n", qPrintable(x.error));
            return 1;
        }
        std::printf("round %d: write %.0f / %.0f ms, extract %.0f / %.0f ms\n", r + 1, write_ms,
                    seven_write_ms, extract_ms, seven_extract_ms);
        std::fflush(stdout);

        best_write = std::min(best_write, write_ms);
        best_7z_write = std::min(best_7z_write, seven_write_ms);
        best_extract = std::min(best_extract, extract_ms);
        best_7z_extract = std::min(best_7z_extract, seven_extract_ms);
        size_ours = w.size;
        size_7z = QFileInfo(theirs).size();
        QFile::remove(ours);
        QFile::remove(theirs);
        QDir(out_ours).removeRecursively();
        QDir(out_7z).removeRecursively();
    }
    std::printf("write   built-in %8.0f ms (%.1f MB)   7zz a -tzip -mx1 %8.0f ms (%.1f MB)   ratio %.2f\n",
                best_write, size_ours / 1048576.0, best_7z_write, size_7z / 1048576.0,
                best_write / best_7z_write);
    std::printf(
        "extract built-in %8.0f ms               7zz x            %8.0f ms               ratio %.2f\n",
        best_extract, best_7z_extract, best_extract / best_7z_extract);
    return 0;
}
