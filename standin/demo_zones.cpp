// Video zone demo content: clips long and busy enough to pass the zone's size rule once converted
// (the small demo clips of the articles do not), and two articles per video category that carry
// them, dated after the other demo articles. Made once; the clips are served by the media route.
#include "demo_content.h"
#include "server_context.h"
#include "state_db.h"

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

// Encodes five short test clips with ffmpeg and, once all of them exist, stores eight articles
// that use them. register_zone_routes drives this: it calls make_clip for each table entry and
// then seed_zone_articles. Finished clips are recognised by their files and the articles by a
// marker in the state database, so a later start repeats only what is missing. The clip names in
// the table and in the article list must match, because the articles build their video addresses
// from them.
const char *const SEEDED_KEY = "video_zone_articles";

struct ZoneClip
{
    const char *name;
    const char *source; // lavfi video source
    // Pitch of the sine tone in hertz; each clip has its own, so they can be told apart by ear.
    int freq;
};

// Portrait clips for "竖屏", landscape ones for the other rows; noise keeps the converted files large.
const ZoneClip CLIPS[] = {
    {"zone_v1.mp4", "testsrc2=duration=6:size=270x480:rate=25", 392},
    {"zone_v2.mp4", "rgbtestsrc=duration=6:size=270x480:rate=25", 440},
    {"zone_h1.mp4", "testsrc2=duration=6:size=480x270:rate=25", 494},
    {"zone_h2.mp4", "smptehdbars=duration=6:size=480x270:rate=25", 523},
    {"zone_h3.mp4", "testsrc=duration=6:size=480x270:rate=25", 587},
};

// Returns true when the clip is already there or was made now. It blocks while ffmpeg runs and
// does not create the folder, which must exist.
bool make_clip(const std::string &dir, const ZoneClip &c)
{
    const QString out = QString::fromStdString(dir + "/" + c.name);
    if (QFileInfo(out).isFile())
        return true;
    // The name still ends in .mp4 because ffmpeg chooses the output format by the extension and no
    // format is given for the output. A leftover part file is overwritten through "-y".
    const QString part = out + QStringLiteral(".part.mp4");
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    // The noise filter is appended to the clip's own source, so it applies to every picture.
    // "yuv420p" matters for sources that produce RGB, since many players cannot show H.264 in
    // other pixel formats. "+faststart" moves the index to the front of the file, so playback can
    // begin before the whole file has arrived.
    proc.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-hide_banner"),
                QStringLiteral("-loglevel"),
                QStringLiteral("error"),
                QStringLiteral("-nostdin"),
                QStringLiteral("-y"),
                QStringLiteral("-f"),
                QStringLiteral("lavfi"),
                QStringLiteral("-i"),
                QString::fromLatin1(c.source) + QStringLiteral(",noise=alls=24:allf=t"),
                QStringLiteral("-f"),
                QStringLiteral("lavfi"),
                QStringLiteral("-i"),
                QStringLiteral("sine=frequency=%1:duration=6").arg(c.freq),
                QStringLiteral("-c:v"),
                QStringLiteral("libx264"),
                QStringLiteral("-preset"),
                QStringLiteral("ultrafast"),
                QStringLiteral("-pix_fmt"),
                QStringLiteral("yuv420p"),
                QStringLiteral("-c:a"),
                QStringLiteral("aac"),
                QStringLiteral("-shortest"),
                QStringLiteral("-movflags"),
                QStringLiteral("+faststart"),
                part});
    // A timeout, a crash and a non-zero exit code are handled alike: the part file is dropped and
    // the final name stays unused, so the next start tries again.
    if (!proc.waitForStarted(10000) || !proc.waitForFinished(180000) ||
        proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        std::fprintf(stderr, "[standin] cannot make %s: %s\n", c.name, proc.readAll().left(300).constData());
        proc.kill();
        QFile::remove(part);
        return false;
    }
    // QFile::rename does not overwrite, so the final name is cleared first. Only a completely
    // encoded clip ever gets that name.
    QFile::remove(out);
    return QFile::rename(part, out);
}

// Works in one transaction like the game articles: either all eight rows and the marker are
// committed, or a failed insert rolls everything back.
void seed_zone_articles(sqlite3 *db)
{
    if (meta_value(db, SEEDED_KEY) == "1")
        return;
    struct Seed
    {
        long long id;
        int scode;
        const char *title;
        const char *clip;
        const char *cover;
    };
    // Each category has one odd and one even id, so it shows both ways of carrying a clip chosen
    // in the loop below. The three landscape clips are used twice each.
    const Seed seeds[] = {
        {9101, 64, "竖屏 · 彩条倒计时", "zone_v1.mp4", "cover_02.jpg"},
        {9102, 64, "竖屏 · 三原色测试", "zone_v2.mp4", "cover_04.jpg"},
        {9103, 65, "解说 · 第一关速通路线", "zone_h1.mp4", "cover_06.jpg"},
        {9104, 65, "解说 · 隐藏宝箱全收集", "zone_h2.mp4", "cover_08.jpg"},
        {9105, 66, "搞笑 · 信号塔的一天", "zone_h3.mp4", "cover_10.jpg"},
        {9106, 66, "搞笑 · 测试卡合唱团", "zone_h2.mp4", "cover_12.jpg"},
        {9107, 67, "其他 · 夜间画面测试", "zone_h1.mp4", "cover_01.jpg"},
        {9108, 67, "其他 · 老电视回忆", "zone_h3.mp4", "cover_03.jpg"},
    };
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const Seed &s : seeds) {
        Article a;
        a.id = s.id;
        a.scode = s.scode;
        a.title = s.title;
        // The ids end in 1 to 8, so the times run from 13:00:01 to 13:00:08, an hour after the
        // game articles. An id ending in a digit already used would share its time.
        a.date = "2024-06-30 13:00:0" + std::to_string(s.id % 10);
        a.url = "{{BASE}}/?article/" + std::to_string(s.id) + ".html";
        a.ico = "{{BASE}}/media/pic/" + std::string(s.cover);
        // Half carry the clip as their video field, half only in the text (as some articles do).
        QJsonObject ext;
        const std::string clip = "{{BASE}}/media/video/" + std::string(s.clip);
        // Odd ids such as 9101 fill the field and leave the content empty. Even ids such as 9102
        // put the address in the text, with spaces around it to set it off from the words, and
        // their extra JSON is an empty object.
        if (s.id % 2)
            ext.insert(QStringLiteral("ext_gamevideo"), QString::fromStdString(clip));
        else
            a.content = "<p>视频地址 " + clip + " 请欣赏</p>\n";
        a.extra_json = QJsonDocument(ext).toJson(QJsonDocument::Compact).toStdString();
        if (!insert_article(db, a)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            std::fprintf(stderr, "[standin] cannot add the video zone articles\n");
            return;
        }
    }
    set_meta_value(db, SEEDED_KEY, "1");
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

} // namespace

// Adds no route of its own; it uses the registrar only to reach the context. The data folder and
// the open database must be set there before the call.
void register_zone_routes(Registrar &r)
{
    Context &ctx = r.context();
    const std::string dir = media_dir(ctx.data_dir.toStdString(), "video");
    bool all = true;
    // make_clip stands before "&& all" on purpose: the other way round, the first failure would
    // keep the remaining clips from being tried.
    for (const ZoneClip &c : CLIPS)
        all = make_clip(dir, c) && all;
    // One missing clip holds back all the articles, so none is stored with an address that has no
    // file behind it. The marker stays unset and a later start can complete the set.
    if (all)
        seed_zone_articles(ctx.db);
}

} // namespace standin
