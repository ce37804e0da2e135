// System monitor: the Linux counter files parsed from fixture text, rates and loads from two
// snapshots, the texts, the widget and desktop bar on a fake platform, and the real counters.
#include "home/widget_registry.h"
#include "platform/fake_platform.h"
#include "tools/system_monitor.h"
#include "tools/system_monitor_widget.h"
#include "tools/tool_widgets.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/statvfs.h>
#endif

using namespace vexlo;
namespace lc = vexlo::platform::linux_counters;

// The slots go from the inside out: parsers on fixed text, the sampler on hand-made counters with
// the time passed in, the widget on a fake platform, and finally the real machine, where just
// relations between values can be checked.
class TestSystemMonitor : public QObject
{
    Q_OBJECT
private slots:
    // Idle is the idle field plus I/O wait: 800 + 20 = 820. The total adds the first eight fields,
    // 100 + 5 + 50 + 800 + 20 + 3 + 2 + 10 = 990, and leaves out the guest time of 7, which the
    // kernel has already counted as user time. A line with four fields has no I/O wait, so 80 of
    // 100 is idle.
    void proc_stat_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint64>("expected_idle");
        QTest::addColumn<quint64>("expected_total");
        QTest::newRow("modern") << QByteArray(
                                       "cpu  100 5 50 800 20 3 2 10 7 0\ncpu0 50 2 25 400 10 1 1 5 0 0\n")
                                << true << quint64(820) << quint64(990);
        QTest::newRow("old kernel, four fields")
            << QByteArray("cpu 10 0 10 80\n") << true << quint64(80) << quint64(100);
        // "cpu0" must not be mistaken for the summary line "cpu", or the load of one core would
        // pass for that of the whole machine.
        QTest::newRow("only per-cpu lines")
            << QByteArray("cpu0 1 2 3 4\n") << false << quint64(0) << quint64(0);
        QTest::newRow("garbage") << QByteArray("cpu  a b c d e\n") << false << quint64(0) << quint64(0);
        QTest::newRow("empty") << QByteArray() << false << quint64(0) << quint64(0);
    }
    void proc_stat()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(quint64, expected_idle);
        QFETCH(quint64, expected_total);
        quint64 idle = 0;
        quint64 total = 0;
        QCOMPARE(lc::parse_proc_stat(text, &idle, &total), ok);
        // The outputs are compared after a success; what they hold after a failed parse is left
        // open.
        if (ok) {
            QCOMPARE(idle, expected_idle);
            QCOMPARE(total, expected_total);
        }
    }

    // The file counts in units of 1024 bytes while the parser returns bytes, hence the factor. The
    // quint64 cast comes before the multiplication because 16000000 × 1024 does not fit in 32
    // bits.
    void meminfo_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("available");
        QTest::newRow("with MemAvailable")
            << QByteArray(
                   "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    8000000 kB\n"
                   "Buffers:          200000 kB\nCached:          3000000 kB\n")
            << true << quint64(16000000) * 1024 << quint64(8000000) * 1024;
        // Without MemAvailable the value is estimated as free + buffers + cached: 100 + 50 + 250 =
        // 400. In the first row the same sum would be 4200000, so the expected 8000000 shows that
        // MemAvailable takes precedence.
        QTest::newRow("old kernel")
            << QByteArray("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 250 kB\n") << true
            << quint64(1000) * 1024 << quint64(400) * 1024;
        QTest::newRow("no total") << QByteArray("MemFree: 100 kB\n") << false << quint64(0) << quint64(0);
    }
    void meminfo()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(quint64, total);
        QFETCH(quint64, available);
        quint64 t = 0;
        quint64 a = 0;
        QCOMPARE(lc::parse_meminfo(text, &t, &a), ok);
        if (ok) {
            QCOMPARE(t, total);
            QCOMPARE(a, available);
        }
    }

    // Adds up the adapters and leaves out loopback, whose traffic stays inside the machine: 1000 +
    // 300 received and 2000 + 400 sent. Sent bytes are the ninth number after the colon. The eth0
    // line has no space behind its colon, so splitting at blanks alone would join the name and the
    // first counter.
    void net_dev()
    {
        const QByteArray text =
            "Inter-|   Receive                                                |  Transmit\n"
            " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop "
            "fifo "
            "colls carrier compressed\n"
            "    lo: 9999999    100    0    0    0     0          0         0  9999999     100    0    0    "
            "0     0 "
            "      0          0\n"
            "  eth0:1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n"
            "wlan0: 300    3    0    0    0     0          0         0      400       4    0    0    0     0 "
            "      "
            "0          0\n";
        quint64 rx = 0;
        quint64 tx = 0;
        QVERIFY(lc::parse_net_dev(text, &rx, &tx));
        QCOMPARE(rx, quint64(1300));
        QCOMPARE(tx, quint64(2400));
        // Text without any adapter line is reported as a failure, which keeps it distinct from
        // adapters with no traffic.
        QVERIFY(!lc::parse_net_dev(QByteArray(), &rx, &tx));
    }

    void uptime_and_mounts()
    {
        // Fractions of a second are cut off, and -1 marks unreadable text, since 0 would be a
        // valid uptime.
        QCOMPARE(lc::parse_uptime("90061.57 12345.00\n"), qint64(90061));
        QCOMPARE(lc::parse_uptime("nonsense"), qint64(-1));
        // Two entries should remain. sysfs and tmpfs have no disk behind them, the loop device is
        // an image file, and the second mount of /dev/sda2 would count the same disk twice. The
        // kernel writes a space in a path as the octal escape \040, which has to be decoded before
        // the path can be used.
        const QByteArray mounts = "sysfs /sys sysfs rw 0 0\n"
                                  "/dev/sda2 / ext4 rw,relatime 0 0\n"
                                  "/dev/sda2 /var/lib/docker ext4 rw 0 0\n"
                                  "/dev/loop0 /snap/core squashfs ro 0 0\n"
                                  "tmpfs /tmp tmpfs rw 0 0\n"
                                  "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n";
        QCOMPARE(lc::parse_disk_mounts(mounts),
                 (QStringList{QStringLiteral("/"), QStringLiteral("/media/My Disk")}));
    }

    // The formatting functions run while the rows are built, so texts() merely compares two
    // strings.
    void texts_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1536 KiB/s") << format_rate(1536) << QStringLiteral("2M/s");
        QTest::newRow("1048576 KiB/s") << format_rate(1048576) << QStringLiteral("1.0G/s");
        QTest::newRow("500 KiB/s") << format_rate(500) << QStringLiteral("500K/s");
        // The unit is chosen before rounding: 1023.6 is below 1024, stays in K and then rounds to
        // 1024K.
        QTest::newRow("1023.6 KiB/s") << format_rate(1023.6) << QStringLiteral("1024K/s");
        QTest::newRow("999 GiB") << format_gib(999) << QStringLiteral("999G");
        // The step to T comes at 1000, not 1024, which keeps the number to three digits; the
        // division is still by 1024, so 1000 / 1024 = 0.98 is shown as 1.0T.
        QTest::newRow("1000 GiB") << format_gib(1000) << QStringLiteral("1.0T");
        QTest::newRow("1862.5 GiB") << format_gib(1862.5) << QStringLiteral("1.8T");
        // 90061 s is 86400 + 3600 + 60 + 1, one of each unit. The leftover seconds are dropped,
        // which is why 59 s reads as zero minutes.
        QTest::newRow("uptime") << uptime_text(90061) << QStringLiteral("运行 1天1时1分");
        QTest::newRow("uptime zero") << uptime_text(59) << QStringLiteral("运行 0天0时0分");
    }
    void texts()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // Feeds one CounterSampler a series of snapshots. The second argument of update() is the time
    // in milliseconds, so the rates are exact and no waiting is needed. The order of the calls
    // matters, because each result depends on the samples kept from earlier ones.
    void sampler()
    {
        platform::SystemCounters c;
        c.cpu_ok = c.memory_ok = c.network_ok = true;
        c.cpu_idle = 1000;
        c.cpu_total = 2000;
        // 8 GiB with 2 GiB available gives 6 GiB used. The shift is done in quint64 because these
        // sizes overflow a 32-bit integer.
        c.memory_total = quint64(8) << 30;
        c.memory_available = quint64(2) << 30;
        c.memory_load = 75;
        // The values are name, total and free: 1000 − 250 = 750 GiB used, or 75 percent.
        c.system_disk = platform::DiskUsage{QStringLiteral("C:"), quint64(1000) << 30, quint64(250) << 30};
        c.net_received = 1 << 20;
        c.net_sent = 1 << 20;
        c.uptime_seconds = 90061;
        CounterSampler s;
        MonitorReading r = s.update(c, 10000);
        QCOMPARE(r.cpu_percent, 0); // the first sample has nothing to compare with
        QCOMPARE(r.down_kib, 0.0);
        QCOMPARE(r.up_kib, 0.0);
        QCOMPARE(r.memory_percent, 75);
        QCOMPARE(r.memory_used_gib, 6.0);
        QCOMPARE(r.disk_percent, 75);
        QCOMPARE(format_gib(r.disk_used_gib) + QLatin1Char('/') + format_gib(r.disk_total_gib),
                 QStringLiteral("750G/1.0T"));

        // 2 s later: 25 of 100 ticks idle, 2048 KiB in, 1024 KiB out.
        c.cpu_idle += 25;
        c.cpu_total += 100;
        c.net_received += 2048 * 1024;
        c.net_sent += 1024 * 1024;
        r = s.update(c, 12000);
        // The busy share is (100 − 25) / 100. The rates divide by the 2 s between the samples:
        // 2048 / 2 = 1024 and 1024 / 2 = 512.
        QCOMPARE(r.cpu_percent, 75);
        QCOMPARE(r.down_kib, 1024.0);
        QCOMPARE(r.up_kib, 512.0);

        // A failed network read gives zeros and leaves the sample: the next rate spans 4 s.
        platform::SystemCounters failed = c;
        failed.network_ok = false;
        r = s.update(failed, 14000);
        QCOMPARE(r.down_kib, 0.0);
        // 4096 KiB over the 4 s since the sample at 12000 is 1024 KiB/s. Had the failed read at
        // 14000 become the new base, the result would be 2048.
        c.net_received += 4096 * 1024;
        r = s.update(c, 16000);
        QCOMPARE(r.down_kib, 1024.0);

        // Counters that went backwards (an adapter removed) read as no traffic, never negative.
        c.net_received = 1000;
        c.cpu_idle -= 1; // and a CPU count that went back keeps the last load
        // The counters are unsigned, so a plain subtraction would wrap round to a huge rate.
        // cpu_total has not moved since the previous sample either, which leaves no ticks to
        // divide by.
        r = s.update(c, 17000);
        QCOMPARE(r.down_kib, 0.0);
        QCOMPARE(r.cpu_percent, 75);
    }

    void mini_bar_text_and_place()
    {
        MonitorReading r;
        r.cpu_percent = 7;
        r.memory_percent = 42;
        r.disk_used_gib = 120;
        r.disk_total_gib = 1862.5;
        r.down_kib = 1536;
        r.up_kib = 3;
        // Numbers are padded on the left, percentages to three characters and rates to seven, so
        // the columns keep their places while values change. The disk name is filled in at run
        // time because it depends on the platform.
        QCOMPARE(mini_bar_text(r),
                 QStringLiteral("CPU   7%  |  RAM  42%  |  %1 120G/1.8T  |  ↓    2M/s  ↑    3K/s")
                     .arg(system_disk_short()));
        const QRect area(0, 0, 1920, 1040);
        // Both corners sit 40 px above the lower edge: 1040 − 40 = 1000. On the right, 1920 − 1514
        // = 406 px remain, the same 6 px margin plus 400 px for the bar.
        QCOMPARE(mini_bar_position(area, true), QPoint(6, 1000));
        QCOMPARE(mini_bar_position(area, false), QPoint(1514, 1000));
    }

    // Runs the widget and the desktop bar on counters the test can change at will. The fake has to
    // be installed before the widget is created, since the first sample may be taken soon
    // afterwards.
    void widget_on_fake_platform()
    {
        platform::FakePlatform fake;
        fake.counters.cpu_ok = fake.counters.memory_ok = fake.counters.network_ok = true;
        fake.counters.cpu_idle = 500;
        fake.counters.cpu_total = 1000;
        fake.counters.memory_total = quint64(16) << 30;
        fake.counters.memory_available = quint64(4) << 30;
        fake.counters.memory_load = 75;
        fake.counters.system_disk =
            platform::DiskUsage{QStringLiteral("C:"), quint64(500) << 30, quint64(400) << 30};
        fake.counters.uptime_seconds = 90061;
        platform::set_current(&fake);

        register_tool_widgets();
        auto rec = std::make_shared<WidgetRecord>();
        rec->id = QStringLiteral("w-5a5a5a5a");
        rec->type = QStringLiteral("sysmonitor");
        std::unique_ptr<BaseContentWidget> base(create_widget(rec));
        auto *w = qobject_cast<SystemMonitorWidget *>(base.get());
        QVERIFY(w);
        QCOMPARE(w->timer()->interval(), 1500);
        // The first reading arrives through the event loop, so this one check waits; the labels
        // and bars after it are filled from the same sample. Used memory is 16 − 4 = 12 GiB, and
        // 100 of 500 GiB of disk gives 20 percent.
        QTRY_COMPARE(w->uptime_label()->text(), QStringLiteral("运行 1天1时1分"));
        QCOMPARE(w->memory_label()->text(), QStringLiteral("RAM 12.0/16.0G"));
        QCOMPARE(w->memory_bar()->value(), 75);
        QCOMPARE(w->disk_label()->text(), QStringLiteral("100G/500G"));
        QCOMPARE(w->disk_bar()->value(), 20);
        // The priming sample is followed by a second one soon after, without waiting a period.
        fake.counters.cpu_idle += 10;
        // The counters are raised once the first sample is visible, so that sample is the base: 10
        // of 100 new ticks idle means 90 percent. The limit of 1200 ms is shorter than the 1500 ms
        // timer period, so a second sample that waited a full period would be too late.
        fake.counters.cpu_total += 100;
        QTRY_COMPARE_WITH_TIMEOUT(w->cpu_label()->text(), QStringLiteral("CPU 90%"), 1200);
        QCOMPARE(w->cpu_bar()->value(), 90);
        QVERIFY(w->down_label()->text().startsWith(QStringLiteral("↓ ")));
        QVERIFY(rec->settings.isEmpty());

        // The desktop bar: chosen corner, one per process, survives the widget, stops on double click.
        MiniBarDialog *d = w->open_mini_bar_dialog();
        d->left_button()->setChecked(true);
        d->accept();
        // QPointer turns null when the bar is deleted, which lets the test watch it being replaced
        // without touching freed memory.
        QPointer<MiniBar> first = current_mini_bar();
        QVERIFY(first);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Written with y() + height() because QRect::bottom() is one less than that sum.
        QCOMPARE(first->pos(), QPoint(area.x() + 6, area.y() + area.height() - 40));
        QTRY_VERIFY(first->label()->text().startsWith(QStringLiteral("CPU ")));
        w->open_mini_bar_dialog()->reject(); // closing without "确定" shows one as well
        // The old bar has to disappear once the new one is up; its deletion may be deferred, so
        // the check runs the event loop.
        QTRY_VERIFY(!first);
        QPointer<MiniBar> second = current_mini_bar();
        QVERIFY(second && second->isVisible());
        // Deletes the widget, after which w and d must not be used. The bar living on shows that
        // it is not a child of the widget.
        base.reset();
        QVERIFY(second);
        QTest::mouseDClick(second, Qt::LeftButton);
        // A double click hides the bar and stops its updates but does not delete it at once, so
        // its state can still be read here.
        QVERIFY(!second->isVisible());
        QVERIFY(!second->updating());
        second->deleteLater();
        // Waits for the bar to be really gone, so nothing is left to read the fake counters when
        // the platform is put back.
        QTRY_VERIFY(!second);
        // The fake is a local variable, so it must not stay installed after this function returns.
        platform::set_current(nullptr);
    }

    // The values differ from one machine to the next, so the checks are limited to relations that
    // must hold on a working system, such as a CPU total that does not go backwards between two
    // reads.
    void real_counters()
    {
        platform::Platform &p = platform::native();
        const platform::SystemCounters a = p.read_system_counters();
        QVERIFY(a.cpu_ok);
        QVERIFY(a.memory_ok);
        QVERIFY(a.memory_total > a.memory_available);
        QVERIFY(a.uptime_seconds > 0);
        QVERIFY(a.system_disk.total > 0);
        QThread::msleep(50);
        const platform::SystemCounters b = p.read_system_counters();
        QVERIFY(b.cpu_total >= a.cpu_total);
        // Used space is calculated as total − free in unsigned numbers, so free exceeding total
        // would give an absurdly large result.
        for (const platform::DiskUsage &d : p.fixed_disks())
            QVERIFY(d.total >= d.free);
#ifdef Q_OS_LINUX
        // "Used" is what df shows: every block not free, superuser reserve not counted as used.
        struct statvfs st;
        QCOMPARE(::statvfs("/", &st), 0);
        // f_bfree includes the blocks reserved for the superuser; f_bavail does not. With 100
        // blocks, 10 free and 5 of those reserved, used is 90, while f_bavail would make it 95.
        // Block counts are in units of f_frsize.
        const double df_used = double(st.f_blocks - st.f_bfree) * st.f_frsize;
        const double shown_used = double(a.system_disk.total - a.system_disk.free);
        // The two figures are read at different moments and other programs may write in between,
        // so a difference of up to 1 GiB is accepted.
        QVERIFY2(qAbs(shown_used - df_used) < double(quint64(1) << 30),
                 qPrintable(QStringLiteral("%1 against %2").arg(shown_used).arg(df_used)));
#endif
        // The report's contents depend on the machine, so just a section heading is looked for.
        QVERIFY(system_report_text().contains(QStringLiteral("【操作系统】")));
    }
};

// The widget test needs the application object created here, both for its windows and for the
// primary screen.
QTEST_MAIN(TestSystemMonitor)
#include "test_system_monitor.moc"
