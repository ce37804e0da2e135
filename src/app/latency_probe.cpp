// Event-loop latency probe.
#include "latency_probe.h"

#include "first_paint.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <vector>

namespace vexlo {

namespace {

const qint64 INTERVAL = 10;
const qint64 REPORT_OVER = 50;

// One event dispatch. A negative ms means none was recorded: tick() then leaves that part out of
// its line, and even a 0 ms dispatch can replace it.
struct Dispatch
{
    const char *cls = nullptr;
    QString name;
    int type = 0;
    qint64 ms = -1;
};

struct Probe
{
    QElapsedTimer clock;
    Qt::HANDLE gui_thread = nullptr;
    std::function<QString()> describe;
    qint64 last_tick = -1; // the first tick only starts the measurement
    qint64 longest = 0;
    qint64 longest_after_paint = 0;
    qint64 window = 0;
    qint64 reported = 0;
    qint64 first_paint = -1;
    // The dispatches under way (outermost first) with their start times.
    std::vector<std::pair<Dispatch, qint64>> stack;
    // Since the last tick: the longest top-level dispatch, and the longest one nested in it.
    Dispatch top;
    Dispatch inner;
    // Within the top-level dispatch under way: its longest nested dispatch so far.
    Dispatch current_inner;
};

// Null while no probe runs. Each dispatch reads it, so it is set only once the probe is filled in
// and cleared before the probe is deleted.
std::atomic<Probe *> g_probe{nullptr};

// Values that have no key in the enum, such as event types registered at run time, give a null key
// and get the fallback name.
const char *event_name(int type)
{
    static const QMetaEnum names = QMetaEnum::fromType<QEvent::Type>();
    const char *key = names.valueToKey(type);
    return key ? key : "user event";
}

std::function<void(const QString &)> &output()
{
    static std::function<void(const QString &)> sink;
    return sink;
}

void print_line(const QString &line)
{
    if (output()) {
        output()(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// Leaves window and reported untouched, so a summary requested in between does not disturb the
// periodic five-second one.
void print_summary(const Probe *p, qint64 now)
{
    print_line(
        QStringLiteral("[latency] longest gap: %1 ms, after first paint: %2 ms (last 5 s: %3 ms) at %4 ms")
            .arg(p->longest)
            .arg(p->longest_after_paint)
            .arg(p->window)
            .arg(now));
}

// Measures how late the timer fired. Ticks at 5000 and 5099 ms give 99 - 10 = 89, which is over 50
// and gets a line; a gap of exactly 50 does not. If the first paint came at 5020, that gap still
// counts as before-paint, because it began at 5000.
void tick(Probe *p)
{
    const qint64 now = p->clock.elapsed();
    if (p->last_tick < 0) {
        p->last_tick = now;
        p->reported = now;
        return;
    }
    const qint64 gap = now - p->last_tick - INTERVAL;
    // A gap counts as after the first paint only when it began after it.
    const bool after_paint = p->first_paint >= 0 && p->last_tick >= p->first_paint;
    p->last_tick = now;
    if (gap > REPORT_OVER) {
        QString line = QStringLiteral("[latency] gap %1 ms at %2 ms %3")
                           .arg(gap)
                           .arg(now)
                           .arg(after_paint ? QStringLiteral("after-paint") : QStringLiteral("before-paint"));
        if (p->describe)
            line += QStringLiteral(" page=") + p->describe();
        if (p->top.ms >= 0)
            line += QStringLiteral(" | longest: ") +
                    describe_dispatch(p->top.cls, p->top.name, p->top.type, p->top.ms);
        if (p->inner.ms >= 0)
            line += QStringLiteral(" | inside: ") +
                    describe_dispatch(p->inner.cls, p->inner.name, p->inner.type, p->inner.ms);
        print_line(line);
    }
    p->longest = qMax(p->longest, gap);
    if (after_paint)
        p->longest_after_paint = qMax(p->longest_after_paint, gap);
    p->window = qMax(p->window, gap);
    // Cleared on each measured tick, reported or not, so that a later gap is not blamed on an
    // older dispatch. The dispatch delivering this tick is still open and is therefore counted
    // towards the next gap, along with the time spent printing here.
    p->top = Dispatch();
    p->inner = Dispatch();
    if (now - p->reported >= 5000) {
        print_line(QStringLiteral(
                       "[latency] longest gap: %1 ms, after first paint: %2 ms (last 5 s: %3 ms) at %4 ms")
                       .arg(p->longest)
                       .arg(p->longest_after_paint)
                       .arg(p->window)
                       .arg(now));
        p->window = 0;
        p->reported = now;
    }
}

} // namespace

QString describe_dispatch(const char *receiver_class, const QString &object_name, int event_type, qint64 ms)
{
    QString text = QStringLiteral("QEvent::") + QString::fromLatin1(event_name(event_type)) +
                   QStringLiteral(" -> ") + QString::fromLatin1(receiver_class ? receiver_class : "?");
    if (!object_name.isEmpty())
        text += QStringLiteral(" \"") + object_name + QLatin1Char('"');
    return text + QStringLiteral(" %1 ms").arg(ms);
}

void set_latency_probe_output(std::function<void(const QString &)> sink)
{
    output() = std::move(sink);
}

void report_latency_now()
{
    if (const Probe *p = g_probe.load())
        print_summary(p, p->clock.elapsed());
}

bool latency_probe_running()
{
    return g_probe.load(std::memory_order_relaxed) != nullptr;
}

void LatencyDispatch::enter(QObject *receiver, QEvent *event)
{
    Probe *p = g_probe.load(std::memory_order_relaxed);
    // Worker threads may dispatch events as well. Turning them away here keeps the stack on one
    // thread, so it needs no lock.
    if (!p || QThread::currentThreadId() != p->gui_thread)
        return;
    // Tells the destructor that there is an entry to pop. A dispatch that was already under way
    // when the probe started never sets this, so it cannot pop another dispatch's entry.
    m_entered = true;
    Dispatch d;
    // Taken now: the receiver may be gone when the dispatch ends (a deferred delete).
    d.cls = receiver ? receiver->metaObject()->className() : "?";
    d.name = receiver ? receiver->objectName() : QString();
    d.type = event ? int(event->type()) : 0;
    if (p->stack.empty())
        p->current_inner = Dispatch();
    p->stack.emplace_back(std::move(d), p->clock.elapsed());
}

// Dispatches end innermost first. Say a 40 ms one runs inside an 86 ms one inside an 87 ms one:
// the 40 becomes current_inner, the 86 replaces it, and the 87 empties the stack and is compared
// with top. On a tie the dispatch that finished first is kept.
void LatencyDispatch::leave()
{
    Probe *p = g_probe.load(std::memory_order_relaxed);
    if (!p || p->stack.empty())
        return;
    Dispatch d = std::move(p->stack.back().first);
    d.ms = p->clock.elapsed() - p->stack.back().second;
    p->stack.pop_back();
    if (!p->stack.empty()) {
        if (d.ms > p->current_inner.ms)
            p->current_inner = std::move(d);
        return;
    }
    // inner is replaced only together with top, so the report never pairs a top-level dispatch
    // with something nested in a different one.
    if (d.ms > p->top.ms) {
        p->top = std::move(d);
        p->inner = p->current_inner;
    }
}

void start_latency_probe_if_asked(QObject *owner, QWidget *window, std::function<QString()> describe)
{
    // A second call while a probe runs changes nothing, so the first owner and describe function
    // stay in use.
    if (!qEnvironmentVariableIsSet("VEXLO_LATENCY_PROBE") || latency_probe_running())
        return;
    auto *probe = new Probe;
    probe->clock.start();
    // Whichever thread calls this is taken as the GUI thread, and only its dispatches are timed.
    probe->gui_thread = QThread::currentThreadId();
    probe->describe = std::move(describe);
    auto *timer = new QTimer(owner);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(int(INTERVAL));
    QObject::connect(timer, &QTimer::timeout, owner, [probe] { tick(probe); });
    // The probe lives as long as its timer; dispatches after that are not timed.
    QObject::connect(timer, &QObject::destroyed, [probe] {
        g_probe.store(nullptr);
        delete probe;
    });
    if (window)
        after_first_paint(window, [probe] {
            probe->first_paint = probe->clock.elapsed();
            print_line(QStringLiteral("[latency] first paint at %1 ms").arg(probe->first_paint));
        });
    // Stored after the setup above, because from here on the next dispatch uses the clock and the
    // thread id.
    g_probe.store(probe);
    timer->start();
}

} // namespace vexlo
