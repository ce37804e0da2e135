// The random music track of the music zone and the music box, with a longer set of demo tracks:
// besides the two short ones of the demo content, two half-minute tracks whose lyrics (a dozen
// lines) live only in the ".lrc" file beside the audio, so the client's lyrics-file path is used.
// The extra tracks are made with ffmpeg's sine source when the routes are registered (never kept
// in the source tree). Registered before the site routes, so this answer is the one served.
#include "demo_content.h"
#include "server_context.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstdio>

namespace standin {

namespace {

struct DemoTrack
{
    const char *file;
    const char *name;
    int freq;    // 0: made by the demo content
    int seconds; // 0: made by the demo content
    const char *lyric_in_answer;
    const char *lyric_file; // written beside the extra tracks
};

const DemoTrack TRACKS[] = {
    {"track_01", "晨光 - 演示乐队", 0, 0, "[00:00.00]晨光 - 演示乐队\n[00:03.00]（演示歌词）", nullptr},
    {"track_02", "夜路 - 演示乐队", 0, 0, "[00:00.00]夜路 - 演示乐队\n[00:03.00]（演示歌词）", nullptr},
    {"track_03", "星河 - 演示乐队", 392, 36, "暂无歌词",
     "[ti:星河]\n[ar:演示乐队]\n[00:00.00]星河 - 演示乐队\n[00:03.00]夜色轻轻落在屋檐\n"
     "[00:06.00]远处的灯一盏盏熄灭\n[00:09.00]我数着天上的星星\n[00:12.00]每一颗都像你的眼睛\n"
     "[00:15.00]风把思念吹得很远\n[00:18.00]越过山丘越过海面\n[00:21.00]如果你也抬头看见\n"
     "[00:24.00]那就是我写给你的信\n[00:27.00]星河流过我们之间\n[00:30.00]一闪一闪不曾改变\n"
     "[00:33.00]（完）\n"},
    {"track_04", "远方 - 演示乐队", 330, 30, "",
     "[00:00.00]远方 - 演示乐队\n[00:02.50]清晨的火车开往远方\n[00:05.00]窗外是金色的麦浪\n"
     "[00:07.50]行李里装着旧时光\n[00:10.00]还有一首没唱完的歌\n[00:12.50][00:25.00]啦啦啦 向前走\n"
     "[00:15.00]山那边有新的故事\n[00:17.50]路上会遇见新的朋友\n[00:20.00]累了就停下来看看天\n"
     "[00:22.50]云朵慢慢飘过山头\n[00:27.50]（完）\n"},
};

void make_extra_tracks(const std::string &data_dir)
{
    const QString dir = QString::fromStdString(media_dir(data_dir, "music"));
    QDir().mkpath(dir);
    for (const DemoTrack &t : TRACKS) {
        if (!t.seconds)
            continue;
        const QString base = dir + QLatin1Char('/') + QString::fromLatin1(t.file);
        if (!QFileInfo::exists(base + QStringLiteral(".lrc"))) {
            QSaveFile f(base + QStringLiteral(".lrc"));
            if (f.open(QIODevice::WriteOnly)) {
                f.write(t.lyric_file);
                f.commit();
            }
        }
        const QString mp3 = base + QStringLiteral(".mp3");
        if (QFileInfo::exists(mp3))
            continue;
        const QString part = mp3 + QStringLiteral(".part");
        QProcess proc;
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"),
                    QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=%1:duration=%2").arg(t.freq).arg(t.seconds),
                    QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                    QStringLiteral("64k"), QStringLiteral("-f"), QStringLiteral("mp3"), part});
        if (!proc.waitForStarted(10000) || !proc.waitForFinished(60000) ||
            proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
            proc.kill();
            proc.waitForFinished(5000);
            std::fprintf(stderr, "[standin] could not make %s (ffmpeg)\n", qPrintable(mp3));
            QFile::remove(part);
            continue;
        }
        QFile::rename(part, mp3);
    }
}

} // namespace

void register_music_routes(Registrar &r)
{
    Context *ctx = &r.context();
    make_extra_tracks(ctx->data_dir.toStdString());
    r.get("/api/messageboard-music.php", [ctx](const httplib::Request &req, httplib::Response &res) {
        if (req.get_param_value("type") != "random_music") {
            send_json(res,
                      QJsonDocument(QJsonObject{{QStringLiteral("success"), false},
                                                {QStringLiteral("error"), QStringLiteral("未知的请求类型")}})
                          .toJson(QJsonDocument::Compact)
                          .toStdString());
            return;
        }
        // Only tracks whose audio exists are offered (the extra ones need ffmpeg).
        std::vector<const DemoTrack *> ready;
        const QString dir = QString::fromStdString(media_dir(ctx->data_dir.toStdString(), "music"));
        for (const DemoTrack &t : TRACKS)
            if (QFileInfo::exists(dir + QLatin1Char('/') + QString::fromLatin1(t.file) +
                                  QStringLiteral(".mp3")))
                ready.push_back(&t);
        if (ready.empty()) {
            send_json(res,
                      QJsonDocument(QJsonObject{{QStringLiteral("success"), false},
                                                {QStringLiteral("error"), QStringLiteral("暂无可用音乐")}})
                          .toJson(QJsonDocument::Compact)
                          .toStdString());
            return;
        }
        const DemoTrack &t = *ready.at(QRandomGenerator::global()->bounded(int(ready.size())));
        QJsonObject answer{
            {QStringLiteral("success"), true},
            {QStringLiteral("url"),
             QString::fromStdString(ctx->base_url + "/media/music/" + t.file + ".mp3")},
            {QStringLiteral("name"), QString::fromUtf8(t.name)},
        };
        if (*t.lyric_in_answer)
            answer.insert(QStringLiteral("lyric"), QString::fromUtf8(t.lyric_in_answer));
        send_json(res, QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString());
    });
}

} // namespace standin
