// Content types: the type table, default covers, tool path resolution and what open_content
// starts or opens for each type (recorded by the fake platform).
#include "library/content_types.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "platform/fake_platform.h"

#include "test_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QtTest>

using namespace vexlo;

namespace {

// Creates the missing parent folders first, since opening a file for writing does not. QVERIFY
// returns from the enclosing function when it fails, so this helper must return void, and a caller
// goes on after such a return with the test already marked as failed.
void touch(const QString &path, const QByteArray &data = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// The visibility filter matters: a closed box can remain a top-level widget until its deferred
// deletion runs, and it must not be counted again.
QList<QMessageBox *> message_boxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
            boxes << b;
    }
    return boxes;
}

void close_message_boxes()
{
    for (QMessageBox *b : message_boxes())
        b->close();
    // A widget that deletes itself on close only posts the deletion. The test function does not
    // return to an event loop here, so the posted deletions are run by hand; otherwise the boxes
    // would live on into the next row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Qt Test runs the private slots in declared order and feeds each one from the slot of the same
// name ending in _data, where there is one. Tests that touch files make their own TestBox, so no
// files are shared between tests or rows.
class TestContentTypes : public QObject
{
    Q_OBJECT

private slots:
    void type_table();
    void default_covers();
    void resolve_tool_path_data();
    void resolve_tool_path();
    void website_address_data();
    void website_address();
    void open_content_data();
    void open_content();
};

void TestContentTypes::type_table()
{
    // Three parallel lists keep the table's order, so a reordered, added or missing type fails
    // just as a wrong name or icon does.
    QStringList keys, names, icons;
    for (const TypeDef &d : TYPE_DEFS()) {
        keys << d.key;
        names << d.name;
        icons << d.icon;
    }
    QCOMPARE(keys, (QStringList{"tool", "website", "text", "gallery", "video", "music"}));
    QCOMPARE(names, (QStringList{QStringLiteral("工具"), QStringLiteral("网站"), QStringLiteral("文本"),
                                 QStringLiteral("图库"), QStringLiteral("视频"), QStringLiteral("音乐")}));
    QCOMPARE(icons, (QStringList{QStringLiteral("⚙️"), QStringLiteral("🌐"), QStringLiteral("📝"),
                                 QStringLiteral("🖼️"), QStringLiteral("🎬"), QStringLiteral("🎵")}));
    // The two lookups differ on an unknown key: find_type_def yields nothing, while
    // type_def_or_tool falls back to the tool entry.
    QVERIFY(!find_type_def(QStringLiteral("podcast")));
    QCOMPARE(type_def_or_tool(QStringLiteral("podcast")).key, QStringLiteral("tool"));
    QCOMPARE(type_def_or_tool(QStringLiteral("music")).name, QStringLiteral("音乐"));
}

void TestContentTypes::default_covers()
{
    TestBox box;
    const QString defaults = box.file(QStringLiteral("resources/defaults"));
    // A cover the user replaced is kept.
    QImage mine(10, 10, QImage::Format_RGB32);
    // The 10 x 10 size serves as a marker. Covers made by the program are 128 x 128, so the size
    // check at the end tells whether this file was overwritten.
    mine.fill(Qt::black);
    QDir().mkpath(defaults);
    QVERIFY(mine.save(defaults + QStringLiteral("/默认音乐封面.png")));

    // Types without a default cover, known or not, yield an empty path rather than an error.
    QVERIFY(get_default_cover(QStringLiteral("tool")).isEmpty());
    QVERIFY(get_default_cover(QStringLiteral("gallery")).isEmpty());
    QVERIFY(get_default_cover(QStringLiteral("podcast")).isEmpty());

    const struct
    {
        const char *type;
        QString file;
        QColor colour;
    } cases[] = {{"text", QStringLiteral("文本默认图标.png"), QColor(0x34, 0x98, 0xdb)},
                 {"video", QStringLiteral("默认视频封面.png"), QColor(0xe7, 0x4c, 0x3c)}};
    for (const auto &c : cases) {
        const QString path = get_default_cover(QLatin1String(c.type));
        QCOMPARE(path, defaults + QLatin1Char('/') + c.file);
        QVERIFY(QDir::isAbsolutePath(path));
        const QImage img(path);
        QCOMPARE(img.size(), QSize(128, 128));
        // A pixel next to the corner must have the plain background colour, so the emoji may not
        // reach that far. PNG is lossless, which makes an exact colour comparison possible.
        QCOMPARE(img.pixelColor(1, 1), c.colour);
        // The emoji is drawn in the middle: not all of the centre is background.
        bool drawn = false;
        // Scans columns 40 to 87 of row 64, the middle row of 128, and stops at the first pixel
        // that differs from the background. Any drawn mark passes, so the result does not depend
        // on how the installed font renders the emoji.
        for (int x = 40; x < 88 && !drawn; ++x)
            drawn = img.pixelColor(x, 64) != c.colour;
        QVERIFY(drawn);
    }
    QCOMPARE(QImage(get_default_cover(QStringLiteral("music"))).size(), QSize(10, 10));
    QVERIFY(QFileInfo(box.file(QStringLiteral("icons"))).isDir());
}

// Each row lists the files to create, the stored tool path and the file it must lead to. String
// literals stream into QString columns, but the list column needs an explicit QStringList because
// the types must match exactly.
void TestContentTypes::resolve_tool_path_data()
{
    QTest::addColumn<QStringList>("files"); // created in the box
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // relative to the box, "" for nothing
    QTest::newRow("relative file") << QStringList{"tools/run.sh"} << "tools/run.sh"
                                   << "tools/run.sh";
    QTest::newRow("compiled beside the script")
        << QStringList{"apps/wf_batch/main.pyc"} << "apps/wf_batch/main.py"
        << "apps/wf_batch/main.pyc";
    // The suffix is replaced, not extended: gui.pyw leads to gui.pyc.
    QTest::newRow("compiled pyw beside") << QStringList{"apps/x/gui.pyc"} << "apps/x/gui.pyw"
                                         << "apps/x/gui.pyc";
    // The suffix is matched without regard to case, while the base name keeps its own: M.PY leads
    // to M.pyc.
    QTest::newRow("upper-case script suffix") << QStringList{"apps/y/M.pyc"} << "apps/y/M.PY"
                                              << "apps/y/M.pyc";
    // When the stored folder no longer holds the file, only the file name is kept and looked up in
    // apps.
    QTest::newRow("moved into apps") << QStringList{"apps/helper.pyw"} << "old/place/helper.pyw"
                                     << "apps/helper.pyw";
    // Both fallbacks combine here: the folder is dropped and the suffix swapped, so
    // /nowhere/at/all/tool.py becomes apps/tool.pyc.
    QTest::newRow("absolute gone, compiled in apps")
        << QStringList{"apps/tool.pyc"} << "/nowhere/at/all/tool.py"
        << "apps/tool.pyc";
    // The file name must be cut at backslashes even on systems where they are ordinary characters;
    // otherwise the whole string would count as the name and win.pyc would not be found.
    QTest::newRow("windows path, compiled in apps") << QStringList{"apps/win.pyc"} << "C:\\Tools\\win.pyw"
                                                    << "apps/win.pyc";
    QTest::newRow("source preferred over compiled")
        << QStringList{"apps/both.py", "apps/both.pyc"} << "apps/both.py"
        << "apps/both.py";
    // A compiled file with another name must not stand in for the missing tool.
    QTest::newRow("deleted, no alternative") << QStringList{"apps/other.pyc"} << "gone/tool.exe"
                                             << "";
    // Creating folder/inner makes "folder" exist as a directory, so a bare existence check would
    // accept it.
    QTest::newRow("a folder is not a tool") << QStringList{"folder/inner"} << "folder"
                                            << "";
    // The file named just .pyc is a trap: an empty base name plus the compiled suffix would match
    // it, so an empty path must not reach the fallback search.
    QTest::newRow("empty path") << QStringList{"apps/.pyc"} << ""
                                << "";
}

void TestContentTypes::resolve_tool_path()
{
    // QFETCH looks a column up by the variable's name and requires the same type, so renaming
    // either side breaks the test at run time, not at compile time.
    QFETCH(QStringList, files);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    TestBox box;
    for (const QString &f : files)
        touch(box.file(f));
    // The qualifier is needed because the test slot of the same name hides the library function
    // inside this class. The other slots named after the function they test do the same.
    const QString got = vexlo::resolve_tool_path(path);
    QCOMPARE(got, expected.isEmpty() ? QString() : box.file(expected));
}

void TestContentTypes::website_address_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no scheme") << "example.com/a"
                               << "https://example.com/a";
    // An explicit http address is left alone and not raised to https.
    QTest::newRow("http") << "http://example.com"
                          << "http://example.com";
    QTest::newRow("https") << "https://example.com"
                           << "https://example.com";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only blanks") << "   "
                                 << "";
    // Starting with the letters "http" is not enough. The scheme itself has to be http or https,
    // and another one gives an empty address.
    QTest::newRow("http-like scheme") << "httpfoo://x"
                                      << "";
    // A colon without slashes still counts as a scheme, so the text is not taken for a host name
    // and given the https prefix.
    QTest::newRow("javascript is made harmless") << "javascript:alert(1)"
                                                 << "";
}

void TestContentTypes::website_address()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(vexlo::website_address(url), expected);
}

// In the last four columns an empty value means that nothing of that kind may happen: no start, no
// opened address, no message box. Each row thereby also checks that the other effects stay away.
void TestContentTypes::open_content_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("path"); // relative to the box unless absolute; "@x" = "<box>/x"
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("program"); // "@exe" = the program's own executable, "@x" = "<box>/x"
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("message");

    QTest::newRow("tool script, relative") << "tool"
                                           << "apps/t/run.py"
                                           << ""
                                           << "@exe" << QStringList{"--run-tool", "@apps/t/run.py"} << ""
                                           << "";
    QTest::newRow("compiled script only")
        << "tool"
        << "apps/wf_batch/main.py"
        << ""
        << "@exe" << QStringList{"--run-tool", "@apps/wf_batch/main.pyc"} << ""
        << "";
    QTest::newRow("upper-case PYW script") << "tool"
                                           << "@apps/t/GUI.PYW"
                                           << ""
                                           << "@exe" << QStringList{"--run-tool", "@apps/t/GUI.PYW"} << ""
                                           << "";
    // A file that is not a Python script is started itself, without arguments, instead of going
    // through the program's own executable.
    QTest::newRow("program") << "tool"
                             << "bin/prog.exe"
                             << ""
                             << "@bin/prog.exe" << QStringList{} << ""
                             << "";
    // A tool whose file is gone says so (and offers to pick it again) instead of doing nothing.
    QTest::newRow("missing tool is reported")
        << "tool"
        << "gone/x.exe"
        << ""
        << "" << QStringList{} << "" << QStringLiteral("文件不存在: gone/x.exe");
    // The message carries the path as stored, so with an empty path it ends right after the colon
    // and blank.
    QTest::newRow("empty tool path is reported")
        << "tool"
        << ""
        << ""
        << "" << QStringList{} << "" << QStringLiteral("文件不存在: ");
    QTest::newRow("website without scheme") << "website"
                                            << ""
                                            << "example.com/p?q=1"
                                            << "" << QStringList{} << "https://example.com/p?q=1"
                                            << "";
    QTest::newRow("website http") << "website"
                                  << ""
                                  << "http://example.com"
                                  << "" << QStringList{} << "http://example.com"
                                  << "";
    // Unlike an empty tool path, an empty address is passed over without a message.
    QTest::newRow("website empty") << "website"
                                   << ""
                                   << ""
                                   << "" << QStringList{} << ""
                                   << "";
    QTest::newRow("video") << "video"
                           << "media/clip.mp4"
                           << ""
                           << "" << QStringList{} << "@media/clip.mp4"
                           << "";
    QTest::newRow("music missing") << "music"
                                   << "media/gone.mp3"
                                   << ""
                                   << "" << QStringList{} << ""
                                   << QStringLiteral("文件不存在: media/gone.mp3");
    // The path exists and the address is usable, so only the type can be the reason that nothing
    // happens. The fallback to the tool entry seen in type_table does not apply when opening.
    QTest::newRow("unknown type does nothing") << "podcast"
                                               << "bin/prog.exe"
                                               << "example.com"
                                               << "" << QStringList{} << ""
                                               << "";
}

void TestContentTypes::open_content()
{
    QFETCH(QString, type);
    QFETCH(QString, path);
    QFETCH(QString, url);
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, opened);
    QFETCH(QString, message);

    TestBox box;
    // The same files exist for every row. Paths such as apps/wf_batch/main.py, gone/x.exe and
    // media/gone.mp3 are missing because they are not in this list.
    for (const char *f :
         {"apps/t/run.py", "apps/wf_batch/main.pyc", "apps/t/GUI.PYW", "bin/prog.exe", "media/clip.mp4"})
        touch(box.file(QLatin1String(f)));
    // Expands the markers used in the rows. "@exe" must be tested before the general "@" case,
    // which would turn it into a file called exe in the box. Text without a marker, such as
    // "--run-tool", passes through unchanged.
    const auto at = [&](QString s) {
        if (s == QLatin1String("@exe"))
            return vexlo::executable_path();
        if (s.startsWith(QLatin1Char('@')))
            return box.file(s.mid(1));
        return s;
    };

    platform::FakePlatform fake;
    // The fake has to be in place before open_content runs, and it is removed before the first
    // check. A failing check returns at once, which would otherwise leave the global pointer aimed
    // at a destroyed local object.
    platform::set_current(&fake);
    auto item = std::make_shared<Item>();
    item->content_type = type;
    item->path = at(path);
    item->url = url;
    vexlo::open_content(item);
    platform::set_current(nullptr);

    if (program.isEmpty()) {
        QVERIFY(fake.started.isEmpty());
    } else {
        QCOMPARE(fake.started.size(), 1);
        QCOMPARE(fake.started[0].program, at(program));
        QStringList expected_args;
        for (const QString &a : args)
            expected_args << at(a);
        QCOMPARE(fake.started[0].args, expected_args);
        // With arguments present, index 1 is the script after "--run-tool"; without them value()
        // falls back to the program. Either way the path handed over must be absolute.
        QVERIFY(QDir::isAbsolutePath(fake.started[0].args.value(1, fake.started[0].program)));
    }
    if (opened.isEmpty()) {
        QVERIFY(fake.opened.isEmpty());
    } else {
        QCOMPARE(fake.opened.size(), 1);
        // A marked value is a file in the box and is expected as a file URL; anything else is
        // compared as the web address it is.
        const QUrl want =
            opened.startsWith(QLatin1Char('@')) ? QUrl::fromLocalFile(at(opened)) : QUrl(opened);
        QCOMPARE(fake.opened[0], want);
    }
    // The box is looked for after open_content has returned, so it must be shown without blocking.
    // A box that waited for an answer would hang the test.
    const QList<QMessageBox *> boxes = message_boxes();
    if (message.isEmpty()) {
        QVERIFY(boxes.isEmpty());
    } else {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0]->text(), message);
        QVERIFY(boxes[0]->windowTitle().endsWith(QStringLiteral("提示")));
    }
    // Leaves no box behind for the next row, whose count would otherwise include it.
    close_message_boxes();
}

// This variant of the main function creates a QApplication, which the message boxes need.
QTEST_MAIN(TestContentTypes)
#include "test_content_types.moc"
