// "sysmonitor": CPU load, memory, system drive, network rates and uptime, refreshed every 1.5 s,
// with a floating desktop bar of the same figures and a system report. Counters are read off the
// GUI thread; the widget stores no settings.
#pragma once

#include "home/base_content_widget.h"
#include "system_monitor.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QPointer>

class QLabel;
class QProgressBar;
class QRadioButton;
class QTimer;

namespace vexlo {

// Reads the counters on a worker thread and hands them over on the owner's thread. A new read is
// not started while one is running.
class CounterReader : public QObject
{
    Q_OBJECT
public:
    explicit CounterReader(QObject *parent = nullptr);
    void request();

signals:
    void ready(const platform::SystemCounters &counters);

private:
    QFutureWatcher<platform::SystemCounters> m_watcher;
};

// The floating, always-on-top desktop bar. At most one per process (show_mini_bar replaces it); it
// outlives the widget that opened it.
class MiniBar : public QWidget
{
    Q_OBJECT
public:
    explicit MiniBar(bool left_corner);
    QLabel *label() const { return m_label; }
    bool updating() const;
    void show_reading(const MonitorReading &r);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QLabel *m_label = nullptr;
    QTimer *m_timer = nullptr;
    CounterReader *m_reader = nullptr;
    QPoint m_drag_offset;
};

// Shows a new desktop bar at the chosen corner, closing the previous one.
MiniBar *show_mini_bar(bool left_corner);
MiniBar *current_mini_bar();

// "桌面监控条": picks the corner; the bar appears when the dialog closes, however it closes.
class MiniBarDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MiniBarDialog(QWidget *parent = nullptr);
    QRadioButton *left_button() const { return m_left; }

private:
    QRadioButton *m_left = nullptr;
};

// Builds the system report from the platform's counters and Qt's system information.
QString system_report_text();

class SystemMonitorWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "sysmonitor";
    static constexpr const char *DISPLAY_NAME = "⚡ 系统监控";
    static constexpr const char *ICON = "⚡";

    using BaseContentWidget::BaseContentWidget;

    QProgressBar *cpu_bar() const { return m_cpu_bar; }
    QProgressBar *memory_bar() const { return m_mem_bar; }
    QProgressBar *disk_bar() const { return m_disk_bar; }
    QLabel *cpu_label() const { return m_cpu_value; }
    QLabel *memory_label() const { return m_mem_value; }
    QLabel *disk_label() const { return m_disk_value; }
    QLabel *down_label() const { return m_down; }
    QLabel *up_label() const { return m_up; }
    QLabel *uptime_label() const { return m_uptime; }
    QTimer *timer() const { return m_timer; }
    void show_reading(const MonitorReading &r);
    MiniBarDialog *open_mini_bar_dialog();
    QDialog *open_report();

protected:
    void init_ui() override;

private:
    void counters_ready(const platform::SystemCounters &c);

    QProgressBar *m_cpu_bar = nullptr;
    QProgressBar *m_mem_bar = nullptr;
    QProgressBar *m_disk_bar = nullptr;
    QLabel *m_cpu_value = nullptr;
    QLabel *m_mem_value = nullptr;
    QLabel *m_disk_value = nullptr;
    QLabel *m_down = nullptr;
    QLabel *m_up = nullptr;
    QLabel *m_uptime = nullptr;
    QTimer *m_timer = nullptr;
    CounterReader *m_reader = nullptr;
};

} // namespace vexlo
