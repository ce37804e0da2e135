// The system monitor widget, its desktop bar and its report.
#include "system_monitor_widget.h"

#include "ui/elided_label.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace vexlo {

// Shows processor, memory, disk, network and uptime figures on a card and in a floating bar, and
// writes a one-off text report. The card and the bar work alike: a timer calls
// CounterReader::request, the counters are read on a pool thread, and ready brings them back to
// the GUI thread. There they pass through shared_sampler(), which turns raw counters into a
// MonitorReading, and show_reading puts that on the labels. Both views feed the same sampler. The
// report goes round this path and reads the counters itself.
CounterReader::CounterReader(QObject *parent) : QObject(parent)
{
    // The watcher signals in the thread it lives in, so ready and the slots behind it run on the
    // owner's thread and may touch widgets without locking.
    connect(&m_watcher, &QFutureWatcherBase::finished, this, [this] { emit ready(m_watcher.result()); });
}

void CounterReader::request()
{
    // A request made during a slow read is dropped, not queued. Calling setFuture now would
    // replace the future being watched and lose its result.
    if (m_watcher.isRunning())
        return;
    // The task holds nothing of this object, so a widget destroyed meanwhile only drops the result.
    m_watcher.setFuture(QtConcurrent::run([] { return platform::current().read_system_counters(); }));
}

namespace {
// Turns null by itself when the bar is destroyed, which matters because a bar deletes itself on
// closing and nobody resets this pointer.
QPointer<MiniBar> g_mini_bar;

// Time stamp for sampler updates. The card and the bar must use the same time base, since they
// feed one sampler.
qint64 now_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The labels are held as QLabel pointers and QLabel::setText is not virtual, so a plain call would
// bypass ElidedLabel. The cast finds the real type and hands it the full text.
void set_text(QLabel *label, const QString &text)
{
    if (auto *elided = qobject_cast<ElidedLabel *>(label))
        elided->set_full_text(text);
    else
        label->setText(text);
}
} // namespace

MiniBar::MiniBar(bool left_corner)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    // Leaves the window itself unpainted, so only the label's rounded, half-transparent background
    // shows.
    setAttribute(Qt::WA_TranslucentBackground);
    // close() therefore destroys the bar, and g_mini_bar turns null with it. A pointer to the bar
    // must not be kept beyond a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(400, 28);
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setStyleSheet(
        QStringLiteral("QLabel { color: white; font: bold 13px Consolas; background: rgba(0, 0, "
                       "0, 140); border-radius: 5px; padding: 4px 14px; }"));
    lay->addWidget(m_label);
    // Without a screen there is no geometry to work from, and the bar stays where the window
    // system puts it.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(mini_bar_position(screen->availableGeometry(), left_corner));
    m_reader = new CounterReader(this);
    // The lambda uses m_timer, which is created only below. That works because ready arrives
    // through the event loop, after the constructor has finished.
    connect(m_reader, &CounterReader::ready, this, [this](const platform::SystemCounters &c) {
        // A read may still be running when a double click stops the timer. Its late result is
        // dropped, so it neither changes the hidden bar nor advances the shared sampler.
        if (m_timer->isActive())
            show_reading(shared_sampler().update(c, now_ms()));
    });
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, m_reader, &CounterReader::request);
    m_timer->start();
    // The first read starts now; otherwise the bar would stay empty until the timer's first second
    // is over.
    m_reader->request();
    // The bar has no parent; it goes with the application.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
}

// The timer runs from construction until a double click stops it, so its state tells whether the
// bar is live.
bool MiniBar::updating() const
{
    return m_timer->isActive();
}

void MiniBar::show_reading(const MonitorReading &r)
{
    m_label->setText(mini_bar_text(r));
}

// Remembers where inside the window the button went down. With the bar at (1000, 700) and a press
// at (1050, 710) the offset is (50, 10); moving the pointer to (1100, 730) then puts the bar at
// (1050, 720).
void MiniBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_drag_offset = event->globalPos() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void MiniBar::mouseMoveEvent(QMouseEvent *event)
{
    // A move event reports no single button, so the held ones are tested with buttons(), not
    // button().
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPos() - m_drag_offset);
    QWidget::mouseMoveEvent(event);
}

// Puts the bar away without closing it: the object lives on and current_mini_bar still returns it,
// with updating() false. The next show_mini_bar closes it and builds a new one.
void MiniBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_timer->stop();
    hide();
    QWidget::mouseDoubleClickEvent(event);
}

// close() takes the old bar off the screen at once, but the object is destroyed later by the event
// loop. Overwriting the pointer straight after keeps current_mini_bar from returning the dying
// bar.
MiniBar *show_mini_bar(bool left_corner)
{
    if (g_mini_bar)
        g_mini_bar->close(); // deletes itself
    g_mini_bar = new MiniBar(left_corner);
    g_mini_bar->show();
    return g_mini_bar;
}

// Null before the first bar is shown and after a closed one has been destroyed.
MiniBar *current_mini_bar()
{
    return g_mini_bar;
}

MiniBarDialog::MiniBarDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("桌面监控条"));
    setFixedSize(220, 100);
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto *lay = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("位置："), this));
    auto *right = new QRadioButton(QStringLiteral("右下角"), this);
    // The two radio buttons share a parent and so exclude each other. Only the left one needs to
    // be remembered: unchecked means the right corner.
    right->setChecked(true);
    m_left = new QRadioButton(QStringLiteral("左下角"), this);
    row->addWidget(right);
    row->addWidget(m_left);
    lay->addLayout(row);
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    lay->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Closing the dialog either way shows the bar.
    connect(this, &QDialog::finished, this, [this] { show_mini_bar(m_left->isChecked()); });
}

// Reads the counters on the calling thread, so the caller waits for the result. Sections without
// data are left out, heading included.
QString system_report_text()
{
    const QString rule(50, QLatin1Char('='));
    platform::Platform &p = platform::current();
    const platform::SystemCounters c = p.read_system_counters();
    QStringList lines;
    lines << rule << QStringLiteral("【操作系统】");
    lines << QStringLiteral("  名称: %1").arg(QSysInfo::prettyProductName());
    lines << QStringLiteral("  版本: %1 %2 — 主机: %3")
                 .arg(QSysInfo::kernelType(), QSysInfo::kernelVersion(), QSysInfo::machineHostName());
    // Splits the seconds by remainders: 200000 s is 2 days (172800), then 27200 s left give 7
    // hours, and 2000 s past the full hour give 33 minutes.
    const qint64 s = c.uptime_seconds;
    lines << QStringLiteral("  运行时间: %1天%2时%3分")
                 .arg(s / 86400)
                 .arg((s % 86400) / 3600)
                 .arg((s % 3600) / 60);
    lines << QString() << QStringLiteral("【处理器】");
    lines << QStringLiteral("  架构: %1 | 逻辑核心: %2")
                 .arg(QSysInfo::currentCpuArchitecture())
                 .arg(QThread::idealThreadCount());
    // When the memory query failed its figures mean nothing, so the section is skipped rather than
    // printed with them.
    if (c.memory_ok) {
        lines << QString() << QStringLiteral("【内存】");
        lines << QStringLiteral("  总计: %1MB (~%2G)")
                     .arg(c.memory_total / 1048576)
                     .arg(c.memory_total / 1048576 / 1024);
    }
    const QList<platform::DiskUsage> disks = p.fixed_disks();
    if (!disks.isEmpty()) {
        lines << QString() << QStringLiteral("【硬盘】") << QStringLiteral("  分区使用情况:");
        for (const platform::DiskUsage &d : disks) {
            const double total = double(d.total) / GIB;
            // Free space is capped at the total, so used space cannot drop below zero when a drive
            // reports more free than total.
            const double used = double(d.total - qMin(d.free, d.total)) / GIB;
            // A drive of size zero gets 0%, which avoids dividing by zero. With 30 of 120 GiB
            // free, 90 are used and the line shows 75%.
            lines << QStringLiteral("  %1 已用%2/总量%3 (%4%)")
                         .arg(d.name, format_gib(used), format_gib(total))
                         .arg(d.total ? int(used / total * 100.0) : 0);
        }
    }
    if (QScreen *screen = QGuiApplication::primaryScreen())
        lines << QStringLiteral("\n【显示】%1x%2").arg(screen->size().width()).arg(screen->size().height());
    lines << QString() << rule;
    return lines.join(QLatin1Char('\n'));
}

// Builds the card first and starts the reading loop last, because counters_ready writes to every
// bar and value label made here.
void SystemMonitorWidget::init_ui()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(8, 6, 8, 6);
    lay->setSpacing(6);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("系统监控"), this);
    QFont f(QStringLiteral("Microsoft YaHei"), 13);
    f.setBold(true);
    title->setFont(f);
    title->setStyleSheet(QStringLiteral("color: #333;"));
    header->addWidget(title);
    header->addStretch();
    auto *bar_button = new QPushButton(QStringLiteral("⊞"), this);
    bar_button->setToolTip(QStringLiteral("桌面监控条"));
    bar_button->setStyleSheet(
        QStringLiteral("QPushButton { background: #4CAF50; color: white; border-radius: 3px; "
                       "padding: 1px 6px; }"));
    auto *info_button = new QPushButton(QStringLiteral("详情"), this);
    info_button->setToolTip(QStringLiteral("系统信息"));
    info_button->setStyleSheet(
        QStringLiteral("QPushButton { background: #FF9800; color: white; border-radius: "
                       "3px; padding: 1px 6px; }"));
    header->addWidget(bar_button);
    header->addWidget(info_button);
    lay->addLayout(header);

    QList<QLabel *> names;
    // Creates one line of name, bar and value, and returns the last two through the pointers it is
    // given. The name label goes into the list used below to align the lines.
    auto add_row = [&](const QString &name, const char *chunk, QProgressBar **bar, QLabel **value) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(name, this);
        names.append(label);
        *bar = new QProgressBar(this);
        (*bar)->setRange(0, 100);
        (*bar)->setValue(0);
        (*bar)->setTextVisible(false);
        (*bar)->setFixedHeight(10);
        // The bar takes what the name and the value leave; the value is shown whole when it can be.
        (*bar)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        (*bar)->setMinimumWidth(24);
        (*bar)->setStyleSheet(
            QStringLiteral("QProgressBar { background: #eee; border: none; border-radius: 5px; } "
                           "QProgressBar::chunk { background: %1; border-radius: 5px; }")
                .arg(QLatin1String(chunk)));
        // The value takes the room it needs from the bar, and ends in "…" when the card is too
        // narrow even for that.
        *value = new ElidedLabel(QStringLiteral("--"), this);
        row->addWidget(label);
        row->addWidget(*bar, 1);
        row->addWidget(*value);
        lay->addLayout(row);
    };
    add_row(QStringLiteral("CPU"), "#4CAF50", &m_cpu_bar, &m_cpu_value);
    add_row(QStringLiteral("内存"), "#2196F3", &m_mem_bar, &m_mem_value);
    add_row(system_disk_label(), "#FF9800", &m_disk_bar, &m_disk_value);
    // The three names share one width (the bars line up) that fits the longest of them.
    int name_width = 44;
    // 44 is the lower limit: names needing 28, 30 and 40 pixels all get 44, while 28, 30 and 61
    // give 61.
    for (QLabel *l : qAsConst(names))
        name_width = std::max(name_width, l->sizeHint().width());
    for (QLabel *l : qAsConst(names))
        l->setFixedWidth(name_width);

    auto *net = new QHBoxLayout;
    m_down = new ElidedLabel(QStringLiteral("↓ --"), this);
    m_down->setStyleSheet(QStringLiteral("color: #4CAF50;"));
    m_up = new ElidedLabel(QStringLiteral("↑ --"), this);
    m_up->setStyleSheet(QStringLiteral("color: #f44336;"));
    net->addWidget(m_down);
    net->addWidget(m_up);
    lay->addLayout(net);
    m_uptime = new ElidedLabel(QStringLiteral("运行: --"), this);
    m_uptime->setStyleSheet(QStringLiteral("color: #999;"));
    lay->addWidget(m_uptime);
    lay->addStretch();

    m_reader = new CounterReader(this);
    connect(m_reader, &CounterReader::ready, this, &SystemMonitorWidget::counters_ready);
    m_timer = new QTimer(this);
    m_timer->setInterval(1500);
    connect(m_timer, &QTimer::timeout, m_reader, &CounterReader::request);
    connect(bar_button, &QPushButton::clicked, this, &SystemMonitorWidget::open_mini_bar_dialog);
    connect(info_button, &QPushButton::clicked, this, &SystemMonitorWidget::open_report);
    m_timer->start();
    // Starts the first read without waiting 1.5 s for the timer.
    m_reader->request();
}

void SystemMonitorWidget::counters_ready(const platform::SystemCounters &c)
{
    // Must be asked before update, which makes this sample the previous one. If the bar has
    // already fed the shared sampler, no quick second read is needed.
    const bool priming = !shared_sampler().has_previous();
    show_reading(shared_sampler().update(c, now_ms()));
    // Loads and rates need two samples; the first one only primes them, so take the next soon
    // rather than showing zeros for a whole period.
    if (priming)
        QTimer::singleShot(300, m_reader, &CounterReader::request);
}

// QProgressBar ignores a value outside its range, so a percentage must lie in 0 to 100 or the bar
// keeps its old length.
void SystemMonitorWidget::show_reading(const MonitorReading &r)
{
    m_cpu_bar->setValue(r.cpu_percent);
    set_text(m_cpu_value, QStringLiteral("CPU %1%").arg(r.cpu_percent));
    m_mem_bar->setValue(r.memory_percent);
    set_text(m_mem_value, 
        QStringLiteral("RAM %1/%2G").arg(r.memory_used_gib, 0, 'f', 1).arg(r.memory_total_gib, 0, 'f', 1));
    m_disk_bar->setValue(r.disk_percent);
    set_text(m_disk_value, format_gib(r.disk_used_gib) + QLatin1Char('/') + format_gib(r.disk_total_gib));
    set_text(m_down, QStringLiteral("↓ ") + format_rate(r.down_kib));
    set_text(m_up, QStringLiteral("↑ ") + format_rate(r.up_kib));
    set_text(m_uptime, uptime_text(r.uptime_seconds));
}

// open() returns at once, and the dialog deletes itself after closing. Deletion is deferred, so
// the finished handler can still read the radio button.
MiniBarDialog *SystemMonitorWidget::open_mini_bar_dialog()
{
    auto *d = new MiniBarDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
    return d;
}

// The text is built once when the window opens; newer figures need a new report.
QDialog *SystemMonitorWidget::open_report()
{
    auto *d = new QDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(QStringLiteral("系统信息"));
    d->resize(560, 550);
    d->setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto *lay = new QVBoxLayout(d);
    auto *text = new QPlainTextEdit(system_report_text(), d);
    text->setReadOnly(true);
    text->setFont(QFont(QStringLiteral("Consolas"), 11));
    text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #fafafa; }"));
    lay->addWidget(text);
    auto *close = new QPushButton(QStringLiteral("关闭"), d);
    lay->addWidget(close, 0, Qt::AlignRight);
    connect(close, &QPushButton::clicked, d, &QDialog::accept);
    d->open();
    return d;
}

} // namespace vexlo
