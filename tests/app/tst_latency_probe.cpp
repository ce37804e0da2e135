// The event-loop latency probe: a stall of the GUI thread after the window's first paint is
// reported with its length, the page shown, and the dispatch that held the thread (and the longest
// one nested in it); a stall before the first paint is told apart from those after it.
#include "app/crash_handler.h"
#include "app/latency_probe.h"

#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QtTest>

using namespace vexlo;

namespace {

// A receiver whose class and object name the report must show.
class StallingObject : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User) {
            QThread::msleep(90);
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

class TestLatencyProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reports_stall_with_what_was_running()
    {
        QStringList lines;
        set_latency_probe_output([&lines](const QString &line) { lines << line; });
        qputenv("VEXLO_LATENCY_PROBE", "1");
        QLabel window(QStringLiteral("探针"));
        window.resize(300, 200);
        auto *owner = new QObject;
        start_latency_probe_if_asked(owner, &window, [] { return QStringLiteral("娱乐中心/游戏中心"); });

        // A stall before the window has painted.
        QTimer::singleShot(20, [] { QThread::msleep(120); });
        QTest::qWait(300);
        window.show();
        QTRY_VERIFY(!lines.filter("[latency] first paint at").isEmpty());
        QTest::qWait(100);

        // After the first paint: a queued call on the stalling object that also hands an event to
        // an inner receiver (the nested dispatch).
        StallingObject outer;
        outer.setObjectName(QStringLiteral("outer-object"));
        StallingObject inner;
        inner.setObjectName(QStringLiteral("inner-object"));
        QTimer::singleShot(0, &outer, [&inner] {
            QThread::msleep(60);
            QEvent e(QEvent::User);
            QCoreApplication::sendEvent(&inner, &e);
        });
        QTest::qWait(400);
        report_latency_now();
        delete owner;

        bool stall_before_paint = false;
        for (const QString &line : lines.filter("before-paint"))
            stall_before_paint = stall_before_paint ||
                                 QRegularExpression("gap (\\d+) ms").match(line).captured(1).toInt() >= 100;
        QVERIFY2(stall_before_paint, qPrintable(lines.join('\n')));
        // (A loaded machine may add other gaps; the one of the stalling object is looked for.)
        const QStringList after = lines.filter(QRegularExpression("gap \\d+ ms .*after-paint.*outer-object"));
        QVERIFY2(after.size() == 1, qPrintable(lines.join('\n')));
        const QString report = after.first();
        QVERIFY2(report.contains("page=娱乐中心/游戏中心"), qPrintable(report));
        // Lower bounds only: a loaded machine makes every stall longer, never shorter.
        const QRegularExpressionMatch outer_m =
            QRegularExpression("longest: QEvent::MetaCall -> StallingObject \"outer-object\" (\\d+) ms")
                .match(report);
        QVERIFY2(outer_m.hasMatch(), qPrintable(report));
        QVERIFY(outer_m.captured(1).toInt() >= 150);
        const QRegularExpressionMatch inner_m =
            QRegularExpression("inside: QEvent::User -> StallingObject \"inner-object\" (\\d+) ms")
                .match(report);
        QVERIFY2(inner_m.hasMatch(), qPrintable(report));
        QVERIFY(inner_m.captured(1).toInt() >= 90);
        const int gap = QRegularExpression("gap (\\d+) ms").match(report).captured(1).toInt();
        QVERIFY(gap >= 140);
        // The summary keeps the stall before the paint out of the figure after it.
        const QString summary = lines.filter("[latency] longest gap").last();
        const QRegularExpressionMatch m =
            QRegularExpression("longest gap: (\\d+) ms, after first paint: (\\d+) ms").match(summary);
        QVERIFY2(m.hasMatch(), qPrintable(summary));
        QVERIFY(m.captured(2).toInt() >= gap);
        set_latency_probe_output({});
    }
};

int main(int argc, char **argv)
{
    // The probe times dispatches in the program's own application object.
    VexloApplication app(argc, argv);
    TestLatencyProbe test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_latency_probe.moc"
