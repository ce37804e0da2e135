// Event-loop latency probe.
#include "latency_probe.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace vexlo {

void start_latency_probe_if_asked(QObject *owner)
{
    if (!qEnvironmentVariableIsSet("VEXLO_LATENCY_PROBE"))
        return;
    struct State
    {
        QElapsedTimer clock;
        qint64 last = -1; // the first tick only starts the measurement
        qint64 longest = 0;
        qint64 window = 0;
        qint64 reported = 0;
    };
    auto state = std::make_shared<State>();
    state->clock.start();
    auto *timer = new QTimer(owner);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, owner, [state] {
        const qint64 now = state->clock.elapsed();
        if (state->last < 0) {
            state->last = now;
            state->reported = now;
            return;
        }
        const qint64 gap = now - state->last - 10;
        state->last = now;
        if (gap > 50) {
            std::fprintf(stderr, "[latency] gap of %lld ms ending at %lld ms\n", static_cast<long long>(gap),
                         static_cast<long long>(now));
            std::fflush(stderr);
        }
        state->longest = qMax(state->longest, gap);
        state->window = qMax(state->window, gap);
        if (now - state->reported >= 5000) {
            std::fprintf(stderr, "[latency] longest gap: %lld ms (last 5 s: %lld ms) at %lld ms\n",
                         static_cast<long long>(state->longest), static_cast<long long>(state->window),
                         static_cast<long long>(now));
            std::fflush(stderr);
            state->window = 0;
            state->reported = now;
        }
    });
    timer->start();
}

} // namespace vexlo
