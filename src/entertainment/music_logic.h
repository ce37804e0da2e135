// The parts of the music players that need no window: the music API answer, the lyrics address and
// the rule for taking fetched lyrics, the names of downloaded tracks, and the blocking fetches that
// the players run on their worker threads.
#pragma once

#include "core/lrc.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

namespace vexlo::games {

// Bytes a downloaded track must exceed to count as a track.
constexpr qint64 MUSIC_MIN_BYTES = 1000;
constexpr int MUSIC_API_TIMEOUT_MS = 10000;
constexpr int MUSIC_LYRICS_TIMEOUT_MS = 5000;
constexpr int MUSIC_DOWNLOAD_TIMEOUT_MS = 30000;
// A track larger than this is refused (protects memory and disk).
constexpr qint64 MUSIC_MAX_BYTES = 200LL * 1024 * 1024;

// One answer of the music API, read with a default for every key.
struct MusicAnswer
{
    bool ok = false;
    QString url;
    QString name;
    QString lyric; // LRC text; empty when the track has none
    QString error; // set when !ok
};

// Reads the API's body. Usable only with `success` true and an http/https `url`; otherwise the
// answer's `error` or "加载失败". A missing name is "在线音乐"; "暂无歌词" and blank lyrics are none.
MusicAnswer parse_music_answer(const QByteArray &body);

// The lyrics file beside an audio address: a known audio ending (.mp3 .wav .ogg .flac .aac .m4a, any
// case) of the path becomes ".lrc"; the query is kept. Any other address is returned unchanged.
QString lyrics_address(const QString &audio_url);

// The lyrics to use: the fetched text when it holds LRC lines, else the answer's own.
QString choose_lyrics(const QString &answer_lyric, const QString &fetched_text);

// The audio endings a downloaded track may get, and whether a file name is a playable audio file.
const QStringList &music_extensions(); // "mp3", "wav", "ogg", "flac", "aac", "m4a"
bool is_music_file(const QString &file_name);
bool is_background_picture(const QString &file_name);

// Where downloaded tracks are kept: "<box>/music_cache" (a cache of the box, apart from the user's
// own music, so it is neither listed nor exported with it).
QString music_cache_dir(const QString &box_dir);
// The cache keeps at most this many tracks and bytes; older tracks go first.
constexpr int MUSIC_CACHE_FILES = 40;
constexpr qint64 MUSIC_CACHE_BYTES = 256LL * 1024 * 1024;
// Deletes the oldest cached tracks beyond the limits, never `keep`. Returns how many went. Blocking.
int prune_music_cache(const QString &box_dir, const QString &keep, int max_files = MUSIC_CACHE_FILES,
                      qint64 max_bytes = MUSIC_CACHE_BYTES);
// "vxlo_music_" + the first 12 hex digits of the address's MD5 + an allowed audio ending (the
// address's own when allowed, else ".mp3"). Nothing of the server's file name reaches the path.
QString music_cache_path(const QString &box_dir, const QString &url);
// A cached copy that can be played: present and larger than MUSIC_MIN_BYTES.
bool usable_cached_track(const QString &path);

// The music API's headers: the browser User-Agent, Referer base + "/", Accept "*/*".
QList<QPair<QByteArray, QByteArray>> music_headers(const QString &base);

// Calls the music API, then the lyrics file (see choose_lyrics). Blocking: worker threads only.
MusicAnswer fetch_random_track(const QString &base, const std::atomic_bool *cancel = nullptr);

struct TrackDownload
{
    bool ok = false;
    QString path;
    QString error; // "文件过小", or the failure text
};
// Downloads `url` into `target` (written whole: a temporary file renamed when complete). A body of
// MUSIC_MIN_BYTES or less is "文件过小" and leaves no file. Blocking: worker threads only.
TrackDownload download_track(const QString &url, const QString &target, const QString &base,
                             const std::atomic_bool *cancel = nullptr);

// Audio files under "<box>/用户音乐", sorted by path. Blocking.
QStringList list_local_music(const QString &box_dir);

} // namespace vexlo::games
