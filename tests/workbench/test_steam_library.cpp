// Finding Steam games: the VDF reader on both forms of libraryfolders.vdf and on manifests, and the
// lookup over fixture Steam folders built here (several libraries, listed-but-missing libraries,
// AppIDs listed without a manifest, manifests whose folder is gone).
#include "platform/steam_library.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vexlo;
using namespace vexlo::steam;

namespace {

// Creates the missing parent folders first, so a fixture file can be written in any order.
// WriteOnly also empties an existing file, which lookup_on_fixture_folders relies on when it
// writes libraryfolders.vdf a second time. QVERIFY returns from this helper only, so after a
// failed open the calling test is marked failed but runs on.
void write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Both arguments go into the text as they are, so a backslash in installdir has to be passed
// already escaped for VDF, as the 500 case does. The nested UserConfig block makes the reader step
// through an inner block before AppState closes.
QByteArray manifest(const QByteArray &appid, const QByteArray &installdir)
{
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid + "\"\n\t\"name\"\t\t\"Game " + appid +
           "\"\n\t\"installdir\"\t\t\"" + installdir +
           "\"\n\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"schinese\"\n\t}\n}\n";
}

} // namespace

// The first tests work on text alone. lookup_on_fixture_folders builds real folders and swaps the
// Steam roots the lookup starts from, so it has to put them back at its end.
class TestSteamLibrary : public QObject
{
    Q_OBJECT

private slots:
    void library_paths_data()
    {
        QTest::addColumn<QString>("vdf");
        QTest::addColumn<QStringList>("paths");
        // TimeNextStatsReport and ContentStatsID sit beside the libraries and also hold plain
        // strings, so the key decides what is a path: here "1" and "2" count. Escaping is doubled
        // twice: four backslashes in this source are two in the file and one in the expected path.
        QTest::newRow("older flat form, escaped backslashes")
            << QStringLiteral("\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1700000000\"\n"
                              "\t\"ContentStatsID\"\t\t\"-123\"\n\t\"1\"\t\t\"D:\\\\SteamLibrary\"\n"
                              "\t\"2\"\t\t\"E:\\\\Games\\\\Steam\"\n}\n")
            << QStringList{QStringLiteral("D:\\SteamLibrary"), QStringLiteral("E:\\Games\\Steam")};
        // Here the path is a key inside each numbered block, first in block 0 and after the label
        // in block 1, so its position must not matter. The number pair inside the nested apps
        // block must not be taken for a flat-form library.
        QTest::newRow("newer block form")
            << QStringLiteral(
                   "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files "
                   "(x86)\\\\Steam\"\n"
                   "\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"123\"\n\t\t}\n\t}\n"
                   "\t\"1\"\n\t{\n\t\t\"label\"\t\t\"x\"\n\t\t\"path\"\t\t\"/mnt/games/"
                   "SteamLibrary\"\n\t}\n}\n")
            << QStringList{QStringLiteral("C:\\Program Files (x86)\\Steam"),
                           QStringLiteral("/mnt/games/SteamLibrary")};
        // The escaped quotes must not end the string, and the bare words libraryfolders, 0 and
        // path must read like quoted ones.
        QTest::newRow("escaped quote, comment, unquoted words")
            << QStringLiteral("// written by hand\nlibraryfolders {\n 0 { path \"/a \\\"q\\\" b\" }\n}\n")
            << QStringList{QStringLiteral("/a \"q\" b")};
        // A backslash followed by G is no escape, so both characters stay. Dropping the backslash
        // would give D:Games.
        QTest::newRow("unescaped backslash of an old file is kept")
            << QStringLiteral("\"LibraryFolders\" { \"1\" \"D:\\Games\" }")
            << QStringList{QStringLiteral("D:\\Games")};
        // The text ends inside a string with two blocks still open, and the unfinished /y is kept
        // all the same.
        QTest::newRow("truncated file gives what was read")
            << QStringLiteral("\"libraryfolders\" { \"0\" { \"path\" \"/x\" } \"1\" { \"path\" \"/y")
            << QStringList{QStringLiteral("/x"), QStringLiteral("/y")};
        QTest::newRow("path key outside a library block is ignored")
            << QStringLiteral("\"other\" { \"path\" \"/nope\" }") << QStringList();
        // The bracketed condition follows the value. It must neither be read as the next key nor
        // cost the entry before it, on whichever platform the test runs.
        QTest::newRow("platform condition skipped")
            << QStringLiteral("\"libraryfolders\" { \"1\" \"/w\" [$WIN32] }")
            << QStringList{QStringLiteral("/w")};
    }
    void library_paths()
    {
        QFETCH(QString, vdf);
        QFETCH(QStringList, paths);
        // Comparing whole lists also fixes the order: paths come out as they stand in the file.
        QCOMPARE(library_paths_from_vdf(vdf), paths);
    }

    void acf_and_appid()
    {
        QCOMPARE(installdir_from_acf(QString::fromUtf8(manifest("10", "Half Life"))),
                 QStringLiteral("Half Life"));
        // A missing installdir and a wrong outer block both give the empty string, so a caller
        // can't tell the two apart.
        QCOMPARE(installdir_from_acf(QStringLiteral("\"AppState\" { \"name\" \"x\" }")), QString());
        QCOMPARE(installdir_from_acf(QStringLiteral("\"Other\" { \"installdir\" \"x\" }")), QString());
        QVERIFY(is_valid_appid(QStringLiteral("228980")));
        // The AppID becomes part of the name appmanifest_<id>.acf, so anything but digits could
        // lead to another folder. Length is limited too: the 11 digits below are refused.
        QVERIFY(!is_valid_appid(QStringLiteral("../1")));
        QVERIFY(!is_valid_appid(QString()));
        QVERIFY(!is_valid_appid(QStringLiteral("12345678901")));
        // Deep nesting is cut off, not a crash.
        QString deep;
        for (int i = 0; i < 10000; ++i)
            deep += QStringLiteral("\"k\" { ");
        // None of the 10000 blocks is closed. The check accepts either nothing or a single
        // outermost entry, since what matters is that the call returns.
        QVERIFY(parse_vdf(deep).size() <= 1);
    }

    void lookup_on_fixture_folders()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/home/.steam/steam");
        const QString lib2 = dir.path() + QStringLiteral("/disk2/SteamLibrary");
        const QString lib3 = dir.path() + QStringLiteral("/disk3/Steam Games");
        // This path is never created, so entry "2" of the file must drop out while entry "3" after
        // it is still used.
        const QString gone = dir.path() + QStringLiteral("/unplugged/SteamLibrary");
        QVERIFY(QDir().mkpath(lib3 + QStringLiteral("/steamapps")));
        // The newer form in the root lists itself, two libraries that exist and one that is gone;
        // the second library's apps list names 300 although its manifest is missing.
        write_file(root + QStringLiteral("/steamapps/libraryfolders.vdf"),
                   QStringLiteral("\"libraryfolders\"\n{\n"
                                  "\"0\" { \"path\" \"%1\" \"apps\" { \"100\" \"1\" } }\n"
                                  "\"1\" { \"path\" \"%2\" \"apps\" { \"200\" \"1\" \"300\" \"1\" } }\n"
                                  "\"2\" { \"path\" \"%3\" }\n"
                                  "\"3\" { \"path\" \"%4\" \"apps\" { \"400\" \"1\" } }\n}\n")
                       .arg(root, lib2, gone, lib3)
                       .toUtf8());
        write_file(root + QStringLiteral("/steamapps/appmanifest_100.acf"), manifest("100", "Root Game"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/steamapps/common/Root Game")));
        write_file(lib2 + QStringLiteral("/steamapps/appmanifest_200.acf"), manifest("200", "Second"));
        QVERIFY(QDir().mkpath(lib2 + QStringLiteral("/steamapps/common/Second")));
        // 400: manifest present, folder gone. 500: manifest trying to leave "common".
        write_file(lib3 + QStringLiteral("/steamapps/appmanifest_400.acf"), manifest("400", "Removed"));
        // The file holds doubled backslashes, which the reader turns into ..\..\etc. The lookup
        // has to refuse that value itself and not count on the folder being absent.
        write_file(lib3 + QStringLiteral("/steamapps/appmanifest_500.acf"),
                   manifest("500", "..\\\\..\\\\etc"));
        // 600 is in two libraries; only the second has its folder.
        write_file(root + QStringLiteral("/steamapps/appmanifest_600.acf"), manifest("600", "Moved"));
        // The root's manifest for 600 comes first in library order, so the lookup must go on after
        // a manifest without a folder instead of giving up there.
        write_file(lib3 + QStringLiteral("/steamapps/appmanifest_600.acf"), manifest("600", "Moved"));
        QVERIFY(QDir().mkpath(lib3 + QStringLiteral("/steamapps/common/Moved")));

        // The root twice (e.g. ~/.steam/steam as a link to ~/.local/share/Steam) is one library.
        set_steam_roots_for_tests(
            {root, root + QStringLiteral("/"), dir.path() + QStringLiteral("/no-such-root")});
        const QStringList libs = steam_libs();
        // Root is named three times, twice in the roots list and once as entry "0", and is kept
        // once. The missing root and the unplugged library go, which leaves three, with the root
        // first and the others in file order.
        QCOMPARE(libs, (QStringList{root, lib2, lib3}));

        QCOMPARE(find_steam_game(QStringLiteral("100")),
                 root + QStringLiteral("/steamapps/common/Root Game"));
        QCOMPARE(find_steam_game(QStringLiteral("200")), lib2 + QStringLiteral("/steamapps/common/Second"));
        QCOMPARE(find_steam_game(QStringLiteral("300")), QString()); // listed in apps, no manifest
        QCOMPARE(find_steam_game(QStringLiteral("400")), QString()); // folder gone
        QCOMPARE(find_steam_game(QStringLiteral("500")), QString()); // not a plain folder name
        QCOMPARE(find_steam_game(QStringLiteral("600")), lib3 + QStringLiteral("/steamapps/common/Moved"));
        QCOMPARE(find_steam_game(QString()), QString());
        // has_manifest asks only for the file, so 400 is true here although find_steam_game gave
        // nothing for it.
        QVERIFY(has_manifest(libs, QStringLiteral("400")));
        QVERIFY(!has_manifest(libs, QStringLiteral("300")));
        QVERIFY(!has_manifest(libs, QStringLiteral("../100")));

        // The older flat form.
        write_file(root + QStringLiteral("/steamapps/libraryfolders.vdf"),
                   QStringLiteral("\"LibraryFolders\"\n{\n\"TimeNextStatsReport\" \"1\"\n\"1\" \"%1\"\n}\n")
                       .arg(QString(lib2).replace(QLatin1Char('/'), QLatin1String("/")))
                       .toUtf8());
        // The rewritten file no longer names lib3, so the list must be read afresh and not kept
        // from the earlier call. Root is still there although the flat file doesn't list it.
        QCOMPARE(steam_libs(), (QStringList{root, lib2}));
        QCOMPARE(find_steam_game(QStringLiteral("200")), lib2 + QStringLiteral("/steamapps/common/Second"));
        // The roots outlive this function, so the fixture's are taken out before its temporary
        // folder is deleted.
        set_steam_roots_for_tests({});
    }
};

QTEST_GUILESS_MAIN(TestSteamLibrary)
#include "test_steam_library.moc"
