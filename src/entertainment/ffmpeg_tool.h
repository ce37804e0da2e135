// ffmpeg as the video pipeline uses it: where the program is looked for, the argument lists of a
// conversion, a probe and a frame grab, which addresses may be handed to it, and the reading of its
// "-progress" output into progress codes. Pure functions; video_pipeline.h runs the program.
#pragma once

#include "archive/archiver.h"

#include <QString>
#include <QStringList>

namespace vexlo::games {

// Progress codes passed to a progress callback.
constexpr int PROGRESS_HEARTBEAT = -3; // ffmpeg printed a line
constexpr int PROGRESS_OPENING = -2;   // opening a stream segment while the converted time stands still
constexpr int PROGRESS_SECOND = -1;    // the converted time advanced by a second, duration unknown
constexpr int PROGRESS_DONE = 100;

// Candidates in search order: "tools/ffmpeg" (".exe" on Windows) in the exe folder, then in the box
// folder, then every absolute folder of PATH.
QStringList ffmpeg_candidates(const ArchiverSearchContext &ctx);
// The first existing candidate, else the bare program name (the system then reports that it cannot
// be started).
QString find_ffmpeg();
// Overrides the search (tests with a fake program); empty goes back to searching.
void set_ffmpeg_program(const QString &program);
QString ffmpeg_program();

// Whether an address may be handed to ffmpeg as its input: an http/https address, or an existing
// local file. Everything else ("concat:", "subfile:", "pipe:", other protocols, option-like text)
// is refused.
bool is_allowed_ffmpeg_input(const QString &address);
// The input argument: an http/https address as it is, a local file as "file:" + its absolute path
// (so that a colon in a file name is never read as a protocol).
QString ffmpeg_input_argument(const QString &address);

// Protocols ffmpeg may open while reading an input (the allow-list sent with every input).
QString ffmpeg_protocol_allow_list();

// Conversion into MP4: "copy" mode (stream copy) or H.264 re-encoding, writing `output`.
// `ca_file`, when not empty, is the extra certificate authority trusted for https inputs.
QStringList ffmpeg_convert_args(const QString &input, const QString &output, bool h264,
                                const QString &ca_file = QString());
// A probe: opens the input and prints its description (no output file).
QStringList ffmpeg_probe_args(const QString &input);
// One frame, `seconds` in (3 unless given), as a JPEG.
QStringList ffmpeg_thumbnail_args(const QString &video, const QString &thumbnail, int seconds = 3);

// What a probe found.
struct ProbeInfo
{
    double duration = -1; // seconds, -1 when unknown
    bool has_video = false;
};
// Reads ffmpeg's description of an input ("Duration: 00:01:02.50," and "Stream #0:0: Video: ...").
ProbeInfo parse_probe_output(const QString &text);
// The seconds of "HH:MM:SS.frac"; -1 when the text is not a time.
double parse_clock(const QString &text);

// Turns ffmpeg's merged output, line by line, into progress codes. The percentage needs the input's
// duration: from set_duration (a probe) or from the "Duration:" line ffmpeg prints when it opens the
// input. The converted time comes from "out_time=" (also "out_time_us=" / "out_time_ms=", both in
// microseconds).
class ConvertProgress
{
public:
    void set_duration(double seconds) { m_total = seconds; }
    double duration() const { return m_total; }
    double converted() const { return m_done; }
    // Codes for one line, in order: always PROGRESS_HEARTBEAT first, then possibly one more.
    QList<int> feed_line(const QString &line);
    // The last lines kept for the error text (at most 50).
    const QStringList &tail() const { return m_tail; }
    // "ffmpeg 转换失败: " + the last 10 kept lines, or "未知错误".
    QString failure_text() const;

private:
    double m_total = -1;
    double m_done = 0;
    int m_last_second = 0;
    QStringList m_tail;
};

} // namespace vexlo::games
