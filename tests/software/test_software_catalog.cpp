// Catalog reading, derived names, the start-program search, progress texts and _state.json.
#include "software/software_catalog.h"
#include "software/software_state.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace vexlo;

namespace {

// Feeds catalog text, names, URLs, bytes and small file trees into the software functions and
// compares what comes back. Most tests are pairs: the _data slot fills a table of named rows, and
// Qt Test runs the slot of the same name once for each row, where QFETCH reads the columns back by
// name and type. obj() turns literal text into a catalog object, and touch() creates files of a
// chosen size. Tests that touch the disk each make their own QTemporaryDir, so no state passes
// between rows and the slots may run in any order.
QJsonObject obj(const char *json)
{
    // Malformed text gives a null document, whose object() is empty, so a typo in a literal shows
    // up as an empty catalog and not as a parse error.
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Must return void because QVERIFY leaves the function with a bare return. A failed open marks the
// running test as failed, but control goes back to the caller.
void touch(const QString &path, int size = 1)
{
    // QFile::open does not create folders, and callers pass nested names such as "sub/app.exe".
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The content is meaningless; only the length counts, because find_exe compares programs by
    // size.
    f.write(QByteArray(size, 'x'));
}

} // namespace

// Has no fields, so slots can be added or reordered freely. Q_OBJECT inside a .cpp file is the
// reason for the .moc include at the end: without it the meta-object code would not be compiled
// in.
class TestSoftwareCatalog : public QObject
{
    Q_OBJECT
private slots:
    void parse_defaults_and_types_data();
    void parse_defaults_and_types();
    void parse_error_catalog();
    void safe_names_data();
    void safe_names();
    void hostile_names_stay_in_cache();
    void encode_url_data();
    void encode_url();
    void sniff_data();
    void sniff();
    void archive_names_data();
    void archive_names();
    void find_exe_data();
    void find_exe();
    void progress_text_data();
    void progress_text();
    void program_folder_check_data();
    void program_folder_check();
    void state_round_trip();
    void broken_state_reads_empty_and_is_kept();
};

// Columns: catalog, then what the first category and its first item read as.
void TestSoftwareCatalog::parse_defaults_and_types_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("categories");
    QTest::addColumn<QString>("cat_name");
    QTest::addColumn<QString>("cat_dir");
    // An empty list means that the category has no item. The size is held as text and converted
    // before comparing, with "-1" for a size that is not known.
    QTest::addColumn<QStringList>("item"); // name, display, dir, version, exe, icon, size, sha256

    // No categories and no error is still a valid catalog: the test expects ok() for every row.
    QTest::newRow("empty object") << QByteArray("{}") << 0 << QString() << QString() << QStringList();
    QTest::newRow("categories not an array")
        << QByteArray(R"({"categories":"x"})") << 0 << QString() << QString() << QStringList();
    // The folder follows the name when "dir" is absent, so the default name appears in both
    // columns.
    QTest::newRow("empty category") << QByteArray(R"({"categories":[{}]})") << 1 << QStringLiteral("默认分类")
                                    << QStringLiteral("默认分类") << QStringList();
    // 5 and "x" are dropped, which leaves one item. Its name stays empty, while the display name
    // and the folder each get a fallback text of their own.
    QTest::newRow("empty item") << QByteArray(R"({"categories":[{"name":"工具","items":[{}, 5, "x"]}]})") << 1
                                << QStringLiteral("工具") << QStringLiteral("工具")
                                << QStringList{"", "未命名", "unnamed", "", "", "", "-1", ""};
    // Numbers are accepted where text is expected and the other way round: 1.5 reads as "1.5" and
    // "1234" as 1234. The category folder " dev " is trimmed, and the item's own dir 42 takes
    // precedence over its name 7.
    QTest::newRow("numbers as strings and the reverse")
        << QByteArray(R"({"categories":[{"name":2024,"dir":" dev ","items":[{"name":7,"version":1.5,)"
                      R"("exe":"run","size":"1234","dir":42,"icon":"http://h/i.png"}]}]})")
        << 1 << QStringLiteral("2024") << QStringLiteral("dev")
        << QStringList{"7", "7", "42", "1.5", "run", "http://h/i.png", "1234", ""};
    QTest::newRow("icon_url wins, size as number, sha256 kept lower-case")
        << QByteArray(R"({"categories":[{"name":"a","items":[{"name":"记事本","icon_url":"http://h/a.png",)"
                      R"("icon":"http://h/b.png","size":99,"sha256":")"
                      "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"
                      R"("}]}]})")
        << 1 << QStringLiteral("a") << QStringLiteral("a")
        << QStringList{"记事本", "记事本",
                       "记事本", "",
                       "",       "http://h/a.png",
                       "99",     "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"};
    // "12kb" must not be read as 12: a size that is not a number throughout counts as unknown, and
    // a hash of the wrong form becomes empty instead of failing each download.
    QTest::newRow("bad size and bad hash are ignored")
        << QByteArray(R"({"categories":[{"name":"a","items":[{"name":"x","size":"12kb","sha256":"zz"}]}]})")
        << 1 << QStringLiteral("a") << QStringLiteral("a")
        << QStringList{"x", "x", "x", "", "", "", "-1", ""};
    // Only the folder gets the extra underscore; the shown name is unchanged. Programs and cached
    // pictures would otherwise share the _icons folder, which is_program_folder refuses.
    QTest::newRow("category named like the picture cache")
        << QByteArray(R"({"categories":[{"name":"_icons"}]})") << 1 << QStringLiteral("_icons")
        << QStringLiteral("_icons_") << QStringList();
}

void TestSoftwareCatalog::parse_defaults_and_types()
{
    QFETCH(QByteArray, json);
    QFETCH(int, categories);
    QFETCH(QString, cat_name);
    QFETCH(QString, cat_dir);
    QFETCH(QStringList, item);

    const SoftwareCatalog c = parse_software_catalog(QJsonDocument::fromJson(json).object());
    QVERIFY(c.ok());
    QCOMPARE(c.categories.size(), categories);
    // Stops here because first() must not be called on an empty list.
    if (categories == 0)
        return;
    QCOMPARE(c.categories.first().name, cat_name);
    QCOMPARE(c.categories.first().dir, cat_dir);
    // Also keeps the at() calls below away from an empty list, where every index is out of range.
    if (item.isEmpty()) {
        QVERIFY(c.categories.first().items.isEmpty());
        return;
    }
    QCOMPARE(c.categories.first().items.size(), 1); // non-objects are skipped
    const SoftwareItem &it = c.categories.first().items.first();
    QCOMPARE(it.name, item.at(0));
    QCOMPARE(it.display_name(), item.at(1));
    QCOMPARE(it.dir, item.at(2));
    QCOMPARE(it.version, item.at(3));
    QCOMPARE(it.exe, item.at(4));
    QCOMPARE(it.icon_url, item.at(5));
    QCOMPARE(it.size, item.at(6).toLongLong());
    QCOMPARE(it.sha256, item.at(7));
    // An item carries its category's name and folder, so a path can be built from the item alone,
    // as program_folder(root, it) does further down.
    QCOMPARE(it.cat, cat_name);
    QCOMPARE(it.cat_dir, cat_dir);
    QCOMPARE(c.flattened().size(), 1);
}

void TestSoftwareCatalog::parse_error_catalog()
{
    // The text holds both an error and a category. The error wins, and the category is discarded
    // instead of being shown beside it.
    const SoftwareCatalog c =
        parse_software_catalog(obj(R"({"error":"维护中","categories":[{"name":"a"}]})"));
    QVERIFY(!c.ok());
    QCOMPARE(c.error, QStringLiteral("维护中"));
    QVERIFY(c.categories.isEmpty());
}

void TestSoftwareCatalog::safe_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("DemoNote") << QStringLiteral("DemoNote");
    QTest::newRow("chinese, trimmed") << QStringLiteral("  记事本 ") << QStringLiteral("记事本");
    // A name made only of dots or blanks leaves nothing to use as a folder name, so the caller's
    // fallback is returned whole.
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("FALLBACK");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("FALLBACK");
    QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("FALLBACK");
    // Each slash becomes an underscore, giving ".._.._etc", and the leading dots are dropped. The
    // ".." that remains is just part of a longer name and no longer climbs.
    QTest::newRow("climbing path") << QStringLiteral("../../etc") << QStringLiteral("_.._etc");
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << QStringLiteral("_etc_passwd");
    // Colon and backslash are replaced one by one, hence two underscores in a row.
    QTest::newRow("drive") << QStringLiteral("C:\\Windows") << QStringLiteral("C__Windows");
    QTest::newRow("unc") << QStringLiteral("\\\\server\\share") << QStringLiteral("__server_share");
    // Windows reserves CON even when an extension follows, so the underscore goes in front of the
    // name and not before the dot.
    QTest::newRow("device name") << QStringLiteral("con.txt") << QStringLiteral("_con.txt");
    QTest::newRow("control character") << QStringLiteral("a\nb") << QStringLiteral("a_b");
    QTest::newRow("hidden") << QStringLiteral(".config") << QStringLiteral("config");
}

void TestSoftwareCatalog::safe_names()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // FALLBACK is a marker that occurs in no input, so seeing it proves that the second argument
    // was used.
    QCOMPARE(safe_single_name(name, QStringLiteral("FALLBACK")), expected);
}

void TestSoftwareCatalog::hostile_names_stay_in_cache()
{
    // The category folder and the item folder both try to climb, so each level has to be cleaned
    // by itself; cleaning only the item would still leave the cache through "..".
    const SoftwareCatalog c = parse_software_catalog(
        obj(R"({"categories":[{"name":"x","dir":"..","items":[{"name":"../../victim","dir":"../../victim",)"
            R"("url":"http://h/a/b.ZIP"}]}]})"));
    QCOMPARE(c.categories.size(), 1);
    const SoftwareItem it = c.categories.first().items.first();
    const QString root = QStringLiteral("/box/software_cache");
    const QString folder = program_folder(root, it);
    QVERIFY2(is_program_folder(root, folder), qPrintable(folder));
    const QString archive = archive_path(root, it);
    // The archive is stored in the program's own folder, so the check on the folder covers the
    // archive's path too.
    QCOMPARE(QFileInfo(archive).absolutePath(), folder);
    // The URL ends in ".ZIP", so the extension is also put into lower case.
    QVERIFY(archive.endsWith(QLatin1String(".zip")));
    // cleanPath leaves the path unchanged only if it has no ".", ".." or doubled slash to resolve.
    QCOMPARE(QDir::cleanPath(archive), archive);
}

void TestSoftwareCatalog::encode_url_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // Encoding works on UTF-8 bytes: 软 is E8 BD AF and becomes %E8%BD%AF, and the blank becomes
    // %20. The characters ?, =, & and # keep their role as separators.
    QTest::newRow("chinese and blank")
        << QStringLiteral("https://h/软件 包.zip?a=1&b=2#x")
        << QStringLiteral("https://h/%E8%BD%AF%E4%BB%B6%20%E5%8C%85.zip?a=1&b=2#x");
    // A percent sign followed by two hex digits is left alone, otherwise %E8 would turn into
    // %25E8. The plus sign is kept as well.
    QTest::newRow("already encoded") << QStringLiteral("https://h/%E8%BD%AF.zip?q=%20+x")
                                     << QStringLiteral("https://h/%E8%BD%AF.zip?q=%20+x");
    QTest::newRow("unreserved kept") << QStringLiteral("http://h:8080/a_b.c-d~e")
                                     << QStringLiteral("http://h:8080/a_b.c-d~e");
    QTest::newRow("quotes and brackets")
        << QStringLiteral("http://h/a\"b[c]") << QStringLiteral("http://h/a%22b%5Bc%5D");
}

void TestSoftwareCatalog::encode_url()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    // The qualifier is needed because this slot has the same name and hides the free function
    // inside the class.
    QCOMPARE(vexlo::encode_url(url), expected);
    QCOMPARE(vexlo::encode_url(expected), expected); // never encoded twice
}

void TestSoftwareCatalog::sniff_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("ext");
    QTest::newRow("png") << QByteArray::fromHex("89504E470D0A1A0A0000") << QStringLiteral(".png");
    QTest::newRow("jpg") << QByteArray::fromHex("FFD8FFE0") << QStringLiteral(".jpg");
    QTest::newRow("gif87") << QByteArray("GIF87a..") << QStringLiteral(".gif");
    QTest::newRow("gif89") << QByteArray("GIF89a..") << QStringLiteral(".gif");
    QTest::newRow("bmp") << QByteArray("BM....") << QStringLiteral(".bmp");
    QTest::newRow("ico") << QByteArray::fromHex("0000010001") << QStringLiteral(".ico");
    // The explicit length 16 is needed because the literal contains zero bytes; without it the
    // array would end after the first five bytes.
    QTest::newRow("webp") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) << QStringLiteral(".webp");
    // WAV files use the same RIFF container, so the first four bytes are not enough; the type at
    // offset 8 decides.
    QTest::newRow("riff but not webp") << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) << QString();
    // A server may send an error page where a picture was asked for. The empty extension says that
    // the bytes are no known picture.
    QTest::newRow("html error page") << QByteArray("<!DOCTYPE html><html>404</html>") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestSoftwareCatalog::sniff()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, ext);
    QCOMPARE(sniff_ext(bytes), ext);
}

void TestSoftwareCatalog::archive_names_data()
{
    // Each URL is read twice, once as the address of an archive and once as that of a picture, so
    // a row can give two unrelated extensions.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("icon_ext"); // extension of the cached picture name for sniffed ".png"
    QTest::newRow("zip") << QStringLiteral("http://h/a.zip") << QStringLiteral(".zip")
                         << QStringLiteral(".png");
    // The query is cut off before the extension is looked for, and the result is in lower case.
    QTest::newRow("7z upper case") << QStringLiteral("http://h/A.7Z?x=1") << QStringLiteral(".7z")
                                   << QStringLiteral(".png");
    QTest::newRow("rar") << QStringLiteral("http://h/a.rar") << QStringLiteral(".rar")
                         << QStringLiteral(".png");
    // Both parts are kept; looking only behind the last dot would give ".gz".
    QTest::newRow("tar.gz") << QStringLiteral("http://h/a.tar.gz") << QStringLiteral(".tar.gz")
                            << QStringLiteral(".png");
    QTest::newRow("unknown becomes zip")
        << QStringLiteral("http://h/get.php?id=3") << QStringLiteral(".zip") << QStringLiteral(".png");
    // For an archive, JPEG is unknown and becomes ".zip". For a picture, the extension in the URL
    // takes precedence over the sniffed ".png".
    QTest::newRow("picture extension kept")
        << QStringLiteral("http://h/i.JPEG?v=2") << QStringLiteral(".zip") << QStringLiteral(".jpeg");
}

void TestSoftwareCatalog::archive_names()
{
    QFETCH(QString, url);
    QFETCH(QString, ext);
    QFETCH(QString, icon_ext);
    QCOMPARE(archive_extension(url), ext);
    const QString icon = icon_file_name(url, QStringLiteral(".png"));
    // The stem has 12 characters whatever the URL is, so ".png" gives 16 in all and ".jpeg" gives
    // 17.
    QCOMPARE(icon.size(), 12 + icon_ext.size());
    QVERIFY(icon.endsWith(icon_ext));
}

// Each row: files to create (relative, "name:size"), the folder's name, the hint, the expected pick.
void TestSoftwareCatalog::find_exe_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("expected");
    // Both skipped programs are far larger than Tool.exe, so choosing by size alone would start an
    // installer. The match with the folder name ignores case.
    QTest::newRow("named like the folder, installers skipped")
        << QStringList{"setup.exe:900", "unins000.exe:800", "Tool.exe:10"} << "tool"
        << ""
        << "Tool.exe";
    // tool_update.exe is larger and also begins with the folder's name, yet it has to be passed
    // over.
    QTest::newRow("folder-named updater skipped")
        << QStringList{"tool_update.exe:900", "toolbox.exe:10"} << "tool"
        << ""
        << "toolbox.exe";
    QTest::newRow("hint as part of the name") << QStringList{"Other.exe:99", "MyApp.exe:1"} << "x"
                                              << "app"
                                              << "MyApp.exe";
    // The exact match wins although it lies in a sub-folder and the partial one at the top level.
    // Case is ignored here too.
    QTest::newRow("exact hint beats partial") << QStringList{"MyApp.exe:1", "sub/app.exe:1"} << "x"
                                              << "APP.exe"
                                              << "sub/app.exe";
    // b.cmd and c/d.bat tie at 50, and the one found first is kept. Scripts count as programs just
    // like .exe files.
    QTest::newRow("largest, first of equals") << QStringList{"a.exe:5", "b.cmd:50", "c/d.bat:50"} << "x"
                                              << ""
                                              << "b.cmd";
    // Both names contain the hint, so depth decides. The nested file is created first, which shows
    // that the order of creation does not matter.
    QTest::newRow("own files before sub-folders") << QStringList{"a/tool.exe:1", "tool2.exe:1"} << "z"
                                                  << "tool"
                                                  << "tool2.exe";
    QTest::newRow("top level first when sizes tie") << QStringList{"a/x.exe:1", "y.exe:1"} << "z"
                                                    << ""
                                                    << "y.exe";
    QTest::newRow("no program") << QStringList{"readme.txt:10", "data/a.dll:10"} << "x"
                                << ""
                                << "";
}

void TestSoftwareCatalog::find_exe()
{
    QFETCH(QStringList, files);
    QFETCH(QString, folder);
    QFETCH(QString, hint);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QLatin1Char('/') + folder;
    QDir().mkpath(dir);
    // Splits at the colon: "sub/app.exe:1" creates sub/app.exe with one byte.
    for (const QString &f : files)
        touch(dir + QLatin1Char('/') + f.section(QLatin1Char(':'), 0, 0),
              f.section(QLatin1Char(':'), 1).toInt());
    const QString got = vexlo::find_exe(dir, hint);
    // The path is made relative because the temporary folder has a new name on each run. An empty
    // result is kept as it is, since it means that no program was found.
    QCOMPARE(got.isEmpty() ? QString() : QDir(dir).relativeFilePath(got), expected);
}

void TestSoftwareCatalog::progress_text_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");
    // 999 * 100 / 1000 is 99.9 and shows as 99, so 100% does not appear before the last byte.
    QTest::newRow("percent rounds down") << qint64(999) << qint64(1000) << QStringLiteral("下载中 99%");
    // Both counts exceed 32 bits, and so does the product with 100; the calculation has to stay in
    // 64 bits to give 75.
    QTest::newRow("percent beyond int")
        << qint64(6000000000) << qint64(8000000000) << QStringLiteral("下载中 75%");
    // A total of 0 means that the length is unknown, so the amount is shown instead of a
    // percentage. Exactly 1024 is still given in bytes: the unit changes only above the limit.
    QTest::newRow("bytes") << qint64(1024) << qint64(0) << QStringLiteral("下载中 1024B");
    // 1536 / 1024 is 1.5, which is rounded up to 2; megabytes keep one decimal, as the last row
    // shows.
    QTest::newRow("kilobytes") << qint64(1536) << qint64(0) << QStringLiteral("下载中 2KB");
    QTest::newRow("exactly one MiB is KB") << qint64(1048576) << qint64(0) << QStringLiteral("下载中 1024KB");
    QTest::newRow("megabytes") << qint64(1572864) << qint64(0) << QStringLiteral("下载中 1.5MB");
}

void TestSoftwareCatalog::progress_text()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    QCOMPARE(download_progress_text(received, total), text);
}

void TestSoftwareCatalog::program_folder_check_data()
{
    // Only a path exactly two levels below the root, category and program, is accepted. A looser
    // check would let a caller take a whole category or the cache itself for one program.
    QTest::addColumn<QString>("rel"); // relative to the cache root
    QTest::addColumn<bool>("ok");
    QTest::newRow("program folder") << "tools/DemoNote" << true;
    QTest::newRow("the root") << "" << false;
    QTest::newRow("a category") << "tools" << false;
    QTest::newRow("inside a program") << "tools/DemoNote/sub" << false;
    QTest::newRow("outside") << "../outside/x" << false;
    // This has three parts as text but resolves to "tools", a category, so the depth must be
    // counted after cleaning.
    QTest::newRow("climbing back in") << "tools/../tools" << false;
    QTest::newRow("picture cache") << "_icons/x" << false;
    // As text this has the right depth; only following the link shows that it ends outside the
    // cache.
    QTest::newRow("linked category") << "linked/DemoNote" << false;
    QTest::newRow("linked program folder") << "tools/linked" << false;
}

void TestSoftwareCatalog::program_folder_check()
{
    QFETCH(QString, rel);
    QFETCH(bool, ok);
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/cache");
    QDir().mkpath(root + QStringLiteral("/tools/DemoNote"));
    // Gives linked/DemoNote a real target, so that row is refused because of where the link leads
    // and not because the folder is missing.
    QDir().mkpath(tmp.path() + QStringLiteral("/outside/DemoNote"));
    QVERIFY(QFile::link(tmp.path() + QStringLiteral("/outside"), root + QStringLiteral("/linked")));
    QVERIFY(QFile::link(tmp.path() + QStringLiteral("/outside"), root + QStringLiteral("/tools/linked")));
    QCOMPARE(is_program_folder(root, rel.isEmpty() ? root : root + QLatin1Char('/') + rel), ok);
}

void TestSoftwareCatalog::state_round_trip()
{
    QTemporaryDir tmp;
    const QString path = software_state_path(tmp.path() + QStringLiteral("/new_cache"));
    // The file has to exist because is_downloaded looks for the start program on disk as well as
    // for the entry.
    touch(tmp.path() + QStringLiteral("/p/演示.exe"));
    SoftwareStateEntry e;
    e.name = QStringLiteral("演示记事本");
    e.version = QStringLiteral("1.2.0");
    e.exe = tmp.path() + QStringLiteral("/p/演示.exe");
    e.dir = tmp.path() + QStringLiteral("/p");
    e.time = QStringLiteral("2024-06-20 10:30");
    QJsonObject state{{e.name, e.to_json()},
                      {QStringLiteral("gone"),
                       QJsonObject{{QStringLiteral("exe"), tmp.path() + QStringLiteral("/no.exe")}}}};
    QVERIFY(save_state(path, state)); // creates the folder
    const QJsonObject back = load_state(path);
    QCOMPARE(back, state);
    const SoftwareStateEntry b = state_entry(back, e.name);
    QCOMPARE(b.exe, e.exe);
    QCOMPARE(b.time, e.time);
    QVERIFY(is_downloaded(back, e.name));
    QVERIFY(!is_downloaded(back, QStringLiteral("gone")));  // start program missing
    QVERIFY(!is_downloaded(back, QStringLiteral("never"))); // no entry
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains(QStringLiteral("演示记事本").toUtf8())); // written as is, not escaped
    QVERIFY(text.contains("\n  \""));                              // 2-space indentation
    // A missing file is the normal first start and reads as an empty state.
    QVERIFY(load_state(tmp.path() + QStringLiteral("/missing.json")).isEmpty());
}

void TestSoftwareCatalog::broken_state_reads_empty_and_is_kept()
{
    QTemporaryDir tmp;
    const QString path = software_state_path(tmp.path());
    touch(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The text ends in the middle of an object, as after an interrupted write.
    f.write("{\"a\": ");
    f.close();
    QVERIFY(load_state(path).isEmpty());
    // One failed load leaves exactly one copy under a new name, so the old content can still be
    // looked at after the next save.
    const QStringList kept = QDir(tmp.path()).entryList({QStringLiteral("_state.json.broken-*")});
    QCOMPARE(kept.size(), 1);
    // The unreadable file must not block the path: a new state can be saved and read back at once.
    QVERIFY(save_state(path, QJsonObject{{QStringLiteral("x"), QJsonObject()}}));
    QCOMPARE(load_state(path).keys(), QStringList{QStringLiteral("x")});
}

QTEST_GUILESS_MAIN(TestSoftwareCatalog)
#include "test_software_catalog.moc"
