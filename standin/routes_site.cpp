// The small endpoints of both hosts: the software catalog, the update pages, the supporters
// script, the game list of the random picker and the random music track.
#include "server_context.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>

namespace standin {

namespace {

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

std::string compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Builds one catalog entry. The download address is the server's base address plus the bare zip
// name, so an entry needs a file of that name under "/downloads/". The icon number gets a fixed
// leading zero: 1 becomes "icon_01.png", while 10 would become "icon_010.png", so it has to stay
// within 1 to 9.
QJsonObject software(const Context &ctx, const char *name, const char *desc, const char *dir, const char *zip,
                     const char *version, const char *exe, int icon)
{
    return QJsonObject{
        {QStringLiteral("name"), QString::fromUtf8(name)},
        {QStringLiteral("desc"), QString::fromUtf8(desc)},
        {QStringLiteral("dir"), QString::fromUtf8(dir)},
        {QStringLiteral("url"), q(ctx.base_url + "/downloads/" + zip)},
        {QStringLiteral("version"), QString::fromUtf8(version)},
        {QStringLiteral("exe"), QString::fromUtf8(exe)},
        {QStringLiteral("unins"), QStringLiteral("unins000.exe")},
        {QStringLiteral("icon_url"), q(ctx.base_url + "/media/pic/icon_0" + std::to_string(icon) + ".png")},
    };
}

// Goes through with_base before it is sent, which is why the link can be written with the {{BASE}}
// placeholder instead of a fixed host.
const char *const ANNOUNCE_HTML = R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>公告</title></head>
<body>
<h2>📢 公告</h2>
<ul>
<li><b>2024-06-20</b> 软件专区新增三款演示工具，欢迎下载体验。</li>
<li><b>2024-06-01</b> 留言板与音乐盒功能上线。</li>
<li><b>2024-05-18</b> 感谢大家的支持，详情请看<a href="{{BASE}}/updates/updatelog.html">更新日志</a>。</li>
</ul>
</body></html>
)";

// Sent exactly as written, without with_base, so a {{BASE}} placeholder added here would reach the
// client unreplaced.
const char *const UPDATELOG_HTML = R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>更新日志</title></head>
<body>
<h2>更新日志</h2>
<h3>1.1.0 (2024-06-20)</h3>
<ul><li>新增软件专区断点续传</li><li>修复若干显示问题</li></ul>
<h3>1.0.0 (2024-05-01)</h3>
<ul><li>首个版本</li></ul>
</body></html>
)";

// A script as a web page would include it: unquoted keys, comments and trailing commas.
const char *const SUPPORTERS_JS = R"(// 支持者名单，网页与客户端共用
/* 按时间排序 */
var VXLO_SUPPORTERS = [
  { name: "小林", date: "2024-06-18" },
  { name: "阿泽", date: "2024-06-02", },
  // 匿名支持
  { name: "匿名用户", date: "2024-05-30" },
  {"name": "Momo", "date": "2024-05-21"},
  "老王",
  { $tag: 1, name: "星河", date: "2024-05-01" },
];
)";

} // namespace

// The handlers keep no state of their own: each answer is built anew from the literals above and
// the base address, which is read at request time.
void register_site_routes(Registrar &r)
{
    // The lambdas copy this pointer, not the Context, so the Context must outlive the registered
    // routes.
    Context *ctx = &r.context();

    r.get("/software.json", [ctx](const httplib::Request &, httplib::Response &res) {
        // The entries differ on purpose-relevant details a client has to cope with: the second
        // "exe" has no ".exe" suffix, and the version below in the other list has two parts
        // instead of three.
        const QJsonArray tools{
            software(*ctx, "演示记事本", "轻量的文本编辑器", "DemoNote", "demo_note.zip", "1.2.0",
                     "DemoNote.exe", 1),
            software(*ctx, "图片查看器", "快速浏览图片", "DemoViewer", "demo_viewer.zip", "2.0.1",
                     "DemoViewer", 2),
        };
        const QJsonArray dev{
            software(*ctx, "校验工具", "计算文件校验值", "DemoHash", "demo_hash.zip", "0.9", "DemoHash.exe",
                     3),
        };
        // Each category carries its own "dir", and each item inside has another one, so the two
        // levels can be combined into a path.
        const QJsonObject answer{{QStringLiteral("categories"),
                                  QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("常用工具")},
                                                         {QStringLiteral("dir"), QStringLiteral("tools")},
                                                         {QStringLiteral("items"), tools}},
                                             QJsonObject{{QStringLiteral("name"), QStringLiteral("开发工具")},
                                                         {QStringLiteral("dir"), QStringLiteral("dev")},
                                                         {QStringLiteral("items"), dev}}}}};
        send_json(res, compact(answer));
    });

    r.get("/updates/announce.html", [ctx](const httplib::Request &, httplib::Response &res) {
        send_text(res, with_base(ANNOUNCE_HTML, *ctx), "text/html; charset=utf-8");
    });
    r.get("/updates/updatelog.html", [](const httplib::Request &, httplib::Response &res) {
        send_text(res, UPDATELOG_HTML, "text/html; charset=utf-8");
    });
    r.get("/supporters.js", [](const httplib::Request &, httplib::Response &res) {
        // The array mixes objects with quoted and unquoted keys, a bare string and an extra "$tag"
        // key, so a strict JSON parser rejects this text.
        send_text(res, SUPPORTERS_JS, "application/javascript; charset=utf-8");
    });

    r.get("/api/get_games.php", [ctx](const httplib::Request &, httplib::Response &res) {
        const char *names[] = {"像素农场", "云上之城", "深渊骑士",   "星际殖民",
                               "极速狂飙", "时空之门", "荒野求生记", "方块大冒险"};
        QJsonArray data;
        // Ids start at 1 and also pick the cover: id 3 gives "cover_03.jpg", and a tenth name
        // would give "cover_10.jpg". Inserting a name in the middle therefore shifts the ids and
        // covers of those after it.
        int id = 1;
        for (const char *n : names) {
            data.append(QJsonObject{
                {QStringLiteral("id"), id},
                {QStringLiteral("name"), QString::fromUtf8(n)},
                // One entry without a cover, as real lists have.
                {QStringLiteral("image"), id == 5 ? QString()
                                                  : q(ctx->base_url + "/media/pic/cover_" +
                                                      (id < 10 ? "0" : "") + std::to_string(id) + ".jpg")},
            });
            // Must come after the append, since the entry uses the id for its number, the missing
            // cover and the file name.
            ++id;
        }
        send_json(res, compact(QJsonObject{{QStringLiteral("code"), 0}, {QStringLiteral("data"), data}}));
    });

    // register_music_routes claims the same path, so the order of registration decides which of
    // the two handlers answers.
    r.get("/api/messageboard-music.php", [ctx](const httplib::Request &req, httplib::Response &res) {
        // A request without the parameter yields an empty string here and gets the same error. The
        // failure is told by "success" being false in the body; no error status is passed along.
        if (req.get_param_value("type") != "random_music") {
            send_json(res, compact(QJsonObject{{QStringLiteral("success"), false},
                                               {QStringLiteral("error"), QStringLiteral("未知的请求类型")}}));
            return;
        }
        struct Track
        {
            const char *file;
            const char *name;
        };
        const Track tracks[] = {{"track_01", "晨光 - 演示乐队"}, {"track_02", "夜路 - 演示乐队"}};
        // bounded(2) yields 0 or 1, so the bound has to follow the length of the array when tracks
        // are added.
        const Track &t = tracks[QRandomGenerator::global()->bounded(2)];
        // The lyrics are also served beside the track (".lrc"); the answer carries them too.
        const QJsonObject answer{
            {QStringLiteral("success"), true},
            {QStringLiteral("url"), q(ctx->base_url + "/media/music/" + t.file + ".mp3")},
            {QStringLiteral("name"), QString::fromUtf8(t.name)},
            {QStringLiteral("lyric"),
             QStringLiteral("[00:00.00]%1\n[00:03.00]（演示歌词）").arg(QString::fromUtf8(t.name))},
        };
        send_json(res, compact(answer));
    });
}

} // namespace standin
