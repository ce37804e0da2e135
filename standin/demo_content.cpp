// Generation of the demo content: pictures drawn with QPainter, videos and music made by ffmpeg
// (started with argument lists), ZIP packages written here, articles inserted into SQLite.
#include "demo_content.h"

#include "demo_workbench.h"
#include "state_db.h"

#include "update/release_version.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <sqlite3.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace standin {

// `kind` is "pic", "video" or "music" in this file. The first two also appear in the
// {{BASE}}/media/ addresses that pic() and video() write into articles, so folder names and
// addresses have to change together.
std::string media_dir(const std::string &data_dir, const std::string &kind)
{
    return data_dir + "/media/" + kind;
}

// The waterfall articles link to demo_note.zip under {{BASE}}/downloads/, and make_packages() puts
// that file here.
std::string downloads_dir(const std::string &data_dir)
{
    return data_dir + "/downloads";
}

namespace {

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// An empty file counts as missing, so the makers below produce it again on the next start.
bool exists(const std::string &path)
{
    return QFileInfo(q(path)).isFile() && QFileInfo(q(path)).size() > 0;
}

// Written under a temporary name and renamed, so that an interrupted start leaves no half file.
bool save_image(const QImage &img, const std::string &path, const char *format)
{
    // The name now ends in .part, which tells Qt nothing about the picture type; that is why
    // `format` is passed explicitly.
    const QString part = q(path) + QStringLiteral(".part");
    if (!img.save(part, format, 85))
        return false;
    // QFile::rename refuses to replace an existing file, so the old one has to go first.
    QFile::remove(q(path));
    return QFile::rename(part, q(path));
}

// Everything is derived from `seed`: the two gradient colours by arithmetic, the six translucent
// circles from a generator started with it. Seed 1 gives hues 47 and 187.
QImage gradient_picture(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    const QColor a = QColor::fromHsv((seed * 47) % 360, 160, 230);
    const QColor b = QColor::fromHsv((seed * 47 + 140) % 360, 200, 120);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(img.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    QRandomGenerator rng(static_cast<quint32>(seed));
    for (int i = 0; i < 6; ++i) {
        QColor c = QColor::fromHsv(rng.bounded(360), 120, 255, 140);
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        // The bound is at least 21, so small pictures still get varied circles: a height of 64
        // gives radii 20 to 40, a height of 360 gives 20 to 139.
        const int r = 20 + rng.bounded(qMax(21, h / 3));
        p.drawEllipse(QPoint(rng.bounded(w), rng.bounded(h)), r, r);
    }
    return img;
}

// A picture that looks like a two-dimensional code (not a readable one).
QImage code_picture(int seed)
{
    // 25 cells of 8 pixels plus a 16 pixel white margin on both sides make a 232 pixel square.
    const int cells = 25, cell = 8, size = cells * cell + 32;
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QRandomGenerator rng(static_cast<quint32>(seed));
    for (int y = 0; y < cells; ++y) {
        for (int x = 0; x < cells; ++x) {
            if (rng.bounded(2))
                p.fillRect(16 + x * cell, 16 + y * cell, cell, cell, Qt::black);
        }
    }
    // The corner marks are drawn after the random cells so that they cover them. Each is three
    // nested squares of 56, 40 and 24 pixels, and the right and lower ones start at 232 - 16 - 56
    // = 160.
    for (QPoint corner :
         {QPoint(16, 16), QPoint(size - 16 - 7 * cell, 16), QPoint(16, size - 16 - 7 * cell)}) {
        p.fillRect(QRect(corner, QSize(7 * cell, 7 * cell)), Qt::black);
        p.fillRect(QRect(corner + QPoint(cell, cell), QSize(5 * cell, 5 * cell)), Qt::white);
        p.fillRect(QRect(corner + QPoint(2 * cell, 2 * cell), QSize(3 * cell, 3 * cell)), Qt::black);
    }
    return img;
}

// Runs ffmpeg into a .part file and moves it to `out` only after a clean exit. Failures are
// printed and the partial file is deleted, while an earlier `out` stays in place because it is
// removed only after success.
bool run_ffmpeg(const QStringList &args, const std::string &out)
{
    const QString part = q(out) + QStringLiteral(".part");
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    // -nostdin keeps ffmpeg from reading the server's console, and -y lets it overwrite a .part
    // file left by an interrupted run instead of asking.
    QStringList full{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-nostdin"), QStringLiteral("-y")};
    full += args;
    // The output name comes last, so `args` must end with the output options. They must include
    // -f, since ffmpeg cannot tell the container from the .part ending.
    full << part;
    proc.start(QStringLiteral("ffmpeg"), full);
    if (!proc.waitForStarted(10000)) {
        std::fprintf(stderr, "[standin] ffmpeg not started: %s\n", qPrintable(proc.errorString()));
        return false;
    }
    if (!proc.waitForFinished(120000)) {
        proc.kill();
        // Waits for the killed process to end before its partial file is removed.
        proc.waitForFinished(5000);
        std::fprintf(stderr, "[standin] ffmpeg timed out making %s\n", out.c_str());
        QFile::remove(part);
        return false;
    }
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        std::fprintf(stderr, "[standin] ffmpeg failed making %s: %s\n", out.c_str(),
                     proc.readAll().left(400).constData());
        QFile::remove(part);
        return false;
    }
    QFile::remove(q(out));
    return QFile::rename(part, q(out));
}

bool write_file(const std::string &path, const std::string &bytes)
{
    // Binary mode matters for write_zip(), whose offsets and sizes would no longer fit if line
    // ends were translated.
    std::ofstream f(path + ".part", std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    // Tested after close(), so an error that shows up only when the buffer is flushed is caught
    // too and the .part file is not renamed.
    if (!f)
        return false;
    return std::rename((path + ".part").c_str(), path.c_str()) == 0;
}

// The counts and name patterns here are a contract with the article code, which picks pictures by
// remainder: covers 1 to 12, shots 1 to 6, gallery 1 to 8. Lowering a count without changing the
// matching remainder leaves articles pointing at absent files.
void make_pictures(const std::string &dir)
{
    auto pic = [&](const std::string &name, const QImage &img, const char *format) {
        const std::string path = dir + "/" + name;
        if (!exists(path) && !save_image(img, path, format))
            std::fprintf(stderr, "[standin] cannot write %s\n", path.c_str());
    };
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "cover_%02d.jpg", i);
        pic(name, gradient_picture(640, 360, i), "JPEG");
    }
    for (int i = 1; i <= 6; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "shot_%02d.png", i);
        // Each family has its own seed range (covers from 1, shots from 101, gallery from 201,
        // icons from 301), so no two families share a seed.
        pic(name, gradient_picture(480, 270, 100 + i), "PNG");
    }
    for (int i = 1; i <= 8; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "gallery_%02d.jpg", i);
        // Portrait and landscape pictures for the waterfall.
        pic(name, i % 2 ? gradient_picture(480, 720, 200 + i) : gradient_picture(800, 450, 200 + i), "JPEG");
    }
    for (int i = 1; i <= 4; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "icon_%02d.png", i);
        pic(name, gradient_picture(128, 128, 300 + i), "PNG");
    }
    pic("qr_quark.png", code_picture(1), "PNG");
    pic("qr_xunlei.png", code_picture(2), "PNG");
    pic("qr_baidu.png", code_picture(3), "PNG");
    pic("favicon.png", gradient_picture(64, 64, 400), "PNG");
}

void make_videos(const std::string &dir)
{
    struct Clip
    {
        const char *name;
        const char *source;
        int freq;
    };
    // Noise keeps each clip (and its lossless copy in the video zone) above the 100,000 bytes from
    // which a zone video counts as converted; smaller clips were converted again at every start.
    // Clips left small by an older stand-in in a kept data folder are made again.
    const Clip clips[] = {
        {"clip_01.mp4", "testsrc=duration=3:size=320x240:rate=15,noise=alls=24:allf=t", 440},
        {"clip_02.mp4", "testsrc2=duration=3:size=240x320:rate=15,noise=alls=24:allf=t", 550},
        {"clip_03.mp4", "smptebars=duration=3:size=320x180:rate=15,noise=alls=24:allf=t", 660},
    };
    // A clip that cannot be made is reported by run_ffmpeg() and the loop goes on; the result is
    // not passed to the caller.
    for (const Clip &c : clips) {
        const std::string out = dir + "/" + c.name;
        // Existence alone is not enough here: a 150,000 byte clip is made again, one of 250,000
        // bytes is kept.
        if (exists(out) && QFileInfo(q(out)).size() > 200000)
            continue;
        // Both inputs are synthesised by ffmpeg's lavfi device, so no source media is needed. The
        // first -f pairs describe the inputs, the last one the output. The faststart flag moves
        // the index to the front so that playback can begin before the whole file has arrived.
        run_ffmpeg({QStringLiteral("-f"),         QStringLiteral("lavfi"),
                    QStringLiteral("-i"),         QString::fromLatin1(c.source),
                    QStringLiteral("-f"),         QStringLiteral("lavfi"),
                    QStringLiteral("-i"),         QStringLiteral("sine=frequency=%1:duration=3").arg(c.freq),
                    QStringLiteral("-c:v"),       QStringLiteral("libx264"),
                    QStringLiteral("-preset"),    QStringLiteral("ultrafast"),
                    QStringLiteral("-pix_fmt"),   QStringLiteral("yuv420p"),
                    QStringLiteral("-c:a"),       QStringLiteral("aac"),
                    QStringLiteral("-shortest"),  QStringLiteral("-movflags"),
                    QStringLiteral("+faststart"), QStringLiteral("-f"),
                    QStringLiteral("mp4")},
                   out);
    }
}

void make_music(const std::string &dir)
{
    struct Track
    {
        const char *base;
        int freq;
        int seconds;
        // Lyrics in LRC form; the last time stamps, 4.00 and 4.50 seconds, lie inside the 6 second
        // tracks.
        const char *lyric;
    };
    const Track tracks[] = {
        {"track_01", 440, 6,
         "[ti:晨光]\n[ar:演示乐队]\n[00:00.00]晨光照进窗台\n[00:02.00]咖啡还冒着热气\n[00:04.00]"
         "新的一天开始了\n"},
        {"track_02", 523, 6,
         "[ti:夜路]\n[ar:演示乐队]\n[00:00.50]路灯一盏一盏亮起\n[00:02.50]风吹过安静的街\n[00:04.50]"
         "我们慢慢走回家\n"},
    };
    for (const Track &t : tracks) {
        const std::string mp3 = dir + "/" + t.base + ".mp3";
        if (!exists(mp3)) {
            run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=%1:duration=%2").arg(t.freq).arg(t.seconds),
                        QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                        QStringLiteral("64k"), QStringLiteral("-f"), QStringLiteral("mp3")},
                       mp3);
        }
        // Checked apart from the sound file, so a deleted lyric file is restored without running
        // ffmpeg again.
        const std::string lrc = dir + "/" + t.base + ".lrc";
        if (!exists(lrc))
            write_file(lrc, t.lyric);
    }
}

void make_packages(const std::string &dir)
{
    struct Package
    {
        const char *file;
        const char *folder;
        const char *exe;
    };
    const Package packages[] = {
        {"demo_note.zip", "DemoNote", "DemoNote.exe"},
        {"demo_viewer.zip", "DemoViewer", "DemoViewer.exe"},
        {"demo_hash.zip", "DemoHash", "DemoHash.exe"},
    };
    // Each package holds one folder with a main program, an uninstaller, a readme and a settings
    // file. The .exe entries are short texts that begin with MZ, not runnable programs.
    for (const Package &p : packages) {
        const std::string out = dir + "/" + p.file;
        if (exists(out))
            continue;
        const std::string f = p.folder;
        write_zip(out, {{f + "/" + p.exe, std::string("MZ demo program ") + p.exe + "\n"},
                        {f + "/unins000.exe", "MZ demo uninstaller\n"},
                        {f + "/说明.txt", "这是演示软件包。\n"},
                        {f + "/data/settings.ini", "[main]\nlang=zh_CN\n"}});
    }
    const std::string update = dir + "/vexlo_update.zip";
    if (!exists(update)) {
        // The demo package of the version the stand-in publishes by default (the program's own).
        write_zip(update, {{"app_version.json", std::string("{\n  \"version\": \"") + VEXLO_BUILTIN_VERSION +
                                                    "\",\n  \"version_code\": " +
                                                    std::to_string(VEXLO_BUILTIN_VERSION_CODE) + "\n}\n"},
                           {"更新说明.txt", "演示更新包。\n"},
                           {"config/settings.json", "{}\n"},
                           {"icons/unused.txt", "never copied\n"}});
    }
}

// ---- articles -------------------------------------------------------------------------------

struct Category
{
    // Stored with each article of the category, and also used to vary its minute and cover
    // picture.
    int scode;
    const char *name;
    // Number of articles made, numbered from 1 up to and including this value.
    int count;
    // Selects the branch in make_article(); a text that matches none of the tested kinds ends up
    // as a gallery.
    const char *kind; // rich, news, workbench, waterfall, video, gallery
};

// Row order and counts decide the article ids, because seed_articles() numbers straight through:
// the first row gets 1001 to 1005, the second 1006 to 1010. Inserting a row or changing a count
// shifts every later id and the address built from it.
const Category CATEGORIES[] = {
    {2, "单机资讯", 5, "news"},      {3, "网游资讯", 5, "news"},
    {4, "手游资讯", 5, "news"},      {5, "主机资讯", 5, "news"},
    {61, "独立游戏", 5, "news"},     {31, "DLC仅提供文件", 35, "waterfall"},
    {36, "软件资讯", 8, "rich"},     {42, "修改器区", 10, "waterfall"},
    {44, "模拟经营建造", 7, "news"}, {45, "动作、冒险", 7, "news"},
    {46, "休闲、策略", 7, "news"},   {47, "赛车、射击", 7, "news"},
    {48, "其他游戏", 7, "news"},     {62, "文章收藏", 6, "rich"},
    {64, "竖屏视频区", 3, "video"},  {65, "单机游戏解说", 3, "video"},
    {66, "搞笑视频", 3, "video"},    {67, "其他视频", 3, "video"},
    {68, "图片区", 5, "gallery"},    {69, "DLC亲测可用", 55, "workbench"},
    {72, "MOD区", 12, "workbench"},  {73, "游戏存档", 8, "workbench"},
};

// Pads to the two digits used in the media file names, so 3 becomes "03"; larger numbers keep all
// their digits.
std::string two(int n)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

std::string extras(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// The {{BASE}} marker goes into the database literally, which keeps the stored articles
// independent of the host and port.
std::string pic(const std::string &name)
{
    return "{{BASE}}/media/pic/" + name;
}
// Only clips 1 to 3 are made, so callers pass a fixed number in that range or 1 + i % 3.
std::string video(int n)
{
    return "{{BASE}}/media/video/clip_" + two(n) + ".mp4";
}

// Article bodies carry what the program rewrites: pictures in double and single quotes (one with a
// query), a scheme-relative iframe, a bare video address, a video link and download-code pictures.
std::string rich_body(int i)
{
    // The remainders keep the picture numbers within what make_pictures() draws. Article 7 shows
    // shot_02 and cover_08 and, being odd, gets the bare video address instead of the iframe.
    std::string b = "<p>这是第 " + std::to_string(i) + " 篇演示文章，介绍一款实用的小工具及其用法。</p>\n";
    b += "<p><img src=\"" + pic("shot_" + two(1 + i % 6) + ".png") + "\" alt=\"截图\"></p>\n";
    b += "<p><img src='" + pic("cover_" + two(1 + i % 12) + ".jpg") + "?w=640&amp;v=2'></p>\n";
    if (i % 2 == 0)
        b += "<iframe width=\"320\" height=\"240\" src=\"{{//BASE}}/media/video/clip_01.mp4\" "
             "frameborder=\"0\"></iframe>\n";
    else
        b += "<p>演示视频：" + video(3) + " 可直接观看。</p>\n";
    b += "<p><a href=\"" + video(2) + "\">观看操作视频</a></p>\n";
    b += "<p>相关下载请见<a href=\"{{BASE}}/software.json\">软件目录</a>。</p>\n";
    b += "<p>夸克下载码：<img src=\"" + pic("qr_quark.png") + "\"></p>\n";
    return b;
}

// Builds one article without touching the database. Common fields come first, then `kind` decides
// title, body and extra fields. The result depends only on the arguments, so seeding an empty
// database again gives the same articles.
Article make_article(const Category &c, int i, long long id)
{
    Article a;
    a.id = id;
    a.scode = c.scode;
    // Newer articles first within a category; categories interleave by day.
    const int day = 28 - (i % 28);
    // The day stays within 1 to 28 and the hour within 0 to 23, so the date is always valid.
    // Article 3 of category 36 gets 2024-06-25 23:12:00, as 36 * 7 = 252 leaves 12 minutes.
    const int hour = 23 - (i / 28) % 24;
    a.date = "2024-06-" + two(day) + " " + two(hour) + ":" + two((c.scode * 7) % 60) + ":00";
    a.url = "{{BASE}}/?article/" + std::to_string(id) + ".html";
    a.ico = pic("cover_" + two(1 + (i + c.scode) % 12) + ".jpg");
    // Copied into a std::string so that the == tests below compare text and not pointers.
    const std::string kind = c.kind;
    QJsonObject ext;
    if (kind == "rich") {
        a.title = std::string(c.name) + "：演示文章 " + std::to_string(i);
        a.content = rich_body(i);
    } else if (kind == "news") {
        a.title = std::string(c.name) + " · 游戏新闻 " + std::to_string(i);
        a.content = "<p>游戏新闻正文 " + std::to_string(i) + "。</p>\n<p><img src=\"" +
                    pic("shot_" + two(1 + i % 6) + ".png") + "\"></p>\n<p>预告片：" + video(1 + i % 3) +
                    "</p>\n";
        // The list is deliberately uneven: a path without {{BASE}}, blanks around entries and an
        // empty entry between two commas. Code that splits it at commas has to trim the parts and
        // skip empty ones.
        a.pics = pic("cover_" + two(1 + i % 12) + ".jpg") + ", /media/pic/shot_" + two(1 + (i + 1) % 6) +
                 ".png ,," + pic("gallery_0" + std::to_string(1 + i % 8) + ".jpg");
        // Remainder 0 fills one video field, remainder 1 the other, and remainder 2 neither, so
        // those articles have a video only in the body text.
        if (i % 3 == 0)
            ext.insert(QStringLiteral("ext_newsvideo"), QString::fromStdString(video(1 + i % 3)));
        else if (i % 3 == 1)
            ext.insert(QStringLiteral("ext_gamevideo"), QString::fromStdString(video(1 + i % 3)));
        ext.insert(QStringLiteral("ext_ext_downloadlink4"), QString::fromStdString(pic("qr_quark.png")));
        ext.insert(QStringLiteral("ext_ext_downloadlink5"), QString::fromStdString(pic("qr_xunlei.png")));
        ext.insert(QStringLiteral("ext_ext_downloadlink6"), QString::fromStdString(pic("qr_baidu.png")));
    } else if (kind == "workbench") {
        a.title = std::string(c.name) + " 合集 " + std::to_string(i);
        // The body comes from the workbench demo code, chosen by category and number; only title
        // and extra fields are set here.
        a.content = workbench_article_body(c.scode, i);
        ext.insert(QStringLiteral("ext_gamevideo"), QString::fromStdString(video(1 + i % 3)));
        ext.insert(QStringLiteral("ext_ext_downloadlink4"), QString::fromStdString(pic("qr_quark.png")));
    } else if (kind == "waterfall") {
        a.title = std::string(c.name) + " 资源 " + std::to_string(i);
        a.content = "<p>资源说明 " + std::to_string(i) + "</p>\n<p><img src=\"" +
                    pic("gallery_0" + std::to_string(1 + i % 8) + ".jpg") + "\"></p>\n";
        // The download address alternates between two field names: odd articles use the first,
        // even ones the second.
        ext.insert(i % 2 ? QStringLiteral("ext_downloadlink1") : QStringLiteral("ext_newsdownload1"),
                   QString::fromStdString("{{BASE}}/downloads/demo_note.zip"));
        ext.insert(QStringLiteral("ext_ext_downloadlink4"), QString::fromStdString(pic("qr_quark.png")));
        ext.insert(QStringLiteral("ext_ext_downloadlink5"), QString::fromStdString(pic("qr_xunlei.png")));
        ext.insert(QStringLiteral("ext_ext_downloadlink6"), QString::fromStdString(pic("qr_baidu.png")));
    } else if (kind == "video") {
        a.title = std::string(c.name) + " 视频 " + std::to_string(i);
        // Odd articles carry the address in an extra field and have an empty body; even ones have
        // it only as plain text in the body.
        if (i % 2)
            ext.insert(QStringLiteral("ext_gamevideo"), QString::fromStdString(video(1 + i % 3)));
        else
            a.content = "<p>视频地址 " + video(1 + i % 3) + " 请欣赏</p>\n";
    } else { // gallery
        a.title = std::string(c.name) + " 图集 " + std::to_string(i);
        // Three consecutive pictures, wrapping after the eighth: article 7 shows 8, 1 and 2. The
        // fixed "gallery_0" prefix fits only single-digit numbers.
        for (int k = 0; k < 3; ++k)
            a.content +=
                "<p><img src=\"" + pic("gallery_0" + std::to_string(1 + (i + k) % 8) + ".jpg") + "\"></p>\n";
    }
    // Kinds that add no extra field store "{}", so the column still holds a valid JSON object.
    a.extra_json = extras(ext);
    return a;
}

bool seed_articles(sqlite3 *db, std::string *error)
{
    // One transaction around all inserts means a failure leaves no half-filled catalogue behind,
    // and SQLite need not sync to disk for each row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    long long id = 1000;
    for (const Category &c : CATEGORIES) {
        if (!insert_category(db, c.scode, c.name)) {
            *error = sqlite3_errmsg(db);
            // The message is copied before this call because the rollback replaces the
            // connection's last error.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        for (int i = 1; i <= c.count; ++i) {
            // The id is raised before use, so the first article gets 1001. It runs on across
            // categories and is not reset.
            if (!insert_article(db, make_article(c, i, ++id))) {
                *error = sqlite3_errmsg(db);
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                return false;
            }
        }
    }
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

// Builds the archive in memory in one pass: every entry appends its header and data to `out` and
// its directory record to `central`, which is joined on at the end. Sizes and offsets are written
// as 32 bits and the entry count as 16, so this suits small packages only.
bool write_zip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries,
               const std::set<std::string> &executables)
{
    std::string out, central;
    auto u16 = [](std::string &s, unsigned v) {
        // Writes the low byte first, as ZIP requires, whatever the byte order of the machine.
        s += char(v & 0xff);
        s += char((v >> 8) & 0xff);
    };
    auto u32 = [&](std::string &s, unsigned long v) {
        u16(s, unsigned(v & 0xffff));
        u16(s, unsigned((v >> 16) & 0xffff));
    };
    // Packed DOS time stamp for noon on 1 June 2024. Being fixed, it makes equal entries produce
    // identical archives.
    const unsigned dos_time = (12u << 11), dos_date = ((2024u - 1980u) << 9) | (6u << 5) | 1u;
    for (const auto &e : entries) {
        const unsigned long crc =
            crc32(0L, reinterpret_cast<const Bytef *>(e.second.data()), static_cast<uInt>(e.second.size()));
        // Taken before the header is appended, since the directory must point at its start. In
        // demo_note.zip the second entry starts at 80: a 30 byte header, a 21 byte name and 29
        // bytes of data.
        const unsigned long offset = out.size();
        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, 0x0800); // names in UTF-8
        u16(out, 0);      // stored
        u16(out, dos_time);
        u16(out, dos_date);
        u32(out, crc);
        // The packed and unpacked sizes are equal because the data is stored uncompressed.
        u32(out, e.second.size());
        u32(out, e.second.size());
        u16(out, unsigned(e.first.size()));
        u16(out, 0);
        out += e.first;
        out += e.second;

        u32(central, 0x02014b50);
        u16(central, 0x031e); // made by Unix
        u16(central, 20);
        u16(central, 0x0800);
        u16(central, 0);
        u16(central, dos_time);
        u16(central, dos_date);
        u32(central, crc);
        u32(central, e.second.size());
        u32(central, e.second.size());
        u16(central, unsigned(e.first.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        // The Unix file mode sits in the upper 16 bits; 0100755 marks a regular file with execute
        // permission. Names in `executables` must match the entry name exactly, folder included,
        // or the entry gets 0644.
        u32(central, (executables.count(e.first) ? 0100755ul : 0100644ul) << 16);
        u32(central, offset);
        central += e.first;
    }
    // Has to be read before the directory is appended, or it would point at the end of the
    // archive.
    const unsigned long central_offset = out.size();
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    // The count is written twice: entries on this disk and entries in total, which are equal for a
    // single-file archive.
    u16(out, unsigned(entries.size()));
    u16(out, unsigned(entries.size()));
    u32(out, central.size());
    u32(out, central_offset);
    u16(out, 0);
    return write_file(path, out);
}

// Safe to call on every start: each maker skips what is already there. Only a folder that cannot
// be created or a failed seeding returns false; media and package failures do not stop the start.
bool ensure_demo_content(const std::string &data_dir, sqlite3 *db, std::string *error)
{
    // Folders come first because the functions that write files do not create them.
    for (const std::string &d : {media_dir(data_dir, "pic"), media_dir(data_dir, "video"),
                                 media_dir(data_dir, "music"), downloads_dir(data_dir)}) {
        if (!QDir().mkpath(q(d))) {
            *error = "cannot create " + d;
            return false;
        }
    }
    make_pictures(media_dir(data_dir, "pic"));
    make_packages(downloads_dir(data_dir));
    make_workbench_packages(downloads_dir(data_dir));
    make_music(media_dir(data_dir, "music"));
    make_videos(media_dir(data_dir, "video"));
    // Articles are seeded only while has_articles() reports none, so edits to CATEGORIES or the
    // article texts do not reach a database that already has some.
    if (!has_articles(db))
        return seed_articles(db, error);
    return true;
}

} // namespace standin
