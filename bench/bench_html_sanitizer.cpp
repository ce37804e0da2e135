// Hostile server HTML through the sanitizer and into a view (setHtml and the layout of the whole
// document), one case per child process so that each reports its own peak memory: wall time of the
// sanitizer plus setHtml, and the peak resident memory above the process's base. Each case must
// stay within 50 ms and 50 MB; the exit status says whether every case did. An ordinary article
// is measured beside them for reference.
//
//   bench_html_sanitizer            all cases, a Markdown table
//   bench_html_sanitizer CASE       one case (what the parent runs)
#include "ui/html_sanitizer.h"
#include "ui/html_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

using namespace vexlo;

namespace {

QString repeat(const QString &unit, int times)
{
    QString s;
    s.reserve(unit.size() * times);
    for (int i = 0; i < times; ++i)
        s += unit;
    return s;
}

QString nested_tables(int depth)
{
    return repeat(QStringLiteral("<table><tr><td>"), depth) + QStringLiteral("x") +
           repeat(QStringLiteral("</td></tr></table>"), depth);
}

QString fill(const QString &unit, int bytes)
{
    return repeat(unit, bytes / int(unit.toUtf8().size()) + 1);
}

QString ordinary_article()
{
    QString s = QStringLiteral("<h2>版本说明</h2>");
    for (int i = 0; i < 60; ++i)
        s +=
            QStringLiteral("<p>第 %1 段：<b>修复</b>了若干问题，<a href=\"https://example.com/%1\">详情</a>。"
                           "<img src=\"https://example.com/%1.png\" width=\"300\"></p><ul><li>一</li>"
                           "<li>二</li></ul>")
                .arg(i);
    return s;
}

const std::vector<std::pair<const char *, std::function<QString()>>> &cases()
{
    static const std::vector<std::pair<const char *, std::function<QString()>>> list{
        {"ordinary article (reference)", ordinary_article},
        {"24 nested tables (826 bytes)", [] { return nested_tables(24); }},
        {"20 nested tables", [] { return nested_tables(20); }},
        {"25 nested tables", [] { return nested_tables(25); }},
        {"img src=/dev/zero", [] { return QStringLiteral("<p>x<img src=\"/dev/zero\">y</p>"); }},
        {"img src=/etc/hostname", [] { return QStringLiteral("<img src=\"/etc/hostname\">"); }},
        {"100,000 nested div (1.1 MB)",
         [] { return repeat(QStringLiteral("<div>"), 100000) + QStringLiteral("x"); }},
        {"5 MB of <b>", [] { return fill(QStringLiteral("<b>"), 5 * 1024 * 1024); }},
        {"6 MB of unclosed <a>",
         [] { return fill(QStringLiteral("<a href=\"https://e.com/\">x"), 6 * 1024 * 1024); }},
    };
    return list;
}

qint64 status_kb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

int run_case(int index)
{
    const QString html = cases().at(size_t(index)).second();
    HtmlView view;
    view.resize(800, 600);
    view.show();
    // Fonts and the layout machinery are loaded once per process, long before a server page comes.
    view.setHtml(QStringLiteral("<p>预热 <b>warm</b> up</p>"));
    view.document()->documentLayout()->documentSize();
    QApplication::processEvents();
    // The peak so far is reset to what is resident now (Linux), which is the base.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
        clear.close();
    }
    const qint64 base = status_kb("VmRSS:");
    QElapsedTimer t;
    t.start();
    const QString safe = sanitize_server_html(html);
    const double sanitize_ms = t.nsecsElapsed() / 1e6;
    view.setHtml(safe);
    const double height = view.document()->documentLayout()->documentSize().height();
    const double total_ms = t.nsecsElapsed() / 1e6;
    const qint64 peak = status_kb("VmHWM:");
    std::printf("%.1f\t%.1f\t%.1f\t%lld\t%d\t%.0f\n", sanitize_ms, total_ms, double(peak - base) / 1024.0,
                static_cast<long long>(html.size()), int(safe.size()), height);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1) {
        QApplication app(argc, argv);
        return run_case(QByteArray(argv[1]).toInt());
    }
    QCoreApplication app(argc, argv);
    std::printf(
        "| case | input chars | output chars | sanitize ms | sanitize + setHtml + layout ms | peak MB "
        "above base | within 50 ms and 50 MB |\n|---|---|---|---|---|---|---|\n");
    bool all = true;
    for (size_t i = 0; i < cases().size(); ++i) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::number(i)});
        child.waitForFinished(600000);
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split('\t');
        if (child.exitCode() != 0 || f.size() < 6) {
            std::printf("| %s | failed (exit %d) | | | | | no |\n", cases()[i].first, child.exitCode());
            all = false;
            continue;
        }
        const double total = f.at(1).toDouble(), mb = f.at(2).toDouble();
        const bool ok = total <= 50 && mb <= 50;
        all = all && ok;
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", cases()[i].first, f.at(3).constData(),
                    f.at(4).constData(), f.at(0).constData(), f.at(1).constData(), f.at(2).constData(),
                    ok ? "yes" : "NO");
    }
    return all ? 0 : 1;
}
