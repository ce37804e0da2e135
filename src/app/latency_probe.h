// An event-loop latency probe for measuring GUI stalls. With VEXLO_LATENCY_PROBE set, a 10 ms timer
// on the GUI thread measures the gaps between its ticks beyond the interval, and every event
// dispatch of the GUI thread is timed. Each gap over 50 ms is reported on standard error when it
// happens, with what was running:
//   [latency] gap 89 ms at 5123 ms after-paint page=娱乐中心/游戏中心 | longest: QEvent::MouseButtonRelease
//   -> QPushButton "ModuleButton" 87 ms | inside: QEvent::MetaCall -> vexlo::MainWindow 86 ms
// ("longest" is the longest top-level dispatch during the gap, "inside" the longest dispatch nested
// in it). Every 5 s a summary line reports the longest gap so far and the longest after the window's
// first paint ("[latency] longest gap: N ms, after first paint: M ms (last 5 s: K ms) at T ms").
#pragma once

#include <QString>
#include <functional>

class QEvent;
class QObject;
class QWidget;

namespace vexlo {

// Starts the probe when the environment asks for it; owned by `owner`. `window` is watched for its
// first paint; `describe` names what the window shows (module and column) for the reports.
void start_latency_probe_if_asked(QObject *owner, QWidget *window = nullptr,
                                  std::function<QString()> describe = {});

// Where the reports go (standard error unless set; tests collect them).
void set_latency_probe_output(std::function<void(const QString &)> sink);

// Prints the summary line now (when the probe runs), e.g. at the end of a scripted tour.
void report_latency_now();

// True while the probe runs (cheap; checked for every event).
bool latency_probe_running();

// Wraps one event dispatch (VexloApplication::notify); does nothing while the probe is off.
class LatencyDispatch
{
public:
    LatencyDispatch(QObject *receiver, QEvent *event)
    {
        if (latency_probe_running())
            enter(receiver, event);
    }
    ~LatencyDispatch()
    {
        if (m_entered)
            leave();
    }
    LatencyDispatch(const LatencyDispatch &) = delete;
    LatencyDispatch &operator=(const LatencyDispatch &) = delete;

private:
    void enter(QObject *receiver, QEvent *event);
    void leave();
    bool m_entered = false;
};

// Formats one dispatch for the reports: "QEvent::Timer -> QTimer \"name\" 12 ms".
QString describe_dispatch(const char *receiver_class, const QString &object_name, int event_type, qint64 ms);

} // namespace vexlo
