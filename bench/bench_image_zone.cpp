// Peak memory of the image zone with many large pictures: N (default 500) generated 4000 × 3000
// JPEGs in a temporary box, listed in the zone's cache; the page is built offscreen, its fetch (the
// content server is unreachable, so the cached list is shown) makes every thumbnail, and the page is
// scrolled from top to bottom, each screen's pictures decoded before the next step. The figure is
// the process's peak resident memory (VmHWM). The reference, measured in the same run, is the
// memory of one of these pictures decoded whole, and the peak of the same process before the page
// got its pictures.
//
//   bench_image_zone [count]
//
// The pictures are made by a child process (so that their encoding does not count): a few distinct
// 4000 × 3000 pictures, each file a copy of one of them with its own trailing bytes after the end
// marker (distinct files, each decoded on its own).
#include "entertainment/image_zone.h"
#include "entertainment/image_zone_page.h"
#include "entertainment/thread_reaper.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace vexlo::games;

namespace {

long status_kb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

int generate(const QString &dir, int count)
{
    const int distinct = 6;
    QList<QByteArray> bases;
    for (int k = 0; k < distinct; ++k) {
        QImage img(4000, 3000, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                line[x] = qRgb((x / 16 + k * 40) & 0xff, (y / 12 + k * 70) & 0xff, ((x ^ y) >> 3) & 0xff);
        }
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        if (!img.save(&buf, "JPEG", 85))
            return 1;
        bases << bytes;
    }
    QDir().mkpath(dir);
    for (int i = 0; i < count; ++i) {
        QFile f(QStringLiteral("%1/%2.jpg").arg(dir).arg(i, 12, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(bases.at(i % distinct));
        f.write(QByteArray::number(i).rightJustified(16, '#'));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--generate") == 0) {
        QCoreApplication app(argc, argv);
        return generate(QString::fromLocal8Bit(argv[2]), atoi(argv[3]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? qMax(1, atoi(argv[1])) : 500;

    QTemporaryDir box;
    const QString dir = image_zone_dir(box.path());
    QElapsedTimer clock;
    clock.start();
    QProcess gen;
    gen.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--generate"), dir, QString::number(count)});
    if (!gen.waitForFinished(-1) || gen.exitCode() != 0) {
        std::fprintf(stderr, "generating the pictures failed\n");
        return 1;
    }
    std::printf("generated %d pictures of 4000x3000 in %.1f s\n", count, clock.elapsed() / 1000.0);

    QJsonArray records;
    const QStringList files = QDir(dir).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    for (int i = 0; i < files.size(); ++i)
        records.append(QJsonObject{{"id", QStringLiteral("1_%1").arg(i)},
                                   {"url", QStringLiteral("https://127.0.0.1:9/p/%1.jpg").arg(i)},
                                   {"title", QStringLiteral("图 %1").arg(i)},
                                   {"local", dir + QLatin1Char('/') + files.at(i)}});
    save_image_zone_cache(box.path(), records);

    ImageZonePage page(nullptr, SyncEnv{QStringLiteral("https://127.0.0.1:9"), box.path()});
    page.resize(1000, 800);
    const long before_kb = status_kb("VmHWM:");
    clock.restart();
    page.show();
    // The fetch fails at once (nothing listens on port 9), shows the cached list and makes every
    // thumbnail; each new one fills its cell.
    const QString thumbs = dir + QStringLiteral("/thumbs");
    while (QDir(thumbs).entryList({QStringLiteral("*_t800.jpg")}, QDir::Files).size() < files.size() ||
           page.cells().size() < files.size()) {
        QTest::qWait(100);
        if (clock.elapsed() > 30 * 60 * 1000) {
            std::fprintf(stderr, "thumbnails not done after 30 minutes\n");
            return 1;
        }
    }
    QTest::qWait(500);
    const double thumb_s = clock.elapsed() / 1000.0;

    clock.restart();
    QScrollBar *bar = page.scroll_area()->verticalScrollBar();
    int steps = 0;
    int max_loaded = 0;
    for (int v = 0;; v += page.scroll_area()->viewport()->height()) {
        bar->setValue(qMin(v, bar->maximum()));
        // Wait until the visible screen's pictures are decoded.
        for (int waited = 0; waited < 5000; waited += 20) {
            QTest::qWait(20);
            bool all = true;
            for (ImageCell *c : page.cells()) {
                const int y = c->mapTo(page.scroll_area()->widget(), QPoint(0, 0)).y();
                if (!c->placeholder() && y + c->height() > bar->value() &&
                    y < bar->value() + page.scroll_area()->viewport()->height() && !c->loaded()) {
                    all = false;
                    break;
                }
            }
            if (all)
                break;
        }
        max_loaded = qMax(max_loaded, page.loaded_cells());
        ++steps;
        if (bar->value() >= bar->maximum())
            break;
    }
    const double scroll_s = clock.elapsed() / 1000.0;
    const long peak_kb = status_kb("VmHWM:");

    // Reference: one of the pictures decoded whole.
    const long rss_before = status_kb("VmRSS:");
    QImage whole(dir + QLatin1Char('/') + files.first());
    const long one_kb = long(whole.sizeInBytes() / 1024);
    Q_UNUSED(rss_before);

    std::printf("pictures: %d, column width %d px, page height %d px, %d scroll steps\n", int(files.size()),
                page.column_width(), page.scroll_area()->widget()->height(), steps);
    std::printf("thumbnails made in %.1f s, scrolled through in %.1f s; at most %d cells held a picture\n",
                thumb_s, scroll_s, max_loaded);
    std::printf("peak memory before the pictures: %.1f MB\n", before_kb / 1024.0);
    std::printf("peak memory (VmHWM) after building and scrolling: %.1f MB (target < 300 MB)\n",
                peak_kb / 1024.0);
    std::printf("reference: one picture decoded whole holds %.1f MB; all %d would need %.1f GB "
                "(the measured peak is %.2f%% of that, %.1fx one whole picture)\n",
                one_kb / 1024.0, int(files.size()), one_kb * double(files.size()) / 1024.0 / 1024.0,
                100.0 * peak_kb / (one_kb * double(files.size())), double(peak_kb) / one_kb);
    join_abandoned_threads();
    return peak_kb < 300 * 1024 ? 0 : 1;
}
