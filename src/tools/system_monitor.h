// The figures of the system monitor: rates and loads from two snapshots of the platform's
// counters, the sample shared by every monitor view of the process, and the texts shown.
#pragma once

#include "platform/platform.h"

#include <QRect>
#include <QString>

namespace vexlo {

constexpr double GIB = 1073741824.0;

struct MonitorReading
{
    int cpu_percent = 0;
    double memory_used_gib = 0;
    double memory_total_gib = 0;
    int memory_percent = 0;
    double disk_used_gib = 0;
    double disk_total_gib = 0;
    int disk_percent = 0;
    double down_kib = 0; // KiB/s
    double up_kib = 0;
    qint64 uptime_seconds = 0;
};

// Turns successive counter snapshots into readings. The first snapshot has no predecessor, so its
// CPU load and rates are 0. A counter that went backwards (an interface that vanished, a reset)
// gives 0 rather than a negative rate.
class CounterSampler
{
public:
    MonitorReading update(const platform::SystemCounters &now, qint64 now_ms);
    bool has_previous() const { return m_has_previous; }

private:
    bool m_has_previous = false;
    platform::SystemCounters m_previous_cpu;
    int m_last_cpu = 0;
    bool m_has_net = false;
    quint64 m_net_received = 0;
    quint64 m_net_sent = 0;
    qint64 m_net_ms = 0;
};

// The one sampler of the process, shared by the widgets and the desktop bar (GUI thread only), so
// that every rate is averaged over the time since the last sample any of them took.
CounterSampler &shared_sampler();

// KiB/s as "1.0G/s", "2M/s" or "500K/s".
QString format_rate(double kib_per_second);
// GiB as "1.8T" (from 1000 GiB on) or "999G".
QString format_gib(double gib);
// "运行 <d>天<h>时<m>分".
QString uptime_text(qint64 seconds);
// The line of the desktop bar.
QString mini_bar_text(const MonitorReading &r);
// Top-left corner of the 400 × 28 desktop bar in the available screen area.
QPoint mini_bar_position(const QRect &available, bool left_corner);
// Name of the system drive row: "C盘" on Windows, "系统盘" elsewhere (the root file system).
QString system_disk_label();
// Its short form in the desktop bar: "C:" or "/:".
QString system_disk_short();

} // namespace vexlo
