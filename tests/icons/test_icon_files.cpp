// File names from user text, copied icon files and bookmark icons.
#include "test_box.h"

#include "library/icon_utils.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace vexlo;

namespace {
// Checks how text typed by a user becomes a file name, and how icon files are copied, replaced and
// found again. The icon functions are given no target folder, yet the expected paths lie inside
// the TestBox, so each test creates its box before calling them. Sources get distinct short
// contents through write, and read shows afterwards which of them ended up under which name. An
// empty path is the sign of failure throughout.
void write(const QString &path, const QByteArray &data)
{
    // QFile does not create folders, and the tests write into subfolders that do not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // Inside a helper a failed QVERIFY marks the test as failed but returns only from the helper;
    // the calling test goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
// A file that cannot be opened reads as empty, so a comparison with the expected bytes fails
// instead of passing unnoticed.
QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestIconFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void safe_names_data();
    void safe_names();
    void copy_icon_clash();
    void custom_icon_and_lookup();
};

void TestIconFiles::safe_names_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("punctuation dropped") << "a/b\\c:d?e*f\"g<h>i|j"
                                         << "abcdefghij";
    // Blanks are trimmed at the ends only; inner blanks, hyphens, dots and underscores stay.
    QTest::newRow("chinese and blanks kept") << "  百度 一下 - v1.0_x  "
                                             << "百度 一下 - v1.0_x";
    QTest::newRow("only dropped") << "/:?*"
                                  << "favicon";
    QTest::newRow("empty") << ""
                           << "favicon";
    // Nothing is left once the dots are stripped, so the fallback name applies as it does for
    // empty input.
    QTest::newRow("parent folder") << ".."
                                   << "favicon";
    // Dropping the slashes leaves "....etcpasswd", and the leading dots go after that.
    QTest::newRow("traversal") << "../../etc/passwd"
                               << "etcpasswd";
    QTest::newRow("hidden") << ".bashrc"
                            << "bashrc";
    QTest::newRow("trailing dots") << "name..."
                                   << "name";
    // Windows reserves this name for a device, so an underscore is appended.
    QTest::newRow("reserved device") << "con"
                                     << "con_";
    // The emoji takes two QChars, a surrogate pair; neither half may remain.
    QTest::newRow("emoji dropped") << "😀网站"
                                   << "网站";
    QTest::newRow("cut to 40") << QString(60, QLatin1Char('x')) << QString(40, QLatin1Char('x'));
}

void TestIconFiles::safe_names()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(safe_filename(in), out);
}

void TestIconFiles::copy_icon_clash()
{
    TestBox box;
    write(box.file(QStringLiteral("src/pic.ico")), "first");
    write(box.file(QStringLiteral("other/pic.ico")), "second");
    write(box.file(QStringLiteral("noext")), "third");
    // Copies are grouped in one folder per day, named like 20240131.
    const QString dir =
        box.file(QStringLiteral("用户图标/") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    const QString a = copy_icon_file(box.file(QStringLiteral("src/pic.ico")), QStringLiteral("记事本/:x"));
    QCOMPARE(a, dir + QStringLiteral("/记事本x.ico"));
    // The same display name with another source file: the source's base name is appended, so "pic"
    // gives _pic and the first copy stays as it was.
    const QString b = copy_icon_file(box.file(QStringLiteral("other/pic.ico")), QStringLiteral("记事本/:x"));
    QCOMPARE(b, dir + QStringLiteral("/记事本x_pic.ico"));
    QCOMPARE(read(a), QByteArray("first"));
    QCOMPARE(read(b), QByteArray("second"));
    // Without a display name the file is called "icon", and a source without a suffix gets .png.
    QCOMPARE(copy_icon_file(box.file(QStringLiteral("noext"))), dir + QStringLiteral("/icon.png"));
    QVERIFY(copy_icon_file(box.file(QStringLiteral("missing.png"))).isEmpty());
    QVERIFY(copy_icon_file(QString()).isEmpty());
    // Copying the stored copy onto itself keeps it.
    QCOMPARE(copy_icon_file(a, QStringLiteral("记事本x")), a);
    // Opening the target for writing before reading the source would have emptied the file here,
    // since both are the same path.
    QCOMPARE(read(a), QByteArray("first"));
}

void TestIconFiles::custom_icon_and_lookup()
{
    TestBox box;
    write(box.file(QStringLiteral("chosen.jpg")), "jpeg bytes");
    const QString root = box.file(QStringLiteral("用户图标"));
    QString error;
    // A custom icon is named after the bookmark id, keeps the suffix of the chosen file and lies
    // directly in the icon folder, not in a dated one.
    const QString path =
        set_custom_icon(QStringLiteral("bm-1234abcd"), box.file(QStringLiteral("chosen.jpg")), &error);
    QCOMPARE(path, root + QStringLiteral("/bm-1234abcd.jpg"));
    QCOMPARE(read(path), QByteArray("jpeg bytes"));
    // Choosing the stored icon again does not delete it.
    QCOMPARE(set_custom_icon(QStringLiteral("bm-1234abcd"), path, &error), path);
    QCOMPARE(read(path), QByteArray("jpeg bytes"));
    // An id from a damaged configuration cannot leave the folder.
    const QString evil = set_custom_icon(QStringLiteral("../../bm"), box.file(QStringLiteral("chosen.jpg")));
    // Only the folder is compared; how the id is cleaned into a name is left open.
    QCOMPARE(QFileInfo(evil).absolutePath(), root);
    QVERIFY(set_custom_icon(QStringLiteral("bm-x"), box.file(QStringLiteral("gone.png")), &error).isEmpty());
    QVERIFY(!error.isEmpty());

    QCOMPARE(get_icon_path(QStringLiteral("bm-1234abcd")), path);
    // Three candidates now exist: the .jpg and the .ico under the id, and the .png under the
    // display name.
    write(root + QStringLiteral("/百度.png"), "png");
    write(root + QStringLiteral("/bm-1234abcd.ico"), "ico");
    // Extensions in order .ico, .png, …; for each, the display name before the id.
    QCOMPARE(get_icon_path(QStringLiteral("bm-1234abcd"), QStringLiteral("百度")),
             root + QStringLiteral("/bm-1234abcd.ico"));
    // With the .ico gone the search moves on to .png, where only the display name matches; the
    // .jpg under the id comes later.
    QFile::remove(root + QStringLiteral("/bm-1234abcd.ico"));
    QCOMPARE(get_icon_path(QStringLiteral("bm-1234abcd"), QStringLiteral("百度")),
             root + QStringLiteral("/百度.png"));
    QVERIFY(get_icon_path(QStringLiteral("bm-none")).isEmpty());
}

QTEST_MAIN(TestIconFiles)
#include "test_icon_files.moc"
