// Counter arithmetic and monitor texts.
#include "system_monitor.h"

#include <QPoint>
#include <cmath>

namespace vexlo {

// Memory, disk and uptime come from this snapshot alone, while CPU load and network rates are
// differences against stored baselines. Each call moves those baselines on, so the interval a rate
// covers starts at the previous successful read, whichever view made it.
MonitorReading CounterSampler::update(const platform::SystemCounters &now, qint64 now_ms)
{
    MonitorReading r;
    if (now.memory_ok && now.memory_total > 0) {
        // Capping the available amount at the total keeps the unsigned subtraction from wrapping
        // to a huge value.
        const quint64 used = now.memory_total - qMin(now.memory_available, now.memory_total);
        r.memory_used_gib = double(used) / GIB;
        r.memory_total_gib = double(now.memory_total) / GIB;
        r.memory_percent = qBound(0, now.memory_load, 100);
    }
    const quint64 disk_total = now.system_disk.total;
    if (disk_total > 0) {
        const quint64 used = disk_total - qMin(now.system_disk.free, disk_total);
        r.disk_total_gib = double(disk_total) / GIB;
        r.disk_used_gib = double(used) / GIB;
        // The cast truncates: 999 of 1000 units used shows 99, not 100.
        r.disk_percent = int(double(used) / double(disk_total) * 100.0);
    }
    r.uptime_seconds = now.uptime_seconds;

    // The total must have grown, which rules out a zero divisor, and idle must not have shrunk, or
    // the unsigned difference would wrap. With total up 200 and idle up 150, the load is 25.
    if (m_has_previous && now.cpu_ok && m_previous_cpu.cpu_ok && now.cpu_total > m_previous_cpu.cpu_total &&
        now.cpu_idle >= m_previous_cpu.cpu_idle) {
        const double total = double(now.cpu_total - m_previous_cpu.cpu_total);
        const double idle = double(now.cpu_idle - m_previous_cpu.cpu_idle);
        m_last_cpu = qBound(0, int((1.0 - idle / total) * 100.0), 100);
    }
    // Two samples in the same clock tick keep the last load instead of dividing by nothing.
    r.cpu_percent = m_has_previous ? m_last_cpu : 0;
    // A failed CPU read keeps the old baseline, so the next load covers the longer interval.
    if (now.cpu_ok)
        m_previous_cpu = now;

    // A failed network read leaves the sample as it was, so the next rate spans both intervals.
    if (now.network_ok) {
        const double seconds = double(now_ms - m_net_ms) / 1000.0;
        if (m_has_net && seconds > 0) {
            if (now.net_received >= m_net_received)
                r.down_kib = double(now.net_received - m_net_received) / seconds / 1024.0;
            if (now.net_sent >= m_net_sent)
                r.up_kib = double(now.net_sent - m_net_sent) / seconds / 1024.0;
        }
        m_has_net = true;
        // Stored even after a counter went backwards, so the next rate is measured from the lower
        // value.
        m_net_received = now.net_received;
        m_net_sent = now.net_sent;
        m_net_ms = now_ms;
    }
    m_has_previous = true;
    return r;
}

CounterSampler &shared_sampler()
{
    static CounterSampler sampler;
    return sampler;
}

QString format_rate(double kib)
{
    // The unit is chosen before rounding: 1536 gives "2M/s", but 1023.6 still gives "1024K/s".
    if (kib >= 1048576.0)
        return QString::number(kib / 1048576.0, 'f', 1) + QStringLiteral("G/s");
    if (kib >= 1024.0)
        return QString::number(std::llround(kib / 1024.0)) + QStringLiteral("M/s");
    return QString::number(std::llround(kib)) + QStringLiteral("K/s");
}

QString format_gib(double gib)
{
    // The switch comes at 1000 but the divisor is 1024, so 1000 GiB reads "1.0T".
    if (gib >= 1000.0) {
        return QString::number(gib / 1024.0, 'f', 1) + QStringLiteral("T");
    }
    return QString::number(std::llround(gib)) + QStringLiteral("G");
}

QString uptime_text(qint64 s)
{
    s = qMax<qint64>(0, s);
    return QStringLiteral("运行 %1天%2时%3分").arg(s / 86400).arg((s % 86400) / 3600).arg((s % 3600) / 60);
}

QString mini_bar_text(const MonitorReading &r)
{
    // The minimum field widths pad short values on the left, which limits shifting as figures
    // change.
    return QStringLiteral("CPU %1%  |  RAM %2%  |  %3 %4/%5  |  ↓%6  ↑%7")
        .arg(r.cpu_percent, 3)
        .arg(r.memory_percent, 3)
        .arg(system_disk_short(), format_gib(r.disk_used_gib), format_gib(r.disk_total_gib))
        .arg(format_rate(r.down_kib), 8)
        .arg(format_rate(r.up_kib), 8);
}

QPoint mini_bar_position(const QRect &available, bool left_corner)
{
    // QRect::right()/bottom() are the last pixel; the offsets are measured from the area's edge.
    const int right = available.x() + available.width();
    const int bottom = available.y() + available.height();
    // 406 is the bar's 400 width plus a 6 pixel margin; 40 leaves 12 pixels below its 28 height. A
    // 1920 × 1040 area at the origin gives (1514, 1000) on the right.
    return QPoint(left_corner ? available.x() + 6 : right - 406, bottom - 40);
}

QString system_disk_label()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C盘");
#else
    return QStringLiteral("系统盘");
#endif
}

QString system_disk_short()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:");
#else
    return QStringLiteral("/:");
#endif
}

} // namespace vexlo
