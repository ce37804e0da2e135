// Music API, lyrics and downloaded-track rules of the music players.
#include "music_logic.h"

#include "game_cache.h"
#include "net/http_client.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextCodec>
#include <QUrl>

namespace vexlo::games {

namespace {

// QUrl keeps the scheme in lower case, so an upper-case "HTTPS" passes as well. The host test
// turns away an address with nothing between the scheme and the path.
bool is_web(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

QString decode_utf8_dropping(const QByteArray &bytes)
{
    QTextCodec *codec = QTextCodec::codecForName("UTF-8");
    // Invalid byte sequences become U+0000 here instead of replacement characters, so the single
    // remove() below drops them along with real NULs and the rest of the text survives.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    text.remove(QChar(0));
    return text;
}

// The lower-case ending of the address's path without the dot, or "".
QString path_extension(const QUrl &url)
{
    // path() leaves out the query, so "/play.php?f=a.mp3" has the ending "php", not "mp3".
    const QString path = url.path();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a directory: in "/v1.2/play" the dot is at 3 and the
    // slash at 5, so there is no ending.
    if (dot < 0 || dot < slash)
        return QString();
    return path.mid(dot + 1).toLower();
}

} // namespace

MusicAnswer parse_music_answer(const QByteArray &body)
{
    MusicAnswer a;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        a.error = QStringLiteral("加载失败");
        return a;
    }
    const QJsonObject o = doc.object();
    const QJsonValue success = o.value(QStringLiteral("success"));
    // JSON true, the string "true" and the number 1 count as success. A missing key or the string
    // "1" does not, since toInt() gives 0 for anything but a number.
    const bool ok = success.isBool() ? success.toBool()
                                     : (success.toString() == QLatin1String("true") || success.toInt() == 1);
    a.url = o.value(QStringLiteral("url")).toString().trimmed();
    a.name = o.value(QStringLiteral("name")).toString().trimmed();
    if (a.name.isEmpty())
        a.name = QStringLiteral("在线音乐");
    const QString lyric = o.value(QStringLiteral("lyric")).toString();
    // Trimming is for the test only; accepted lyrics keep their line breaks and spaces as sent.
    if (!lyric.trimmed().isEmpty() && lyric.trimmed() != QStringLiteral("暂无歌词"))
        a.lyric = lyric;
    // url and name are already filled in when this test fails, so callers must look at ok and not
    // at whether url is empty.
    if (ok && is_web(QUrl(a.url))) {
        a.ok = true;
        return a;
    }
    a.error = o.value(QStringLiteral("error")).toString().trimmed();
    if (a.error.isEmpty())
        a.error = QStringLiteral("加载失败");
    return a;
}

const QStringList &music_extensions()
{
    static const QStringList exts = {QStringLiteral("mp3"),  QStringLiteral("wav"), QStringLiteral("ogg"),
                                     QStringLiteral("flac"), QStringLiteral("aac"), QStringLiteral("m4a")};
    return exts;
}

// An address that cannot be mapped comes back as the very same string, and fetch_random_track
// compares the two to see that there is no lyrics file to ask for.
QString lyrics_address(const QString &audio_url)
{
    QUrl url(audio_url);
    if (!url.isValid() || !music_extensions().contains(path_extension(url)))
        return audio_url;
    QString path = url.path();
    // The ending was found in the list, so a dot after the last slash surely exists.
    // "/a/song.MP3?x=1" is cut to "/a/song" and ends as "/a/song.lrc?x=1".
    path.truncate(path.lastIndexOf(QLatin1Char('.')));
    url.setPath(path + QStringLiteral(".lrc"));
    return url.toString(QUrl::FullyEncoded);
}

QString choose_lyrics(const QString &answer_lyric, const QString &fetched_text)
{
    // A server may answer a missing file with an ordinary page. Text without a single LRC line
    // therefore does not displace the lyrics that came with the answer.
    if (!fetched_text.trimmed().isEmpty() && !parse_lrc(fetched_text).isEmpty())
        return fetched_text;
    return answer_lyric;
}

bool is_music_file(const QString &file_name)
{
    return music_extensions().contains(QFileInfo(file_name).suffix().toLower());
}

bool is_background_picture(const QString &file_name)
{
    static const QStringList exts = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                     QStringLiteral("bmp"), QStringLiteral("webp")};
    return exts.contains(QFileInfo(file_name).suffix().toLower());
}

QString music_cache_dir(const QString &box_dir)
{
    return box_dir + QStringLiteral("/music_cache");
}

int prune_music_cache(const QString &box_dir, const QString &keep, int max_files, qint64 max_bytes)
{
    // The name pattern limits deletion to files named by music_cache_path; anything else in the
    // directory is neither counted nor removed.
    QFileInfoList files = QDir(music_cache_dir(box_dir))
                              .entryInfoList({QStringLiteral("vxlo_music_*")}, QDir::Files, QDir::Time);
    // entryInfoList and the caller may spell a path differently, so both sides are compared as
    // absolute paths.
    const QString kept = QFileInfo(keep).absoluteFilePath();
    // The kept track takes its share of the limits first.
    int count = 0;
    qint64 bytes = 0;
    for (const QFileInfo &fi : qAsConst(files))
        if (fi.absoluteFilePath() == kept) {
            count = 1;
            bytes = fi.size();
        }
    int removed = 0;
    for (const QFileInfo &fi : qAsConst(files)) { // newest first
        if (fi.absoluteFilePath() == kept)
            continue;
        // Each file is tested against what has been kept so far. With a limit of 100 bytes and a
        // kept track of 50, a newer file of 60 goes (110), while an older one of 40 still fits
        // (90).
        if (count + 1 <= max_files && bytes + fi.size() <= max_bytes) {
            ++count;
            bytes += fi.size();
            continue;
        }
        // A file that cannot be deleted, for instance because it is open, is not included in the
        // returned count.
        if (QFile::remove(fi.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

QString music_cache_path(const QString &box_dir, const QString &url)
{
    // The same address gives the same path every time, which is what lets play_current find an
    // earlier download. A path ending in ".php" gets ".mp3".
    QString ext = path_extension(QUrl(url));
    if (!music_extensions().contains(ext))
        ext = QStringLiteral("mp3");
    return music_cache_dir(box_dir) + QStringLiteral("/vxlo_music_") + address_hash(url) + QLatin1Char('.') +
           ext;
}

bool usable_cached_track(const QString &path)
{
    const QFileInfo fi(path);
    // The comparison is the counterpart of the one in download_track: exactly MUSIC_MIN_BYTES is
    // too small in both, so a finished download is accepted here.
    return fi.isFile() && fi.size() > MUSIC_MIN_BYTES;
}

QList<QPair<QByteArray, QByteArray>> music_headers(const QString &base)
{
    return {{"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"},
            {"Referer", (base + QLatin1Char('/')).toUtf8()},
            {"Accept", "*/*"}};
}

MusicAnswer fetch_random_track(const QString &base, const std::atomic_bool *cancel)
{
    MusicAnswer a;
    HttpRequest req;
    req.url = QUrl(base + QStringLiteral("/api/messageboard-music.php?type=random_music"));
    req.headers = music_headers(base);
    req.timeout_ms = MUSIC_API_TIMEOUT_MS;
    req.max_body_bytes = 4LL * 1024 * 1024;
    const HttpResult res = http_fetch_blocking(req, cancel);
    if (!res.ok) {
        a.error = res.error.isEmpty() ? QStringLiteral("加载失败") : res.error;
        return a;
    }
    a = parse_music_answer(res.body);
    if (!a.ok)
        return a;
    const QString lrc = lyrics_address(a.url);
    // An address without an audio ending has no lyrics file of its own (it would be the track again).
    if (lrc == a.url)
        return a;
    HttpRequest lreq;
    lreq.url = QUrl(lrc);
    lreq.headers = music_headers(base);
    lreq.timeout_ms = MUSIC_LYRICS_TIMEOUT_MS;
    lreq.max_body_bytes = 1024 * 1024;
    const HttpResult lres = http_fetch_blocking(lreq, cancel);
    // A failed lyrics request does not spoil the track: the answer stays ok and keeps its own
    // lyrics, if it had some.
    if (lres.ok)
        a.lyric = choose_lyrics(a.lyric, decode_utf8_dropping(lres.body));
    return a;
}

TrackDownload download_track(const QString &url, const QString &target, const QString &base,
                             const std::atomic_bool *cancel)
{
    TrackDownload d;
    d.path = target;
    if (!is_web(QUrl(url))) {
        d.error = QStringLiteral("不支持的地址");
        return d;
    }
    HttpRequest req;
    req.url = QUrl(url);
    req.headers = music_headers(base);
    req.timeout_ms = MUSIC_DOWNLOAD_TIMEOUT_MS;
    req.max_body_bytes = MUSIC_MAX_BYTES;
    const HttpResult res = http_fetch_blocking(req, cancel);
    if (!res.ok) {
        d.error = res.error.isEmpty() ? QStringLiteral("下载失败") : res.error;
        return d;
    }
    // Checked before the directory and the file are touched, so a short error body cannot replace
    // a cached copy.
    if (res.body.size() <= MUSIC_MIN_BYTES) {
        d.error = QStringLiteral("文件过小");
        return d;
    }
    QDir().mkpath(QFileInfo(target).absolutePath());
    QSaveFile f(target);
    // The order matters: commit() renames the temporary file to the target only after a complete
    // write. If a step fails, QSaveFile discards its temporary file and an existing target stays
    // as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(res.body) != res.body.size() || !f.commit()) {
        d.error = QStringLiteral("写入失败: ") + f.errorString();
        return d;
    }
    d.ok = true;
    return d;
}

QStringList list_local_music(const QString &box_dir)
{
    QStringList out;
    const QString root = box_dir + QStringLiteral("/用户音乐");
    // A directory that does not exist yields no entries, so the result is simply empty. The
    // iterator promises no order, hence the sort below.
    QDirIterator it(root, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (is_music_file(path))
            out.append(path);
    }
    out.sort();
    return out;
}

} // namespace vexlo::games
