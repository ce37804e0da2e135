// Game news demo content: the HLS trailer and the articles that carry it.
#include "demo_games.h"

#include "state_db.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <cstdio>

namespace standin {

namespace {

// Makes one looping-free test video as an HLS playlist with segments, then stores three articles
// that point at it. ensure_game_demo drives both steps: make_trailer runs ffmpeg and blocks until
// it ends, and seed_articles writes the rows in one transaction. The two steps remember their work
// separately, the trailer by its playlist on disk and the articles by a marker in the state
// database. TRAILER ties them together: it names the folder on disk and the same part of the video
// address, so both change with it.
const char *const TRAILER = "trailer";
// Must differ from the key used for the video zone articles: both are looked up in the same
// database, and with a shared key whichever seeding ran second would skip its rows.
const char *const SEEDED_KEY = "game_hls_articles";

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// A 60-second test picture with sound, cut into 4-second segments. Written into a temporary folder
// that is renamed when complete, so that an interrupted start leaves no half playlist.
bool make_trailer(const std::string &dir)
{
    const QString final_dir = q(dir) + QLatin1Char('/') + QLatin1String(TRAILER);
    // The playlist alone decides whether the trailer counts as made; the segments are not checked.
    // Deleting index.m3u8 is therefore enough to have everything encoded again.
    if (QFileInfo(final_dir + QStringLiteral("/index.m3u8")).isFile())
        return true;
    const QString tmp = final_dir + QStringLiteral(".part");
    // Leftovers of an interrupted run go first, so that old segments cannot end up beside the new
    // playlist.
    QDir(tmp).removeRecursively();
    if (!QDir().mkpath(tmp))
        return false;
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    // At 25 frames per second, "-g 50" puts a key frame at least every 2 seconds. HLS segments are
    // cut at key frames, so the 4-second target can be met and 60 seconds give about 15 segments.
    // "-hls_list_size 0" keeps them all in the playlist; by default ffmpeg lists just the last
    // few.
    proc.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"),
                                          QStringLiteral("-loglevel"),
                                          QStringLiteral("error"),
                                          QStringLiteral("-nostdin"),
                                          QStringLiteral("-y"),
                                          QStringLiteral("-f"),
                                          QStringLiteral("lavfi"),
                                          QStringLiteral("-i"),
                                          QStringLiteral("testsrc2=duration=60:size=640x360:rate=25"),
                                          QStringLiteral("-f"),
                                          QStringLiteral("lavfi"),
                                          QStringLiteral("-i"),
                                          QStringLiteral("sine=frequency=330:duration=60"),
                                          QStringLiteral("-c:v"),
                                          QStringLiteral("libx264"),
                                          QStringLiteral("-preset"),
                                          QStringLiteral("ultrafast"),
                                          QStringLiteral("-pix_fmt"),
                                          QStringLiteral("yuv420p"),
                                          QStringLiteral("-g"),
                                          QStringLiteral("50"),
                                          QStringLiteral("-c:a"),
                                          QStringLiteral("aac"),
                                          QStringLiteral("-shortest"),
                                          QStringLiteral("-f"),
                                          QStringLiteral("hls"),
                                          QStringLiteral("-hls_time"),
                                          QStringLiteral("4"),
                                          QStringLiteral("-hls_list_size"),
                                          QStringLiteral("0"),
                                          QStringLiteral("-hls_segment_filename"),
                                          tmp + QStringLiteral("/seg_%03d.ts"),
                                          tmp + QStringLiteral("/index.m3u8")});
    // The checks run in order: up to 10 seconds to start, up to 3 minutes to encode, then a normal
    // exit with code 0. A missing ffmpeg fails at the first one, and the message then carries no
    // ffmpeg output.
    if (!proc.waitForStarted(10000) || !proc.waitForFinished(180000) ||
        proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        std::fprintf(stderr, "[standin] cannot make the HLS trailer: %s\n",
                     proc.readAll().left(400).constData());
        proc.kill();
        QDir(tmp).removeRecursively();
        return false;
    }
    // A folder without a playlist may still be there, and the rename needs the target name to be
    // free.
    QDir(final_dir).removeRecursively();
    return QDir().rename(tmp, final_dir);
}

// Adds all three articles or none, and does nothing once the marker is set, so articles removed
// later do not come back.
void seed_articles(sqlite3 *db)
{
    if (meta_value(db, SEEDED_KEY) == "1")
        return;
    // {{BASE}} is stored literally, so the database holds no port number, which can differ from
    // one start to the next.
    const std::string video = "{{BASE}}/media/hls/" + std::string(TRAILER) + "/index.m3u8";
    struct Seed
    {
        long long id;
        int scode;
        const char *title;
        const char *cover;
    };
    // Dated after every other demo article, so that they lead the marquee and their rows.
    const Seed seeds[] = {
        {9001, 2, "单机资讯 · 预告片首发：星海拓荒者", "cover_05.jpg"},
        {9002, 44, "模拟经营建造 · 预告片：云端农场物语", "cover_09.jpg"},
        {9003, 45, "动作、冒险 · 预告片：失落遗迹", "cover_11.jpg"},
    };
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const Seed &s : seeds) {
        Article a;
        a.id = s.id;
        a.scode = s.scode;
        a.title = s.title;
        // The last digit of the id becomes the last digit of the seconds: 9001 gives 12:00:01 and
        // 9003 gives 12:00:03. This gives the articles distinct, ordered dates.
        a.date = "2024-06-30 12:00:0" + std::to_string(s.id % 10);
        a.url = "{{BASE}}/?article/" + std::to_string(s.id) + ".html";
        a.ico = "{{BASE}}/media/pic/" + std::string(s.cover);
        // One address carries the placeholder and the other is relative to the server root, so
        // readers of this field meet both forms. The content below mixes them too.
        a.pics = "{{BASE}}/media/pic/shot_01.png, /media/pic/shot_02.png";
        a.content = "<p>新作预告片公布，下方可直接播放（首次播放需要缓存转码）。</p>\n"
                    "<p><img src=\"/media/pic/shot_03.png\"></p>\n"
                    "<p>玩法演示：{{BASE}}/media/video/clip_01.mp4</p>\n"
                    "<p>游戏支持中文，配置要求不高，欢迎体验。</p>\n";
        QJsonObject ext{
            {QStringLiteral("ext_gamevideo"), q(video)},
            {QStringLiteral("ext_ext_downloadlink4"), QStringLiteral("{{BASE}}/media/pic/qr_quark.png")},
            {QStringLiteral("ext_ext_downloadlink6"), QStringLiteral("{{BASE}}/media/pic/qr_baidu.png")}};
        a.extra_json = QJsonDocument(ext).toJson(QJsonDocument::Compact).toStdString();
        if (!insert_article(db, a)) {
            // Undoes the rows already added; the marker stays unset, so the next start tries all
            // three again.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            std::fprintf(stderr, "[standin] cannot add the game articles\n");
            return;
        }
    }
    // Set inside the transaction, so that the marker and the articles are committed together.
    set_meta_value(db, SEEDED_KEY, "1");
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

} // namespace

std::string hls_dir(const std::string &data_dir)
{
    return data_dir + "/media/hls";
}

// The trailer's result is not passed on: the articles are added even when encoding failed, and
// their link starts to work once a later start has made the playlist.
void ensure_game_demo(const std::string &data_dir, sqlite3 *db)
{
    QDir().mkpath(q(hls_dir(data_dir)));
    make_trailer(hls_dir(data_dir));
    seed_articles(db);
}

} // namespace standin
