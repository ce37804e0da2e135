// QR code and icon extract widgets: codes read back by a real decoder, file names, the drawn
// geometry; icons extracted from generated executables and saved as ICO or PNG, the drop filter.
#include "test_box.h"

#include "../icons/pe_builder.h"
#include "home/widget_registry.h"
#include "tools/ico_writer.h"
#include "tools/icon_extract_widget.h"
#include "tools/qr_code.h"
#include "tools/qr_code_widget.h"
#include "tools/tool_widgets.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace vexlo;

namespace {

// Decodes a QR image with zbarimg; the text, or a null string when nothing was read.
QString decode_qr(const QString &path)
{
    // A missing program gives the same null string as a failed read, so a comparison with
    // non-empty content fails instead of passing by accident.
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbar.isEmpty())
        return QString();
    QProcess p;
    // --raw prints the symbol's data without its type prefix, and -Sbinary keeps zbarimg from
    // converting the character set, so the UTF-8 bytes of the Chinese row arrive as they were
    // encoded.
    p.start(zbar, {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sbinary"), path});
    // waitForFinished() is also false when the program could not start or ran past 20 s. A
    // non-zero exit code covers an image in which no symbol was found.
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QString();
    // None of the contents used in these tests ends in a newline, so a trailing one can be treated
    // as output framing. At most one is removed.
    QByteArray out = p.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

// Paints a square of one colour, encodes it as PNG and wraps it in a minimal executable whose icon
// group refers to that single picture. One flat colour lets a test recognise the extracted icon
// from any pixel. Returns the path, or a null string when writing failed, so callers check
// isEmpty() first.
QString write_exe(const QString &dir, const QString &name, const QColor &colour, int side = 64)
{
    using namespace pe_builder;
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(colour);
    const QByteArray png = png_bytes(img);
    const QByteArray exe = build({{1, png}}, {{1, group_dir({{side, side, 32, 1}}, {png})}});
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    // Comparing with the full size also catches a short write, which would otherwise show up later
    // as an extraction failure.
    if (!f.open(QIODevice::WriteOnly) || f.write(exe) != exe.size())
        return QString();
    return path;
}

// Makes a separate record on each call, so settings written by one test cannot reach another. The
// id is the same each time; the tests here do not tell widgets apart by it.
WidgetRecordPtr record(const QString &type)
{
    auto r = std::make_shared<WidgetRecord>();
    r->id = QStringLiteral("w-0000abcd");
    r->type = type;
    return r;
}

} // namespace

// Each private slot is a test, and a slot with the suffix _data supplies the rows for the slot of
// the same name. The class has no fields: tests that need files create their own QTemporaryDir or
// TestBox, so they do not depend on each other's order.
class TestQrIconWidgets : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this before the other slots and runs none of them if it fails. Without the
    // check, a machine lacking the decoder would report unreadable codes where the real cause is a
    // missing program.
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty(),
                 "zbarimg (zbar-tools) needed");
    }

    void registers_both_kinds()
    {
        // Registration comes first because both the display names and create_widget() are looked
        // up by the type string.
        register_tool_widgets();
        QCOMPARE(get_type_name(QStringLiteral("qrcode")), QStringLiteral("📱 生成二维码"));
        QCOMPARE(get_type_name(QStringLiteral("iconextract")), QStringLiteral("🎨 提取EXE图标"));
        // The caller owns the created widget, hence the unique_ptr. qobject_cast gives null for a
        // different class, so the check proves which widget the type string leads to.
        std::unique_ptr<BaseContentWidget> w(create_widget(record(QStringLiteral("qrcode"))));
        QVERIFY(qobject_cast<QRCodeWidget *>(w.get()));
    }

    // The rows differ in what could spoil decoding: the shortest text, URL punctuation, multi-byte
    // UTF-8, a logo covering modules in the centre, and 600 characters together with a logo, where
    // the modules are much smaller.
    void qr_round_trip_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("with_logo");
        QTest::newRow("short") << QStringLiteral("a") << false;
        QTest::newRow("link") << QStringLiteral("https://example.org/path?q=1&r=Zz") << false;
        QTest::newRow("chinese") << QStringLiteral("你好，二维码 Vexlo") << false;
        QTest::newRow("logo") << QStringLiteral("https://example.org/with-a-logo") << true;
        QTest::newRow("long") << QString(600, QLatin1Char('x')) << true;
    }
    void qr_round_trip()
    {
        QFETCH(QString, content);
        QFETCH(bool, with_logo);
        QTemporaryDir dir;
        QString logo;
        if (with_logo) {
            // The logo is twice as wide as high and partly transparent, so both fitting and
            // blending take place. The check for a missing alpha channel below shows that its
            // transparency does not reach the saved file.
            QImage l(200, 100, QImage::Format_ARGB32);
            l.fill(QColor(255, 0, 0, 200));
            logo = dir.filePath(QStringLiteral("logo.png"));
            QVERIFY(l.save(logo));
        }
        const QString path = dir.filePath(QStringLiteral("code.png"));
        QString error;
        // Success is reported by returning the path that was passed in; failure gives an empty
        // string, as the next test shows.
        QCOMPARE(generate_qr(content, path, logo, 300, 80, &error), path);
        const QImage saved(path);
        // The saved side is exactly the requested 300 px even when whole modules do not add up to
        // it: "a" renders at 250 px in qr_geometry() and still has to be 300 px here.
        QCOMPARE(saved.size(), QSize(300, 300));
        QVERIFY(!saved.hasAlphaChannel());
        // Decoding works from the file on disk, so drawing, scaling and PNG encoding are all
        // covered by this one comparison.
        QCOMPARE(decode_qr(path), content);
    }

    void qr_too_long_is_an_error()
    {
        QTemporaryDir dir;
        QString error;
        const QString path = dir.filePath(QStringLiteral("big.png"));
        // Lower-case letters need byte mode, in which the largest QR version holds 2953 bytes, so
        // 4000 of them cannot fit at any error correction level.
        QVERIFY(generate_qr(QString(4000, QLatin1Char('z')), path, QString(), 300, 80, &error).isEmpty());
        QVERIFY(!error.isEmpty());
        // A failed call must not leave an empty or partial file behind.
        QVERIFY(!QFile::exists(path));
    }

    void qr_geometry()
    {
        // Version 1 (21 modules) plus a two-module quiet zone at 10 px: 250 px, so the logo is
        // capped at int(0.3 × 250) = 75 px, not the requested 80.
        QTemporaryDir dir;
        QImage l(40, 40, QImage::Format_ARGB32);
        l.fill(Qt::blue);
        const QString logo = dir.filePath(QStringLiteral("l.png"));
        QVERIFY(l.save(logo));
        // The start value -1 is neither of the expected results, 75 and 0, so a call that leaves
        // the variable untouched is noticed.
        int side = -1;
        const QImage img = render_qr(QStringLiteral("a"), 300, logo, 80, nullptr, &side);
        QCOMPARE(img.size(), QSize(250, 250));
        QCOMPARE(side, 75);
        // With 10 px modules, pixel 5 falls in module 0 and pixel 25 in module 2, the first one
        // after the quiet zone. A centred 75 px logo spans roughly 87 to 162, so 125 lies well
        // inside it.
        QCOMPARE(QColor(img.pixel(125, 125)), QColor(Qt::blue));
        QCOMPARE(QColor(img.pixel(5, 5)), QColor(Qt::white));   // quiet zone
        QCOMPARE(QColor(img.pixel(25, 25)), QColor(Qt::black)); // finder pattern corner
        // A file that is not an image is left out silently.
        const QString bad = dir.filePath(QStringLiteral("bad.png"));
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not an image");
        // Closing flushes the buffered bytes; the renderer opens the same path by itself and has
        // to find them on disk.
        f.close();
        // side still holds 75 from the first call, so reading 0 afterwards proves that it was
        // reset for a skipped logo.
        const QImage plain = render_qr(QStringLiteral("a"), 300, bad, 80, nullptr, &side);
        QVERIFY(!plain.isNull());
        QCOMPARE(side, 0);
    }

    void qr_file_names_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("removed characters")
            << QStringLiteral("a/b:c") << QStringLiteral("QR_abc_20240305_070809.png");
        QTest::newRow("nothing left")
            << QStringLiteral("\\/*?:\"<>|") << QStringLiteral("QR_qrcode_20240305_070809.png");
        QTest::newRow("first 20") << QStringLiteral("abcdefghijklmnopqrstuvwxyz0123")
                                  << QStringLiteral("QR_abcdefghijklmnopqrst_20240305_070809.png");
        QTest::newRow("cut after removal") << QStringLiteral("https://example.org/a/long/path")
                                           << QStringLiteral("QR_httpsexample.orgalon_20240305_070809.png");
    }
    void qr_file_names()
    {
        QFETCH(QString, content);
        QFETCH(QString, expected);
        // The time is passed in, which makes the stamp predictable; its one-digit parts show the
        // zero padding: 7:08:09 becomes 070809.
        QCOMPARE(qr_file_name(content, QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))), expected);
    }

    // Follows one dialog from refused input to a saved code and on to a second dialog. The TestBox
    // is created first, and the save folder is then expected inside it, so the images land there
    // and not among the user's own files.
    void qr_dialog_generates_into_user_images()
    {
        TestBox box;
        QRCodeWidget w(record(QStringLiteral("qrcode")));
        w.build();
        QRCodeDialog *d = w.open_dialog();
        QVERIFY(d);
        QCOMPARE(d->save_dir(), box.file(QStringLiteral("用户图片")));
        // Text made of blanks counts as empty: generate() returns false and the reason goes to the
        // status label.
        d->content_edit()->setText(QStringLiteral("   "));
        QVERIFY(!d->generate());
        QCOMPARE(d->status_label()->text(), QStringLiteral("❌ 请输入内容"));

        d->content_edit()->setText(QStringLiteral("hello/world"));
        QVERIFY(d->generate());
        // Just the start of the name is compared, because the rest holds the time of the run.
        QVERIFY(d->status_label()->text().startsWith(QStringLiteral("✅ 已保存: QR_helloworld_")));
        QCOMPARE(w.last_content(), QStringLiteral("hello/world"));
        QVERIFY(w.last_image().startsWith(box.file(QStringLiteral("用户图片/QR_helloworld_"))));
        // The slash is dropped from the file name but must survive in the code itself.
        QCOMPARE(decode_qr(w.last_image()), QStringLiteral("hello/world"));
        QVERIFY(w.preview()->pixmap(Qt::ReturnByValue).isNull() == false);
        QVERIFY(d->preview_label()->pixmap(Qt::ReturnByValue).isNull() == false);
        // Nothing goes into the record.
        QVERIFY(w.record()->settings.isEmpty());

        // A fresh dialog starts from the remembered content.
        d->close();
        // Waits in the event loop until the widget has let go of the closed dialog. Without this,
        // open_dialog() could hand back the old one, and its text would prove nothing about what
        // the widget remembers.
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(w.open_dialog()->content_edit()->text(), QStringLiteral("hello/world"));
    }

    // The choices must match the texts of the dialog's size box, including the multiplication sign
    // × in place of the letter x. The sizes are listed in the order in which they must stand in
    // the file, since the lists are compared element by element.
    void ico_sizes_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("16") << QStringLiteral("16×16") << QList<int>{16};
        QTest::newRow("256") << QStringLiteral("256×256") << QList<int>{256};
        QTest::newRow("all") << QStringLiteral("全部尺寸") << QList<int>{16, 32, 48, 64, 128, 256};
    }
    void ico_sizes()
    {
        QFETCH(QString, choice);
        QFETCH(QList<int>, sizes);
        QTemporaryDir dir;
        QImage src(256, 128, QImage::Format_ARGB32); // not square: centred on transparency
        src.fill(Qt::green);
        const QString path = dir.filePath(QStringLiteral("x.ico"));
        QString error;
        QVERIFY2(write_ico(path, src, ico_sizes_for_choice(choice), &error), qPrintable(error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(read_ico_sizes(f.readAll()), sizes);
        // Qt's own reader agrees on the largest image.
        const QImage back(path);
        QVERIFY(!back.isNull());
        // QImage loads the first image of an ICO file, so the row with all six sizes expects a
        // width of 16 here.
        QCOMPARE(back.width(), sizes.first());
    }

    // Extraction happens before the dialog is opened, so the dialog has to start from the icon the
    // widget already holds. After that, the size and format boxes decide what save_to() writes.
    void icon_extract_and_save()
    {
        TestBox box;
        const QString exe = write_exe(box.path(), QStringLiteral("tool.exe"), Qt::red, 64);
        QVERIFY(!exe.isEmpty());
        IconExtractWidget w(record(QStringLiteral("iconextract")));
        w.build();
        QVERIFY(w.take_exe(exe));
        QCOMPARE(w.last_exe(), exe);
        QCOMPARE(QColor(w.last_icon().toImage().pixel(10, 10)), QColor(Qt::red));

        IconExtractDialog *d = w.open_dialog();
        QVERIFY(d->save_button()->isEnabled());
        // The executable contains a 64 px picture, so the 128 px shown at first is a scaled copy;
        // picking 16×16 scales it down instead.
        QCOMPARE(d->icon().size(), QSize(128, 128));
        d->size_box()->setCurrentText(QStringLiteral("16×16"));
        QCOMPARE(d->icon().size(), QSize(16, 16));
        // The name is the executable's base name plus "_icon"; passing true selects the .ico
        // ending.
        QCOMPARE(proposed_icon_path(exe, true), box.file(QStringLiteral("tool_icon.ico")));

        const QString ico = box.file(QStringLiteral("out.ico"));
        QVERIFY(d->save_to(ico));
        QFile f(ico);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(read_ico_sizes(f.readAll()), QList<int>{16});

        d->size_box()->setCurrentText(QStringLiteral("全部尺寸"));
        d->format_box()->setCurrentText(QStringLiteral("PNG"));
        const QString png = box.file(QStringLiteral("out.png"));
        QVERIFY(d->save_to(png));
        // A PNG holds a single picture, so the choice of all sizes comes down to one image of 128
        // px.
        QCOMPARE(QImage(png).size(), QSize(128, 128));
        // The card shows the saved icon.
        QVERIFY(w.preview()->pixmap(Qt::ReturnByValue).isNull() == false);
    }

    // The file begins with the "MZ" signature but has no headers after it, so a check of the first
    // two bytes would not be enough to reject it. The path is remembered despite the failure, and
    // a dialog opened later shows the same message with saving disabled.
    void icon_extract_failure()
    {
        TestBox box;
        const QString fake = box.file(QStringLiteral("broken.exe"));
        QFile f(fake);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("MZ but nothing else");
        f.close();
        IconExtractWidget w(record(QStringLiteral("iconextract")));
        w.build();
        QVERIFY(!w.take_exe(fake));
        QCOMPARE(w.last_exe(), fake);
        QCOMPARE(w.preview()->text(), QStringLiteral("提取失败"));
        IconExtractDialog *d = w.open_dialog();
        QVERIFY(!d->save_button()->isEnabled());
        QCOMPARE(d->preview_label()->text(), QStringLiteral("提取失败"));
    }

    // The paths are made up, so the decision must rest on the name alone. The ending counts, in
    // either case: "A.EXE" passes, "a.exe.txt" does not. A null string means that the drop has
    // nothing usable.
    void drop_filter_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exe") << QStringList{QStringLiteral("/x/a.exe")} << QStringLiteral("/x/a.exe");
        QTest::newRow("upper case") << QStringList{QStringLiteral("/x/A.EXE")} << QStringLiteral("/x/A.EXE");
        QTest::newRow("shortcut refused") << QStringList{QStringLiteral("/x/a.lnk")} << QString();
        QTest::newRow("first exe wins")
            << QStringList{QStringLiteral("/x/a.txt"), QStringLiteral("/x/b.exe"), QStringLiteral("/x/c.exe")}
            << QStringLiteral("/x/b.exe");
        QTest::newRow("exe in the middle of the name")
            << QStringList{QStringLiteral("/x/a.exe.txt")} << QString();
    }
    void drop_filter()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        QMimeData mime;
        // Local paths are turned into file URLs, the form in which a file manager delivers dropped
        // files.
        QList<QUrl> urls;
        for (const QString &f : files)
            urls << QUrl::fromLocalFile(f);
        mime.setUrls(urls);
        QCOMPARE(first_exe_in(&mime), expected);
    }
};

QTEST_MAIN(TestQrIconWidgets)
#include "test_qr_icon_widgets.moc"
