// Workbench demo articles and packages.
#include "demo_workbench.h"

#include "demo_content.h"

#include <QFileInfo>
#include <QString>

#include <cstdio>

namespace standin {

namespace {

// Builds article bodies as plain HTML paragraphs, and the ZIP packages those bodies link to.
// workbench_article_body picks a package by category and varies the sections by remainders of the
// article number, so the same arguments give the same text. steps_for adds install steps whose
// paths refer to entries inside the packages. Package names, entry paths and steps therefore have
// to be changed together.
std::string two(int n)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

// Nothing is escaped here, so callers may pass markup and must write special characters as
// entities, as the steps do with "-&gt;".
std::string p(const std::string &line)
{
    return "<p>" + line + "</p>\n";
}

// Steps of one section. The packages are extracted first; later steps work on what they unpacked.
std::string steps_for(int scode, int i, bool has_appid)
{
    std::string s = p("操作：");
    if (!has_appid) {
        // Without a game folder the package folder is the only place a step may write.
        s += p("extract: dlc_pack.zip -&gt; 解压后的文件");
        // Reads from the folder that the extract step before it filled, so the two cannot be
        // swapped.
        s += p("copy: 解压后的文件\\readme.txt -&gt; 说明.txt");
        return s;
    }
    // The variant follows the article number: 3 takes case 0, 1 takes case 1 and 2 takes the
    // default. Both sections of a two-part article get the same steps, because the part number is
    // not passed in.
    if (scode == 69) {
        switch (i % 3) {
        case 0:
            s += p("mkdir: {game}dlc");
            s += p("extract: dlc_pack.zip -&gt; {game}dlc");
            s += p("copy: {game}dlc\\readme.txt -&gt; {game}readme_dlc.txt");
            s += p("rename: {game}dlc\\config\\notes.txt -&gt; {game}dlc\\config\\notes_old.txt");
            break;
        case 1:
            s += p("extract: dlc_pack.zip -&gt; {game}_dlc_tmp");
            s += p("copyall: {game}_dlc_tmp\\data -&gt; {game}data");
            s += p("copyexcept: {game}_dlc_tmp\\config -&gt; {game}config | notes.txt");
            // The temporary folder goes last, since both copy steps read from it. Of the package's
            // config folder, the exception leaves only dlc.ini to be copied.
            s += p("delete: {game}_dlc_tmp");
            break;
        default:
            s += p("copy: dlc_pack.zip -&gt; {game}dlc\\"); // an archive copied is extracted
            s += p("copy: {game}dlc\\data -&gt; {game}backup");
            s += p("delete: {game}dlc\\tools");
            break;
        }
    } else if (scode == 72) {
        // Unpacks into the game folder itself, which puts the program used by the run step at
        // tools\mod_manager.exe.
        s += p("extract: mod_pack.zip -&gt; {game}");
        s += p("mkdir: {game}mods\\disabled");
        if (i % 4 == 0)
            s += p("run: {game}tools\\mod_manager.exe | --enable example_mod");
    } else {
        s += p("extract: save_pack.zip -&gt; {game}saves");
        // The doubled "saves" is intended: the entries already start with "saves/" and are
        // unpacked into {game}saves.
        s += p("copy: {game}saves\\saves\\slot1.sav -&gt; {game}saves\\slot1_backup.sav");
    }
    return s;
}

} // namespace

std::string workbench_article_body(int scode, int i)
{
    // Category 72 with article 4 gives 272004. Numbers of different categories stay apart as long
    // as i is below 1000.
    const int appid = 200000 + scode * 1000 + i;
    const char *pack = scode == 69 ? "dlc_pack.zip" : scode == 72 ? "mod_pack.zip" : "save_pack.zip";
    std::string b = p("本帖整理了可用的附加内容，下载后按步骤安装。");
    // Every third article has two sections; article 3 is titled "3-1" and "3-2".
    for (int part = 1; part <= (i % 3 == 0 ? 2 : 1); ++part) {
        // In category 69, articles 5, 12, 19 and so on have no AppID line and get the steps
        // without {game}.
        const bool has_appid = !(scode == 69 && i % 7 == 5);
        // Articles 10, 21, 32 and so on of category 69 describe the installation in prose instead
        // of steps. Article 54 meets both conditions and has neither an AppID nor steps.
        const bool text_only = scode == 69 && i % 11 == 10;
        b += p("标题：演示附加内容 " + std::to_string(i) + "-" + std::to_string(part));
        if (has_appid)
            b += p(std::string(scode == 73 ? "ID：" : "AppID：") + std::to_string(appid)); // both label forms
        // The day runs from 01 to 28, so it is valid for any positive i; 27 gives 28 and 28 gives
        // 01.
        b += p("更新时间：2024-05-" + two(1 + i % 28));
        b += p("视频：{{BASE}}/media/video/clip_0" + std::to_string(1 + i % 3) + ".mp4");
        b += p("这是一段介绍：安装后在游戏菜单中即可看到新内容。");
        b += p("夸克：{{BASE}}/downloads/" + std::string(pack) + " 提取码 vx01");
        b += p("百度网盘：{{BASE}}/downloads/" + std::string(pack));
        if (i % 2 == 0)
            b += p("迅雷：{{BASE}}/downloads/" + std::string(pack));
        b += p("夸克二维码：{{BASE}}/media/pic/qr_quark.png");
        b += p("百度二维码：{{BASE}}/media/pic/qr_baidu.png");
        if (i % 2 == 0)
            b += p("迅雷二维码：{{BASE}}/media/pic/qr_xunlei.png");
        b += p("备注：安装前请关闭游戏；" + std::string(pack) + " 无需解压，直接选择即可。");
        if (text_only)
            b += p("把压缩包里的文件复制到游戏目录，覆盖同名文件即可。");
        else
            b += steps_for(scode, i, has_appid);
    }
    return b;
}

// Existing files are kept whatever they contain, so a changed entry list takes effect only after
// the old package is deleted. The folder must already exist.
void make_workbench_packages(const std::string &dir)
{
    auto make = [&](const char *name, const std::vector<std::pair<std::string, std::string>> &entries) {
        const std::string path = dir + "/" + name;
        if (!QFileInfo::exists(QString::fromStdString(path)))
            write_zip(path, entries);
    };
    // The steps for category 69 name readme.txt, data, config\notes.txt and tools; renaming an
    // entry here breaks them.
    make("dlc_pack.zip", {{"readme.txt", "演示附加内容：安装后在游戏菜单中可见。\n"},
                          {"data/dlc1.pak", "DEMO-PAK-1\n"},
                          {"data/dlc2.pak", "DEMO-PAK-2\n"},
                          {"config/dlc.ini", "[dlc]\nenabled=1\n"},
                          {"config/notes.txt", "notes\n"},
                          {"tools/patch.exe", "MZ demo patch\n"}});
    make("mod_pack.zip", {{"readme.txt", "演示 MOD。\n"},
                          {"mods/example_mod/mod.json", "{\"name\": \"example_mod\"}\n"},
                          {"mods/example_mod/textures.pak", "DEMO-TEXTURES\n"},
                          {"tools/mod_manager.exe", "MZ demo mod manager\n"}});
    make("save_pack.zip",
         {{"readme.txt", "演示存档。\n"}, {"saves/slot1.sav", "SAVE-1\n"}, {"saves/slot2.sav", "SAVE-2\n"}});
}

} // namespace standin
