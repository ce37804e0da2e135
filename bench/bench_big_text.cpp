// A big text item in the text viewer: a generated file (default 200 MB of Chinese and ASCII lines,
// one marker line at 90 %) is opened, paged to its middle and end, searched for the marker and for
// something absent, and closed. Reports the longest gap of the GUI thread (a 2 ms timer that notes
// how late each tick comes; target ≤ 50 ms), the peak resident memory while the viewer is open
// (target ≤ 2 × the file's size above the base) and the memory left after closing (target: back to
// the base, within 16 MB). The reference, measured in the same run, is reading the whole file in
// 1 MB blocks (for the search's time) and the resident memory before the viewer opened.
//
//   bench_big_text [MB]
//
// Prints "ROW<TAB>item<TAB>ours<TAB>reference<TAB>ratio<TAB>target" lines; exit 1 when a target is missed.
#include "library/content_types.h"
#include "library/text_viewer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace vexlo;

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

double rss_mb()
{
    return status_kb("VmRSS:") / 1024.0;
}

bool generate(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray filler =
        QStringLiteral(" 大文件的一行文字 with some ASCII words, 还有标点。\n").toUtf8();
    QByteArray block;
    qint64 written = 0;
    int n = 0;
    bool marked = false;
    while (written < bytes) {
        block.clear();
        while (block.size() < 1024 * 1024) {
            block += QByteArray::number(n++).rightJustified(10, '0');
            if (!marked && written + block.size() > bytes * 9 / 10) {
                block += " 就在这里 NEEDLE-4711\n";
                marked = true;
            }
            block += filler;
        }
        if (f.write(block) != block.size())
            return false;
        written += block.size();
    }
    return true;
}

// Notes how late a 2 ms timer comes, and the peak memory seen at each tick.
class GapMeter : public QObject
{
public:
    GapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
            if (++m_ticks % 10 == 0)
                m_peak = std::max(m_peak, rss_mb());
        });
    }
    void start()
    {
        m_longest = 0;
        m_peak = rss_mb();
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longest_ms() const { return m_longest / 1e6; }
    double peak_mb() const { return std::max(m_peak, rss_mb()); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    double m_peak = 0;
    long m_ticks = 0;
};

// Runs the event loop until `done` holds (checked after each event batch) or the time is up.
bool spin_until(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void settle(int ms)
{
    spin_until([] { return false; }, ms);
}

void row(const QString &item, const QString &ours, const QString &ref, const QString &ratio,
         const QString &target)
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\n", qPrintable(item), qPrintable(ours), qPrintable(ref),
                qPrintable(ratio), qPrintable(target));
    std::fflush(stdout);
}

QString num(double v, int decimals = 1)
{
    return QString::number(v, 'f', decimals);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    QTemporaryDir box;
    qputenv("VEXLO_BOX_DIR", box.path().toUtf8());
    const QString file = box.filePath(QStringLiteral("big.txt"));
    if (mb <= 0 || !generate(file, mb * 1024 * 1024)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 2;
    }
    const double file_mb = QFile(file).size() / (1024.0 * 1024.0);

    // Reference: the whole file read in 1 MB blocks, as fast as the disk cache gives it.
    QElapsedTimer t;
    t.start();
    {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        QByteArray buf(1024 * 1024, Qt::Uninitialized);
        while (f.read(buf.data(), buf.size()) > 0) {
        }
    }
    const double read_ms = t.nsecsElapsed() / 1e6;

    // The base: a small text viewer opened and closed once, so that fonts and styles are loaded.
    {
        auto item = std::make_shared<Item>();
        item->content_type = QStringLiteral("text");
        item->content = QStringLiteral("warm-up");
        QPointer<QDialog> d = open_text_viewer(item);
        settle(200);
        d->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle(200);
    }
    const double base_mb = rss_mb();

    GapMeter meter;
    meter.start();
    auto item = std::make_shared<Item>();
    item->content_type = QStringLiteral("text");
    item->name = QStringLiteral("大文件");
    item->content = file;
    t.restart();
    QPointer<TextViewer> v = qobject_cast<TextViewer *>(open_text_viewer(item));
    const double open_call_ms = t.nsecsElapsed() / 1e6;
    bool ok = v && v->is_paged() && spin_until([&] { return v->current_page() == 0; }, 10000);
    const double first_page_ms = t.nsecsElapsed() / 1e6;

    // Paging to the middle and the end.
    t.restart();
    const int pages = ok ? v->page_count() : 0;
    for (int page : {pages / 2, pages - 1}) {
        if (!ok)
            break;
        v->show_page(page);
        ok = spin_until([&] { return v->current_page() == page; }, 10000);
    }
    const double paging_ms = t.nsecsElapsed() / 1e6 / 2;

    // The marker near the end, from the start; then something absent (the whole file).
    bool found = false;
    bool done = false;
    if (ok) {
        QObject::connect(v, &TextViewer::search_finished, v, [&](bool f, bool) {
            found = f;
            done = true;
        });
        v->show_page(0);
        ok = spin_until([&] { return v->current_page() == 0; }, 10000);
    }
    t.restart();
    if (ok) {
        v->search_edit()->setText(QStringLiteral("needle-4711"));
        v->find();
        ok = spin_until([&] { return done; }, 600000) && found;
    }
    const double search_ms = t.nsecsElapsed() / 1e6;
    t.restart();
    if (ok) {
        done = false;
        v->search_edit()->setText(QStringLiteral("不在文件里的词"));
        v->find();
        ok = spin_until([&] { return done; }, 600000) && !found;
    }
    const double absent_ms = t.nsecsElapsed() / 1e6;
    settle(100);
    const double longest_open = meter.longest_ms();
    const double peak_open = meter.peak_mb();

    // Closing: the dialog, its message box and every page are released.
    t.restart();
    if (v)
        v->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double close_ms = t.nsecsElapsed() / 1e6;
    settle(500);
    meter.stop();
    const double after_mb = rss_mb();
    const double longest = std::max(longest_open, meter.longest_ms());

    if (!ok) {
        std::fprintf(stderr, "the viewer did not page or search the file\n");
        return 1;
    }
    std::fprintf(
        stderr,
        "file %.1f MB, %d pages; open call %.1f ms, first page %.1f ms, a page %.1f ms, close %.1f ms\n",
        file_mb, pages, open_call_ms, first_page_ms, paging_ms, close_ms);
    const double above = peak_open - base_mb;
    const double left = after_mb - base_mb;
    row(QStringLiteral("big text %1 MB: longest GUI gap (ms)").arg(num(file_mb, 0)), num(longest),
        QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("≤ 50 ms"));
    row(QStringLiteral("big text: search to a hit at 90 % (ms)"), num(search_ms, 0), num(read_ms, 0),
        num(search_ms / read_ms, 2), QStringLiteral("reference: reading the file"));
    row(QStringLiteral("big text: search of the whole file, nothing found (ms)"), num(absent_ms, 0),
        num(read_ms, 0), num(absent_ms / read_ms, 2), QStringLiteral("reference: reading the file"));
    row(QStringLiteral("big text: peak memory open, above base (MB)"), num(above), num(base_mb),
        num(above / file_mb, 3), QStringLiteral("≤ 2 × file (%1 MB)").arg(num(2 * file_mb, 0)));
    row(QStringLiteral("big text: memory after close, above base (MB)"), num(left), num(base_mb),
        num(after_mb / base_mb, 3), QStringLiteral("back to base (≤ 16 MB above)"));
    const bool met = longest <= 50 && above <= 2 * file_mb && left <= 16;
    return met ? 0 : 1;
}
