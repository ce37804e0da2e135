// The built-in ZIP writer and the built-in extraction against 7-Zip on the same generated tree, in
// the same run: `7zz a -tzip -mx1` is the reference for writing, `7zz x` for extracting the archive
// the writer made. The tree (default 300 MB: text-like files that compress well, random data that
// does not, and many small files) is made in a temporary folder and removed afterwards.
//
//   bench_archive [megabytes] [rounds]
#include "archive/builtin_archive.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

#ifdef Q_OS_UNIX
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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
