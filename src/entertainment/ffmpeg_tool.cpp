// ffmpeg search, argument lists and output reading.
#include "ffmpeg_tool.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

namespace vexlo::games {

namespace {

#ifdef Q_OS_WIN
const QString FFMPEG_NAME = QStringLiteral("ffmpeg.exe");
#else
const QString FFMPEG_NAME = QStringLiteral("ffmpeg");
#endif

// Guards both strings below, which ffmpeg_program may read from several threads.
QMutex g_program_mutex;
QString g_program_override;
QString g_found; // the search result, made once

} // namespace

// The order is the preference: tools beside the executable, tools in the box folder, then the path
// directories. Cleaned paths make equal places compare equal, so each is listed once.
QStringList ffmpeg_candidates(const ArchiverSearchContext &ctx)
{
    QStringList out;
    auto add = [&](const QString &dir, const QString &rel) {
        if (dir.isEmpty())
            return;
        const QString p = QDir::cleanPath(dir + QLatin1Char('/') + rel);
        if (!out.contains(p))
            out << p;
    };
    add(ctx.exe_dir, QStringLiteral("tools/") + FFMPEG_NAME);
    add(ctx.box_dir, QStringLiteral("tools/") + FFMPEG_NAME);
    for (const QString &dir : ctx.path_dirs)
        add(dir, FFMPEG_NAME);
    return out;
}

QString find_ffmpeg()
{
    const QString found =
        first_existing_program(ffmpeg_candidates(ArchiverSearchContext::from_environment()));
    // The bare name stands in when nothing is found, so the result is never empty and
    // ffmpeg_program can use emptiness to mean "not searched yet".
    return found.isEmpty() ? FFMPEG_NAME : found;
}

void set_ffmpeg_program(const QString &program)
{
    QMutexLocker lock(&g_program_mutex);
    g_program_override = program;
}

QString ffmpeg_program()
{
    QMutexLocker lock(&g_program_mutex);
    // An override wins over the search. Setting an empty one brings the search result back, as
    // g_found is left untouched.
    if (!g_program_override.isEmpty())
        return g_program_override;
    // The search runs under the lock, so a second caller waits for the result instead of searching
    // too.
    if (g_found.isEmpty())
        g_found = find_ffmpeg();
    return g_found;
}

bool is_allowed_ffmpeg_input(const QString &address)
{
    const QString a = address.trimmed();
    // Blanks around the address are refused, not trimmed, because callers go on to use the string
    // they passed in.
    if (a.isEmpty() || a != address)
        return false;
    const QUrl u(a, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && u.isValid() &&
        !u.host().isEmpty())
        return true;
    // A local file: an absolute path that exists (a Windows drive letter parses as a one-letter scheme).
    return QDir::isAbsolutePath(a) && QFileInfo(a).isFile();
}

// Web addresses pass unchanged. Anything else becomes an absolute path with "file:" in front, so a
// colon in a name isn't read as a protocol: /box/a:b.mp4 becomes file:/box/a:b.mp4.
QString ffmpeg_input_argument(const QString &address)
{
    const QUrl u(address);
    const QString scheme = u.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !u.host().isEmpty())
        return address;
    return QStringLiteral("file:") + QDir::cleanPath(QFileInfo(address).absoluteFilePath());
}

QString ffmpeg_protocol_allow_list()
{
    // http, https and file are what the content names; tcp and tls carry http/https, crypto opens
    // AES-encrypted HLS segments over them.
    return QStringLiteral("file,http,https,tcp,tls,crypto");
}

QStringList ffmpeg_convert_args(const QString &input, const QString &output, bool h264,
                                const QString &ca_file)
{
    // ffmpeg applies options to the next file named, so the protocol list and the TLS options must
    // come before -i. Without -nostdin it could wait for keyboard input, and without -y it would
    // ask before overwriting.
    QStringList a{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
                  QStringLiteral("-protocol_whitelist"), ffmpeg_protocol_allow_list()};
    const QString arg = ffmpeg_input_argument(input);
    if (arg.startsWith(QLatin1String("https:"))) {
        a << QStringLiteral("-tls_verify") << QStringLiteral("1");
        if (!ca_file.isEmpty())
            a << QStringLiteral("-ca_file") << ca_file;
    }
    a << QStringLiteral("-i") << arg;
    if (h264) {
        a << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
          << QStringLiteral("ultrafast") << QStringLiteral("-crf") << QStringLiteral("23")
          << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-c:a")
          << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("128k");
    } else {
        // Copying keeps the streams as they are and is much faster than encoding. AAC from
        // transport streams carries ADTS headers, which MP4 doesn't take, so the filter converts
        // them.
        a << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-bsf:a")
          << QStringLiteral("aac_adtstoasc");
    }
    // The format is named outright, so the output's file extension doesn't matter. faststart moves
    // the index to the front, letting playback begin before the whole file is read. Progress goes
    // to standard output as key=value lines, the form ConvertProgress::feed_line reads.
    a << QStringLiteral("-f") << QStringLiteral("mp4") << QStringLiteral("-movflags")
      << QStringLiteral("+faststart") << QStringLiteral("-progress") << QStringLiteral("pipe:1")
      << QStringLiteral("-nostats")
      << QStringLiteral("file:") + QDir::cleanPath(QFileInfo(output).absoluteFilePath());
    return a;
}

// No output is named, so ffmpeg prints the stream details and then exits with an error. The text
// is what counts, not the exit code; parse_probe_output reads it.
QStringList ffmpeg_probe_args(const QString &input)
{
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-protocol_whitelist"),
            ffmpeg_protocol_allow_list(),   QStringLiteral("-i"),       ffmpeg_input_argument(input)};
}

// Only the file protocol is allowed, so the video must be local. -ss stands before -i to seek in
// the input instead of decoding everything up to that second.
QStringList ffmpeg_thumbnail_args(const QString &video, const QString &thumbnail, int seconds)
{
    return {QStringLiteral("-hide_banner"),
            QStringLiteral("-nostdin"),
            QStringLiteral("-y"),
            QStringLiteral("-protocol_whitelist"),
            QStringLiteral("file"),
            QStringLiteral("-ss"),
            QString::number(seconds),
            QStringLiteral("-i"),
            ffmpeg_input_argument(video),
            QStringLiteral("-vframes"),
            QStringLiteral("1"),
            QStringLiteral("-q:v"),
            QStringLiteral("3"),
            QStringLiteral("file:") + QDir::cleanPath(QFileInfo(thumbnail).absoluteFilePath())};
}

// Gives seconds, or -1 for text that isn't a clock and for negative times. "00:01:02.50" gives
// 62.5.
double parse_clock(const QString &text)
{
    static const QRegularExpression rx(
        QStringLiteral("^\\s*(-?)(\\d+):(\\d{1,2}):(\\d{1,2}(?:\\.\\d+)?)\\s*$"));
    const auto m = rx.match(text);
    if (!m.hasMatch())
        return -1;
    const double s =
        m.captured(2).toDouble() * 3600 + m.captured(3).toDouble() * 60 + m.captured(4).toDouble();
    return m.captured(1).isEmpty() ? s : -1;
}

ProbeInfo parse_probe_output(const QString &text)
{
    ProbeInfo info;
    // The capture ends at the comma after the time. "Duration: N/A" doesn't match, which leaves
    // the default duration.
    static const QRegularExpression duration(QStringLiteral("Duration:\\s*([0-9:.]+)"));
    static const QRegularExpression video(QStringLiteral("Stream #\\S+.*?:\\s*Video:"));
    const auto d = duration.match(text);
    if (d.hasMatch())
        info.duration = parse_clock(d.captured(1));
    info.has_video = video.match(text).hasMatch();
    return info;
}

// Takes one output line and returns the codes to report. Every line, even an empty one, yields a
// heartbeat, so the caller can tell a slow conversion from a stalled one.
QList<int> ConvertProgress::feed_line(const QString &raw)
{
    QList<int> codes{PROGRESS_HEARTBEAT};
    const QString line = raw.trimmed();
    if (line.isEmpty())
        return codes;
    m_tail << line;
    // Keeps the last 50 non-empty lines for failure_text, so memory stays bounded on long runs.
    if (m_tail.size() > 50)
        m_tail.removeFirst();

    // The first usable duration is kept; later Duration lines can't change the total.
    if (m_total <= 0 && line.startsWith(QLatin1String("Duration:"))) {
        const ProbeInfo p = parse_probe_output(line);
        if (p.duration > 0)
            m_total = p.duration;
    }
    // Despite its name, out_time_ms also holds microseconds in ffmpeg, so both keys share one
    // divisor: 30500000 gives 30.5 s. A value such as N/A fails to parse and leaves the last
    // position standing.
    if (line.startsWith(QLatin1String("out_time_us=")) || line.startsWith(QLatin1String("out_time_ms="))) {
        bool ok = false;
        const qint64 us = line.mid(line.indexOf(QLatin1Char('=')) + 1).toLongLong(&ok);
        if (ok && us >= 0)
            m_done = us / 1000000.0;
    } else if (line.startsWith(QLatin1String("out_time="))) {
        const double s = parse_clock(line.mid(9));
        if (s >= 0)
            m_done = s;
    }
    const int whole = static_cast<int>(m_done);
    if (line.contains(QLatin1String("Opening"))) {
        // Reported only while the position hasn't moved on. Otherwise the new second stays pending
        // and the next line of another kind reports it.
        if (whole <= m_last_second)
            codes << PROGRESS_OPENING;
    } else if (whole > m_last_second) {
        m_last_second = whole;
        // Reported at most once per whole second. At 30.5 s of 62.5 s the code is 48. The cap of
        // 99 keeps 100 from appearing while ffmpeg is still running. Without a known total, only
        // the passing of a second is signalled.
        if (m_total > 0)
            codes << qMin(99, static_cast<int>(m_done * 100 / m_total));
        else
            codes << PROGRESS_SECOND;
    }
    return codes;
}

QString ConvertProgress::failure_text() const
{
    // With fewer than ten lines kept, the start is held at 0 and all of them are used.
    const QStringList last = m_tail.mid(qMax(0, m_tail.size() - 10));
    const QString joined = last.join(QLatin1Char('\n')).trimmed();
    return QStringLiteral("ffmpeg 转换失败: ") + (joined.isEmpty() ? QStringLiteral("未知错误") : joined);
}

} // namespace vexlo::games
