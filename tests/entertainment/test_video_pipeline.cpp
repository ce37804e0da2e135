// The video pipeline: conversion against a fake ffmpeg (success; non-zero exit after writing
// output; an output that is no video; cancel; a cached result), one real conversion of a generated
// clip, the queues (fresh status, duplicates, retry, the stall watchdog killing a hung ffmpeg), and
// the converter widget's result: the user's own file beside the source (or in 用户视频) under the
// source's name, never replacing a file, never under its final name before it is complete, and
// out of reach of the cache clean-up.
#include "entertainment/game_cache.h"
#include "entertainment/thread_reaper.h"
#include "entertainment/video_converter_widget.h"
#include "entertainment/video_pipeline.h"
#include "shell/cache_maintenance.h"
#include "test_box.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace vexlo;
using namespace vexlo::games;

namespace {

// Records its arguments and its pid, then acts as FAKE_FFMPEG_MODE says. Called without "-progress"
// it is a probe and describes a four-second input.
const char *const FAKE_FFMPEG = R"(#!/bin/sh
echo "$*" >> "$FAKE_LOG"
out=""; progress=0
for a in "$@"; do out="$a"; [ "$a" = "-progress" ] && progress=1; done
out="${out#file:}"
if [ $progress = 0 ]; then
  echo "  Duration: 00:00:04.00, start: 0.000000, bitrate: 1 kb/s"
  if [ "$FAKE_FFMPEG_MODE" = "audio_only" ]; then echo "    Stream #0:0: Audio: aac"; else echo "    Stream #0:0: Video: h264, yuv420p, 320x240"; fi
  echo "At least one output file must be specified"
  exit 1
fi
echo $$ > "$FAKE_LOG.pid"
echo "  Duration: 00:00:04.00, start: 0.000000, bitrate: 1 kb/s"
case "$FAKE_FFMPEG_MODE" in
  success|audio_only)
    head -c 204800 /dev/zero > "$out"
    echo "out_time=00:00:02.000000"; echo "out_time=00:00:04.000000"; echo "progress=end"; exit 0 ;;
  fail_after_output)
    head -c 204800 /dev/zero > "$out"
    echo "out_time=00:00:02.000000"; echo "Error while decoding stream #0:0"; exit 1 ;;
  slow)
    head -c 1000 /dev/zero > "$out"
    i=0; while [ $i -lt 600 ]; do echo "out_time=00:00:01.000000"; sleep 0.05; i=$((i+1)); done; exit 0 ;;
  hang)
    exec sleep 60 ;;
esac
exit 2
)";

bool write_bytes(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray read_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below `dir`, relative, sorted.
QStringList files_below(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

bool process_alive(qint64 pid)
{
    return pid > 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

class TestVideoPipeline : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tools;
    QString m_log;
    std::unique_ptr<TestBox> m_box;
    PipelineEnv m_env;
    const QString ADDRESS = QStringLiteral("https://cms.example/v/index.m3u8");

    QStringList calls()
    {
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    qint64 last_pid()
    {
        QFile f(m_log + ".pid");
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : -1;
    }

private slots:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        QSKIP("the fake ffmpeg is a shell script");
#endif
        const QString fake = m_tools.filePath("ffmpeg");
        QFile f(fake);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(FAKE_FFMPEG);
        f.close();
        QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_log = m_tools.filePath("calls.log");
        qputenv("FAKE_LOG", m_log.toUtf8());
        set_ffmpeg_program(fake);
    }

    void init()
    {
        m_box = std::make_unique<TestBox>();
        m_env = PipelineEnv{m_box->path(), QStringLiteral("https://cms.example"), QString()};
        set_pipeline_env(m_env);
        QFile::remove(m_log);
        QFile::remove(m_log + ".pid");
    }
    void cleanup()
    {
        m_box.reset();
    }

    void cleanupTestCase()
    {
        join_abandoned_threads();
    }

    // The fake ffmpeg's outcomes. Success needs the exit status and an output that probes as a video.
    void convert_table_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("runs"); // conversion runs (copy, then h264)
        QTest::newRow("success") << "success" << true << 1;
        QTest::newRow("non-zero exit after output") << "fail_after_output" << false << 2;
        QTest::newRow("output is no video") << "audio_only" << false << 2;
    }
    void convert_table()
    {
        QFETCH(QString, mode);
        QFETCH(bool, ok);
        QFETCH(int, runs);
        qputenv("FAKE_FFMPEG_MODE", mode.toUtf8());
        QList<int> codes;
        const MediaOutcome r = convert_video(
            ADDRESS, false, nullptr, [&](int c) { codes << c; }, m_env);
        const QString target = converted_video_path(m_env.box_dir, ADDRESS);
        QCOMPARE(r.ok, ok);
        QCOMPARE(QFileInfo(target).isFile(), ok);
        QVERIFY(!QFile::exists(target + ".part"));
        int conversions = 0;
        for (const QString &c : calls())
            conversions += c.contains("-progress") ? 1 : 0;
        QCOMPARE(conversions, runs);
        if (ok) {
            QCOMPARE(r.path, target);
            QVERIFY(codes.contains(50)); // 2 s of 4 s, the duration read from ffmpeg's report
            QCOMPARE(codes.last(), PROGRESS_DONE);
            // The input went to ffmpeg as one argument after the allow-list.
            QVERIFY(calls().first().contains("-protocol_whitelist file,http,https,tcp,tls,crypto"));
            QVERIFY(calls().first().contains("-i " + ADDRESS));
        } else {
            QVERIFY2(r.error.startsWith(QStringLiteral("ffmpeg 转换失败: ")), qPrintable(r.error));
            QVERIFY(!codes.contains(PROGRESS_DONE));
        }
    }

    void cached_result_needs_no_ffmpeg()
    {
        const QString target = converted_video_path(m_env.box_dir, ADDRESS);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'x'));
        f.close();
        bool called = false;
        const MediaOutcome r = convert_video(
            ADDRESS, false, nullptr, [&](int) { called = true; }, m_env);
        QVERIFY(r.ok);
        QVERIFY(!called);
        QVERIFY(calls().isEmpty());
    }

    void refused_address()
    {
        const MediaOutcome r = convert_video(QStringLiteral("concat:/etc/passwd"), false, nullptr, {}, m_env);
        QVERIFY(!r.ok);
        QVERIFY(calls().isEmpty());
    }

    void cancel_deletes_part()
    {
        qputenv("FAKE_FFMPEG_MODE", "slow");
        std::atomic_bool cancel{false};
        std::atomic_int lines{0};
        MediaOutcome r;
        std::thread t([&] {
            r = convert_video(
                ADDRESS, true, &cancel, [&](int) { ++lines; }, m_env);
        });
        QVERIFY(QTest::qWaitFor([&] { return lines.load() > 5; }, 10000));
        const QString part = converted_video_path(m_env.box_dir, ADDRESS) + ".part";
        QVERIFY(QFile::exists(part));
        cancel = true;
        t.join();
        QVERIFY(r.cancelled);
        QCOMPARE(r.error, QStringLiteral("已取消"));
        QVERIFY(!QFile::exists(part));
        QVERIFY(QTest::qWaitFor([&] { return !process_alive(last_pid()); }, 5000));
    }

    // The converter's result is the user's file: beside a local source (or in 用户视频 for a link,
    // or in a picked folder unless that is a cache folder), named after the source, " (2)", " (3)"
    // on a clash, nothing replaced, and the cache clean-up neither lists nor deletes it.
    void converter_result_is_the_users_file_data()
    {
        QTest::addColumn<QString>("source");    // a file name made in the source folder, or a link
        QTest::addColumn<QStringList>("taken"); // files already in the output folder
        QTest::addColumn<QString>("chosen");    // "", "cache" (the trailer cache) or "other"
        QTest::addColumn<QString>("expected");  // "src/…", "videos/…" (用户视频) or "other/…"
        QTest::newRow("webm beside its source") << "我的旅行.webm" << QStringList{} << ""
                                                << "src/我的旅行.mp4";
        QTest::newRow("clash gets (2)") << "我的旅行.webm" << QStringList{"我的旅行.mp4"} << ""
                                        << "src/我的旅行 (2).mp4";
        QTest::newRow("two clashes get (3)") << "a.b.webm" << QStringList{"a.b.mp4", "a.b (2).mp4"} << ""
                                             << "src/a.b (3).mp4";
        QTest::newRow("an mp4 source is never replaced") << "clip.mp4" << QStringList{} << ""
                                                         << "src/clip (2).mp4";
        QTest::newRow("a playlist file") << "index.m3u8" << QStringList{} << ""
                                         << "src/index.mp4";
        QTest::newRow("a link goes to 用户视频")
            << "https://cms.example/v/%E9%A2%84%E5%91%8A.m3u8?t=1" << QStringList{} << ""
            << "videos/预告.mp4";
        QTest::newRow("a link's clash in 用户视频")
            << "https://cms.example/v/index.m3u8" << QStringList{"index.mp4"} << ""
            << "videos/index (2).mp4";
        QTest::newRow("a picked folder") << "x.webm" << QStringList{} << "other"
                                         << "other/x.mp4";
        QTest::newRow("a picked cache folder is not used") << "x.webm" << QStringList{} << "cache"
                                                           << "src/x.mp4";
    }
    void converter_result_is_the_users_file()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, taken);
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        qputenv("FAKE_FFMPEG_MODE", "success");
        QTemporaryDir src_dir;
        QTemporaryDir other_dir;
        const QString videos = m_box->file(QStringLiteral("用户视频"));
        const bool link = source.startsWith("https://");
        QString address = source;
        if (!link) {
            address = src_dir.filePath(source);
            QVERIFY(write_bytes(address, "source video"));
        }
        const QString out_dir = expected.startsWith("src/")     ? src_dir.path()
                                : expected.startsWith("other/") ? other_dir.path()
                                                                : videos;
        for (const QString &t : taken)
            QVERIFY(write_bytes(out_dir + "/" + t, "the user's older file " + t.toUtf8()));
        const QString picked = chosen == "cache"   ? video_cache_dir(m_box->path())
                               : chosen == "other" ? other_dir.path()
                                                   : QString();
        const QString expected_path = out_dir + "/" + expected.section('/', 1);

        ConvertWorker w(address, false, picked);
        QSignalSpy done(&w, &ConvertWorker::done);
        QSignalSpy failed(&w, &ConvertWorker::failed);
        w.start();
        QVERIFY(QTest::qWaitFor([&] { return !done.isEmpty() || !failed.isEmpty(); }, 15000));
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
        QCOMPARE(done.first().first().toString(), expected_path);
        QCOMPARE(QFileInfo(expected_path).size(), qint64(204800));

        // Nothing replaced, and nothing but the result added (no temporary or ".part" file left).
        for (const QString &t : taken)
            QCOMPARE(read_bytes(out_dir + "/" + t), "the user's older file " + t.toUtf8());
        QStringList want = taken;
        want << expected.section('/', 1);
        if (!link && out_dir == src_dir.path())
            want << source;
        want.sort();
        QCOMPARE(files_below(out_dir), want);

        // Not in a cache, and the clean-up (everything, then videos only) leaves it alone.
        QVERIFY(files_below(video_cache_dir(m_box->path())).isEmpty());
        for (const CacheFile &f : collect_clearable_files(m_box->path()))
            QVERIFY2(f.path != expected_path, qPrintable(f.path));
        delete_cache_files(collect_clearable_files(m_box->path()), true);
        delete_cache_files(collect_clearable_files(m_box->path()), false);
        QVERIFY(QFileInfo(expected_path).isFile());
    }

    // A conversion that fails, or is stopped half-way, leaves nothing under the final name and no
    // temporary file beside the user's source.
    void converter_leaves_no_half_file_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("ffmpeg fails after writing") << "fail_after_output" << false;
        QTest::newRow("stopped while converting") << "slow" << true;
    }
    void converter_leaves_no_half_file()
    {
        QFETCH(QString, mode);
        QFETCH(bool, cancel);
        qputenv("FAKE_FFMPEG_MODE", mode.toUtf8());
        QTemporaryDir src_dir;
        const QString source = src_dir.filePath("movie.webm");
        QVERIFY(write_bytes(source, "source video"));
        const QString final_path = src_dir.filePath("movie.mp4");
        auto *w = new ConvertWorker(source, true, QString());
        QSignalSpy failed(w, &ConvertWorker::failed);
        QSignalSpy progress(w, &ConvertWorker::progress);
        w->start();
        if (cancel) {
            // Half-way: data is being written, but not under the name the user looks for.
            QVERIFY(QTest::qWaitFor([&] { return progress.size() > 5; }, 10000));
            QCOMPARE(files_below(src_dir.path()).size(), 2);
            QVERIFY(!QFile::exists(final_path));
            delete w; // cancels and lets the job end on its own
            w = nullptr;
            QVERIFY(QTest::qWaitFor([&] { return !process_alive(last_pid()); }, 5000));
            QVERIFY(QTest::qWaitFor([&] { return files_below(src_dir.path()).size() == 1; }, 5000));
        } else {
            QVERIFY(failed.wait(15000));
            delete w;
        }
        QCOMPARE(files_below(src_dir.path()), QStringList{"movie.webm"});
        QVERIFY(files_below(m_box->file(QStringLiteral("用户视频"))).isEmpty());
    }

    // The name part of a result: the source's name without its extension, made safe for every file
    // system.
    void converter_output_stem_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("stem");
        QTest::newRow("link") << "https://h.example/a/b/Trailer.m3u8?sig=1#x"
                              << "Trailer";
        QTest::newRow("encoded link") << "https://h.example/%E6%B8%B8%E6%88%8F.webm"
                                      << "游戏";
        QTest::newRow("link without a name") << "https://h.example/"
                                             << "video";
        QTest::newRow("forbidden characters") << "https://h.example/a%3Ab%2A%3F%22%3C%3E%7C.webm"
                                              << "ab";
        QTest::newRow("hidden and dot names") << "https://h.example/..%2E.webm"
                                              << "video";
        QTest::newRow("leading dots and trailing blanks") << "https://h.example/.x%20%20.webm"
                                                          << "x";
        QTest::newRow("reserved name on Windows") << "https://h.example/con.webm"
                                                  << "con_";
    }
    void converter_output_stem()
    {
        QFETCH(QString, source);
        QFETCH(QString, stem);
        QCOMPARE(convert_output_stem(source), stem);
    }

    void converter_long_names_fit()
    {
        const QString name = QString(300, QChar(0x6587)); // 300 CJK characters, 900 bytes
        const QString stem =
            convert_output_stem(QStringLiteral("https://h.example/") +
                                QString::fromLatin1(QUrl::toPercentEncoding(name)) + ".webm");
        QVERIFY(stem.toUtf8().size() <= 200);
        QVERIFY(name.startsWith(stem));
        QVERIFY((stem + " (999).mp4").toUtf8().size() <= 255);
    }

    // A source whose folder cannot be written gets its result in 用户视频.
    void converter_unwritable_source_folder()
    {
#ifdef Q_OS_UNIX
        if (::geteuid() == 0)
            QSKIP("the superuser can write into every folder");
#endif
        QTemporaryDir src_dir;
        const QString source = src_dir.filePath("ro.webm");
        QVERIFY(write_bytes(source, "source video"));
        QFile::setPermissions(src_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QString dir = convert_output_dir(source, QString(), m_box->path());
        QFile::setPermissions(src_dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(dir, m_box->file(QStringLiteral("用户视频")));
        QCOMPARE(convert_output_dir(source, QString(), m_box->path()), src_dir.path());
    }

    void fresh_queue_status()
    {
        VideoQueue q(VideoQueue::Hooks{}, 1000);
        const VideoQueueStatus s = q.status();
        QCOMPARE(s.pending, 0);
        QCOMPARE(s.failed, 0);
        QCOMPARE(s.current, QString());
        QCOMPARE(s.active, false);
    }

    void queue_duplicates_and_retry()
    {
        std::mutex m;
        QStringList runs;
        std::atomic_bool gate{false};
        VideoQueue::Hooks hooks;
        hooks.run = [&](const VideoJob &job, const std::atomic_bool &, const std::function<void()> &beat) {
            {
                std::lock_guard<std::mutex> lock(m);
                runs << job.address;
            }
            while (!gate.load()) {
                beat();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            MediaOutcome r;
            r.ok = !job.address.contains("bad");
            r.error = r.ok ? QString() : QStringLiteral("boom");
            return r;
        };
        VideoQueue q(hooks, 2000);
        q.enqueue(VideoJob{"https://x/a.mp4", {}, {}, {}});
        QVERIFY(QTest::qWaitFor([&] { return q.status().current == "https://x/a.mp4"; }, 5000));
        q.enqueue(VideoJob{"https://x/bad.mp4", {}, {}, {}});
        q.enqueue(VideoJob{"https://x/bad.mp4", {}, {}, {}}); // pending already
        q.enqueue(VideoJob{"https://x/a.mp4", {}, {}, {}});   // being worked on
        q.enqueue(VideoJob{"", {}, {}, {}});
        QCOMPARE(q.status().pending, 1);
        QVERIFY(q.status().active);
        gate = true;
        QVERIFY(q.wait_idle(10000));
        // The failed item ran twice (once and in the retry pass) and waits for the next run's retry.
        QCOMPARE(runs, (QStringList{"https://x/a.mp4", "https://x/bad.mp4", "https://x/bad.mp4"}));
        QCOMPARE(q.status().failed, 1);
        QVERIFY(!q.status().active);
        q.enqueue(VideoJob{"https://x/bad.mp4", {}, {}, {}}); // still in the failed list: ignored
        QCOMPARE(q.status().pending, 0);
        QVERIFY(!q.status().active);
    }

    // A hung ffmpeg is killed by the watchdog, not retried, and the next item (with its own cancel
    // flag) still converts.
    void stall_watchdog()
    {
        std::atomic_int item{0};
        VideoQueue::Hooks hooks;
        hooks.run = [&](const VideoJob &job, const std::atomic_bool &cancel,
                        const std::function<void()> &beat) {
            qputenv("FAKE_FFMPEG_MODE", item++ == 0 ? "hang" : "success");
            return convert_video(
                job.address, true, &cancel, [&](int) { beat(); }, m_env);
        };
        VideoQueue q(hooks, 800);
        q.enqueue(VideoJob{"https://x/hung.m3u8", {}, {}, {}});
        QVERIFY(QTest::qWaitFor([&] { return last_pid() > 0; }, 5000));
        const qint64 hung = last_pid();
        QVERIFY(process_alive(hung));
        q.enqueue(VideoJob{"https://x/next.m3u8", {}, {}, {}});
        QVERIFY(q.wait_idle(20000));
        QVERIFY(!process_alive(hung));
        QCOMPARE(q.status().failed, 0);
        QCOMPARE(item.load(), 2);
        QVERIFY(!QFile::exists(converted_video_path(m_env.box_dir, "https://x/hung.m3u8")));
        QVERIFY(QFile::exists(converted_video_path(m_env.box_dir, "https://x/next.m3u8")));
    }

    // The player's preparation: a page that only a browser plays fails at once.
    void preparation_for_browser_pages()
    {
        VideoDlWorker w(QStringLiteral("https://www.youtube.com/watch?v=abc"));
        QSignalSpy failed(&w, &VideoDlWorker::failed);
        w.start();
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.first().first().toString(), QStringLiteral("浏览器播放"));
    }

    // One real conversion (stream copy) of a clip made by the distribution's ffmpeg.
    void real_conversion()
    {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (real.isEmpty())
            QSKIP("ffmpeg is not installed");
        QTemporaryDir dir;
        const QString clip = dir.filePath("clip.mp4");
        QProcess p;
        p.start(real, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                       "testsrc=duration=2:size=160x120:rate=10", "-c:v", "libx264", "-preset", "ultrafast",
                       "-pix_fmt", "yuv420p", "-f", "mpegts", clip});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        set_ffmpeg_program(real);
        QList<int> codes;
        const MediaOutcome r = convert_video(
            clip, false, nullptr, [&](int c) { codes << c; }, m_env);
        set_ffmpeg_program(m_tools.filePath("ffmpeg"));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(codes.last(), PROGRESS_DONE);
        set_ffmpeg_program(real);
        const ProbeInfo info = probe_media(r.path);
        set_ffmpeg_program(m_tools.filePath("ffmpeg"));
        QVERIFY(info.has_video);
        QVERIFY(info.duration > 1.5);
    }
};

QTEST_MAIN(TestVideoPipeline)
#include "test_video_pipeline.moc"
